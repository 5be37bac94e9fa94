// Game server: detection, the engine's game reports, the server history and the server pinger.
#include "network/netserver.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "network/netgeo.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"

namespace tervalune {

using norvane::compensated_mean;
using norvane::py_json_dumps;
using norvane::py_json_str;

namespace {

constexpr std::size_t kPacketWindowLen = 6;
constexpr std::size_t kEndpointRingLen = 10;
constexpr std::size_t kScoreSeconds = 5;
// The assist starts when the capture saw this many incoming and no outgoing game packets.
constexpr std::size_t kAssistSeconds = 5;
constexpr std::uint64_t kAssistMinIncoming = 50;

constexpr std::uint32_t kServerEchoTimeoutMs = 900;
constexpr std::uint32_t kHopEchoTimeoutMs = 800;
constexpr int kHopSearchMaxTtl = 30;
// Silent hops in a row after a public router that end the search.
constexpr int kHopSearchSilentEnd = 4;
// Lost direct echoes (with no answer in the ring) before the pinger looks for a router instead.
constexpr int kDirectFailuresBeforeSearch = 5;

bool trace_runs(const NetState& s) { return s.trace_session && s.trace_session->runs(); }

double endpoint_score(const std::deque<EndpointSample>& ring) {
  const std::size_t n = std::min(kScoreSeconds, ring.size());
  if (n == 0) return 0.0;
  std::uint64_t packets = 0;
  for (auto it = ring.end() - static_cast<std::ptrdiff_t>(n); it != ring.end(); ++it) packets += it->pkts_in + it->pkts_out;
  return static_cast<double>(packets) / static_cast<double>(n);
}

// Kernel-trace assist: the capture sees the server's packets but none of the game's own, so the
// outgoing figures come from the trace from now on.
void start_assist_if_needed(NetState& s) {
  if (s.etw_assist || s.packet_window.size() < kAssistSeconds) return;
  std::uint64_t in = 0, out = 0;
  for (const auto& [pkts_in, pkts_out] : s.packet_window) {
    in += pkts_in;
    out += pkts_out;
  }
  if (in < kAssistMinIncoming || out != 0) return;
  s.etw_assist = true;
  std::lock_guard t(s.trace_lock);
  if (!trace_runs(s)) s.trace_session = norvane::etw_net_start(s.game_pid.value_or(0));
  s.capture_mode = trace_runs(s) ? kCaptureModeTrace : kCaptureModeUnavailable;
  if (s.trace_session) {
    for (auto& c : norvane::udp_bytes) c = 0;
    for (auto& c : norvane::udp_pkts) c = 0;
  }
}

void take_assist_counts(NetState& s, TrafficSecond& second) {
  std::lock_guard t(s.trace_lock);
  if (trace_runs(s)) {
    norvane::udp_bytes[0].exchange(0);
    norvane::udp_pkts[0].exchange(0);
    second.bytes_out = norvane::udp_bytes[1].exchange(0);
    second.pkts_out = norvane::udp_pkts[1].exchange(0);
  } else if (s.capture_mode == kCaptureModeTrace) {
    s.capture_mode = kCaptureModeUnavailable;
  }
}

void add_endpoint_second(NetState& s, std::unordered_map<Endpoint, EndpointSample, EndpointHash> taken) {
  for (auto& [endpoint, ring] : s.endpoint_history) {
    EndpointSample sample;
    if (auto it = taken.find(endpoint); it != taken.end()) {
      sample = it->second;
      taken.erase(it);
    }
    if (ring.size() >= kEndpointRingLen) ring.pop_front();
    ring.push_back(sample);
  }
  for (const auto& [endpoint, sample] : taken) s.endpoint_history[endpoint].push_back(sample);
  // Ten silent seconds: the endpoint is forgotten.
  std::erase_if(s.endpoint_history, [](const auto& entry) {
    return std::all_of(entry.second.begin(), entry.second.end(),
                       [](const EndpointSample& e) { return e.pkts_in + e.pkts_out == 0; });
  });
}

Json geo_value(const Json& geo, const char* key) {
  if (!geo.is_object()) return nullptr;
  auto it = geo.find(key);
  return it == geo.end() ? Json(nullptr) : *it;
}

// Writes the stay of the current server at the front of the history, when one of its pings came
// back. Runs under the state lock.
void close_stay(NetState& s, double now) {
  std::vector<double> answered;
  for (const auto& p : s.ping_samples)
    if (p) answered.push_back(*p);
  if (answered.empty()) return;
  const auto path = s.data_dir / "servidores.json";
  Json list = Json::array();
  if (auto old = norvane::read_json_file(path); old && old->is_array()) list = std::move(*old);
  const double since = s.since.value_or(now);
  Json entry = Json::object();
  entry["ip"] = s.server->ip;
  entry["port"] = s.server->port;
  entry["when"] = norvane::format_local_time(since, "%Y-%m-%d %H:%M");
  entry["minutes"] = finite_or_null(norvane::round_half_away((now - since) / 6.0) / 10.0);
  for (const char* key : {"city", "region", "country", "org"}) entry[key] = geo_value(s.server_geo, key);
  entry["ping"] = finite_or_null(norvane::round_half_away(compensated_mean(answered) * 10.0) / 10.0);
  entry["mode"] = s.ping_mode ? Json(*s.ping_mode) : Json(nullptr);
  list.insert(list.begin(), std::move(entry));
  if (list.size() > kServerHistoryMax) list.erase(list.begin() + kServerHistoryMax, list.end());
  // A failed write keeps the old file; the stay is not retried.
  (void)norvane::save_text_atomic(path, server_history_text(list), norvane::temp_path_for(path));
}

void append_indented(const Json& value, std::size_t depth, std::string& out) {
  constexpr std::size_t kIndent = 2;
  if (!value.is_structured() || value.empty()) {
    py_json_dumps(value, ", ", ": ", out);
    return;
  }
  out += value.is_array() ? '[' : '{';
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    out += first ? "\n" : ",\n";
    first = false;
    out.append((depth + 1) * kIndent, ' ');
    if (value.is_object()) {
      py_json_str(it.key(), out);
      out += ": ";
    }
    append_indented(it.value(), depth + 1, out);
  }
  out += '\n';
  out.append(depth * kIndent, ' ');
  out += value.is_array() ? ']' : '}';
}

// The sample goes into the ring only while the server it was measured for is still current.
void push_for_server(NetState& s, const Endpoint& server, std::optional<double> sample) {
  std::lock_guard g(s.lock);
  if (s.server == server) push_ping_sample(s.ping_samples, sample);
}

}  // namespace

