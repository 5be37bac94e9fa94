/*
 * Maps client ids to the capture files of the recorder's folder, keeps the summary index in step
 * with them, and builds the view and CSV replies. The folder decides what exists: a scan pairs ids
 * with files, and listing repairs the index from it. A load goes through id cleaning, the scan,
 * the file read and the statistics upgrade, which may write the capture back. Writing a capture
 * refreshes its index entry through a callback that takes index_lock, so the functions here start
 * such a write without holding that lock.
 */
#include "frames/caplib.h"

#include <algorithm>
#include <future>
#include <limits>

#include "api/routes.h"
#include "frames/capgz.h"
#include "frames/capstats.h"
#include "frames/recorder.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"
#include "norvane-update/lib.h"

namespace tervalune {

using norvane::py_builtin_str;
using norvane::py_json_dumps;
using norvane::py_json_loads;

namespace fs = std::filesystem;

// Copies the source bytes of each kept character, so letters of several bytes survive whole.
// Slashes, dots and spaces drop out: "../a b" becomes "ab". The result can be empty, which
// capture_id_is_device then rejects.
std::string sanitize_capture_id(std::string_view id) {
  std::string out;
  std::size_t i = 0;
  while (i < id.size()) {
    const std::size_t from = i;
    const char32_t c = norvane::next_utf8_char(id, i);
    if (norvane::uni_is_alphabetic(c) || norvane::uni_is_number(c) || c == '-' || c == '_')
      out.append(id.substr(from, i - from));
  }
  return out;
}

// An empty id counts as a device so that callers need one test before they build a path.
bool capture_id_is_device(std::string_view clean) {
  if (clean.empty() || norvane::is_reserved_file_name(clean)) return true;
  const std::string lower = norvane::ascii_lower(clean);
  if (!lower.starts_with("com") && !lower.starts_with("lpt")) return false;
  // The prefix test guarantees at least three bytes. The rest must equal one superscript digit in
  // UTF-8, so "COM¹" matches here and "com¹x" does not.
  const std::string_view digit = std::string_view(lower).substr(3);
  return digit == "\u00b9" || digit == "\u00b2" || digit == "\u00b3";
}

// Plain files are gathered apart and merged last, so the result does not depend on the order in
// which the directory lists them. A folder that cannot be opened gives an empty map.
std::map<std::string, fs::path> scan_capture_files(const fs::path& folder) {
  std::map<std::string, fs::path> out;
  std::map<std::string, fs::path> plain;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // 8 is the length of ".json.gz". A file with nothing before the extension gives an empty id
    // and is skipped, and a leftover ".json.gz.tmp" matches neither branch.
    if (name.size() >= 8 && name.ends_with(".json.gz")) {
      const std::string id = name.substr(0, name.size() - 8);
      if (!capture_id_is_device(id)) out[id] = it->path();
    } else if (name.size() >= 5 && name.ends_with(".json") && name != "indice.json") {
      const std::string id = name.substr(0, name.size() - 5);
      if (!capture_id_is_device(id)) plain[id] = it->path();
    }
  }
  // try_emplace leaves an existing id alone: with a.json and a.json.gz both present, the
  // compressed one stays.
  for (auto& [id, path] : plain) out.try_emplace(id, std::move(path));
  return out;
}

// Callers cannot tell a broken index from an empty one. In both cases list_captures rebuilds it by
// reading each capture file.
Json load_capture_index(const fs::path& index_path) {
  const auto bytes = norvane::read_file_bytes(index_path);
  if (!bytes) return Json::object();
  auto value = py_json_loads(*bytes);
  if (!value || !value->is_object()) return Json::object();
  return std::move(*value);
}

// Takes no lock itself. Callers hold index_lock, since every save goes through the same temporary
// file.
std::expected<void, std::string> save_capture_index(Recorder& rec, const Json& index) {
  return norvane::save_text_atomic(rec.index_path, py_json_dumps(index, ", ", ": "), rec.folder / "indice.json.tmp");
}

