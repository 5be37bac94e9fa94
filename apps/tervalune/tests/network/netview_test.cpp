/*
 * Checks the JSON that server_view_json builds from the shared network state. The tests fill the
 * state's histories by hand under its lock, release the lock, and compare the view. The clock is
 * fake and the data directory is a scratch one, so elapsed times and the stored history files are
 * under the test's control. Expected numbers follow from short windows over the newest entries,
 * and missing data must come out as null or an absent key and not as zero.
 */
#include "network/netview.h"

#include <gtest/gtest.h>

#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// The fake clock stands still at this time, so "since" comes out as an exact 90.5 seconds.
constexpr double kNow = 1700000000.0;
const Endpoint kServer{"203.0.113.9", 3074};

// The scratch directory and clock are set up before the state is made, so that nothing reads the
// real ones. Geolocation is off, and tests that need places write them into the state themselves.
struct ServerView : ::testing::Test {
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  NetStateHandle state;
  ServerView() {
    norvane::set_app_dir_for_tests(dir.path());
    clock->set_unix(kNow);
    state = make_net_state(Json{{"server_geoip", false}});
  }
  // The tests leave the block that holds state->lock before calling this.
  Json view(bool with_route = true) { return server_view_json(*state, with_route); }
  void with_server() {
    std::lock_guard g(state->lock);
    state->server = kServer;
    state->since = kNow - 90.5;
  }
};

// The stored list has ten servers and the view shows the first eight in file order. Speeds without
// samples are null, while the total is a plain 0.0.
TEST_F(ServerView, NoGameYet) {
  Json history = Json::array();
  for (int i = 0; i < 10; ++i) history.push_back(Json{{"ip", "198.51.100." + std::to_string(i)}});
  ASSERT_TRUE(norvane::save_json_atomic(norvane::data_dir() / "servidores.json", history));
  Json first8 = Json::array();
  for (int i = 0; i < 8; ++i) first8.push_back(history[i]);
  EXPECT_EQ(norvane::dump_compact(view()),
            R"({"status":"Esperando al juego…","error":null,"server":null,"history":)" + norvane::dump_compact(first8) +
                R"(,"traffic":{"down_kbps":null,"up_kbps":null,"up_src":"captura","pps_in":null,"pps_out":null,)"
                R"("down":[],"up":[],"total_mb":0.0}})");
  // Text that does not parse and valid JSON that is not a list both give an empty history, with no
  // failure of the view.
  for (const char* broken : {"{broken", R"({"a":1})"}) {
    norvane::testing::write_file(norvane::data_dir() / "servidores.json", broken);
    EXPECT_EQ(view()["history"], Json::array()) << broken;
  }
}

TEST_F(ServerView, TrafficMeansOverTheLastThreeSeconds) {
  {
    std::lock_guard g(state->lock);
    // The four numbers are bytes in, bytes out, packets in and packets out for one second. The
    // mean leaves out the oldest: (2000 + 3001 + 4000) / 3 x 8 / 1000 = 24.0027 kbps.
    for (std::uint64_t b : {1000u, 2000u, 3001u, 4000u})
      state->traffic_history.push_back(TrafficSecond{b, b / 2, b / 100, b / 200});
    state->total_bytes_in = 1048576;
    state->total_bytes_out = 524288;
    // With this capture mode the upload mean is null, though its series and packet rate are still
    // shown.
    state->capture_mode = "no disponible";
  }
  EXPECT_EQ(norvane::dump_compact(view()["traffic"]),
            R"({"down_kbps":24.002666666666666,"up_kbps":null,"up_src":"no disponible","pps_in":30.0,"pps_out":15.0,)"
            R"("down":[8.0,16.0,24.0,32.0],"up":[4.0,8.0,12.0,16.0],"total_mb":1.5})");
  {
    std::lock_guard g(state->lock);
    // Keeps the newest second alone. The mean then divides by one entry and not by three: 4000 x 8
    // / 1000 = 32.
    state->traffic_history.erase(state->traffic_history.begin(), state->traffic_history.end() - 1);
    state->capture_mode = "etw";
  }
  const Json one = view()["traffic"];
  EXPECT_EQ(one["down_kbps"], 32.0);
  EXPECT_EQ(one["up_kbps"], 16.0);
}

