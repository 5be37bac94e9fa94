// Change history store, revert engine and history view.
// Lock order: the recording lock, then the open-event lock, then the store lock. A revert holds
// the store lock for its whole walk (external commands included) and the change backup's lock
// for the whole backup restore; it never takes the recording or open-event locks.
#include "base/history.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/checkfix.h"
#include "base/records.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHistoryFile = "historial_cambios.json";
constexpr const char* kBackupFile = "respaldo_cambios.json";
constexpr size_t kMaxEvents = 200;
constexpr size_t kMaxErrorsShown = 10;
constexpr size_t kMaxLabelsShown = 40;
constexpr size_t kMaxValuesShown = 200;  // a one-click optimisation changes about a hundred
// The power-plan setting a "cpu_max" change holds the earlier value of: the one its fix writes.
constexpr const FixPlanValue& kCpuMaxSetting = check_fix("cpu_max_state").plan[0];

// A lock its owner may take again; an unlock by another thread is ignored, so a stray
// history_end_event cannot release somebody else's event.
class RecordingLock {
 public:
  void lock() {
    std::unique_lock l(m_);
    const auto me = std::this_thread::get_id();
    if (count_ > 0 && owner_ == me) {
      ++count_;
      return;
    }
    cv_.wait(l, [&] { return count_ == 0; });
    owner_ = me;
    count_ = 1;
  }
  bool held_by_me() {
    std::lock_guard l(m_);
    return count_ > 0 && owner_ == std::this_thread::get_id();
  }
  void unlock() {
    std::lock_guard l(m_);
    if (count_ == 0 || owner_ != std::this_thread::get_id()) return;
    if (--count_ == 0) {
      owner_ = {};
      cv_.notify_one();
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::thread::id owner_;
  unsigned count_ = 0;
};

struct ChangeHistory {
  RecordingLock recording;
  std::mutex open_lock;
  std::optional<Json> open_event;
  unsigned depth = 0;
  // Re-entrant so a module's revert hook that reads the history (its view, a copy) while the
  // revert holds the lock does not stop its own thread.
  std::recursive_mutex store_lock;
  bool loaded = false;
  Json doc;
};

struct ChangeBackup {
  std::mutex lock;
  bool loaded = false;
  Json doc;
  // What vouched for the file as loaded: an earlier version's backup stays one its kinds' checks
  // judge until a restore has emptied it; a foreign one is never loaded.
  RecordTrust trust = RecordTrust::Missing;
  std::optional<Json> foreign;
};

ChangeHistory& history() {
  static ChangeHistory h;
  return h;
}

ChangeBackup& backup() {
  static ChangeBackup b;
  return b;
}

// Undoing runs the owners' code, which may record changes of its own; those are not new
// history events, and recording them would wait on the store lock the revert holds.
thread_local bool t_reverting = false;

Json fresh_document() { return Json{{"initial", nullptr}, {"events", Json::array()}, {"next", 1}}; }

fs::path history_file() { return norvane::data_dir() / kHistoryFile; }

// The events of an earlier version's history, taken in with its file the first time this
// installation sealed, get seals of their own for the generation of the take-in: every event, or
// those that version sealed itself; an event nothing vouches for stays without one.
void seal_earlier_events(Json& doc, const fs::path& file, const EarlierDocument& earlier) {
  doc[kDocumentGenerationKey] = earlier.generation;
  if (!doc.contains("events") || !doc["events"].is_array()) return;
  for (Json& event : doc["events"])
    if (event.is_object() && (!earlier.by_entry_seals || earlier_entry_vouched(file, event)))
      event[kEntrySealKey] = entry_seal(file, event, RecordTrust::Earlier, earlier.generation);
}

// Called with the store lock held.
Json& loaded_document(ChangeHistory& h) {
  if (!h.loaded) {
    const fs::path file = history_file();
    const auto bytes = norvane::read_file_bytes(file);
    std::optional<Json> doc;
    if (bytes && norvane::is_valid_utf8(*bytes)) doc = norvane::parse_json_text(*bytes);
    const bool read = doc && doc->is_object();
    h.doc = read ? std::move(*doc) : fresh_document();
    if (read)
      if (const auto earlier = taken_in_document(file, *bytes)) seal_earlier_events(h.doc, file, *earlier);
    // A document older than the latest written (an older copy put back, or none where one was)
    // vouches for none of its events; the program's own new ones are sealed for the latest.
    if (const std::uint64_t latest = latest_generation(file); document_generation(h.doc) < latest)
      h.doc[kDocumentGenerationKey] = latest;
    h.loaded = true;
  }
  // A document without an event list cannot take events; it gets an empty one and keeps the rest.
  if (!h.doc.contains("events") || !h.doc["events"].is_array()) h.doc["events"] = Json::array();
  return h.doc;
}

// A change backup that is there but not an object holds the only copy of the originals it once
// kept: it is moved aside (".broken", then ".broken1", …) before the first save replaces it.
void set_aside_broken_backup(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  fs::path aside = file;
  aside += ".broken";
  for (int n = 1; fs::exists(aside, ec); ++n) {
    aside = file;
    aside += ".broken" + std::to_string(n);
  }
  fs::rename(file, aside, ec);
  if (ec) norvane::log_line("El respaldo de cambios no era legible y no se pudo apartar: " + ec.message());
  else norvane::log_line("El respaldo de cambios no era legible; se apartó como " + norvane::path_to_utf8(aside.filename()));
}

// Called with the change backup's lock held. A backup no seal vouches for is never loaded: the
// fixes start a new one, and the next save sets the foreign file aside.
Json& loaded_backup(ChangeBackup& b) {
  if (!b.loaded) {
    const fs::path file = norvane::data_dir() / kBackupFile;
    Record record = read_record(file);
    b.trust = record.trust;
    std::optional<Json> doc;
    if (record.trust == RecordTrust::Foreign) {
      if (record.doc && record.doc->is_object()) b.foreign = std::move(record.doc);
    } else {
      doc = std::move(record.doc);
      if (record.trust != RecordTrust::Missing && (!doc || !doc->is_object())) set_aside_broken_backup(file);
    }
    b.doc = doc && doc->is_object() ? std::move(*doc)
                                    : Json{{"reg", Json::object()}, {"power_scheme", nullptr}, {"cpu_max", nullptr}};
    b.loaded = true;
  }
  return b.doc;
}

bool is_whole(const Json& v) { return v.is_number_integer(); }

// Event ids are whole numbers from 0 up to below the 64-bit limit. A hand-edited file may hold
// anything else; such ids are never selected for a revert and never counted up from.
constexpr long long kIdLimit = INT64_MAX;

std::optional<long long> valid_id(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u >= static_cast<std::uint64_t>(kIdLimit)) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<long long>();
    if (i < 0 || i >= kIdLimit) return std::nullopt;
    return i;
  }
  return std::nullopt;
}

