/*
 * Drives the server watch, the server history, the kernel-trace assist and the server pinger
 * against a fake clock, a scripted network and recorded threads, so no real time passes and no
 * packets are sent. The fixtures build on Monitor. Detection feeds one second of traffic and then
 * runs one watch turn, History opens a stay and closes it with the next server_history_add, and
 * ServerPing runs the pinger one turn at a time. The parts meet in one NetState: the watch picks
 * its server, the pinger fills its ping samples, and the history turns both into an entry of
 * servidores.json. Fixture helpers read and write that state under its lock.
 */
#include "network/netserver.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "net_fakes.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::Ipv4;
using norvane::testing::EchoCall;
using norvane::testing::ScopedNetSystem;
using norvane::testing::ScriptedIcmp;

constexpr auto ip = norvane::testing::ipv4;
constexpr double kNow = 1700000000.0;
// Both addresses have to count as public, or the watch would pass over them. ServerPing spells
// this one again as ip(203, 0, 113, 9), so the two must change together.
const Endpoint kServerA{"203.0.113.9", 3074};
const Endpoint kServerB{"198.51.100.7", 30000};

// Keeps the threads the monitor starts (name and body) instead of starting them.
struct RecordedThreads {
  std::vector<std::pair<std::string, std::function<void()>>> started;
  RecordedThreads() {
    // The starter captures this, so the object must stay where it was built; a copy or a move
    // would leave the starter filling the old one.
    set_net_thread_starter_for_tests([this](std::string_view name, std::function<void()> body) {
      // The name arrives as a view, so it is copied into a string that can outlive the call.
      started.emplace_back(std::string(name), std::move(body));
    });
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& s : started) out.push_back(s.first);
    return out;
  }
};

// A monitor record in a data folder of its own, with a clock standing at kNow, a scripted network
// and the threads it would start kept aside.
struct Monitor : ::testing::Test {
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  ScopedNetSystem net;
  RecordedThreads threads;
  NetStateHandle state;
  // Members are built in declaration order, so the fake clock, network and thread recorder already
  // stand when the state is made. The data folder is set first too, because the history path is
  // derived from it. Geolocation lookups are off in this state's settings.
  Monitor() {
    norvane::set_app_dir_for_tests(dir.path());
    clock->set_unix(kNow);
    state = make_net_state(Json{{"server_geoip", false}});
  }
  std::filesystem::path history_path() const { return norvane::data_dir() / "servidores.json"; }
  // A missing or unreadable file comes back as the string "none", which no written list can equal,
  // so a test can tell "nothing written" from an empty list.
  Json history() { return norvane::read_json_file(history_path()).value_or(Json("none")); }
  std::optional<Endpoint> server() {
    std::lock_guard g(state->lock);
    return state->server;
  }
  // Adds samples as the pinger would, oldest first; nullopt stands for a lost echo.
  void pings(const std::vector<std::optional<double>>& samples) {
    std::lock_guard g(state->lock);
    for (const auto& p : samples) push_ping_sample(state->ping_samples, p);
  }
};

// ---- Detection ----

struct Detection : Monitor {
  // Gives the state a running game with pid 42. A test that replaces the state has to repeat this
  // call, since a new state has no game and the watch picks no server without one.
  Detection() { net_trace_control(state, 42); }
  // One second of traffic: packets (in, out) per endpoint, then the watch's turn.
  void second(std::vector<std::tuple<Endpoint, std::uint64_t, std::uint64_t>> traffic) {
    {
      std::lock_guard g(state->lock);
      state->capturing = true;
      for (const auto& [e, in, out] : traffic) {
        // An endpoint is entered on first use, and the figures are added rather than set, so
        // several rows for the same endpoint in one second sum up.
        auto& sample = state->second_endpoints[e];
        sample.pkts_in += in;
        sample.pkts_out += out;
        // Each packet counts as 100 bytes, which is where the expected byte figures come from: 3
        // packets in and 2 out make 300 and 200 bytes.
        sample.bytes += (in + out) * 100;
        state->second_pkts_in += in;
        state->second_pkts_out += out;
        state->second_bytes_in += in * 100;
        state->second_bytes_out += out * 100;
      }
    }
    // The clock moves before the turn, so the watch sees this traffic at the end of its second.
    // The guard above is already released by then.
    clock->sleep_secs(1.0);
    server_watch_turn(state);
  }
  std::string status() {
    std::lock_guard g(state->lock);
    return state->status;
  }
};

