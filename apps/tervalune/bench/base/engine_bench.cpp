// The monitoring engine's costs: one full tick with every source answering from memory over 300
// processes, the metrics route on a full-size snapshot while the engine publishes, and the idle
// program's own processor use with nobody polling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/snapshot_fixture.h"
#include "engine/engine_tick.h"
#include "built_program.h"
#include "child_process.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "engine_fakes.h"
#include "test_support.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace tervalune;

struct MemoryCounters final : CounterSet {
  std::vector<std::pair<std::string, double>> collect() override { return {{"util", 37.5}, {"perf", 104.0}}; }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_FullTick300Processes(benchmark::State& state) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  testing::FakeMachine machine;
  for (std::uint32_t pid = 8; pid < 308; ++pid) machine.add(pid, "proceso" + std::to_string(pid) + ".exe", pid * 4096);
  machine.add(500, "cod25-cod.exe", 6ull << 30);
  machine.times.assign(16, norvane::ProcessorTimes{});
  machine.processors = 16;

  EngineState s = testing::test_engine_state(dir.path());
  s.cpu_name = "Procesador de prueba";
  s.cpu_nominal_mhz = 3600.0;
  s.cpu_counters = std::make_unique<MemoryCounters>();
  s.lhm_reading = Json{{"cpu_temp", 64.0}, {"cpu_power", 88.0}, {"core_clocks", {4800.0, 4750.0, 4900.0}},
                       {"gpu", {{"name", "GPU"}, {"util", 97.0}, {"vram_used_mb", 7000}}}, {"gpu_hotspot", 80.0}};
  api_metrics(s.shared, "live");  // the pages watch the live view: every source is needed

  std::uint64_t tick = 0;
  std::vector<double> us;
  for (auto _ : state) {
    // Every process moves on a little, so each tick measures real differences.
    for (auto& p : machine.processes) p.cpu_time += 1000 + p.pid;
    for (auto& t : machine.times) t.kernel += 40'000, t.idle += 30'000, t.user += 20'000;
    machine.ticks += 10'000'000;
    const auto t0 = SteadyClock::now();
    benchmark::DoNotOptimize(engine_turn(s, tick++));
    us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
  }
  state.counters["median_us"] = median(us);
  norvane::set_app_dir_for_tests({});
}
BENCHMARK(BM_FullTick300Processes)->Iterations(2000)->Unit(benchmark::kMicrosecond);


// Eight pollers copy the snapshot while the engine publishes a new one as fast as it can; the
// publisher's wait for the lock shows how long a reader holds it.
void BM_MetricsRouteWhilePublishing(benchmark::State& state) {
  auto engine = std::make_shared<EngineShared>();
  const Json snap = full_size_snapshot();
  publish_snapshot(*engine, snap);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> polls{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        benchmark::DoNotOptimize(api_metrics(engine, "live"));
        ++polls;
      }
    });
  std::vector<double> lock_ns;
  for (auto _ : state) {
    Json next = snap;
    auto fresh = std::make_shared<const Json>(std::move(next));
    const auto t0 = SteadyClock::now();
    std::shared_ptr<const Json> old;
    {
      std::lock_guard lock(engine->snapshot_lock);
      old = engine->snapshot.exchange(std::move(fresh));
    }
    lock_ns.push_back(std::chrono::duration<double, std::nano>(SteadyClock::now() - t0).count());
  }
  stop = true;
  for (auto& t : readers) t.join();
  std::sort(lock_ns.begin(), lock_ns.end());
  state.counters["publish_lock_median_ns"] = median(lock_ns);
  state.counters["publish_lock_p99_ns"] = lock_ns.empty() ? 0 : lock_ns[lock_ns.size() * 99 / 100];
  state.counters["snapshot_bytes"] = static_cast<double>(snap.dump().size());
  state.counters["polls"] = static_cast<double>(polls.load());
}
BENCHMARK(BM_MetricsRouteWhilePublishing)->Iterations(2000)->UseRealTime();

// One poll on a full-size snapshot: the copy happens after the lock is released.
void BM_MetricsRouteCopy(benchmark::State& state) {
  auto engine = std::make_shared<EngineShared>();
  publish_snapshot(*engine, full_size_snapshot());
  for (auto _ : state) benchmark::DoNotOptimize(api_metrics(engine, "live"));
}
BENCHMARK(BM_MetricsRouteCopy)->Unit(benchmark::kMicrosecond);

// The built program, idle with nobody polling, for two minutes: its processor time as a share of
// one core.
void BM_IdleProgramTwoMinutes(benchmark::State& state) {
  // The program folder of this build, beside the benchmark's own folder.
  const auto exe = norvane::executable_path();
  const auto program = exe ? std::optional(exe->parent_path().parent_path().parent_path() / "program" / "tervalune") : std::nullopt;
  if (!program || !std::filesystem::exists(*program)) {
    state.SkipWithError("the program is not built");
    return;
  }
  for (auto _ : state) {
    // Idle means no game: its own process list holds none that runs elsewhere on the machine.
    auto child = tervalune::testing::start_with_own_processes(*program, {"--no-elevate", "--no-window", "--no-tray", "--port", "18977"});
    std::this_thread::sleep_for(std::chrono::seconds(5));  // past the start-up work
    const auto pid = tervalune::testing::program_pid(child, *program);
    const auto cpu_time = [&]() -> std::optional<double> {
      for (const auto& p : norvane::list_processes_nt())
        if (pid && p.pid == *pid) return static_cast<double>(p.cpu_time) / 1e7;
      return std::nullopt;
    };
    const auto before = cpu_time();
    const auto t0 = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(120));
    const double secs = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    const auto after = cpu_time();
    if (!before || !after) {
      // A copy already running from this program folder takes the start over.
      state.SkipWithError("the program did not stay up (another copy runs from its folder?)");
      return;
    }
    state.counters["cpu_pct_of_one_core"] = (*after - *before) * 100.0 / secs;
    state.SetIterationTime(secs);
  }
}
BENCHMARK(BM_IdleProgramTwoMinutes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