namespace {

// Gives a shared null for a missing key or a non-object, so lookups can be chained without checks.
// The reference points into the object and holds only while that object is not changed.
const Json& field(const Json& obj, std::string_view key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

}  // namespace

// Members missing from the record are stored as null, so every entry has the same basic keys;
// "cal" is added just for captures with a display width.
Json capture_index_entry(const Json& record) {
  const Json& stats = field(record, "stats").is_object() ? field(record, "stats") : Json::object();
  const Json ctx = field(record, "context").is_object() ? field(record, "context") : Json::object();
  Json e = Json::object();
  for (const char* k : {"id", "name", "date", "duration"}) e[k] = field(record, k);
  for (const char* k : {"fps_avg", "fps_low1", "fps_low01"}) e[k] = field(stats, k);
  e["frames"] = stats.is_object() && stats.contains("frames") ? stats["frames"] : Json(0);
  const Json& events = field(record, "events");
  e["events"] = events.is_array() ? events.size() : 0;
  const Json& display = field(ctx, "display");
  if (display.is_object() && norvane::json_truthy(field(display, "w"))) {
    Json cal = Json::object();
    cal["cpu"] = field(ctx, "cpu");
    cal["gpu"] = field(ctx, "gpu");
    cal["w"] = field(display, "w");
    cal["h"] = field(display, "h");
    const Json& scale = field(field(ctx, "render"), "scale");
    // A missing or zero scale is taken as 100.
    cal["scale"] = norvane::json_truthy(scale) ? scale : Json(100);
    Json cap = nullptr;
    // Picks the smallest positive cap: values 0, 144 and 60 give 60. With no positive number the
    // cap stays null.
    if (const Json& caps = field(ctx, "fps_caps"); caps.is_object())
      for (const auto& [k, v] : caps.items())
        if (v.is_number() && v.get<double>() > 0 && (cap.is_null() || v.get<double>() < cap.get<double>())) cap = v;
    cal["gpu_bound"] = field(stats, "gpu_bound_pct");
    cal["cap"] = cap;
    e["cal"] = std::move(cal);
  }
  return e;
}

// Rebuilds the object: removing b from a, b, c, d gives a, d, c. The early return also guarantees
// a last entry for std::prev.
void remove_index_entry(Json& index, const std::string& id) {
  if (!index.is_object() || !index.contains(id)) return;
  Json out = Json::object();
  const auto last = std::prev(index.end());
  for (auto it = index.begin(); it != index.end(); ++it) {
    // The last entry is not copied here: it has either filled the gap already or is itself the one
    // being removed.
    if (it == last) break;
    if (it.key() == id)
      out[last.key()] = *last;
    else
      out[it.key()] = *it;
  }
  index = std::move(out);
}

void update_capture_index(Recorder& rec, const std::string& id, const Json& record) {
  // Load, change and save share one lock, so two updates made this way cannot overwrite each
  // other's entry.
  std::lock_guard g(rec.index_lock);
  Json index = load_capture_index(rec.index_path);
  index[id] = capture_index_entry(record);
  (void)save_capture_index(rec, index);
}

unsigned long long capture_limit_bytes(long long max_mb) {
  if (max_mb < 1) return 0;
  constexpr unsigned long long kMb = 1048576;
  const auto mb = static_cast<unsigned long long>(max_mb);
  // Dividing the maximum keeps the test itself from overflowing. A normal value is just
  // multiplied: 2 gives 2097152.
  if (mb > std::numeric_limits<unsigned long long>::max() / kMb) return std::numeric_limits<unsigned long long>::max();
  return mb * kMb;
}

// Walks the files in ascending id order and stops as soon as the total fits the limit or keep_min
// files are left. With 5 files and a keep_min of 3, at most two are deleted, however large the
// rest are.
int trim_captures(Recorder& rec, const std::string& keep) {
  const auto files = scan_capture_files(rec.folder);
  unsigned long long total = 0;
  std::map<std::string, unsigned long long> sizes;
  for (const auto& [id, path] : files) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A file whose size cannot be read counts as 0, because the error value of file_size would
    // swamp the total.
    sizes[id] = ec ? 0 : size;
    total += sizes[id];
  }
  const unsigned long long limit = capture_limit_bytes(rec.max_mb);
  int deleted = 0;
  for (const auto& [id, path] : files) {
    if (total <= limit) break;
    if (files.size() - static_cast<std::size_t>(deleted) <= rec.keep_min) break;
    if (id == keep) continue;
    std::error_code ec;
    // A file that could not be removed keeps its index entry and its share of the total; the next
    // one is tried.
    if (!fs::remove(path, ec) || ec) continue;
    {
      std::lock_guard g(rec.index_lock);
      Json index = load_capture_index(rec.index_path);
      remove_index_entry(index, id);
      (void)save_capture_index(rec, index);
    }
    ++deleted;
    total -= sizes[id];
  }
  return deleted;
}

