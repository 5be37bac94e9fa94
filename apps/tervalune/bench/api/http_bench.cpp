// Served paths over keep-alive connections from 8 clients at once, against the real server and
// its eight workers on 127.0.0.1, and against a minimal one-thread Boost.Beast server sending the
// same reply bytes, in the same run: GET /api/version, GET /api/metrics on a full-size snapshot,
// GET / (the bundled main page, asked for with the browser's Accept-Encoding). Reports requests
// per second, the p50/p99 latency and the servers' CPU time per request (the process's CPU time
// less the clients'). Then GET /api/capture of a 20-minute 240 FPS capture: the first look in the
// process and the second (run the benchmark alone, --benchmark_filter=CaptureLook, for a fresh
// process).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "engine/snapshot_fixture.h"
#include "analysis/capdeep.h"
#include "analysis/dlss.h"
#include "analysis/verdict.h"
#include "api/appcontext.h"
#include "base/app.h"
#include "base/backend.h"
#include "frames/capgz.h"
#include "frames/caplib.h"
#include "frames/recorder.h"
#include "norvane-core/files/files.h"
#include "norvane-core/process/heapkeep.h"
#include "http_client.h"
#include "http_support.h"
#include "norvane-core/text/pyfmt.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

double cpu_secs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct ClientReplyBytes {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The reference: one thread, one io_context, a connection reads a request and writes the reply
// it was given, then reads the next.
class ReferenceServer {
 public:
  explicit ReferenceServer(ClientReplyBytes reply) : reply_(std::move(reply)), acceptor_(io_) {
    const net::ip::tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ReferenceServer() {
    net::post(io_, [this] { io_.stop(); });
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    Session(net::ip::tcp::socket s, const ClientReplyBytes& r) : stream(std::move(s)), reply(r) {}
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    const ClientReplyBytes& reply;
    void read() {
      req = {};
      http::async_read(stream, buffer, req, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return;
        http::response<http::string_body> res(static_cast<http::status>(self->reply.status), 11);
        for (const auto& [n, v] : self->reply.headers) res.insert(n, v);
        res.body() = self->reply.body;
        res.keep_alive(true);
        res.prepare_payload();
        auto out = std::make_shared<http::response<http::string_body>>(std::move(res));
        http::async_write(self->stream, *out, [self, out](beast::error_code ec, std::size_t) {
          if (!ec) self->read();
        });
      });
    }
  };

  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, net::ip::tcp::socket s) {
      if (ec) return;
      s.set_option(net::ip::tcp::no_delay(true));
      std::make_shared<Session>(std::move(s), reply_)->read();
      accept();
    });
  }

  ClientReplyBytes reply_;
  net::io_context io_{1};
  net::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

