// The PC inventory's device lists and game folders: disks with their volumes, last disk test and
// grade; monitors with refresh, variable refresh and HDR facts; the active network adapters with a
// link verdict; and the Call of Duty folders with their launcher, executables and size. Also the
// per-drive disk test results ("prueba_discos.json"). The inventory collection calls these; they
// never run a command themselves and report no errors (what cannot be read is left out).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.h"

namespace tervalune {

using norvane::Json;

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

}  // namespace tervalune
