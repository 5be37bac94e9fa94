/*
 * Keeps a folder of capture files and the JSON index that summarises them in step. A scan maps ids
 * to paths, a record is condensed into an index entry, and trimming deletes captures in id order
 * until the folder fits its limit. An index change is a load, an edit and a save of the whole
 * file; update_capture_index and trim_captures hold index_lock around all three, because the load
 * and save functions take no lock themselves.
 */
#include "caplib.h"

#include <algorithm>
#include <limits>

#include "datadir.h"
#include "pyfmt.h"
#include "recorder.h"
#include "text.h"
#include "unicode.h"

namespace tervalune {

namespace fs = std::filesystem;

// Copies the original bytes of letters, numbers, "-" and "_" and drops the rest, dots and path
// separators included: "../a b.json" becomes "abjson". The result can be empty.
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

// An empty id counts as a device too, so callers need one test. The superscript digits are
// compared with the whole rest of the name: "COM¹" matches, "COM¹x" does not.
bool capture_id_is_device(std::string_view clean) {
  if (clean.empty() || norvane::is_reserved_file_name(clean)) return true;
  const std::string lower = norvane::ascii_lower(clean);
  if (!lower.starts_with("com") && !lower.starts_with("lpt")) return false;
  const std::string_view digit = std::string_view(lower).substr(3);
  return digit == "\u00b9" || digit == "\u00b2" || digit == "\u00b3";
}

std::map<std::string, fs::path> scan_capture_files(const fs::path& folder) {
  std::map<std::string, fs::path> out;
  // Plain files wait in their own map so that a compressed capture with the same id wins whatever
  // order the folder is listed in.
  std::map<std::string, fs::path> plain;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.size() >= 8 && name.ends_with(".json.gz")) {
      const std::string id = name.substr(0, name.size() - 8);
      if (!capture_id_is_device(id)) out[id] = it->path();
    } else if (name.size() >= 5 && name.ends_with(".json") && name != "indice.json") {
      const std::string id = name.substr(0, name.size() - 5);
      if (!capture_id_is_device(id)) plain[id] = it->path();
    }
  }
  for (auto& [id, path] : plain) out.try_emplace(id, std::move(path));
  return out;
}

Json load_capture_index(const fs::path& index_path) {
  const auto bytes = norvane::read_file_bytes(index_path);
  if (!bytes) return Json::object();
  auto value = py_json_loads(*bytes);
  if (!value || !value->is_object()) return Json::object();
  return std::move(*value);
}

std::expected<void, std::string> save_capture_index(Recorder& rec, const Json& index) {
  // The temporary name ends in ".tmp", so scan_capture_files does not take a half-written index
  // for a capture.
  return norvane::save_text_atomic(rec.index_path, py_json_dumps(index, ", ", ": "), rec.folder / "indice.json.tmp");
}

namespace {

const Json& field(const Json& obj, std::string_view key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

}  // namespace

Json capture_index_entry(const Json& record) {
  const Json& stats = field(record, "stats").is_object() ? field(record, "stats") : Json::object();
  const Json ctx = field(record, "context").is_object() ? field(record, "context") : Json::object();
  Json e = Json::object();
  for (const char* k : {"id", "name", "date", "duration"}) e[k] = field(record, k);
  for (const char* k : {"fps_avg", "fps_low1", "fps_low01"}) e[k] = field(stats, k);
  e["frames"] = stats.is_object() && stats.contains("frames") ? stats["frames"] : Json(0);
  const Json& events = field(record, "events");
  e["events"] = events.is_array() ? events.size() : 0;
  // The "cal" block is added when the display width is known; a missing render scale then counts
  // as 100.
  const Json& display = field(ctx, "display");
  if (display.is_object() && norvane::json_truthy(field(display, "w"))) {
    Json cal = Json::object();
    cal["cpu"] = field(ctx, "cpu");
    cal["gpu"] = field(ctx, "gpu");
    cal["w"] = field(display, "w");
    cal["h"] = field(display, "h");
    const Json& scale = field(field(ctx, "render"), "scale");
    cal["scale"] = norvane::json_truthy(scale) ? scale : Json(100);
    // The lowest positive limit wins: caps of 0, 144 and 60 give 60, and no positive cap leaves
    // null.
    Json cap = nullptr;
    if (const Json& caps = field(ctx, "fps_caps"); caps.is_object())
      for (const auto& [k, v] : caps.items())
        if (v.is_number() && v.get<double>() > 0 && (cap.is_null() || v.get<double>() < cap.get<double>())) cap = v;
    cal["gpu_bound"] = field(stats, "gpu_bound_pct");
    cal["cap"] = cap;
    e["cal"] = std::move(cal);
  }
  return e;
}

// Fills the gap with the last entry instead of shifting the rest: in insertion order, {a, b, c, d}
// without b becomes {a, d, c}. Removing the last entry just drops it.
void remove_index_entry(Json& index, const std::string& id) {
  if (!index.is_object() || !index.contains(id)) return;
  Json out = Json::object();
  const auto last = std::prev(index.end());
  for (auto it = index.begin(); it != index.end(); ++it) {
    if (it == last) break;
    if (it.key() == id)
      out[last.key()] = *last;
    else
      out[it.key()] = *it;
  }
  index = std::move(out);
}

void update_capture_index(Recorder& rec, const std::string& id, const Json& record) {
  std::lock_guard g(rec.index_lock);
  Json index = load_capture_index(rec.index_path);
  index[id] = capture_index_entry(record);
  (void)save_capture_index(rec, index);
}

// Limits below 1 give 0 bytes, so trimming then goes on down to keep_min files. Values too large
// to multiply saturate instead of wrapping round to a small limit.
unsigned long long capture_limit_bytes(long long max_mb) {
  if (max_mb < 1) return 0;
  constexpr unsigned long long kMb = 1048576;
  const auto mb = static_cast<unsigned long long>(max_mb);
  if (mb > std::numeric_limits<unsigned long long>::max() / kMb) return std::numeric_limits<unsigned long long>::max();
  return mb * kMb;
}

// With files of 5, 4 and 3 MB, a limit of 8 MB and keep_min 1, the first goes and the remaining 7
// MB fit. The capture named by `keep` is skipped, and a file that can't be deleted stays in the
// total and in the index.
int trim_captures(Recorder& rec, const std::string& keep) {
  const auto files = scan_capture_files(rec.folder);
  unsigned long long total = 0;
  std::map<std::string, unsigned long long> sizes;
  for (const auto& [id, path] : files) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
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

}  // namespace tervalune
