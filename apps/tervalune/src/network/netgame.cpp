// Network monitor: record, cells, start, pingers and the first pollers.
#include "network/netgame.h"

#include <algorithm>
#include <cmath>

#include "base/config.h"
#include "network/netgeo.h"
#include "network/netroute.h"
#include "network/netserver.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/setonce.h"
#include "norvane-core/system/threadstarter.h"

namespace tervalune {

using norvane::SetOnceCell;

// Atomic because the pinger threads and the capture loop read it without a lock; a change takes
// effect at their next check.
std::atomic<bool> probes_paused{false};

namespace {

// The three cells live in one object so that the test reset can replace them together.
struct NetCells {
  SetOnceCell<NetState> state;
  SetOnceCell<Pinger> inet;
  SetOnceCell<Pinger> gw;
};

std::mutex g_cells_lock;
std::shared_ptr<NetCells> g_cells = std::make_shared<NetCells>();

// Hands out a counted reference, so a caller keeps its set of cells alive even if the reset swaps
// in a new one meanwhile.
std::shared_ptr<NetCells> cells() {
  std::lock_guard g(g_cells_lock);
  return g_cells;
}

norvane::ThreadStarter<std::string_view>& threads() {
  static norvane::ThreadStarter<std::string_view> starter;
  return starter;
}

// Probe results are whole milliseconds or lost; the window is the newest 60 of them.
constexpr std::uint32_t kPingTimeoutMs = 1000;
// When a window ends the turn returns 0, and the next one opens a new socket on a freshly looked
// up local address.
constexpr double kCaptureWindowSecs = 15.0;
// The largest total length an IPv4 packet can have, so a whole packet fits.
constexpr std::size_t kCaptureBuffer = 65535;

// The caller must hold `trace_lock`, which guards the session.
bool trace_runs(const NetState& s) { return s.trace_session && s.trace_session->runs(); }

// Takes the state lock itself, so it must not be called with that lock held: std::mutex is not
// recursive.
void fail_capture(NetState& s, std::string_view reason) {
  std::lock_guard g(s.lock);
  s.capturing = false;
  s.capture_error = capture_error_text(reason);
}

bool game_known(NetState& s) {
  std::lock_guard g(s.lock);
  return s.game_pid.has_value();
}

// Whether a game is still known; `ports` takes the game's ports when they are not the ones it
// holds, and then `changed` says so.
bool game_known(NetState& s, std::vector<std::uint16_t>& ports, bool& changed) {
  // Runs before each receive. The list is copied only when it differs, so the usual pass costs one
  // comparison under the lock.
  std::lock_guard g(s.lock);
  changed = s.game_ports != ports;
  if (changed) ports = s.game_ports;
  return s.game_pid.has_value();
}

void count_packet(NetState& s, const norvane::UdpPacketSide& side, std::size_t length) {
  std::lock_guard g(s.lock);
  // Checked for each packet, because not every system filters the socket by port and the list may
  // have changed since the socket was told.
  if (std::find(s.game_ports.begin(), s.game_ports.end(), side.local_port) == s.game_ports.end()) return;
  // The first packet of an endpoint creates its entry with zero counts. One outgoing packet of 100
  // bytes and one incoming of 300 leave 400 in its `bytes`, while the totals of the second keep
  // 100 and 300 apart.
  EndpointSample& e = s.second_endpoints[Endpoint{norvane::format_ipv4(side.remote), side.remote_port}];
  e.bytes += length;
  if (side.outgoing) {
    e.pkts_out += 1;
    s.second_bytes_out += length;
    s.second_pkts_out += 1;
  } else {
    e.pkts_in += 1;
    s.second_bytes_in += length;
    s.second_pkts_in += 1;
  }
}

}  // namespace

// ---- Pingers -------------------------------------------------------------------------------------

void push_ping_sample(std::deque<std::optional<double>>& ring, std::optional<double> sample) {
  if (ring.size() >= kPingRingLen) ring.pop_front();
  ring.push_back(sample);
}

PingerHandle spawn_pinger(const std::string& target) {
  // The thread's copy of the handle keeps the pinger alive for as long as the thread runs,
  // whatever the cells do.
  auto p = std::make_shared<Pinger>(target);
  start_net_thread("pinger", [p] { pinger_thread(p); });
  return p;
}

void pinger_thread(PingerHandle pinger) {
  auto icmp = norvane::icmp_open();
  if (!icmp) return;
  for (;;) {
    const double pause = pinger_turn(*pinger, *icmp);
    if (pause > 0) norvane::clock().sleep_secs(pause);
  }
}

// A pause is polled every 0.5 s so that probing resumes quickly, a disabled pinger every 2 s.
// Neither adds a sample, so idle time does not count as loss.
double pinger_turn(Pinger& pinger, norvane::IcmpHandle& icmp) {
  const bool paused = probes_paused.load();
  if (!pinger.enabled.load() || paused) return paused ? 0.5 : 2.0;
  auto& clock = norvane::clock();
  const double started = clock.monotonic_secs();
  // Runs before the lock is taken; otherwise a reader of the statistics could wait out the whole
  // timeout.
  const auto rtt = norvane::icmp_ping(icmp, pinger.target, kPingTimeoutMs);
  {
    std::lock_guard g(pinger.lock);
    push_ping_sample(pinger.samples, rtt);
  }
  // Keeps the starts of the probes about one second apart: an answer after 40 ms leaves 0.96 s, a
  // full timeout leaves 0 and the next probe follows at once.
  return std::max(0.0, 1.0 - (clock.monotonic_secs() - started));
}

Json pinger_stats_json(Pinger& pinger) {
  std::vector<std::optional<double>> window;
  {
    std::lock_guard g(pinger.lock);
    const std::size_t n = std::min(kPingWindowLen, pinger.samples.size());
    // Copies the newest samples under the lock; all arithmetic below works on the copy and does
    // not hold up the pinger.
    window.assign(pinger.samples.end() - static_cast<std::ptrdiff_t>(n), pinger.samples.end());
  }
  Json out = Json::object();
  out["host"] = pinger.target;
  if (window.empty()) {
    out["last"] = nullptr;
    return out;
  }
  std::vector<double> answered;
  Json series = Json::array();
  for (const auto& s : window) {
    // Lost samples stay in `series` as null but not in `answered`. The samples 20, lost, 30, 24
    // give min 20, max 30, jitter (10 + 6) / 2 = 8 and loss 25.
    if (s) answered.push_back(*s);
    series.push_back(s ? Json(*s) : Json(nullptr));
  }
  // Null when the newest probe was lost, even if earlier ones were answered.
  out["last"] = window.back() ? Json(*window.back()) : Json(nullptr);
  // With every sample lost, these three are null, jitter is 0 and loss is 100.
  if (answered.empty()) {
    out["avg"] = nullptr;
    out["min"] = nullptr;
    out["max"] = nullptr;
  } else {
    double sum = 0;
    for (double v : answered) sum += v;
    out["avg"] = sum / static_cast<double>(answered.size());
    out["min"] = *std::min_element(answered.begin(), answered.end());
    out["max"] = *std::max_element(answered.begin(), answered.end());
  }
  // Lost samples between two answers are skipped: jitter compares consecutive answers.
  double jitter = 0.0;
  if (answered.size() >= 2) {
    for (std::size_t i = 1; i < answered.size(); ++i) jitter += std::fabs(answered[i] - answered[i - 1]);
    jitter /= static_cast<double>(answered.size() - 1);
  }
  out["jitter"] = jitter;
  // Never zero, since an empty window has returned above.
  const double n = static_cast<double>(window.size());
  out["loss"] = (n - static_cast<double>(answered.size())) * 100.0 / n;
  out["series"] = std::move(series);
  return out;
}

// ---- Start ---------------------------------------------------------------------------------------

PingerHandle start_inet_pinger(const Json& app_config) {
  auto it = app_config.find("ping_target");
  const std::string target =
      (it != app_config.end() && it->is_string()) ? it->get<std::string>() : std::string(norvane::kPublicResolverIpv4);
  auto pinger = spawn_pinger(target);
  cells()->inet.set(pinger);
  return pinger;
}

NetStateHandle make_net_state(const Json& app_config) {
  auto s = std::make_shared<NetState>();
  s->server_geoip = config_flag_on(app_config, "server_geoip");
  s->data_dir = norvane::data_dir();
  s->geo_cache_path = s->data_dir / "geoip_cache.json";
  s->geo_url = geo_service_url(app_config, "geo_url", kDefaultGeoUrl);
  s->geo_fallback_url = geo_service_url(app_config, "geo_fallback_url", kDefaultGeoFallbackUrl);
  // A file that cannot be read or holds no object leaves the empty object the record starts with.
  // No lock is needed, as no other thread has the record yet.
  if (auto cache = norvane::read_json_file(s->geo_cache_path); cache && cache->is_object())
    s->geo_cache = std::move(*cache);
  return s;
}

NetStateHandle start_net_monitor(const Json& app_config) {
  auto s = make_net_state(app_config);
  if (config_flag_on(app_config, "server_watch")) {
    // Each poller holds its own reference; the order is the documented start order.
    start_net_thread("traffic_sniffer", [s] { traffic_sniffer(s); });
    start_net_thread("udp_ports_poller", [s] { udp_ports_poller(s); });
    start_net_thread("server_watch", [s] { server_watch(s); });
    start_net_thread("server_pinger", [s] { server_pinger(s); });
    start_net_thread("route_watch", [s] { route_watch(s); });
    start_net_thread("rate_ticker", [s] { rate_ticker(s); });
    if (s->server_geoip) start_net_thread("own_ip_geo_thread", [s] { own_ip_geo_thread(s); });
  }
  // Published after the threads start; they work with their own handles and do not need the cell.
  cells()->state.set(s);
  return s;
}

bool start_gateway_pinger(const std::string& gateway) {
  // Reviews may overlap; only one of them starts the gateway pinger.
  static std::mutex starting;
  // Held from the check of the cell to setting it. Without it two overlapping calls could both
  // spawn a pinger, and a pinger thread that got its handle never ends.
  std::lock_guard g(starting);
  auto c = cells();
  if (gateway.empty() || c->gw.get()) return false;
  auto pinger = spawn_pinger(gateway);
  const auto inet = c->inet.get();
  // The thread already runs here; if its first turn still sees the pinger disabled, it sleeps 2 s
  // and looks again.
  pinger->enabled = inet ? inet->enabled.load() : false;
  return c->gw.set(std::move(pinger));
}

NetStateHandle net_state() { return cells()->state.get(); }
PingerHandle inet_pinger() { return cells()->inet.get(); }
PingerHandle gw_pinger() { return cells()->gw.get(); }

// ---- Pollers -------------------------------------------------------------------------------------

void udp_ports_poller(NetStateHandle state) {
  for (;;) {
    udp_ports_turn(*state);
    norvane::clock().sleep_secs(3.0);
  }
}

void udp_ports_turn(NetState& state) {
  std::optional<std::uint32_t> pid;
  {
    std::lock_guard g(state.lock);
    pid = state.game_pid;
  }
  // Without a game the old port list stays; the capture loop stops on the missing pid, not on an
  // empty list.
  if (!pid) return;
  // The table is read unlocked: a list for a pid that was just replaced is corrected next turn.
  auto ports = norvane::udp_ports_of_process(*pid);
  std::lock_guard g(state.lock);
  state.game_ports = std::move(ports);
}

void traffic_sniffer(NetStateHandle state) {
  for (;;) {
    const double pause = traffic_sniffer_turn(*state);
    if (pause > 0) norvane::clock().sleep_secs(pause);
  }
}

std::string capture_error_text(std::string_view reason) {
  return "No se pudo observar el tráfico de red (" + std::string(reason) + "). Requiere administrador.";
}

// Idle turns wait 0.5 s when paused and 2 s without a game, a failure waits 10 s, and a finished
// window returns 0 to start the next at once.
double traffic_sniffer_turn(NetState& state) {
  const bool game = game_known(state);
  const bool paused = probes_paused.load();
  if (!game || paused) return paused ? 0.5 : 2.0;
  const auto local = norvane::local_ip_for_internet();
  if (!local) {
    fail_capture(state, "sin red");
    return 10.0;
  }
  auto socket = norvane::capture_open(*local);
  if (!socket) {
    fail_capture(state, socket.error());
    return 10.0;
  }
  {
    std::lock_guard g(state.lock);
    // An earlier failure text stays visible until a socket has been opened.
    state.capture_error.reset();
    state.capturing = true;
  }
  std::vector<std::uint8_t> buffer(kCaptureBuffer, 0);
  auto& clock = norvane::clock();
  const double started = clock.monotonic_secs();
  // The socket passes on the game's ports alone where the system can filter them (Linux, in the
  // kernel); it is told them at the window's start and again whenever the poller finds others.
  std::vector<std::uint16_t> ports;
  // Needed for an empty port list: `ports` starts empty too, so `changed` stays false and the
  // socket would never be told.
  bool told = false;
  while (clock.monotonic_secs() - started < kCaptureWindowSecs) {
    bool changed = false;
    if (!game_known(state, ports, changed) || probes_paused.load()) break;
    if (changed || !told) (*socket)->only_ports(ports);
    told = true;
    const std::size_t n = (*socket)->receive(buffer);
    // Goes back to the loop's conditions, so that a quiet socket still notices the end of the
    // window, a pause or a lost game.
    if (n == 0) continue;
    const std::span<const std::uint8_t> packet(buffer.data(), n);
    if (auto side = norvane::read_udp_packet(packet, *local)) count_packet(state, *side, n);
  }
  {
    std::lock_guard g(state.lock);
    state.capturing = false;
  }
  return 0.0;
}

void rate_ticker(NetStateHandle state) {
  for (;;) {
    norvane::clock().sleep_secs(1.0);
    rate_ticker_turn(*state);
  }
}

void rate_ticker_turn(NetState& state) {
  std::optional<std::uint64_t> bytes;
  std::vector<std::pair<std::string, std::uint64_t>> hosts;
  {
    // Released before `lock` is taken below; holding it on would reverse the record's lock order.
    std::lock_guard g(state.trace_lock);
    if (trace_runs(state)) {
      // The exchange reads and clears in one step, so bytes counted meanwhile fall into the next
      // second. Both counters are emptied even without a game, which keeps earlier traffic out of
      // a game's first second.
      bytes = norvane::tcp_recv_bytes.exchange(0);
      hosts = norvane::take_tcp_host_bytes();  // largest first
    }
  }
  std::lock_guard g(state.lock);
  if (!bytes || !state.game_pid) {
    // Only the history is cleared; total, peak and hosts keep their values here.
    state.download_history.clear();
    return;
  }
  if (state.download_history.size() >= kDownloadHistoryLen) state.download_history.pop_front();
  state.download_history.push_back(*bytes);
  state.download_total += *bytes;
  state.download_peak = std::max(state.download_peak, *bytes);
  // Near the bound the largest hosts of the second get the free places.
  for (const auto& [host, n] : hosts) {
    // Once 64 hosts are held, known ones go on growing and new ones are left out, so the hosts
    // need not add up to download_total.
    if (state.download_hosts.size() >= kDownloadHostLimit) {
      if (auto it = state.download_hosts.find(host); it != state.download_hosts.end()) it->second += n;
    } else {
      state.download_hosts[host] += n;
    }
  }
}

void net_trace_prestart(NetState& state) {
  // Set before the game check, so it takes effect even when a game is already followed.
  norvane::keep_trace = true;
  {
    std::lock_guard g(state.lock);
    if (state.game_pid) return;
  }
  std::lock_guard g(state.trace_lock);
  // Checked under the lock, so two calls cannot each start a session.
  if (!trace_runs(state)) state.trace_session = norvane::etw_net_start(0);
}

// ---- Seams ---------------------------------------------------------------------------------------

void start_net_thread(std::string_view name, std::function<void()> body) { threads().start(name, std::move(body)); }
void set_net_thread_starter_for_tests(NetThreadStarter starter) { threads().set_for_tests(std::move(starter)); }

void netgame_reset_for_tests() {
  {
    std::lock_guard g(g_cells_lock);
    // Replaces the cells instead of emptying them; threads and callers with old handles keep their
    // objects.
    g_cells = std::make_shared<NetCells>();
  }
  probes_paused = false;
  set_net_thread_starter_for_tests({});
}

}  // namespace tervalune
