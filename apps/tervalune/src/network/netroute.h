// The route to the game server: the hop-by-hop trace once the server has stayed the same for a
// while (or when the user asks), its judgement in Spanish (level, latency jumps, detour, loss,
// advice), and the short per-place history of verdicts kept in "rutas.json".
// Called by the `route_watch` poller, the server view (place labels) and the re-trace route.
// Never holds the state lock across a probe, a geolocation request or a file write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "network/netgame.h"
#include "norvane-core/text/json.h"
#include "norvane-sys/net.h"

namespace tervalune {

inline constexpr std::size_t kRouteStoreEntries = 12;
inline constexpr std::size_t kRouteStorePlaces = 40;

// ---- Analysis --------------------------------------------------------------------------------------

// The verdict on one traced route: {level, label, excess, expected, base, where, advice, optimizer,
// jumps, detour, local_ms, lossy_from}. Adds `kind` to every hop and `eff` to every answering hop
// (none of them when nothing could be judged). `own` and `server` are geolocation records;
// `distance`, `min`, `loss` and `jitter` come from the server view.
Json analyze_route(Json& hops, const std::optional<Json>& own, const Json& server, std::optional<double> distance,
                   std::optional<double> min, std::optional<double> loss, std::optional<double> jitter);

// Great-circle distance in km between two points given in degrees.
double great_circle_km(double lat1, double lon1, double lat2, double lon2);
// The record's numeric "lat" and "lon" in degrees; nothing when either is missing.
std::optional<std::pair<double, double>> geo_lat_lon(const Json& record);
// "AS64500 Red Ejemplo" → "AS64500" / "Red Ejemplo"; any other text is returned whole by both.
std::string org_asn(std::string_view org);
std::string org_name(std::string_view org);
// The organisation's name and the city joined by " · ", each only when it is a non-empty text.
std::string org_city_label(const Json& org, const Json& city);
// The place under which a server's routes are filed: city · country code · organisation, "?"
// when the record names none of them.
std::string geo_label(const Json& record);

// ---- Trace and store -------------------------------------------------------------------------------

// Thread body: ends at once when no ICMP handle can be opened; otherwise never returns.
void route_watch(NetStateHandle state);

// What `route_watch` remembers between turns (monotonic seconds).
struct RouteWatchMemory {
  std::optional<Endpoint> known;
  double stable_since = 0;
  std::optional<double> last_trace;
};
inline constexpr double kRouteWatchPauseSecs = 2.0;
// One turn: traces the current server when asked to, or once it has been stable for 8 s and the
// last trace is 300 s old. True when it traced.
bool route_watch_turn(NetState& state, RouteWatchMemory& memory, norvane::IcmpHandle& icmp);

// One trace of `server`: the verdict goes to `route` and "rutas.json" unless the server changed
// meanwhile (then nothing is kept).
void trace_route(NetState& state, norvane::IcmpHandle& icmp, const Endpoint& server);

// Files the verdict's summary under the server's place label in "rutas.json".
void route_store_save(const std::filesystem::path& data_dir, const Json& server_geo, const Json& verdict,
                      std::string_view server_ip);

// POST /api/route/refresh: asks `route_watch` for a new trace while the monitor's cell is set.
void request_route_retrace();
// POST /api/route/refresh, answered alike whether or not the network monitor runs.
struct AppContext;
void attach_netroute(AppContext& app);

}  // namespace tervalune
