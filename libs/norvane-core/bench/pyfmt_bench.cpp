// The capture coder against zlib at level 6 (and libdeflate at level 6 where it is installed) on
// a 20 MB capture text, in the same run; CRC-32 against both; the capture's JSON reading against
// the JSON library's own parser.
#include <benchmark/benchmark.h>
#include <zlib.h>
#ifdef TERVALUNE_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <cmath>
#include <optional>
#include <random>
#include <string>

#include "norvane-core/coders/crc32.h"
#include "norvane-core/text/pyfmt.h"

namespace {

using norvane::Json;

// Scales, rounds to the nearest whole number and scales back: 6.94449 becomes 6944.49, then 6944,
// then 6.944.
double three_decimals(double x) { return std::round(x * 1000.0) / 1000.0; }

// A recording as the recorder stores it: per-frame lists with three decimals (input latency with
// two) and one sensor sample per second, grown until the compact text reaches 20 MB.
const std::string& capture_text() {
  // Built on the first call and kept for the whole run, so the benchmarks that use it work on the
  // same bytes. They call this before their timed loops, which keeps the building out of the
  // figures.
  static const std::string text = [] {
    // The fixed seed repeats the same number sequence on each run, so sizes and ratios can be
    // compared between runs built with the same standard library.
    std::mt19937_64 rng(2025);
    std::normal_distribution<double> jitter(0.0, 0.6);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Json ft = Json::array(), gb = Json::array(), cb = Json::array(), il = Json::array();
    Json samples = Json::array();
    double base = 6.944;
    size_t frames = 0;
    size_t approx = 0;
    // The bound is on an estimate, 30 bytes a frame and 220 a sample, not on the real text length.
    // Each 144 frames add 144 * 30 + 220 = 4540, so the loop ends after about 812,000 frames and
    // 5,638 samples.
    while (approx < 25'600'000) {
      // The drift is carried from frame to frame, while the jitter added to t below belongs to one
      // frame only. Its absolute value keeps t from falling under base.
      base += jitter(rng) * 0.01;
      double t = base + std::fabs(jitter(rng));
      if (unit(rng) < 0.002) t *= 4.0;  // a stutter now and then
      ft.push_back(three_decimals(t));
      // Both lists are derived from the same t, so they follow its stutters: this one at 70 to 90
      // % of it, the next at 40 to 70 %.
      gb.push_back(three_decimals(t * (0.7 + 0.2 * unit(rng))));
      cb.push_back(three_decimals(t * (0.4 + 0.3 * unit(rng))));
      il.push_back(std::round((t * 2.5 + unit(rng)) * 100.0) / 100.0);
      approx += 30;
      // Counts first and tests after, so the first sample comes with frame 144 and has t = 1, the
      // second with frame 288 and t = 2.
      if (++frames % 144 == 0) {
        Json s = Json::object();
        s["t"] = static_cast<double>(frames / 144);
        s["cpu_load"] = three_decimals(40 + 20 * unit(rng));
        s["gpu_load"] = three_decimals(90 + 9 * unit(rng));
        // The cast drops the fraction and stores a JSON integer, so the text holds both integers
        // and decimals for the readers to parse.
        s["cpu_temp"] = static_cast<long long>(60 + 15 * unit(rng));
        s["gpu_temp"] = static_cast<long long>(65 + 10 * unit(rng));
        s["gpu_clock"] = static_cast<long long>(2500 + 200 * unit(rng));
        s["vram_used"] = three_decimals(7 + unit(rng));
        s["ram_used"] = three_decimals(14 + unit(rng));
        // Taken from base rather than t, so a single stutter does not show in it: a base of 6.944
        // gives about 144.009.
        s["fps"] = three_decimals(1000.0 / base);
        s["ping"] = static_cast<long long>(20 + 30 * unit(rng));
        samples.push_back(s);
        approx += 220;
      }
    }
    Json record = Json::object();
    record["id"] = "20250101_120000_Ranked";
    record["name"] = "Ranked";
    record["ft"] = ft;
    record["gb"] = gb;
    record["cb"] = cb;
    record["il"] = il;
    record["sensors"] = samples;
    return norvane::py_json_dumps(record, ",", ":");
  }();
  return text;
}

// Compresses in a single deflate call. The window argument 31 is 15, the largest window, plus 16,
// which asks zlib for a gzip header and trailer instead of its own.
std::string zlib_gzip(const std::string& in, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // The bound is asked for after the initialisation because it depends on the stream's settings.
  // Room of that size lets one Z_FINISH call complete the stream; total_out then gives the length
  // to keep.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The caller must know the decoded size: the output has exactly that much room and inflate is
// called once. A stream that stops early leaves a shorter string, which the callers notice by its
// length.
std::string zlib_gunzip(const std::string& in, size_t size) {
  z_stream z{};
  inflateInit2(&z, 31);
  std::string out(size, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// Call after the timed loop, when the iteration count is final. Throughput counts uncompressed
// bytes in both directions, so compression and decompression rates share one scale. The ratio is
// compressed over input: 5 MB from 20 MB shows as 25, and lower is better.
void report(benchmark::State& state, size_t input, size_t compressed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input));
  state.counters["input_MB"] = static_cast<double>(input) / 1e6;
  state.counters["gzip_bytes"] = static_cast<double>(compressed);
  state.counters["ratio_pct"] = 100.0 * static_cast<double>(compressed) / static_cast<double>(input);
}

void BM_Compress_Own(benchmark::State& state) {
  const auto& text = capture_text();
  size_t size = 0;
  for (auto _ : state) {
    auto gz = norvane::gzip_compress(text);
    // The size of the last pass is the one reported.
    size = gz.size();
    benchmark::DoNotOptimize(gz);
  }
  report(state, text.size(), size);
}

void BM_Compress_Zlib6(benchmark::State& state) {
  const auto& text = capture_text();
  size_t size = 0;
  for (auto _ : state) {
    // The helper's stream set-up and its zero-filled output buffer are part of the timed work.
    auto gz = zlib_gzip(text, 6);
    size = gz.size();
    benchmark::DoNotOptimize(gz);
  }
  report(state, text.size(), size);
}

void BM_Decompress_Own(benchmark::State& state) {
  const auto& text = capture_text();
  // Compressed once outside the loop, so only decoding is timed.
  const std::string gz = norvane::gzip_compress(text);
  for (auto _ : state) {
    auto out = norvane::gzip_decompress(gz);
    // Only the length is compared, which keeps a pass over 20 MB of text out of the timing.
    if (!out || out->size() != text.size()) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(out);
  }
  report(state, text.size(), gz.size());
}

void BM_Decompress_Zlib(benchmark::State& state) {
  const auto& text = capture_text();
  const std::string gz = zlib_gzip(text, 6);
  for (auto _ : state) {
    auto out = zlib_gunzip(gz, text.size());
    if (out.size() != text.size()) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(out);
  }
  report(state, text.size(), gz.size());
}

// The capture's own file: our decoder on zlib's stream and zlib on ours.
void BM_Decompress_OwnReadsZlib6(benchmark::State& state) {
  const auto& text = capture_text();
  const std::string gz = zlib_gzip(text, 6);
  for (auto _ : state) {
    auto out = norvane::gzip_decompress(gz);
    // Here the whole content is compared, since the stream comes from another coder; the
    // comparison is inside the timed loop.
    if (!out || *out != text) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(out);
  }
  report(state, text.size(), gz.size());
}

#ifdef TERVALUNE_HAVE_LIBDEFLATE
// Allocates and frees a compressor on each call, as the zlib helper sets up and ends its stream.
// The bound gives enough room for the whole gzip member, and the returned length trims the string
// to it.
std::string libdeflate_gzip(const std::string& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_gzip_compress_bound(c, in.size()), '\0');
  out.resize(libdeflate_gzip_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

void BM_Compress_Libdeflate6(benchmark::State& state) {
  const auto& text = capture_text();
  size_t size = 0;
  for (auto _ : state) {
    auto gz = libdeflate_gzip(text, 6);
    size = gz.size();
    benchmark::DoNotOptimize(gz);
  }
  report(state, text.size(), size);
}

void BM_Decompress_Libdeflate(benchmark::State& state) {
  const auto& text = capture_text();
  const std::string gz = libdeflate_gzip(text, 6);
  // One decompressor serves all passes and is freed after the loop, so its allocation is not
  // timed; the output string is made anew in each pass.
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    std::string out(text.size(), '\0');
    size_t got = 0;
    if (libdeflate_gzip_decompress(d, gz.data(), gz.size(), out.data(), out.size(), &got) != LIBDEFLATE_SUCCESS ||
        got != text.size())
      state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(out);
  }
  libdeflate_free_decompressor(d);
  report(state, text.size(), gz.size());
}

void BM_Crc32_Libdeflate(benchmark::State& state) {
  const auto& text = capture_text();
  // The starting value 0 begins a new checksum, with the whole text passed in one call.
  for (auto _ : state) benchmark::DoNotOptimize(libdeflate_crc32(0, text.data(), text.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
#endif

void BM_Crc32_Own(benchmark::State& state) {
  const auto& text = capture_text();
  for (auto _ : state) benchmark::DoNotOptimize(norvane::crc32(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Crc32_Zlib(benchmark::State& state) {
  const auto& text = capture_text();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ::crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The capture's reading: py_json_loads as read_capture_gz calls it, the core library's reader under
// it (parse_json_text, which reads every other text too), and the JSON library's own parser that
// read every other text before. The reading alone is timed; freeing the document (a few hundred ms
// of its own, the same for all) is not.
template <typename Read>
void parse_capture(benchmark::State& state, Read read) {
  const auto& text = capture_text();
  for (auto _ : state) {
    auto value = read(text);
    // The reader must return an optional-like value: it is tested here and emptied with reset()
    // below.
    if (!value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
    state.PauseTiming();
    // Must stay between the pause and the resume: left to the end of the loop body, the value
    // would be destroyed while the clock runs.
    value.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ParseCapture_PyJsonLoads(benchmark::State& state) {
  parse_capture(state, [](const std::string& t) { return norvane::py_json_loads(t); });
}

void BM_ParseCapture_StrictReader(benchmark::State& state) {
  parse_capture(state, [](const std::string& t) { return norvane::parse_json_text(t); });
}

void BM_ParseCapture_LibraryParser(benchmark::State& state) {
  // The return type is spelled out because the two returns, nullopt and a Json, have different
  // types.
  parse_capture(state, [](const std::string& t) -> std::optional<Json> {
    // With exceptions off, a parse error gives a discarded value instead of a throw; turning that
    // into nullopt lets parse_capture test this parser like the other two.
    Json v = Json::parse(t.begin(), t.end(), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  });
}

void BM_Serialise_PyJsonDumps(benchmark::State& state) {
  const auto& text = capture_text();
  // The document is read once before the loop, so only the writing is timed. The separators are
  // those capture_text was written with.
  const auto record = norvane::py_json_loads(text);
  for (auto _ : state) {
    auto out = norvane::py_json_dumps(*record, ",", ":");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

// A fixed count replaces the library's own search for one, which keeps the run short when each
// pass handles the whole capture text. Decompression gets 5 passes, compression 3.
BENCHMARK(BM_Compress_Own)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Compress_Zlib6)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Decompress_Own)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Decompress_Zlib)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Decompress_OwnReadsZlib6)->Unit(benchmark::kMillisecond)->Iterations(5);
#ifdef TERVALUNE_HAVE_LIBDEFLATE
// Registered under the same condition that defines the functions; without libdeflate these names
// do not exist.
BENCHMARK(BM_Compress_Libdeflate6)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Decompress_Libdeflate)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Crc32_Libdeflate)->Unit(benchmark::kMillisecond);
#endif
// No fixed count for the checksums: the library repeats them until the timing is long enough.
BENCHMARK(BM_Crc32_Own)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCapture_PyJsonLoads)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseCapture_StrictReader)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseCapture_LibraryParser)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Serialise_PyJsonDumps)->Unit(benchmark::kMillisecond)->Iterations(3);

