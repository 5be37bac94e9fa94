// The change history's routes, attached by the web layer over the base's history.
#pragma once

namespace tervalune {

struct AppContext;

// GET /api/history, POST /api/revert and POST /api/history/revert over the context's change kinds.
void attach_history(AppContext& app);

}  // namespace tervalune
