// The connection test: its state, the three phases, the grade and the advice.
#include "network/nettest.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <utility>

#include "api/routes.h"
#include "base/app.h"
#include "network/netgame.h"
#include "network/netgeo.h"
#include "norvane-core/net/web.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/setonce.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-sys/net.h"

namespace tervalune {

using norvane::SetOnceCell;

namespace {

constexpr int kWorkers = 4;
constexpr std::size_t kUploadBytes = 2097152;
constexpr std::uint32_t kRequestTimeoutMs = 10000;
constexpr std::uint32_t kEchoTimeoutMs = 1000;
constexpr std::size_t kErrorChars = 120;
// Floor for the divisor in the speed formula, so a phase that ends almost at once cannot produce
// an inflated figure.
constexpr double kMinElapsedSecs = 0.5;
constexpr double kLowUploadMbps = 6.0;

constexpr const char* kRestText = "Midiendo ping en reposo…";
constexpr const char* kDownText = "Midiendo bajada (y el ping mientras baja)…";
constexpr const char* kUpText = "Midiendo subida (y el ping mientras sube)…";

constexpr const char* kQosAdvice =
    "Tu ping se dispara cuando la conexión se llena: si alguien descarga o tú transmites, sentirás lag en KQ. Activa "
    "QoS/SQM (a veces llamado «Smart Queue» o «Gestión de ancho de banda») en tu router y ponle un límite ~90 % de tu "
    "velocidad.";
constexpr const char* kMildBloatAdvice = "Algo de bufferbloat: con descargas grandes en casa notarás picos de ping.";
constexpr const char* kLowUploadAdvice = "Tu subida es baja para 1080p60: transmite en 720p60 a 3–4 Mbps.";
constexpr const char* kNoPingAdvice = "No se pudo medir el ping (sin permisos de ICMP).";

// With fewer samples than this the pinger's silence proves nothing, and the test is allowed to
// start.
constexpr std::size_t kOfflineMinProbes = 3;
constexpr const char* kOfflineText =
    "Sin conexión a Internet: ningún ping a Internet tuvo respuesta. Revisa el cable o la Wi-Fi y el router.";

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/129.0.0.0 "
    "Safari/537.36 Edg/129.0.0.0";

// Covers only the pointer `g_cell`; the contents of the test state have their own lock.
std::mutex g_cell_lock;
std::shared_ptr<SetOnceCell<NetTestState>> g_cell = std::make_shared<SetOnceCell<NetTestState>>();

std::mutex g_timing_lock;
std::optional<NetTestTiming> g_timing;

NetTestTiming timing() {
  std::lock_guard g(g_timing_lock);
  return g_timing.value_or(NetTestTiming{});
}

// Hands out a copy of the pointer, so a caller keeps its cell alive even when the reset swaps in
// another one meanwhile.
std::shared_ptr<SetOnceCell<NetTestState>> cell() {
  std::lock_guard g(g_cell_lock);
  return g_cell;
}

// The call must stay qualified: a plain `finite_or_null(*v)` would find this function again, wrap
// the double in an optional and recurse without end.
Json finite_or_null(std::optional<double> v) { return v ? tervalune::finite_or_null(*v) : Json(nullptr); }

// What the threads of one phase share.
struct PhaseShared {
  std::atomic<bool> stop{false};
  std::mutex pings_lock;
  std::vector<double> pings;
  // Body bytes of requests answered with a status below 400, summed over the workers of the phase.
  std::atomic<std::uint64_t> bytes{0};
  std::mutex error_lock;
  // Holds the latest failure only; each new one overwrites it.
  std::optional<std::string> error;
  // 0 while downloads use the speed test address, 1 once they use the file address; it does not go
  // back within a phase.
  std::atomic<int> fallback{0};
};

// Samples round trips until `stop` is set. Without an ICMP handle it ends at once and `pings`
// stays empty, which later reads as "not measured". Unanswered echoes are not stored, so the
// median covers answered ones only.
void nettest_ping_thread(const std::shared_ptr<PhaseShared>& shared, double pause) {
  auto icmp = norvane::icmp_open();
  if (!icmp) return;
  // The flag is looked at between echoes, so joining this thread can take one echo timeout plus
  // one pause.
  while (!shared->stop.load()) {
    if (const auto rtt = norvane::icmp_ping(*icmp, norvane::kPublicResolverIpv4, kEchoTimeoutMs)) {
      std::lock_guard g(shared->pings_lock);
      shared->pings.push_back(*rtt);
    }
    norvane::clock().sleep_secs(pause);
  }
}

void record_error(PhaseShared& shared, std::string text) {
  std::lock_guard g(shared.error_lock);
  shared.error = std::move(text);
}

// Repeats requests until the monotonic `deadline`, adding to the shared byte count. The deadline
// is tested before each request, and during a download also on each piece; an upload already under
// way is not cut by it, so a worker can return later than the deadline.
void speedtest_http_worker(std::string kind, double deadline, const std::shared_ptr<PhaseShared>& shared,
                           std::string speedtest_url, std::string file_url, double failure_pause) {
  auto& clock = norvane::clock();
  const std::string body(kUploadBytes, '\0');
  norvane::HttpHeaders headers = {{"User-Agent", kUserAgent},
                                  {"Origin", speedtest_url},
                                  {"Referer", speedtest_url + "/"},
                                  {"Accept", "*/*"}};
  if (kind == "up") headers.emplace_back("Content-Type", "text/plain");
  while (clock.monotonic_secs() < deadline) {
    norvane::HttpResult r;
    if (kind == "up") {
      r = norvane::http_request("POST", speedtest_url + "/__up", headers, body, kRequestTimeoutMs);
      // An upload counts whole or not at all: the reply has to confirm it first.
      if (r && r->status < 400) shared->bytes += kUploadBytes;
    } else {
      // Read anew for each request, so one worker's switch to the file address reaches the others
      // at their next download.
      const std::string url =
          shared->fallback.load() == 1 ? file_url + "/files/100Mb.dat" : speedtest_url + "/__down?bytes=25000000";
      // The body of an error reply (a refusal page) is no throughput: a request's bytes count
      // once its status is known to be below 400.
      std::uint64_t received = 0;
      r = norvane::http_request("GET", url, headers, std::nullopt, kRequestTimeoutMs, [&](std::string_view piece) {
        received += piece.size();
        return clock.monotonic_secs() < deadline;
      });
      if (r && r->status < 400) shared->bytes += received;
    }
    // A success goes straight to the next request, keeping the line full; only failures are
    // recorded and paused for.
    if (r && r->status < 400) continue;
    record_error(*shared, r ? "HTTP " + norvane::format_int(r->status) : norvane::first_chars(r.error(), kErrorChars));
    // The switch happens only while the phase has counted nothing. Bytes of downloads still in
    // progress are not in the count yet, so they do not prevent it.
    if (kind == "down" && shared->bytes.load() == 0) shared->fallback = 1;
    clock.sleep_secs(failure_pause);
  }
}

std::string missing_suffix(const std::optional<std::string>& error) { return error ? " (" + *error + ")." : "."; }

// Takes the added milliseconds under load. Upper bounds are exclusive: 29.9 is an "A", 30 is
// already a "B".
const char* bloat_grade(double bloat) {
  if (bloat < 5) return "A+";
  if (bloat < 30) return "A";
  if (bloat < 60) return "B";
  if (bloat < 200) return "C";
  if (bloat < 400) return "D";
  return "F";
}

}  // namespace

// ---- State and routes ------------------------------------------------------------------------------

NetTestHandle start_net_test_state(const Json& app_config) {
  // Kept in a local so that `set` and `get` act on the same cell even if the global one is
  // replaced in between.
  auto c = cell();
  auto state = std::make_shared<NetTestState>();
  state->speedtest_url = geo_service_url(app_config, "speedtest_url", kDefaultSpeedtestUrl);
  state->file_url = geo_service_url(app_config, "speedtest_file_url", kDefaultSpeedtestFileUrl);
  c->set(state);
  return c->get();
}

NetTestHandle net_test_cell() { return cell()->get(); }

Json net_test_state() {
  const auto state = net_test_cell();
  if (!state) return Json{{"running", false}};
  std::lock_guard g(state->lock);
  return state->value;
}

namespace {

// True when the newest samples of the internet pinger, at most `kPingWindowLen` of them, all went
// unanswered. A single answer among them is enough to return false.
bool internet_unreachable() {
  const auto pinger = inet_pinger();
  // A pinger that nobody has kept running says nothing of the connection now.
  if (!pinger || !pinger->enabled.load()) return false;
  std::lock_guard g(pinger->lock);
  const std::size_t n = std::min(kPingWindowLen, pinger->samples.size());
  if (n < kOfflineMinProbes) return false;
  return std::none_of(pinger->samples.end() - static_cast<std::ptrdiff_t>(n), pinger->samples.end(),
                      [](const std::optional<double>& s) { return s.has_value(); });
}

}  // namespace

Json api_nettest_start(const NetTestHandle& state) {
  {
    // The busy check and the switch to running share one lock, so two simultaneous requests cannot
    // both start a test. The pinger's lock is taken inside this one; code that needs both must
    // keep that order.
    std::lock_guard g(state->lock);
    if (state->value.value("running", Json()) == Json(true)) return Json{{"ok", false}, {"msg", kNetTestBusy}};
    // Every probe to the internet already goes unanswered: the test would only spend its phases
    // failing, so the player hears it at once.
    if (internet_unreachable()) return Json{{"ok", false}, {"msg", kOfflineText}};
    // Replaces the whole value, so the result of the previous test disappears here.
    state->value = Json{{"running", true}, {"phase", kRestText}, {"progress", 0}};
  }
  // The thread is detached and holds its own handle, which keeps the state alive until the test
  // has finished.
  std::thread([state] { nettest_thread(state); }).detach();
  return Json{{"ok", true}};
}

// Runs the phases one after another, because a download and an upload at once would distort each
// other's figures. The state lock is not held across them, so pollers can read the progress.
void nettest_thread(NetTestHandle state) {
  const NetTestTiming t = timing();
  const PhaseOutcome rest = nettest_phase(*state, std::nullopt, t.rest, kRestText, 5);
  const PhaseOutcome down = nettest_phase(*state, "down", t.down, kDownText, 30);
  const PhaseOutcome up = nettest_phase(*state, "up", t.up, kUpText, 65);
  Json final_state = nettest_final_state(rest, down, up, norvane::now_unix_secs());
  std::lock_guard g(state->lock);
  // Replacing the value in one step clears `running` and publishes the result together; from then
  // on a new test can start.
  state->value = std::move(final_state);
}

Json nettest_final_state(const PhaseOutcome& rest, const PhaseOutcome& down, const PhaseOutcome& up, double now) {
  const std::optional<std::string> error = up.error ? up.error : down.error;
  const auto idle_ms = ping_median(rest.pings);
  const auto down_ms = ping_median(down.pings);
  const auto up_ms = ping_median(up.pings);
  // With no bytes in either direction there is nothing to grade, so an error takes the place of
  // `result`. Past this point at least one direction has a speed.
  if (!down.has_bytes && !up.has_bytes) {
    return Json{{"running", false},
                {"done", true},
                {"error", "No se pudo conectar con los servidores de prueba" + (error ? " (" + *error + ")" : std::string()) +
                              ". Revisa que el antivirus o el firewall no bloqueen a Tervalune."}};
  }
  Json tips = Json::array();
  std::optional<double> bloat;
  Json grade = nullptr;
  if (idle_ms) {
    // The worse of the two loaded medians counts. Idle 20, download 48 and upload 85 give 85 - 20
    // = 65, a "C", which adds the QoS advice. Starting from the idle value keeps a phase with a
    // lower ping from making the difference negative.
    double loaded = *idle_ms;
    for (const auto& v : {down_ms, up_ms})
      if (v) loaded = std::max(loaded, *v);
    bloat = std::max(0.0, loaded - *idle_ms);
    const std::string g = bloat_grade(*bloat);
    grade = g;
    if (g == "B") tips.push_back(kMildBloatAdvice);
    if (g == "C" || g == "D" || g == "F") tips.push_back(kQosAdvice);
  }
  if (up.has_bytes) {
    // Three quarters of the upload, rounded: 10 Mbps gives 7.5, shown as 8. An upload of 5 gives
    // 3.75, shown as 4, and also brings the low upload advice.
    tips.push_back("Para transmitir usa como máximo ~" +
                   norvane::format_int(norvane::saturate_i64(norvane::round_half_even(0.75 * up.mbps))) +
                   " Mbps de bitrate (75 % de tu subida).");
    if (up.mbps < kLowUploadMbps) tips.push_back(kLowUploadAdvice);
  }
  if (rest.pings.empty()) tips.push_back(kNoPingAdvice);
  // Failed measurements go to the front, ahead of the advice gathered so far.
  if (!down.has_bytes) tips.insert(tips.begin(), "No se pudo medir la bajada" + missing_suffix(error));
  if (!up.has_bytes) tips.insert(tips.begin(), "No se pudo medir la subida" + missing_suffix(error));
  Json result = Json{{"idle_ms", finite_or_null(idle_ms)},
                     {"down_ms", finite_or_null(down_ms)},
                     {"up_ms", finite_or_null(up_ms)},
                     {"down_mbps", down.has_bytes ? finite_or_null(down.mbps) : Json(nullptr)},
                     {"up_mbps", up.has_bytes ? finite_or_null(up.mbps) : Json(nullptr)},
                     {"bloat_ms", finite_or_null(bloat)},
                     {"grade", std::move(grade)},
                     {"tips", std::move(tips)},
                     {"t", norvane::format_local_time(now, "%H:%M")}};
  return Json{{"running", false}, {"done", true}, {"progress", 100}, {"phase", "Listo"}, {"result", std::move(result)}};
}

// ---- Phases ----------------------------------------------------------------------------------------

PhaseOutcome nettest_phase(NetTestState& state, const std::optional<std::string>& kind, double seconds,
                           const std::string& phase_text, unsigned progress) {
  {
    // Only these two keys change, so `running` stays true between phases.
    std::lock_guard g(state.lock);
    state.value["phase"] = phase_text;
    state.value["progress"] = progress;
  }
  const NetTestTiming t = timing();
  auto shared = std::make_shared<PhaseShared>();
  // The sampler runs beside the workers, so its pings are those of a loaded line; in the rest
  // phase it runs alone.
  std::thread sampler([shared, pause = t.ping_pause] { nettest_ping_thread(shared, pause); });
  PhaseOutcome out;
  auto& clock = norvane::clock();
  if (!kind) {
    clock.sleep_secs(seconds);
  } else {
    const double deadline = clock.monotonic_secs() + seconds;
    const double start = clock.monotonic_secs();
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
      workers.emplace_back([=, k = *kind, a = state.speedtest_url, b = state.file_url] {
        speedtest_http_worker(k, deadline, shared, a, b, t.failure_pause);
      });
    for (auto& w : workers) w.join();
    // Measured after the joins rather than taken from `seconds`, since workers can overrun the
    // deadline and their late bytes are counted too.
    const double elapsed = clock.monotonic_secs() - start;
    const std::uint64_t bytes = shared->bytes.load();
    out.has_bytes = bytes != 0;
    // Bytes to megabits per second: 25,000,000 bytes in 4 seconds are 200,000,000 bits, or 50
    // Mbps.
    out.mbps = static_cast<double>(bytes) * 8.0 / std::max(elapsed, kMinElapsedSecs) / 1000000.0;
    std::lock_guard g(shared->error_lock);
    out.error = shared->error;
  }
  // Set only after the workers are done, so sampling covers the whole load; the join then makes
  // sure no ping is added after the copy.
  shared->stop = true;
  sampler.join();
  std::lock_guard g(shared->pings_lock);
  out.pings = shared->pings;
  return out;
}

// Takes its own copy because sorting reorders it. For 10, 30, 20 and 100 the middle pair 20 and 30
// gives 25, so one spike hardly moves the figure. No pings give nothing rather than zero.
std::optional<double> ping_median(std::vector<double> pings) {
  if (pings.empty()) return std::nullopt;
  std::sort(pings.begin(), pings.end());
  const std::size_t n = pings.size();
  return n % 2 ? pings[n / 2] : (pings[n / 2 - 1] + pings[n / 2]) / 2.0;
}

void attach_nettest(AppContext& app) {
  app.routes->attach(Method::Get, "/api/nettest", [](const RouteCall& c) { return c.json(net_test_state()); });
  app.routes->attach(Method::Post, "/api/nettest/start", [](const RouteCall& c) {
    // Refused before the state is touched, so a running game leaves the last result in place.
    if (c.game_running())
      return c.json(Json{{"ok", false}, {"msg", "Cierra el juego antes: la prueba llena tu conexión unos segundos."}});
    const auto state = net_test_cell();
    if (!state) return c.unset();
    return c.json(api_nettest_start(state));
  });
}

// ---- Seams -----------------------------------------------------------------------------------------

void set_nettest_timing_for_tests(const std::optional<NetTestTiming>& t) {
  std::lock_guard g(g_timing_lock);
  g_timing = t;
}

void nettest_reset_for_tests() {
  {
    std::lock_guard g(g_cell_lock);
    // A test still running holds the old state and writes its result there, not into the new cell.
    g_cell = std::make_shared<SetOnceCell<NetTestState>>();
  }
  set_nettest_timing_for_tests(std::nullopt);
}

}  // namespace tervalune
