// The fix catalogue behind the check list: the one entry point through which a fix runs (the fix
// route, the optimisation apply and the re-apply after a game patch call it), the dispatch of an
// id through its entry of the check table (base/checkfix.h) to the registry, power,
// graphics-driver, device, network and application fixes, and the records that make every change
// undoable.
// Every fix records each change before it is attempted: an item in the caller's open history
// event and, the first time a value is touched, the value from before in the change backup
// ("respaldo_cambios.json"). Lock order: the history's recording lock (held by the caller's
// event), the change backup's lock, the history store's lock.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/changeerror.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct AppContext;

// One fix: a `FixResult` {ok, [reboot | manual,] msg}, or why it failed (refused when a registry
// write was denied for want of rights).
using FixOutcome = std::expected<Json, ChangeError>;
// A catalogue standing in for the program's own (tests): the outcome of the fix of that id, or
// nothing for an id it does not know. nullptr gives the program's catalogue back.
using FixCatalogue = std::function<std::optional<FixOutcome>(std::string_view id, std::string_view cpu_name)>;
void set_fix_catalogue(FixCatalogue catalogue);

// Runs the fix inside the caller's open history event and gives its `FixResult`: unchanged on
// success or soft failure; {ok false, msg "Sin permisos: abre Tervalune como administrador."} when
// refused, {ok false, msg "Error: {}"} with the text of another failure.
Json apply_fix_checked(std::string_view id, std::string_view cpu_name);
// The catalogue: the check table's entry of the id (or of its family) names the fix; ids are
// compared byte for byte; an unknown id is {ok false, "Corrección desconocida."}.
FixOutcome apply_fix_by_id(std::string_view id, std::string_view cpu_name);
// Whether the catalogue has a fix behind the id with the neighbours wired now (one it has not
// answers "Corrección desconocida."). Runs nothing.
bool fix_known(std::string_view id);

// Recording. `record_registry_change` runs with the change backup's lock held (inside
// `with_change_backup`); the other two take it themselves and save the backup.
void record_registry_change(Json& backup, std::string_view hive, std::string_view path, std::string_view name);
// `settings` ({uid, from, to} per setting the write changed) goes with each item, for the history
// to say what changed in the file.
void record_game_config_change(const Json& changes, const Json& settings = Json::array());
void record_nvdrs_changes(const Json& records);
void record_history_item(const Json& item);
// The registry writer of the revert side: the type is `type` when it is a non-negative integer,
// else REG_DWORD for a number and REG_SZ otherwise. "valor no válido para {}" when the value does
// not fit the type, refused when the system denies the write, "error {}" for another failure.
std::expected<void, ChangeError> reg_write_value_perm(std::string_view hive, std::string_view path,
                                                      std::string_view name, const Json& value, const Json& type);

// The catalogue's seams: what it calls of the subsystems below it (the NVIDIA driver settings, the
// DLSS advisor, the Battlefield 6 writer, the last review), wired by the catalogue's own attach and
// replaced by tests. These calls go down, so they are no neighbour cells; each stays empty until
// the attach, and an empty one gives that subsystem's "nothing".
struct NvFixResult {
  enum class Kind { Applied, Refused, Failed, Unknown };
  Kind kind = Kind::Unknown;
  std::string text;             // the applied text ("Aplicado en …") or the failure
  Json records = Json::array();  // DriverSettingChangeRecord list of an applied fix
};
struct FixSeams {
  // The NVIDIA driver-setting table and writer (find, apply, mark blocked).
  std::function<NvFixResult(std::string_view key)> apply_nv;
  // The DLSS advisor: the choice of a preset id, the recommended preset's fix id, its bookkeeping.
  std::function<void(std::string_view id)> dlss_preset_choice;
  std::function<std::optional<std::string>()> dlss_fix_key;
  std::function<void(std::string_view id)> dlss_preset_applied;
  // The Battlefield 6 configuration writer: (settings changed, [{path, backup}]) or an error text.
  std::function<std::expected<std::pair<int, Json>, std::string>(const std::vector<std::string>& ids)> write_bf6;
  // The system facts of the last review (null when there is none) and the program's configuration.
  std::function<Json()> review_info;
  Json config = Json::object();
  // Every seam by name, for the start test that finds one left empty; a new seam is listed here.
  template <class F>
  void visit_cells(F&& f) const {
    f("apply_nv", apply_nv);
    f("dlss_preset_choice", dlss_preset_choice);
    f("dlss_fix_key", dlss_fix_key);
    f("dlss_preset_applied", dlss_preset_applied);
    f("write_bf6", write_bf6);
    f("review_info", review_info);
  }
};
static_assert(sizeof(FixSeams) == 6 * sizeof(std::function<void()>) + sizeof(Json), "a new seam of FixSeams is listed in visit_cells");
void set_fix_seams(FixSeams seams);
// A copy of what is wired.
FixSeams fix_seams();

// The checks of the kinds the catalogue records, each from the tables its fixes write by: "reg"
// (the values of the fix rows, the DirectX and Edge values, the AMD driver, network adapter and
// interrupt-mode values), "power_scheme", "power_value" and "cpu_max" (plan and setting GUIDs or
// powercfg's aliases, whole numbers), "defender_excl" and "qos_dscp" (removals only), "file" (the
// applications' settings files with a copy in the program's backups) and "gamecfg" (the game
// settings writer's files and backups), with the registry writer the "reg" items' undo uses.
// Also how the history names them: each record's values in words, and the title of a fix event
// whose stored title holds the fix's id (a fix applied from a list the review no longer held).
class ChangeKinds;
void add_fix_change_checks(ChangeKinds& kinds);

// The fix route's event title: this, then the name of the check row whose button ran the fix.
inline constexpr std::string_view kFixEventTitle = "Corrección: ";
// The name of the check row whose button sends the fix id, as the checks list shows it; empty for
// an id that runs no fix.
std::string fix_row_name(std::string_view id);

// Registers the catalogue's neighbours from the application (review facts, configuration), the
// checks above, the applications the Windows rows show, and the record of the match panel's
// game-file writes.
void attach_fixes(AppContext& app);

}  // namespace tervalune