// ---- Detection -----------------------------------------------------------------------------------

void server_watch(NetStateHandle state) {
  for (;;) {
    norvane::clock().sleep_secs(1.0);
    server_watch_turn(state);
  }
}

void server_watch_turn(const NetStateHandle& handle) {
  NetState& s = *handle;
  std::unique_lock g(s.lock);
  if (!s.capturing) {
    // Without the capture nothing is decided: the server and its status stay as they are.
    s.second_endpoints.clear();
    if (!s.game_pid) s.status = kStatusWaitingForGame;
    return;
  }
  auto taken = std::exchange(s.second_endpoints, {});
  TrafficSecond second{std::exchange(s.second_bytes_in, 0), std::exchange(s.second_bytes_out, 0),
                       std::exchange(s.second_pkts_in, 0), std::exchange(s.second_pkts_out, 0)};
  if (s.packet_window.size() >= kPacketWindowLen) s.packet_window.pop_front();
  s.packet_window.emplace_back(second.pkts_in, second.pkts_out);
  start_assist_if_needed(s);
  if (s.etw_assist) take_assist_counts(s, second);
  if (s.traffic_history.size() >= kTrafficHistoryLen) s.traffic_history.pop_front();
  s.traffic_history.push_back(second);
  s.total_bytes_in += second.bytes_in;
  s.total_bytes_out += second.bytes_out;
  add_endpoint_second(s, std::move(taken));

  // Only a strictly higher score replaces the best, so a best endpoint always has traffic.
  std::optional<Endpoint> best;
  double best_score = 0.0;
  for (const auto& [endpoint, ring] : s.endpoint_history) {
    if (!norvane::is_public_ipv4(endpoint.ip)) continue;
    const double score = endpoint_score(ring);
    if (score > best_score) {
      best = endpoint;
      best_score = score;
    }
  }

  if (!s.game_pid) {
    // The server is left to the engine's report of the game's end.
    s.status = kStatusWaitingForGame;
    return;
  }
  const double now = norvane::now_unix_secs();
  if (best && best_score >= kServerMinScore) {
    s.last_seen = now;
    s.status = kStatusInMatch;
    if (s.server != best) {
      g.unlock();
      server_history_add(handle, best);
    }
    return;
  }
  s.status = kStatusInMenu;
  if (s.server && (!s.last_seen || now - *s.last_seen > kServerGapSecs)) {
    g.unlock();
    server_history_add(handle, std::nullopt);
  }
}

void net_trace_control(const NetStateHandle& handle, std::optional<std::uint32_t> game) {
  NetState& s = *handle;
  std::unique_lock g(s.lock);
  if (s.game_pid == game) return;
  s.game_pid = game;
  s.traffic_history.clear();
  s.packet_window.clear();
  s.game_ports.clear();
  s.download_history.clear();
  s.download_hosts.clear();
  s.total_bytes_in = s.total_bytes_out = 0;
  s.download_total = s.download_peak = 0;
  {
    std::lock_guard t(s.trace_lock);
    if (game) {
      if (trace_runs(s)) {
        norvane::trace_target_pid = *game;
      } else {
        s.trace_session = norvane::etw_net_start(*game);
      }
    } else if (!norvane::keep_trace.load() || !trace_runs(s)) {
      if (auto old = std::exchange(s.trace_session, std::nullopt)) {
        old->running->store(false);
        norvane::etw_net_stop();
      }
    } else {
      // Kept for a coming game: it runs on with no target.
      norvane::trace_target_pid = 0;
    }
  }
  if (game) return;  // one game process replacing another keeps the server and the assist
  s.etw_assist = false;
  s.capture_mode = kCaptureModePacket;
  g.unlock();
  server_history_add(handle, std::nullopt);
}

