/*
 * Holds one process-wide JSON document backed by a file, plus a cached page, a build flag and a
 * list of names, and gives them out as copies. The functions reach this state through store(),
 * which reads the file on first use, and then lock the mutex of the part they touch. Document
 * changes run as callbacks in memory; save_slim_state copies the result under the lock and writes
 * it outside, so readers don't wait for the disk. slim_state_change_saved joins both steps and
 * undoes the change in memory when the write fails.
 */
#include "slimming/slimstore.h"

#include <filesystem>
#include <memory>
#include <mutex>

#include "base/records.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace {

namespace fs = std::filesystem;

struct SlimStore {
  fs::path path;
  std::mutex doc_lock;
  Json doc;
  // The file was there but did not read: it is set aside before the first save replaces it.
  bool broken_file = false;
  // An earlier version's file stays one its kinds' checks judge, through every save.
  RecordTrust trust = RecordTrust::Own;
  std::mutex cache_lock;
  std::optional<Json> cache;
  // Counts cache changes, so a build can tell whether the cache was touched since it began.
  std::uint64_t cache_mark = 0;
  std::mutex build_lock;
  bool building = false;
  std::mutex resume_lock;
  std::vector<std::string> resuming;
  std::mutex commit_lock;  // taken before doc_lock, never inside it
};

std::mutex g_store_lock;
std::shared_ptr<SlimStore> g_store;

// The document of the file, or nothing when it is missing, does not read as JSON, or no seal
// vouches for it (then the defaults apply and the next save sets the file aside).
std::optional<Json> read_state(const fs::path& path, bool& broken, RecordTrust& trust) {
  Record record = read_record(path);
  broken = record.trusted() && !record.doc;
  // Any trust other than Earlier is kept as Own, so later saves use one of these two.
  trust = record.trust == RecordTrust::Earlier ? RecordTrust::Earlier : RecordTrust::Own;
  return record.trusted_doc();
}

// The lock is held through the file read, so two first callers can't both create a store. The
// reference stays valid until slim_store_reset_for_tests drops the store.
SlimStore& store() {
  std::lock_guard g(g_store_lock);
  if (!g_store) {
    auto s = std::make_shared<SlimStore>();
    s->path = norvane::data_dir() / "windows_ligero.json";
    s->doc = read_state(s->path, s->broken_file, s->trust).value_or(slim_state_default());
    g_store = std::move(s);
  }
  return *g_store;
}

// "windows_ligero.json.broken", then ".broken.2", ".broken.3" … for the first free name.
void set_broken_file_aside(const fs::path& path) {
  std::error_code ec;
  fs::path aside = path;
  aside += ".broken";
  // With ".broken" and ".broken.2" taken, n = 3 yields ".broken.3" and the loop ends. The
  // numbering stops at 999, and a failed existence check counts as a free name.
  for (int n = 2; fs::exists(aside, ec) && n < 1000; ++n) {
    aside = path;
    aside += ".broken." + std::to_string(n);
  }
  if (norvane::rename_replacing(path, aside)) {
    norvane::log_line("Windows ligero: windows_ligero.json no se pudo leer y no se pudo apartar; se reemplaza.");
    return;
  }
  norvane::log_line(norvane::fill_placeholders(
      "Windows ligero: windows_ligero.json no se pudo leer; se guardó aparte como {}.",
      {norvane::path_to_utf8(aside.filename())}));
}

// Only a JSON false turns a preference off: 0, "false" or a missing key all read as true.
bool pref_bool(const Json& doc, const char* key) {
  const auto it = doc.is_object() ? doc.find(key) : doc.end();
  return doc.is_object() && it != doc.end() && it->is_boolean() ? it->get<bool>() : true;
}

}  // namespace

Json slim_state_default() {
  return Json{{"backup", Json::object()}, {"uses", Json::object()}, {"pause", nullptr}, {"paused_now", Json::array()}};
}

void slim_state_init() { (void)store(); }

Json slim_state_copy() {
  SlimStore& s = store();
  std::lock_guard g(s.doc_lock);
  return s.doc;
}

// The callback runs with doc_lock held, so it must not call back into functions that take that
// lock, such as slim_state_copy.
void slim_state_change(const std::function<void(Json& doc)>& change) {
  SlimStore& s = store();
  std::lock_guard g(s.doc_lock);
  if (!s.doc.is_object()) s.doc = slim_state_default();
  change(s.doc);
}

std::expected<void, std::string> save_slim_state() {
  SlimStore& s = store();
  Json copy;
  bool broken = false;
  RecordTrust as = RecordTrust::Own;
  std::uint64_t ticket = 0;
  {
    std::lock_guard g(s.doc_lock);
    copy = s.doc;
    // Clearing the flag under the lock lets just one save set the broken file aside.
    broken = std::exchange(s.broken_file, false);
    as = s.trust;
    // Drawn under the same lock as the copy, so no other change or save comes between the two.
    ticket = norvane::save_ticket();
  }
  if (broken) set_broken_file_aside(s.path);
  return save_record_text(s.path, norvane::dump_indented(copy, 2), as, ticket);
}

