// The application context: what the start sequence builds once and hands to every module that
// attaches itself: the configuration, the start options, the engine's shared block, the backend
// record, the handlers of the route table and the change kinds of the history.
// Filled before the server starts and read-only afterwards; the modules' own state lives in their
// own records, not here.
#pragma once

#include <memory>

#include "api/routes.h"
#include "base/backend.h"
#include "base/engine.h"
#include "base/history.h"
#include "shell/main.h"
#include "json.h"

namespace tervalune {

struct AppContext {
  Json config = Json::object();
  StartOptions options;
  EngineHandle engine = std::make_shared<EngineShared>();
  BackendHandle backend;
  std::shared_ptr<ChangeKinds> change_kinds = std::make_shared<ChangeKinds>();
  std::shared_ptr<RouteRegistry> routes = std::make_shared<RouteRegistry>();
};

// Every built module attaches its routes and change kinds: one line per module, in modules.list.
void attach_modules(AppContext& app);

}  // namespace tervalune
