/*
 * Checks the route diagnosis: judging a list of hops, tracing them, deciding when to trace and
 * remembering the verdicts per place. The analysis tests feed hand-made hops to analyze_route,
 * which returns a verdict and also writes a kind and an effective time into the hops. The fixture
 * tests run trace_route and route_watch_turn on scripted ICMP answers and a fake clock, so neither
 * network nor waiting is involved. Trace, watch and web request meet in the shared state, whose
 * lock guards the server, the route and the tracing flag. Advice is compared word for word, in
 * Spanish and once in its English translation.
 */
#include "network/netroute.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/i18n.h"
#include "network/netview.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "http_support.h"
#include "net_fakes.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::EchoCall;
using norvane::testing::ScriptedIcmp;

constexpr auto ip = norvane::testing::ipv4;
constexpr double kNow = 1700000000.0;
// Degrees of longitude along the equator for a distance in km (great circle on a 12742 km sphere).
constexpr double kDegPerKm = 180.0 / 3.141592653589793 / 6371.0;

// An answering public hop.
Json hop(int n, double rtt, Json extra = Json::object()) {
  Json h = Json{{"n", n}, {"ip", "198.51.100." + std::to_string(n)}, {"rtt", rtt}, {"loss", 0}, {"private", false}};
  // Merged last, so a case can override a default such as loss or private as well as add org, city
  // or coordinates.
  for (auto it = extra.begin(); it != extra.end(); ++it) h[it.key()] = it.value();
  return h;
}

// Carries the hops along with the verdict because the analysis changes them in place.
struct Judged {
  Json verdict;
  Json hops;
};
// Takes the hops by value, so the caller's array stays as it was and can be compared with the
// result. The parameters are ordered for short calls and differ from analyze_route, where own and
// server come right after the hops.
Judged judge(Json hops, std::optional<double> distance, std::optional<double> min, std::optional<double> loss = {},
             std::optional<double> jitter = {}, std::optional<Json> own = {}, Json server = Json::object()) {
  Json verdict = analyze_route(hops, own, server, distance, min, loss, jitter);
  return {verdict, hops};
}

std::vector<double> effs(const Json& hops) {
  std::vector<double> out;
  // Hops without an effective time are left out, so the positions in the result need not match hop
  // numbers.
  for (const auto& h : hops)
    if (h.contains("eff")) out.push_back(h["eff"].get<double>());
  return out;
}

// Each pair holds the hop where the step ends and its size in ms; the hop where it starts is under
// "from".
std::vector<std::pair<int, double>> jumps(const Json& verdict) {
  std::vector<std::pair<int, double>> out;
  for (const auto& j : verdict["jumps"]) out.emplace_back(j["n"].get<int>(), j["ms"].get<double>());
  return out;
}

// ---- Analysis ----

TEST(RouteAnalysis, DirectRouteFromTheServerStatisticsAlone) {
  // No hops at all: the server's minimum of 25 ms is the base, and against the 15.5 ms expected
  // for 500 km it leaves an excess of 9.5. That is still green.
  const auto [v, hops] = judge(Json::array(), 500.0, 25.0);
  EXPECT_EQ(norvane::dump_compact(v),
            R"({"level":"green","label":"Buena","excess":9.5,"expected":15.5,"base":25.0,"where":null,)"
            R"("advice":"Ruta directa y estable: no necesitas un optimizador de rutas.","optimizer":false,)"
            R"("jumps":[],"detour":null,"local_ms":null,"lossy_from":null})");
}

TEST(RouteAnalysis, NothingToJudge) {
  // The only answer comes from a private router, which says nothing about the way to the server,
  // and there is no minimum either. Without a base there is no judgement.
  Json hops = Json::array({hop(1, 1.0, {{"private", true}}), Json{{"n", 2}, {"ip", nullptr}, {"rtt", nullptr}, {"loss", 100}}});
  const auto [v, after] = judge(hops, 800.0, std::nullopt);
  EXPECT_EQ(v["level"], "gray");
  EXPECT_EQ(v["label"], "Sin datos");
  EXPECT_EQ(v["advice"], "Ni el servidor ni los routers del camino respondieron al ping: no se puede evaluar la ruta.");
  for (const char* key : {"excess", "expected", "base", "where", "optimizer", "detour", "local_ms", "lossy_from"})
    EXPECT_TRUE(v[key].is_null()) << key;
  EXPECT_EQ(v["jumps"], Json::array());
  EXPECT_EQ(after, hops) << "the hops get no kind and no eff";
  // Without statistics a public last answer is the reference.
  EXPECT_EQ(judge(Json::array({hop(1, 31.0)}), std::nullopt, std::nullopt).verdict["base"], 31.0);
}