// Past every valid id of the document; at most kIdLimit, so it never overflows.
long long after_largest_valid_id(const Json& doc) {
  long long largest = 0;
  const auto it = doc.find("events");
  if (it != doc.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      const auto id_it = e.find("id");
      if (id_it == e.end()) continue;
      if (const auto id = valid_id(*id_it)) largest = std::max(largest, *id);
    }
  }
  return largest + 1;
}

bool is_reverted(const Json& event) {
  const auto it = event.find("reverted");
  return it != event.end() && !it->is_null() && !(it->is_boolean() && !it->get<bool>());
}

double now_or_nan() { return norvane::now_unix_secs(); }

Json time_value(double t) { return std::isfinite(t) ? Json(t) : Json(nullptr); }

const Json& member(const Json& obj, const char* key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  const auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

bool has_gamecfg_item(const Json& event) {
  const Json& items = member(event, "items");
  if (!items.is_array()) return false;
  for (const auto& item : items) {
    if (norvane::json_str(item, "k") == "gamecfg") return true;
  }
  return false;
}

std::string text_member(const Json& obj, const char* key) {
  const Json& v = member(obj, key);
  if (v.is_string()) return v.get<std::string>();
  return v.is_null() ? std::string() : norvane::dump_compact(v);
}

void add_item_texts(const Json& item, Json& out);

// What one recorded change item changed, as the history lists it: the registry value, the file,
// the driver or power setting, the Windows element. Names and paths only (they read the same in
// both languages).
void add_item_values(const Json& item, Json& all) {
  Json out = Json::array();
  add_item_texts(item, out);
  for (auto& v : out)
    if (v.is_string() && !v.get_ref<const std::string&>().empty()) all.push_back(std::move(v));
}

void add_item_texts(const Json& item, Json& out) {
  const std::string k = text_member(item, "k");
  if (k == "reg") {
    out.push_back(text_member(item, "hive") + "\\" + text_member(item, "path") + "\\" + text_member(item, "name"));
  } else if (k == "gamecfg" || k == "file") {
    const std::string label = text_member(item, "label");
    out.push_back(label.empty() ? text_member(item, "path") : label + " · " + text_member(item, "path"));
  } else if (k == "nv") {
    const std::string app = text_member(item, "app");
    out.push_back("NVIDIA DRS " + text_member(item, "sid") + (app.empty() ? "" : " · " + app));
  } else if (k == "slim") {
    const std::string name = text_member(item, "name");
    out.push_back(name.empty() ? text_member(item, "id") : name);
  } else if (k == "power_scheme") {
    out.push_back("powercfg /setactive " + text_member(item, "guid"));
  } else if (k == "power_value") {
    out.push_back("powercfg " + text_member(item, "sub") + " " + text_member(item, "key"));
  } else if (k == "cpu_max") {
    out.push_back(std::string("powercfg ") + kCpuMaxSetting.sub + " " + kCpuMaxSetting.setting);
  } else if (k == "defender_excl" && member(item, "paths").is_array()) {
    for (const auto& p : member(item, "paths"))
      if (p.is_string()) out.push_back("Windows Defender · " + p.get<std::string>());
  } else {
    for (const char* key : {"label", "name", "path", "id"}) {
      if (const std::string v = text_member(item, key); !v.empty()) {
        out.push_back(v);
        return;
      }
    }
    if (!k.empty()) out.push_back(k);
  }
}

// What the history page names one item by: the first line add_item_texts gives for it.
std::string item_label(const Json& item) {
  Json texts = Json::array();
  add_item_texts(item, texts);
  for (const auto& t : texts)
    if (t.is_string() && !t.get_ref<const std::string&>().empty()) return t.get<std::string>();
  return text_member(item, "k");
}

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// The values one item stands for in the player's words, as its kind's owner names them; an item
// no owner knows keeps its raw name, with its values unknown. Twins (the copies of one game file)
// name the same change: it is listed once.
void add_item_changes(const ChangeKinds& kinds, const Json& item, Json& changes) {
  std::vector<ChangeWords> words = kinds.describe(text_member(item, "k"), item);
  if (words.empty()) words.push_back(ChangeWords{item_label(item), {}, {}});
  for (const auto& w : words) {
    if (w.label.empty()) continue;
    Json entry{{"label", w.label}, {"old", text_or_null(w.old_value)}, {"new", text_or_null(w.new_value)}};
    // A fix that wrote what was already there (another fix of the same moment had set it, or
    // the default that stood reads as the value written) changed nothing.
    if ((!w.old_value.empty() && w.old_value == w.new_value) || w.reads_same) entry["unchanged"] = true;
    // A game file's values are the file's own texts ("true", "0.950000"), which the pages put in
    // words; the other owners' values are words already.
    if (text_member(item, "k") == "gamecfg") entry["file"] = true;
    if (std::find(changes.begin(), changes.end(), entry) == changes.end()) changes.push_back(std::move(entry));
  }
}

std::size_t changed_count(const Json& changes) {
  return static_cast<std::size_t>(
      std::count_if(changes.begin(), changes.end(), [](const Json& c) { return !c.contains("unchanged"); }));
}

// The keys under which the change backup files the originals a change item stands for.
std::string backup_key_of_item(const Json& item) {
  const std::string k = text_member(item, "k");
  if (k == "reg")
    return "reg:" + norvane::ascii_lower(text_member(item, "hive") + "\\" + text_member(item, "path") + "\\" +
                                         text_member(item, "name"));
  if (k == "gamecfg") return "gamecfg:" + text_member(item, "path");
  if (k == "nv") return "nvdrs:" + norvane::dump_compact(member(item, "sid"));
  if (k == "power_value")
    return "power_values:" + text_member(item, "scheme") + "|" + text_member(item, "sub") + "|" + text_member(item, "key");
  if (k == "power_scheme" || k == "cpu_max") return k;
  return {};
}

// Whether the change backup holds an original that no recorded change stands for: one saved by a
// version of the program from before the history.
bool backup_has_unrecorded_entries(const Json& backup, const std::set<std::string>& recorded) {
  const auto missing = [&](const std::string& key) { return !recorded.contains(key); };
  const Json& reg = member(backup, "reg");
  if (reg.is_object())
    for (const auto& [key, record] : reg.items())
      if (missing("reg:" + norvane::ascii_lower(key))) return true;
  const Json& gamecfg = member(backup, "gamecfg");
  if (gamecfg.is_object())
    for (const auto& [path, copy] : gamecfg.items())
      if (missing("gamecfg:" + path)) return true;
  const Json& nvdrs = member(backup, "nvdrs");
  if (nvdrs.is_object())
    for (const auto& [sid, record] : nvdrs.items())
      if (missing("nvdrs:" + sid)) return true;
  const Json& values = member(backup, "power_values");
  if (values.is_array())
    for (const auto& v : values)
      if (missing("power_values:" + text_member(v, "scheme") + "|" + text_member(v, "sub") + "|" + text_member(v, "key")))
        return true;
  for (const char* key : {"power_scheme", "cpu_max"})
    if (norvane::json_truthy(member(backup, key)) && missing(key)) return true;
  return false;
}

// Copies of the document are made under the store lock and saved after it is released; the
// ticket taken with the copy keeps an older copy from replacing a newer one on disk, and every
// save writes through a temporary file of its own. Each copy takes the next generation, and every
// event a seal vouched for is sealed again for it, so an older copy put back vouches for nothing.
struct HistoryCopy {
  Json doc;
  std::uint64_t ticket = 0;
};

HistoryCopy sealed_copy(Json& document) {
  const fs::path file = history_file();
  const std::uint64_t was = document_generation(document);
  if (const std::uint64_t generation = next_document_generation(file); generation > 0) {
    if (document.contains("events") && document["events"].is_array())
      for (Json& event : document["events"])
        if (const RecordTrust trust = entry_trust(file, event, was); trust != RecordTrust::Foreign)
          event[kEntrySealKey] = entry_seal(file, event, trust, generation);
    document[kDocumentGenerationKey] = generation;
  }
  return HistoryCopy{document, norvane::save_ticket()};
}

void save_history_copy(const HistoryCopy& copy) {
  (void)save_entry_document(history_file(), norvane::dump_indented(copy.doc, 2), document_generation(copy.doc),
                            copy.ticket);
}

// Seals an event the program wrote or changed, keeping what vouched for it before (an earlier
// version's event stays one its kinds' checks judge); a foreign event is never sealed.
void reseal_event(Json& event, RecordTrust trust, const Json& doc) {
  if (trust != RecordTrust::Own && trust != RecordTrust::Earlier) return;
  event[kEntrySealKey] = entry_seal(history_file(), event, trust, document_generation(doc));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Recording

void history_begin_event(std::string_view title, std::string_view source) {
  if (t_reverting) return;
  ChangeHistory& h = history();
  h.recording.lock();
  std::lock_guard open(h.open_lock);
  if (h.open_event) {
    ++h.depth;
    return;
  }
  Json id = 1;
  {
    std::lock_guard store(h.store_lock);
    const Json& doc = loaded_document(h);
    const Json& next = member(doc, "next");
    if (const auto n = valid_id(next)) {
      id = *n;
    } else if (is_whole(next)) {
      id = after_largest_valid_id(doc);  // at or beyond the limit, or negative
    }
  }
  h.open_event = Json{{"id", id},
                      {"time", time_value(now_or_nan())},
                      {"title", title},
                      {"source", source},
                      {"items", Json::array()},
                      {"labels", Json::array()}};
  h.depth = 1;
}

void history_add_item(const Json& item) {
  if (t_reverting) return;
  ChangeHistory& h = history();
  h.recording.lock();
  {
    std::lock_guard open(h.open_lock);
    if (h.open_event) (*h.open_event)["items"].push_back(item);
  }
  h.recording.unlock();
}

void history_add_label(std::string_view text) {
  if (text.empty() || t_reverting) return;
  ChangeHistory& h = history();
  h.recording.lock();
  {
    std::lock_guard open(h.open_lock);
    if (h.open_event) {
      Json& labels = (*h.open_event)["labels"];
      bool seen = false;
      for (const auto& l : labels) {
        if (l.is_string() && l.get_ref<const std::string&>() == text) seen = true;
      }
      if (!seen) labels.push_back(text);
    }
  }
  h.recording.unlock();
}

std::size_t history_open_event_change_count(const ChangeKinds* kinds) {
  ChangeHistory& h = history();
  std::lock_guard open(h.open_lock);
  if (!h.open_event) return 0;
  const Json& items = member(*h.open_event, "items");
  if (!items.is_array()) return 0;
  if (!kinds || items.empty()) return items.size();
  Json changes = Json::array();
  for (const auto& item : items)
    if (changes.size() < kMaxValuesShown) add_item_changes(*kinds, item, changes);
  return changed_count(changes);
}

void history_end_event() {
  if (t_reverting) return;
  ChangeHistory& h = history();
  if (!h.recording.held_by_me()) return;
  std::optional<Json> event;
  {
    std::lock_guard open(h.open_lock);
    if (!h.open_event) {
      // Nothing open (an end without its begin): leave the lock as it was.
    } else if (h.depth >= 2) {
      --h.depth;
    } else {
      event = std::move(h.open_event);
      h.open_event.reset();
      h.depth = 0;
    }
  }
  if (event && (!(*event)["items"].empty() || !(*event)["labels"].empty())) {
    HistoryCopy copy;
    {
      std::lock_guard store(h.store_lock);
      Json& doc = loaded_document(h);
      if (!doc.contains("initial") || doc["initial"].is_null()) doc["initial"] = Json{{"time", (*event)["time"]}};
      const Json& id = (*event)["id"];
      if (const auto valid = valid_id(id)) {
        doc["next"] = *valid + 1;
      } else {
        doc["next"] = is_whole(id) ? after_largest_valid_id(doc) : 2;
      }
      Json& events = doc["events"];
      reseal_event(*event, RecordTrust::Own, doc);
      events.push_back(std::move(*event));
      if (events.size() > kMaxEvents) {
        size_t to_remove = events.size() - kMaxEvents;
        Json kept = Json::array();
        for (auto& e : events) {
          const auto it = e.find("reverted");
          if (to_remove > 0 && it != e.end() && !it->is_null()) {
            --to_remove;
            continue;
          }
          kept.push_back(std::move(e));
        }
        events = std::move(kept);
      }
      copy = sealed_copy(doc);
    }
    save_history_copy(copy);
  }
  h.recording.unlock();
}

void history_save(const Json& document) {
  Json doc = document;
  save_history_copy(sealed_copy(doc));
}

void history_store_init() {
  ChangeHistory& h = history();
  std::lock_guard store(h.store_lock);
  loaded_document(h);
}

void change_backup_init() {
  ChangeBackup& b = backup();
  std::lock_guard lock(b.lock);
  loaded_backup(b);
}

Json history_document() {
  ChangeHistory& h = history();
  std::lock_guard store(h.store_lock);
  return loaded_document(h);
}

// ---------------------------------------------------------------------------------------------
// Change backup

namespace {

bool backup_has_entries_locked(const Json& doc) {
  for (const char* key : {"reg", "nvdrs", "gamecfg", "power_values", "power_scheme", "cpu_max"}) {
    if (norvane::json_truthy(member(doc, key))) return true;
  }
  return false;
}

}  // namespace

bool change_backup_has_entries() {
  ChangeBackup& b = backup();
  std::lock_guard lock(b.lock);
  return backup_has_entries_locked(loaded_backup(b));
}

namespace {

// A backup no seal vouches for: a revert of everything names its originals as not applied.
bool change_backup_is_foreign() {
  ChangeBackup& b = backup();
  std::lock_guard lock(b.lock);
  loaded_backup(b);
  return b.foreign.has_value();
}

}  // namespace

void save_change_backup(const Json& doc) {
  const fs::path dir = norvane::data_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Called with the backup's lock held (by with_change_backup and the restore).
  const RecordTrust as = backup().trust == RecordTrust::Earlier ? RecordTrust::Earlier : RecordTrust::Own;
  (void)save_record_text(dir / kBackupFile, norvane::dump_indented(doc, 2), as);
}

void with_change_backup(const std::function<void(Json&)>& edit) {
  ChangeBackup& b = backup();
  std::lock_guard lock(b.lock);
  edit(loaded_backup(b));
}

// ---------------------------------------------------------------------------------------------
// Change kinds of other modules

void ChangeKinds::add(std::string kind, ChangeKind ops) {
  if (find(kind) || !ops.undo) throw std::logic_error("change kind registered twice or without an undo: " + kind);
  kinds_.emplace_back(std::move(kind), std::move(ops));
}

void ChangeKinds::after_revert(std::function<void()> step) { after_.push_back(std::move(step)); }

void ChangeKinds::add_check(std::string kind, ItemCheck check) {
  if (!check) throw std::logic_error("change kind check without a body: " + kind);
  checks_.emplace_back(std::move(kind), std::move(check));
}

bool ChangeKinds::accepts(std::string_view kind, const Json& item) const {
  // A check that throws on an odd item refuses it: the item is not one its recorder wrote.
  try {
    if (const ChangeKind* ops = find(kind); ops && ops->accepts && ops->accepts(item)) return true;
    for (const auto& [name, check] : checks_)
      if (name == kind && check(item)) return true;
  } catch (...) {
  }
  return false;
}

void ChangeKinds::add_describe(std::string kind, ItemDescribe describe) {
  if (!describe) throw std::logic_error("change kind describer without a body: " + kind);
  describes_.emplace_back(std::move(kind), std::move(describe));
}

std::vector<ChangeWords> ChangeKinds::describe(std::string_view kind, const Json& item) const {
  // A describer that throws on an odd item does not know it: the view falls back to the raw name.
  try {
    if (const ChangeKind* ops = find(kind); ops && ops->describe)
      if (auto words = ops->describe(item); !words.empty()) return words;
    for (const auto& [name, describe] : describes_)
      if (name == kind)
        if (auto words = describe(item); !words.empty()) return words;
  } catch (...) {
  }
  return {};
}

void ChangeKinds::add_reword(std::string source, EventReword reword) {
  if (!reword) throw std::logic_error("event rewording without a body: " + source);
  rewords_.emplace_back(std::move(source), std::move(reword));
}

std::string ChangeKinds::reword(std::string_view source, std::string_view text) const {
  // A rewording that throws on an odd text does not know it: the stored text stays.
  try {
    for (const auto& [name, reword] : rewords_)
      if (name == source)
        if (std::string words = reword(text); !words.empty()) return words;
  } catch (...) {
  }
  return std::string(text);
}

void ChangeKinds::set_registry_writer(RegistryWriter write) {
  if (!write || registry_writer_) throw std::logic_error("registry writer registered twice or without a body");
  registry_writer_ = std::move(write);
}

const ChangeKind* ChangeKinds::find(std::string_view kind) const {
  for (const auto& [name, ops] : kinds_)
    if (name == kind) return &ops;
  return nullptr;
}

void ChangeKinds::run_before() const {
  for (const auto& [name, ops] : kinds_)
    if (ops.before_revert) ops.before_revert();
}

void ChangeKinds::run_after() const {
  for (const auto& [name, ops] : kinds_)
    if (ops.after_revert) ops.after_revert();
  for (const auto& step : after_) step();
}

void delete_qos_policies() {
  for (const char* name : kQosPolicyNames) {
    norvane::run_capture(norvane::system_tool("reg"),
                         {"delete", std::string("HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\QoS\\") + name, "/f"}, 5);
  }
}

void history_reset_for_tests() {
  {
    ChangeHistory& h = history();
    std::lock_guard open(h.open_lock);
    std::lock_guard store(h.store_lock);
    h.open_event.reset();
    h.depth = 0;
    h.loaded = false;
    h.doc = Json();
  }
  ChangeBackup& b = backup();
  std::lock_guard lock(b.lock);
  b.loaded = false;
  b.doc = Json();
  b.trust = RecordTrust::Missing;
  b.foreign.reset();
}

// ---------------------------------------------------------------------------------------------
// History view

Json api_history(bool game_running, const ChangeKinds* kinds) {
  Json reply;
  std::set<std::string> recorded;
  {
    ChangeHistory& h = history();
    std::lock_guard store(h.store_lock);
    const Json& doc = loaded_document(h);
    const Json& events = doc["events"];
    Json views = Json::array();
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      const Json& e = *it;
      const Json& labels = member(e, "labels");
      const Json& items = member(e, "items");
      Json shown = Json::array();
      if (labels.is_array()) {
        for (size_t i = 0; i < labels.size() && i < kMaxLabelsShown; ++i) shown.push_back(labels[i]);
      }
      Json values = Json::array();
      Json changes = Json::array();
      if (items.is_array()) {
        for (const auto& item : items) {
          if (values.size() < kMaxValuesShown) add_item_values(item, values);
          if (kinds && changes.size() < kMaxValuesShown) add_item_changes(*kinds, item, changes);
          if (std::string key = backup_key_of_item(item); !key.empty()) recorded.insert(std::move(key));
        }
      }
      const size_t n_labels = labels.is_array() ? labels.size() : 0;
      const size_t n_items = items.is_array() ? items.size() : 0;
      size_t n = std::max(n_labels, n_items);
      Json title = member(e, "title");
      if (kinds && n_items > 0) {
        // Counted as the list shows them: each value it changed once, twins and values that
        // already stood there left out.
        n = changed_count(changes);
        if (n == 0 && !changes.empty()) shown = Json::array();
      }
      if (kinds) {
        const std::string source = text_member(e, "source");
        if (title.is_string()) title = kinds->reword(source, title.get_ref<const std::string&>());
        for (Json& label : shown)
          if (label.is_string()) label = kinds->reword(source, label.get_ref<const std::string&>());
      }
      Json view{{"id", member(e, "id")},
                {"time", member(e, "time")},
                {"title", std::move(title)},
                {"source", member(e, "source")},
                {"labels", std::move(shown)},
                {"n", n},
                {"reverted", member(e, "reverted")},
                {"game", has_gamecfg_item(e)},
                {"values", std::move(values)}};
      if (kinds) view["changes"] = std::move(changes);
      Json refused = Json::array();
      // An event no seal vouches for is shown as not applied before any revert meets it.
      const bool foreign = entry_trust(history_file(), e, document_generation(doc)) == RecordTrust::Foreign;
      if (items.is_array()) {
        for (const auto& item : items)
          if ((foreign || norvane::json_bool(item, "not_applied")) && refused.size() < kMaxLabelsShown)
            refused.push_back(Json{{"label", item_label(item)}, {"text", kNotAppliedText}});
      }
      if (!refused.empty()) view["not_applied"] = std::move(refused);
      views.push_back(std::move(view));
    }
    long long active = 0;
    Json current = 0;
    for (const auto& e : events) {
      if (!is_reverted(e)) {
        ++active;
        current = member(e, "id");
      }
    }
    reply = Json{{"initial", member(doc, "initial")}, {"events", std::move(views)}, {"active", active},
                 {"current", current}};
  }
  reply["game_running"] = game_running;
  reply["legacy"] = change_backup_has_entries();
  {
    ChangeBackup& b = backup();
    std::lock_guard lock(b.lock);
    reply["earlier"] = backup_has_unrecorded_entries(loaded_backup(b), recorded);
  }
  return reply;
}

// ---------------------------------------------------------------------------------------------
// Revert engine

namespace {

constexpr const char* kNoNvModule =
    "no se puede deshacer: el módulo de ajustes del driver de NVIDIA no está disponible";
constexpr const char* kNoGpuPowerModule =
    "no se puede deshacer: el módulo del límite de potencia de la GPU no está disponible";
constexpr const char* kNoSlimModule = "no se puede deshacer: el módulo de Windows ligero no está disponible";
constexpr const char* kNoRegistryWriter = "no se puede deshacer: el catálogo de correcciones no está disponible";

enum class Outcome { Restored, Nothing, Failed, Refused };

struct ItemResult {
  Outcome outcome;
  std::string error;
};

ItemResult restored() { return {Outcome::Restored, {}}; }
ItemResult nothing() { return {Outcome::Nothing, {}}; }
ItemResult failed(std::string text) { return {Outcome::Failed, std::move(text)}; }
ItemResult refused() { return {Outcome::Refused, {}}; }

// An item no check accepts is told in the log once for the life of the process, however many
// reverts meet it (it stays in its file).
void log_refused_once(const Json& item) {
  static std::mutex lock;
  static std::set<std::string> told;
  Json plain = item;
  if (plain.is_object()) plain.erase("not_applied");
  {
    std::lock_guard g(lock);
    if (!told.insert(norvane::dump_compact(plain)).second) return;
  }
  norvane::log_line("Historial: " + item_label(item) + ": " + kNotAppliedText);
}

struct RevertRun {
  const ChangeKinds& kinds;
  RevertPass pass;
  // What vouches for the event (or the change backup) being walked.
  RecordTrust trust = RecordTrust::Foreign;
};

// Whether the item may be acted on: every item of what the program sealed as its own; of what an
// earlier version wrote, those a check of the kind accepts as its recorder's; nothing else. A
// refusal is logged.
bool accepted(const RevertRun& run, std::string_view kind, const Json& item) {
  if (run.trust == RecordTrust::Own) return true;
  if (run.trust == RecordTrust::Earlier && run.kinds.accepts(kind, item)) return true;
  log_refused_once(item);
  return false;
}

// The kinds the history undoes itself; the modules that record them register their checks.
const std::set<std::string, std::less<>> kBuiltInKinds = {"reg",      "gamecfg",      "file",          "cpu_max",
                                                         "power_value", "power_scheme", "defender_excl", "qos_dscp"};

// Kinds whose undo belongs to a module of its own, with the error their items get while that
// module has not registered it.
constexpr std::pair<const char*, const char*> kModuleKinds[] = {
    {"nv", kNoNvModule}, {"gpu_power", kNoGpuPowerModule}, {"slim", kNoSlimModule}};

const char* missing_module_text(std::string_view kind) {
  for (const auto& [k, text] : kModuleKinds)
    if (kind == k) return text;
  return nullptr;
}

std::string text_of(const Json& obj, const char* key) { return norvane::json_str(obj, key); }

// The text a power value is applied with: a number as its JSON text, a text as it is.
std::string value_text(const Json& v) {
  if (v.is_number()) return norvane::dump_compact(v);
  if (v.is_string()) return v.get<std::string>();
  return "";
}



// What a failed command said, for an error line.
std::string command_failure(const norvane::CommandOutput& out) {
  std::string text = norvane::first_chars(norvane::trim_space(out.text), 160);
  if (text.empty()) text = "el comando terminó con el código " + norvane::format_int(out.code);
  return text;
}

norvane::CommandOutput powercfg(const std::vector<std::string>& args) {
  return norvane::run_capture(norvane::system_tool("powercfg"), args, 20);
}

// Applies a plugged-in value and makes the current scheme take it; any non-zero exit is an error.
ItemResult set_ac_value(const std::vector<std::string>& target, const std::string& value) {
  std::vector<std::string> args = {"/setacvalueindex"};
  args.insert(args.end(), target.begin(), target.end());
  args.push_back(value);
  if (auto out = powercfg(args); out.code != 0) return failed(command_failure(out));
  if (auto out = powercfg({"/setactive", "SCHEME_CURRENT"}); out.code != 0) return failed(command_failure(out));
  return restored();
}

std::string last_component(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(norvane::native_path(path), ec);
}

// The backup's bytes replace the file through a sibling temporary file, so a failed copy never
// leaves half a configuration behind.
std::expected<void, std::string> copy_over(const std::string& from, const std::string& to) {
  const fs::path target = norvane::native_path(to);
  const auto bytes = norvane::read_file_bytes(norvane::native_path(from));
  if (!bytes) return std::unexpected("no se pudo leer " + from);
  fs::path temp = target;
  temp += ".tervalune-tmp";  // beside a game's own files: a name no game uses
  return norvane::save_text_atomic(target, *bytes, temp);
}

ItemResult undo_file_copy(const Json& item, const std::string& shown_name) {
  const std::string backup_path = text_of(item, "backup");
  if (!file_exists(backup_path)) return failed("falta el respaldo de " + shown_name);
  if (auto r = copy_over(backup_path, text_of(item, "path")); !r) return failed(r.error());
  return restored();
}

// QoS policy names go into a script; only plain names are let through.
bool plain_policy_name(const std::string& name) {
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == ' ' || c == '-';
    if (!ok) return false;
  }
  return true;
}

ItemResult undo_defender(const Json& item) {
  const Json& paths = member(item, "paths");
  if (!paths.is_array()) return nothing();
  std::vector<std::string> failures;
  size_t tried = 0;
  for (const auto& p : paths) {
    if (!p.is_string()) continue;
    ++tried;
    const std::string script = "Remove-MpPreference -ExclusionPath '" + norvane::powershell_quote(p.get<std::string>()) +
                               "' -ErrorAction SilentlyContinue";
    const auto out = norvane::run_capture(norvane::system_tool("powershell"), {"-NoProfile", "-Command", script}, 10);
    if (out.code != 0) failures.push_back(p.get<std::string>());
  }
  if (tried == 0) return nothing();
  if (!failures.empty()) {
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : ", ") + f;
    return failed("no se pudo quitar la exclusión de Windows Defender de " + joined);
  }
  return restored();
}

