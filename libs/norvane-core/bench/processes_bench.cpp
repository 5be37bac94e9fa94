// The process list's cost per process on a machine with 400 more processes than usual: the list
// the engine takes every tick, the full list with every counter, and the light name list the idle
// engine takes.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

#include "norvane-core/process/processes.h"

extern char** environ;

namespace {

// 400 sleeping children for the length of one benchmark.
class Sleepers {
 public:
  explicit Sleepers(int n) {
    for (int i = 0; i < n; ++i) {
      char arg0[] = "sleep", arg1[] = "600";
      char* argv[] = {arg0, arg1, nullptr};
      pid_t pid = -1;
      if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0) pids_.push_back(pid);
    }
  }
  Sleepers(const Sleepers&) = delete;
  Sleepers& operator=(const Sleepers&) = delete;
  ~Sleepers() {
    for (pid_t p : pids_) ::kill(p, SIGKILL);
    for (pid_t p : pids_) ::waitpid(p, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

template <typename List>
void per_process(benchmark::State& state, List list) {
  Sleepers sleepers(400);
  // Processes this young are read in full on every pass; steady state is what a tick meets.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  std::size_t listed = list().size();  // the first pass meets every process new
  std::size_t total = 0;
  for (auto _ : state) {
    const auto l = list();
    total += l.size();
    benchmark::DoNotOptimize(l.data());
  }
  listed = state.iterations() ? total / state.iterations() : listed;
  state.counters["processes"] = static_cast<double>(listed);
  // Seconds per process, shown by Google Benchmark in its own units (us).
  state.counters["per_process"] = benchmark::Counter(static_cast<double>(total),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The engine's tick: counters and thread ids of the followed process only.
void BM_ProcessListPassPerProcess(benchmark::State& state) {
  per_process(state, [] {
    return norvane::list_processes_nt(norvane::current_process_id(), norvane::ProcessCounters::FollowedOnly);
  });
}
BENCHMARK(BM_ProcessListPassPerProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The full list with every process's memory and disk counters.
void BM_ProcessListEveryCounterPerProcess(benchmark::State& state) {
  per_process(state, [] { return norvane::list_processes_nt(norvane::current_process_id()); });
}
BENCHMARK(BM_ProcessListEveryCounterPerProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ProcessNameListPerProcess(benchmark::State& state) {
  per_process(state, [] { return norvane::list_processes_toolhelp(); });
}
BENCHMARK(BM_ProcessNameListPerProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
