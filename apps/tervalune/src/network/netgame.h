// Network monitor: the one shared record of what is known about the game's traffic and server
// (`NetState`), the pollers that fill it, the internet and gateway pingers with their statistics,
// and the process-wide cells that hold them. The backend start creates and starts all of it; the
// engine reads it through the cells and writes only the probe flags and the game process.
// Never holds a lock across a probe, a socket read or a file write.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "norvane-core/text/json.h"
#include "norvane-sys/net.h"

namespace tervalune {

using norvane::Json;

struct AppContext;

// Numbers that are not finite are written as null in every record of the monitor.
inline Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// ---- Records -------------------------------------------------------------------------------------

// A remote IPv4 endpoint: dotted text and port (host order).
struct Endpoint {
  std::string ip;
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
  auto operator<=>(const Endpoint&) const = default;
};
struct EndpointHash {
  std::size_t operator()(const Endpoint& e) const noexcept {
    return std::hash<std::string>{}(e.ip) * 31 + e.port;
  }
};

// One second of the game's UDP traffic (bytes are whole IP packet lengths).
struct TrafficSecond {
  std::uint64_t bytes_in = 0, bytes_out = 0, pkts_in = 0, pkts_out = 0;
};

// One second of traffic with one endpoint; `bytes` of both directions.
struct EndpointSample {
  std::uint64_t pkts_in = 0, pkts_out = 0, bytes = 0;
};

inline constexpr const char* kStatusWaitingForGame = "Esperando al juego…";
inline constexpr const char* kCaptureModePacket = "captura";
inline constexpr std::size_t kTrafficHistoryLen = 60;
inline constexpr std::size_t kDownloadHistoryLen = 60;
inline constexpr std::size_t kDownloadHostLimit = 64;

// The network monitor's shared record. Lock order: `lock` before `trace_lock`; `geo_lock` is never
// held with `lock`.
struct NetState {
  // Set at creation, never changed.
  std::filesystem::path geo_cache_path;
  bool server_geoip = true;
  std::filesystem::path data_dir;
  // Base addresses (scheme and host, no final "/") of the geolocation service and its fallback;
  // empty ones make every lookup fail without a request.
  std::string geo_url;
  std::string geo_fallback_url;

  std::mutex geo_lock;
  Json geo_cache = Json::object();

  // The state lock.
  std::mutex lock;
  std::optional<std::uint32_t> game_pid;
  std::vector<std::uint16_t> game_ports;
  std::string status = kStatusWaitingForGame;
  std::string capture_mode = kCaptureModePacket;
  std::optional<std::string> capture_error;
  bool capturing = false;
  bool etw_assist = false;
  std::uint64_t second_bytes_in = 0, second_bytes_out = 0, second_pkts_in = 0, second_pkts_out = 0;
  std::unordered_map<Endpoint, EndpointSample, EndpointHash> second_endpoints;
  std::map<Endpoint, std::deque<EndpointSample>> endpoint_history;  // at most 10 a ring, oldest first
  std::deque<TrafficSecond> traffic_history;                        // at most 60
  std::deque<std::pair<std::uint64_t, std::uint64_t>> packet_window;  // (pkts_in, pkts_out), at most 6
  std::uint64_t total_bytes_in = 0, total_bytes_out = 0;
  std::deque<std::uint64_t> download_history;  // at most 60, one entry a second
  std::uint64_t download_total = 0;
  std::uint64_t download_peak = 0;
  std::unordered_map<std::string, std::uint64_t> download_hosts;  // at most 64
  std::optional<Endpoint> server;
  std::optional<double> since;
  std::optional<double> last_seen;
  std::deque<std::optional<double>> ping_samples;  // at most 120; empty = lost
  std::optional<std::string> ping_mode;             // "direct", "hop", "none"
  std::optional<Json> ping_hop;                     // the answering hop object
  Json server_geo = Json::object();
  std::optional<Json> self_geo;
  std::optional<Json> route;  // the route verdict
  std::optional<Endpoint> route_server;
  bool tracing_route = false;