TEST(RouteAnalysis, EffectiveTimesAndJumps) {
  const auto [v, hops] =
      judge(Json::array({hop(1, 5), hop(2, 40), hop(3, 22), hop(4, 60)}), std::nullopt, 60.0, 0.0, 6.0);
  // The effective time is the lowest of a hop's own time and those after it: hop 2 drops from 40
  // to 22 because hop 3 answered in 22, so its extra delay was only in its own reply. The jumps
  // then come from these times: 22 − 5 = 17 and 60 − 22 = 38.
  EXPECT_EQ(effs(hops), (std::vector<double>{5, 22, 22, 60}));
  EXPECT_EQ(jumps(v), (std::vector<std::pair<int, double>>{{2, 17.0}, {4, 38.0}}));
  EXPECT_EQ(v["jumps"][1]["from"], 3);

  // A step that the distance between the two routers explains is no jump.
  const double lon = 1000.0 * kDegPerKm;
  struct Case { const char* name; Json p, c; std::size_t jumps; };
  // The same step of 20 ms is a jump without coordinates but not over 1,000 km, because the
  // distance accounts for it; 26 ms is too much even then.
  const Case cases[] = {
      {"1,000 km apart, +20 ms", hop(1, 10, {{"lat", 0.0}, {"lon", 0.0}}), hop(2, 30, {{"lat", 0.0}, {"lon", lon}}), 0},
      {"1,000 km apart, +26 ms", hop(1, 10, {{"lat", 0.0}, {"lon", 0.0}}), hop(2, 36, {{"lat", 0.0}, {"lon", lon}}), 1},
      {"no coordinates, +20 ms", hop(1, 10), hop(2, 30), 1},
  };
  for (const auto& c : cases) {
    const auto r = judge(Json::array({c.p, c.c}), std::nullopt, 30.0);
    EXPECT_EQ(r.verdict["jumps"].size(), c.jumps) << c.name;
  }
}

TEST(RouteAnalysis, LossThatLastsToTheEnd) {
  // Loss counts from the first hop of an unbroken lossy run that reaches the last hop, and the run
  // needs more than one hop. A last hop silent by itself may just not answer pings, and a clean
  // hop after a lossy one shows that packets got through.
  struct Case { const char* name; std::vector<int> losses; Json lossy_from; const char* level; };
  const Case cases[] = {
      {"from the second-last", {0, 0, 67, 100}, 3, "red"},
      {"the last alone", {0, 0, 0, 100}, nullptr, "green"},
      {"a gap in between", {0, 67, 0, 100}, nullptr, "green"},
      {"33 is one probe", {0, 0, 33, 33}, nullptr, "green"},
  };
  for (const auto& c : cases) {
    Json hops = Json::array();
    // Every hop answers in 20 ms, so the level can differ between cases only because of the loss.
    for (std::size_t i = 0; i < c.losses.size(); ++i) hops.push_back(hop(static_cast<int>(i + 1), 20.0, {{"loss", c.losses[i]}}));
    const auto [v, after] = judge(hops, std::nullopt, 20.0);
    EXPECT_EQ(v["lossy_from"], c.lossy_from) << c.name;
    EXPECT_EQ(v["level"], c.level) << c.name;
  }
  const auto [v, after] = judge(Json::array({hop(1, 20, {{"loss", 67}}), hop(2, 20, {{"loss", 100}})}), std::nullopt, 20.0);
  EXPECT_EQ(v["advice"],
            "Hay pérdida de paquetes desde el salto 1 hasta el servidor. Una ruta alternativa (tipo ExitLag) puede "
            "ayudar si se repite en varias partidas.");
  EXPECT_EQ(v["where"], "ruta");
  EXPECT_EQ(v["optimizer"], true);
}

