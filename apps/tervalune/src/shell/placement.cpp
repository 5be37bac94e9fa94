// Where the program runs from.
#include "shell/placement.h"

#include <mutex>

#include "api/routes.h"
#include "base/app.h"
#include "norvane-core/datadir.h"
#include "norvane-core/processes.h"
#include "norvane-core/text.h"

namespace tervalune {

namespace {

struct PlacementCell {
  std::mutex lock;
  std::optional<Placement> placement;
};

PlacementCell& placement_cell() {
  static PlacementCell* cell = new PlacementCell;  // read by request workers until the end
  return *cell;
}

}  // namespace

void set_placement(const Placement& placement) {
  PlacementCell& cell = placement_cell();
  std::lock_guard hold(cell.lock);
  cell.placement = placement;
}

Placement current_placement() {
  {
    PlacementCell& cell = placement_cell();
    std::lock_guard hold(cell.lock);
    if (cell.placement) return *cell.placement;
  }
  Placement p;
  p.folder = norvane::app_dir();
  p.verdict = norvane::judge_folder(p.folder);
  p.elevated = norvane::process_is_elevated() && norvane::system_separates_accounts();
  return p;
}

std::string folder_verdict_words(const norvane::FolderVerdict& verdict) {
  const std::string at = norvane::path_to_utf8(verdict.at);
  switch (verdict.trust) {
    case norvane::FolderTrust::Protected:
      return "";
    case norvane::FolderTrust::Unreadable:
      return norvane::fill_placeholders("no se pudo leer quién puede cambiar {}", {at});
    case norvane::FolderTrust::NotAFolder:
      return norvane::fill_placeholders("{} no es una carpeta", {at});
    case norvane::FolderTrust::Link:
      return norvane::fill_placeholders("{} es un enlace o una unión a otro lugar", {at});
    case norvane::FolderTrust::Remote:
      return norvane::fill_placeholders("{} está en otro equipo de la red", {at});
    case norvane::FolderTrust::NoList:
      return norvane::fill_placeholders("{} no tiene lista de acceso: cualquiera puede cambiarla", {at});
    case norvane::FolderTrust::OwnerMayChange:
      return norvane::fill_placeholders("{} pertenece a una cuenta que no es de administrador, que puede cambiarla", {at});
    case norvane::FolderTrust::OthersMayChange:
      return norvane::fill_placeholders("otra cuenta de este equipo puede cambiar {}", {at});
  }
  return "";
}

Json placement_view() {
  const Placement p = current_placement();
  Json out = Json::object();
  out["folder"] = norvane::path_to_utf8(p.folder);
  out["protected"] = p.verdict.ok();
  out["elevated"] = p.elevated;
  out["reason"] = folder_verdict_words(p.verdict);
  out["note"] = p.install_note;
  out["limited"] = p.elevated && !p.verdict.ok();
  return out;
}

void attach_placement(AppContext& app) {
  app.routes->attach(Method::Get, "/api/program_folder", [](const RouteCall& c) { return c.json(placement_view()); });
}

}  // namespace tervalune
