// The game sessions list: GET /api/sessions lists "sesiones.json" of the data folder with an id on
// every session, POST /api/sessions/delete removes some or all of them. Runs on request workers;
// the sessions file is only read and rewritten shorter, whole, through a temporary file and a
// rename.
#pragma once

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct AppContext;

// The stored sessions; an object without "id" gets "{start}|{minutes}" (None when missing), a null
// becomes an object with only that id, other values come back unchanged. Not a list: [].
Json api_sessions();
// {"all": true} or {"ids": [...]}: the kept sessions are written back indented by two blanks.
Json api_sessions_delete(const Json& body);

void attach_sessions(AppContext& app);

}  // namespace tervalune