ItemResult undo_qos(const Json& item) {
  delete_qos_policies();
  const Json& keys = member(item, "keys");
  std::string script;
  if (keys.is_array()) {
    for (const auto& k : keys) {
      if (!k.is_string()) continue;
      const std::string& name = k.get_ref<const std::string&>();
      if (!name.starts_with("Tervalune_") || !plain_policy_name(name)) continue;
      if (!script.empty()) script += "; ";
      script += "Remove-NetQosPolicy -Name '" + norvane::powershell_quote(name) +
                "' -Confirm:$false -ErrorAction SilentlyContinue";
    }
  }
  if (script.empty()) return nothing();
  const auto out = norvane::run_capture(norvane::system_tool("powershell"), {"-NoProfile", "-Command", script}, 15);
  if (out.code != 0) return failed("no se pudieron quitar las reglas de QoS: " + command_failure(out));
  return restored();
}

// A kind another module owns: its registered undo, or the error of a module that is not there.
ItemResult undo_module_kind(const std::string& kind, const Json& item, RevertRun& run) {
  const ChangeKind* ops = run.kinds.find(kind);
  if (!ops) {
    const char* missing = missing_module_text(kind);
    return missing ? failed(missing) : nothing();
  }
  if (!accepted(run, kind, item)) return refused();
  auto r = ops->undo(Json::array({item}), run.pass);
  if (!r) return failed(r.error());
  return *r > 0 ? restored() : nothing();
}

