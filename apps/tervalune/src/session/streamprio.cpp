/*
 * Works out which running processes belong on the efficiency cores, narrows their affinity masks
 * and later gives the earlier masks back. Each pass builds a set of wanted process ids, releases
 * records outside that set, then restricts the processes that are not yet on the target mask. The
 * records live in one process-wide state under its lock and are mirrored to a file whenever a pass
 * changes something, so the start step can undo what an interrupted run left. Ticks space the
 * passes out, a reapply runs one at once, and the final restore empties both records and file.
 */
#include "session/streamprio.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <unordered_set>

#include "base/records.h"
#include "session/gamesession.h"
#include "session/liveboost.h"
#include "session/playapps.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/cpulayout.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::ProcessSnapshot;
using norvane::snapshot_processes;

namespace {

constexpr double kPassSpacingSecs = 5.0;
// Windows gives the ids 0 and 4 to its idle and System processes, so the pass never picks an id
// below 5.
constexpr std::uint32_t kFirstUserPid = 5;

std::filesystem::path affinity_file() { return norvane::data_dir() / "stream_afinidad.json"; }

void delete_affinity_file() { remove_record(affinity_file()); }

void save_affinity_file(const std::map<std::uint32_t, StreamAffinityRecord>& records) {
  // No records means no file, so a later start finds nothing to give back.
  if (records.empty()) return delete_affinity_file();
  Json rows = Json::array();
  for (const auto& [pid, r] : records)
    rows.push_back(Json{{"pid", r.pid}, {"name", r.name}, {"create", r.create}, {"orig", r.orig}});
  (void)save_record_json(affinity_file(), rows);
}

// Takes the lowest four bits each round and puts their digit in front: 0xFF00 yields 0, 0, F, F
// and reads "FF00". The loop body runs once even for zero, which gives "0".
std::string hex_upper(std::uint64_t v) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), digits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return out;
}

bool json_is_true(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// The ids of the categories chosen for the efficiency cores without slowing down, in table order.
std::vector<const SessionCategory*> affinity_only_categories(const Json& settings) {
  // The pointers refer to the elements of session_categories(), so they are good only while that
  // list stays in place.
  std::vector<const SessionCategory*> chosen;
  const auto modes = settings.find("cat_modes");
  if (modes == settings.end() || !modes->is_object()) return chosen;
  for (const auto& cat : session_categories()) {
    const auto mode = modes->find(cat.id);
    if (mode == modes->end() || !mode->is_object()) continue;
    // A category that also asks for lower priority is left out here; this pass changes affinity
    // alone.
    if (json_is_true(*mode, "affinity") && !json_is_true(*mode, "priority")) chosen.push_back(&cat);
  }
  return chosen;
}

// Test override of the efficiency-core mask (set, or "not overridden").
struct MaskOverride {
  std::mutex lock;
  // Tells "no override" apart from an override with an empty mask, which stands for a processor
  // without efficiency cores.
  bool set = false;
  std::optional<std::uint64_t> mask;
};
MaskOverride& mask_override() {
  static MaskOverride cell;
  return cell;
}


}  // namespace