namespace {

// The callback refers to the recorder, which must outlive it. It locks index_lock when it runs, so
// a caller must not already hold that lock.
CaptureIndexUpdate index_step(Recorder& rec) {
  return [&rec](const std::string& id, const Json& record) { update_capture_index(rec, id, record); };
}

// A non-number becomes an empty slot instead of being dropped, so position i still belongs to
// frame i.
std::vector<std::optional<double>> optional_numbers(const Json& list) {
  std::vector<std::optional<double>> out;
  if (!list.is_array()) return out;
  for (const Json& v : list) out.push_back(v.is_number() ? std::optional(v.get<double>()) : std::nullopt);
  return out;
}

}  // namespace

// A plain ".json" is processed even when its version is current, since that is how it becomes
// ".json.gz". A record without frame times keeps its statistics.
Json upgrade_capture_stats(Recorder& rec, Json record, const fs::path& path) {
  if (!record.is_object()) return record;
  const Json& version = field(field(record, "stats"), "version");
  if (version.is_number() && version.get<double>() == kCaptureStatsVersion && path.string().ends_with(".gz"))
    return record;
  if (const Json& ft = field(record, "ft"); norvane::json_truthy(ft) && ft.is_array()) {
    std::vector<double> times;
    // Zero stands in for a non-number to keep the frame times aligned with the other two lists.
    for (const Json& v : ft) times.push_back(v.is_number() ? v.get<double>() : 0.0);
    Json stats = capture_frame_stats(times, optional_numbers(field(record, "gb")), optional_numbers(field(record, "il")));
    // The statistics hold doubles. Where the largest listed value was an integer, the original is
    // put back, so 17 is written as 17 and not 17.0. On a tie the first one is used.
    for (const auto& [key, list_key] : {std::pair{"ft_max", "ft"}, std::pair{"il_max", "il"}}) {
      const Json& list = field(record, list_key);
      if (!stats.is_object() || !field(stats, key).is_number() || !list.is_array()) continue;
      const Json* best = nullptr;
      for (const Json& v : list) {
        if (v.is_null()) continue;
        const double x = v.is_number() ? v.get<double>() : 0.0;
        if (!best || x > (best->is_number() ? best->get<double>() : 0.0)) best = &v;
      }
      if (best && best->is_number_integer()) stats[key] = *best;
    }
    // Done after the last use of the references into the record: adding a member may move the
    // others.
    record["stats"] = std::move(stats);
  }
  // The target name comes from the record's own id, not from the path it was read from. A failed
  // write is ignored, and the caller still gets the upgraded record.
  if (const Json& id = field(record, "id"); id.is_string()) {
    const std::string clean = sanitize_capture_id(id.get<std::string>());
    if (!capture_id_is_device(clean)) (void)write_capture_gz(rec.folder, clean, record, index_step(rec));
  }
  return record;
}

