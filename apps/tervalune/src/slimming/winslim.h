// Windows slimming: the preset rule that picks the items a preset switches off, the backup of a
// privacy item's registry values, the StartupApproved bytes of a startup app, switching items off
// and back on (POST /api/slim/apply, the optimisation and the history's revert), the cleaning and
// the feature-use answers, the services that may be paused while playing and the filters of the
// page's choices, and the folder walks of the cleaning step. The switching and cleaning live in
// winslim_apply.cpp; they run services, tasks and registry writes, and record every change.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "slimming/slimpage.h"
#include "norvane-core/files/dirwalk.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct RevertPass;

// ---- Preset rule and choices -----------------------------------------------------------------

// Each `SlimItem` the preset switches off, in item order: its state is "on", its recommendation
// "off", its level one of `levels`, a third-party service only when it is an updater, not paused
// for the game, and no declared use keeps it on. `yield` receives (id, "off").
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

// ---- Switching items on and off -------------------------------------------------------------

// POST /api/slim/apply: a preset ("recomendado", "maximo", "restaurar") or the `set` object's
// choices, switched inside one history event ("windows"); the page state rebuilt, with `ok`,
// `done`, `errors` and `msg` added. The game flag only goes on to the page state.
Json handle_slim_apply(const Json& body, bool game_running);

struct SlimApplyResult {
  std::vector<std::string> done;    // names of the items switched without error
  std::vector<std::string> errors;  // "{name}: {error}"
};
// The page state's items indexed by their id.
Json slim_items_by_id(const Json& items);
// Switches each plan entry's item in order, inside the caller's open history event: unknown ids
// and "vital" items asked off are skipped, a service paused for the game is refused (the pause
// gives it back as it found it); an item whose state changed adds a "slim" change and
// its label, and one switched on from off joins the state document's `switched_on`. Saving the
// state document is the caller's.
SlimApplyResult apply_slim_items(const Json& items_by_id, const std::vector<SlimPlanEntry>& plan);

// Switches one item "off" or (any other action) on, under the state document's lock, keeping in
// `backup` the first state seen and in `denied` the privacy values Windows refused; changes the
// document in memory only.
std::expected<void, std::string> slim_item_apply(const Json& item, std::string_view action);

// Writes the DWORDs of a privacy item; a value written leaves `denied`, a refused one joins it.
// Fails (with the reason and the item's hint) only when every refused value had no success beside.
std::expected<void, std::string> apply_privacy_values(std::string_view privacy_id,
                                                      std::span<const SlimRegEntry> entries, Json& denied);

// The bytes of a startup app's backup (`old` as hexadecimal text, pairs that do not parse
// skipped, an odd last digit ignored); empty when `old` is not a text.
std::vector<std::uint8_t> backup_hex_bytes(const Json& backup);

// The "slim" change kind: a recorded item switched back to its `before` state when the page
// state (read once per revert, and kept up to date with what the revert switched) shows it
// otherwise.
std::expected<int, std::string> undo_slim_changes(const Json& items, RevertPass& pass);
// Whether a "slim" record is one the switching writes: an item id and the state before, "on" or
// "off", and the state document's own record of that switch: the item's `backup` for an item
// switched off (before "on"), its id in `switched_on` for one switched on (before "off"). (Its undo
// then only switches items the page state lists.)
bool slim_record_ok(const Json& record);
// The "slim" kind as the page registers it: the undo, the check and the page cache cleared after.
struct ChangeKind;
ChangeKind slim_change_kind();

// ---- Cleaning and feature-use answers ----------------------------------------------------------

// POST /api/slim/clean: the cleaning targets named in `ids`, in table order; the page state
// rebuilt, with `ok` true and the freed megabytes in `msg`.
Json handle_slim_clean(const Json& body, bool game_running);
// Deletes what the patterns stand for: files, and everything inside folders (which stay). Links
// are removed themselves, never followed; a pattern whose path is a link, or that does not expand
// to an absolute path, is left alone. The bytes deleted.
std::uint64_t clean_folders(const std::vector<std::string>& patterns);
// POST /api/slim/uses: the body's answers to the feature-use questions (known ids only, true
// exactly for the boolean true) replace the stored ones; the page state (with "ok": false and why
// when they could not be saved, and the stored ones kept).
Json handle_slim_uses(const Json& body, bool game_running);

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

// What pausing while playing asks of the close-apps passes of the game session control above this
// folder: their start at a game start and the reopen after play. The close-apps module's attach
// fills the cells (the start test checks that none stays empty) before anything can read them; a
// cell read while empty is a fault of the start (base/cellcall.h): no pass starts, nothing is
// reopened.
struct PlayCloseNeighbours {
  // The close-apps passes of a game start, when "close_on" is set.
  std::function<void()> close_apps_on_game_start;
  // What the passes closed comes back (the game's end, the start-up repair and the quit).
  std::function<void()> reopen_closed_apps;
  // Every cell by name, for the start test that finds one left empty; a new cell is listed here.
  template <class F>
  void visit_cells(F&& f) const {
    f("close_apps_on_game_start", close_apps_on_game_start);
    f("reopen_closed_apps", reopen_closed_apps);
  }
};
static_assert(sizeof(PlayCloseNeighbours) == 2 * sizeof(std::function<void()>), "a new cell of PlayCloseNeighbours is listed in visit_cells");
PlayCloseNeighbours& play_close_neighbours();

// Game start: starts the close-apps passes (through the neighbours' cell) and, with pause_on, the
// pause thread, whose summary goes into the engine's notice queue (none when `engine` is empty).
// Returns at once.
void pause_on_game_start(const std::shared_ptr<EngineShared>& engine);
// The pause thread: one turn per service, in order, until the generation moves on.
void pause_services_thread(const std::vector<std::string>& names, const std::shared_ptr<EngineShared>& engine,
                           std::uint64_t generation);
// One turn: pauses `name` when it runs; nothing when the generation moved on (then false: stop).
// `paused` gets the name when it was paused.
bool pause_service_turn(const std::string& name, std::uint64_t generation, std::vector<std::string>& paused);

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
// pause table are acted on; others are dropped with a log line. Each one handled is changed on the
// cached page to how it stands now and then no longer named as coming back. The names of `names`
// given back.
std::vector<std::string> restart_paused_services(const std::vector<std::string>& names, const Json& starts);
// The whole giving back, with the pause lock held: the record's services are named as coming back,
// taken out of the record and given back, and the page is read afresh; nothing (and nothing done)
// when the record names none or could not be saved without them. The names given back.
std::optional<std::vector<std::string>> give_back_paused_services();

// POST /api/slim/pause.
Json handle_slim_pause(const Json& body);
// What follows the pause settings' reply while the game runs: the services paused or given back
// as `pause_on` says, the background programs closed (aggressive mode or `close_on` true) or
// reopened (`close_on` false). An empty operation is skipped.
struct PauseFollowUp {
  std::function<void()> pause_on_game_start;
  std::function<void()> resume_after_game;
  std::function<void()> close_apps_on_game_start;
  std::function<void()> reopen_closed_apps;
};
struct RouteCall;
void slim_pause_follow_up(const RouteCall& c, const Json& reply, const PauseFollowUp& ops);
void attach_winslim_pause(AppContext& app);

// Tests: the pause and resume threads run through `starter` (empty: real threads).
void set_pause_thread_starter_for_tests(std::function<void(std::function<void()>)> starter);
// Tests: real threads again, no pause in progress, the neighbours' cells empty.
void winslim_pause_reset_for_tests();

}  // namespace tervalune
