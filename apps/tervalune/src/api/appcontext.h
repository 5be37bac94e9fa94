// Making the application context: base/'s AppContext with the web layer's empty route table, which
// base/ only names. The start and the tests make their contexts here; each module's `attach_…` then
// adds its handlers to the table.
#pragma once

#include <memory>

#include "api/routes.h"
#include "base/app.h"

namespace tervalune {

inline AppContext make_app_context() {
  AppContext app;
  app.routes = std::make_shared<RouteRegistry>();
  return app;
}

}  // namespace tervalune
