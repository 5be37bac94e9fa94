// The live diagnosis over 400 process records and 200 GPU engine records (browsers, launchers,
// Windows' own processes, a few sibling tools and many unknown programs), as one full engine tick
// hands them over.
#include <benchmark/benchmark.h>

#include <string>

#include "checks/diag.h"

namespace {

using tervalune::Json;

const char* const kKnown[] = {"svchost.exe", "chrome.exe", "msedge.exe", "discord.exe", "steamwebhelper.exe",
                              "obs64.exe",   "MsMpEng.exe", "System",      "explorer.exe", "sonmira.exe"};

// Multiples of three take a known name, the rest a numbered one: 12 gives "msedge.exe", 151 gives
// "program1.exe". Names repeat across pids, as 1, 151 and 301 share one.
std::string exe_of(int i) { return i % 3 == 0 ? kKnown[i % 10] : "program" + std::to_string(i % 150) + ".exe"; }

void BM_LiveDiagnosis(benchmark::State& state) {
  Json procs = Json::array();
  // Processor use runs from 0 to 6.4 and memory from 40 to 2245 MB.
  for (int i = 0; i < 400; ++i)
    procs.push_back(Json{{"name", exe_of(i)}, {"pid", 1000 + i}, {"cpu", (i % 17) * 0.4}, {"ram_mb", 40.0 + (i % 50) * 45}});
  Json gpu = Json::array();
  // Doubling the index gives each GPU record the name and pid of an existing process record, up to
  // pid 1398. Every ninth record is an encoder one, 23 in all.
  for (int i = 0; i < 200; ++i)
    gpu.push_back(Json{{"name", exe_of(i * 2)}, {"pid", 1000 + i * 2}, {"engine", i % 9 ? "3D" : "Video Encode"}, {"gpu", (i % 11) * 0.7}});
  const Json snap = {{"fps", {{"active", true}, {"bottleneck", {{"who", "cpu"}}}}},
                     {"ram", {{"pct", 86}}},
                     {"gpu", {{"vram_used", 7000}, {"vram_total", 8192}, {"throttle", Json::array()}}}};
  // Both pids belong to numbered programs in the process list.
  const tervalune::SuiteLabels labels{{1001, "Tervalune"}, {1004, "Tervalune"}};
  // `exe_of` never produces this name, so no record belongs to the game.
  const std::optional<std::string> game = "KQGame.exe";
  for (auto _ : state) {
    // `get_ref` passes the arrays without copying them, which keeps the copying out of the timing.
    Json d = tervalune::live_diagnosis(snap, procs.get_ref<const Json::array_t&>(), gpu.get_ref<const Json::array_t&>(),
                                       game, labels);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_LiveDiagnosis)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