// The score is packets in both directions, averaged over at most the newest five seconds.
// 12+12+12+12+11 = 59 gives 11.8 and no server, while 60 gives 12.0 and a server. The leading 1
// holds the earlier averages down, for example (1+12+12+12+12)/5 = 9.8, so the server may appear
// only after the last second.
TEST_F(Detection, TwelvePacketsASecondOverTheNewestFiveMakeAServer) {
  struct Case { const char* name; std::vector<std::uint64_t> seconds; bool server; };
  const Case cases[] = {{"11.8 over the newest five", {1, 12, 12, 12, 12, 11}, false},
                        {"12.0 over the newest five", {1, 12, 12, 12, 12, 12}, true},
                        {"one second is enough for a new endpoint", {12}, true},
                        {"11 in a first second", {11}, false}};
  for (const auto& c : cases) {
    // Each case needs a state without traffic, or the seconds of the case before would enter its
    // average.
    state = make_net_state(Json::object());
    net_trace_control(state, 42);
    for (const auto n : c.seconds) {
      EXPECT_EQ(server(), std::nullopt) << c.name;
      // The count is split over both directions, 11 into 5 in and 6 out, so the limit is tested on
      // the sum.
      second({{kServerA, n / 2, n - n / 2}});
    }
    EXPECT_EQ(server().has_value(), c.server) << c.name;
    EXPECT_EQ(status(), c.server ? "En partida" : "En menú / sin partida (sin tráfico de juego)") << c.name;
  }
}

TEST_F(Detection, TheHigherOfTwoWinsAndAnOvertakerSwitchesAtOnce) {
  second({{kServerA, 10, 10}, {kServerB, 7, 7}});
  EXPECT_EQ(server(), kServerA);
  ASSERT_EQ(threads.names(), std::vector<std::string>{"server_geo_thread"});
  // Gives A's stay a ping to average; a stay whose samples are all lost leaves no entry, as the
  // History tests show.
  pings({25.0});
  second({{kServerA, 10, 10}, {kServerB, 30, 30}});  // B's score 14+60 over 2 s = 37 > A's 20
  EXPECT_EQ(server(), kServerB);
  const Json h = history();
  ASSERT_TRUE(h.is_array());
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]["ip"], "203.0.113.9");
  EXPECT_EQ(h[0]["port"], 3074);
  EXPECT_EQ(threads.names().size(), 2u);
}

// The server outlives its traffic by eight seconds, while the status falls back at once. Eight
// silent turns put the clock exactly 8.0 s past the last packet, which still keeps it. The extra
// 0.1 s and one more turn make 9.1 s, and it is dropped.
TEST_F(Detection, KeptThroughEightSecondsThenDropped) {
  second({{kServerA, 6, 6}});
  ASSERT_EQ(server(), kServerA);
  for (int i = 1; i <= 8; ++i) second({});
  EXPECT_EQ(server(), kServerA) << "exactly 8.0 s since it was last seen";
  EXPECT_EQ(status(), "En menú / sin partida (sin tráfico de juego)");
  clock->sleep_secs(0.1);
  second({});
  EXPECT_EQ(server(), std::nullopt);
}

// Each endpoint carries 100 packets a second, far over the limit of 12, so it is the address range
// alone that rules them out. They still enter the endpoint history.
TEST_F(Detection, PrivateEndpointsAreKeptButNeverChosen) {
  const Endpoint lan{"192.168.1.9", 3074}, carrier{"100.64.0.1", 3074}, office{"10.1.2.3", 3074};
  second({{lan, 50, 50}, {carrier, 50, 50}, {office, 50, 50}});
  EXPECT_EQ(server(), std::nullopt);
  EXPECT_EQ(status(), "En menú / sin partida (sin tráfico de juego)");
  std::lock_guard g(state->lock);
  EXPECT_EQ(state->endpoint_history.size(), 3u);
}

// A silent endpoint gets an empty sample for every second, so A holds ten samples after one second
// of traffic and nine of silence. The total in is (3 + 9) * 100 = 1200 bytes. The tenth silent
// second pushes out A's last sample with packets, and A is removed, while B keeps its newest ten.
TEST_F(Detection, HistoriesAndSilentEndpoints) {
  second({{kServerA, 3, 2}});
  for (int i = 0; i < 9; ++i) second({{kServerB, 1, 0}});
  {
    std::lock_guard g(state->lock);
    ASSERT_EQ(state->endpoint_history.size(), 2u);
    EXPECT_EQ(state->endpoint_history[kServerA].size(), 10u);
    EXPECT_EQ(state->traffic_history.size(), 10u);
    EXPECT_EQ(state->traffic_history.front().pkts_in, 3u);
    EXPECT_EQ(state->traffic_history.front().bytes_out, 200u);
    EXPECT_EQ(state->total_bytes_in, 1200u);
    EXPECT_EQ(state->packet_window.size(), 6u);
    // The per-second figures are emptied by the turn; left in place, they would be counted again
    // in the next second.
    EXPECT_TRUE(state->second_endpoints.empty());
    EXPECT_EQ(state->second_pkts_in, 0u);
  }
  second({{kServerB, 1, 0}});
  std::lock_guard g(state->lock);
  EXPECT_FALSE(state->endpoint_history.contains(kServerA)) << "ten silent seconds";
  EXPECT_EQ(state->endpoint_history[kServerB].size(), 10u);
}

