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
