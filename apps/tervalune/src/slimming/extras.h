// Cache cleaning walks: emptying a folder tree while counting what was freed and what stayed, the
// size of a tree, the rows of the shader-cache list, and the shader-cache view and clean
// (GET/POST /api/shadercache). Links and junctions are removed themselves, never followed.
// The Windows restore point: created on request on a thread of its own, its age reported.
// Also the OneDrive-closed flag that the close-apps pass sets and the reopen after play clears.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/process/processes.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// Deletes everything below `folder` (which itself stays): each deleted file adds its size to
// `freed`, each file that cannot be deleted (typically one in use) adds 1 to `failed`; a folder
// that still holds something stays without counting.
void delete_folder_tree_counting(std::string_view folder, std::uint64_t& freed, std::uint64_t& failed);

// The bytes of all files below `folder`, links not followed, with no cap; 0 when it cannot be
// listed.
std::uint64_t dir_size_recursive(std::string_view folder);

// A shader-cache source: the label shown and the folder.
struct ShaderCacheSource {
  std::string label;
  std::string folder;
};
// One row {name, mb} per source whose folder exists, in order; mb is the size in whole mebibytes
// (halves away from zero) as a floating-point number.
void shader_cache_row(std::span<const ShaderCacheSource> sources, const std::function<void(Json row)>& yield);

// The shader caches of the graphics drivers and of Windows under LOCALAPPDATA, in page order;
// none when LOCALAPPDATA is not set.
std::vector<ShaderCacheSource> shader_cache_dirs();
// GET /api/shadercache: {"dirs": [{name, mb}], "total_mb"}.
Json shader_cache_sizes();
// POST /api/shadercache: empties every cache folder (which stay) unless the game runs; the freed
// whole mebibytes (rounded down) and the files in use that stayed.
Json clear_shader_cache(bool game_running);

// ---- Restore point ----------------------------------------------------------------------------

// Reads the newest restore point into the record (PowerShell, up to 60 s).
void last_restore_point();
// GET /api/restorepoint: {running, last, age_min, recent, msg}; the first call reads the newest
// point first.
Json restore_point_status();
// POST /api/restorepoint: starts the creation on a thread of its own unless one runs.
Json create_restore_point();
// Tests: waits (up to a minute) for a creation thread, then forgets the record.
void restore_point_reset_for_tests();

// The OneDrive-closed flag: set when the close-apps pass closed OneDrive and wrote
// "onedrive_estado.json", cleared when OneDrive is given back; false at program start.
bool onedrive_paused_flag();
void set_onedrive_paused_flag();
void clear_onedrive_paused_flag();

}  // namespace tervalune

// ==== OneDrive and notifications around play (extras_play.cpp) ===============================
// Toasts silenced while a game runs (the switch's earlier value kept in
// "notificaciones_estado.json" until it is written back), where the OneDrive client is installed
// and which of its processes run (read by the apps table's rescan and the close-apps pass too),
// and OneDrive started again after play from the path the close-apps pass kept in
// "onedrive_estado.json".

namespace tervalune {

struct AppContext;

// The setting "notif_quiet" (true when missing or not a Boolean); false before the backend exists.
bool notif_quiet_setting();
// Silences toasts when the setting asks for it and they are not silenced yet.
void notif_silence();
// Writes the toast switch back from "notificaciones_estado.json", when it exists.
void notif_restore();
bool notif_silenced_flag();
// Starts OneDrive again from "onedrive_estado.json" (removed once read) unless it runs already or
// its executable is gone. A path that is not the client at one of its install places is never
// started: the file stays and the refusal is logged once.
void onedrive_reopen();
// Where the OneDrive client is installed: the user's and the two program folders' copies of
// "OneDrive.exe" (for each variable that is set), whether or not the file is there.
std::vector<std::string> onedrive_install_paths();
// Running OneDrive processes ("onedrive.exe", "OneDrive.Sync.Service.exe", case ignored), in
// snapshot order.
std::vector<norvane::ProcessEntry> cloud_sync_processes();
// POST /api/play/notif: stores the setting; while the game runs, silences or restores at once.
Json handle_notif_quiet(bool on, bool running);
void attach_extras_play(AppContext& app);

void extras_play_reset_for_tests();

}  // namespace tervalune
