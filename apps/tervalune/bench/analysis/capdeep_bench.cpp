// The deep analysis of a 20-minute capture at 900 FPS (1.08 million frames with GPU Busy, CPU Busy
// and CPU wait, 1,200 sensor samples, 200 events), recorded on an RTX card with a preset letter,
// so the limiter, the stutter explanation and the preset measurement all run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <mutex>
#include <random>

#include "analysis/capdeep.h"
#include "analysis/dlss.h"

namespace {

using tervalune::Json;

Json capture_at_900_fps() {
  constexpr std::size_t kFrames = 1'080'000, kSamples = 1'200, kEvents = 200;
  std::mt19937_64 rng(32);
  std::normal_distribution<double> jitter(0.0, 0.05);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Json ft = Json::array(), gb = Json::array(), cb = Json::array(), cw = Json::array();
  for (std::size_t i = 0; i < kFrames; ++i) {
    double t = 1.111 + std::fabs(jitter(rng));
    if (unit(rng) < 0.0005) t *= 12;  // a stutter now and then
    ft.push_back(t);
    gb.push_back(t * (0.5 + 0.45 * unit(rng)));
    cb.push_back(t * (0.4 + 0.5 * unit(rng)));
    cw.push_back(t * 0.1 * unit(rng));
  }
  Json sensors = Json::array();
  for (std::size_t s = 0; s < kSamples; ++s)
    sensors.push_back({{"t", static_cast<double>(s)}, {"cpu_util", 40 + 50 * unit(rng)}, {"gpu_util", 97},
                       {"gpu_clock", 2500 + 200 * unit(rng)}, {"cpu_clock", 5000 - 300 * unit(rng)},
                       {"vram_gb", 6 + 2 * unit(rng)}, {"vram_pct", 70 + 20 * unit(rng)}, {"ram_pct", 60 + 30 * unit(rng)},
                       {"cpu_temp", 70 + 20 * unit(rng)}, {"game_io", 50 * unit(rng)}, {"dl_mbs", unit(rng)},
                       {"bg_cpu", 10 * unit(rng)}, {"bg_top", {{"chrome.exe", 4 * unit(rng), 900}, {"discord.exe", 2, 400}}}});
  Json events = Json::array();
  for (std::size_t e = 0; e < kEvents; ++e)
    events.push_back({{"t", 6.0 * static_cast<double>(e)}, {"level", "warn"},
                      {"text", "Tirón de 40 ms (lo normal es 1.1 ms) · causa probable: la GPU"}});
  return {{"ft", std::move(ft)}, {"gb", std::move(gb)},         {"cb", std::move(cb)},
          {"cw", std::move(cw)}, {"sensors", std::move(sensors)}, {"events", std::move(events)},
          {"context", {{"dlss_letter", "K"}, {"start_ts", 1.75e9}, {"vram_total_gb", 8}}}};
}

void BM_AnalyzeCapture900Fps(benchmark::State& state) {
  const Json capture = capture_at_900_fps();
  {
    std::lock_guard g(tervalune::dlss_cell().lock);
    tervalune::dlss_cell().state.gpu_name = "NVIDIA GeForce RTX 4070";  // no file path: nothing is written
  }
  for (auto _ : state) benchmark::DoNotOptimize(tervalune::analyze_capture(capture, false));
  state.counters["frames"] = static_cast<double>(capture["ft"].size());
}
BENCHMARK(BM_AnalyzeCapture900Fps)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
