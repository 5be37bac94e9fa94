// The server view: the network monitor's record turned into the JSON the pages, the overlay, the
// recorder and the match tracker read under the snapshot key "server" (status, the server with
// its ping, place, distance and route verdict, the last servers, the game's traffic, downloads).
// Built by the engine's tick and by the route trace; reads the record, never writes it.
#pragma once

#include "network/netgame.h"
#include "norvane-core/text/json.h"

namespace tervalune {

inline constexpr std::size_t kViewHistoryLen = 8;

// One consistent picture of the record, taken under its state lock ("servidores.json" is read
// before it). `with_route` adds the route verdict to the server object.
Json server_view_json(NetState& state, bool with_route);

}  // namespace tervalune
