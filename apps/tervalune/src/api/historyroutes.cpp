// The change history's routes: the list, the revert to the start and the revert to a point. The
// history itself (its file, its change kinds and the revert) belongs to the base.
#include "api/historyroutes.h"

#include "api/routes.h"
#include "base/app.h"
#include "base/history.h"

namespace tervalune {

void attach_history(AppContext& app) {
  RouteRegistry& r = *app.routes;
  std::shared_ptr<const ChangeKinds> kinds = app.change_kinds;
  r.attach(Method::Get, "/api/history",
           [kinds](const RouteCall& c) { return c.json(api_history(c.game_running(), kinds.get())); });
  // POST /api/revert ignores its body: it always goes back to the start.
  r.attach(Method::Post, "/api/revert", [kinds](const RouteCall& c) {
    return c.json(revert_history(Json{{"point", 0}}, *kinds, c.game_running()));
  });
  r.attach(Method::Post, "/api/history/revert",
           [kinds](const RouteCall& c) { return c.json(revert_history(c.body, *kinds, c.game_running())); });
}

}  // namespace tervalune
