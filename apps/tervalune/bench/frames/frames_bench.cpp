// The PresentMon reader on PresentMon 2 rows held in memory, through the frame store without a
// listener (rows per second on one core), the reader's cost for each second of a game at 144 FPS
// (one read per row, as rows reach the pipe, against reads ten times a second), and the live frame
// statistics on a full frame ring.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "frames/frames.h"
#include "frames/presentmon.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "test_support.h"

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

// PresentMon's pipe on the fake clock: row i reaches it at `start` + i / 144 s; a read waits
// (moves the clock on) until a row has arrived and takes every row arrived by then.
struct PacedPipe {
  norvane::testing::FakeClock& clock;
  double start;
  std::size_t next = 0;  // rows handed out
  std::size_t limit;
  std::uint64_t reads = 0;
  double arrival(std::size_t i) const { return start + static_cast<double>(i) / 144.0; }
  std::expected<std::size_t, std::string> read(char* buf, std::size_t size) {
    ++reads;
    if (next >= limit) return 0;
    if (arrival(next) > clock.monotonic_secs()) clock.sleep_secs(arrival(next) - clock.monotonic_secs());
    std::size_t n = 0;
    const auto& r = rows();
    while (next < limit && arrival(next) <= clock.monotonic_secs()) {
      const std::string_view row = r[next % r.size()];
      if (n + row.size() > size) break;
      std::memcpy(buf + n, row.data(), row.size());
      n += row.size();
      ++next;
    }
    return n;
  }
};

// One iteration is one second of a 144 FPS game read through the pipe; the time per iteration is
// the reader's CPU cost per second of play (parsing and storing included, the system's own cost of
// each wake not). Argument: the pace in milliseconds (0: a read for every row, as the reader was).
void BM_ReaderSecondAt144Fps(benchmark::State& state) {
  norvane::testing::ScopedFakeClock clock;
  auto hub = new_frame_hub();
  auto session = new_presentmon_session();
  const auto log = std::filesystem::temp_directory_path() / "tervalune-bench-presentmon-paced.log";
  const double pace = static_cast<double>(state.range(0)) / 1000.0;
  PresentMonCsvReader reader(*hub, log, *session, clock->monotonic_secs());
  reader.line(kHeader);
  std::uint64_t reads = 0;
  std::atomic<bool> stop{false};
  for (auto _ : state) {
    PacedPipe pipe{*clock, clock->monotonic_secs() + 1.0 / 144, 0, 144, 0};
    read_presentmon_output([&](char* b, std::size_t n) { return pipe.read(b, n); }, stop, reader, pace);
    reads += pipe.reads - 1;  // the last read only says the output ended
  }
  state.counters["reads_per_s"] = static_cast<double>(reads) / static_cast<double>(state.iterations());
  std::error_code ec;
  std::filesystem::remove(log, ec);
}
BENCHMARK(BM_ReaderSecondAt144Fps)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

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