// The speed is the mean of the seconds in units of 1,048,576 bytes, while "heavy" looks at the
// last second alone. The mean drops its remainder: 26214 + 26215 = 52429, halved to 26214, is just
// under 0.025 and shows 0.02, where 26214.5 would round up to 0.03.
TEST_F(ServerView, Downloads) {
  struct Case { const char* name; std::vector<std::uint64_t> seconds; double mbs; bool heavy; };
  const Case cases[] = {
      {"heavy at 1,500,000 bytes", {0, 1500000}, 0.72, true},
      {"not at 1,499,999", {1500000, 1499999}, 1.43, false},
      {"1 and 2 bytes", {1, 2}, 0.0, false},
      {"remainder dropped", {26214, 26215}, 0.02, false},
      {"one entry", {3145728}, 3.0, true},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard g(state->lock);
      state->download_history.assign(c.seconds.begin(), c.seconds.end());
    }
    const Json dl = view()["dl"];
    EXPECT_EQ(dl["mbs"], c.mbs) << c.name;
    EXPECT_EQ(dl["heavy"], c.heavy) << c.name;
    EXPECT_EQ(dl["last_b"], c.seconds.back()) << c.name;
  }
  {
    std::lock_guard g(state->lock);
    // A quiet last second turns "heavy" off even though the mean is still 2.5.
    state->download_history = {5242880, 0};
    state->download_total = 7340032;
    state->download_peak = 5242880;
    // Hosts come out by size, largest first, and the fourth is cut.
    state->download_hosts = {{"a", 1048576}, {"b", 3145728}, {"c", 2097152}, {"d", 10}};
  }
  EXPECT_EQ(norvane::dump_compact(view()["dl"]),
            R"({"last_b":0,"mbs":2.5,"series":[5.0,0.0],"session_mb":7.0,"peak_mbs":5.0,"heavy":false,)"
            R"("hosts":[["b",3.0],["c",2.0],["a",1.0]]})");
  {
    std::lock_guard g(state->lock);
    state->download_history.clear();
  }
  // The whole key goes away when the history is empty, although a session total is still stored.
  EXPECT_FALSE(view().contains("dl"));
}

