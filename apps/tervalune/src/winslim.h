// Windows slimming helpers: the preset rule that picks the items a preset switches off, the backup
// of a privacy item's registry values, the StartupApproved bytes of a startup app, the services
// that may be paused while playing and the filters of the page's choices, and the folder walks of
// the cleaning step. Called by the slimming page, its apply step and its pause settings. Reads the
// registry and the clock; never writes anything itself.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dirwalk.h"
#include "json.h"

namespace tervalune {

using norvane::Json;

// ---- Preset rule and choices -----------------------------------------------------------------

// Each `SlimItem` the preset switches off, in item order: its state is "on", its recommendation
// "off", its level one of `levels`, a third-party service only when it is an updater, and no
// declared use keeps it on. `yield` receives (id, "off").
void slim_item_rule(const Json& items, std::span<const std::string> levels, const Json& uses,
                    const std::function<void(const std::string& id, const std::string& state)>& yield);

// The entries of an apply body's `set` object whose value is exactly "on" or "off", in order.
void explicit_slim_choices(const Json& set,
                           const std::function<void(const std::string& id, const std::string& state)>& yield);

// ---- Privacy values and startup apps ---------------------------------------------------------

// One registry value of a privacy item; `data` is the DWORD the item writes when switched off.
struct SlimRegEntry {
  std::string hive;  // "HKLM", "HKCU", …
  std::string path;
  std::string name;
  std::uint32_t data = 0;
};
// One backup entry per registry entry, in order: {h, p, n, old}, where old is [data, type] of the
// value before the change (binary and unknown types as lower-case hex with type 3), or null when
// it could not be read.
Json slim_reg_entries_backup(std::span<const SlimRegEntry> entries);

// The 12 bytes Windows keeps for a startup app: 02 and eleven zeros when enabled; 03 00 00 00 and
// the current time as a FILETIME (never before 1970) when disabled.
std::vector<std::uint8_t> startup_approved_value(bool enabled);

// ---- Pausing while playing -------------------------------------------------------------------

struct PausableService {
  const char* service;
  const char* label;
  const char* description;
};
// The 35 services that may be paused while a game runs, in the page's order.
std::span<const PausableService> pausable_services();

// Every element of the pause body's `pause` value that names a pausable service exactly
// (case-sensitive), in order and with repeats; nothing when it is not an array.
void next_pausable_service(const Json& pause, const std::function<void(const std::string& service)>& yield);

// ---- Cleaning folders ------------------------------------------------------------------------

// The full path of every entry of `listing` (the listing of `folder`) whose lower-cased name
// starts with `prefix` and ends with `suffix` (both already lower-case; the two tests are
// independent, so they may overlap). Names that are not UTF-8 are compared with U+FFFD in place
// of the broken bytes.
void match_wildcard_entries(std::string_view folder, std::span<const norvane::WalkEntry> listing,
                            std::string_view prefix, std::string_view suffix,
                            const std::function<void(const std::string& path)>& yield);

// At most this many files are counted for one cleaning-size computation.
inline constexpr std::uint64_t kSlimSizeFileCap = 200'000;
// Adds the sizes of the files below `folder` to `total` and counts them in `files`, links not
// followed; false as soon as `files` would pass the cap (that file's size is not added), which
// ends the computation. A folder that cannot be listed counts as empty.
bool slim_folder_size(std::string_view folder, std::uint64_t& total, std::uint64_t& files);

// ==== Pausing services and closing apps while playing (winslim_pause.cpp) =====================
// While a game runs the running services of the pause table are recorded in "paused_now" (and,
// but for the four update services, their start type in "paused_starts"), disabled and stopped
// one by one; the game's end, the next start or the quit gives them back. The close-apps passes
// start beside it. Lock order: the pause lock before the slimming document's lock, never inside it.

}  // namespace tervalune

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace tervalune {

struct EngineShared;
struct AppContext;

// Set while a pause thread works; cleared by it at its end (when still current) and by every resume
// and repair. The game-mode banner waits on it.
std::atomic<bool>& pausing_in_progress();
// Held while one service is paused and for a whole resume or repair.
std::mutex& pause_lock();

// The preferences, each read under the document lock: (pause_on, entries of "paused_now"), the
// pause mode ("standard" or "aggressive"), close_on.
std::pair<bool, long long> slim_pause_on();
std::string slim_pause_mode();
bool slim_close_on();

// Game start: starts the close-apps passes (close_on) and, with pause_on, the pause thread, whose
// summary goes into the engine's notice queue (none when `engine` is empty). Returns at once.
void pause_on_game_start(const std::shared_ptr<EngineShared>& engine);
// The pause thread: one turn per service, in order, until the generation moves on.
void pause_services_thread(const std::vector<std::string>& names, const std::shared_ptr<EngineShared>& engine,
                           std::uint64_t generation);
// One turn: pauses `name` when it runs; nothing when the generation moved on (then false: stop).
// `paused` gets the name when it was paused.
bool pause_service_turn(const std::string& name, std::uint64_t generation, std::vector<std::string>& paused);
// The close-apps passes of a game start (both in "aggressive" mode), with the player's kept names.
void close_apps_on_game_start();
// The game session's "keep" list as lower-case executable names; empty before the session is set up.
std::unordered_set<std::string> play_keep_set();

// Game exit: OneDrive and the closed apps come back, and a thread gives the services back.
void resume_after_game();
// The resume thread's body.
void resume_services_thread(std::uint64_t generation);
// Start-up and quit: what a run left paused comes back, and an Update Orchestrator left disabled is
// repaired. Runs on the caller's thread.
void repair_usosvc();

// Takes the recorded pause out of the document ("paused_now" texts, "paused_starts" object) and
// saves it emptied when it held anything.
struct PausedRecord {
  std::vector<std::string> names;
  Json starts = Json::object();
};
PausedRecord take_slim_paused_now();
// Gives services back: the recorded start type, then `sc start` for the names. Only names of the
// pause table are acted on; others are dropped with a log line. The names of `names` given back.
std::vector<std::string> restart_paused_services(const std::vector<std::string>& names, const Json& starts);

// POST /api/slim/pause.
Json handle_slim_pause(const Json& body);
void attach_winslim_pause(AppContext& app);

// Tests: the pause and resume threads run through `starter` (empty: real threads).
void set_pause_thread_starter_for_tests(std::function<void(std::function<void()>)> starter);
void winslim_pause_reset_for_tests();

}  // namespace tervalune