TEST(RouteAnalysis, SlowOwnNetwork) {
  // 20 ms over 500 km is less than the 25 ms judged green above, so the yellow comes from the 6 ms
  // to the private router alone.
  const auto [v, hops] =
      judge(Json::array({hop(1, 6.0, {{"private", true}}), hop(2, 12.0)}), 500.0, 20.0);
  EXPECT_EQ(v["level"], "yellow");
  EXPECT_EQ(v["local_ms"], 6.0);
  EXPECT_EQ(v["advice"],
            "Tu propia red ya tarda 6 ms en llegar al router (lo normal es 1–2 ms). Suele ser el Wi-Fi: usa cable, o "
            "acerca la PC al router y evita la banda de 2.4 GHz.");
  EXPECT_EQ(v["where"], "local");
  // Halves go to the even number in the text.
  const auto r = judge(Json::array({hop(1, 4.5, {{"private", true}})}), 500.0, 20.0);
  EXPECT_NE(r.verdict["advice"].get<std::string>().find("tarda 4 ms"), std::string::npos);
}

TEST(RouteAnalysis, HopKinds) {
  const Json own = Json{{"org", "AS100 Mi Proveedor"}};
  const Json server = Json{{"org", "AS300 Juegos"}};
  // Hop 3 has no operator but lies between two hops of the provider, so it is taken as the
  // provider's too. Hop 6 lies between a transit network and the server's, which disagree, so it
  // stays "?".
  Json hops = Json::array({hop(1, 1, {{"private", true}}), hop(2, 3, {{"org", "AS100 Mi Proveedor"}}), hop(3, 4),
                           hop(4, 5, {{"org", "AS100 Mi Proveedor"}}), hop(5, 9, {{"org", "AS200 Tránsito"}}), hop(6, 10),
                           hop(7, 11, {{"org", "AS300 Juegos"}})});
  Json after = hops;
  // The kinds are written into the array passed in, so the verdict is not needed here.
  analyze_route(after, own, server, std::nullopt, 11.0, {}, {});
  std::vector<std::string> kinds;
  for (const auto& h : after) kinds.push_back(h["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"local", "isp", "isp", "isp", "transit", "?", "dest"}));
}

TEST(RouteAnalysis, AdviceNamesWhereTheDelayStarts) {
  const Json own = Json{{"org", "AS100 Mi Proveedor"}};
  const Json server = Json{{"org", "AS300 Juegos"}};
  // The labels in the advice drop the AS number: "AS100 Mi Proveedor" with Lima reads "Mi
  // Proveedor · Lima".
  const Json isp = Json{{"org", "AS100 Mi Proveedor"}, {"city", "Lima"}};
  const Json transit = Json{{"org", "AS200 Tránsito"}, {"city", "Miami"}};
  const Json dest = Json{{"org", "AS300 Juegos"}};
  struct Case { const char* name; Json hops; const char* advice; Json where; Json optimizer; };
  // The kinds of the two hops around the jump choose the advice. In the first case 60 − 3 gives
  // +57 ms; in the second 40.5 − 3 = 37.5 is written as 38, the even neighbour. In the last case
  // the first hop is already at 55 and the step of 5 ms is too small to be a jump, so where and
  // optimizer stay null.
  const Case cases[] = {
      {"into a transit network", Json::array({hop(2, 3, isp), hop(3, 60, transit)}),
       "El retraso aparece al pasar de tu proveedor a una red intermedia (saltos 2→3, +57 ms: Mi Proveedor · Lima → "
       "Tránsito · Miami). Ese tramo no lo controla tu PC: una ruta alternativa (servicios tipo ExitLag o un túnel a "
       "un servidor cercano al del juego) sí puede bajar el ping o la pérdida.",
       "ruta", true},
      {"within a transit network", Json::array({hop(5, 3, transit), hop(6, 40.5, {{"org", "AS200 Tránsito"}})}),
       "El retraso aparece dentro de una red intermedia (saltos 5→6, +38 ms, Tránsito). Ese tramo no lo controla tu "
       "PC: una ruta alternativa (servicios tipo ExitLag o un túnel a un servidor cercano al del juego) sí puede bajar "
       "el ping o la pérdida.",
       "ruta", true},
      {"in the server's network", Json::array({hop(5, 3, transit), hop(6, 60, dest)}),
       "El retraso está ya en la red del servidor de la partida: no depende de tu conexión.", "servidor", false},
      {"in the provider's access", Json::array({hop(2, 3, isp), hop(3, 60, isp)}),
       "El retraso aparece en la conexión de tu proveedor hacia tu casa (los primeros saltos). Cualquier ruta pasa por "
       "ahí, así que un optimizador de rutas no lo arregla: repórtalo a tu proveedor o prueba otro plan/tecnología "
       "(fibra).",
       "acceso", false},
      {"no clear step", Json::array({hop(2, 55, isp), hop(3, 60, transit)}),
       "La latencia es algo alta para la distancia, pero no se ve un tramo claro donde aparezca. Revisa si se repite "
       "en otras partidas.",
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Base, loss and jitter are the same in each case, which keeps the level yellow and leaves
    // only the hops to decide the text.
    const auto [v, hops] = judge(c.hops, std::nullopt, 60.0, 0.0, 6.0, own, server);
    EXPECT_EQ(v["level"], "yellow") << c.name;
    EXPECT_EQ(v["advice"], c.advice) << c.name;
    EXPECT_EQ(v["where"], c.where) << c.name;
    EXPECT_EQ(v["optimizer"], c.optimizer) << c.name;
  }
}

TEST(RouteAnalysis, Detour) {
  const double server_lon = 1000.0 * kDegPerKm;
  const Json own = Json{{"lat", 0.0}, {"lon", 0.0}};
  const Json server = Json{{"lat", 0.0}, {"lon", server_lon}};
  // Own place → router → server measures 3,000 km.
  Json hops = Json::array({hop(3, 30, {{"city", "Miami"}, {"cc", "US"}, {"lat", 0.0}, {"lon", 2000.0 * kDegPerKm}})});
  // The 3,000 km exceed the limit of 1.4 × 1,000 + 400 = 1,800 km. The reported extra is the way
  // through the router less the direct distance: 3,000 − 1,000 = 2,000 km.
  const auto yellow = judge(hops, 1000.0, 40.0, {}, {}, own, server);
  EXPECT_EQ(norvane::dump_compact(yellow.verdict["detour"]), R"({"city":"Miami","cc":"US","extra_km":2000,"n":3})");
  EXPECT_EQ(yellow.verdict["level"], "yellow");
  EXPECT_EQ(yellow.verdict["advice"],
            "La ruta parece pasar por Miami (≈2,000 km de rodeo). Ese tramo no lo controla tu PC: una ruta alternativa "
            "(servicios tipo ExitLag o un túnel a un servidor cercano al del juego) sí puede bajar el ping o la pérdida.");
  // A green route keeps its jumps but no detour.
  hops = Json::array({hop(2, 5), hop(3, 20, {{"city", "Miami"}, {"lat", 0.0}, {"lon", 2000.0 * kDegPerKm}})});
  // The router is in the same place as before, but 20 ms over 1,000 km is green. The jump is 20 −
  // 5 = 15 ms.
  const auto green = judge(hops, 1000.0, 20.0, {}, {}, own, server);
  EXPECT_EQ(green.verdict["level"], "green");
  EXPECT_TRUE(green.verdict["detour"].is_null());
  EXPECT_EQ(jumps(green.verdict), (std::vector<std::pair<int, double>>{{3, 15.0}}));
  // Within 1.4 × distance + 400 km there is no detour.
  hops = Json::array({hop(3, 30, {{"city", "Quito"}, {"lat", 0.0}, {"lon", 1300.0 * kDegPerKm}})});
  EXPECT_TRUE(judge(hops, 1000.0, 40.0, {}, {}, own, server).verdict["detour"].is_null());
}

TEST(RouteAnalysis, AdviceReadsInEnglish) {
  const Json isp = Json{{"org", "AS100 Mi Proveedor"}, {"city", "Lima"}};
  const Json transit = Json{{"org", "AS200 Tránsito"}, {"city", "Miami"}};
  const auto [v, hops] = judge(Json::array({hop(2, 3, isp), hop(3, 60, transit)}), std::nullopt, 60.0, 0.0, 6.0,
                               Json{{"org", "AS100 Mi Proveedor"}}, Json{{"org", "AS300 Juegos"}});
  // The finished Spanish sentence is what gets translated, with its hop numbers, times and names
  // carried over. A change to the Spanish wording therefore has to be matched in the translations.
  EXPECT_EQ(translate_text(v["advice"].get<std::string>()).text,
            "The delay appears when going from your provider to a transit network (hops 2→3, +57 ms: Mi Proveedor · "
            "Lima → Tránsito · Miami). Your PC does not control that stretch: an alternative route (services like "
            "ExitLag or a tunnel to a server close to the game's) can lower the ping or the loss.");
}

TEST(RouteAnalysis, Labels) {
  struct Case { Json record; const char* label; };
  // City, country code and operator are joined, leaving out what is empty or not text. "ASX" stays
  // whole since no number follows the AS.
  const Case cases[] = {
      {Json{{"org", "AS64500 Red Ejemplo"}}, "Red Ejemplo"},
      {Json::object(), "?"},
      {Json{{"city", "Santiago"}, {"cc", "CL"}, {"org", "AS1 Juegos SA"}}, "Santiago · CL · Juegos SA"},
      {Json{{"city", ""}, {"cc", 5}, {"org", "ASX"}}, "ASX"},
  };
  for (const auto& c : cases) EXPECT_EQ(geo_label(c.record), c.label) << c.record;
  EXPECT_EQ(org_city_label("AS1 Red", "Lima"), "Red · Lima");
  EXPECT_EQ(org_city_label(nullptr, "Lima"), "Lima");
  // With nothing to show this label is empty, unlike geo_label, which gives "?".
  EXPECT_EQ(org_city_label(5, nullptr), "");
}

// ---- Trace and store ----

struct RouteFixture : ::testing::Test {
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  NetStateHandle state;
  ScriptedIcmp icmp;
  const Endpoint server{"203.0.113.9", 3074};
  RouteFixture() {
    norvane::set_app_dir_for_tests(dir.path());
    clock->set_unix(kNow);
    // With the lookup switched off a trace asks no geolocation service about its hops. The data
    // folder is set before, so that nothing is read from or written to the real one.
    state = make_net_state(Json{{"server_geoip", false}});
    set_server(server);
  }
  // An empty value stands for having no server. The lock is taken here, so callers need not hold
  // it.
  void set_server(std::optional<Endpoint> e) {
    std::lock_guard g(state->lock);
    state->server = e;
  }
  // The text "none" means that no file was written, which is different from an empty store.
  Json store() { return norvane::read_json_file(norvane::data_dir() / "rutas.json").value_or(Json("none")); }
};

TEST_F(RouteFixture, SilentHopsEndTheTraceAndAreDropped) {
  icmp.answer = [](const EchoCall& c) -> std::optional<norvane::IcmpAnswer> {
    // Hops 1 to 3 answer and 4 to 7 stay silent. Four silent hops in a row end the trace, so 7 × 3
    // = 21 probes are sent, and the silent tail is not kept in the route.
    if (*c.ttl > 3) return std::nullopt;
    return norvane::IcmpAnswer{*c.ttl == 1 ? ip(192, 168, 1, 1) : ip(198, 51, 100, *c.ttl), norvane::kIcmpTtlExpiredTransit,
                               static_cast<std::uint32_t>(10 * *c.ttl)};
  };
  trace_route(*state, icmp, server);
  EXPECT_EQ(icmp.calls.size(), 21u) << "three probes for each of hops 1–7";
  EXPECT_EQ(icmp.calls[0].payload, "tervalune-trace!");
  EXPECT_EQ(icmp.calls[0].timeout_ms, 700u);
  std::lock_guard g(state->lock);
  ASSERT_TRUE(state->route);
  // The flag must be down again once the route is stored, or the trace would seem to be still
  // running.
  EXPECT_FALSE(state->tracing_route);
  EXPECT_EQ(state->route_server, server);
  const Json& hops = (*state->route)["hops"];
  ASSERT_EQ(hops.size(), 3u);
  EXPECT_EQ(norvane::dump_compact(hops[0]),
            R"({"n":1,"ip":"192.168.1.1","rtt":10.0,"loss":0,"private":true,"kind":"local","eff":10.0})");
  EXPECT_EQ(hops[2]["ip"], "198.51.100.3");
  EXPECT_TRUE((*state->route)["time"].is_number());
}

TEST_F(RouteFixture, HopLossAndTheServerItself) {
  // Counts probes across all hops: 1–3 go to hop 1, 4–6 to hop 2 and 7–9 to hop 3.
  int probe = 0;
  icmp.answer = [&](const EchoCall& c) -> std::optional<norvane::IcmpAnswer> {
    ++probe;
    // Hop 1 answers only the second of its three probes, a loss of 67 %. Hop 2 misses only its
    // first, which makes 33 %.
    if (*c.ttl == 1) return probe == 2 ? std::optional<norvane::IcmpAnswer>({ip(198, 51, 100, 1), 11013, 7}) : std::nullopt;
    if (*c.ttl == 2) return probe == 4 ? std::nullopt : std::optional<norvane::IcmpAnswer>({ip(198, 51, 100, 2), 11013, 9});
    return norvane::IcmpAnswer{ip(203, 0, 113, 9), 0, 12};
  };
  trace_route(*state, icmp, server);
  // The server's answer ends the trace only after all three probes of that hop, as its loss is
  // measured like that of any other hop.
  EXPECT_EQ(icmp.calls.size(), 9u) << "the server answered at hop 3";
  std::lock_guard g(state->lock);
  const Json& hops = (*state->route)["hops"];
  ASSERT_EQ(hops.size(), 3u);
  EXPECT_EQ(hops[0]["loss"], 67);
  EXPECT_EQ(hops[1]["loss"], 33);
  EXPECT_EQ(hops[2]["loss"], 0);
}

TEST_F(RouteFixture, AServerChangeDuringTheTraceKeepsNothing) {
  icmp.answer = [&](const EchoCall& c) -> std::optional<norvane::IcmpAnswer> {
    // The server changes in the middle of hop 2. Its three probes are still completed, and the
    // change is noticed before the next hop, hence 6 calls.
    if (*c.ttl == 2) set_server(Endpoint{"198.51.100.7", 30000});
    return norvane::IcmpAnswer{ip(198, 51, 100, *c.ttl), 11013, 5};
  };
  trace_route(*state, icmp, server);
  EXPECT_EQ(icmp.calls.size(), 6u) << "aborted before hop 3";
  {
    std::lock_guard g(state->lock);
    // A route to the old server must not be shown for the new one, and neither the state nor the
    // store may keep it. The tracing flag is cleared on this way out too.
    EXPECT_FALSE(state->route);
    EXPECT_FALSE(state->tracing_route);
  }
  EXPECT_EQ(store(), Json("none"));
}

TEST_F(RouteFixture, WatchTracesAStableServerThenEvery300Seconds) {
  icmp.answer = [](const EchoCall&) -> std::optional<norvane::IcmpAnswer> { return norvane::IcmpAnswer{ip(203, 0, 113, 9), 0, 20}; };
  RouteWatchMemory memory;
  // Starts the stability period at t = 0, so the times collected below can be read as seconds of
  // stability.
  memory.stable_since = clock->monotonic_secs();
  std::vector<int> traced_at;
  // One turn every 2 s on the fake clock. The first trace comes at 10 s; the turn at 310 does not
  // trace yet and the one at 312 does.
  for (int t = 0; t <= 320; t += 2) {
    if (route_watch_turn(*state, memory, icmp)) traced_at.push_back(t);
    clock->sleep_secs(2.0);
  }
  EXPECT_EQ(traced_at, (std::vector<int>{10, 312}));
  // Only some 10 s after the last trace, so it is the request and not the interval that causes
  // this one. The turn takes the request down, or each later turn would trace again.
  state->route_refresh = true;
  EXPECT_TRUE(route_watch_turn(*state, memory, icmp)) << "a request traces at once";
  EXPECT_FALSE(state->route_refresh);
}

TEST_F(RouteFixture, ARefreshWithoutServerIsDropped) {
  icmp.answer = [](const EchoCall&) -> std::optional<norvane::IcmpAnswer> { return norvane::IcmpAnswer{ip(203, 0, 113, 9), 0, 20}; };
  RouteWatchMemory memory;
  set_server(std::nullopt);
  // The request is used up although there is no server to trace. If it stayed, the next server
  // would be traced at once, without the wait for stability.
  state->route_refresh = true;
  EXPECT_FALSE(route_watch_turn(*state, memory, icmp));
  EXPECT_FALSE(state->route_refresh);
  set_server(server);
  EXPECT_FALSE(route_watch_turn(*state, memory, icmp)) << "a new server waits until it is stable";
  EXPECT_TRUE(icmp.calls.empty());
}

TEST_F(RouteFixture, StoreKeepsOneEntryPerVisitTwelvePerPlaceFortyPlaces) {
  const Json geo = Json{{"city", "Santiago"}, {"cc", "CL"}};
  const Json red = Json{{"level", "red"}, {"excess", 40.5}};
  const Json yellow = Json{{"level", "yellow"}, {"excess", 15.0}};
  route_store_save(norvane::data_dir(), geo, red, "203.0.113.9");
  // Within 360 s the same address counts as the same visit: the new verdict replaces the old one
  // and the time moves to 1700000359.
  clock->sleep_secs(359);
  route_store_save(norvane::data_dir(), geo, yellow, "203.0.113.9");
  EXPECT_EQ(norvane::dump_compact(store()),
            R"({"Santiago · CL":[{"t":1700000359.0,"ip":"203.0.113.9","level":"yellow","excess":15.0}]})");
  // Another address is a new entry even at the same moment, and it goes to the front, as the
  // newest entries come first.
  route_store_save(norvane::data_dir(), geo, red, "203.0.113.10");
  EXPECT_EQ(store()["Santiago · CL"].size(), 2u);
  EXPECT_EQ(store()["Santiago · CL"][0]["ip"], "203.0.113.10");
  clock->sleep_secs(400);
  // A verdict without a level is still stored, with null in its place.
  route_store_save(norvane::data_dir(), geo, Json::object(), "203.0.113.10");
  EXPECT_EQ(store()["Santiago · CL"].size(), 3u) << "the same address after 360 s is a new entry";
  EXPECT_TRUE(store()["Santiago · CL"][0]["level"].is_null());
  // Twelve different addresses give twelve new entries. With the three already there that makes
  // 15, of which the store keeps 12.
  for (int i = 0; i < 12; ++i) route_store_save(norvane::data_dir(), geo, red, "203.0.113." + std::to_string(20 + i));
  EXPECT_EQ(store()["Santiago · CL"].size(), 12u);

  // Places 2–40 are newer than Santiago but place 2 is refreshed last.
  for (int i = 2; i <= 40; ++i) {
    // The clock moves between places so that each has its own time and the order of eviction is
    // clear.
    clock->sleep_secs(10);
    route_store_save(norvane::data_dir(), Json{{"city", "Lugar " + std::to_string(i)}}, red, "198.51.100.1");
  }
  clock->sleep_secs(10);
  // Place 2 now has the newest entry, though it was added before places 3 to 40. Place 41 then
  // pushes out Santiago, whose last entry is the oldest, and place 42 pushes out place 3, showing
  // that time decides and not position.
  route_store_save(norvane::data_dir(), Json{{"city", "Lugar 2"}}, red, "198.51.100.2");
  EXPECT_EQ(store().size(), 40u);
  route_store_save(norvane::data_dir(), Json{{"city", "Lugar 41"}}, red, "198.51.100.1");
  EXPECT_EQ(store().size(), 40u);
  EXPECT_FALSE(store().contains("Santiago · CL"));
  route_store_save(norvane::data_dir(), Json{{"city", "Lugar 42"}}, red, "198.51.100.1");
  EXPECT_FALSE(store().contains("Lugar 3"));
  EXPECT_TRUE(store().contains("Lugar 2"));
}

TEST_F(RouteFixture, RefreshRouteAsksForATrace) {
  auto ctx = testing::make_context();
  ctx->routes = testing::registry_with_modules({attach_netroute});
  // The request is answered the same way with no monitor running, when there is no state to carry
  // it.
  EXPECT_EQ(handle_request(testing::post("/api/route/refresh"), *ctx).body, R"({"ok":true})") << "no monitor yet";
  // Installed before the monitor starts, this starter runs nothing. A running watch could take the
  // request down before the last line looks at it.
  set_net_thread_starter_for_tests([](std::string_view, std::function<void()>) {});
  const auto s = start_net_monitor(Json{{"server_watch", false}});
  EXPECT_EQ(handle_request(testing::post("/api/route/refresh"), *ctx).body, R"({"ok":true})");
  EXPECT_TRUE(s->route_refresh);
}

}  // namespace
}  // namespace tervalune
