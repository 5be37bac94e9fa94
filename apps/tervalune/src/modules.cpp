// The list of modules that attach themselves to the application: their route handlers, their
// change kinds. A new module adds its one line here.
#include "app.h"
#include "autostart.h"
#include "history.h"
#include "routes.h"

namespace tervalune {

void attach_modules(AppContext& app) {
  attach_inline_routes(app);
  attach_history(app);
  attach_autostart(app);
}

}  // namespace tervalune
