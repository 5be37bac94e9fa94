// The PresentMon reader on PresentMon 2 rows held in memory, through the frame store without a
// listener (rows per second on one core), and the live frame statistics on a full frame ring.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "clock.h"
#include "frames.h"
#include "numtext.h"
#include "presentmon.h"

namespace {

using namespace tervalune;

constexpr const char* kHeader =
    "Application,ProcessID,SwapChainAddress,PresentRuntime,SyncInterval,PresentFlags,AllowsTearing,PresentMode,"
    "FrameType,CPUStartQPC,FrameTime,CPUBusy,CPUWait,GPULatency,GPUTime,GPUBusy,GPUWait,VideoBusy,DisplayLatency,"
    "DisplayedTime,AnimationError,AnimationTime,MsFlipDelay,AllInputToPhotonLatency,ClickToPhotonLatency,"
    "InstrumentedLatency\r\n";

// Rows as PresentMon 2 writes them for a game near 144 FPS, with a line feed each.
const std::vector<std::string>& rows() {
  static const std::vector<std::string> out = [] {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::string> v;
    std::uint64_t qpc = 2466961432001;
    for (int i = 0; i < 4096; ++i) {
      const double ft = 6.5 + unit(rng);
      qpc += static_cast<std::uint64_t>(ft * 10000);
      auto f = [](double x) { return norvane::format_fixed(x, 4); };
      v.push_back("cod.exe,24892,0x2A70D2CAC00,DXGI,0,0,1,Hardware: Independent Flip,Application," +
                  norvane::format_uint(qpc) + "," + f(ft) + "," + f(ft * 0.7) + "," + f(ft * 0.3) + "," + f(0.5) +
                  "," + f(ft * 0.9) + "," + f(ft * 0.88) + "," + f(ft * 0.1) + ",0.0000," + f(ft * 2.1) + "," + f(ft) +
                  ",NA," + f(i * ft) + ",NA," + f(ft * 2.6) + ",NA,NA\r\n");
    }
    return v;
  }();
  return out;
}

void BM_ReaderRows(benchmark::State& state) {
  auto hub = new_frame_hub();
  auto session = new_presentmon_session();
  const auto log = std::filesystem::temp_directory_path() / "tervalune-bench-presentmon.log";
  PresentMonCsvReader reader(*hub, log, *session, norvane::clock().monotonic_secs());
  reader.line(kHeader);
  const auto& r = rows();
  std::size_t i = 0;
  for (auto _ : state) {
    reader.line(r[i]);
    i = (i + 1) % r.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  std::error_code ec;
  std::filesystem::remove(log, ec);
}
BENCHMARK(BM_ReaderRows);

void BM_AnalyzeFullRing(benchmark::State& state) {
  auto hub = new_frame_hub();
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::size_t i = 0; i < kFrameRing; ++i) {
    Frame f;
    f.ft = 6.5 + unit(rng);
    if (unit(rng) < 0.003) f.ft *= 5;
    f.gb = f.ft * 0.88;
    f.cb = f.ft * 0.7;
    f.cw = f.ft * 0.3;
    f.gq = 0.5;
    f.lat = f.ft * 2.1;
    f.il = std::pair{f.ft * 2.6, LatencySource::Input};
    f.mode = "Hardware: Independent Flip";
    f.ftype = "Application";
    frame_store_push(*hub, f);
  }
  for (auto _ : state) benchmark::DoNotOptimize(analyze_frames(*hub));
}
BENCHMARK(BM_AnalyzeFullRing)->Unit(benchmark::kMicrosecond);

}  // namespace
