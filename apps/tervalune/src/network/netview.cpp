// The server view of the network monitor.
#include "network/netview.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "network/netroute.h"
#include "network/netserver.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"

namespace tervalune {

namespace {

constexpr std::size_t kRecentSeconds = 3;
constexpr std::size_t kServerSamples = 5;
constexpr std::size_t kDownloadHosts = 3;
constexpr std::uint64_t kHeavyDownloadBytes = 1500000;
// Traffic and download sizes are divided by this, so the "MB" figures count units of 1,048,576
// bytes, while the kbps figures use 1,000 bits.
constexpr double kMiB = 1048576.0;

// `scale` is the power of ten to keep: 100 leaves two decimals, so 1.2345 becomes 123.45, then
// 123, then 1.23.
double round_to(double v, double scale) { return norvane::round_half_away(v * scale) / scale; }
double mb_rounded(std::uint64_t bytes) { return round_to(static_cast<double>(bytes) / kMiB, 100.0); }
double kbps(std::uint64_t bytes) { return static_cast<double>(bytes) * 8.0 / 1000.0; }

// Averages one member over the given seconds. An empty list gives nothing instead of 0, so that
// "no data yet" reaches the JSON as null and not as an idle line.
template <typename Field>
std::optional<double> mean_of(const std::vector<TrafficSecond>& seconds, Field field) {
  if (seconds.empty()) return std::nullopt;
  double sum = 0;
  for (const auto& s : seconds) sum += static_cast<double>(field(s));
  return sum / static_cast<double>(seconds.size());
}

// The input is bytes per second; times 8 and divided by 1,000 it becomes kilobits, so 125,000
// bytes give 1,000.
Json kbps_or_null(std::optional<double> bytes) { return bytes ? finite_or_null(*bytes * 8.0 / 1000.0) : Json(nullptr); }
Json or_null(std::optional<double> v) { return v ? finite_or_null(*v) : Json(nullptr); }

// The rates are means over the last three seconds, or over what there is when the record is
// shorter, while the "down" and "up" series cover the whole history, one point per second, rounded
// to a tenth.
Json traffic_json(const NetState& s) {
  const std::vector<TrafficSecond> all(s.traffic_history.begin(), s.traffic_history.end());
  const std::size_t n = std::min(kRecentSeconds, all.size());
  const std::vector<TrafficSecond> recent(all.end() - static_cast<std::ptrdiff_t>(n), all.end());
  Json down = Json::array(), up = Json::array();
  for (const auto& sec : all) {
    down.push_back(round_to(kbps(sec.bytes_in), 10.0));
    up.push_back(round_to(kbps(sec.bytes_out), 10.0));
  }
  Json down_kbps = kbps_or_null(mean_of(recent, [](const TrafficSecond& t) { return t.bytes_in; }));
  // Without a capture mode the upload rate is null, so a reader can tell "not measured" from a
  // measured 0.
  Json up_kbps = s.capture_mode == kCaptureModeUnavailable
                     ? Json(nullptr)
                     : kbps_or_null(mean_of(recent, [](const TrafficSecond& t) { return t.bytes_out; }));
  return Json{{"down_kbps", std::move(down_kbps)},
              {"up_kbps", std::move(up_kbps)},
              {"up_src", s.capture_mode},
              {"pps_in", or_null(mean_of(recent, [](const TrafficSecond& t) { return t.pkts_in; }))},
              {"pps_out", or_null(mean_of(recent, [](const TrafficSecond& t) { return t.pkts_out; }))},
              {"down", std::move(down)},
              {"up", std::move(up)},
              {"total_mb", static_cast<double>(s.total_bytes_in + s.total_bytes_out) / kMiB}};
}

// Needs a non-empty download history: `h.back()` and the division by `n` rely on it, and
// server_view_json checks it before calling. The current speed is the mean of the last two
// entries: 3,145,728 and 1,048,576 bytes average 2,097,152, shown as 2.
Json downloads_json(const NetState& s) {
  const auto& h = s.download_history;
  const std::size_t n = std::min<std::size_t>(2, h.size());
  std::uint64_t sum = 0;
  for (std::size_t i = h.size() - n; i < h.size(); ++i) sum += h[i];
  Json series = Json::array();
  for (std::uint64_t b : h) series.push_back(mb_rounded(b));
  std::vector<std::pair<std::string, std::uint64_t>> hosts(s.download_hosts.begin(), s.download_hosts.end());
  // The hosts are copied into a vector so that they can be ordered by bytes, largest first; hosts
  // with equal bytes come in no fixed order.
  std::sort(hosts.begin(), hosts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Json top = Json::array();
  for (std::size_t i = 0; i < std::min(kDownloadHosts, hosts.size()); ++i)
    top.push_back(Json::array({hosts[i].first, mb_rounded(hosts[i].second)}));
  // "heavy" looks at the newest entry alone, not at the two-entry mean, and the threshold itself
  // already counts as heavy.
  return Json{{"last_b", h.back()},
              {"mbs", mb_rounded(sum / n)},
              {"series", std::move(series)},
              {"session_mb", mb_rounded(s.download_total)},
              {"peak_mbs", mb_rounded(s.download_peak)},
              {"heavy", h.back() >= kHeavyDownloadBytes},
              {"hosts", std::move(top)}};
}

// Summarises the last kPingWindowLen samples, where an empty sample is an unanswered ping. For 20,
// none, 26, 22 the average is 68 / 3, the minimum 20, the jitter (6 + 4) / 2 = 5 and the loss 25
// %.
Json ping_json(const NetState& s) {
  const std::size_t n = std::min(kPingWindowLen, s.ping_samples.size());
  std::vector<double> answered;
  Json series = Json::array();
  for (auto it = s.ping_samples.end() - static_cast<std::ptrdiff_t>(n); it != s.ping_samples.end(); ++it) {
    // Unanswered pings stay in the series as null, which keeps the positions in time, but are left
    // out of the figures computed from `answered`.
    if (*it) answered.push_back(**it);
    series.push_back(*it ? Json(**it) : Json(nullptr));
  }
  Json avg = nullptr, min = nullptr, jitter = nullptr;
  if (!answered.empty()) {
    double sum = 0;
    for (double v : answered) sum += v;
    avg = finite_or_null(sum / static_cast<double>(answered.size()));
    min = *std::min_element(answered.begin(), answered.end());
  }
  // Jitter is the mean absolute step between neighbouring answers, with a lost ping between them
  // simply skipped. It needs two answers; with fewer the divisor would be 0 and the value stays
  // null.
  if (answered.size() >= 2) {
    double steps = 0;
    for (std::size_t i = 1; i < answered.size(); ++i) steps += std::fabs(answered[i] - answered[i - 1]);
    jitter = finite_or_null(steps / static_cast<double>(answered.size() - 1));
  }
  // Testing `n` first keeps `back()` from being called on an empty record. "last" is null when the
  // newest ping went unanswered, even if earlier ones were answered.
  const bool last_answered = n > 0 && s.ping_samples.back().has_value();
  return Json{{"mode", s.ping_mode ? Json(*s.ping_mode) : Json(nullptr)},
              {"hop", s.ping_hop ? *s.ping_hop : Json(nullptr)},
              {"last", last_answered ? Json(*s.ping_samples.back()) : Json(nullptr)},
              {"avg", std::move(avg)},
              {"min", std::move(min)},
              {"jitter", std::move(jitter)},
              {"loss", n ? finite_or_null(static_cast<double>(n - answered.size()) * 100.0 / static_cast<double>(n))
                         : Json(nullptr)},
              {"series", std::move(series)}};
}

// Before the first verdict the route is reported as busy with a null level. Afterwards the stored
// verdict stays visible while a new trace runs, and only "busy" tells that one is under way.
Json route_json(const NetState& s) {
  if (!s.route) return Json{{"busy", true}, {"level", nullptr}};
  const Json& v = *s.route;
  // Turns a missing member into null so that the output has the same keys whatever the verdict
  // holds. `v` is const, so the member must be known to exist before it is indexed.
  auto copy = [&](const char* key) { return v.is_object() && v.contains(key) ? v[key] : Json(nullptr); };
  Json out = Json::object();
  for (const char* key : {"level", "label", "excess", "expected", "base", "where", "advice", "optimizer", "detour",
                          "local_ms", "lossy_from", "time"})
    out[key] = copy(key);
  out["busy"] = s.tracing_route;
  out["hops"] = copy("hops");
  out["jumps"] = copy("jumps");
  const std::string dc = geo_label(s.server_geo);
  long long count = 0, bad = 0, regular = 0;
  // Counts the stored verdicts under this server's place label. A missing file, a different shape
  // or an unknown label leaves all three counters at 0.
  if (auto store = norvane::read_json_file(s.data_dir / "rutas.json"); store && store->is_object()) {
    if (auto it = store->find(dc); it != store->end() && it->is_array()) {
      count = static_cast<long long>(it->size());
      for (const Json& e : *it) {
        const Json level = e.is_object() && e.contains("level") ? e["level"] : Json(nullptr);
        // The comparisons add 0 or 1. Entries with another level, or with none, count only in "n",
        // so "bad" and "regular" need not add up to it.
        bad += level == "red";
        regular += level == "yellow";
      }
    }
  }
  out["recent"] = Json{{"dc", dc}, {"n", count}, {"bad", bad}, {"regular", regular}};
  return out;
}

// Needs `s.server` to be set, since it is dereferenced at once; the caller checks it. Packet and
// byte rates are means over the last five samples, or fewer, recorded for this endpoint.
Json server_json(const NetState& s, bool with_route) {
  std::vector<EndpointSample> samples;
  if (auto it = s.endpoint_history.find(*s.server); it != s.endpoint_history.end()) {
    const std::size_t n = std::min(kServerSamples, it->second.size());
    samples.assign(it->second.end() - static_cast<std::ptrdiff_t>(n), it->second.end());
  }
  double in = 0, out = 0, bytes = 0;
  for (const auto& e : samples) {
    in += static_cast<double>(e.pkts_in);
    out += static_cast<double>(e.pkts_out);
    bytes += static_cast<double>(e.bytes);
  }
  // With no samples for the endpoint this is 0 and the divisions below yield 0 / 0, which is not a
  // number; that is why they pass through finite_or_null.
  const double count = static_cast<double>(samples.size());
  Json distance = nullptr, min_ping = nullptr;
  const auto me = s.self_geo ? geo_lat_lon(*s.self_geo) : std::nullopt;
  // Distance and minimum ping need both positions; if either has no coordinates, both stay null.
  // The minimum is the distance divided by 100, so 1,500 km gives 15.
  if (const auto there = geo_lat_lon(s.server_geo); me && there) {
    const double km = great_circle_km(me->first, me->second, there->first, there->second);
    distance = finite_or_null(km);
    min_ping = finite_or_null(km / 100.0);
  }
  Json server = Json{{"ip", s.server->ip},
                     {"port", s.server->port},
                     {"since", finite_or_null(norvane::now_unix_secs() - s.since.value_or(norvane::now_unix_secs()))},
                     {"pps_in", finite_or_null(in / count)},
                     {"pps_out", finite_or_null(out / count)},
                     {"kbps", finite_or_null(bytes / count * 8.0 / 1000.0)},
                     {"ping", ping_json(s)},
                     {"geo", s.server_geo},
                     {"me", s.self_geo ? *s.self_geo : Json(nullptr)},
                     {"distance_km", std::move(distance)},
                     {"min_ping", std::move(min_ping)}};
  if (with_route) server["route"] = route_json(s);
  return server;
}

}  // namespace

// The history file is read before the lock is taken, so that slow disk access does not hold up
// threads that update the record. The entries are taken from the front of the array, and a file
// that is missing or not an array gives an empty history.
Json server_view_json(NetState& s, bool with_route) {
  Json history = Json::array();
  if (auto file = norvane::read_json_file(s.data_dir / "servidores.json"); file && file->is_array())
    for (std::size_t i = 0; i < std::min(kViewHistoryLen, file->size()); ++i) history.push_back((*file)[i]);

  // Held until the view is complete, so all parts describe the same moment. The helpers above take
  // no lock of their own and rely on this one.
  std::lock_guard g(s.lock);
  Json view = Json{{"status", s.status},
                   {"error", s.capture_error ? Json(*s.capture_error) : Json(nullptr)},
                   {"server", nullptr},
                   {"history", std::move(history)},
                   {"traffic", traffic_json(s)}};
  // "dl" is absent, not null, until a download has been recorded; "server" is present from the
  // start and stays null without a server.
  if (!s.download_history.empty()) view["dl"] = downloads_json(s);
  if (s.server) view["server"] = server_json(s, with_route);
  return view;
}

}  // namespace tervalune