std::optional<StreamAffinityRecord> parse_stream_affinity_record(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto pid = element.find("pid");
  auto name = element.find("name");
  auto create = element.find("create");
  auto orig = element.find("orig");
  if (pid == element.end() || name == element.end() || create == element.end() || orig == element.end())
    return std::nullopt;
  auto p = unsigned_integer(*pid);
  auto o = unsigned_integer(*orig);
  // The id is checked against 32 bits before the cast below, which would otherwise cut a larger
  // number down to some other process's id.
  if (!p || *p > 0xFFFFFFFFULL || !name->is_string() || !o) return std::nullopt;
  // A creation time must fit a signed 64-bit number; fractions are not creation times.
  if (!create->is_number_integer()) return std::nullopt;
  if (create->is_number_unsigned() && create->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return StreamAffinityRecord{static_cast<std::uint32_t>(*p), name->get<std::string>(), create->get<std::int64_t>(), *o};
}

std::size_t restore_affinity_masks(const std::vector<StreamAffinityRecord>& records) {
  if (records.empty()) return 0;
  // One process list serves all the records; a process that has ended is simply not found and not
  // counted.
  const auto processes = norvane::list_processes_nt();
  std::size_t restored = 0;
  for (const auto& r : records) {
    // A zero mask names no processor, so there is nothing to put back.
    if (r.orig == 0) continue;
    for (const auto& p : processes) {
      // Windows reuses process ids, so a matching id with another name or creation time is a
      // different process and keeps its mask.
      if (p.pid != r.pid || p.name != r.name || p.create_time != r.create) continue;
      if (norvane::set_process_affinity(p.pid, r.orig)) ++restored;
      break;
    }
  }
  return restored;
}

bool stream_affinity_name_handled(std::string_view name) {
  // The ending is stripped repeatedly and without regard to case, so "Gardvik.EXE" and
  // "gardvik.exe.exe" both compare as "gardvik". The session check gets the full name.
  std::string_view stem = name;
  while (stem.size() >= 4 && norvane::iequals_ascii(stem.substr(stem.size() - 4), ".exe")) stem.remove_suffix(4);
  // The sibling tool, the apps table's programs and the session categories' programs.
  return norvane::iequals_ascii(stem, "gardvik") || session_handles_image(name);
}

void restore_stream_affinity_leftovers() {
  const auto path = affinity_file();
  // A file no seal vouches for stays as it is; the rows of the program's own are all its pass's.
  const Record record = read_record(path);
  const auto& file = record.doc;
  if (!record.trusted() || !file || !file->is_array()) return;
  // With the program's own record each row that parses is restored; otherwise a row must also name
  // a program the pass handles.
  const bool own = record.trust == RecordTrust::Own;
  // Static, so a row that stays in the file is logged once per run even if this step is called
  // again.
  static std::mutex told_lock;
  static std::set<std::string> told;
  std::vector<StreamAffinityRecord> records;
  Json kept = Json::array();
  for (const auto& element : *file) {
    auto r = parse_stream_affinity_record(element);
    // A row that does not parse is neither applied nor carried over into the rewritten file.
    if (!r) continue;
    if (own || stream_affinity_name_handled(r->name)) {
      records.push_back(std::move(*r));
      continue;
    }
    // A row the affinity pass cannot have written stays in the file, untouched.
    kept.push_back(element);
    std::lock_guard g(told_lock);
    if (told.insert(norvane::dump_compact(element)).second)
      norvane::log_line("Archivo de afinidades: no aplicado, cambiado fuera de Tervalune: " + r->name + " (PID " +
                        std::to_string(r->pid) + ")");
  }
  // The masks go back before the file is removed or rewritten, so an interruption in between
  // leaves the rows for the next start.
  const std::size_t n = restore_affinity_masks(records);
  if (kept.empty()) remove_record(path);
  else (void)save_record_json(path, kept, RecordTrust::Earlier);
  if (n > 0)
    norvane::log_line("Se restauró la afinidad original de " + norvane::format_int(static_cast<long long>(n)) +
                      " proceso(s) de una sesión anterior");
}

}  // namespace tervalune

