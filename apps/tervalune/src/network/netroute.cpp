// Route to the game server: analysis, trace, store.
#include "network/netroute.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "api/routes.h"
#include "base/app.h"
#include "network/netgeo.h"
#include "network/netview.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"

namespace tervalune {

namespace {

// π / 180, since the trigonometric functions take radians while the records hold degrees.
constexpr double kDegToRad = 0.017453292519943295;
// Twice the mean radius of 6371 km, so the haversine formula needs no separate factor of 2.
constexpr double kEarthDiameterKm = 12742.0;
// Expected round trip: 1.5 ms per 100 km plus a fixed 8 ms.
constexpr double kMsPer100Km = 1.5;
constexpr double kFixedMs = 8.0;
// Least rise between two answering hops, beyond what their distance explains, that is listed as a
// jump.
constexpr double kJumpMs = 10.0;
// With three probes a hop's loss is 0, 33, 67 or 100, so this bound means at least two probes of
// three were lost; one lost probe (33) stays below it.
constexpr double kLossyPercent = 34.0;
constexpr double kSlowLocalMs = 4.0;

constexpr int kTraceMaxTtl = 30;
constexpr int kTraceProbes = 3;
constexpr std::uint32_t kTraceTimeoutMs = 700;
// Silent hops in a row that are tolerated; the next one ends the trace.
constexpr int kTraceSilentBeforeEnd = 3;
// Bounds the time one trace spends on geolocation, as each lookup may block. Hops beyond the limit
// stay without a place.
constexpr int kTraceMaxLookups = 12;
constexpr double kStableBeforeTraceSecs = 8.0;
constexpr double kRetraceSecs = 300.0;
// Longer than `kRetraceSecs`, so the periodic trace of an unchanged server normally replaces its
// last entry instead of adding one.
constexpr double kSameEntrySecs = 360.0;

const char* const kGeoKeys[] = {"org", "city", "cc", "lat", "lon", "host"};

// Anything but a finite number reads as absent, so callers can calculate with the result without
// further checks.
std::optional<double> number_at(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// An empty text counts as present here; callers that care test for it themselves.
std::optional<std::string> text_at(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Returns a copy, and null for a missing key or a non-object, so a partial record can be read
// without checks.
Json value_at(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// Only a real boolean true counts. Silent hops carry no "private" key and so read as not private.
bool is_true(const Json& obj, const char* key) {
  const Json v = value_at(obj, key);
  return v.is_boolean() && v.get<bool>();
}

double round_tenth(double v) { return norvane::round_half_away(v * 10.0) / 10.0; }
Json tenth_or_null(std::optional<double> v) { return v ? Json(round_tenth(*v)) : Json(nullptr); }

// A number written with no decimals; halves go to the even neighbour.
std::string whole_text(double v) { return norvane::format_int(norvane::saturate_i64(norvane::round_half_even(v))); }

// 2000 → "2,000".
std::string grouped_int(long long v) {
  const std::string digits = norvane::format_int(v < 0 ? -v : v);
  std::string out = v < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left are a multiple of three: in "2000" that is
    // at i = 1, with three left. The test on i keeps "200" from starting with one.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Empty when the record names no organisation. A name without an AS number comes back whole, so
// two records are then compared by their full text.
std::string asn_of(const Json& record) {
  const auto org = text_at(record, "org");
  return org ? org_asn(*org) : std::string();
}

// Null for "?" and for anything that is not a known kind; `segment_text` then puts in a general
// word.
const char* kind_label(const Json& kind) {
  if (!kind.is_string()) return nullptr;
  const auto& k = kind.get_ref<const std::string&>();
  if (k == "local") return "tu red";
  if (k == "isp") return "tu proveedor";
  if (k == "transit") return "una red intermedia";
  if (k == "dest") return "la red del servidor";
  return nullptr;
}

// Has the same keys as the verdict at the end of `analyze_route`, so readers need no special case.
// "gray" is given only here.
Json no_data_verdict() {
  return Json{{"level", "gray"},
              {"label", "Sin datos"},
              {"excess", nullptr},
              {"expected", nullptr},
              {"base", nullptr},
              {"where", nullptr},
              {"advice", "Ni el servidor ni los routers del camino respondieron al ping: no se puede evaluar la ruta."},
              {"optimizer", nullptr},
              {"jumps", Json::array()},
              {"detour", nullptr},
              {"local_ms", nullptr},
              {"lossy_from", nullptr}};
}

// Two passes: first each hop by its own data, then the unknown ones by their position, which needs
// the kinds of the first pass.
void assign_kinds(Json& hops, const std::optional<Json>& own, const Json& server) {
  const std::string own_asn = own ? asn_of(*own) : std::string();
  const std::string server_asn = asn_of(server);
  for (Json& hop : hops) {
    std::string kind;
    if (is_true(hop, "private")) {
      kind = "local";
    } else {
      const std::string h = asn_of(hop);
      // The empty case comes first, so a hop without an organisation can't match an equally empty
      // own or server one. "dest" comes before "isp": when provider and server share a network,
      // its hops count as the server's.
      kind = h.empty() ? "?" : h == server_asn ? "dest" : h == own_asn ? "isp" : "transit";
    }
    hop["kind"] = kind;
  }
  // Unknown routers before the route leaves the provider belong to the provider.
  for (Json& hop : hops) {
    const std::string& kind = hop["kind"].get_ref<const std::string&>();
    // Only the stretch before the first foreign hop is filled in: local, ?, isp, ?, transit, ?
    // becomes local, isp, isp, isp, transit, ?.
    if (kind == "dest" || kind == "transit") break;
    // This replaces the text `kind` refers to, so `kind` must not be read after it.
    if (kind == "?") hop["kind"] = "isp";
  }
}

// The segment of the worst jump in words: "al pasar de tu proveedor a una red intermedia (saltos 3→4, +38 ms: …)".
std::string segment_text(const Json& jump) {
  const std::string a = org_city_label(jump["prev_org"], jump["prev_city"]);
  const std::string b = org_city_label(jump["org"], jump["city"]);
  // Needs numbers in "from", "n" and "ms". The jumps built in `analyze_route` take the first two
  // from the hops' "n", which the trace always sets.
  const std::string steps = "(saltos " + norvane::format_int(norvane::saturate_i64(jump["from"].get<double>())) + "→" +
                            norvane::format_int(norvane::saturate_i64(jump["n"].get<double>())) + ", +" +
                            whole_text(jump["ms"].get<double>()) + " ms";
  // A jump between two kinds of network names both; one inside a single kind names it once, with
  // the place of the later hop only.
  if (jump["kind"] != jump["prev_kind"]) {
    const char* from = kind_label(jump["prev_kind"]);
    const char* to = kind_label(jump["kind"]);
    return std::string("al pasar de ") + (from ? from : "un router") + " a " + (to ? to : "otro") + " " + steps +
           (a.empty() && b.empty() ? "" : ": " + a + " → " + b) + ")";
  }
  const char* within = kind_label(jump["kind"]);
  return std::string("dentro de ") + (within ? within : "la ruta") + " " + steps + (b.empty() ? "" : ", " + b) + ")";
}

}  // namespace

// ---- Analysis --------------------------------------------------------------------------------------

double great_circle_km(double lat1, double lon1, double lat2, double lon2) {
  const double p1 = lat1 * kDegToRad, p2 = lat2 * kDegToRad;
  const double dp = (lat2 - lat1) * kDegToRad, dl = (lon2 - lon1) * kDegToRad;
  const double s = std::sin(dp / 2), t = std::sin(dl / 2);
  // Haversine formula. One degree of longitude on the equator gives 12742 × asin(sin 0.5°), about
  // 111 km. The squared sines also make longitudes 179 and -179 two degrees apart, not 358.
  return kEarthDiameterKm * std::asin(std::sqrt(s * s + std::cos(p1) * std::cos(p2) * t * t));
}

// Zero is a valid coordinate; only a missing, non-numeric or non-finite value makes the place
// unknown.
std::optional<std::pair<double, double>> geo_lat_lon(const Json& record) {
  const auto lat = number_at(record, "lat");
  const auto lon = number_at(record, "lon");
  if (!lat || !lon) return std::nullopt;
  return std::pair{*lat, *lon};
}

std::string org_asn(std::string_view org) {
  const auto space = org.find(' ');
  // `org_name` applies the same test, so a text is either split at its first space by both or left
  // whole by both.
  if (org.starts_with("AS") && space != std::string_view::npos) return std::string(org.substr(0, space));
  return std::string(org);
}

std::string org_name(std::string_view org) {
  const auto space = org.find(' ');
  if (org.starts_with("AS") && space != std::string_view::npos) return std::string(org.substr(space + 1));
  return std::string(org);
}

std::string org_city_label(const Json& org, const Json& city) {
  std::string out = org.is_string() ? org_name(org.get_ref<const std::string&>()) : std::string();
  if (city.is_string() && !city.get_ref<const std::string&>().empty())
    out += (out.empty() ? "" : " · ") + city.get<std::string>();
  return out;
}

// Leaves out the AS number. The result is the key in "rutas.json", so a change to its parts or
// separator would start new lists beside the stored ones.
std::string geo_label(const Json& record) {
  std::string out;
  const auto org = text_at(record, "org");
  for (const std::string& part : {text_at(record, "city").value_or(""), text_at(record, "cc").value_or(""),
                                  org ? org_name(*org) : std::string()}) {
    // Skipping empty parts avoids doubled separators.
    if (part.empty()) continue;
    out += (out.empty() ? "" : " · ") + part;
  }
  return out.empty() ? "?" : out;
}

// Works in a fixed order: base latency, kinds, jumps, loss, local delay and detour first, then the
// level from these, and last the advice, which depends on the level. Takes no lock and sends
// nothing, so it can run on plain data.
Json analyze_route(Json& hops, const std::optional<Json>& own, const Json& server, std::optional<double> distance,
                   std::optional<double> min, std::optional<double> loss, std::optional<double> jitter) {
  // Without a usable trace the server's own ping can still give a verdict.
  if (!hops.is_array()) hops = Json::array();
  // Positions in `hops` of the hops with a round trip. Below, k counts within this list and
  // `hops[answering[k]]` is the hop itself.
  std::vector<std::size_t> answering;
  for (std::size_t i = 0; i < hops.size(); ++i)
    if (number_at(hops[i], "rtt")) answering.push_back(i);

  // The server's best ping comes first. Failing that, the last answering router stands in, but
  // only a public one: a private address says nothing about the route beyond the own network.
  std::optional<double> base = min;
  if (!base && !answering.empty() && !is_true(hops[answering.back()], "private"))
    base = number_at(hops[answering.back()], "rtt");
  if (!base) return no_data_verdict();

  // 2000 km gives 2000 / 100 × 1.5 + 8 = 38 ms.
  const std::optional<double> expected =
      distance ? std::optional<double>(*distance / 100.0 * kMsPer100Km + kFixedMs) : std::nullopt;
  assign_kinds(hops, own, server);

  // A router that answers slowly is no delay when a later one answers faster.
  std::vector<double> eff(answering.size());
  // Runs backwards to keep the lowest value from each hop to the end: 5, 40, 12, 50 becomes 5, 12,
  // 12, 50. The values therefore never fall along the route, and the 40 makes no false jump.
  for (std::size_t k = answering.size(); k-- > 0;) {
    eff[k] = *number_at(hops[answering[k]], "rtt");
    if (k + 1 < answering.size()) eff[k] = std::min(eff[k], eff[k + 1]);
  }
  // The hops get rounded copies; the jumps below are calculated from the exact values.
  for (std::size_t k = 0; k < answering.size(); ++k) hops[answering[k]]["eff"] = round_tenth(eff[k]);

  Json jumps = Json::array();
  for (std::size_t k = 1; k < answering.size(); ++k) {
    const Json& p = hops[answering[k - 1]];
    const Json& c = hops[answering[k]];
    const double d = eff[k] - eff[k - 1];
    // Stays 0 when either place is unknown, and the whole rise then counts. For hops 1000 km apart
    // the allowance is 15 ms: a rise of 22 ms leaves 7 and is no jump, while without coordinates
    // it would be one.
    double allowance = 0;
    const auto pp = geo_lat_lon(p), cp = geo_lat_lon(c);
    if (pp && cp) allowance = great_circle_km(pp->first, pp->second, cp->first, cp->second) / 100.0 * kMsPer100Km;
    if (d - allowance < kJumpMs) continue;
    // "ms" holds the whole rise, not the part left after the allowance.
    jumps.push_back(Json{{"n", value_at(c, "n")},
                         {"ip", value_at(c, "ip")},
                         {"ms", round_tenth(d)},
                         {"from", value_at(p, "n")},
                         {"kind", value_at(c, "kind")},
                         {"prev_kind", value_at(p, "kind")},
                         {"org", value_at(c, "org")},
                         {"city", value_at(c, "city")},
                         {"prev_org", value_at(p, "org")},
                         {"prev_city", value_at(p, "city")}});
  }

  Json lossy_from = nullptr;
  // Finds the first hop from which every answering hop is lossy. Losses of 0, 67, 0, 67, 67 give
  // the fourth: the second only answers badly, as the third behind it loses nothing. The last hop
  // is not tried alone, so at least two must agree.
  for (std::size_t k = 0; k + 1 < answering.size(); ++k) {
    const bool lossy = std::all_of(answering.begin() + static_cast<std::ptrdiff_t>(k), answering.end(),
                                   [&](std::size_t i) {
                                     const auto l = number_at(hops[i], "loss");
                                     // A hop without a loss figure counts as not lossy and breaks
                                     // the run.
                                     return l && *l >= kLossyPercent;
                                   });
    if (lossy) {
      lossy_from = value_at(hops[answering[k]], "n");
      break;
    }
  }

  // The measured round trip of the first answering local hop, not its lowered "eff" value.
  Json local_ms = nullptr;
  for (std::size_t i : answering)
    if (hops[i]["kind"] == "local") {
      local_ms = hops[i]["rtt"];
      break;
    }
  const bool slow_local = local_ms.is_number() && local_ms.get<double>() >= kSlowLocalMs;

  Json detour = nullptr;
  const auto own_at = own ? geo_lat_lon(*own) : std::nullopt;
  const auto server_at = geo_lat_lon(server);
  // The detour is judged against the direct distance, so both ends and a positive distance are
  // required.
  if (own_at && server_at && distance && *distance > 0) {
    std::optional<std::size_t> farthest;
    double longest = 0;
    for (std::size_t i = 0; i < hops.size(); ++i) {
      const auto at = geo_lat_lon(hops[i]);
      if (!at || is_true(hops[i], "private")) continue;
      // Length of the way from here to the server if it went straight through this one hop.
      const double path = great_circle_km(own_at->first, own_at->second, at->first, at->second) +
                          great_circle_km(at->first, at->second, server_at->first, server_at->second);
      // Of equally long ways the later hop wins.
      if (!farthest || path >= longest) {
        farthest = i;
        longest = path;
      }
    }
    // The fixed 400 km keep short routes from being flagged for small deviations: at 1000 km the
    // way must exceed 1800 km, and one of 1900 km is reported with 900 km extra.
    if (farthest && longest > *distance * 1.4 + 400.0) {
      const Json& hop = hops[*farthest];
      detour = Json{{"city", value_at(hop, "city")},
                    {"cc", value_at(hop, "cc")},
                    {"extra_km", norvane::saturate_i64(norvane::round_half_away(longest - *distance))},
                    {"n", value_at(hop, "n")}};
    }
  }

  // Missing loss or jitter counts as zero and so can't worsen the level.
  const double loss_v = loss.value_or(0), jitter_v = jitter.value_or(0);
  // Without a distance this is the whole base latency; it then neither sets the level nor appears
  // in the verdict.
  const double excess = *base - expected.value_or(0);
  std::string level = "green";
  // The bounds are exclusive: an excess of exactly 35 is still yellow and one of exactly 12 still
  // green. With no expected value the level starts out green.
  if (expected) level = excess > 35 ? "red" : excess > 12 ? "yellow" : "green";
  // Loss and jitter can only worsen the level that the latency gave, never improve it.
  if (!lossy_from.is_null() || jitter_v >= 10 || loss_v >= 3) {
    level = "red";
  } else if (level == "green" && (jitter_v >= 5 || loss_v >= 1 || slow_local)) {
    level = "yellow";
  }

  const Json* worst = nullptr;
  // A good route reports no detour and blames no jump, though the jumps found stay listed in the
  // verdict.
  if (level == "green") {
    detour = nullptr;
  } else {
    // The later of two equal jumps wins. `worst` points into `jumps`, which must stay unchanged
    // until the advice is written.
    for (const Json& j : jumps)
      if (!worst || j["ms"].get<double>() >= (*worst)["ms"].get<double>()) worst = &j;
  }

  std::string advice;
  Json where = nullptr, optimizer = nullptr;
  // Null when there is no worst jump, which matches none of the kinds compared below.
  const Json worst_kind = worst ? (*worst)["kind"] : Json(nullptr);
  // The first matching cause decides, so the order matters: a slow own network hides every later
  // finding. It never meets a green level, as it has already raised that to yellow.
  if (slow_local) {
    advice = "Tu propia red ya tarda " + whole_text(local_ms.get<double>()) +
             " ms en llegar al router (lo normal es 1–2 ms). Suele ser el Wi-Fi: usa cable, o acerca la PC al router y "
             "evita la banda de 2.4 GHz.";
    where = "local";
    optimizer = false;
  } else if (worst_kind == "dest") {
    advice = "El retraso está ya en la red del servidor de la partida: no depende de tu conexión.";
    where = "servidor";
    optimizer = false;
  } else if (worst_kind == "local") {
    advice = "El retraso empieza dentro de tu casa (router o Wi-Fi). Usa cable y reinicia el router.";
    where = "local";
    optimizer = false;
  } else if (worst_kind == "isp" && ((*worst)["prev_kind"] == "isp" || (*worst)["prev_kind"] == "local") &&
             (*worst)["n"].is_number_integer() && (*worst)["n"].get<long long>() <= 4) {
    // Only for a jump ending at hop 4 or earlier, reached from the local network or inside the
    // provider. One at hops 6→7 inside the provider falls through to the next case, where another
    // route may help.
    advice =
        "El retraso aparece en la conexión de tu proveedor hacia tu casa (los primeros saltos). Cualquier ruta pasa "
        "por ahí, así que un optimizador de rutas no lo arregla: repórtalo a tu proveedor o prueba otro "
        "plan/tecnología (fibra).";
    where = "acceso";
    optimizer = false;
  } else if (worst || !detour.is_null()) {
    // Either cause alone leads here, so each sentence has its own test.
    if (worst) advice += "El retraso aparece " + segment_text(*worst) + ". ";
    // The place may have coordinates but no city; the detour then still counts but isn't
    // described.
    if (!detour.is_null() && detour["city"].is_string())
      advice += "La ruta parece pasar por " + detour["city"].get<std::string>() + " (≈" +
                grouped_int(detour["extra_km"].get<long long>()) + " km de rodeo). ";
    advice +=
        "Ese tramo no lo controla tu PC: una ruta alternativa (servicios tipo ExitLag o un túnel a un servidor "
        "cercano al del juego) sí puede bajar el ping o la pérdida.";
    where = "ruta";
    optimizer = true;
  } else if (!lossy_from.is_null()) {
    advice = "Hay pérdida de paquetes desde el salto " + (lossy_from.is_number() ? whole_text(lossy_from.get<double>()) : "?") +
             " hasta el servidor. Una ruta alternativa (tipo ExitLag) puede ayudar si se repite en varias partidas.";
    where = "ruta";
    optimizer = true;
  } else if (level == "green") {
    advice = "Ruta directa y estable: no necesitas un optimizador de rutas.";
    optimizer = false;
  } else {
    // Reached when the level is not green but no jump, detour or lossy stretch explains it, for
    // example an excess of 20 ms spread over many small steps. `where` and `optimizer` stay null:
    // undecided.
    advice =
        "La latencia es algo alta para la distancia, pero no se ve un tramo claro donde aparezca. Revisa si se repite "
        "en otras partidas.";
  }

  const char* label = level == "red" ? "Mala" : level == "yellow" ? "Regular" : "Buena";
  return Json{{"level", level},
              {"label", label},
              {"excess", expected ? Json(round_tenth(excess)) : Json(nullptr)},
              {"expected", tenth_or_null(expected)},
              {"base", round_tenth(*base)},
              {"where", where},
              {"advice", advice},
              {"optimizer", optimizer},
              {"jumps", std::move(jumps)},
              {"detour", std::move(detour)},
              {"local_ms", local_ms},
              {"lossy_from", lossy_from}};
}

// ---- Trace and store -------------------------------------------------------------------------------

void route_watch(NetStateHandle state) {
  // The one handle serves every turn and belongs to this thread for as long as the loop runs.
  auto icmp = norvane::icmp_open();
  if (!icmp) return;
  RouteWatchMemory memory;
  memory.stable_since = norvane::clock().monotonic_secs();
  for (;;) {
    route_watch_turn(*state, memory, *icmp);
    norvane::clock().sleep_secs(kRouteWatchPauseSecs);
  }
}

bool route_watch_turn(NetState& s, RouteWatchMemory& memory, norvane::IcmpHandle& icmp) {
  std::optional<Endpoint> server;
  {
    // Only the copy is made under the lock; `trace_route` takes the same lock itself and runs for
    // seconds.
    std::lock_guard g(s.lock);
    server = s.server;
  }
  const double now = norvane::clock().monotonic_secs();
  if (!server) {
    // Forgetting the server makes the same one wait out the stable time again when it returns.
    if (memory.known) {
      memory.known.reset();
      memory.stable_since = now;
      memory.last_trace.reset();
    }
    s.route_refresh.exchange(false);  // nothing to trace: the request is dropped
    return false;
  }
  // A change of server restarts the stable time. Clearing the last trace lets the new server be
  // traced after 8 s instead of waiting out the 300 s of the old one.
  if (memory.known != server) {
    memory.known = server;
    memory.stable_since = now;
    memory.last_trace.reset();
  }
  // Reads and clears the request in one step before the trace starts, so one that arrives during
  // the trace is kept for the next turn. A request also skips the stable time.
  const bool asked = s.route_refresh.exchange(false);
  // A server stable since second 100 is traced after second 108; if that turn began at 109, the
  // next trace is due after 409.
  const bool due = now - memory.stable_since > kStableBeforeTraceSecs &&
                   (!memory.last_trace || now - *memory.last_trace > kRetraceSecs);
  if (!asked && !due) return false;
  trace_route(s, icmp, *server);
  // The turn's start time, so the 300 s include the duration of the trace.
  memory.last_trace = now;
  return true;
}

// Probes hop by hop, places the public hops, has `analyze_route` judge them and then publishes the
// verdict. The server may change at any point, so it is checked before each hop and again before
// storing.
void trace_route(NetState& s, norvane::IcmpHandle& icmp, const Endpoint& server) {
  // Call this only with `s.lock` held, as it reads the shared server.
  auto still_current = [&] { return s.server == server; };
  {
    std::lock_guard g(s.lock);
    // Both ways out, the early return and the final store, must clear this again.
    s.tracing_route = true;
  }
  Json hops = Json::array();
  int silent = 0;
  for (int ttl = 1; ttl <= kTraceMaxTtl; ++ttl) {
    {
      // Checking before every hop lets a trace for a server that is gone stop after at most one
      // more hop, about 3 × 700 ms of probes.
      std::lock_guard g(s.lock);
      if (!still_current()) {
        s.tracing_route = false;
        return;
      }
    }
    // Different routers may answer probes with the same TTL: the address is that of the last
    // answer, the round trip the best of them all.
    std::optional<std::string> last_ip;
    std::optional<double> best;
    int answers = 0;
    bool reached = false;
    for (int probe = 0; probe < kTraceProbes; ++probe) {
      const auto a = norvane::icmp_trace_hop(icmp, server.ip, static_cast<std::uint8_t>(ttl), kTraceTimeoutMs);
      // A missing answer isn't retried; it counts as loss below.
      if (!a) continue;
      ++answers;
      last_ip = a->ip;
      best = best ? std::min(*best, a->rtt_ms) : a->rtt_ms;
      reached = reached || a->reached;
    }
    if (answers > 0) {
      // Two answers of three give a loss of 33, one gives 67.
      hops.push_back(Json{{"n", ttl},
                          {"ip", *last_ip},
                          {"rtt", round_tenth(*best)},
                          {"loss", norvane::saturate_i64(norvane::round_half_away((kTraceProbes - answers) * 100.0 / kTraceProbes))},
                          {"private", !norvane::is_public_ipv4(*last_ip)}});
      silent = 0;
      if (reached) break;
    } else {
      // Silent hops are kept so that the gap shows in the route; those at the end are removed
      // after the loop.
      hops.push_back(Json{{"n", ttl}, {"ip", nullptr}, {"rtt", nullptr}, {"loss", 100}});
      // Tested before counting, so the fourth silent hop in a row ends the trace. Any answer sets
      // the count back to 0.
      if (silent == kTraceSilentBeforeEnd) break;
      ++silent;
    }
  }
  while (!hops.empty() && hops.back()["ip"].is_null()) hops.erase(hops.size() - 1);

  int lookups = 0;
  for (Json& hop : hops) {
    if (!s.server_geoip || lookups >= kTraceMaxLookups) break;
    if (!hop["ip"].is_string() || is_true(hop, "private")) continue;
    // Counts attempts, whether or not they find a place.
    ++lookups;
    const auto record = geoip_lookup(s, hop["ip"].get<std::string>());
    if (!record) continue;
    // Keys the record lacks are set to null, which the analysis treats like missing ones.
    for (const char* key : kGeoKeys) hop[key] = value_at(*record, key);
  }

  // Read after the probes, so ping and distance are as recent as possible when the route is
  // judged.
  const Json view = server_view_json(s, false);
  const Json& at = view["server"];
  Json server_geo = value_at(at, "geo");
  std::optional<Json> own;
  {
    std::lock_guard g(s.lock);
    // The state's own record fills in when the view has no place for the server.
    if (!server_geo.is_object() || server_geo.empty()) server_geo = s.server_geo;
    // Copied so that the analysis can run without the lock.
    own = s.self_geo;
  }
  const Json ping = value_at(at, "ping");
  Json verdict = analyze_route(hops, own, server_geo, number_at(at, "distance_km"), number_at(ping, "min"),
                               number_at(ping, "loss"), number_at(ping, "jitter"));
  verdict["time"] = norvane::now_unix_secs();
  // Must follow `analyze_route`, which adds "kind" and "eff" to the hops; an earlier copy would
  // lack them.
  verdict["hops"] = hops;

  bool kept = false;
  {
    std::lock_guard g(s.lock);
    s.tracing_route = false;
    // The check and the store share one lock, so the server can't change between them.
    if (still_current()) {
      s.route = verdict;
      s.route_server = server;
      kept = true;
    }
  }
  // A verdict for a server that is gone is dropped whole: the store only files current servers.
  if (kept) route_store_save(s.data_dir, server_geo, verdict, server.ip);
}

void route_store_save(const std::filesystem::path& data_dir, const Json& server_geo, const Json& verdict,
                      std::string_view server_ip) {
  const auto path = data_dir / "rutas.json";
  Json store = Json::object();
  // A file that is missing, unreadable or not an object counts as an empty store and is replaced
  // by the write below.
  if (auto old = norvane::read_json_file(path); old && old->is_object()) store = std::move(*old);
  const std::string key = geo_label(server_geo);
  Json list = Json::array();
  if (auto it = store.find(key); it != store.end() && it->is_array()) list = *it;

  const double now = norvane::now_unix_secs();
  Json entry = Json{{"t", now}, {"ip", server_ip}, {"level", value_at(verdict, "level")}, {"excess", value_at(verdict, "excess")}};
  // A missing time counts as 0 and so never matches. Replacing an entry also renews its time, so a
  // long game traced every 300 s stays one entry, holding its latest result.
  const bool same_visit = !list.empty() && now - number_at(list[0], "t").value_or(0) < kSameEntrySecs &&
                          value_at(list[0], "ip") == Json(server_ip);
  if (same_visit) {
    list[0] = std::move(entry);
  } else {
    // Newest first: the test above and the ages below both rely on `list[0]` being the latest.
    list.insert(list.begin(), std::move(entry));
  }
  if (list.size() > kRouteStoreEntries) list.erase(list.begin() + kRouteStoreEntries, list.end());
  store[key] = std::move(list);

  if (store.size() > kRouteStorePlaces) {
    // A place is as old as its newest entry; one without a usable entry counts as 0 and goes
    // first. The keys are collected before anything is erased, because erasing inside the loop
    // would upset its iterator.
    std::vector<std::pair<double, std::string>> ages;
    for (auto it = store.begin(); it != store.end(); ++it) {
      const Json& v = it.value();
      const double t = v.is_array() && !v.empty() ? number_at(v[0], "t").value_or(0) : 0;
      ages.emplace_back(t, it.key());
    }
    std::stable_sort(ages.begin(), ages.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // With 41 places only i = 0 passes, so just the oldest is removed.
    for (std::size_t i = 0; i + kRouteStorePlaces < ages.size(); ++i) store.erase(ages[i].second);
  }
  (void)norvane::save_json_atomic(path, store);
}

void request_route_retrace() {
  // Only sets a flag, so the caller never waits for the trace. Several requests before the next
  // turn lead to a single trace.
  if (auto s = net_state()) s->route_refresh = true;
}

void attach_netroute(AppContext& app) {
  app.routes->attach(Method::Post, "/api/route/refresh", [](const RouteCall& c) {
    // The answer is the same whether or not the network monitor runs.
    request_route_retrace();
    return c.json(Json{{"ok", true}});
  });
}

}  // namespace tervalune