ItemResult undo_item(const Json& item, RevertRun& run) {
  const Json& k = member(item, "k");
  if (!k.is_string()) return nothing();
  const std::string& kind = k.get_ref<const std::string&>();
  // Nothing of an event no seal vouches for is acted on, whatever its kind.
  if (run.trust == RecordTrust::Foreign) {
    log_refused_once(item);
    return refused();
  }
  if (kind == "demo") return restored();
  if (kBuiltInKinds.contains(kind) && !accepted(run, kind, item)) return refused();
  if (kind == "reg") {
    auto r = revert_reg_change(item, run.kinds);
    return r ? restored() : failed(r.error());
  }
  if (kind == "gamecfg") return undo_file_copy(item, last_component(text_of(item, "path")));
  if (kind == "file") return undo_file_copy(item, text_of(item, "label"));
  if (kind == "cpu_max") {
    const Json& ac = member(item, "ac");
    if (ac.is_null()) return nothing();
    return set_ac_value({"SCHEME_CURRENT", kCpuMaxSetting.sub, kCpuMaxSetting.setting}, value_text(ac));
  }
  if (kind == "power_value") {
    return set_ac_value({text_of(item, "scheme"), text_of(item, "sub"), text_of(item, "key")},
                        value_text(member(item, "ac")));
  }
  if (kind == "power_scheme") {
    const auto out = powercfg({"/setactive", text_of(item, "guid")});
    return out.code == 0 ? restored() : failed(command_failure(out));
  }
  if (kind == "defender_excl") return undo_defender(item);
  if (kind == "qos_dscp") return undo_qos(item);
  return undo_module_kind(kind, item, run);
}