TEST_F(Detection, StatusWithoutAGameOrWithoutTheCapture) {
  second({{kServerA, 20, 20}});
  ASSERT_EQ(status(), "En partida");
  // Capture off: nothing is decided, the status with a game stays.
  {
    std::lock_guard g(state->lock);
    state->capturing = false;
    state->second_endpoints[kServerB].pkts_in = 5;
  }
  // Twenty seconds is well past the eight after which a silent server is dropped, so keeping it
  // here shows that the turn skips the decision while the capture is off. The counts gathered
  // meanwhile are still thrown away.
  clock->sleep_secs(20);
  server_watch_turn(state);
  EXPECT_EQ(status(), "En partida");
  EXPECT_EQ(server(), kServerA);
  {
    std::lock_guard g(state->lock);
    EXPECT_TRUE(state->second_endpoints.empty());
    // Takes the pid away without net_trace_control, so the cleanup that belongs to a game's end
    // does not run and only the watch's own handling of a missing game is seen.
    state->game_pid.reset();
  }
  server_watch_turn(state);
  EXPECT_EQ(status(), "Esperando al juego…");
  second({{kServerB, 30, 30}});
  EXPECT_EQ(status(), "Esperando al juego…");
  EXPECT_EQ(server(), kServerA) << "without a game the server is left to the game's end";
}

// ---- The kernel-trace assist and the engine's game reports ----

TEST_F(Detection, AssistStartsInTheFifthSecondWithoutOutgoingPackets) {
  ASSERT_EQ(net->trace_starts, 1) << "the game's start started the trace";
  // Ten packets a second stay under the limit of 12, so no server is chosen and the assist is
  // tested alone. The fifth second brings the window to 50 incoming packets and none outgoing.
  for (int i = 1; i <= 4; ++i) second({{kServerA, 10, 0}});
  EXPECT_FALSE(state->etw_assist);
  // Index 1 holds the sent counts and index 0 the received ones. These figures were gathered
  // before the assist began and must not be counted: the total out ends at 640, not 1639.
  norvane::udp_bytes[1] = 999;
  norvane::udp_pkts[1] = 9;
  second({{kServerA, 10, 0}});
  EXPECT_TRUE(state->etw_assist);
  EXPECT_EQ(state->capture_mode, "etw");
  EXPECT_EQ(net->trace_starts, 1) << "the running trace is used as it is";
  EXPECT_EQ(state->traffic_history.back().bytes_out, 0u) << "counters reset as the assist starts";
  norvane::udp_bytes[1] = 640;
  norvane::udp_pkts[1] = 5;
  norvane::udp_bytes[0] = 7;
  // The capture reports no outgoing packets here, so the 640 bytes and 5 packets of this second
  // can come only from the trace counters.
  second({{kServerA, 10, 0}});
  EXPECT_EQ(state->traffic_history.back().bytes_out, 640u);
  EXPECT_EQ(state->traffic_history.back().pkts_out, 5u);
  EXPECT_EQ(norvane::udp_bytes[0].load(), 0u) << "received counts are taken and dropped";
  EXPECT_EQ(state->total_bytes_out, 640u);
}

TEST_F(Detection, OneOutgoingPacketOrTooFewIncomingKeepTheCapture) {
  second({{kServerA, 10, 0}});
  second({{kServerA, 10, 1}});
  for (int i = 0; i < 3; ++i) second({{kServerA, 10, 0}});
  EXPECT_FALSE(state->etw_assist) << "one outgoing packet in the window";
  state = make_net_state(Json::object());
  net_trace_control(state, 42);
  // 9 + 4 * 10 = 49 incoming packets fall one short of the 50 that started the assist in the test
  // before. The sixth second makes 59, so the window reaches back further than five seconds.
  for (int i = 0; i < 5; ++i) second({{kServerA, i == 0 ? 9u : 10u, 0}});
  EXPECT_FALSE(state->etw_assist) << "49 incoming packets";
  second({{kServerA, 10, 0}});
  EXPECT_TRUE(state->etw_assist) << "the newest six seconds hold 59";
}