// ---- History -------------------------------------------------------------------------------------

void server_history_add(const NetStateHandle& handle, std::optional<Endpoint> new_server) {
  NetState& s = *handle;
  {
    // The whole close-and-switch, file included, under the state lock: no poller sees half of it.
    std::lock_guard g(s.lock);
    const double now = norvane::now_unix_secs();
    if (s.server) close_stay(s, now);
    s.server = new_server;
    s.since = new_server ? std::optional<double>(now) : std::nullopt;
    s.last_seen = s.since;
    s.ping_samples.clear();
    s.ping_mode.reset();
    s.ping_hop.reset();
    s.route.reset();
    s.server_geo = Json::object();
  }
  if (new_server)
    start_net_thread("server_geo_thread", [ip = new_server->ip, handle] { server_geo_thread(ip, handle); });
}

std::string server_history_text(const Json& entries) {
  std::string out;
  append_indented(entries, 0, out);
  return out;
}

// ---- Server pinger -------------------------------------------------------------------------------

void server_pinger(NetStateHandle state) {
  auto icmp = norvane::icmp_open();
  if (!icmp) return;
  ServerPingerMemory memory;
  for (;;) {
    const double pause = server_pinger_turn(*state, memory, *icmp);
    if (pause > 0) norvane::clock().sleep_secs(pause);
  }
}

double server_pinger_turn(NetState& s, ServerPingerMemory& memory, norvane::IcmpHandle& icmp) {
  std::optional<Endpoint> current;
  {
    std::lock_guard g(s.lock);
    current = s.server;
  }
  if (!current) {
    memory.last.reset();
    memory.failures = 0;
    return 1.0;
  }
  const Endpoint server = *current;
  if (memory.last != server) {
    // A new server starts direct; its ring was emptied when it became current.
    memory.last = server;
    memory.failures = 0;
    std::lock_guard g(s.lock);
    if (s.server == server) s.ping_mode = "direct";
  }
  if (probes_paused.load()) return 0.5;

  auto& clock = norvane::clock();
  const double started = clock.monotonic_secs();
  std::optional<std::string> mode, hop;
  {
    std::lock_guard g(s.lock);
    mode = s.ping_mode;
    if (s.ping_hop) hop = hop_ip(*s.ping_hop);
  }
  if (mode == "hop") {
    if (hop) push_for_server(s, server, norvane::icmp_ping(icmp, *hop, kServerEchoTimeoutMs));
  } else if (mode == "direct") {
    const auto rtt = norvane::icmp_ping(icmp, server.ip, kServerEchoTimeoutMs);
    if (rtt) {
      push_for_server(s, server, rtt);
    } else {
      memory.failures += 1;
      bool search = false;
      {
        std::lock_guard g(s.lock);
        if (s.server == server) {
          const bool any_answer =
              std::any_of(s.ping_samples.begin(), s.ping_samples.end(), [](const auto& p) { return p.has_value(); });
          search = !any_answer && memory.failures >= kDirectFailuresBeforeSearch;
          if (!search) push_ping_sample(s.ping_samples, std::nullopt);
        }
      }
      if (search) {
        // The server does not answer pings: measure the farthest public router instead.
        auto found = find_last_answering_hop(icmp, server.ip);
        std::lock_guard g(s.lock);
        if (s.server == server) {
          s.ping_mode = found ? "hop" : "none";
          s.ping_hop = std::move(found);
          s.ping_samples.clear();
        }
        return 0.0;
      }
    }
  }
  return std::max(0.0, 1.0 - (clock.monotonic_secs() - started));
}

std::optional<Json> find_last_answering_hop(norvane::IcmpHandle& icmp, std::string_view server) {
  std::optional<Json> best;
  int silent = 0;
  int last_answering = 0;
  for (int ttl = 1; ttl <= kHopSearchMaxTtl; ++ttl) {
    const auto answer = norvane::icmp_trace_hop(icmp, server, static_cast<std::uint8_t>(ttl), kHopEchoTimeoutMs);
    if (!answer) {
      if (++silent >= kHopSearchSilentEnd && best) break;
      continue;
    }
    if (answer->reached)
      return Json{{"ip", answer->ip}, {"n", ttl}, {"total_hops", ttl}, {"reached", true}};
    silent = 0;
    last_answering = ttl;
    // Private routers answer too, but their times say nothing about the way to the server.
    if (norvane::is_public_ipv4(answer->ip)) best = Json{{"ip", answer->ip}, {"n", ttl}, {"rtt", answer->rtt_ms}};
  }
  if (!best) return std::nullopt;
  (*best)["total_hops"] = last_answering;
  (*best)["reached"] = false;
  return best;
}

std::optional<std::string> hop_ip(const Json& hop) {
  if (!hop.is_object()) return std::nullopt;
  auto it = hop.find("ip");
  if (it == hop.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace tervalune
