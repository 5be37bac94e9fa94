// The game server of the network monitor: found once a second among the game's UDP endpoints,
// kept through short gaps, switched and dropped; the stays written to "servidores.json"; the
// engine's reports of the game process; and the server's ping, direct or through the farthest
// public router that answers.
// Called by the monitor's threads (server_watch, server_pinger) and by the engine's tick. Never
// holds the state lock across an echo, a hop search or a geolocation request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "network/netgame.h"
#include "norvane-core/text/json.h"
#include "norvane-sys/net.h"

namespace tervalune {

inline constexpr const char* kStatusInMatch = "En partida";
inline constexpr const char* kStatusInMenu = "En menú / sin partida (sin tráfico de juego)";
inline constexpr const char* kCaptureModeTrace = "etw";
inline constexpr const char* kCaptureModeUnavailable = "no disponible";
// Packets a second (both directions, mean of the newest five seconds) that make a match server.
inline constexpr double kServerMinScore = 12.0;
// A server without server-grade traffic is kept this long after it was last seen.
inline constexpr double kServerGapSecs = 8.0;
inline constexpr std::size_t kServerHistoryMax = 40;

// ---- Detection -----------------------------------------------------------------------------------

// Thread body: one detection turn a second, forever.
void server_watch(NetStateHandle state);
// One second: takes the sniffer's counts into the histories, starts the kernel-trace assist when
// the capture sees no outgoing game packet, picks the best public endpoint and sets, keeps,
// switches or drops the server.
void server_watch_turn(const NetStateHandle& state);

// The engine's report of the game process (nothing: no game). A new process resets the per-game
// figures and follows it with the kernel trace; the end of the game stops the trace (or only
// retargets it to 0 when it is kept for a coming game) and closes the server's stay.
// The engine's tick calls it while it collects data, and once with nothing when it stops.
void net_trace_control(const NetStateHandle& state, std::optional<std::uint32_t> game);

// ---- History -------------------------------------------------------------------------------------

// Closes the current server's stay (one entry at the front of "servidores.json" when any of its
// pings was answered) and makes `new_server` current, resetting its ping, route and geolocation;
// a new server's geolocation thread starts after the lock is released.
void server_history_add(const NetStateHandle& state, std::optional<Endpoint> new_server);
// The file's text: json.dumps(entries, indent=2, ensure_ascii=False), no final line break.
std::string server_history_text(const Json& entries);

// ---- Server pinger -------------------------------------------------------------------------------

// What the pinger's thread remembers between turns.
struct ServerPingerMemory {
  std::optional<Endpoint> last;
  int failures = 0;  // direct echoes lost since this server was first seen
};

// Thread body: ends at once when no ICMP handle can be opened.
void server_pinger(NetStateHandle state);
// One turn: the seconds to sleep before the next.
double server_pinger_turn(NetState& state, ServerPingerMemory& memory, norvane::IcmpHandle& icmp);
// {ip, n, rtt, total_hops, reached: false} of the farthest public router that answers on the way to
// the server, or {ip, n, total_hops, reached: true} when the server itself answers; nothing when
// no public router answers.
std::optional<Json> find_last_answering_hop(norvane::IcmpHandle& icmp, std::string_view server);
// The hop's `ip` when it is a text.
std::optional<std::string> hop_ip(const Json& hop);

}  // namespace tervalune