TEST_F(Detection, AssistWithoutATraceIsUnavailable) {
  net->trace_starts_running = false;
  state = make_net_state(Json::object());
  net_trace_control(state, 42);
  for (int i = 0; i < 5; ++i) second({{kServerA, 10, 0}});
  EXPECT_TRUE(state->etw_assist);
  EXPECT_EQ(state->capture_mode, "no disponible");
  // The three starts are the fixture's own with pid 42, the one for the new state, and the
  // assist's. A trace that failed to start does not stop the assist from being turned on; only the
  // mode tells that it has no source.
  EXPECT_EQ(net->trace_starts, 3) << "game start, then the assist tried again";
  // A trace that ends while assisting turns "etw" into "no disponible".
  net->trace_starts_running = true;
  state = make_net_state(Json::object());
  net_trace_control(state, 42);
  for (int i = 0; i < 5; ++i) second({{kServerA, 10, 0}});
  ASSERT_EQ(state->capture_mode, "etw");
  state->trace_session->running->store(false);
  second({{kServerA, 10, 0}});
  EXPECT_EQ(state->capture_mode, "no disponible");
}

TEST_F(Detection, TheSamePidChangesNothingAnotherResetsTheGameFigures) {
  // 13 incoming packets a second do two things at once: they pass the limit of 12, so A becomes
  // the server, and with nothing outgoing they reach 65 in five seconds, so the assist starts.
  for (int i = 0; i < 5; ++i) second({{kServerA, 13, 0}});
  {
    std::lock_guard g(state->lock);
    state->game_ports = {3074};
    state->download_history = {5};
    state->download_hosts["1.2.3.4"] = 5;
    state->download_total = state->download_peak = 5;
  }
  // Repeating the pid has to be harmless, so neither the traffic nor the download figures may be
  // touched and no second trace may start.
  net_trace_control(state, 42);
  EXPECT_EQ(state->traffic_history.size(), 5u);
  EXPECT_EQ(state->game_ports, std::vector<std::uint16_t>{3074});
  EXPECT_EQ(net->trace_starts, 1);

  // A new pid clears what was measured for the old process, but server, assist and trace carry
  // over. The running trace is pointed at the new process through trace_target_pid instead of
  // being started again.
  net_trace_control(state, 77);
  EXPECT_EQ(state->game_pid, 77u);
  EXPECT_TRUE(state->traffic_history.empty());
  EXPECT_TRUE(state->packet_window.empty());
  EXPECT_TRUE(state->game_ports.empty());
  EXPECT_TRUE(state->download_history.empty());
  EXPECT_TRUE(state->download_hosts.empty());
  EXPECT_EQ(state->total_bytes_in + state->total_bytes_out + state->download_total + state->download_peak, 0u);
  EXPECT_EQ(server(), kServerA) << "a new process of the game keeps the server";
  EXPECT_TRUE(state->etw_assist);
  EXPECT_EQ(state->capture_mode, "etw");
  EXPECT_EQ(norvane::trace_target_pid.load(), 77u);
  EXPECT_EQ(net->trace_starts, 1) << "the running trace is retargeted";
}

TEST_F(Detection, TheGameEndsTheTraceAndTheStay) {
  for (int i = 0; i < 5; ++i) second({{kServerA, 13, 0}});
  pings({30.0});
  // Taken before the call, since the session is gone from the state afterwards and its flag could
  // no longer be reached through it.
  auto running = state->trace_session->running;
  net_trace_control(state, std::nullopt);
  EXPECT_EQ(net->trace_stops, 1);
  EXPECT_FALSE(running->load());
  EXPECT_FALSE(state->trace_session);
  EXPECT_FALSE(state->etw_assist);
  EXPECT_EQ(state->capture_mode, "captura");
  EXPECT_EQ(state->game_pid, std::nullopt);
  EXPECT_EQ(server(), std::nullopt);
  EXPECT_EQ(history().size(), 1u);
  net_trace_control(state, std::nullopt);
  EXPECT_EQ(net->trace_stops, 1) << "no game before and after: nothing to do";
}

TEST_F(Detection, AKeptTraceRunsOnWithTargetZero) {
  // With keep_trace set, the end of the game turns the assist off and sets the target to 0, but
  // leaves the session in the state for the next game.
  norvane::keep_trace = true;
  for (int i = 0; i < 5; ++i) second({{kServerA, 10, 0}});
  net_trace_control(state, std::nullopt);
  EXPECT_EQ(net->trace_stops, 0);
  ASSERT_TRUE(state->trace_session);
  EXPECT_TRUE(state->trace_session->runs());
  EXPECT_EQ(norvane::trace_target_pid.load(), 0u);
  EXPECT_EQ(state->capture_mode, "captura");
  EXPECT_FALSE(state->etw_assist);
  // A kept trace that has ended is not kept.
  net_trace_control(state, 43);
  // Marks the session as ended while the state still holds it. The end of the game then stops it
  // in spite of keep_trace.
  state->trace_session->running->store(false);
  net_trace_control(state, std::nullopt);
  EXPECT_EQ(net->trace_stops, 1);
}

// ---- History ----