// How many originals a change backup holds.
long long backup_record_count(const Json& doc) {
  long long n = 0;
  for (const char* key : {"reg", "nvdrs", "gamecfg", "power_values"})
    if (const Json& v = member(doc, key); v.is_object() || v.is_array()) n += static_cast<long long>(v.size());
  for (const char* key : {"power_scheme", "cpu_max"})
    if (norvane::json_truthy(member(doc, key))) ++n;
  return n;
}

// Restores what the change backup still holds; an error text when a step had to stop it. A record
// no check accepts is not acted on and stays in the backup; `not_applied` counts them, and every
// original of a backup no seal vouches for.
std::optional<std::string> restore_change_backup(RevertRun& run, long long& not_applied) {
  ChangeBackup& b = backup();
  std::lock_guard lock(b.lock);
  const Json doc = loaded_backup(b);
  if (b.foreign) not_applied += backup_record_count(*b.foreign);
  RevertRun backup_run{run.kinds, run.pass, b.trust == RecordTrust::Earlier ? RecordTrust::Earlier : RecordTrust::Own};
  auto check = [&](std::string_view kind, const Json& record) {
    if (accepted(backup_run, kind, record)) return true;
    ++not_applied;
    return false;
  };

  Json kept_gamecfg = Json::object();
  const Json& gamecfg = member(doc, "gamecfg");
  if (norvane::json_truthy(gamecfg)) {
    if (run.pass.game_running) {
      kept_gamecfg = gamecfg;
    } else if (gamecfg.is_object()) {
      for (const auto& [target, copy] : gamecfg.items()) {
        const std::string backup_path = copy.is_string() ? copy.get<std::string>() : std::string();
        if (!check("gamecfg", Json{{"k", "gamecfg"}, {"path", target}, {"backup", copy}})) {
          kept_gamecfg[target] = copy;
          continue;
        }
        if (!file_exists(backup_path)) continue;
        if (auto r = copy_over(backup_path, target); !r) return "Error al revertir: " + r.error();
      }
    }
  }
  Json kept_reg = Json::object();
  const Json& reg = member(doc, "reg");
  if (reg.is_object()) {
    for (const auto& [key, record] : reg.items()) {
      Json item = record;
      if (item.is_object()) item["k"] = "reg";
      if (!check("reg", item)) {
        kept_reg[key] = record;
        continue;
      }
      if (auto r = revert_reg_change(record, run.kinds); !r) return "Error al revertir: " + r.error();
    }
  }
  Json kept_cpu_max = nullptr;
  const Json& cpu_max = member(doc, "cpu_max");
  const Json& ac = member(cpu_max, "ac");
  if (ac.is_number_integer() && (!ac.is_number_unsigned() || ac.get<std::uint64_t>() <= INT64_MAX)) {
    if (check("cpu_max", Json{{"k", "cpu_max"}, {"ac", ac}})) {
      powercfg({"/setacvalueindex", "SCHEME_CURRENT", kCpuMaxSetting.sub, kCpuMaxSetting.setting,
                norvane::dump_compact(ac)});
      powercfg({"/setactive", "SCHEME_CURRENT"});
    } else {
      kept_cpu_max = cpu_max;
    }
  }
  Json kept_nvdrs = Json::object();
  const Json& nvdrs = member(doc, "nvdrs");
  if (nvdrs.is_object() && !nvdrs.empty()) {
    const ChangeKind* nv = run.kinds.find("nv");
    if (!nv) return std::string("Error al revertir: ") + kNoNvModule;
    Json records = Json::array();
    for (const auto& [sid, record] : nvdrs.items()) {
      Json item = record;
      if (item.is_object()) item["k"] = "nv";
      if (check("nv", item)) records.push_back(record);
      else kept_nvdrs[sid] = record;
    }
    if (!records.empty())
      if (auto r = nv->undo(records, run.pass); !r) return "Error al revertir: " + r.error();
  }
  Json kept_power_values = Json::array();
  const Json& power_values = member(doc, "power_values");
  if (power_values.is_array()) {
    for (const auto& pv : power_values) {
      Json item = pv;
      if (item.is_object()) item["k"] = "power_value";
      if (!check("power_value", item)) {
        kept_power_values.push_back(pv);
        continue;
      }
      const Json& v = member(pv, "ac");
      const std::string ac_text = (v.is_string() && !v.get_ref<const std::string&>().empty()) || v.is_number()
                                      ? value_text(v)
                                      : std::string();
      powercfg({"/setacvalueindex", text_of(pv, "scheme"), text_of(pv, "sub"), text_of(pv, "key"), ac_text});
    }
  }
  Json kept_scheme = nullptr;
  const Json& scheme = member(doc, "power_scheme");
  if (scheme.is_string() && !scheme.get_ref<const std::string&>().empty()) {
    if (check("power_scheme", Json{{"k", "power_scheme"}, {"guid", scheme}})) powercfg({"/setactive", scheme.get<std::string>()});
    else kept_scheme = scheme;
  }

  b.doc = Json{{"reg", kept_reg},         {"power_scheme", kept_scheme}, {"cpu_max", kept_cpu_max},
               {"nvdrs", kept_nvdrs},     {"gamecfg", kept_gamecfg},     {"power_values", kept_power_values}};
  // What an earlier version left and no check accepted stays a record its checks judge.
  if (!backup_has_entries_locked(b.doc)) b.trust = RecordTrust::Own;
  b.foreign.reset();
  save_change_backup(b.doc);
  return std::nullopt;
}

