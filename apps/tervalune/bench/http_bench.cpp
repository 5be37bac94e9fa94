// GET /api/version round trips over keep-alive connections from 8 clients at once, against the
// real server and its eight workers on 127.0.0.1. Reports requests per second and the p99 latency.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "../tests/http_client.h"
#include "../tests/http_support.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_VersionKeepAlive8Clients(benchmark::State& state) {
  // Started once, before the timed rounds, so server start-up is not part of any figure.
  tervalune::testing::RunningServer server;
  constexpr int kClients = 8;
  const int per_client = static_cast<int>(state.range(0));
  std::vector<double> all_us;
  double total_secs = 0;
  std::size_t total_requests = 0;
  for (auto _ : state) {
    // One slot per client, sized before the threads start. Each thread writes only to lat[c], so
    // no lock is needed.
    std::vector<std::vector<double>> lat(kClients);
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] {
        // Each thread owns its client and reuses it for all its requests. Building it counts in
        // the round's wall time but not in the latencies.
        tervalune::testing::HttpClient client(server.port());
        lat[c].reserve(per_client);
        for (int i = 0; i < per_client; ++i) {
          const auto t0 = Clock::now();
          auto r = client.request("GET", "/api/version");
          benchmark::DoNotOptimize(r.body);
          lat[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
      });
    // The join has to come before the end time is taken and before `lat` is read, as the threads
    // write to it until they finish.
    for (auto& t : clients) t.join();
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(secs);
    total_secs += secs;
    for (auto& v : lat) {
      total_requests += v.size();
      all_us.insert(all_us.end(), v.begin(), v.end());
    }
  }
  std::sort(all_us.begin(), all_us.end());
  // Needs the sorted list. With 5 rounds of 8 * 2,000 requests there are 80,000 latencies, so 0.99
  // picks index 79,200; the min keeps q = 1 inside the list.
  const auto pick = [&](double q) { return all_us.empty() ? 0.0 : all_us[std::min(all_us.size() - 1, static_cast<std::size_t>(q * all_us.size()))]; };
  state.counters["req_per_s"] = total_requests / total_secs;
  state.counters["p50_us"] = pick(0.50);
  state.counters["p99_us"] = pick(0.99);
  state.SetItemsProcessed(static_cast<int64_t>(total_requests));
}
BENCHMARK(BM_VersionKeepAlive8Clients)->Arg(2000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so only one source linked into the executable may contain it.
BENCHMARK_MAIN();
