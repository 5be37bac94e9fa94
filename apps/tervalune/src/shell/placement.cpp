// Where the program runs from.
#include "shell/placement.h"

#include "api/routes.h"
#include "base/app.h"
#include "base/records.h"
#include "base/release.h"
#include "engine/engine_sources.h"
#include "shell/autostart.h"
#include "shell/folderguard.h"
#include "shell/startup.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/setonce.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace fs = std::filesystem;

namespace {

// Keeps the judgement of the folder the program runs from and turns it into what a page can show.
// The start can publish a placement in this shared cell; readers take that one, or a fresh
// judgement while the cell is empty. The view joins it with the autostart limit, the folder
// guard's outcome, the records left behind and the helpers that would be refused. Files left out
// of a copy travel through a JSON file as short reason codes, are read back into records, and
// become Spanish sentences only when shown.
norvane::LatestCell<Placement>& placement_cell() {
  static auto* cell = new norvane::LatestCell<Placement>;  // read by request workers until the end
  return *cell;
}

// What the program leaves out while nothing of its folder runs with its rights.
constexpr const char* kLimitedCosts[] = {
    "No hay FPS: PresentMon no se inicia.",
    "No hay sensores de LibreHardwareMonitor (temperaturas y consumo).",
    "No se lanza el juego con el comando personalizado ni con el Battle.net que indica config.json.",
    "No se renuevan los accesos directos.",
    "Las actualizaciones no se instalan desde aquí: descárgalas del sitio.",
    "Al iniciar Windows, Tervalune se abre sin permisos de administrador y los pide al abrirse.",
};

// The gate's words for each helper of the folder that would not start now: those found, and
// those the release lists but the folder lacks (a missing helper reads as missing).
Json helper_refusals(const fs::path& folder) {
  Json out = Json::array();
  // Only refusals are kept: a helper the gate accepts adds nothing, so an empty array means there
  // was nothing to report.
  const auto add = [&](const char* what, const fs::path& file) {
    if (auto words = program_file_refusal_text(what, file)) out.push_back(*words);
  };
  // The first release file flagged as a program whose lowered path starts with the prefix.
  // Prefixes must therefore be written in lower case with forward slashes: "Tools/PresentMon.exe"
  // is found by "tools/presentmon".
  const auto listed = [&](std::string_view prefix) -> std::optional<fs::path> {
    for (const ReleaseFile& file : vouched_files())
      if (file.program && norvane::ascii_lower(file.path).starts_with(prefix)) return folder / norvane::path_from_utf8(file.path);
    return std::nullopt;
  };
  if (const auto pm = find_presentmon_exe(folder)) add(kGatePresentMon, *pm);
  else if (const auto want = listed("tools/presentmon")) add(kGatePresentMon, *want);
  if (const auto lhm = find_lhm_folder(folder)) add(kGateSensors, *lhm);
  else if (const auto want = listed("tools/librehardwaremonitor/")) add(kGateSensors, *want);
  const fs::path script = folder / "scripts" / "descargar_herramientas.ps1";
  std::error_code ec;
  // Unlike the two helpers above, a missing script is not reported, which matches the shortcut
  // thread: it simply returns when there is none.
  if (fs::exists(fs::symlink_status(script, ec))) add(kGateShortcuts, script);
  return out;
}

}  // namespace

std::string left_out_words(const LeftOut& left) {
  // In the system's own form (tools\presentmon.exe on Windows), as the gate names files.
  const std::string at = norvane::path_to_utf8(norvane::path_from_utf8(left.path).make_preferred());
  // For most reasons `removed` chooses between "was removed" and "was not copied" or "not carried
  // over".
  switch (left.why) {
    case LeftWhy::Foreign:
      return norvane::fill_placeholders(left.removed ? "Se quitó {}: no es un archivo de esta versión de Tervalune."
                                                     : "No se copió {}: no es un archivo de esta versión de Tervalune.",
                                        {at});
    case LeftWhy::Changed:
      return norvane::fill_placeholders(left.removed ? "Se quitó {}: no es el de esta versión de Tervalune."
                                                     : "No se copió {}: no es el de esta versión de Tervalune.",
                                        {at});
    case LeftWhy::Link:
      return norvane::fill_placeholders(left.removed ? "Se quitó {}: es un enlace o una unión a otro lugar."
                                                     : "No se copió {}: es un enlace o una unión a otro lugar.",
                                        {at});
    // Here `removed` does not mean that the file is gone: it selects the sentence saying that it
    // could not be removed.
    case LeftWhy::Unreadable:
      return norvane::fill_placeholders(left.removed ? "No se pudo quitar {}." : "No se copió {}: no se pudo leer sin seguir enlaces.",
                                        {at});
    case LeftWhy::Setting:
      return norvane::fill_placeholders(
          left.removed ? "Se quitó {}: de config.json solo se conservan los ajustes sencillos, sin comandos, programas, rutas ni direcciones."
                       : "No se llevó {}: de config.json solo se llevan los ajustes sencillos, sin comandos, programas, rutas ni direcciones.",
          {at});
  }
  return "";
}