// The values the undo of an event gave back, counted as the history counts the event's changes:
// each value once (twins of one game file alike), and none that already stood where the change
// put it, since putting it back restores nothing. Only the items whose undo restored them count.
std::size_t restored_value_count(const ChangeKinds& kinds, const Json& items, const std::vector<bool>& restored) {
  Json changes = Json::array();
  for (size_t j = 0; j < restored.size(); ++j)
    if (restored[j] && changes.size() < kMaxValuesShown) add_item_changes(kinds, items[j], changes);
  return changed_count(changes);
}

struct RevertingScope {
  RevertingScope() { t_reverting = true; }
  ~RevertingScope() { t_reverting = false; }
};

}  // namespace

std::expected<void, std::string> revert_reg_change(const Json& item, const ChangeKinds& kinds) {
  const std::string hive = text_of(item, "hive");
  const std::string path = text_of(item, "path");
  const std::string name = text_of(item, "name");
  if (norvane::json_bool(item, "existed")) {
    const RegistryWriter& write = kinds.registry_writer();
    if (!write) return std::unexpected(std::string(kNoRegistryWriter));
    auto r = write(hive, path, name, member(item, "value"), member(item, "type"));
    if (!r && r.error().kind == ChangeError::Kind::Refused) return std::unexpected(std::string("acceso denegado"));
    if (!r) return std::unexpected(r.error().text);
    return {};
  }
  if (auto key = norvane::reg_open_key(hive, path, norvane::RegAccess::SetValue)) key->delete_value(name);
  return {};
}

