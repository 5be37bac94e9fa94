/*
 * Drives the network monitor one turn at a time, without its threads and mostly without a real
 * network. Thread starts are recorded by name, while the fake network system, capture, ICMP and
 * clock supply what each turn sees. A turn returns the seconds its thread should sleep, so most
 * tests check that figure together with what was left in NetState or the pinger. The order of the
 * sections follows the data: ping samples, start-up, the game's ports, the packets on those ports,
 * and the download counters fed by the trace. State kept for the whole process is reset after each
 * test by the registration at the end.
 */
#include "network/netgame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/appcontext.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/i18n.h"
#include "child_process.h"
#include "norvane-core/files/datadir.h"
#include "norvane-sys/net.h"
#include "net_fakes.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::Ipv4;
using norvane::testing::ScopedNetSystem;
using norvane::testing::ScriptedCapture;
using norvane::testing::ScriptedIcmp;
using norvane::testing::udp_packet;

// A short name for the address helper that can also be used in the constant expressions of the
// Sniffer fixture.
constexpr auto ip = norvane::testing::ipv4;

// Records the threads the monitor starts instead of starting them.
struct RecordedThreads {
  std::vector<std::string> names;
  // The starter holds a pointer to this object, so the object must live as long as anything may
  // start a thread through it. The thread's function is dropped, which leaves the test free to run
  // a turn itself. Creating a second object replaces the starter, and the names then go to the new
  // one.
  RecordedThreads() {
    set_net_thread_starter_for_tests([this](std::string_view name, std::function<void()>) {
      names.emplace_back(name);
    });
  }
};

// ---- Ping statistics ----

PingerHandle pinger_with(std::initializer_list<std::optional<double>> samples) {
  // Builds a pinger with a ready ring: a number is a reply time and nullopt a lost echo. It goes
  // through push_ping_sample, so the ring's limit applies here too.
  auto p = std::make_shared<Pinger>("t");
  for (const auto& s : samples) push_ping_sample(p->samples, s);
  return p;
}

TEST(PingStats, EarlyFormWhileTheRingIsEmpty) {
  Pinger p("t");
  // Before the first sample there is nothing to average, so the reply has just the host and a null
  // last value.
  EXPECT_EQ(norvane::dump_compact(pinger_stats_json(p)), R"({"host":"t","last":null})");
}

TEST(PingStats, LostSamplesAreSkippedByTheJitter) {
  // The average is (10 + 14) / 2 = 12. The jitter is the step between the two replies on either
  // side of the loss, 14 - 10 = 4, and one loss in three gives 33.3 percent. The lost sample still
  // keeps its place in the series as null.
  auto p = pinger_with({10.0, std::nullopt, 14.0});
  EXPECT_EQ(norvane::dump_compact(pinger_stats_json(*p)),
            R"({"host":"t","last":14.0,"avg":12.0,"min":10.0,"max":14.0,"jitter":4.0,"loss":33.333333333333336,)"
            R"("series":[10.0,null,14.0]})");
}