// These codes are what read_left_out expects in a row's "motivo", so renaming one makes rows
// already written with the old word disappear on reading.
std::string left_why_code(LeftWhy why) {
  switch (why) {
    case LeftWhy::Foreign: return "ajeno";
    case LeftWhy::Changed: return "cambiado";
    case LeftWhy::Link: return "enlace";
    case LeftWhy::Unreadable: return "ilegible";
    case LeftWhy::Setting: return "ajuste";
  }
  return "";
}

std::optional<LeftWhy> left_why_from_code(std::string_view code) {
  // Searches through left_why_code instead of keeping a second table, so the two directions cannot
  // disagree. A new reason must be added to this list too, or its rows are dropped when read.
  for (const LeftWhy why : {LeftWhy::Foreign, LeftWhy::Changed, LeftWhy::Link, LeftWhy::Unreadable, LeftWhy::Setting})
    if (left_why_code(why) == code) return why;
  return std::nullopt;
}

std::vector<LeftOut> read_left_out(const fs::path& data_dir) {
  std::vector<LeftOut> out;
  const auto doc = norvane::read_json_file(data_dir / kLeftOutFile);
  // A missing, unreadable or differently shaped file gives an empty list, not an error.
  if (!doc || !doc->is_object() || !doc->contains("omitidos") || !(*doc)["omitidos"].is_array()) return out;
  for (const Json& row : (*doc)["omitidos"]) {
    const std::string path = norvane::json_str(row, "archivo");
    const auto why = left_why_from_code(norvane::json_str(row, "motivo"));
    // Rows without a path or with an unknown code are skipped one by one. `removed` is set to
    // false, so {"archivo": "app.py", "motivo": "ajeno"} later reads "No se copió app.py: …".
    if (!path.empty() && why) out.push_back({path, *why, false});
  }
  return out;
}

void set_placement(const Placement& placement) { placement_cell().set(placement); }

// Nothing computed here is stored: until set_placement runs, each call judges the folder again,
// and the result carries no install note or left-out files.
Placement current_placement() {
  if (auto placement = placement_cell().get()) return *placement;
  Placement p;
  p.folder = norvane::app_dir();
  p.verdict = norvane::judge_folder(p.folder);
  // Elevation counts only where the system keeps accounts apart; otherwise the placement reads as
  // not elevated and the view is not limited.
  p.elevated = norvane::process_is_elevated() && norvane::system_separates_accounts();
  return p;
}

Json placement_view() {
  const Placement p = current_placement();
  Json out = Json::object();
  out["folder"] = norvane::path_to_utf8(p.folder);
  out["protected"] = p.verdict.ok();
  out["elevated"] = p.elevated;
  out["reason"] = folder_verdict_words(p.verdict);
  out["note"] = p.install_note;
  // Both conditions are needed: an unprotected folder costs nothing while the program runs without
  // elevated rights, so the list of costs then stays empty.
  const bool limited = p.elevated && !p.verdict.ok();
  out["limited"] = limited;
  Json costs = Json::array();
  if (limited)
    for (const char* cost : kLimitedCosts) costs.push_back(cost);
  out["costs"] = std::move(costs);
  const std::string task_limit = autostart_limit_reason();
  out["autostart_limited"] = !task_limit.empty();
  out["autostart_note"] = task_limit.empty() ? std::string()
                                             : norvane::fill_placeholders(
                                                   "Al iniciar Windows, Tervalune se abre sin permisos de administrador "
                                                   "y los pide al abrirse, porque su carpeta no está protegida: {}.",
                                                   {task_limit});
  // Empty when the guard has no outcome yet; otherwise the guard's own words for it.
  const auto narrowed = program_folder_guard_outcome();
  out["narrowing"] = narrowed ? folder_guard_failure_words(*narrowed) : std::string();
  const std::vector<std::string> left = records_left_behind(norvane::data_dir());
  Json names = Json::array();
  for (const std::string& name : left) names.push_back(name);
  out["records_left"] = std::move(names);
  out["records_note"] = left.empty() ? std::string()
                                     : norvane::fill_placeholders(
                                           "No se aplica lo que ya había en la carpeta de datos, porque otras cuentas "
                                           "de este equipo podían cambiarla: {}. Se dejó como estaba.",
                                           {norvane::join_texts(left, ", ")});
  // Individual refusals are listed only when elevated in a protected folder. In the limited case
  // the costs above already say that the helpers do not start, and without elevation the list is
  // empty.
  out["helpers"] = p.elevated && !limited ? helper_refusals(p.folder) : Json::array();
  Json left_out = Json::array();
  for (const LeftOut& l : p.left_out) left_out.push_back(left_out_words(l));
  out["left_out"] = std::move(left_out);
  return out;
}

// Empties the cell, so the next current_placement call judges the folder afresh.
void placement_reset_for_tests() { placement_cell().clear_for_tests(); }

void attach_placement(AppContext& app) {
  // The view is built anew for each request, so the reply follows changes in the folder's helpers
  // and in the data folder.
  app.routes->attach(Method::Get, "/api/program_folder", [](const RouteCall& c) { return c.json(placement_view()); });
}

}  // namespace tervalune
