// The matches page: the view behind GET "/api/matches" (what happens now, the map tables, the
// newest matches with their configuration numbers, the selected match compared with an earlier
// one, its setting changes and the configuration comparison) and the page's actions on POST
// "/api/matches" (analysis mode, the map question, the map of a match, deleting matches).
#pragma once

#include <optional>

#include "matches/matches.h"
#include "norvane-core/text/json.h"

namespace tervalune {

// The page document; the caller holds the state's lock. `sel` and `vs` are match ids or null,
// `cmap` the map filter ("all" when not truthy).
Json matches_view(MatchesState& state, const Json& sel, const Json& vs, const Json& cmap);
// Appends {id, name, size}.
void map_entry_json(Json& list, std::string_view id, std::string_view name, std::string_view size);
// The page's actions: "enable" (analysis mode, with the overlay's match item), "pending" (the
// newest match while it waits for its map), "map", "delete" and the empty action (the view).
Json matches_action(MatchesState& state, const Json& body);

struct AppContext;
void attach_matchview(AppContext& app);

}  // namespace tervalune
