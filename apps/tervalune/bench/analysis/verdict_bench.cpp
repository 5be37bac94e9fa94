// The capture verdict on recordings of growing length (10, 30 and 60 minutes at 144 FPS, with busy
// times, CPU wait and one sensor sample per second), and the live spike classification of the
// newest 20 s of frames: the time must grow with the frame count, never with its square.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/spikes.h"
#include "analysis/verdict.h"

namespace {

using tervalune::Json;

Json recording(double minutes) {
  std::mt19937_64 rng(29);
  std::normal_distribution<double> jitter(0.0, 0.4);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Json ft = Json::array(), gb = Json::array(), cb = Json::array(), cw = Json::array(), sensors = Json::array();
  double elapsed = 0;
  std::size_t second = 0;
  while (elapsed < minutes * 60'000) {
    double t = 6.944 + std::fabs(jitter(rng));
    if (unit(rng) < 0.002) t *= 8;    // a stutter now and then
    if (unit(rng) < 0.01) t *= 1.8;   // and smaller spikes
    ft.push_back(t);
    gb.push_back(t * (0.6 + 0.3 * unit(rng)));
    cb.push_back(t * (0.4 + 0.3 * unit(rng)));
    cw.push_back(t * 0.1 * unit(rng));
    elapsed += t;
    while (second < elapsed / 1000) {
      sensors.push_back({{"t", static_cast<double>(second)}, {"cpu_util", 40 + 50 * unit(rng)},
                         {"gpu_clock", 2500 + 200 * unit(rng)}, {"vram_gb", 6 + 2 * unit(rng)},
                         {"ram_pct", 60 + 35 * unit(rng)}, {"cpu_temp", 70 + 28 * unit(rng)}});
      ++second;
    }
  }
  Json rec = Json::object();
  rec["stats"] = {{"fps_avg", 138.2}, {"fps_low1", 80.5}, {"duration", elapsed / 1000}, {"gpu_bound_pct", 62}};
  rec["ft"] = std::move(ft);
  rec["gb"] = std::move(gb);
  rec["cb"] = std::move(cb);
  rec["cw"] = std::move(cw);
  rec["sensors"] = std::move(sensors);
  rec["context"] = {{"max_hz", 144}, {"vram_total_gb", 8}, {"fps_caps", {{"game", 141}}}};
  rec["sensor_stats"] = {{"cpu_temp", {{"max", 97}}}, {"srv_ping", {{"avg", 35}}}};
  return rec;
}

void BM_BuildVerdict(benchmark::State& state) {
  const Json rec = recording(static_cast<double>(state.range(0)));
  const std::size_t frames = rec["ft"].size();
  for (auto _ : state) benchmark::DoNotOptimize(tervalune::build_verdict(rec));
  state.counters["frames"] = static_cast<double>(frames);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}
BENCHMARK(BM_BuildVerdict)->Arg(10)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond);

void BM_ClassifyLiveWindow(benchmark::State& state) {
  const Json rec = recording(20.0 / 60);
  std::vector<double> ft;
  std::vector<std::optional<double>> gb, cb, cw;
  for (std::size_t i = 0; i < rec["ft"].size(); ++i) {
    ft.push_back(rec["ft"][i]);
    gb.push_back(rec["gb"][i].get<double>());
    cb.push_back(rec["cb"][i].get<double>());
    cw.push_back(rec["cw"][i].get<double>());
  }
  for (auto _ : state) benchmark::DoNotOptimize(tervalune::classify_spikes(ft, gb, cb, cw));
  state.counters["frames"] = static_cast<double>(ft.size());
}
BENCHMARK(BM_ClassifyLiveWindow)->Unit(benchmark::kMicrosecond);

}  // namespace
