// IP geolocation of the network monitor: where an address is and who runs it, asked of an outside
// service (with a second one as fallback) and kept in "geoip_cache.json", plus the two short
// threads that place the current game server and this machine's own public address.
// Called by the server history (a new server), the backend start (the own address) and the route
// trace (each public hop). Never holds `geo_lock` during a request or together with the state lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "network/netgame.h"
#include "norvane-core/text/json.h"

namespace tervalune {

// The services asked when `config.json` names none (see the README's network section).
inline constexpr const char* kDefaultGeoUrl = "https://ipinfo.io";
inline constexpr const char* kDefaultGeoFallbackUrl = "http://ip-api.com";
inline constexpr std::size_t kGeoCacheMax = 300;
// The own public address changes with the connection; every other address keeps its place.
inline constexpr double kSelfGeoMaxAgeSecs = 86400.0;

// The configuration's text under `key` (else `fallback`) without its final "/".
std::string geo_service_url(const Json& app_config, const char* key, const char* fallback);

// The GeoRecord {city, region, cc, org, host, lat, lon, country, _t} of a dotted IPv4 address,
// or of this machine's public address for "self". From the cache when it holds the address (the
// "self" entry only while younger than a day), else from the services, the answer then cached.
// Nothing when `server_geoip` is off, for any other text, or when neither service places it.
// Blocks for up to two requests of 5 s each.
std::optional<Json> geoip_lookup(NetState& state, std::string_view address);

// A new server's thread: its record (or an empty object), the system's reverse name as `host`
// when the services knew none, stored as `server_geo` only while that server is still current.
void server_geo_thread(std::string address, NetStateHandle state);
// Backend start, when `server_geoip` is on: `self_geo` from the "self" lookup.
void own_ip_geo_thread(NetStateHandle state);

// Pieces, exposed for their tests.

// The record's first seven keys from the primary service's reply.
Json geo_record_from_primary(const Json& reply);
// The same from the fallback's reply; nothing unless its `status` is "success".
std::optional<Json> geo_record_from_fallback(const Json& reply);
// The display name of a country code: Spanish for the known ones, the code itself for others,
// null for an empty, missing or non-text code.
Json geo_country_name(const Json& cc);
// Cuts the cache back to its bound, the oldest `_t` first (a missing one counts as 0).
void trim_geo_cache(Json& cache);

}  // namespace tervalune