unsigned long long revert_point_of(const Json& body) {
  const Json& p = member(body, "point");
  if (p.is_number_unsigned()) return p.get<std::uint64_t>();
  if (p.is_number_integer()) return p.get<long long>() >= 0 ? static_cast<unsigned long long>(p.get<long long>()) : 0;
  if (p.is_string()) {
    std::string_view s = p.get_ref<const std::string&>();
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return 0;
    for (const char c : s) {
      if (c < '0' || c > '9') return 0;
    }
    unsigned long long v = 0;
    // More digits than any id can have: a point above every event, so nothing is undone.
    if (!norvane::parse_u64(s, v, false)) return UINT64_MAX;
    return v;
  }
  return 0;
}

Json revert_history(const Json& body, const ChangeKinds& kinds, bool game_running) {
  const unsigned long long point = revert_point_of(body);
  RevertRun run{kinds, RevertPass{game_running}};
  kinds.run_before();

  RevertingScope reverting;
  long long undone = 0, values_restored = 0, not_applied = 0;
  std::vector<std::string> errors;
  bool blocked = false;
  ChangeHistory& h = history();
  HistoryCopy copy;
  {
    std::lock_guard store(h.store_lock);
    Json& events = loaded_document(h)["events"];
    const std::uint64_t generation = document_generation(h.doc);
    for (size_t i = events.size(); i-- > 0;) {
      Json& event = events[i];
      const auto id = valid_id(member(event, "id"));
      if (!id || is_reverted(event) || static_cast<unsigned long long>(*id) <= point) continue;
      if (game_running && has_gamecfg_item(event)) {
        blocked = true;
        break;
      }
      bool event_failed = false;
      run.trust = entry_trust(history_file(), event, generation);
      const Json items = member(event, "items");
      std::vector<bool> restored_items(items.is_array() ? items.size() : 0, false);
      if (items.is_array()) {
        for (size_t j = items.size(); j-- > 0;) {
          const ItemResult r = undo_item(items[j], run);
          if (r.outcome == Outcome::Refused) {
            // Kept as it is, marked so the history page can name it.
            if (items[j].is_object()) event["items"][j]["not_applied"] = true;
            ++not_applied;
          }
          if (r.outcome == Outcome::Restored) restored_items[j] = true;
          if (r.outcome == Outcome::Failed) {
            errors.push_back(text_of(event, "title") + ": " + r.error);
            event_failed = true;
          }
        }
      }
      values_restored += static_cast<long long>(restored_value_count(kinds, items, restored_items));
      event["reverted"] = time_value(now_or_nan());
      event["revert_errors"] = event_failed;
      reseal_event(event, run.trust, h.doc);
      ++undone;
    }
    copy = sealed_copy(h.doc);
  }
  save_history_copy(copy);

  if (point == 0 && !blocked) {
    if (change_backup_has_entries() || change_backup_is_foreign()) {
      if (auto err = restore_change_backup(run, not_applied)) errors.push_back(*err);
    }
    {
      std::lock_guard store(h.store_lock);
      for (auto& event : loaded_document(h)["events"]) {
        if (is_reverted(event)) continue;
        const RecordTrust trust = entry_trust(history_file(), event, document_generation(h.doc));
        event["reverted"] = time_value(now_or_nan());
        reseal_event(event, trust, h.doc);
      }
      copy = sealed_copy(h.doc);
    }
    save_history_copy(copy);
  }
  kinds.run_after();

  std::string msg;
  if (undone > 0) {
    msg = std::string("Listo: volviste ") + (point > 0 ? "al punto elegido" : "al estado inicial") + " (" +
          norvane::counted(static_cast<unsigned long long>(undone), "{} punto deshecho", "{} puntos deshechos") +
          ", " +
          norvane::counted(static_cast<unsigned long long>(values_restored), "{} valor restaurado",
                           "{} valores restaurados") +
          ").";
  } else {
    msg = "No había nada que deshacer después de ese punto.";
  }
  if (blocked)
    msg += " Hay ajustes del archivo de KQ en un punto más viejo: cierra el juego y vuelve a pulsar para seguir.";
  if (!errors.empty())
    msg += " " + norvane::counted(errors.size(), "{} no se pudo restaurar.", "{} no se pudieron restaurar.");
  if (not_applied > 0)
    msg += " " + norvane::counted(static_cast<unsigned long long>(not_applied), "{} no aplicado: cambiado fuera de Tervalune.",
                                  "{} no aplicados: cambiados fuera de Tervalune.");

  Json reply = api_history(game_running, &kinds);
  reply["ok"] = !blocked && errors.empty();
  reply["msg"] = msg;
  Json shown = Json::array();
  for (size_t i = 0; i < errors.size() && i < kMaxErrorsShown; ++i) shown.push_back(errors[i]);
  reply["errors"] = std::move(shown);
  if (not_applied > 0) reply["not_applied"] = not_applied;
  return reply;
}

}  // namespace tervalune