struct History : Monitor {
  // Opens a stay of the given length but does not close it: the entry is written by the next
  // server_history_add, whether for another server, the same one or none.
  void stay(const Endpoint& e, double secs, const std::vector<std::optional<double>>& samples,
            Json geo = Json::object(), std::optional<std::string> mode = "direct") {
    // This has to come first, because it clears the geolocation, the ping mode and the samples.
    // Set before it, they would be lost.
    server_history_add(state, e);
    {
      std::lock_guard g(state->lock);
      state->server_geo = std::move(geo);
      state->ping_mode = std::move(mode);
    }
    pings(samples);
    clock->sleep_secs(secs);
  }
};

TEST_F(History, MinutesAndPingRoundedToOneDecimal) {
  struct Case { const char* name; double secs; std::vector<std::optional<double>> pings; Json minutes, ping; };
  // 95 s are 1.583 minutes, written as 1.6, and (20+21+21)/3 = 20.67 becomes 20.7. Lost samples
  // are left out of the mean, so 20.0 and a loss give 20.0. 63 s are 1.05 minutes and become 1.1,
  // and 10.25 becomes 10.3 where rounding halves to even would give 10.2. With every sample lost
  // there is no mean, and no entry is written.
  const Case cases[] = {{"95 s", 95, {20.0, 21.0, 21.0}, 1.6, 20.7},
                        {"2 s", 2, {20.0, std::nullopt}, 0.0, 20.0},
                        {"halves away from zero", 63, {10.25, 10.25}, 1.1, 10.3},
                        {"all lost", 30, {std::nullopt, std::nullopt}, "none", "none"}};
  for (const auto& c : cases) {
    std::filesystem::remove(history_path());
    state = make_net_state(Json::object());
    stay(kServerA, c.secs, c.pings);
    server_history_add(state, std::nullopt);
    const Json h = history();
    if (c.minutes == "none") {
      EXPECT_EQ(h, "none") << c.name;
      continue;
    }
    ASSERT_EQ(h.size(), 1u) << c.name;
    EXPECT_EQ(h[0]["minutes"], c.minutes) << c.name;
    // The comparison by value does not tell 0.0 from 0, so the type is checked as well; the file
    // has to hold a decimal number.
    EXPECT_TRUE(h[0]["minutes"].is_number_float()) << c.name;
    EXPECT_EQ(h[0]["ping"], c.ping) << c.name;
  }
}

TEST_F(History, AnEntryOfAStay) {
  stay(kServerA, 300, {40.0}, Json{{"city", "Fráncfort"}, {"cc", "DE"}, {"country", "Alemania"}, {"org", "AS1"}}, "hop");
  server_history_add(state, kServerB);
  const Json h = history();
  ASSERT_EQ(h.size(), 1u);
  // The time is that of the stay's start, not of its end. The missing region becomes null, and the
  // "cc" of the geolocation is not carried over.
  const Json want = {{"ip", "203.0.113.9"}, {"port", 3074},   {"when", norvane::format_local_time(kNow, "%Y-%m-%d %H:%M")},
                     {"minutes", 5.0},      {"city", "Fráncfort"}, {"region", nullptr}, {"country", "Alemania"},
                     {"org", "AS1"},        {"ping", 40.0},   {"mode", "hop"}};
  // Comparing the text also fixes the order of the keys and 5.0 against 5, which comparing the
  // values could miss.
  EXPECT_EQ(norvane::dump_compact(h[0]), norvane::dump_compact(want));
  std::lock_guard g(state->lock);
  EXPECT_EQ(state->server, kServerB);
  // The new stay begins at the moment the old one closes, 300 s after the start, so no time falls
  // between the two.
  EXPECT_EQ(state->since, kNow + 300);
  EXPECT_EQ(state->last_seen, kNow + 300);
}

TEST_F(History, WithoutModeOrGeolocationTheirKeysAreNull) {
  stay(kServerA, 60, {12.0}, Json::object(), std::nullopt);
  server_history_add(state, std::nullopt);
  const Json e = history()[0];
  for (const char* key : {"city", "region", "country", "org", "mode"}) EXPECT_EQ(e[key], nullptr) << key;
}

TEST_F(History, TheFirstServerWritesNothingAndStartsItsGeolocation) {
  server_history_add(state, std::nullopt);
  EXPECT_TRUE(threads.started.empty()) << "no server, no thread";
  server_history_add(state, kServerA);
  EXPECT_EQ(history(), "none");
  ASSERT_EQ(threads.names(), std::vector<std::string>{"server_geo_thread"});
  // The thread places the new server (here only by its reverse name: lookups are off).
  net->reverse = [](Ipv4 a) -> std::optional<std::string> {
    return a == ip(203, 0, 113, 9) ? std::optional<std::string>("a.example") : std::nullopt;
  };
  // Runs the recorded body on the test's own thread, before the lock below is taken, so its result
  // is there once the call returns.
  threads.started[0].second();
  std::lock_guard g(state->lock);
  EXPECT_EQ(state->server_geo, Json({{"host", "a.example"}}));
}