void run_clients(benchmark::State& state, std::uint16_t port, const std::string& target = "/api/version",
                 const Headers& headers = {}) {
  constexpr int kClients = 8;
  const int per_client = static_cast<int>(state.range(0));
  std::vector<double> all_us;
  double total_secs = 0, server_cpu = 0;
  std::size_t total_requests = 0;
  for (auto _ : state) {
    std::vector<std::vector<double>> lat(kClients);
    std::vector<double> client_cpu(kClients, 0.0);
    const double process_cpu0 = cpu_secs(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] {
        tervalune::testing::HttpClient client(port);
        lat[c].reserve(per_client);
        for (int i = 0; i < per_client; ++i) {
          const auto t0 = Clock::now();
          auto r = client.request("GET", target, headers);
          benchmark::DoNotOptimize(r.body);
          lat[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        client_cpu[c] = cpu_secs(CLOCK_THREAD_CPUTIME_ID);
      });
    for (auto& t : clients) t.join();
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    double clients_total = 0;
    for (double v : client_cpu) clients_total += v;
    server_cpu += cpu_secs(CLOCK_PROCESS_CPUTIME_ID) - process_cpu0 - clients_total;
    state.SetIterationTime(secs);
    total_secs += secs;
    for (auto& v : lat) {
      total_requests += v.size();
      all_us.insert(all_us.end(), v.begin(), v.end());
    }
  }
  std::sort(all_us.begin(), all_us.end());
  const auto pick = [&](double q) { return all_us.empty() ? 0.0 : all_us[std::min(all_us.size() - 1, static_cast<std::size_t>(q * all_us.size()))]; };
  state.counters["req_per_s"] = static_cast<double>(total_requests) / total_secs;
  state.counters["p50_us"] = pick(0.50);
  state.counters["p99_us"] = pick(0.99);
  state.counters["server_cpu_us_per_req"] = server_cpu * 1e6 / static_cast<double>(total_requests);
  state.SetItemsProcessed(static_cast<int64_t>(total_requests));
}

// The reply our server gives, as the reference server is to send it (Date, length and connection
// are each server's own).
ClientReplyBytes reply_of(std::uint16_t port, const std::string& target, const Headers& headers) {
  ClientReplyBytes reply;
  tervalune::testing::HttpClient client(port);
  auto r = client.request("GET", target, headers);
  reply.status = r.status;
  for (auto& [n, v] : r.headers) {
    if (!beast::iequals(n, "Content-Length") && !beast::iequals(n, "Connection") && !beast::iequals(n, "Date"))
      reply.headers.emplace_back(n, v);
  }
  reply.body = r.body;
  return reply;
}

void BM_VersionKeepAlive8Clients(benchmark::State& state) {
  tervalune::testing::RunningServer server;
  run_clients(state, server.port());
}

// The same reply bytes as the real server's (its Date aside), from the reference server.
void BM_VersionKeepAlive8Clients_BeastReference(benchmark::State& state) {
  ClientReplyBytes reply;
  {
    tervalune::testing::RunningServer ours;
    reply = reply_of(ours.port(), "/api/version", {});
  }
  ReferenceServer server(std::move(reply));
  run_clients(state, server.port());
}


const char* const kMetricsTarget = "/api/metrics?tab=live";

void BM_MetricsKeepAlive8Clients(benchmark::State& state) {
  tervalune::testing::RunningServer server;
  tervalune::publish_snapshot(server.engine(), tervalune::full_size_snapshot());
  run_clients(state, server.port(), kMetricsTarget);
}

void BM_MetricsKeepAlive8Clients_BeastReference(benchmark::State& state) {
  ClientReplyBytes reply;
  {
    tervalune::testing::RunningServer ours;
    tervalune::publish_snapshot(ours.engine(), tervalune::full_size_snapshot());
    reply = reply_of(ours.port(), kMetricsTarget, {});
  }
  state.counters["reply_bytes"] = static_cast<double>(reply.body.size());
  ReferenceServer server(std::move(reply));
  run_clients(state, server.port(), kMetricsTarget);
}

// The bundled main page of this tree (ui/dist/index.html, made by tools/build-pages.sh), else a
// stand-in of the same size.
std::string main_page() {
  if (const auto exe = norvane::executable_path()) {
    const auto page = exe->parent_path().parent_path().parent_path().parent_path().parent_path() / "ui" / "dist" / "index.html";
    if (auto bytes = norvane::read_file_bytes(page)) return *bytes;
  }
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tervalune</title></head><body><script>";
  std::mt19937 rng(7);
  while (page.size() < 356'000)
    page += "function f" + std::to_string(rng() % 5000) + "(a,b){return document.getElementById('x'+a).textContent=b;}\n";
  return page + "</script></body></html>";
}

const Headers kBrowserAccept = {{"Accept-Encoding", "gzip, deflate, br, zstd"}, {"Accept", "text/html"}};

void BM_MainPageKeepAlive8Clients(benchmark::State& state) {
  tervalune::testing::RunningServer server(nullptr, main_page());
  run_clients(state, server.port(), "/", kBrowserAccept);
}

void BM_MainPageKeepAlive8Clients_BeastReference(benchmark::State& state) {
  ClientReplyBytes reply;
  {
    tervalune::testing::RunningServer ours(nullptr, main_page());
    reply = reply_of(ours.port(), "/", kBrowserAccept);
  }
  state.counters["reply_bytes"] = static_cast<double>(reply.body.size());
  ReferenceServer server(std::move(reply));
  run_clients(state, server.port(), "/", kBrowserAccept);
}

// A capture of 20 minutes at 240 FPS as the recorder writes it, made in a child process so that
// this process's heap stays as fresh as the program's at its first look.
constexpr const char* kCaptureId = "20260101_120000_bench";

void write_long_capture(const std::filesystem::path& data_dir) {
  const pid_t child = fork();
  if (child == 0) {
    using tervalune::Json;
    auto rec = tervalune::recorder_new(data_dir, 100000);
    tervalune::ActiveRecording a;
    constexpr std::size_t kFrames = 20 * 60 * 240;
    std::mt19937_64 rng(11);
    std::normal_distribution<double> jitter(0.0, 0.3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::size_t i = 0; i < kFrames; ++i) {
      double t = 4.167 + std::fabs(jitter(rng));
      if (unit(rng) < 0.001) t *= 8;
      a.ft.push_back(static_cast<float>(t));
      a.gb.push_back(static_cast<float>(t * (0.5 + 0.45 * unit(rng))));
      a.cb.push_back(static_cast<float>(t * (0.4 + 0.5 * unit(rng))));
      a.cw.push_back(static_cast<float>(t * 0.1 * unit(rng)));
      a.il.push_back(static_cast<float>(t * 2.5));
      if (i % 4 == 0) a.lat.push_back(static_cast<float>(t * 2.5));
    }
    for (int s = 0; s < 1200; ++s)
      a.samples.push_back(Json{{"t", static_cast<double>(s)}, {"cpu_util", 40 + 50 * unit(rng)}, {"gpu_util", 97},
                               {"gpu_clock", 2500 + 200 * unit(rng)}, {"cpu_temp", 70 + 20 * unit(rng)},
                               {"vram_pct", 70 + 20 * unit(rng)}, {"ram_pct", 60 + 30 * unit(rng)}});
    for (int e = 0; e < 100; ++e)
      a.events.push_back(Json{{"t", 12.0 * e}, {"level", "warn"}, {"text", "Tirón de 40 ms (lo normal es 4.2 ms)"}});
    a.present_modes = Json{{"Hardware: Independent Flip", kFrames}};
    a.context = Json{{"cpu", "AMD Ryzen 7 7800X3D"}, {"gpu", "NVIDIA GeForce RTX 4080"}, {"start_ts", 1.75e9}};
    a.duration_set = nullptr;
    a.start = 1.75e9;
    const Json record = tervalune::capture_record(a, kCaptureId, true);
    const bool ok = tervalune::write_capture_gz(rec->folder, kCaptureId, record, nullptr).has_value();
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

// The first and the second GET /api/capture of that capture in this process, through the router
// as a worker calls it; one iteration (run alone for a fresh process).
void BM_CaptureLook20Min240Fps(benchmark::State& state) {
  norvane::keep_freed_memory(64);  // as the program sets its heap at its start
  norvane::testing::ScratchDir dir;
  write_long_capture(dir.path());
  auto ctx = tervalune::testing::make_context();
  tervalune::AppContext app = tervalune::make_app_context();
  app.backend = tervalune::make_backend_state(tervalune::Json::object(), ctx->engine_shared);
  auto rec = tervalune::recorder_new(dir.path(), 100000);
  (void)app.backend->recorder_cell.set(rec);
  tervalune::attach_recorder(app);
  tervalune::attach_dlss(app);  // the capture analysis the look adds
  ctx->routes = app.routes;
  const auto req = tervalune::testing::make_request("GET", std::string("/api/capture?id=") + kCaptureId);
  double first_ms = 0, second_ms = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto first = tervalune::handle_request(req, *ctx);
    const auto t1 = Clock::now();
    auto second = tervalune::handle_request(req, *ctx);
    const auto t2 = Clock::now();
    first_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    second_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
    bytes = tervalune::reply_bytes(first).size();
    if (first.status != 200 || tervalune::reply_bytes(first) != tervalune::reply_bytes(second))
      state.SkipWithError("the capture was not served twice alike");
  }
  state.counters["first_ms"] = first_ms;
  state.counters["second_ms"] = second_ms;
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

// The steps of a first look, each timed once in this process (run alone for a fresh process): the
// file read and inflated, the text parsed, the verdict, the deep analysis, the compact text.
void BM_CaptureLookSteps20Min240Fps(benchmark::State& state) {
  norvane::keep_freed_memory(64);
  norvane::testing::ScratchDir dir;
  write_long_capture(dir.path());
  auto rec = tervalune::recorder_new(dir.path(), 100000);
  const auto file = tervalune::capture_file_path(*rec, kCaptureId);
  using Ms = std::chrono::duration<double, std::milli>;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto bytes = norvane::read_file_bytes(file);
    auto plain = norvane::gzip_decompress(*bytes);
    const auto t1 = Clock::now();
    auto obj = norvane::py_json_loads(*plain);
    const auto t2 = Clock::now();
    auto verdict = tervalune::build_verdict(*obj);
    const auto t3 = Clock::now();
    auto deep = tervalune::analyze_capture(*obj, false);
    const auto t4 = Clock::now();
    (*obj)["verdict"] = std::move(verdict);
    (*obj)["deep"] = std::move(deep);
    auto text = norvane::dump_compact(*obj);
    const auto t5 = Clock::now();
    norvane::release_json(*obj);
    const auto t6 = Clock::now();
    state.counters["read_inflate_ms"] = Ms(t1 - t0).count();
    state.counters["parse_ms"] = Ms(t2 - t1).count();
    state.counters["verdict_ms"] = Ms(t3 - t2).count();
    state.counters["deep_ms"] = Ms(t4 - t3).count();
    state.counters["dump_ms"] = Ms(t5 - t4).count();
    state.counters["teardown_ms"] = Ms(t6 - t5).count();
  }
}

}  // namespace

BENCHMARK(BM_VersionKeepAlive8Clients)->Arg(2000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VersionKeepAlive8Clients_BeastReference)->Arg(2000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetricsKeepAlive8Clients)->Arg(2000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetricsKeepAlive8Clients_BeastReference)->Arg(2000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainPageKeepAlive8Clients)->Arg(200)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainPageKeepAlive8Clients_BeastReference)->Arg(200)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureLook20Min240Fps)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureLookSteps20Min240Fps)->Iterations(1)->Unit(benchmark::kMillisecond);
