// Change history: the undoable record of every change the program makes to the system
// ("historial_cambios.json"), the older change backup ("respaldo_cambios.json"), the revert engine
// that walks both back, and the history view the pages show.
// Recorders open an event, add one item per change, close it. Kinds owned by modules of their
// own (driver settings, GPU power, Windows slimming) are undone through revert hooks those modules
// install; while a hook is missing its items fail with a Spanish error, never a silent success.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "json.h"

namespace tervalune {

using norvane::Json;

// Recording. One event is open for the whole process at a time; a process-wide recording lock,
// held from the outermost begin to its end and re-entered by its owner (events nest), keeps
// other threads' items out of it: their recording waits until the event is closed.
void history_begin_event(std::string_view title, std::string_view source);
// Appends a change item to the open event; dropped when none is open.
void history_add_item(const Json& item);
// Adds a label once; "" or no open event does nothing.
void history_add_label(std::string_view text);
// Closes one nesting level; the outermost commits the event (or discards an empty one).
void history_end_event();

// Begin on construction, end on destruction: a recorder cannot leave its event open.
class HistoryEventScope {
 public:
  HistoryEventScope(std::string_view title, std::string_view source) { history_begin_event(title, source); }
  ~HistoryEventScope() { history_end_event(); }
  HistoryEventScope(const HistoryEventScope&) = delete;
  HistoryEventScope& operator=(const HistoryEventScope&) = delete;
};

// Writes a document indented through a temporary file of its own beside "historial_cambios.json";
// saves are ordered so that an older copy never replaces a newer one. Failures are ignored.
void history_save(const Json& document);
// Loads the store and the change backup; both also happen implicitly on first use.
void history_store_init();
void change_backup_init();
// A copy of the stored history document.
Json history_document();

// The change backup: originals of values the fixes changed, each kept once.
bool change_backup_has_entries();
// Writes the document indented by two blanks over "respaldo_cambios.json"; failures are ignored.
void save_change_backup(const Json& backup);
// Runs `edit` on the change backup under its lock (for the fixes that keep originals in it).
void with_change_backup(const std::function<void(Json&)>& edit);

// The history view: {initial, events (newest first), active, current, game_running, legacy}.
Json api_history();
// Undoes every event in force above the body's `point` (0: everything, plus the change backup),
// newest first; the view with `ok`, `msg` and `errors` added.
Json revert_history(const Json& body);
// Undoes one "reg" item: writes the old value back, or deletes a value that did not exist.
std::expected<void, std::string> revert_reg_change(const Json& item);
// The point a request asks for: a whole number, or a text of digits with an optional "+"; else 0.
unsigned long long revert_point_of(const Json& body);

// What the revert engine needs of other modules. Each module installs its own members once at
// start; a member left empty makes the items that need it fail with an error text.
struct RevertHooks {
  // Whether the game runs now (no engine: false).
  std::function<bool()> game_running;
  // Driver settings: the number of settings written back, or an error text.
  std::function<std::expected<int, std::string>(const Json& records)> revert_nv_change;
  // GPU power: clear the user's "power max" flag, then return the card to its factory limit.
  std::function<void()> set_gpu_power_max_flag;
  std::function<std::expected<void, std::string>()> gpu_power_action;
  // Windows slimming: make sure its state is loaded, its page state (with a fresh read of
  // Windows when asked), one item brought to a target state, and the cached page emptied.
  std::function<void()> slim_state_load;
  std::function<Json(bool refresh, bool game_running)> windows_slim_state_json;
  std::function<std::expected<void, std::string>(const Json& entry, const std::string& target)> slim_item_apply;
  std::function<void()> slim_view_cache_clear;
  // Starts a new system review after a revert.
  std::function<void()> spawn_review;
  // Deletes the program's per-game QoS policies from the registry.
  std::function<void()> revert_qos_and_cpu_max;
};
// Changes the installed hooks in place (each module sets only its own members).
void update_revert_hooks(const std::function<void(RevertHooks&)>& edit);
RevertHooks current_revert_hooks();

// The QoS policy names the program creates.
inline constexpr const char* kQosPolicyNames[] = {"Tervalune_CoD", "Tervalune_BO6", "Tervalune_BO7", "Tervalune_MW4",
                                                  "Tervalune_BF6"};
// The default behind `revert_qos_and_cpu_max`: "reg delete" of each policy key (5 s each).
void delete_qos_policies();

// Tests: forget the loaded documents and the open event so the next use reads the current data
// folder again, and put the default hooks back.
void history_reset_for_tests();

}  // namespace tervalune
