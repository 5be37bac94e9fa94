/*
 * Checks the connection test at two levels. Pure tests hand invented outcomes for the rest,
 * download and upload phases to nettest_final_state and compare the grade, tips and error text.
 * Route tests send GET /api/nettest and POST /api/nettest/start through handle_request, with a
 * loopback HTTP service and a scripted ICMP echo in place of the network. There the order matters:
 * refusals are set on the service, create_state makes the module's state, start begins a run, and
 * wait_done polls until it ends. That state belongs to the module and not to the fixture, so a
 * reset is registered for it at the end.
 */
#include "network/nettest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "api/appcontext.h"
#include "base/app.h"
#include "base/engine.h"
#include "network/netgame.h"
#include "http_support.h"
#include "loopback_service.h"
#include "net_fakes.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScopedNetSystem;
using norvane::testing::ScriptedIcmp;

// Builds one phase outcome with the pings first, because they are what the tests vary most. The
// defaults describe a rest phase: no bytes moved, no speed and no error.
PhaseOutcome phase(std::vector<double> pings, bool bytes = false, double mbps = 0,
                   std::optional<std::string> error = std::nullopt) {
  return PhaseOutcome{bytes, mbps, std::move(pings), std::move(error)};
}

// The fixed timestamp makes the "t" field predictable. This fits only outcomes where a transfer
// moved bytes, since otherwise the final state carries "error" in place of "result".
Json result_of(const PhaseOutcome& rest, const PhaseOutcome& down, const PhaseOutcome& up) {
  return nettest_final_state(rest, down, up, 1700000000.0)["result"];
}

// Expected word for word as the first tip, both for a bloat of 199.9 ms and for one of 400 ms.
constexpr const char* kQos =
    "Tu ping se dispara cuando la conexión se llena: si alguien descarga o tú transmites, sentirás lag en KQ. Activa "
    "QoS/SQM (a veces llamado «Smart Queue» o «Gestión de ancho de banda») en tu router y ponle un límite ~90 % de tu "
    "velocidad.";
// The milder advice, expected for a bloat of 36 ms.
constexpr const char* kMild = "Algo de bufferbloat: con descargas grandes en casa notarás picos de ping.";

// An even count averages the two middle values after sorting: 10, 20, 30, 40 gives (20 + 30) / 2 =
// 25. An empty list has no median, which differs from a median of 0.
TEST(NetTestGrade, PingMedian) {
  EXPECT_EQ(ping_median({10, 30, 20}), 20.0);
  EXPECT_EQ(ping_median({40, 10, 30, 20}), 25.0);
  EXPECT_EQ(ping_median({7}), 7.0);
  EXPECT_EQ(ping_median({}), std::nullopt);
}

