// The game sessions list and the home page's notices: GET /api/sessions lists "sesiones.json" of
// the data folder with an id on every session, POST /api/sessions/delete removes some or all of
// them, and POST /api/home/dismiss remembers the last card of each kind that the player closed in
// the optimisation state. Runs on request workers; the sessions file is only read and rewritten
// shorter, whole, through a temporary file and a rename.
#pragma once

#include "json.h"

namespace tervalune {

using norvane::Json;
struct BackendState;
struct AppContext;

// The stored sessions; an object without "id" gets "{start}|{minutes}" (None when missing), a null
// becomes an object with only that id, other values come back unchanged. Not a list: [].
Json api_sessions();
// {"all": true} or {"ids": [...]}: the kept sessions are written back indented by two blanks.
Json api_sessions_delete(const Json& body);
// {"kind", "key"}: `seen[kind]` and `dismiss_{kind}` of the optimisation state become `key`.
Json api_home_dismiss(BackendState& state, const Json& body);

void attach_sessions(AppContext& app);

}  // namespace tervalune