// Goes through the scan because either extension may exist. For an unknown id the fallback path
// lets the caller's read or delete fail in the ordinary way.
fs::path capture_file_path(Recorder& rec, std::string_view client_id) {
  const std::string clean = sanitize_capture_id(client_id);
  const auto files = scan_capture_files(rec.folder);
  const auto it = files.find(clean);
  return it != files.end() ? it->second : rec.folder / (clean + ".json.gz");
}

std::optional<Json> load_capture(Recorder& rec, std::string_view client_id) {
  // Tested before a path is built, because the fallback in capture_file_path would turn even a
  // device name into a file name.
  if (capture_id_is_device(sanitize_capture_id(client_id))) return std::nullopt;
  const fs::path path = capture_file_path(rec, client_id);
  auto record = read_capture_gz(path);
  if (!record) return std::nullopt;
  return upgrade_capture_stats(rec, std::move(*record), path);
}

Json list_captures(Recorder& rec) {
  const auto files = scan_capture_files(rec.folder);
  Json index = load_capture_index(rec.index_path);
  bool changed = false;
  std::vector<std::string> gone;
  // Keys are collected first, since remove_index_entry replaces the object being walked.
  for (const auto& [k, v] : index.items())
    if (!files.contains(k)) gone.push_back(k);
  for (const auto& k : gone) {
    remove_index_entry(index, k);
    changed = true;
  }
  for (const auto& [id, path] : files) {
    // A plain file is read even when it is indexed, so that the upgrade converts it.
    if (index.contains(id) && path.string().ends_with(".gz")) continue;
    auto record = read_capture_gz(path);
    // An unreadable capture gets no new entry and is tried again at the next listing.
    if (!record) continue;
    index[id] = capture_index_entry(upgrade_capture_stats(rec, std::move(*record), path));
    changed = true;
  }
  if (changed) {
    std::lock_guard g(rec.index_lock);
    (void)save_capture_index(rec, index);
  }
  std::vector<Json> entries;
  for (const auto& [k, v] : index.items()) entries.push_back(v);
  auto id_of = [](const Json& e) {
    const Json& id = field(e, "id");
    return id.is_string() ? id.get<std::string>() : std::string();
  };
  // Compares ids as text, descending. Entries without a text id sort last and keep their index
  // order.
  std::stable_sort(entries.begin(), entries.end(), [&](const Json& a, const Json& b) { return id_of(a) > id_of(b); });
  Json out = Json::array();
  for (auto& e : entries) out.push_back(std::move(e));
  return out;
}

// The time column is the running sum up to the end of each frame: frame times 16 and 20 give
// 0.0160 and 0.0360, with 62.50 and 50.00 fps. Without a frame list the text is the header alone.
std::optional<std::string> export_capture_csv(Recorder& rec, std::string_view client_id) {
  const auto record = load_capture(rec, client_id);
  if (!record) return std::nullopt;
  std::string out = "frame,tiempo_s,frametime_ms,fps,gpu_busy_ms,cpu_busy_ms,input_lag_ms";
  const Json& ft = field(*record, "ft");
  if (!ft.is_array()) return out;
  const Json* extra[] = {&field(*record, "gb"), &field(*record, "cb"), &field(*record, "il")};
  double t = 0;
  for (std::size_t i = 0; i < ft.size(); ++i) {
    const double x = ft[i].is_number() ? ft[i].get<double>() : 0.0;
    t += x / 1000;
    out += '\n';
    out += norvane::format_uint(i);
    out += ',';
    out += norvane::format_fixed(t, 4);
    out += ',';
    out += py_builtin_str(ft[i]);
    out += ',';
    // A zero frame time, or a non-number read as zero, is written as "inf" instead of being
    // divided by.
    out += x == 0 ? std::string("inf") : norvane::format_fixed(1000 / x, 2);
    for (const Json* list : extra) {
      out += ',';
      // The comma is written even without a value, so rows keep seven columns when a list is short
      // or missing.
      if (list->is_array() && i < list->size() && !(*list)[i].is_null()) out += py_builtin_str((*list)[i]);
    }
  }
  return out;
}

