// Saving a 20-minute recording at 240 FPS (288,000 frames with busy times, CPU wait, input latency
// and display latency, 1,200 sensor samples): the capture record, its statistics, the compressed
// file, the index entry and the size check, as the stop of a recording does them. Then opening it
// as the capture page does: GET /api/capture from the compressed file to the reply's bytes, with
// the verdict and the deep analysis.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "analysis/capdeep.h"
#include "analysis/verdict.h"
#include "api/routes.h"
#include "frames/caplib.h"
#include "frames/frames.h"
#include "frames/recorder.h"
#include "http_support.h"
#include "test_support.h"

namespace {

using tervalune::Json;

// Start of the simulated time, in seconds; both benchmarks copy it into `now`, which the recorder
// then reads as its clock.
constexpr double kT0 = 1'750'000'000.0;
constexpr std::size_t kFrames = 288'000;
constexpr std::size_t kSamples = 1'200;

// One recording filled the way the frame reader and the engine fill it.
tervalune::ActiveRecording twenty_minutes(tervalune::Recorder& rec, double& now) {
  // The fixed seed repeats the same random sequence on each run, so timings and file sizes can be
  // compared between builds.
  std::mt19937_64 rng(24);
  std::normal_distribution<double> jitter(0.0, 0.3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  (void)tervalune::recorder_begin(rec, nullptr, 0, "Partida larga", Json::object(), true);
  // 288,000 / 1,200 = 240 frames are pushed before each sensor sample. The division has to stay
  // exact, or fewer than kFrames would be pushed.
  const std::size_t per_sample = kFrames / kSamples;
  for (std::size_t s = 0; s < kSamples; ++s) {
    for (std::size_t i = 0; i < per_sample; ++i) {
      tervalune::FrameSample f;
      // 4.167 ms is 1000 / 240. The absolute value lets jitter only lengthen a frame, so the
      // average lands a little higher, near 4.4 ms before the spikes below.
      f.ft = 4.167 + std::fabs(jitter(rng));
      // About 1 frame in 500 becomes a spike of at least 25 ms (4.167 * 6). This comes before the
      // busy and wait times, which are fractions of f.ft and so grow with it.
      if (unit(rng) < 0.002) f.ft *= 6;
      f.gb = f.ft * (0.6 + 0.3 * unit(rng));
      f.cb = f.ft * (0.4 + 0.3 * unit(rng));
      f.cw = f.ft * 0.1 * unit(rng);
      f.il = 12 + 4 * unit(rng);
      f.lat = 18 + 5 * unit(rng);
      tervalune::recorder_push_frame(rec, f);
    }
    // Moves the caller's variable that rec.clock reads, so the caller has to install that clock
    // before calling. 1,200 steps of one second make the 20 minutes.
    now += 1.0;
    const Json snapshot = {
        {"cpu", {{"util", 40 + 50 * unit(rng)}, {"temp", 70 + 20 * unit(rng)}, {"clock", 4800}, {"power", 90.5}}},
        {"gpu", {{"util", 97}, {"temp", 70}, {"hotspot", 82}, {"clock", 2600}, {"power", 310.2}, {"vram_used", 7e9}}},
        {"ram", {{"pct", 61.5}}},
        {"net", {{"inet", {{"last", 14.2}, {"jitter", 1.1}, {"loss", 0}}}}},
        {"game", {{"name", "game.exe"}, {"cpu", 35.5}}},
        {"fps", {{"active", true}, {"now", 238.4}}},
        {"alerts", Json::array()}};
    tervalune::record_sample(rec, snapshot);
  }
  // The returned copy is made while the lock is still held, since the guard is released only after
  // the return value is built. The recording also stays active in `rec`.
  std::lock_guard g(rec.lock);
  return *rec.active;
}

void BM_FinishTwentyMinuteRecording(benchmark::State& state) {
  norvane::testing::ScratchDir dir;
  auto rec = tervalune::recorder_new(dir.path(), 300);
  double now = kT0;
  // The lambda holds `now` by reference: steps made in twenty_minutes show up in the recorder's
  // clock at once, and `now` has to stay in scope while the recorder uses it.
  rec->clock = [&now] { return now; };
  const tervalune::ActiveRecording filled = twenty_minutes(*rec, now);
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass moves its recording into finish_recording, so it needs a fresh copy of `filled`;
    // the copy is made with the timer paused to keep it out of the result.
    tervalune::ActiveRecording a = filled;
    state.ResumeTiming();
    benchmark::DoNotOptimize(tervalune::finish_recording(*rec, std::move(a), true));
  }
  for (const auto& e : std::filesystem::directory_iterator(rec->folder))
    if (e.path().string().ends_with(".json.gz")) bytes = e.file_size();
  state.counters["frames"] = static_cast<double>(filled.ft.size());
  state.counters["samples"] = static_cast<double>(filled.samples.size());
  state.counters["file_kb"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_FinishTwentyMinuteRecording)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OpenTwentyMinuteCapture(benchmark::State& state) {
  norvane::testing::ScratchDir dir;
  auto rec = tervalune::recorder_new(dir.path(), 300);
  double now = kT0;
  rec->clock = [&now] { return now; };
  (void)tervalune::finish_recording(*rec, twenty_minutes(*rec, now), true);
  std::string id;
  // The id is the file name without its ending: ".json.gz" has 8 characters, so "abc.json.gz"
  // gives "abc". The folder holds the recording saved just above.
  for (const auto& e : std::filesystem::directory_iterator(rec->folder))
    if (const std::string name = e.path().filename().string(); name.ends_with(".json.gz")) id = name.substr(0, name.size() - 8);
  // The handler keeps references to locals such as `rec`, so these must outlive the requests. It
  // calls load_capture on each request, which puts loading inside the measured time.
  auto ctx = tervalune::testing::make_context(8765, [&](tervalune::RouteRegistry& r) {
    r.attach(tervalune::Method::Get, "/api/capture", [&](const tervalune::RouteCall& c) {
      return tervalune::capture_view_reply(c, tervalune::load_capture(*rec, c.query("id").value_or("")),
                                           tervalune::build_verdict,
                                           [](const tervalune::Json& v) { return tervalune::analyze_capture(v, false); });
    });
  });
  const auto request = tervalune::testing::make_request("GET", "/api/capture?id=" + id);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const tervalune::HttpReply reply = tervalune::handle_request(request, *ctx);
    bytes = tervalune::reply_bytes(reply).size();
    benchmark::DoNotOptimize(tervalune::reply_bytes(reply).data());
  }
  state.counters["reply_kb"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_OpenTwentyMinuteCapture)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