// Bloat is the worse of the two loaded medians minus the idle one: 48 - 12 = 36 for the first
// case, where the upload's 20 loses. The pair 16.9 and 17 sits on both sides of the A+ limit and
// shows that the grade uses the unrounded difference, 4.899999999999999.
TEST(NetTestGrade, BloatGradeAndAdvice) {
  // A zero in down or up stands for a phase without pings, and a null first_tip means that neither
  // bufferbloat advice may appear.
  struct Case { const char* name; double idle, down, up; Json bloat; const char* grade; Json first_tip; };
  const Case cases[] = {
      {"download loads the line", 12, 48, 20, 36.0, "B", kMild},
      {"just below 5", 12, 16.9, 12, 4.899999999999999, "A+", nullptr},
      {"5", 12, 17, 12, 5.0, "A", nullptr},
      {"below 200", 10, 209.9, 10, 199.9, "C", kQos},
      {"400", 10, 10, 410, 400.0, "F", kQos},
      {"no ping under load", 12, 0, 0, 0.0, "A+", nullptr},
  };
  for (const auto& c : cases) {
    // Three pings around the idle value, out of order, whose median is the idle value itself.
    const auto rest = phase({c.idle, c.idle + 1, c.idle - 1});
    // The phase still moved bytes, so an empty ping list leaves the result in place and counts as
    // no added delay.
    const auto down = phase(c.down ? std::vector<double>{c.down} : std::vector<double>{}, true, 300);
    const auto up = phase(c.up ? std::vector<double>{c.up} : std::vector<double>{}, true, 40);
    const Json r = result_of(rest, down, up);
    EXPECT_EQ(r["bloat_ms"], c.bloat) << c.name;
    EXPECT_EQ(r["grade"], c.grade) << c.name;
    if (c.first_tip.is_null()) {
      for (const auto& tip : r["tips"]) EXPECT_TRUE(tip != kMild && tip != kQos) << c.name;
    } else {
      EXPECT_EQ(r["tips"][0], c.first_tip) << c.name;
    }
  }
  // Compares the whole result as text, so the order of the keys and the number format are checked
  // too. The bitrate tip is 75 % of the upload: 40 x 0.75 = 30.
  const Json r = result_of(phase({12}), phase({48}, true, 300), phase({20}, true, 40));
  const Json want = Json{{"idle_ms", 12.0},
                         {"down_ms", 48.0},
                         {"up_ms", 20.0},
                         {"down_mbps", 300.0},
                         {"up_mbps", 40.0},
                         {"bloat_ms", 36.0},
                         {"grade", "B"},
                         {"tips", {kMild, "Para transmitir usa como máximo ~30 Mbps de bitrate (75 % de tu subida)."}},
                         {"t", norvane::format_local_time(1700000000.0, "%H:%M")}};
  EXPECT_EQ(norvane::dump_compact(r), norvane::dump_compact(want));
}

// An upload of 5.2 gives 5.2 x 0.75 = 3.9, written as 4, and is low enough for the 720p60 tip. An
// upload of 6.0 gives 4.5, also written as 4, but no longer brings that tip.
TEST(NetTestGrade, StreamingAndMissingPieces) {
  const std::string stream4 = "Para transmitir usa como máximo ~4 Mbps de bitrate (75 % de tu subida).";
  const std::string low = "Tu subida es baja para 1080p60: transmite en 720p60 a 3–4 Mbps.";
  EXPECT_EQ(result_of(phase({12}), phase({12}, true, 50), phase({12}, true, 5.2))["tips"], Json::array({stream4, low}));
  EXPECT_EQ(result_of(phase({12}), phase({12}, true, 50), phase({12}, true, 6.0))["tips"],
            Json::array({"Para transmitir usa como máximo ~4 Mbps de bitrate (75 % de tu subida)."}))
      << "4.5 is written as 4";

  // No ping at rest: no grade, and the reason as the last tip.
  const Json r = result_of(phase({}), phase({30}, true, 50), phase({}, false, 0, "HTTP 403"));
  // Without an idle median there is nothing to subtract from, so bloat and grade are null and not
  // zero, even though the download phase has a ping of 30.
  EXPECT_TRUE(r["idle_ms"].is_null());
  EXPECT_TRUE(r["grade"].is_null());
  EXPECT_TRUE(r["bloat_ms"].is_null());
  // An upload that moved no bytes has a null speed, which keeps it apart from a measured 0.
  EXPECT_TRUE(r["up_mbps"].is_null());
  EXPECT_EQ(r["tips"], Json::array({"No se pudo medir la subida (HTTP 403).", "No se pudo medir el ping (sin permisos de ICMP)."}));

  // The upload's error wins over the download's.
  EXPECT_EQ(nettest_final_state(phase({}), phase({}, false, 0, "HTTP 403"), phase({}, false, 0, "HTTP 500"), 0)["error"],
            "No se pudo conectar con los servidores de prueba (HTTP 500). Revisa que el antivirus o el firewall no "
            "bloqueen a Tervalune.");
  // Neither transfer moved bytes, so the idle ping alone is not enough for a result. With no error
  // recorded, the sentence drops its parenthesis.
  EXPECT_EQ(norvane::dump_compact(nettest_final_state(phase({10}), phase({}), phase({}), 0)),
            R"({"running":false,"done":true,"error":"No se pudo conectar con los servidores de prueba. Revisa que el )"
            R"(antivirus o el firewall no bloqueen a Tervalune."})");
}

