// Where the program runs from.
#include "shell/placement.h"

#include "api/routes.h"
#include "base/app.h"
#include "base/records.h"
#include "shell/autostart.h"
#include "shell/folderguard.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/setonce.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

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

}  // namespace

void set_placement(const Placement& placement) { placement_cell().set(placement); }

Placement current_placement() {
  if (auto placement = placement_cell().get()) return *placement;
  Placement p;
  p.folder = norvane::app_dir();
  p.verdict = norvane::judge_folder(p.folder);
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
  return out;
}

void placement_reset_for_tests() { placement_cell().clear_for_tests(); }

void attach_placement(AppContext& app) {
  app.routes->attach(Method::Get, "/api/program_folder", [](const RouteCall& c) { return c.json(placement_view()); });
}

}  // namespace tervalune
