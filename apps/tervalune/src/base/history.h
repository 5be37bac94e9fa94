// Change history: the undoable record of every change the program makes to the system
// ("historial_cambios.json"), the older change backup ("respaldo_cambios.json"), the revert engine
// that walks both back, and the history view the pages show.
// Recorders open an event, add one item per change, close it. Kinds owned by modules of their
// own (driver settings, GPU power, Windows slimming) are undone by the undo functions those
// modules register; while one is missing its items fail with a Spanish error, never a silent
// success. The files can be written by other programs: a revert acts only on an item that a check
// of its kind, registered by the module that records it, accepts as one the module can have
// written; any other item is left in the file, logged once and shown as not applied.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/changeerror.h"
#include "base/records.h"
#include "norvane-core/text/json.h"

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
// How many changes the open event holds so far, counted as the history view will count them
// with the kinds' words: each value it changed once, twins and values that already stood there
// left out; its items without kinds; 0 when none is open. An answer that says how many changes
// it made counts them this way.
class ChangeKinds;
std::size_t history_open_event_change_count(const ChangeKinds* kinds);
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

// The undo of a change kind whose change belongs to another module ("nv", "slim", "gpu_power", …).
// `items` is an array: one recorded item, or the records the change backup keeps of the kind. It
// answers how many values it restored (0: there was nothing to do) or a Spanish error text.
struct RevertPass;
using UndoChange = std::function<std::expected<int, std::string>(const Json& items, RevertPass& pass)>;

// Whether an item (of the history, or a record of the change backup) is one its recorder can have
// written: registry values of the program's catalogues, files of its backup folders, … .
using ItemCheck = std::function<bool(const Json& item)>;

// One value a change item stands for, as the history view names it: what it is in the player's
// words (Spanish; the router translates it), and its value before and after the change where the
// owner knows them (empty when not).
struct ChangeWords {
  std::string label;
  std::string old_value;
  std::string new_value;
  // The value before reads as the one written though the texts differ: the default that stood
  // while the value did not exist is the value the change wrote ("8 (predeterminado de
  // Windows)" → "8").
  bool reads_same = false;
};
// How the owner of a kind names an item from its own tables: one entry per value the item stands
// for, none for an item it does not know. Reads only the item and the owner's tables, never the
// system: the view calls it under the history's lock.
using ItemDescribe = std::function<std::vector<ChangeWords>(const Json& item)>;
// How the recorder of a source words a title or label of its events that holds an identifier where
// the player's words belong (both are stored when the event is recorded, so a file keeps what an
// earlier version wrote): the text in words, or empty to keep the stored one. Reads only the text
// and the recorder's tables.
using EventReword = std::function<std::string(std::string_view text)>;

// The registry writer a "reg" item's undo puts the recorded value back with (the item's value and
// type): refused when the system denies the write, else the failure in words.
using RegistryWriter = std::function<std::expected<void, ChangeError>(
    std::string_view hive, std::string_view path, std::string_view name, const Json& value, const Json& type)>;

struct ChangeKind {
  UndoChange undo;
  std::function<void()> before_revert = {};  // once per revert, before the walk (optional)
  std::function<void()> after_revert = {};   // once per revert, after the walk (optional)
  ItemCheck accepts = {};                    // none: no item of the kind is ever acted on
  ItemDescribe describe = {};                // none: the view names the item by its raw identifier
};

// What one revert hands to the kinds' undo functions.
struct RevertPass {
  bool game_running = false;
  // The kinds' own notes for the length of one revert (a page state read once, say), by kind.
  Json scratch = Json::object();
};

// The kinds other modules own, each registered by its module at start, before anything can
// revert; read-only afterwards. A recorded kind nobody registered fails its items with an error.
class ChangeKinds {
 public:
  // A kind registered twice is a wiring fault of the program: std::logic_error at start.
  void add(std::string kind, ChangeKind ops);
  // Runs once after every revert, after the kinds' own `after_revert` (a new system review).
  void after_revert(std::function<void()> step);
  // A check for a kind the history undoes itself ("reg", "file", "gamecfg", "power_value",
  // "power_scheme", "cpu_max", "defender_excl", "qos_dscp"): each module that records the kind adds
  // what it can write. An item is accepted when one check of its kind accepts it.
  void add_check(std::string kind, ItemCheck check);
  bool accepts(std::string_view kind, const Json& item) const;
  // A describer for a kind the history undoes itself, beside its check: the first one that knows
  // an item names it.
  void add_describe(std::string kind, ItemDescribe describe);
  std::vector<ChangeWords> describe(std::string_view kind, const Json& item) const;
  // The title or label the view shows for an event of a source: the first rewording of the source
  // that words it, else the stored text.
  void add_reword(std::string source, EventReword reword);
  std::string reword(std::string_view source, std::string_view text) const;
  // The writer of the "reg" items' undo, registered by the module that records them (the fix
  // catalogue) with its checks of the kind. Without one, an item whose value existed fails with an
  // error; one whose value did not exist is still deleted.
  void set_registry_writer(RegistryWriter write);
  const RegistryWriter& registry_writer() const { return registry_writer_; }

  const ChangeKind* find(std::string_view kind) const;
  void run_before() const;
  void run_after() const;

 private:
  std::vector<std::pair<std::string, ChangeKind>> kinds_;
  std::vector<std::function<void()>> after_;
  std::vector<std::pair<std::string, ItemCheck>> checks_;
  std::vector<std::pair<std::string, ItemDescribe>> describes_;
  std::vector<std::pair<std::string, EventReword>> rewords_;
  RegistryWriter registry_writer_;
};


// The history view: {initial, events (newest first), active, current, game_running, legacy}; an
// event with items a revert refused carries `not_applied`: [{label, text}]. With the kinds, each
// event also lists its `changes` in the player's words: [{label, old, new}], old and new null where
// unknown (an item no owner describes keeps its raw identifier as its label), `file` true on the
// values of a game's settings file (the file's own texts), `unchanged` true on
// a value that already stood where the change put it; its `n` then counts the values it did change,
// its title and labels are as its recorder words them, and an event that changed nothing (every
// value it names already stood there) shows no labels: they were written from a check list older
// than the system.
Json api_history(bool game_running, const ChangeKinds* kinds = nullptr);
// Undoes every event in force above the body's `point` (0: everything, plus the change backup),
// newest first; the view with `ok`, `msg` and `errors` added.
Json revert_history(const Json& body, const ChangeKinds& kinds, bool game_running);
// Undoes one "reg" item: writes the old value back with the kinds' registry writer, or deletes a
// value that did not exist.
std::expected<void, std::string> revert_reg_change(const Json& item, const ChangeKinds& kinds);
// The point a request asks for: a whole number, or a text of digits with an optional "+"; else 0.
unsigned long long revert_point_of(const Json& body);

// The QoS policy names the program creates.
inline constexpr const char* kQosPolicyNames[] = {"Tervalune_CoD", "Tervalune_BO6", "Tervalune_BO7", "Tervalune_MW4",
                                                  "Tervalune_BF6"};
// "reg delete" of each policy key (5 s each), before the QoS rules themselves are removed.
void delete_qos_policies();

// Tests: forget the loaded documents and the open event so the next use reads the current data
// folder again.
void history_reset_for_tests();

}  // namespace tervalune