// A speed-test service and file host on the loopback: answers every request with the status its
// path is given (200 by default); refusals carry a page of their own, as real services send.
class SpeedService : public testing::LoopbackService {
 public:
  SpeedService() : LoopbackService(false) {
    // The handler looks up the status for the path first and builds the body after releasing the
    // lock.
    answer([this](const norvane::HttpRequestData& r) {
      unsigned status = 200;
      {
        std::lock_guard g(lock_);
        // There is no break, so when several prefixes match, the one added last decides.
        for (const auto& [prefix, s] : statuses_)
          if (r.target.starts_with(prefix)) status = s;
      }
      // A download gets 100,000 bytes whatever size its query asks for, and a POST gets an empty
      // body. A refusal has a body as well, so a test can tell whether the bytes of an error page
      // are wrongly counted as a download.
      const std::string body = status >= 400 ? "<html>refused</html>" : r.method == "GET" ? std::string(100000, 'x') : "";
      return norvane::HttpReplyData{status, {}, body};
    });
  }
  // Matches by prefix, so "/" covers all paths and "/files/" just the file host's. Call it before
  // the run whose requests it should affect.
  void status(std::string prefix, unsigned s) {
    std::lock_guard g(lock_);
    statuses_.emplace_back(std::move(prefix), s);
  }

 private:
  // Guards statuses_, which the handler reads while a test may be adding to it.
  std::mutex lock_;
  std::vector<std::pair<std::string, unsigned>> statuses_;
};

using testing::header_value;