TEST_F(ServerView, ServerWithPingPlaceAndRoute) {
  with_server();
  {
    std::lock_guard g(state->lock);
    // Entries hold packets in, packets out and bytes. Five seconds count, so the first entry is
    // ignored: (4 x 10 + 20) / 5 = 12 packets in, and 6000 / 5 x 8 / 1000 = 9.6 kbps.
    state->endpoint_history[kServer] = {{1, 1, 100}, {10, 20, 1000}, {10, 20, 1000}, {10, 20, 1000}, {10, 20, 1000}, {20, 30, 2000}};
    // Lost pings count for the loss, 1 of 4, and are skipped elsewhere. Jitter is the mean step
    // between answered neighbours: 30 to 34 is 4, 34 to 31 is 3, so 3.5.
    for (auto p : {std::optional<double>(30.0), std::optional<double>(), std::optional<double>(34.0), std::optional<double>(31.0)})
      state->ping_samples.push_back(p);
    state->ping_mode = "direct";
    state->server_geo = Json{{"city", "Santiago"}, {"cc", "CL"}, {"lat", -33.45}, {"lon", -70.66}};
    state->self_geo = Json{{"lat", -12.05}, {"lon", -77.04}};
    state->tracing_route = true;
  }
  const Json s = view()["server"];
  EXPECT_EQ(norvane::dump_compact(s["ping"]),
            R"({"mode":"direct","hop":null,"last":31.0,"avg":31.666666666666668,"min":30.0,"jitter":3.5,"loss":25.0,)"
            R"("series":[30.0,null,34.0,31.0]})");
  EXPECT_EQ(s["ip"], "203.0.113.9");
  EXPECT_EQ(s["port"], 3074);
  EXPECT_EQ(s["since"], 90.5);
  EXPECT_EQ(s["pps_in"], 12.0);
  EXPECT_EQ(s["pps_out"], 22.0);
  EXPECT_EQ(s["kbps"], 9.6);
  EXPECT_NEAR(s["distance_km"].get<double>(), 2460.0, 40.0);
  // The lowest possible ping is taken as 1 ms per 100 km, about 24.6 here.
  EXPECT_EQ(s["min_ping"], s["distance_km"].get<double>() / 100.0);
  EXPECT_EQ(norvane::dump_compact(s["route"]), R"({"busy":true,"level":null})") << "a trace without a verdict yet";
  EXPECT_FALSE(view(false)["server"].contains("route"));

  // A verdict with the history of its place.
  Json store = Json{{"Santiago · CL", Json::array({Json{{"level", "red"}}, Json{{"level", "yellow"}},
                                                   Json{{"level", "red"}}, Json{{"level", "green"}}})},
                    {"Lima", Json::array({Json{{"level", "red"}}})}};
  // The key joins city and country code as the view does for the server's place. Of its four
  // entries two are red ("bad") and one yellow ("regular"); the Lima entry must not be counted.
  ASSERT_TRUE(norvane::save_json_atomic(norvane::data_dir() / "rutas.json", store));
  {
    std::lock_guard g(state->lock);
    // Fields left out of this verdict still appear in the view, as null.
    state->route = Json{{"level", "yellow"}, {"label", "Regular"}, {"advice", "x"}, {"jumps", Json::array()}, {"time", 5.0}};
    state->tracing_route = false;
  }
  EXPECT_EQ(norvane::dump_compact(view()["server"]["route"]),
            R"({"level":"yellow","label":"Regular","excess":null,"expected":null,"base":null,"where":null,"advice":"x",)"
            R"("optimizer":null,"detour":null,"local_ms":null,"lossy_from":null,"time":5.0,"busy":false,"hops":null,)"
            R"("jumps":[],"recent":{"dc":"Santiago · CL","n":4,"bad":2,"regular":1}})");
}

// Jitter needs two answers, so one answer gives null. An empty window has a null loss, since 0
// would claim that pings had been answered.
TEST_F(ServerView, PingWindowsWithFewAnswers) {
  with_server();
  struct Case { const char* name; std::vector<std::optional<double>> pings; const char* ping; };
  const Case cases[] = {
      {"one answer", {std::nullopt, 20.0},
       R"({"mode":null,"hop":null,"last":20.0,"avg":20.0,"min":20.0,"jitter":null,"loss":50.0,"series":[null,20.0]})"},
      {"all lost", {std::nullopt, std::nullopt},
       R"({"mode":null,"hop":null,"last":null,"avg":null,"min":null,"jitter":null,"loss":100.0,"series":[null,null]})"},
      {"empty", {}, R"({"mode":null,"hop":null,"last":null,"avg":null,"min":null,"jitter":null,"loss":null,"series":[]})"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard g(state->lock);
      state->ping_samples.assign(c.pings.begin(), c.pings.end());
    }
    const Json s = view()["server"];
    EXPECT_EQ(norvane::dump_compact(s["ping"]), c.ping) << c.name;
    EXPECT_TRUE(s["distance_km"].is_null());
    EXPECT_TRUE(s["min_ping"].is_null());
    EXPECT_TRUE(s["me"].is_null());
  }
  // Only the newest 60 of the ring count.
  {
    std::lock_guard g(state->lock);
    state->ping_samples.assign(60, 10.0);
    // The lost ping goes in at the old end as entry 61. If it counted, the loss would be above
    // zero.
    state->ping_samples.push_front(std::nullopt);
  }
  EXPECT_EQ(view()["server"]["ping"]["loss"], 0.0);
}

}  // namespace
}  // namespace tervalune