TEST(PingStats, EverySampleLost) {
  // With no reply at all the average and the limits are null, but the jitter is 0 and not null.
  auto p = pinger_with({std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(norvane::dump_compact(pinger_stats_json(*p)),
            R"({"host":"t","last":null,"avg":null,"min":null,"max":null,"jitter":0.0,"loss":100.0,)"
            R"("series":[null,null,null]})");
}

TEST(PingStats, WindowOfTheNewestSixtyOutOfOneHundredTwenty) {
  Pinger p("t");
  // The samples are 1 to 120, which fills the ring, and the statistics use the newest sixty, 61 to
  // 120. Neighbours differ by 1, hence the jitter.
  for (int i = 1; i <= 120; ++i) push_ping_sample(p.samples, double(i));
  auto stats = pinger_stats_json(p);
  ASSERT_EQ(stats["series"].size(), 60u);
  EXPECT_EQ(stats["series"].front(), 61.0);
  EXPECT_EQ(stats["min"], 61.0);
  EXPECT_EQ(stats["jitter"], 1.0);
  EXPECT_EQ(stats["loss"], 0.0);
  push_ping_sample(p.samples, std::nullopt);
  EXPECT_EQ(p.samples.size(), 120u);
  EXPECT_EQ(p.samples.front(), 2.0) << "the 121st sample drops the oldest";
  stats = pinger_stats_json(p);
  EXPECT_EQ(stats["last"], nullptr);
  // The lost sample takes the last place of the window, so its start moves from 61 to 62.
  EXPECT_EQ(stats["series"].front(), 62.0);
}

// ---- Pinger turns ----

struct PingerTurn : ::testing::Test {
  norvane::testing::ScopedFakeClock clock;
  ScopedNetSystem net;
  ScriptedIcmp icmp;
  Pinger pinger{"203.0.113.9"};
  double echo_secs = 0.3;
  PingerTurn() {
    // The scripted echo moves the fake clock by echo_secs before it answers. That is how the turn
    // sees an echo taking time, while the 21 ms in the answer is what ends up as the sample.
    icmp.answer = [this](const norvane::testing::EchoCall& c) -> std::optional<norvane::IcmpAnswer> {
      clock->sleep_secs(echo_secs);
      return norvane::IcmpAnswer{c.target, norvane::kIcmpSuccess, 21};
    };
  }
};

TEST_F(PingerTurn, DisabledOrPausedSendsNothing) {
  EXPECT_EQ(pinger_turn(pinger, icmp), 2.0);
  pinger.enabled = true;
  // A pause is looked at before the switch: enabled or not, a paused pinger comes back after 0.5
  // s, and a disabled one that is not paused after 2 s.
  probes_paused = true;
  EXPECT_EQ(pinger_turn(pinger, icmp), 0.5);
  pinger.enabled = false;
  EXPECT_EQ(pinger_turn(pinger, icmp), 0.5);
  EXPECT_TRUE(icmp.calls.empty());
  EXPECT_TRUE(pinger.samples.empty());
}

TEST_F(PingerTurn, OneEchoASecond) {
  pinger.enabled = true;
  // An echo of 0.3 s leaves 0.7 s of the second to sleep, so echoes start one second apart. The
  // comparison allows for rounding in the clock's sums.
  EXPECT_NEAR(pinger_turn(pinger, icmp), 0.7, 1e-6);
  ASSERT_EQ(icmp.calls.size(), 1u);
  EXPECT_EQ(icmp.calls[0].target, ip(203, 0, 113, 9));
  EXPECT_EQ(icmp.calls[0].timeout_ms, 1000u);
  echo_secs = 1.2;
  // No answer this time, after 1.2 s. The remaining sleep would be -0.2 and is held at 0, and the
  // turn stores a lost sample after the 21 of the first one.
  icmp.answer = [this](const norvane::testing::EchoCall&) -> std::optional<norvane::IcmpAnswer> {
    clock->sleep_secs(echo_secs);
    return std::nullopt;
  };
  EXPECT_EQ(pinger_turn(pinger, icmp), 0.0) << "an echo of a second or more leaves no sleep";
  EXPECT_EQ(pinger.samples, (std::deque<std::optional<double>>{21.0, std::nullopt}));
}

TEST(Pinger, WithoutIcmpRightsTheThreadEndsAndNothingIsMeasured) {
  ScopedNetSystem net;  // opens no ICMP handle
  RecordedThreads threads;
  auto p = spawn_pinger("t");
  EXPECT_EQ(threads.names, std::vector<std::string>{"pinger"});
  EXPECT_FALSE(p->enabled.load());
  p->enabled = true;
  // Called on the test's own thread, so a loop that did not end when the ICMP handle cannot be
  // opened would hang the test here.
  pinger_thread(p);  // returns at once
  EXPECT_EQ(net->icmp_opens, 1);
  EXPECT_EQ(norvane::dump_compact(pinger_stats_json(*p)), R"({"host":"t","last":null})");
}

// ---- Start ----

struct NetStart : ::testing::Test {
  norvane::testing::ScratchDir dir;
  RecordedThreads threads;
  // The app directory is a scratch folder, so the geolocation cache is read from there and not
  // from the user's data.
  NetStart() { norvane::set_app_dir_for_tests(dir.path()); }
};

TEST_F(NetStart, InternetPingerTarget) {
  // A target that is missing or is not text, such as 9, falls back to 1.1.1.1.
  struct Case { Json config; const char* target; };
  const Case cases[] = {{Json{{"ping_target", "8.8.4.4"}}, "8.8.4.4"},
                        {Json::object(), "1.1.1.1"},
                        {Json{{"ping_target", 9}}, "1.1.1.1"}};
  for (const auto& c : cases) {
    // The internet pinger is kept for the whole process, so each case has to forget the one
    // before. The new recorder then receives this case's thread names instead of the fixture's.
    netgame_reset_for_tests();
    RecordedThreads started;
    auto p = start_inet_pinger(c.config);
    EXPECT_EQ(p->target, c.target);
    EXPECT_EQ(inet_pinger(), p);
    EXPECT_EQ(started.names, std::vector<std::string>{"pinger"});
  }
}

TEST_F(NetStart, PollersOnlyWhenServerWatchIsNotFalse) {
  // The lists are compared in order, so this is also the order in which the threads must be
  // started.
  const std::vector<std::string> pollers = {"traffic_sniffer", "udp_ports_poller", "server_watch", "server_pinger",
                                            "route_watch", "rate_ticker"};
  // Only the value false turns the watch off; a missing key or the text "yes" leaves it on. The
  // thread for the own address needs both the watch and geolocation, so the last case starts
  // neither although server_geoip is true.
  struct Case { const char* name; Json config; bool started; bool own_geo; };
  const Case cases[] = {{"false", Json{{"server_watch", false}}, false, false},
                        {"missing", Json::object(), true, true},
                        {"yes", Json{{"server_watch", "yes"}}, true, true},
                        {"true", Json{{"server_watch", true}}, true, true},
                        {"no geolocation", Json{{"server_geoip", false}}, true, false},
                        {"neither", Json{{"server_watch", false}, {"server_geoip", true}}, false, false}};
  for (const auto& c : cases) {
    netgame_reset_for_tests();
    RecordedThreads started;
    start_inet_pinger(c.config);
    auto s = start_net_monitor(c.config);
    // The state is published even when the pollers are not started, so its readers find the
    // waiting text in both cases.
    EXPECT_EQ(net_state(), s) << c.name;
    std::vector<std::string> want = {"pinger"};
    if (c.started) want.insert(want.end(), pollers.begin(), pollers.end());
    if (c.own_geo) want.push_back("own_ip_geo_thread");
    EXPECT_EQ(started.names, want) << c.name;
    EXPECT_EQ(s->status, "Esperando al juego…");
    EXPECT_EQ(s->capture_mode, "captura");
    EXPECT_FALSE(s->capturing);
  }
}

TEST_F(NetStart, GeolocationCacheAndFlag) {
  const auto cache = norvane::data_dir() / "geoip_cache.json";
  // A cache that is missing, broken or not an object gives an empty one, so a damaged file does
  // not stop the start.
  struct Case { const char* file; Json want; };
  const Case cases[] = {{nullptr, Json::object()},
                        {"[1,2]", Json::object()},
                        {"{broken", Json::object()},
                        {R"({"203.0.113.9":{"city":"Madrid"}})", Json{{"203.0.113.9", {{"city", "Madrid"}}}}}};
  for (const auto& c : cases) {
    std::filesystem::remove(cache);
    if (c.file) norvane::testing::write_file(cache, c.file);
    auto s = make_net_state(Json::object());
    EXPECT_EQ(s->geo_cache, c.want) << (c.file ? c.file : "none");
    EXPECT_EQ(s->geo_cache_path, cache);
    EXPECT_EQ(s->data_dir, norvane::data_dir());
  }
  EXPECT_TRUE(make_net_state(Json::object())->server_geoip);
  // As with the watch, text such as "no" does not switch geolocation off; the value false does.
  EXPECT_TRUE(make_net_state(Json{{"server_geoip", "no"}})->server_geoip);
  EXPECT_FALSE(make_net_state(Json{{"server_geoip", false}})->server_geoip);
}

TEST_F(NetStart, GatewayPingerOnceWithTheInternetPingersSwitch) {
  EXPECT_FALSE(start_gateway_pinger(""));
  EXPECT_EQ(gw_pinger(), nullptr);
  auto inet = start_inet_pinger(Json::object());
  // The gateway pinger takes over the internet pinger's switch at the moment it starts, so it must
  // be set before the call.
  inet->enabled = true;
  EXPECT_TRUE(start_gateway_pinger("192.168.1.1"));
  const auto gw = gw_pinger();
  ASSERT_TRUE(gw);
  EXPECT_EQ(gw->target, "192.168.1.1");
  EXPECT_TRUE(gw->enabled.load());
  EXPECT_FALSE(start_gateway_pinger("192.168.0.1")) << "a later gateway starts nothing";
  EXPECT_EQ(gw_pinger(), gw);
  EXPECT_EQ(threads.names, (std::vector<std::string>{"pinger", "pinger"}));
}

TEST_F(NetStart, GatewayPingerBeforeTheInternetPingerStartsDisabled) {
  EXPECT_TRUE(start_gateway_pinger("192.168.1.1"));
  // There is no internet pinger yet whose switch could be taken over, so the new pinger starts
  // off.
  EXPECT_FALSE(gw_pinger()->enabled.load());
}

// ---- UDP ports ----

TEST(UdpPorts, OnlyWhileAGameIsFollowed) {
  ScopedNetSystem net;
  net->ports = {3074, 3074};
  NetState s;
  // The 9 is a leftover from before. Without a followed game the turn neither reads the table nor
  // clears the list.
  s.game_ports = {9};
  udp_ports_turn(s);
  EXPECT_EQ(s.game_ports, std::vector<std::uint16_t>{9});
  EXPECT_EQ(net->ports_reads, 0);
  s.game_pid = 42;
  udp_ports_turn(s);
  // The same port twice is kept as two entries, one for each row of the table.
  EXPECT_EQ(s.game_ports, (std::vector<std::uint16_t>{3074, 3074}));
  net->ports = {};
  udp_ports_turn(s);
  EXPECT_TRUE(s.game_ports.empty()) << "an unreadable table empties the list";
}

TEST(UdpPorts, TheSamePortOnTwoAddressesOfARealProcess) {
  // A child holds one port on two loopback addresses and writes it down.
  norvane::testing::ScratchDir dir;
  const auto port_file = dir.path() / "port";
  norvane::testing::ChildProcess child(
      "python3", {"-c",
                  "import socket,sys,time\n"
                  "a=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);a.bind(('127.0.0.1',0))\n"
                  "p=a.getsockname()[1]\n"
                  "b=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);b.bind(('127.0.0.2',p))\n"
                  "open(sys.argv[1]+'.tmp','w').write(str(p));import os;os.rename(sys.argv[1]+'.tmp',sys.argv[1])\n"
                  "time.sleep(30)\n",
                  port_file.string()});
  if (!child.started()) GTEST_SKIP() << "no python3 here";
  std::optional<std::string> port_text;
  // Waits at most 100 times 50 ms, about five seconds, and gives up sooner if the child ends, for
  // example when the second bind fails.
  for (int i = 0; i < 100 && !port_text && child.running(); ++i) {
    port_text = norvane::read_file_bytes(port_file);
    if (!port_text) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!port_text) GTEST_SKIP() << "the child could not hold its port";
  const auto port = static_cast<std::uint16_t>(std::stoi(*port_text));
  NetState s;
  s.game_pid = child.pid();
  // No fake network system is set in this test, so the turn looks up the child's process in the
  // system's own port table.
  udp_ports_turn(s);
  EXPECT_EQ(s.game_ports, (std::vector<std::uint16_t>{port, port}));
}


// ---- Traffic capture ----

struct Sniffer : ::testing::Test {
  // The local machine and the game server as seen in the packets. Which of them is the source
  // decides whether a packet counts as out or in.
  static constexpr Ipv4 kLocal = ip(192, 168, 1, 5);
  static constexpr Ipv4 kServer = ip(203, 0, 113, 9);
  norvane::testing::ScopedFakeClock clock;
  ScopedNetSystem net;
  NetState s;
  std::deque<std::vector<std::uint8_t>> packets;
  std::function<void()> on_receive;
  bool capturing_seen = false;
  std::vector<std::vector<std::uint16_t>> ports_told;
  Sniffer() {
    net->local = kLocal;
    // The capture is built when the turn opens its window, so packets and on_receive have to be
    // set before the turn is called.
    net->make_capture = [this] {
      auto socket = std::make_unique<ScriptedCapture>(packets);
      socket->on_ports = [this](std::vector<std::uint16_t> ports) { ports_told.push_back(std::move(ports)); };
      socket->on_receive = [this] {
        {
          // The lock is released before on_receive is called, because the hooks in the tests take
          // the same lock to change the ports or the followed game.
          std::lock_guard g(s.lock);
          capturing_seen = capturing_seen || (s.capturing && !s.capture_error);
        }
        if (on_receive) on_receive();
      };
      return socket;
    };
    // A followed game with one known port is what lets a turn open a window; tests that need an
    // idle monitor take it away again.
    s.game_pid = 42;
    s.game_ports = {3074};
  }
};

TEST_F(Sniffer, APacketOutAndItsReplyInOneSecond) {
  // An IPv4 header of 20 bytes, a UDP header of 8 and a payload of 2 make 30 bytes; the reply with
  // 10 makes 38. These are the sizes counted below.
  packets.push_back(udp_packet(kLocal, 3074, kServer, 30000, 2));
  packets.push_back(udp_packet(kServer, 30000, kLocal, 3074, 10));
  packets.push_back(udp_packet(ip(192, 168, 1, 7), 3074, ip(192, 168, 1, 8), 30000));  // two other hosts
  packets.push_back(udp_packet(kLocal, 5353, kServer, 30000));                          // not a game port
  // The 15 is the header length in words of four bytes, so 60 bytes, and the UDP header brings it
  // to 68. One byte less and the ports cannot be read in full, so the packet must be dropped.
  auto cut = udp_packet(kServer, 30000, kLocal, 3074, 0, 15);
  cut.pop_back();  // a 60-byte header needs 68 bytes
  packets.push_back(cut);
  // An error from an earlier attempt, to show that a window that opens clears it.
  s.capture_error = "old";
  EXPECT_EQ(traffic_sniffer_turn(s), 0.0);
  EXPECT_TRUE(capturing_seen) << "capturing, with the old error cleared, during the window";
  EXPECT_FALSE(s.capturing);
  EXPECT_FALSE(s.capture_error);
  ASSERT_EQ(s.second_endpoints.size(), 1u);
  // Both directions are gathered under the remote side, so the request and its reply meet in one
  // entry.
  const auto& e = s.second_endpoints.at(Endpoint{"203.0.113.9", 30000});
  EXPECT_EQ(e.pkts_out, 1u);
  EXPECT_EQ(e.pkts_in, 1u);
  EXPECT_EQ(e.bytes, 30u + 38u);
  EXPECT_EQ(s.second_bytes_out, 30u);
  EXPECT_EQ(s.second_bytes_in, 38u);
  EXPECT_EQ(s.second_pkts_out, 1u);
  EXPECT_EQ(s.second_pkts_in, 1u);
  EXPECT_GE(clock->monotonic_secs(), 1000.0 + 15.0) << "one window lasts 15 s";
}

// The capture is told the game's ports when the window opens and whenever the port poller finds
// others, so a system that filters in the kernel passes on the game's packets alone.
TEST_F(Sniffer, TheCaptureIsToldTheGamesPortsAsTheyChange) {
  int receives = 0;
  on_receive = [&] {
    std::lock_guard g(s.lock);
    // The ports change on the third receive and again on the sixth. The window goes on receiving
    // in between, yet the capture is told three times in all: at the opening and at the two
    // changes.
    if (++receives == 3) s.game_ports = {3074, 3075};
    if (receives == 6) s.game_ports = {};
  };
  // Sent to 3075, which joins the list at the third receive. The packet is read before that, when
  // the list still holds just 3074.
  packets.push_back(udp_packet(kServer, 30000, kLocal, 3075));
  EXPECT_EQ(traffic_sniffer_turn(s), 0.0);
  EXPECT_EQ(ports_told, (std::vector<std::vector<std::uint16_t>>{{3074}, {3074, 3075}, {}}));
  EXPECT_EQ(s.second_pkts_in, 0u) << "a packet of a port the game did not hold yet is not counted";
}

TEST_F(Sniffer, TheWindowEndsWithTheGameOrAPause) {
  struct Case { const char* name; std::function<void(NetState&)> stop; };
  const Case cases[] = {{"game ended", [](NetState& st) { st.game_pid.reset(); }},
                        {"paused", [](NetState&) { probes_paused = true; }}};
  for (const auto& c : cases) {
    // The case before may have ended the game or set the pause, so both are put back before a new
    // window opens.
    s.game_pid = 42;
    probes_paused = false;
    int receives = 0;
    on_receive = [&] {
      if (++receives == 2) {
        std::lock_guard g(s.lock);
        c.stop(s);
      }
    };
    const double started = clock->monotonic_secs();
    EXPECT_EQ(traffic_sniffer_turn(s), 0.0) << c.name;
    // The stop comes during the second receive, and there must be no third. The window is left at
    // once instead of running out its 15 seconds.
    EXPECT_EQ(receives, 2) << c.name;
    EXPECT_LT(clock->monotonic_secs() - started, 15.0) << c.name;
    EXPECT_FALSE(s.capturing) << c.name;
  }
}

TEST_F(Sniffer, FailuresAreShownAndRetriedAfterTenSeconds) {
  // With nothing to build a capture from, opening fails and the message carries the socket's error
  // number. The return value is the ten-second wait before the next attempt.
  net->make_capture = nullptr;
  EXPECT_EQ(traffic_sniffer_turn(s), 10.0);
  EXPECT_EQ(s.capture_error, "No se pudo observar el tráfico de red (socket 10013). Requiere administrador.");
  EXPECT_FALSE(s.capturing);
  // Without a local address the turn stops earlier and gives another reason, so the count of
  // opened captures stays at the 1 from the first attempt.
  net->local.reset();
  EXPECT_EQ(traffic_sniffer_turn(s), 10.0);
  EXPECT_EQ(s.capture_error, "No se pudo observar el tráfico de red (sin red). Requiere administrador.");
  EXPECT_EQ(net->capture_opens, 1) << "no socket without a local address";
}

TEST(SnifferText, TheReasonIsTranslatedWithTheMessage) {
  // The reason sits inside a longer sentence, so both have to be translated: "sin red" becomes "no
  // network", and in the second case the words in the inner brackets change while the code 10022
  // stays.
  EXPECT_EQ(translate_text(capture_error_text("sin red")).text,
            "Could not watch the network traffic (no network). Requires administrator.");
  EXPECT_EQ(translate_text(capture_error_text("SIO_RCVALL 10022 (requiere administrador)")).text,
            "Could not watch the network traffic (SIO_RCVALL 10022 (requires administrator)). Requires administrator.");
}

TEST_F(Sniffer, IdleWithoutAGameOrWhilePaused) {
  probes_paused = true;
  // The fixture follows a game here, so it is the pause that gives 0.5 s. Without a game or a
  // pause the wait is 2 s, and in neither case is the local address read or a socket opened.
  EXPECT_EQ(traffic_sniffer_turn(s), 0.5);
  s.game_pid.reset();
  probes_paused = false;
  EXPECT_EQ(traffic_sniffer_turn(s), 2.0);
  EXPECT_EQ(net->local_reads, 0);
  EXPECT_EQ(net->capture_opens, 0);
  EXPECT_FALSE(s.capturing);
}

// ---- Download figures ----

struct RateTicker : ::testing::Test {
  static constexpr std::uint32_t kGame = 4242;
  NetState s;
  RateTicker() {
    s.game_pid = kGame;
    norvane::NetTraceSession running;
    *running.running = true;
    // The ticker records figures while a game is followed and a trace is there. The trace's target
    // is set to the same process, so that its callback counts the events made by download().
    s.trace_session = running;
    norvane::trace_target_pid = kGame;
  }
  // One TCP receive of the game from `host`, through the trace's own callback.
  static void download(Ipv4 host, std::uint32_t bytes) {
    // The event refers to the data in d, so d is kept in a variable for as long as the callback
    // runs.
    const auto d = norvane::testing::trace_event_data(kGame, bytes, host, ip(192, 168, 1, 5));
    norvane::etw_net_event_cb(norvane::NetTraceEvent{11, d});
  }
};

TEST_F(RateTicker, OneSecondOfDownloads) {
  download(ip(203, 0, 113, 9), 700);
  download(ip(198, 51, 100, 4), 300);
  // The turn takes what arrived since the turn before: 700 + 300 = 1000 for the first second and
  // 200 for the next. The total becomes 1200, the peak stays at 1000, and the first host adds up
  // to 700 + 200 = 900.
  rate_ticker_turn(s);
  EXPECT_EQ(s.download_history, std::deque<std::uint64_t>{1000});
  download(ip(203, 0, 113, 9), 200);
  rate_ticker_turn(s);
  EXPECT_EQ(s.download_history, (std::deque<std::uint64_t>{1000, 200}));
  EXPECT_EQ(s.download_total, 1200u);
  EXPECT_EQ(s.download_peak, 1000u);
  EXPECT_EQ(s.download_hosts.at("203.0.113.9"), 900u);
  EXPECT_EQ(s.download_hosts.at("198.51.100.4"), 300u);
  // Quiet seconds are recorded as 0. After 70 of them the history holds its limit of 60, and the
  // 1000 and 200 have dropped out at the front.
  for (int i = 0; i < 70; ++i) rate_ticker_turn(s);
  EXPECT_EQ(s.download_history.size(), 60u);
  EXPECT_EQ(s.download_history.front(), 0u);
}

TEST_F(RateTicker, NearTheBoundTheLargestHostsGetThePlaces) {
  // 62 places of 64 are taken, so two of the four new hosts fit. They go to the ones with 40 and
  // 30 bytes, whatever order the downloads came in.
  for (unsigned i = 0; i < 62; ++i) s.download_hosts["10.0.0." + std::to_string(i)] = 1;
  download(ip(203, 0, 113, 1), 10);
  download(ip(203, 0, 113, 2), 40);
  download(ip(203, 0, 113, 3), 20);
  download(ip(203, 0, 113, 4), 30);
  rate_ticker_turn(s);
  EXPECT_EQ(s.download_hosts.size(), 64u);
  EXPECT_TRUE(s.download_hosts.contains("203.0.113.2"));
  EXPECT_TRUE(s.download_hosts.contains("203.0.113.4"));
  EXPECT_FALSE(s.download_hosts.contains("203.0.113.3"));
  // Full: only the hosts already there grow.
  download(ip(203, 0, 113, 3), 20);
  download(ip(203, 0, 113, 2), 5);
  rate_ticker_turn(s);
  EXPECT_EQ(s.download_hosts.size(), 64u);
  EXPECT_EQ(s.download_hosts.at("203.0.113.2"), 45u);
  EXPECT_FALSE(s.download_hosts.contains("203.0.113.3"));
  // The total does not depend on the places: it includes the 10 and 20 bytes of the hosts left out
  // at first, and the 20 refused later.
  EXPECT_EQ(s.download_total, 100u + 25u);
}

TEST_F(RateTicker, NoTraceOrNoGameEmptiesTheHistory) {
  download(ip(203, 0, 113, 9), 100);
  rate_ticker_turn(s);
  ASSERT_EQ(s.download_history.size(), 1u);
  s.game_pid.reset();
  // This arrives with no game followed. The turn empties the counter without adding it to the
  // totals; otherwise these 100 bytes would turn up in the first second of the next game.
  download(ip(203, 0, 113, 9), 100);
  rate_ticker_turn(s);
  EXPECT_TRUE(s.download_history.empty());
  EXPECT_EQ(norvane::tcp_recv_bytes.load(), 0u) << "the second is taken all the same";
  s.game_pid = kGame;
  rate_ticker_turn(s);
  // The one entry is a 0, since nothing was downloaded after the game came back.
  EXPECT_EQ(s.download_history.size(), 1u);
  s.trace_session.reset();
  rate_ticker_turn(s);
  EXPECT_TRUE(s.download_history.empty());
  EXPECT_EQ(s.download_total, 100u) << "the totals stay until the game changes";
}

// ---- Trace pre-start ----

TEST(TracePrestart, StartsWithTargetZeroOnceAndNotWhileAGameIsFollowed) {
  ScopedNetSystem net;
  NetState s;
  s.game_pid = 42;
  norvane::trace_target_pid = 42;
  // While a game is followed the trace belongs to that game. The call then just asks for traces to
  // be kept and starts none.
  net_trace_prestart(s);
  EXPECT_TRUE(norvane::keep_trace.load());
  EXPECT_EQ(net->trace_starts, 0);
  EXPECT_FALSE(s.trace_session);

  s.game_pid.reset();
  net_trace_prestart(s);
  EXPECT_EQ(net->trace_starts, 1);
  // The target goes from 42 to 0, so the early trace runs without counting for a process that is
  // no longer followed.
  EXPECT_EQ(norvane::trace_target_pid.load(), 0u);
  ASSERT_TRUE(s.trace_session);
  EXPECT_TRUE(s.trace_session->runs());
  net_trace_prestart(s);
  EXPECT_EQ(net->trace_starts, 1) << "a running trace is kept";

  *s.trace_session->running = false;  // the system ended it
  // A session that is still stored but no longer runs does not count as a running trace, so a
  // second one is started.
  net_trace_prestart(s);
  EXPECT_EQ(net->trace_starts, 2);
}

}  // namespace
}  // namespace tervalune

// What this module keeps for the whole process is forgotten after every test of the program.
namespace TVN_TEST_NS {
// The constant is there for its initialiser, which registers the reset when the program loads,
// before the first test runs. Passing nullptr takes away a fake network system that a test may
// have set.
const bool kModuleReset = norvane::testing::register_test_reset([] {
  tervalune::netgame_reset_for_tests();
  norvane::set_net_system_for_tests(nullptr);
  norvane::reset_net_trace_for_tests();
});
}  // namespace