// The routes of the test on short phases, an echo that answers in 10 ms and the service above.
struct NetTestRun : ::testing::Test {
  // Declared first and so destroyed last: the scripted network outlives the service and the
  // context.
  ScopedNetSystem net;
  SpeedService service;
  std::shared_ptr<HttpContext> ctx = testing::make_context();
  NetTestRun() {
    // A factory, so whoever asks for an ICMP object gets one of its own. The echo succeeds after
    // 10 ms for whatever target it is given.
    net->make_icmp = [] {
      auto icmp = std::make_unique<ScriptedIcmp>();
      icmp->answer = [](const norvane::testing::EchoCall& c) -> std::optional<norvane::IcmpAnswer> {
        return norvane::IcmpAnswer{c.target, norvane::kIcmpSuccess, 10};
      };
      return icmp;
    };
    // Transfer phases of seconds: on a loaded machine (Wine on two cores) one request can take most
    // of a second, and the refused download must still reach its fallback within its phase.
    set_nettest_timing_for_tests(NetTestTiming{0.3, 3.0, 2.0, 0.05, 0.02});
    // The module registers its routes on an application context, and handing them to ctx lets
    // handle_request find them.
    AppContext app = make_app_context();
    attach_inline_routes(app);
    attach_nettest(app);
    ctx->routes = app.routes;
  }
  // Runs before the members are destroyed, so a test body that ends during a run does not take the
  // service away from the requests still going out.
  ~NetTestRun() override { wait_done(); }
  Json get() { return testing::body_json(handle_request(testing::make_request("GET", "/api/nettest"), *ctx)); }
  Json start() { return testing::body_json(handle_request(testing::post("/api/nettest/start"), *ctx)); }
  // Polls up to 1200 times with 50 ms between reads, about a minute. It returns the last state
  // even if the run has not ended by then, which is why callers check "done".
  Json wait_done() {
    Json s;
    for (int i = 0; i < 1200; ++i) {
      s = get();
      if (s["running"] != true) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return s;
  }
  // Points both the speed test and the file host at the loopback service. The first URL ends in a
  // slash and the second does not.
  void create_state() {
    start_net_test_state(Json{{"speedtest_url", service.url() + "/"}, {"speedtest_file_url", service.url()}});
  }
};

// Reading the state looks the same before and after create_state. Only start tells them apart, by
// answering ok false without a message.
TEST_F(NetTestRun, NoStateNoTest) {
  EXPECT_EQ(norvane::dump_compact(get()), R"({"running":false})");
  EXPECT_EQ(norvane::dump_compact(start()), R"({"ok":false})");
  create_state();
  EXPECT_EQ(norvane::dump_compact(get()), R"({"running":false})") << "before any test";
}

// Both download sources refuse but the upload works, so the run still ends with a result and names
// the refusal in its first tip.
TEST_F(NetTestRun, DownloadRefusedEverywhere) {
  service.status("/__down", 403);
  service.status("/files/", 403);
  create_state();
  EXPECT_EQ(norvane::dump_compact(start()), R"({"ok":true})");
  // A second start during a run is turned down with a message and leaves the first run going.
  EXPECT_EQ(norvane::dump_compact(start()), R"({"ok":false,"msg":"Ya hay una prueba en curso."})");
  const Json running = get();
  EXPECT_EQ(running["running"], true);
  EXPECT_TRUE(running["phase"].is_string());
  const Json done = wait_done();
  ASSERT_EQ(done["done"], true) << done;
  EXPECT_EQ(done["phase"], "Listo");
  EXPECT_EQ(done["progress"], 100);
  const Json& r = done["result"];
  EXPECT_EQ(r["tips"][0], "No se pudo medir la bajada (HTTP 403).");
  EXPECT_TRUE(r["down_mbps"].is_null());
  EXPECT_GT(r["up_mbps"].get<double>(), 0.0);
  EXPECT_EQ(r["idle_ms"], 10.0);
  // The echo takes 10 ms under load as at rest, so the bloat is 0 although the download has no
  // speed.
  EXPECT_EQ(r["grade"], "A+") << "graded from the pings";

  const auto seen = service.requests();
  std::size_t down_main = 0, fallback = 0, uploads = 0;
  for (const auto& q : seen) {
    // The comparison yields 0 or 1, so each sum counts matching requests.
    down_main += q.target == "/__down?bytes=25000000";
    fallback += q.target == "/files/100Mb.dat";
    if (q.target == "/__up") {
      ++uploads;
      EXPECT_EQ(q.method, "POST");
      EXPECT_EQ(q.body, "2097152");
      EXPECT_EQ(header_value(q, "Content-Type"), "text/plain");
    } else {
      // The four are Origin, Referer, Accept and User-Agent, checked below for uploads too.
      EXPECT_EQ(header_value(q, "Content-Type"), "-") << "downloads send four headers";
    }
    EXPECT_EQ(header_value(q, "Origin"), service.url());
    EXPECT_EQ(header_value(q, "Referer"), service.url() + "/");
    EXPECT_EQ(header_value(q, "Accept"), "*/*");
    EXPECT_NE(header_value(q, "User-Agent").find("Edg/129.0.0.0"), std::string::npos);
  }
  EXPECT_GE(down_main, 1u);
  EXPECT_LE(down_main, 4u) << "each worker asks the main endpoint at most once before the fallback";
  EXPECT_GE(fallback, 1u);
  EXPECT_GE(uploads, 1u);
}

// The prefix "/" makes the service answer 500 to whatever is asked. Start still says ok, because
// the failure shows up only while the phases run, and the final state then has an error and no
// result.
TEST_F(NetTestRun, NothingReachesTheServers) {
  service.status("/", 500);
  create_state();
  ASSERT_EQ(start()["ok"], true);
  EXPECT_EQ(norvane::dump_compact(wait_done()),
            R"({"running":false,"done":true,"error":"No se pudo conectar con los servidores de prueba (HTTP 500). )"
            R"(Revisa que el antivirus o el firewall no bloqueen a Tervalune."})");
}