TEST_F(History, ASwitchResetsWhatBelongedToTheOldServer) {
  stay(kServerA, 10, {1.0});
  {
    std::lock_guard g(state->lock);
    state->ping_hop = Json{{"ip", "198.51.100.1"}};
    state->route = Json{{"ok", true}};
    state->server_geo = Json{{"city", "X"}};
  }
  server_history_add(state, kServerA);
  EXPECT_EQ(history().size(), 1u) << "the same server still closes a stay";
  std::lock_guard g(state->lock);
  EXPECT_EQ(state->server, kServerA);
  EXPECT_TRUE(state->ping_samples.empty());
  EXPECT_FALSE(state->ping_mode);
  EXPECT_FALSE(state->ping_hop);
  EXPECT_FALSE(state->route);
  EXPECT_EQ(state->server_geo, Json::object());
}

TEST_F(History, FortyNewestFirst) {
  // Each stay closes the one before it and the call after the loop closes the last, which makes 41
  // entries. The oldest, ending in .0, falls off the end of the list.
  for (int i = 0; i < 41; ++i) stay(Endpoint{"203.0.113." + std::to_string(i), 3074}, 60, {double(i)});
  server_history_add(state, std::nullopt);
  const Json h = history();
  ASSERT_EQ(h.size(), 40u);
  EXPECT_EQ(h.front()["ip"], "203.0.113.40");
  EXPECT_EQ(h.back()["ip"], "203.0.113.1");
}

TEST_F(History, AFileThatIsNoListStartsANewOne) {
  // Valid JSON of the wrong kind, an object or a string, is treated like text that does not parse:
  // the old content is replaced and the new entry stands alone.
  for (const char* old : {R"({"ip":"1.2.3.4"})", "[broken", "\"x\""}) {
    norvane::testing::write_file(history_path(), old);
    stay(kServerA, 60, {10.0});
    server_history_add(state, std::nullopt);
    EXPECT_EQ(history().size(), 1u) << old;
  }
}

TEST_F(History, TheFileIsWhatPythonWrites) {
  // An older file with values of every kind, kept as read behind the new entry.
  norvane::testing::write_file(history_path(),
                               R"([{"ip":"1.2.3.4","port":1,"when":"2024-01-02 03:04","minutes":1e16,"city":"Zürich",)"
                               R"("region":{},"country":[],"org":"O\"\\\n\u0001","ping":1e-05,"mode":null,)"
                               R"("extra":[[1,{"a":[true,false]}],-0.0,12345678901234567890,0.1]}])");
  stay(kServerA, 95, {20.0, 21.0, 21.0}, Json{{"city", "São Paulo"}, {"country", "Brasil"}});
  server_history_add(state, std::nullopt);
  const auto text = norvane::read_file_bytes(history_path());
  ASSERT_TRUE(text);
  EXPECT_NE(text->back(), '\n');
  const auto out = dir.path() / "python.json";
  // Python reads the written file and dumps it again, and both texts must match byte for byte. The
  // older entry covers what formatters do differently: exponents, a negative zero, an integer
  // beyond the signed 64-bit range, escapes, and empty lists and objects. newline='' keeps Python
  // from translating line ends on Windows.
  const auto python = norvane::testing::run_python(
      "import json\n"
      "entries = json.load(open(r'" + history_path().string() + "', encoding='utf-8'))\n"
      "open(r'" + out.string() + "', 'w', encoding='utf-8', newline='').write("
      "json.dumps(entries, indent=2, ensure_ascii=False))\n");
  if (!python) GTEST_SKIP() << "no python3 here";
  EXPECT_EQ(*text, norvane::read_file_bytes(out).value_or(""));
  EXPECT_EQ(server_history_text(Json::array()), "[]");
}

TEST_F(History, ThroughATemporaryFile) {
  stay(kServerA, 60, {10.0});
  server_history_add(state, std::nullopt);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(norvane::data_dir())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"servidores.json"}) << "no temporary file is left";
}

// ---- Server pinger ----