Json delete_capture(Recorder& rec, std::string_view client_id) {
  const std::string clean = sanitize_capture_id(client_id);
  // A device name is never a capture file: deleting it would reach the device on Windows.
  const std::error_code ec = capture_id_is_device(clean) && !clean.empty()
                                 ? norvane::file_not_found_error()
                                 : norvane::remove_file(capture_file_path(rec, clean));
  // Leaving here keeps the index entry of a file that is still there.
  if (ec) return Json{{"ok", false}, {"msg", norvane::os_error_text(ec)}};
  {
    std::lock_guard g(rec.index_lock);
    Json index = load_capture_index(rec.index_path);
    remove_index_entry(index, clean);
    (void)save_capture_index(rec, index);
  }
  return Json{{"ok", true}, {"msg", "Captura eliminada."}};
}

Json rename_capture(Recorder& rec, std::string_view client_id, const Json& name) {
  auto record = load_capture(rec, client_id);
  if (!record || !record->is_object()) return Json{{"ok", false}, {"msg", "No existe."}};
  // An empty label leaves the old name in place.
  if (std::string text = recording_label(name); !text.empty()) (*record)["name"] = std::move(text);
  if (const Json& id = field(*record, "id"); id.is_string()) {
    const std::string clean = sanitize_capture_id(id.get<std::string>());
    if (!capture_id_is_device(clean)) {
      // The index step of this write also puts the new name into the index.
      if (auto saved = write_capture_gz(rec.folder, clean, *record, index_step(rec)); !saved)
        return Json{{"ok", false}, {"msg", "No se pudo guardar el nombre nuevo: " + saved.error()}};
    }
  }
  return Json{{"ok", true}, {"msg", "Nombre actualizado."}};
}

// Counts just the files that were really removed. The index is emptied regardless; list_captures
// adds back any capture that stayed.
Json delete_all_captures(Recorder& rec) {
  int deleted = 0;
  for (const auto& [id, path] : scan_capture_files(rec.folder))
    if (!norvane::remove_file(path)) ++deleted;
  {
    std::lock_guard g(rec.index_lock);
    (void)save_capture_index(rec, Json::object());
  }
  return Json{{"ok", true},
              {"msg", norvane::counted(static_cast<unsigned long long>(deleted), "Se eliminó {} captura.",
                                       "Se eliminaron {} capturas.")}};
}

// ---- Replies -------------------------------------------------------------------------------------

namespace {

// Lists this long are written on a thread of their own while the analyses run.
constexpr std::size_t kListWrittenApart = 4096;

// The compact text of a capture object, as dump_compact writes it, with its long lists (the frame
// lists) written on threads of their own from the moment the capture is read, while `finish`
// adds its members. `finish` may add members and replace those it names in `replaced`; it must
// leave every other member where it is.
std::string dump_capture_overlapped(Json& obj, std::initializer_list<std::string_view> replaced,
                                    const std::function<void()>& finish) {
  // The value must be an object, or get_ref throws.
  auto& members = obj.get_ref<Json::object_t&>();
  // The members added below must not move the ones being written.
  members.reserve(members.size() + replaced.size());
  std::vector<std::pair<const Json*, std::future<std::string>>> apart;
  for (const auto& [key, value] : members) {
    // Members that `finish` will replace are left out, as a writer must not read a value while it
    // is being assigned.
    if (std::find(replaced.begin(), replaced.end(), key) != replaced.end()) continue;
    if (value.is_array() && value.size() >= kListWrittenApart)
      apart.emplace_back(&value, std::async(std::launch::async, [&value] { return norvane::dump_compact(value); }));
  }
  // Every writer is waited for, whatever `finish` does.
  struct Join {
    // Declared after the list of jobs, so it is destroyed first and waits while the futures still
    // exist.
    decltype(apart)& jobs;
    ~Join() {
      for (auto& [v, f] : jobs)
        if (f.valid()) f.wait();
    }
  } join{apart};
  finish();
  std::string out = "{";
  for (const auto& [key, value] : obj.get_ref<const Json::object_t&>()) {
    if (out.size() > 1) out += ',';
    out += norvane::dump_compact(Json(key));
    out += ':';
    // Writers are matched by the address of their value, which holds because nothing has moved.
    // get() waits for the text and passes on an exception of the writer.
    auto it = std::find_if(apart.begin(), apart.end(), [&](const auto& job) { return job.first == &value; });
    out += it != apart.end() ? it->second.get() : norvane::dump_compact(value);
  }
  out += '}';
  return out;
}

}  // namespace