// On failure `change` runs a second time, on a copy, to find out which members it touches. It must
// therefore give the same result from the same input and have no effects outside the document.
std::expected<void, std::string> slim_state_change_saved(const std::function<void(Json& doc)>& change) {
  SlimStore& s = store();
  std::lock_guard one_at_a_time(s.commit_lock);
  Json before;
  {
    std::lock_guard g(s.doc_lock);
    if (!s.doc.is_object()) s.doc = slim_state_default();
    before = s.doc;
    change(s.doc);
  }
  auto saved = save_slim_state();
  if (saved) return saved;
  // What the change touched goes back as it was; what another writer changed meanwhile stays.
  Json after = before;
  change(after);
  std::lock_guard g(s.doc_lock);
  // The undo works on whole top-level members. If the change set "pause" from null to an object,
  // "pause" returns to null, while a "paused_now" written by someone else during the save is kept.
  // Members the change added are erased.
  for (const auto& [key, value] : after.items())
    if (!before.contains(key)) s.doc.erase(key);
    else if (before[key] != value) s.doc[key] = before[key];
  // Puts back the members the change removed, which the loop above can't see because they are
  // absent from `after`.
  for (const auto& [key, value] : before.items())
    if (!after.contains(key)) s.doc[key] = value;
  return saved;
}

void slim_state_reload() {
  SlimStore& s = store();
  {
    std::lock_guard g(s.doc_lock);
    bool broken = false;
    // When the read gives no document, the one in memory stays.
    if (auto value = read_state(s.path, broken, s.trust)) s.doc = std::move(*value);
  }
  slim_page_cache_clear();
}

bool slim_pause_on_pref(const Json& doc) { return pref_bool(doc, "pause_on"); }
bool slim_close_on_pref(const Json& doc) { return pref_bool(doc, "close_on"); }

std::string slim_pause_mode_pref(const Json& doc) {
  return doc.is_object() && norvane::json_str(doc, "pause_mode") == "aggressive" ? "aggressive" : "standard";
}

Json slim_paused_now(const Json& doc) {
  const auto it = doc.is_object() ? doc.find("paused_now") : doc.end();
  return doc.is_object() && it != doc.end() && it->is_array() ? *it : Json::array();
}

std::optional<Json> slim_page_cache() {
  SlimStore& s = store();
  std::lock_guard g(s.cache_lock);
  return s.cache;
}

void slim_page_cache_store(const Json& page) {
  SlimStore& s = store();
  std::lock_guard g(s.cache_lock);
  s.cache = page;
  ++s.cache_mark;
}

// The mark moves even when nothing is cached, so a build that began before the clear can't store
// its older page.
void slim_page_cache_clear() {
  SlimStore& s = store();
  std::lock_guard g(s.cache_lock);
  s.cache.reset();
  ++s.cache_mark;
}

std::uint64_t slim_page_cache_mark() {
  SlimStore& s = store();
  std::lock_guard g(s.cache_lock);
  return s.cache_mark;
}

bool slim_page_cache_store_built(const Json& page, std::uint64_t mark) {
  SlimStore& s = store();
  std::lock_guard g(s.cache_lock);
  // A build that began at mark 4 is refused if a clear has since made it 5; the page in the cache,
  // if there is one, is left alone.
  if (s.cache_mark != mark) return false;
  s.cache = page;
  ++s.cache_mark;
  return true;
}

void slim_page_cache_change(const std::function<void(Json& page)>& change) {
  SlimStore& s = store();
  std::lock_guard g(s.cache_lock);
  if (!s.cache) return;
  change(*s.cache);
  ++s.cache_mark;
}

void slim_resuming_set(std::vector<std::string> names) {
  SlimStore& s = store();
  std::lock_guard g(s.resume_lock);
  s.resuming = std::move(names);
}

void slim_resuming_done(const std::string& name) {
  SlimStore& s = store();
  std::lock_guard g(s.resume_lock);
  std::erase(s.resuming, name);
}

std::vector<std::string> slim_resuming() {
  SlimStore& s = store();
  std::lock_guard g(s.resume_lock);
  return s.resuming;
}

// Test and set happen under one lock, so just one of two simultaneous callers gets true. That
// caller must call slim_build_end on every way out, or later builds are refused.
bool slim_build_begin() {
  SlimStore& s = store();
  std::lock_guard g(s.build_lock);
  if (s.building) return false;
  s.building = true;
  return true;
}

void slim_build_end() {
  SlimStore& s = store();
  std::lock_guard g(s.build_lock);
  s.building = false;
}

void slim_store_reset_for_tests() {
  std::lock_guard g(g_store_lock);
  g_store.reset();
}

}  // namespace tervalune