// The server pinger against a scripted route: the server answers direct echoes when `server_rtt`
// is set; `hops` answers by time-to-live (router address, time, and whether it is the server).
struct ServerPing : Monitor {
  ScriptedIcmp icmp;
  ServerPingerMemory memory;
  std::optional<std::uint32_t> server_rtt;
  std::map<int, norvane::IcmpAnswer> hops;
  // Fake seconds that each echo takes. A turn with one echo thus has 0.8 s of its second left.
  double echo_secs = 0.2;
  ServerPing() {
    icmp.answer = [this](const EchoCall& c) -> std::optional<norvane::IcmpAnswer> {
      clock->sleep_secs(echo_secs);
      // An echo with a time-to-live belongs to the route search and is answered from hops alone,
      // even if it is aimed at the server.
      if (c.ttl) {
        auto it = hops.find(*c.ttl);
        if (it == hops.end()) return std::nullopt;
        return it->second;
      }
      if (c.target == ip(203, 0, 113, 9))
        return server_rtt ? std::optional<norvane::IcmpAnswer>({c.target, 0, *server_rtt}) : std::nullopt;
      for (const auto& [ttl, hop] : hops)
        if (hop.from == c.target) return norvane::IcmpAnswer{c.target, 0, hop.rtt_ms + 1};
      return std::nullopt;
    };
    server_history_add(state, kServerA);
  }
  void route(std::initializer_list<std::tuple<int, Ipv4, std::uint32_t, bool>> answers) {
    for (const auto& [ttl, from, rtt, reached] : answers)
      hops[ttl] = norvane::IcmpAnswer{from, reached ? norvane::kIcmpSuccess : norvane::kIcmpTtlExpiredTransit, rtt};
  }
  // Returns the seconds the pinger would sleep before its next turn. They are not slept here, so
  // only the echoes move the clock.
  double turn() { return server_pinger_turn(*state, memory, icmp); }
  std::optional<std::string> mode() {
    std::lock_guard g(state->lock);
    return state->ping_mode;
  }
  std::deque<std::optional<double>> ring() {
    std::lock_guard g(state->lock);
    return state->ping_samples;
  }
};

TEST_F(ServerPing, DirectEchoOnceASecond) {
  server_rtt = 31;
  EXPECT_NEAR(turn(), 0.8, 1e-6);
  EXPECT_EQ(mode(), "direct");
  ASSERT_EQ(icmp.calls.size(), 1u);
  EXPECT_EQ(icmp.calls[0].target, ip(203, 0, 113, 9));
  EXPECT_EQ(icmp.calls[0].payload, "tervalune-ping!!");
  EXPECT_EQ(icmp.calls[0].timeout_ms, 900u);
  EXPECT_EQ(ring(), (std::deque<std::optional<double>>{31.0}));
}

TEST_F(ServerPing, ASilentServerIsMeasuredThroughTheFarthestPublicRouter) {
  // The search has to settle on hop 4. Hops 1, 2 and 6 are in private or carrier ranges, yet hop 6
  // still counts for total_hops. The silence at hop 5 does not end the scan, because hop 6 answers
  // after it.
  route({{1, ip(192, 168, 1, 1), 1, false},
         {2, ip(100, 64, 0, 1), 5, false},
         {3, ip(198, 51, 100, 1), 9, false},
         {4, ip(198, 51, 100, 2), 12, false},
         {6, ip(10, 0, 0, 1), 14, false}});
  for (int i = 1; i <= 4; ++i) EXPECT_NEAR(turn(), 0.8, 1e-6);
  EXPECT_EQ(ring(), (std::deque<std::optional<double>>(4, std::nullopt)));
  // The fifth failed direct echo starts the search in the same turn. Eleven echoes of 0.2 s take
  // 2.2 s, more than the second a turn has.
  EXPECT_EQ(turn(), 0.0) << "the search turn leaves no sleep";
  ASSERT_EQ(mode(), "hop");
  EXPECT_TRUE(ring().empty());
  {
    std::lock_guard g(state->lock);
    EXPECT_EQ(norvane::dump_compact(*state->ping_hop),
              R"({"ip":"198.51.100.2","n":4,"rtt":12.0,"total_hops":6,"reached":false})");
  }
  // Hops 7 to 10 are silent after a public router: the scan stops there.
  ASSERT_EQ(icmp.calls.size(), 5u + 10u);
  EXPECT_EQ(icmp.calls.back().ttl, 10);
  EXPECT_EQ(icmp.calls.back().payload, "tervalune-trace!");
  EXPECT_EQ(icmp.calls.back().timeout_ms, 800u);
  turn();
  EXPECT_EQ(icmp.calls.back().target, ip(198, 51, 100, 2));
  // 12 ms in the search plus the one added for a direct echo. The lost samples of the direct mode
  // were cleared at the change and do not count against the router.
  EXPECT_EQ(ring(), (std::deque<std::optional<double>>{13.0}));
}