HttpReply capture_view_reply(const RouteCall& c, std::optional<Json> capture,
                             const std::function<Json(const Json&)>& verdict,
                             const std::function<Json(const Json&)>& deep, DeepAnalysis order) {
  if (!capture) return respond_json_status(c.request, Json{{"error", "no existe"}}, 404);
  // Shared ownership keeps the document alive for the after_send step, which runs once this
  // function has returned.
  auto obj = std::make_shared<Json>(std::move(*capture));
  auto add_analyses = [&] {
    // The verdict is stored before the deep analysis starts, so the latter finds it in the
    // capture.
    if (order == DeepAnalysis::SeesVerdict) {
      (*obj)["verdict"] = verdict(*obj);
      (*obj)["deep"] = deep(*obj);
      return;
    }
    // Both only read the capture; it is changed once both are done (the future waits even when
    // the deep analysis fails).
    auto pending = std::async(std::launch::async, [&] { return verdict(*obj); });
    Json deep_part = deep(*obj);
    (*obj)["verdict"] = pending.get();
    (*obj)["deep"] = std::move(deep_part);
  };
  HttpReply reply;
  // The overlapped path needs an object and sends its text as it is. Other replies are built by
  // c.json from the finished document.
  if (obj->is_object() && !wants_english(c.request.headers)) {
    reply = respond_json_shared(
        std::make_shared<const std::string>(dump_capture_overlapped(*obj, {"verdict", "deep"}, add_analyses)));
  } else {
    add_analyses();
    reply = c.json(*obj);
  }
  // The document of a long capture takes a while to take apart: after the reply is out.
  reply.after_send = [obj] { norvane::release_json(*obj); };
  return reply;
}

HttpReply capture_csv_reply(const RouteCall& c, const std::string& id, std::optional<std::string> csv) {
  if (!csv) return respond_json_status(c.request, Json{{"error", "no existe"}}, 404);
  HttpReply r;
  // The id is filtered first, so no quote or line break can end the quoted file name early.
  r.headers = {make_header("Content-Type", "text/csv; charset=utf-8"),
               make_header("Content-Disposition", "attachment; filename=\"" + file_name_safe(id) + ".csv\"")};
  r.body = std::move(*csv);
  return r;
}

// Unlike sanitize_capture_id it keeps dots and spaces: a/b "c".1 becomes ab c.1.
std::string file_name_safe(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t cp = norvane::next_utf8_char(text, i);
    // U+FFFD, the usual mark for undecodable bytes, is excluded explicitly.
    const bool keep = cp == '-' || cp == '_' || cp == '.' || cp == ' ' ||
                      (cp != 0xFFFD && (norvane::uni_is_alphabetic(cp) || norvane::uni_is_number(cp)));
    if (keep) out.append(text.substr(start, i - start));
  }
  return out;
}

}  // namespace tervalune
