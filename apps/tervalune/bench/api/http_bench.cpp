// GET /api/version round trips over keep-alive connections from 8 clients at once, against the
// real server and its eight workers on 127.0.0.1, and against a minimal one-thread Boost.Beast
// server sending the same reply bytes, in the same run. Reports requests per second, the p50/p99
// latency and the servers' CPU time per request (the process's CPU time less the clients').
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http_client.h"
#include "http_support.h"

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

void run_clients(benchmark::State& state, std::uint16_t port) {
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
          auto r = client.request("GET", "/api/version");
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

void BM_VersionKeepAlive8Clients(benchmark::State& state) {
  tervalune::testing::RunningServer server;
  run_clients(state, server.port());
}

// The same reply bytes as the real server's (its Date aside), from the reference server.
void BM_VersionKeepAlive8Clients_BeastReference(benchmark::State& state) {
  ClientReplyBytes reply;
  {
    tervalune::testing::RunningServer ours;
    tervalune::testing::HttpClient client(ours.port());
    auto r = client.request("GET", "/api/version");
    reply.status = r.status;
    for (auto& [n, v] : r.headers) {
      if (!beast::iequals(n, "Content-Length") && !beast::iequals(n, "Connection")) reply.headers.emplace_back(n, v);
    }
    reply.body = r.body;
  }
  ReferenceServer server(std::move(reply));
  run_clients(state, server.port());
}

}  // namespace

BENCHMARK(BM_VersionKeepAlive8Clients)->Arg(2000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VersionKeepAlive8Clients_BeastReference)->Arg(2000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