namespace tervalune {

std::optional<std::uint64_t> stream_ecore_mask() {
  {
    std::lock_guard g(mask_override().lock);
    // Returned even when the override's mask is empty, so a test can play a machine without
    // efficiency cores.
    if (mask_override().set) return mask_override().mask;
  }
  // The efficiency cores of this machine's processor; none on a processor of one core class.
  return norvane::cpu_topology_table();
}

void set_ecore_mask_for_tests(std::optional<std::uint64_t> mask) {
  std::lock_guard g(mask_override().lock);
  mask_override().set = true;
  mask_override().mask = mask;
}

StreamAffinityState& stream_affinity_state() {
  static StreamAffinityState* st = new StreamAffinityState;  // used by the engine thread until the end
  return *st;
}

// Three steps in a fixed order: collect the wanted ids, release the records no longer wanted,
// restrict the rest. The one process list taken at the top serves all of them, so ids, names and
// creation times agree within a pass.
void apply_stream_affinity(StreamAffinityState& st) {
  // Without efficiency cores and without records a pass can change nothing: no process list.
  const auto mask = stream_ecore_mask();
  // Held records still need a pass when there is no mask, because the release step below must be
  // able to give them back.
  if (!mask && st.records.empty()) return;
  const auto processes = norvane::list_processes_nt();
  const ProcessSnapshot own = snapshot_processes(processes);
  std::unordered_set<std::uint32_t> wanted;
  for (const auto& [pid, owner] : own)
    if (pid >= kFirstUserPid && owner == "Gardvik") wanted.insert(pid);

  const auto session = game_session_state();
  Json settings = Json::object();
  // Turned on only by an explicit false in "on"; a missing or non-boolean value leaves the rules
  // active. With the rules off, wanted holds just the Gardvik processes, so records of other
  // programs are released below.
  bool rules_off = false;
  if (session && session->settings) {
    settings = load_session_settings(session->settings);
    const auto on = settings.find("on");
    rules_off = on != settings.end() && on->is_boolean() && !on->get<bool>();
  }
  if (!rules_off) {
    const AppPidSets apps = running_pids_for_apps(processes);
    wanted.insert(apps.affinity_only.begin(), apps.affinity_only.end());
    // Whatever the apps table handles is never picked by category.
    std::unordered_set<std::uint32_t> excluded;
    for (const auto& [pid, owner] : own) excluded.insert(pid);
    for (const auto* set : {&apps.affinity_only, &apps.priority_only, &apps.affinity_and_priority, &apps.neither})
      excluded.insert(set->begin(), set->end());
    for (const auto& [entry, pids] : apps.to_close) excluded.insert(pids.begin(), pids.end());
    if (session) {
      {
        // Taken while the caller holds the state's lock, so code that holds game_pids_lock must
        // not call into this pass, or the two could wait for each other.
        std::lock_guard g(session->game_pids_lock);
        excluded.insert(session->game_pids.begin(), session->game_pids.end());
      }
      const auto chosen = affinity_only_categories(settings);
      if (!chosen.empty())
        for (const auto& p : processes) {
          if (p.pid < kFirstUserPid || excluded.contains(p.pid) || is_protected_process(p.name)) continue;
          const std::string low = norvane::ascii_lower(p.name);
          for (const auto* cat : chosen)
            if (std::any_of(cat->exes.begin(), cat->exes.end(),
                            [&](const std::string& x) { return norvane::iequals_ascii(x, low); })) {
              wanted.insert(p.pid);
              break;
            }
        }
    }
  }

  bool changed = false;
  // Give back what is no longer wanted, on the same process instance only.
  for (auto it = st.records.begin(); it != st.records.end();) {
    // Looks at the id alone. If the id now belongs to another wanted process, the old record stays
    // for the moment and the restricting step replaces it.
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    const StreamAffinityRecord& r = it->second;
    if (r.orig != 0)
      for (const auto& p : processes)
        if (p.pid == r.pid && p.name == r.name && p.create_time == r.create) {
          (void)norvane::set_process_affinity(p.pid, r.orig);
          break;
        }
    // The record goes whether or not a process was found, since one that has ended has no mask to
    // restore. erase returns the next element, which keeps the loop valid.
    it = st.records.erase(it);
    changed = true;
  }

  std::size_t newly = 0;
  if (mask)
    for (const auto& p : processes) {
      if (!wanted.contains(p.pid)) continue;
      const auto masks = norvane::process_affinity_masks(p.pid);
      if (!masks || masks->process == 0 || masks->system == 0) continue;
      // Limited to processors the system reports: an efficiency mask of 0xFF00 on a system mask of
      // 0xFFFF gives the target 0xFF00.
      const std::uint64_t target = *mask & masks->system;
      // Skips an empty target, one that covers the whole system and a process already on it. The
      // last case makes repeated passes cheap and leaves no record for a process that had this
      // mask by itself.
      if (target == 0 || target == masks->system || target == masks->process) continue;
      const auto rec = st.records.find(p.pid);
      // The same instance is already recorded but its mask has moved since. It is narrowed again
      // and the record left alone, because the current mask is no longer the one from before the
      // first restriction.
      if (rec != st.records.end() && rec->second.name == p.name && rec->second.create == p.create_time) {
        if (norvane::set_process_affinity(p.pid, target)) changed = true;
        continue;
      }
      if (!norvane::set_process_affinity(p.pid, target)) continue;
      ++newly;
      // Recorded only after the change succeeded, with the mask read before it. The assignment
      // also overwrites a stale record left under a reused id.
      st.records[p.pid] = StreamAffinityRecord{p.pid, p.name, p.create_time, masks->process};
      changed = true;
    }
  if (newly > 0)
    norvane::log_line("Modo Juego: afinidad a E-cores (0x" + hex_upper(*mask) + ") aplicada a " +
                      norvane::format_int(static_cast<long long>(newly)) + " proceso(s) (total: " +
                      norvane::format_int(static_cast<long long>(st.records.size())) + ")");
  if (changed) save_affinity_file(st.records);
}

// Ignores the spacing between passes, for changes that should show at once. Stamping last_run also
// delays the next tick's pass: after a reapply at second 100, a tick at 103 does nothing and one
// at 105 runs.
void reapply_stream_affinity() {
  auto& st = stream_affinity_state();
  std::lock_guard g(st.lock);
  st.last_run = norvane::clock().monotonic_secs();
  apply_stream_affinity(st);
}

void stream_affinity_tick() {
  auto& st = stream_affinity_state();
  std::lock_guard g(st.lock);
  const double now = norvane::clock().monotonic_secs();
  // An empty last_run, as at the start and after a restore, lets the pass run immediately.
  if (st.last_run && now - *st.last_run < kPassSpacingSecs) return;
  st.last_run = now;
  apply_stream_affinity(st);
}

void restore_stream_affinity() {
  // The records are moved out under the lock and restored after it is released, so listing
  // processes and setting masks does not hold up other users of the state.
  std::vector<StreamAffinityRecord> taken;
  {
    auto& st = stream_affinity_state();
    std::lock_guard g(st.lock);
    st.last_run.reset();
    for (auto& [pid, r] : st.records) taken.push_back(std::move(r));
    st.records.clear();
  }
  if (!taken.empty()) {
    const std::size_t n = restore_affinity_masks(taken);
    norvane::log_line("Modo Juego: afinidad restaurada en " + norvane::format_int(static_cast<long long>(n)) +
                      " proceso(s)");
  }
  // Comes last, so the file still lists the masks if the program stops during the restore, and
  // runs even when no records were held.
  delete_affinity_file();
}

bool stream_affinity_held() { return stream_affinity_count() > 0; }

// Takes the state's lock, which is not recursive, so neither this nor stream_affinity_held may be
// called by code already holding it.
std::size_t stream_affinity_count() {
  auto& st = stream_affinity_state();
  std::lock_guard g(st.lock);
  return st.records.size();
}

// Forgets the records without putting any mask back. The two locks are taken one after the other,
// not nested.
void stream_affinity_reset_for_tests() {
  {
    std::lock_guard g(mask_override().lock);
    mask_override().set = false;
    mask_override().mask.reset();
  }
  auto& st = stream_affinity_state();
  std::lock_guard g(st.lock);
  st.records.clear();
  st.last_run.reset();
}

}  // namespace tervalune
