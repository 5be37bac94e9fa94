// The PC inventory: its device lists and game folders (disks with their volumes, last disk test and
// grade; monitors with refresh, variable refresh and HDR facts; the active network adapters with a
// link verdict; the Call of Duty folders with their launcher, executables and size), the per-drive
// disk test results ("prueba_discos.json"), and the inventory kept in memory, in the engine's
// hardware summary and in "equipo_guardado.json", served by GET /api/sysinfo with a background
// refresh that reports what changed in the machine since the previous run. The list builders never
// run a command and report no errors (what cannot be read is left out).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct AppContext;

// What the inventory asks of the check run above it, filled by the check run's attach: the
// programs the registry lists as installed ({cod, bnet, steam}), and the `HardwareChange` list
// between two inventories. Empty, the inventory finds no installed game and reports no change.
struct InventoryNeighbours {
  std::function<Json()> installed_programs;
  std::function<Json(const Json& old_inventory, const Json& new_inventory)> hardware_changes;
  // Every cell by name, for the start test that finds one left empty; a new cell is listed here.
  template <class F>
  void visit_cells(F&& f) const {
    f("installed_programs", installed_programs);
    f("hardware_changes", hardware_changes);
  }
};
static_assert(sizeof(InventoryNeighbours) == 2 * sizeof(std::function<void()>),
              "a new cell of InventoryNeighbours is listed in visit_cells");
InventoryNeighbours& inventory_neighbours();

// The reading rules of the script's raw groups: a member (null when missing, or of a value that is
// not an object), and a list (an array as it is, nothing for null, any other value as a list of one).
Json inventory_member(const Json& obj, std::string_view key);
std::vector<Json> inventory_list(const Json& value);

// ---- Disk test results -----------------------------------------------------------------------

// "prueba_discos.json" of the data folder: an object keyed by drive letter, {} when the file is
// missing, broken or not an object.
Json disk_bench_store();
// One drive's `DiskBench` {seq_write, seq_read, iops, rand4k, date}: 512 MiB written and read in
// the given seconds, `random_reads` 4 KiB reads in `random_secs`, dated at `end_unix` (local time).
Json disk_bench_result(double write_secs, double read_secs, double random_reads, double random_secs, double end_unix);
// Keeps `bench` as the drive's last result (replacing its letter in place, else appended) and
// rewrites the file indented. Saves run one at a time.
void store_disk_bench(const std::string& letter, const Json& bench);
// The grade of an inventory disk from its measured read speed, else its bus and media: a score
// (number, or null when nothing is known) and a note.
std::pair<Json, std::string> disk_class_text(const Json& disk, const Json& bench);

// ---- Device lists ----------------------------------------------------------------------------

// The inventory's `disks` from the raw disk and volume lists and the disk test results.
Json build_inventory_disks(const Json& disks, const Json& volumes, const Json& bench_results);
// The volume object {letter, Size, Free, Label, FS} of each letter, from the last volume entry of
// that letter; letters without one are skipped.
Json list_volumes(const std::vector<std::string>& letters, const std::vector<Json>& volumes);
// The inventory's `monitors` from the desktop's displays and the monitors view's items.
Json build_inventory_monitors();
Json build_inventory_monitors(const Json& display_modes, const Json& devices);
// The inventory's `net` from the raw adapter list.
Json build_inventory_net(const Json& adapters);

// ---- Game folders ----------------------------------------------------------------------------

// The Call of Duty installations (registry) and the configured `game_dir`, each a `GameInstall`
// {name, path, launcher, drive, exes, size}.
Json find_games_and_launchers(const Json& config);
// The same over a given installation list (the `cod` array of the installed programs).
Json find_games_in(const Json& installed, const Json& config);
// The drive letter of a game folder's path ("D" for "D:\Games"), "" for a network path.
std::string game_drive(const std::string& path);
// The bytes of every file below a folder, links not followed, at most `max_files` files counted.
unsigned long long folder_size_capped(const std::string& folder, unsigned long long max_files);

// ---- Inventory cache -------------------------------------------------------------------------

// The module's process-wide state, created on first use and never destroyed. Each member has its
// own lock, held only to copy, replace or take it; the flags are atomic.
struct InventoryState {
  std::mutex changes_lock;
  std::optional<Json> changes;  // the last refresh's `HardwareChange` list, until reported
  std::mutex bench_lock;
  std::optional<std::string> bench_running;  // the drive letter under test
  std::mutex cache_lock;
  std::optional<Json> cache;  // the current `PcInventory`
  std::atomic<bool> collecting{false};   // a request collects now
  std::atomic<bool> file_loaded{false};  // the saved file has been taken in (once per run)
  std::atomic<bool> background{false};   // the background refresh runs
};
std::shared_ptr<InventoryState> inventory_state();

// A copy of the inventory in memory, nothing before the first one.
std::optional<Json> cached_inventory();
// Keeps the inventory in memory and in the engine's hardware summary.
void store_pc_inventory(const Json& inventory);
// Collects anew (the backend's configuration and GPU facts, the disk test results), stores the
// result, saves "equipo_guardado.json" and returns it. Blocks while the collection runs.
Json load_pc_inventory();

// GET /api/sysinfo: the decorated inventory (collected here when nothing is kept or `refresh`),
// or {"pending": true} while a collection started by another request runs. The first call of a
// run answers from the saved file, when usable, and starts the background refresh.
Json api_sysinfo(bool refresh);
// GET /api/sysinfo?status=1: {busy, changes}; a finished refresh's changes are handed out once.
Json api_sysinfo_status();
// The background refresh: collects again, compares with the saved inventory, leaves the change
// list in the state and clears the refresh flag last (also when the collection fails).
void inventory_refresh_thread(Json saved, std::shared_ptr<InventoryState> state);

// Starts the warm-up (`sysinfo_warmup_thread`) on a detached thread, for the recording start.
void start_sysinfo_warmup();
// The warm-up: computes the system inventory in the background while a recording starts.
void sysinfo_warmup_thread();

// GET /api/sysinfo.
void attach_sysinfo(AppContext& app);

// Tests: a fresh state (a refresh thread still running keeps the old one), no neighbours, and no
// warm-up thread (a collection outliving its test would reach the next test's seams) unless a test
// allows it.
void sysinfo_reset_for_tests();
void allow_sysinfo_warmup_for_tests(bool allowed);

}  // namespace tervalune
