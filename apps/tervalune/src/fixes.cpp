// The fix entry point and the catalogue's dispatch.
#include "fixes.h"

#include <mutex>

namespace tervalune {

namespace {

struct CatalogueCell {
  std::mutex lock;
  FixCatalogue dispatch;
};

CatalogueCell& catalogue() {
  static CatalogueCell c;
  return c;
}

}  // namespace

void set_fix_catalogue(FixCatalogue dispatch) {
  std::lock_guard g(catalogue().lock);
  catalogue().dispatch = std::move(dispatch);
}

Json apply_fix_checked(std::string_view id, std::string_view cpu_name) {
  FixCatalogue dispatch;
  {
    std::lock_guard g(catalogue().lock);
    dispatch = catalogue().dispatch;
  }
  // The fixes themselves (registry, power, driver, device and application fixes) arrive with the
  // fix catalogue; until then no id has a fix.
  std::optional<FixOutcome> outcome = dispatch ? dispatch(id, cpu_name) : std::nullopt;
  if (!outcome) return Json{{"ok", false}, {"msg", "Corrección desconocida."}};
  if (outcome->has_value()) return std::move(**outcome);
  const std::string& err = outcome->error();
  if (err == "PERM") return Json{{"ok", false}, {"msg", "Sin permisos: abre Tervalune como administrador."}};
  return Json{{"ok", false}, {"msg", "Error: " + err}};
}

}  // namespace tervalune
