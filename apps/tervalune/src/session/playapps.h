// The table of applications while playing ("apps_modo_juego.json"): one process-wide list of
// entries behind one lock, loaded once (or built from the PC when the file is missing or damaged),
// refreshed by the rescan from the running processes, OneDrive, WSL and the Run and Uninstall keys,
// and resolved to running process ids. Also the rules that keep game-mode actions away from Windows,
// anti-cheat, consoles, the games and the program itself, and the classification of candidates.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "norvane-core/process/processes.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// ---- What is never touched, and how applications are recognised (pure functions).

const std::vector<std::string>& system_process_names();  // 54 lower-case names
const std::vector<std::string>& never_touch_names();     // 20 lower-case names
// Windows, anti-cheat, consoles, the games, the program and its sibling tools; an empty name is
// judged by its path alone.
bool is_protected_process(std::string_view name, std::optional<std::string_view> path = std::nullopt);

struct AppClassification {
  std::string group;     // "companion", "untouched" or "closeable"
  std::string category;  // the readable label
  bool affinity = false;
  bool priority = false;
  bool close = false;
  bool operator==(const AppClassification&) const = default;
};
// Whether a candidate belongs in the table, and as what. `text` is its exe names and folder.
std::optional<AppClassification> classify_known_app(std::string_view name, std::string_view text, bool running,
                                                    bool startup);
// Lower case, back slashes, no quotes or trailing back slashes.
std::string normalize_dir(std::string_view text);
// The exe's folder above version, "bin" and architecture folders (at most three), normalised;
// "" for Windows' own folders and paths without a folder.
std::string install_folder_of_exe(std::string_view exe_path);
std::string app_name_from_folder(std::string_view exe_name, std::string_view folder);
// The exe path of a command line or icon value ("…\tool.exe" --tray, …\tool.exe,0).
std::optional<std::string> exe_path_from_command(std::string_view text);
// Lower-case ASCII letters and digits; every other run of characters one underscore.
std::string app_id_from_name(std::string_view name);

// ---- The table.

struct AppEntry {
  std::string id{};
  std::string name{};
  std::vector<std::string> exes{};  // lower case with ".exe"; a trailing "*" makes a prefix pattern
  std::string dir{};                // normalised folder or ""
  std::string group{};              // "untouched", "companion", "closeable" or "custom"
  std::string category{};
  bool affinity = false;
  bool priority = false;
  bool close = false;
  bool custom = false;
  bool removed = false;
  bool operator==(const AppEntry&) const = default;
};
Json app_entry_json(const AppEntry& e);
// Nothing when a required key is missing or any known key has the wrong type.
std::optional<AppEntry> app_entry_from_json(const Json& j);
// A close entry drops affinity and priority; an empty group is derived from the flags.
void normalize_app_entry(AppEntry& e);

struct PlayAppsTable {
  std::mutex lock;
  std::vector<AppEntry> apps;
};
// The process-wide table, loaded on first use (the loader runs once; other callers wait for it).
PlayAppsTable& play_apps_table();
// Start step: forces the table's one-time load.
void init_play_apps();
// Writes "apps_modo_juego.json" (callers hold the table's lock); the error is why it was not
// written, in the player's words. The passes that only refresh the table ignore it; a change the
// player asked for is put back and answered as not saved.
std::expected<void, std::string> save_play_apps(const std::vector<AppEntry>& apps);
// Copies of the entries not removed, in list order.
std::vector<AppEntry> play_apps_snapshot();
// Whether the entry covers a process by its exe name or by its image path lying in the entry's folder.
bool app_entry_matches(const AppEntry& entry, std::string_view exe_name, std::optional<std::string_view> path);

struct AppPidSets {
  std::unordered_set<std::uint32_t> affinity_only;
  std::unordered_set<std::uint32_t> priority_only;
  std::unordered_set<std::uint32_t> affinity_and_priority;
  std::unordered_set<std::uint32_t> neither;
  std::vector<std::pair<AppEntry, std::vector<std::uint32_t>>> to_close;
};
// The table's entries resolved against a fresh process list; each image path is read at most once.
AppPidSets running_pids_for_apps(const std::vector<norvane::ProcessInfo>& processes);
// As above over an explicit list of entries (the snapshot is what the callers pass).
AppPidSets running_pids_for_entries(const std::vector<AppEntry>& entries,
                                    const std::vector<norvane::ProcessInfo>& processes);

// Fills and refreshes the table from the PC and saves it. `clear_removed` brings removed entries
// back; `reset_defaults` keeps only the custom entries before rebuilding.
void rescan_play_apps(PlayAppsTable& table, bool clear_removed, bool reset_defaults);

// An imported "apps_modo_juego.json" becomes the running table (its entries normalised); a file the
// table would not read leaves the running copy, and a restart rebuilds it.
void take_imported_play_apps();

// The table's id for a new entry: `id` itself when free, else `id`_N from the table's length plus
// one upward.
std::string unique_app_id(const std::vector<AppEntry>& apps, std::string id);

// ---- GET and POST /api/playapps.

// {ok, hybrid, e_cores, p_cores, game_open, pinned_now, apps, open_exes}; `refresh` rescans first.
Json api_playapps_view(bool refresh, bool game_running);
// One action ("update", "remove", "add", "rescan"); the view (with `msg` for the last three) or
// the add's refusal {ok: false, msg}.
Json api_playapps_action(const Json& body, bool game_running);
// After a table change while a game runs: the stream affinity again, and a running session ended
// and started again with the new table.
void reapply_play_rules();
// The two routes, and the settings profile's cell for an imported table (take_imported_play_apps).
void attach_playapps(struct AppContext& app);

// Tests: forget the loaded table.
void play_apps_reset_for_tests();

}  // namespace tervalune