  std::mutex trace_lock;
  std::optional<norvane::NetTraceSession> trace_session;

  std::atomic<bool> route_refresh{false};
};
using NetStateHandle = std::shared_ptr<NetState>;

// ---- Pingers -------------------------------------------------------------------------------------

inline constexpr std::size_t kPingRingLen = 120;
inline constexpr std::size_t kPingWindowLen = 60;

// One target probed once a second while enabled; `enabled` is written by the engine (and once by
// the review for a new gateway pinger), read by the pinger's thread.
struct Pinger {
  explicit Pinger(std::string t) : target(std::move(t)) {}
  const std::string target;
  std::mutex lock;
  std::deque<std::optional<double>> samples;  // oldest first, at most 120; empty = lost
  std::atomic<bool> enabled{false};
};
using PingerHandle = std::shared_ptr<Pinger>;

// Written by the engine every tick: true while nobody needs network data or the spike test asks
// for quiet. The probers and the traffic capture wait while it is set.
extern std::atomic<bool> probes_paused;

// A new pinger (disabled, empty ring) with its thread started.
PingerHandle spawn_pinger(const std::string& target);
// PingStats: {host, last, avg, min, max, jitter, loss, series} over the newest 60 samples, or
// {host, last: null} while the ring is empty.
Json pinger_stats_json(Pinger& pinger);
// Appends one probe result, dropping the oldest when the ring is full.
void push_ping_sample(std::deque<std::optional<double>>& ring, std::optional<double> sample);
// The pinger's thread: ends at once when no ICMP handle can be opened.
void pinger_thread(PingerHandle pinger);
// One turn of the thread with its handle: the seconds to sleep before the next.
double pinger_turn(Pinger& pinger, norvane::IcmpHandle& icmp);

// ---- Start ---------------------------------------------------------------------------------------

// Backend start, first network step: the internet pinger for `ping_target` (the public resolver
// when that is not a text), stored in its cell.
PingerHandle start_inet_pinger(const Json& app_config);
// Backend start, after the internet pinger: builds `NetState`, starts the pollers unless
// `server_watch` is false, and publishes the record in its cell (also when nothing started).
NetStateHandle start_net_monitor(const Json& app_config);
// The record with every field at its start value, the geolocation cache read from its file.
NetStateHandle make_net_state(const Json& app_config);
// System review, after each run: the gateway pinger, once, when the review found a gateway and the
// cell is still empty; it starts with the internet pinger's `enabled`. True when it started one.
bool start_gateway_pinger(const std::string& gateway);

// The process-wide cells; empty handles until set.
NetStateHandle net_state();
PingerHandle inet_pinger();
PingerHandle gw_pinger();

// ---- Pollers -------------------------------------------------------------------------------------

// Thread bodies; none of them returns.
void udp_ports_poller(NetStateHandle state);
void traffic_sniffer(NetStateHandle state);
void rate_ticker(NetStateHandle state);

// One turn each, for the loops above and for tests.
void udp_ports_turn(NetState& state);
// One capture window, or one idle or failure wait: the seconds to sleep before the next turn.
double traffic_sniffer_turn(NetState& state);
void rate_ticker_turn(NetState& state);

// Starts the kernel trace ahead of a game with target 0 and keeps it through game ends; does
// nothing while a game is followed or the trace runs. Called by the engine.
void net_trace_prestart(NetState& state);

// "No se pudo observar el tráfico de red (<reason>). Requiere administrador."
std::string capture_error_text(std::string_view reason);

// ---- Seams ---------------------------------------------------------------------------------------

// Starts one of the monitor's threads (detached), or hands it to the test's starter.
void start_net_thread(std::string_view name, std::function<void()> body);
// How the monitor's threads start: a detached thread unless a test records them instead.
using NetThreadStarter = std::function<void(std::string_view name, std::function<void()> body)>;
void set_net_thread_starter_for_tests(NetThreadStarter starter);  // empty restores the real one
// Empties the cells, clears `probes_paused` and restores the thread starter.
void netgame_reset_for_tests();

}  // namespace tervalune