TEST_F(ServerPing, OnlyPrivateRoutersMeanNoMeasurement) {
  route({{1, ip(192, 168, 1, 1), 1, false}, {2, ip(10, 0, 0, 1), 3, false}});
  for (int i = 0; i < 5; ++i) turn();
  EXPECT_EQ(mode(), "none");
  // Silence ends the scan early only after a public router has answered. Here there is none, so
  // the search runs through all 30 values.
  EXPECT_EQ(icmp.calls.size(), 5u + 30u) << "every time-to-live is tried";
  {
    std::lock_guard g(state->lock);
    EXPECT_FALSE(state->ping_hop);
  }
  for (int i = 0; i < 3; ++i) turn();
  EXPECT_EQ(icmp.calls.size(), 35u) << "no further echo to this server";
  EXPECT_TRUE(ring().empty());
}

TEST_F(ServerPing, TheServerAnsweringTheSearchIsPingedThroughItsOwnAddress) {
  // The server stays silent to direct echoes but answers the search at hop 6. That wins over the
  // public router at hop 2 and ends the scan, so the router scripted at hop 7 does not appear in
  // total_hops.
  route({{2, ip(198, 51, 100, 1), 9, false}, {6, ip(203, 0, 113, 9), 20, true}, {7, ip(198, 51, 100, 3), 1, false}});
  for (int i = 0; i < 5; ++i) turn();
  ASSERT_EQ(mode(), "hop");
  std::lock_guard g(state->lock);
  EXPECT_EQ(norvane::dump_compact(*state->ping_hop), R"({"ip":"203.0.113.9","n":6,"total_hops":6,"reached":true})");
  EXPECT_EQ(hop_ip(*state->ping_hop), "203.0.113.9");
}

TEST_F(ServerPing, OneAnswerKeepsDirectModeForAHundredAndTwentyLostSamples) {
  route({{3, ip(198, 51, 100, 1), 9, false}});
  server_rtt = 20;
  turn();
  server_rtt.reset();
  // The ring holds 120 samples, so the last of these turns pushes the one answer out. That turn
  // still stays in direct mode; the next one finds no answer left and searches.
  for (int i = 0; i < 120; ++i) turn();
  EXPECT_EQ(mode(), "direct");
  EXPECT_EQ(ring(), (std::deque<std::optional<double>>(120, std::nullopt)));
  turn();
  EXPECT_EQ(mode(), "hop") << "the answer has left the ring";
}

TEST_F(ServerPing, ANewServerStartsDirectEvenWhilePaused) {
  route({{1, ip(192, 168, 1, 1), 1, false}});
  for (int i = 0; i < 5; ++i) turn();
  ASSERT_EQ(mode(), "none");
  const auto calls = icmp.calls.size();
  server_history_add(state, kServerB);
  // This flag is not a member of the fixture, so it is set back by hand before the rest of the
  // test runs.
  probes_paused = true;
  EXPECT_EQ(turn(), 0.5);
  EXPECT_EQ(mode(), "direct");
  EXPECT_EQ(icmp.calls.size(), calls);
  probes_paused = false;
  turn();
  EXPECT_EQ(icmp.calls.back().target, ip(198, 51, 100, 7));
  // After a change of server the count starts again: the fifth failure searches.
  for (int i = 0; i < 4; ++i) turn();
  EXPECT_EQ(mode(), "none");
}

TEST_F(ServerPing, NoServerNoEcho) {
  server_history_add(state, std::nullopt);
  EXPECT_EQ(turn(), 1.0);
  EXPECT_TRUE(icmp.calls.empty());
  EXPECT_FALSE(memory.last);
}

TEST_F(ServerPing, ASampleOfAServerReplacedDuringTheEchoIsDropped) {
  server_rtt = 30;
  turn();
  // Changes the server while the echo is under way, as the watch could do from its own thread. The
  // answer belongs to A, but the ring by then belongs to B.
  icmp.answer = [this](const EchoCall& c) -> std::optional<norvane::IcmpAnswer> {
    server_history_add(state, kServerB);
    return norvane::IcmpAnswer{c.target, 0, 30};
  };
  turn();
  EXPECT_TRUE(ring().empty()) << "the new server's ring starts empty";
}

TEST(ServerPinger, WithoutIcmpTheThreadEnds) {
  ScopedNetSystem net;
  // Runs on the test's own thread, so it has to return by itself after the single attempt to open;
  // a loop that kept trying would hang the test.
  server_pinger(std::make_shared<NetState>());
  EXPECT_EQ(net->icmp_opens, 1);
}

TEST(ServerPinger, HopAddress) {
  // Only an object whose "ip" is a string yields an address. A number, a missing key or a value
  // that is no object gives nullopt instead of an exception.
  EXPECT_EQ(hop_ip(Json{{"ip", "1.2.3.4"}, {"n", 3}}), "1.2.3.4");
  EXPECT_EQ(hop_ip(Json{{"ip", 5}}), std::nullopt);
  EXPECT_EQ(hop_ip(Json{{"n", 3}}), std::nullopt);
  EXPECT_EQ(hop_ip(Json::array()), std::nullopt);
}

}  // namespace
}  // namespace tervalune