TEST_F(NetTestRun, ANewTestReplacesTheLastResult) {
  create_state();
  ASSERT_EQ(start()["ok"], true);
  const Json first = wait_done();
  ASSERT_EQ(first["done"], true);
  EXPECT_GT(first["result"]["down_mbps"].get<double>(), 0.0);
  // The upload tips depend on how fast this machine moved the bytes; nothing may be missing.
  for (const auto& tip : first["result"]["tips"])
    EXPECT_EQ(tip.get<std::string>().rfind("No se pudo", 0), std::string::npos) << first;
  // Being first also shows that no bufferbloat advice was given, as the pings do not rise under
  // load.
  EXPECT_EQ(first["result"]["tips"][0].get<std::string>().rfind("Para transmitir", 0), 0u) << first;
  ASSERT_EQ(start()["ok"], true);
  // The 16 characters reach just past the first comma. They show that the new run has replaced the
  // finished state by the time start returns.
  EXPECT_EQ(norvane::dump_compact(get()).substr(0, 16), R"({"running":true,)");
  // Compared once the test has ended: while it runs, its progress moves between two reads.
  ASSERT_EQ(wait_done()["done"], true);
  EXPECT_EQ(net_test_state(), get());
}

// With every probe to the internet unanswered the test says so at once, without spending its
// phases on servers it cannot reach; one answer again and the test runs.
TEST_F(NetTestRun, NoInternetIsSaidAtOnce) {
  // Drops the work it is handed, so no thread started through it adds samples beside the ones
  // pushed below.
  set_net_thread_starter_for_tests([](std::string_view, std::function<void()>) {});
  const auto pinger = start_inet_pinger(Json::object());
  ASSERT_TRUE(pinger);
  create_state();
  {
    std::lock_guard g(pinger->lock);
    for (int i = 0; i < 5; ++i) push_ping_sample(pinger->samples, std::nullopt);
  }
  EXPECT_EQ(start()["ok"], true) << "a pinger nobody keeps running says nothing of the connection now";
  // The count of requests is taken after the run has ended, since later ones would spoil the
  // comparison further down.
  wait_done();
  const std::size_t asked = service.requests().size();
  // From here the five unanswered samples count as news of the connection.
  pinger->enabled = true;
  // At once: the start itself answers with the refusal, no test runs and no request goes out.
  EXPECT_EQ(norvane::dump_compact(start()),
            R"({"ok":false,"msg":"Sin conexión a Internet: ningún ping a Internet tuvo respuesta. Revisa el cable o )"
            R"(la Wi-Fi y el router."})");
  EXPECT_NE(get()["running"], true);
  EXPECT_EQ(service.requests().size(), asked) << "no request went out";
  {
    // One answered ping after the five lost ones is enough to lift the refusal. The fixture's
    // destructor then waits for the run this starts.
    std::lock_guard g(pinger->lock);
    push_ping_sample(pinger->samples, 12.0);
  }
  EXPECT_EQ(start()["ok"], true);
}

// No state is created here. The game check still answers first with its own message, and once the
// snapshot is empty the plain refusal for a missing state comes through.
TEST(NetTestRoute, RefusedWhileTheGameRuns) {
  auto ctx = testing::make_context();
  ctx->routes = testing::registry_with_modules({attach_nettest});
  ctx->engine_shared->snapshot = Json{{"game", {{"running", true}}}};
  EXPECT_EQ(handle_request(testing::post("/api/nettest/start"), *ctx).body,
            R"({"ok":false,"msg":"Cierra el juego antes: la prueba llena tu conexión unos segundos."})");
  ctx->engine_shared->snapshot = Json::object();
  EXPECT_EQ(handle_request(testing::post("/api/nettest/start"), *ctx).body, R"({"ok":false})");
}

// The initializer does the registration while the program starts; the constant only gives it a
// place to run.
const bool kModuleReset = norvane::testing::register_test_reset([] { tervalune::nettest_reset_for_tests(); });

}  // namespace
}  // namespace tervalune
