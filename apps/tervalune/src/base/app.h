// The application context: what the start sequence builds once and hands to every module that
// attaches itself: the configuration, the start options, the engine's shared block, the backend
// record, the handlers of the route table and the change kinds of the history.
// Filled before the server starts and read-only afterwards; the modules' own state lives in their
// own records, not here.
#pragma once

#include <memory>
#include <optional>

#include "base/handles.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// The command line's start options.
struct StartOptions {
  std::optional<unsigned short> port;
  bool no_elevate = false;
  bool no_window = false;
  bool no_tray = false;
  bool startup = false;
  bool hidden() const { return no_window || startup; }
};

// The route table belongs to the web layer (api/routes.h); the context only carries it.
class RouteRegistry;

struct AppContext {
  // A new engine block and an empty set of change kinds; no backend record yet.
  AppContext();

  Json config = Json::object();
  StartOptions options;
  EngineHandle engine;
  BackendHandle backend;
  std::shared_ptr<ChangeKinds> change_kinds;
  // Made with the context by `make_app_context` (api/appcontext.h); empty in a bare context.
  std::shared_ptr<RouteRegistry> routes;
};

// Every built module attaches its routes and change kinds: one line per module, in modules.list.
void attach_modules(AppContext& app);

}  // namespace tervalune
