/*
 * Estimates frame rates from a CPU, a GPU and a resolution, judges which part holds the other
 * back, grades the memory and words the Spanish tips. Model names become scores through regex
 * tables built on first use; scores become two frame times, whose ratio gives the verdict and
 * whose smooth maximum gives the FPS. balance_for_pc picks the inputs and calibration factors and
 * hands them to analyze_balance, which grades the memory, judges native and current render scale
 * and adds the resolution table. Apart from the constant tables no state is kept. An unrecognised
 * part ends the analysis early with a note.
 */
#include "hardware/balance.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::py_str;

namespace {

struct ScoreKey {
  // A regular expression fragment, not plain text. It is searched in the lower-cased name, so a
  // key with capitals could not match. A closing \b stops a bare number from taking a longer
  // model: 5600\b does not match 5600h.
  const char* key;
  double score;
  double second = 0;  // 0: the row has one score
};

// Row order matters: a model whose key is contained in another model's name comes after it.
constexpr ScoreKey kRyzenRows[] = {
    {"9850x3d", 100}, {"9950x3d2", 97}, {"9800x3d", 97}, {"9950x3d", 97}, {"9900x3d", 90}, {"7950x3d", 86},
    {"7800x3d", 84},  {"7700x3d", 81},  {"7600x3d", 80}, {"7900x3d", 80}, {"5800x3d", 63}, {"5700x3d", 59},
    {"5600x3d", 58},  {"9950x", 76},    {"9900x", 75},   {"9700x", 74},   {"9600x", 69},   {"9600\\b", 67},
    {"7950x", 72},    {"7900x", 70},    {"7900\\b", 68}, {"7700x", 68},   {"7700\\b", 66}, {"7600x", 66},
    {"7600\\b", 64},  {"8700g", 52},    {"8600g", 50},   {"8500g", 45},   {"5950x", 51},   {"5900x", 50},
    {"5800x", 48},    {"5700x", 47},    {"5600x", 47},   {"5600\\b", 46}, {"5500\\b", 38}, {"5700g", 42},
    {"5600g", 40},    {"3950x", 41},    {"3900x", 40},   {"3800x", 39},   {"3700x", 39},   {"3600x", 37},
    {"3600\\b", 36},  {"3300x", 33},    {"2700x", 31},   {"2600x?", 29},  {"1800x", 26},   {"1600x?", 24},
};

// The longer suffix has to stand first here too: 14900ks, then 14900k, then 14900. With the bare
// number on top, a 14900KS would stop there and score 70 instead of 76.
constexpr ScoreKey kIntelRows[] = {
    {"290k\\s*plus", 78}, {"270k\\s*plus", 76}, {"250k\\s*plus", 70}, {"285k", 72},   {"265k", 70},
    {"245k", 64},         {"ultra\\s*\\d\\s*225", 55}, {"14900ks", 76}, {"14900k", 74}, {"14900", 70},
    {"14700k", 72},       {"14700", 68},        {"14600k", 65},       {"14600", 62},  {"14400", 55},
    {"14100", 45},        {"13900ks", 75},      {"13900k", 72},       {"13900", 68},  {"13700k", 69},
    {"13700", 66},        {"13600k", 64},       {"13600", 61},        {"13400", 54},  {"13100", 44},
    {"12900ks", 65},      {"12900k", 63},       {"12900", 60},        {"12700k", 60}, {"12700", 58},
    {"12600k", 57},       {"12600", 54},        {"12400", 52},        {"12100", 45},  {"11900k", 48},
    {"11700k", 46},       {"11600k", 44},       {"11400", 42},        {"10900k", 46}, {"10850k", 45},
    {"10700k", 43},       {"10600k", 40},       {"10400", 37},        {"10100", 30},  {"9900k", 40},
    {"9700k", 38},        {"9600k", 33},        {"9400", 30},         {"8700k", 34},  {"8600k", 30},
    {"8400", 28},
};

// The \s* lets both "rtx 5070 ti" and "rtx5070ti" match. Cards with two scores list the one for
// the larger memory first; score_by_name picks between them by the VRAM size.
constexpr ScoreKey kGpuRows[] = {
    {"rtx\\s*5090", 100},
    {"rtx\\s*5080", 76.7},
    {"rtx\\s*5070\\s*ti", 69.8},
    {"rtx\\s*5070", 57.6},
    {"rtx\\s*5060\\s*ti", 43.9, 41},
    {"rtx\\s*5060", 35.8},
    {"rtx\\s*5050", 27.1},
    {"rtx\\s*4090", 85.7},
    {"rtx\\s*4080\\s*super", 70.9},
    {"rtx\\s*4080", 70.3},
    {"rtx\\s*4070\\s*ti\\s*super", 62.1},
    {"rtx\\s*4070\\s*ti", 58.6},
    {"rtx\\s*4070\\s*super", 54.5},
    {"rtx\\s*4070", 46.5},
    {"rtx\\s*4060\\s*ti", 36.2, 35.2},
    {"rtx\\s*4060", 28.4},
    {"rtx\\s*3090\\s*ti", 59.7},
    {"rtx\\s*3090", 54.7},
    {"rtx\\s*3080\\s*ti", 53.3},
    {"rtx\\s*3080", 49},
    {"rtx\\s*3070\\s*ti", 40},
    {"rtx\\s*3070", 34.8},
    {"rtx\\s*3060\\s*ti", 30.5},
    {"rtx\\s*3060", 25},
    {"rtx\\s*3050", 17.8},
    {"rtx\\s*2080\\s*ti", 34},
    {"rtx\\s*2080\\s*super", 30},
    {"rtx\\s*2080", 28},
    {"rtx\\s*2070\\s*super", 26},
    {"rtx\\s*2070", 23},
    {"rtx\\s*2060\\s*super", 21},
    {"rtx\\s*2060", 18},
    {"gtx\\s*1660\\s*(super|ti)", 13},
    {"gtx\\s*1660", 12},
    {"gtx\\s*1650\\s*super", 10},
    {"gtx\\s*1650", 8},
    {"gtx\\s*1080\\s*ti", 24},
    {"gtx\\s*1080", 19},
    {"gtx\\s*1070\\s*ti", 17},
    {"gtx\\s*1070", 15},
    {"gtx\\s*1060", 11},
    {"rx\\s*9070\\s*xt", 69.7},
    {"rx\\s*9070\\s*gre", 51.8},
    {"rx\\s*9070", 62.1},
    {"rx\\s*9060\\s*xt", 40.2, 37.3},
    {"rx\\s*7900\\s*xtx", 73.1},
    {"rx\\s*7900\\s*xt", 64.6},
    {"rx\\s*7900\\s*gre", 56},
    {"rx\\s*7800\\s*xt", 50.7},
    {"rx\\s*7700\\s*xt", 43.4},
    {"rx\\s*7600\\s*xt", 30},
    {"rx\\s*7600", 27.2},
    {"rx\\s*6950\\s*xt", 53.5},
    {"rx\\s*6900\\s*xt", 50.2},
    {"rx\\s*6800\\s*xt", 47.6},
    {"rx\\s*6800", 41},
    {"rx\\s*6750\\s*xt", 34.4},
    {"rx\\s*6700\\s*xt", 32.5},
    {"rx\\s*6700", 30},
    {"rx\\s*6650\\s*xt", 26},
    {"rx\\s*6600\\s*xt", 25},
    {"rx\\s*6600", 22},
    {"rx\\s*6500\\s*xt", 10},
    {"rx\\s*5700\\s*xt", 24},
    {"rx\\s*5700", 21},
    {"rx\\s*5600\\s*xt", 18},
    {"rx\\s*5500\\s*xt", 11},
    {"arc.*b580", 30.3},
    {"arc.*b570", 26.5},
    {"arc.*a770", 26},
    {"arc.*a750", 24},
    {"arc.*a580", 20},
    {"arc.*a380", 9},
};

// Compiles prefix plus key into one pattern per row and keeps the order of the keys, which decides
// the match. A malformed key throws std::regex_error when the table is first built, not at compile
// time.
void add_rows(ScoreRows& rows, std::string_view prefix, std::span<const ScoreKey> keys) {
  for (const ScoreKey& k : keys) {
    ScoreRow row{std::regex(std::string(prefix) + k.key), k.score, std::nullopt};
    // A zero second score is turned into an empty optional, so the lookup can test for its
    // presence and need not know about the zero.
    if (k.second != 0) row.second_score = k.second;
    rows.push_back(std::move(row));
  }
}

// Lower-cased, without trademark signs and maker words, white space runs made one blank.
std::string normalised_name(std::string_view name) {
  // Lower-casing has to come first, since the trademark pattern only knows "(r)" and "(tm)" in
  // small letters.
  std::string lower = std::regex_replace(norvane::uni_lower_text(name), trademark_regex(), "");
  for (const std::string_view word : {"geforce", "radeon", "nvidia"}) {
    // The search restarts from the beginning after each removal, and it ends because each pass
    // shortens the text. The blanks left behind are merged below: "NVIDIA GeForce RTX 5070 Ti"
    // becomes "  rtx 5070 ti" here and "rtx 5070 ti" at the end.
    for (std::size_t at; (at = lower.find(word)) != std::string::npos;) lower.erase(at, word.size());
  }
  std::string out;
  bool pending_blank = false;
  // Decoded to code points so that the white space test sees whole characters and not single UTF-8
  // bytes.
  const std::u32string chars = norvane::utf8_to_u32(lower);
  for (const char32_t c : chars) {
    if (norvane::uni_is_white_space(c)) {
      // The blank is only noted here and written before the next visible character. Leading blanks
      // are dropped because the output is still empty, trailing ones because no character follows.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out += norvane::u32_to_utf8(std::u32string_view(&c, 1));
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A decimal rounding that keeps what the text shows: the number printed with `decimals` digits,
// read back.
double rounded_as_printed(double v, int decimals) {
  double out = 0;
  norvane::parse_f64(norvane::format_fixed(v, decimals), out);
  return out;
}

Json finite_or_null(double v, int decimals) {
  // JSON has no number for infinity or NaN. A graphics factor of 0, for instance, divides by zero
  // and gives an infinite ratio, which leaves as null.
  if (!std::isfinite(v)) return nullptr;
  return rounded_as_printed(v, decimals);
}

// The model's frame times in milliseconds.
struct FrameTimes {
  double cpu_ms = 0;
  double gpu_ms = 0;
};

// A CPU of score 97 with factor 1 prepares 309 FPS, or about 3.24 ms per frame. The exponent below
// 1 makes the rate grow a little slower than the score: half the score still gives about 54 % of
// the rate.
constexpr double kCpuReference = 97, kCpuReferenceFps = 309, kCpuExponent = 0.9;
// 69.8 is the score of the RTX 5070 Ti row, so that card's multiplier is exactly 1. A card with
// half that score needs about 1.52 times as long (2 to the power 0.6).
constexpr double kGpuReference = 69.8, kGpuExponent = 0.6;
// The reference card's time is a fixed part plus a part per megapixel. At native 1440p (3.69 MP)
// that is 3.21 + 0.44 + 1.45 ≈ 5.10 ms.
constexpr double kGpuBaseMs = 3.21, kOutputMsPerMp = 0.12, kRenderMsPerMp = 0.392, kUpscaleMsPerMp = 0.058;
// A higher exponent brings the blend closer to a plain maximum. With 8, two equal times combine to
// about 1.09 times either one, which costs some 8 % of the frame rate.
constexpr double kSmoothMaxExponent = 8;

// The frame times with the square of the scale fraction given as such: the tips quote the
// "Calidad" estimate with its square taken as the rounded 0.444889.
FrameTimes frame_times_at(double cpu, double gpu, double width, double height, double scale_squared, bool upscaled,
                          double gpu_factor, double cpu_factor) {
  // The processor rate has no resolution term, so lowering the render scale leaves it unchanged. A
  // factor above 1 means a faster PC than the model expects, here and for the graphics side.
  const double cpu_fps = kCpuReferenceFps * std::pow(cpu / kCpuReference, kCpuExponent) * cpu_factor;
  const double mp_out = width * height / 1e6;
  // Post-processing and the HUD are drawn at the monitor's resolution whatever the render scale.
  double work = kGpuBaseMs + kOutputMsPerMp * mp_out + kRenderMsPerMp * mp_out * scale_squared;
  // The upscaler is charged per output pixel, not per rendered pixel, so its cost is the same in
  // each of the upscaled modes.
  if (upscaled) work += kUpscaleMsPerMp * mp_out;
  // The rate is turned into milliseconds so that both parts can be compared and blended. The
  // graphics factor divides a time where the processor factor multiplies a rate; both therefore
  // raise the FPS when they grow.
  return {1000 / cpu_fps, std::pow(kGpuReference / gpu, kGpuExponent) * work / gpu_factor};
}

FrameTimes frame_times(double cpu, double gpu, double width, double height, double scale, double gpu_factor,
                       double cpu_factor) {
  // The scale is a percentage per side, so the share of pixels is its square: 50 gives 0.25.
  const double r = scale / 100;
  // Only a scale below 100 pays for upscaling. One above 100 costs more through its pixels alone.
  return frame_times_at(cpu, gpu, width, height, r * r, scale < 100, gpu_factor, cpu_factor);
}

// The 8th-power smooth maximum of the two times: slightly below the slower rate, meeting it where
// one part clearly dominates.
long long combined_fps(const FrameTimes& t) {
  // With 3.24 ms for the CPU and 5.10 ms for the GPU the blend is about 5.11 ms, which gives 196
  // FPS; the shorter time adds only 0.3 %. Two close times pull the result down far more.
  const double ms = std::pow(std::pow(t.cpu_ms, kSmoothMaxExponent) + std::pow(t.gpu_ms, kSmoothMaxExponent),
                             1 / kSmoothMaxExponent);
  return norvane::saturate_i64(norvane::round_half_even(1000 / ms));
}

// Limits of the graphics time divided by the processor time, both inclusive. The band reaches
// further above 1 than below it, so a GPU that is somewhat slower than the CPU still counts as
// balanced.
constexpr double kBandLow = 0.9, kBandHigh = 1.35;

// The pattern with its "{}" replaced by the number.
std::string with_number(std::string_view pattern, long long n) {
  std::string out(pattern);
  norvane::replace_all(out, "{}", norvane::format_int(n));
  return out;
}

// The status decides what happens to the item later: memory_issue_texts passes on "red" and
// "yellow" and skips the rest.
Json memory_item(const char* label, std::string value, const char* status, std::string text) {
  return Json{{"label", label}, {"value", std::move(value)}, {"status", status}, {"text", std::move(text)}};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables and patterns

const ScoreRows& cpu_score_table() {
  // A local static is built once, at the first call, and the language makes that safe with several
  // threads. Compiling this many patterns on each lookup would be slow.
  static const ScoreRows rows = [] {
    ScoreRows r;
    // The prefix ties the numbers to the maker, since both lists contain models such as 9600. A
    // Core i5-9600K thus cannot land on the Ryzen 9600 row.
    add_rows(r, "ryzen.*", kRyzenRows);
    // The parentheses are needed: without them the pattern would read as "core" alone or "intel"
    // plus the model, and names ending in "8-Core Processor" would match the first row.
    add_rows(r, "(core|intel).*", kIntelRows);
    return r;
  }();
  return rows;
}

const ScoreRows& gpu_score_table() {
  static const ScoreRows rows = [] {
    ScoreRows r;
    // No prefix, because each graphics key carries its own series name (rtx, gtx, rx or arc). The
    // maker words are already gone from the name by then.
    add_rows(r, "", kGpuRows);
    return r;
  }();
  return rows;
}

const ScoreRows& score_table(ScoreTable table) { return table == ScoreTable::Cpu ? cpu_score_table() : gpu_score_table(); }

const std::regex& trademark_regex() {
  static const std::regex re("\\((r|tm)\\)|®|™");
  return re;
}
const std::regex& mobile_cpu_suffix_regex() {
  // Finds a model number followed directly by a laptop suffix, as in 13900hx or 12700h. The \b
  // keeps longer suffixes out, and desktop endings such as 14900ks or 5800x3d do not match.
  static const std::regex re("\\d{3,5}(hx|hs|h|u)\\b");
  return re;
}
const std::regex& four_digit_model_regex() {
  // Captures the leading digit of the model number. In "ryzen 7 7800x3d" the lone 7 is passed over
  // because three more digits must follow, and the capture comes from 7800. No \b at the end,
  // since letters often follow.
  static const std::regex re("\\b(\\d)\\d{3}");
  return re;
}
const std::regex& intel_12_14_gen_regex() {
  // Five digits are required, so 13700k matches, while a four-digit model such as 1260p does not.
  static const std::regex re("1[2-4]\\d{3}");
  return re;
}
const std::regex& radeon_rx_regex() {
  static const std::regex re("\\brx\\s*\\d");
  return re;
}

// ---------------------------------------------------------------------------------------------
// Lookups

std::optional<double> score_by_name(const ScoreRows& table, std::string_view name, std::optional<double> vram_gb) {
  const std::string n = normalised_name(name);
  for (const ScoreRow& row : table) {
    // The first matching row wins and the search stops there, which is why the order of the tables
    // carries meaning.
    if (!std::regex_search(n, row.pattern)) continue;
    double score = row.score;
    // An unknown VRAM size takes the second, lower score, so the estimate does not promise too
    // much. An RTX 5060 Ti gets 43.9 with 16 GB, but 41 with 8 GB or with no size given.
    if (row.second_score && (!vram_gb || *vram_gb < 12.0)) score = *row.second_score;
    // Laptop parts share the number of a faster desktop part and are cut to 70 %. A Core
    // i9-13900HX matches the 13900 row (68) and ends at 47.6; an RTX 4060 Laptop drops from 28.4
    // to about 19.9.
    if (contains(n, "laptop") || contains(n, "mobile") || std::regex_search(n, mobile_cpu_suffix_regex()))
      score *= 0.7;
    return score;
  }
  // No value is different from a low score: analyze_balance then names the part as not recognised
  // and skips the verdict. An empty name ends here as well.
  return std::nullopt;
}

// Derives the socket from the name alone. Ryzen is tested first and decided by the first digit of
// the model: 7800X3D gives AM5, 5600X gives AM4, and so does a Ryzen name without a four-digit
// number.
std::optional<std::string> cpu_family(std::string_view name) {
  const std::string n = norvane::uni_lower_text(name);
  if (contains(n, "ryzen")) {
    std::smatch m;
    if (std::regex_search(n, m, four_digit_model_regex())) {
      const std::string digit = m[1].str();
      if (digit == "7" || digit == "8" || digit == "9") return "AM5";
    }
    return "AM4";
  }
  if (contains(n, "ultra")) return "LGA1851";
  if (std::regex_search(n, intel_12_14_gen_regex())) return "LGA1700";
  // Older Intel models and unknown names have no platform, which leads cpu_upgrade_advice to its
  // general sentence.
  return std::nullopt;
}

std::string cpu_upgrade_advice(const std::optional<std::string>& platform, double cpu_score) {
  static constexpr const char* kMoveToAm5 =
      "pasar a la plataforma AM5 con un Ryzen 7 9800X3D / 9850X3D (lo más rápido para KQ)";
  const std::string p = platform.value_or("");
  // Has to stand before the other AM4 line. The three AM4 X3D models score 58, 59 and 63 and the
  // remaining AM4 rows stay below, so an owner of one of them is not told to buy another.
  if (p == "AM4" && cpu_score >= 58) return kMoveToAm5;
  if (p == "AM5") return "un Ryzen 7 9800X3D / 9850X3D (mismo socket AM5, solo cambias el CPU)";
  if (p == "AM4") return "un Ryzen 7 5800X3D o 5700X3D (mismo socket AM4, la mejora más barata), o pasar a AM5 con un X3D";
  // The limit of 72 is the score of the 14700K and the 13900K. From there on the same board offers
  // little more and the advice is to change platform; a 13700K (69) is still sent to a faster CPU
  // for its own socket.
  if (p == "LGA1700")
    return cpu_score >= 72 ? kMoveToAm5
                           : "un Core i7-14700K / i9-14900K en tu misma placa, o pasar a AM5 con un Ryzen X3D (lo "
                             "más rápido en KQ)";
  // 76 is the score of the 270K Plus, the very part suggested below the limit. A 285K (72) gets
  // that suggestion, a 270K Plus is pointed to AM5.
  if (p == "LGA1851")
    return cpu_score >= 76 ? kMoveToAm5 : "un Core Ultra 7 270K Plus en tu misma placa, o un Ryzen X3D en AM5";
  return "un CPU con más rendimiento por núcleo (idealmente un Ryzen X3D)";
}

// ---------------------------------------------------------------------------------------------
// FPS model

FpsEstimate estimate_fps(double cpu, double gpu, double width, double height, double scale) {
  // Works with both factors at 1, so this figure ignores any calibration from captures.
  const FrameTimes t = frame_times(cpu, gpu, width, height, scale, 1.0, 1.0);
  // A plain comparison without the tolerance band of balance_verdict: one part is named even when
  // the two are nearly equal, and a tie goes to the GPU.
  return {combined_fps(t), t.cpu_ms > t.gpu_ms ? "cpu" : "gpu"};
}

Json balance_verdict(double cpu, double gpu, double width, double height, double scale, double gpu_factor,
                     double cpu_factor) {
  const FrameTimes t = frame_times(cpu, gpu, width, height, scale, gpu_factor, cpu_factor);
  // Above 1 the graphics card is the slower part, below 1 the processor. The score, the limiter
  // and the severity all follow from this one number.
  const double ratio = t.gpu_ms / t.cpu_ms;
  const bool in_band = ratio >= kBandLow && ratio <= kBandHigh;
  // Inside the band the full 10 points stay. Outside it the loss grows with the logarithm of the
  // distance from the nearer edge, so it depends on the proportion and not on the difference.
  double score = 10;
  if (ratio < kBandLow) {
    // The processor side falls faster: a slow processor costs smoothness, not just frames.
    score = 10 - 9 * std::log(kBandLow / ratio);
  } else if (!in_band) {
    // A ratio of 1.8 lies a third above the band and costs 5 · ln(1.8 / 1.35) ≈ 1.4 points. The
    // same proportion below the band, 0.675, costs 9 · 0.288 ≈ 2.6.
    score = 10 - 5 * std::log(ratio / kBandHigh);
  }
  // Written as a negation because a NaN fails each comparison, and "score < 0" would let it
  // through. Ordinary ratios reach the floor below about 0.30 and above about 9.98.
  if (!(score >= 0)) score = 0;  // also a ratio that is not a number

  const char* label = "Muy desequilibrado";
  const char* level = "red";
  // The classes are cut from the unrounded score, so 8.96 is shown as 9.0 and still gets the label
  // of the class below.
  if (in_band || score >= 9) {
    label = "Excelente equipo", level = "green";
  } else if (score >= 8) {
    label = "Muy buen equipo", level = "green";
  } else if (score >= 6.5) {
    label = "Buen equipo con un cuello de botella", level = "yellow";
  } else if (score >= 5) {
    label = "Desequilibrado", level = "yellow";
  }

  // Both comparisons are strict, which makes the edges 0.9 and 1.35 count as balanced, in
  // agreement with in_band.
  const char* limiter = ratio < kBandLow ? "cpu" : ratio > kBandHigh ? "gpu" : "balanced";
  // The word is spliced into the processor sentence of native_tip. It is filled in for each ratio
  // below the band, but stays empty on the graphics side up to 1.8, where a slower GPU is
  // considered normal.
  const char* severity = "";
  if (ratio < kBandLow) {
    severity = ratio >= 0.75 ? "un poco" : ratio >= 0.6 ? "bastante" : "muy";
  } else if (ratio > kBandHigh && ratio > 1.8) {
    severity = "muy";
  }

  const double r = scale / 100;
  // Each side is scaled and rounded on its own: 2560×1440 at 66.7 % gives 1707.52 and 960.48,
  // shown as 1708×960. The megapixels below use the unrounded sides, here 1.64.
  const std::string render =
      norvane::format_int(norvane::saturate_i64(norvane::round_half_even(width * scale / 100))) + "×" +
      norvane::format_int(norvane::saturate_i64(norvane::round_half_even(height * scale / 100)));
  return Json{{"ratio", finite_or_null(ratio, 3)},
              {"score", rounded_as_printed(score, 1)},
              {"label", label},
              {"level", level},
              {"limiter", limiter},
              {"severity", severity},
              {"render", render},
              {"mp", finite_or_null(width * height * r * r / 1e6, 2)},
              {"fps", combined_fps(t)}};
}

// ---------------------------------------------------------------------------------------------
// Memory grade

Json ram_advice(double capacity_gib, const std::optional<std::string>& type, std::optional<long long> speed,
                std::optional<long long> modules, const std::optional<std::string>& cpu) {
  // The three parts can add up to 10: at most 4 for capacity, 4 for speed and 2 for channels. For
  // example 16 GB of DDR4 at 3200 in two modules gives 2.5 + 4 + 2 = 8.5.
  double points = 0;
  Json items = Json::array();

  // Rounded before grading, so a size read as 31.8 GiB counts as 32 and does not drop to the 16 GB
  // class. A zero means the size is unknown and adds neither item nor points.
  const long long gb = norvane::saturate_i64(norvane::round_half_even(capacity_gib));
  if (gb != 0) {
    const char* status = "red";
    const char* text = "Insuficiente para KQ actual: tirones y cierres por memoria.";
    double p = 0.5;
    if (gb >= 48) {
      status = "green", text = "De sobra: KQ + Discord + OBS/stream sin presión.", p = 4;
    } else if (gb >= 32) {
      status = "green", text = "Ideal para KQ.", p = 4;
    } else if (gb >= 16) {
      status = "yellow", text = "Mínimo recomendado: cierra navegador y apps al jugar. 32 GB es lo ideal.", p = 2.5;
    }
    items.push_back(memory_item("Capacidad", with_number("{} GB", gb), status, text));
    points += p;
  }

  const std::string cpu_name = cpu.value_or("");
  // The processor does not change the points. It only selects wording: the sentence on the 3D
  // cache and, through the platform, the remark on AM5 above 6400 MT/s.
  const bool x3d = contains(norvane::uni_lower_text(cpu_name), "x3d");
  const std::optional<std::string> platform = cpu_family(cpu_name);

  // A speed of 0 is handled as unknown, the same as a missing one.
  if (speed && *speed != 0) {
    const long long s = *speed;
    const std::string t = type.value_or("");
    // These defaults remain for a memory type other than DDR4 and DDR5: 3 points, no text, and a
    // gray status that memory_issue_texts does not report.
    const char* status = "gray";
    std::string text;
    double p = 3;
    if (type && t == "DDR5") {
      if (s < 5600) {
        status = "yellow", p = 2;
        text = "Velocidad base (JEDEC): activa EXPO/XMP en la BIOS si tus módulos son más rápidos.";
      } else if (s < 6000) {
        status = "green", p = 3.3, text = "Aceptable; 6000–6400 MT/s es el punto óptimo.";
      } else if (s <= 6400) {
        status = "green", p = 4, text = "Punto óptimo para DDR5.";
      } else {
        status = "green", p = 3.6;
        // An empty platform compares unequal to the literal, so an unknown CPU gets the neutral
        // wording.
        text = platform == "AM5" ? "Por encima de 6400 en AM5 el controlador suele pasar a modo 2:1; 6000–6400 a "
                                   "1:1 rinde igual o mejor."
                                 : "Muy rápida.";
      }
    } else if (type && t == "DDR4") {
      if (s < 3000) {
        status = "yellow", p = 2, text = "Lenta: activa XMP en la BIOS (3200–3600 MT/s es lo óptimo en DDR4).";
      } else if (s < 3200) {
        status = "green", p = 3.3, text = "Aceptable; 3200–3600 MT/s es lo óptimo.";
      } else {
        status = "green", p = 4, text = "Buena velocidad para DDR4.";
      }
    }
    // Appended with a leading blank; that works because each DDR4 and DDR5 branch above has
    // already set a text.
    if (x3d && type && (t == "DDR4" || t == "DDR5"))
      text += " Con la caché 3D de tu X3D la velocidad de RAM influye menos en FPS.";
    items.push_back(memory_item("Velocidad", (type ? t : "None") + " " + norvane::format_int(s) + " MT/s", status,
                                std::move(text)));
    points += p;
  }

  if (modules && *modules != 0) {
    const long long m = *modules;
    // A single module adds no points at all, which holds the total to 8 even with the best
    // capacity and speed. A count of 0 was filtered out above as unknown.
    if (m == 1) {
      items.push_back(memory_item("Canales", "1 módulo", "red",
                                  "Canal sencillo: la mitad de ancho de banda; KQ pierde muchos FPS. Agrega un 2º "
                                  "módulo igual."));
    } else if (m >= 2 && m % 2 == 0) {
      // Six or more modules in pairs still run in dual channel.
      items.push_back(memory_item("Canales", with_number("{} módulos", m), "green", "Doble canal."));
      points += 2;
    } else if (m >= 3) {
      items.push_back(memory_item("Canales", with_number("{} módulos", m), "yellow",
                                  "Número impar de módulos: parte de la memoria trabaja en canal sencillo."));
      points += 1;
    }
  }

  // With no item at all the score goes out as null, so that "nothing known about the memory" can
  // be told apart from a graded low score.
  const double score = items.empty() ? 0 : norvane::round_half_even(std::min(points, 10.0), 1);
  const char* label = "Limitante";
  const char* level = "red";
  if (score >= 9) {
    label = "Excelente", level = "green";
  } else if (score >= 8) {
    label = "Buena", level = "green";
  } else if (score >= 5) {
    label = "Mejorable", level = "yellow";
  }
  return Json{{"gb", gb},
              {"type", type ? Json(*type) : Json(nullptr)},
              {"speed", speed ? Json(*speed) : Json(nullptr)},
              {"modules", modules ? Json(*modules) : Json(nullptr)},
              {"score", items.empty() ? Json(nullptr) : Json(score)},
              {"label", label},
              {"level", level},
              {"items", std::move(items)}};
}

// ---------------------------------------------------------------------------------------------
// FPS table

namespace {

struct Resolution {
  const char* label;
  long long w, h;
};
// Listed by growing pixel count, the order table_rows sorts by.
constexpr Resolution kCommonResolutions[] = {
    {"1080p", 1920, 1080}, {"1440p", 2560, 1440}, {"1440p ultrawide", 3440, 1440}, {"4K", 3840, 2160}};

struct Preset {
  const char* name;
  double gpu_cost;  // multiplies the graphics frame time
  double cpu_cost;  // divides the processor frame rate
};
// The lowest preset must stay first and keep both costs at 1: fps_table reads the recommendation,
// the tips and the processor ceiling from index 0, and these figures then agree with
// balance_verdict.
constexpr Preset kPresets[] = {
    {"Mínimo", 1.0, 1.0}, {"Básico", 1.14, 1.02}, {"Equilibrado", 1.32, 1.05}, {"Ultra", 1.62, 1.09},
    {"Extremo", 2.0, 1.13}};

struct UpscaleMode {
  const char* name;
  double scale;
};
// Order matters in three ways. Native must be first, since fps_table recognises it by its address;
// Calidad must be second, since its cell is read by index; and the scales must fall, so that the
// first cell reaching the goal is the sharpest.
constexpr UpscaleMode kModes[] = {{"Nativo", 100}, {"Calidad", 66.7}, {"Equilibrado", 58}, {"Rendimiento", 50}};

// A cell counts as reaching the goal from 97 % of it and as near from 80 %. For 144 Hz that means
// 140 FPS and 116 FPS in whole numbers.
constexpr double kOkShare = 0.97, kNearShare = 0.8;
// 144 stands in when the refresh rate is unknown. Faster monitors are held to 240, so a 360 Hz
// panel does not make the whole table look out of reach.
constexpr long long kDefaultGoal = 144, kMaxGoal = 240;

constexpr const char* kTableNote =
    "FPS promedio estimados en Verdansk/Resurgence para cada calidad gráfica de KQ (Mínimo = ajustes competitivos). "
    "En zonas muy concurridas bajan ≈ 15 %. El modelo está anclado en mediciones reales de una RTX 5070 Ti con un "
    "Core Ultra 7 265K; otras tarjetas y procesadores se escalan por su rendimiento relativo. Cada captura de al "
    "menos 60 s que grabes en partida (sin tope de FPS) ajusta la tabla a lo que mide tu PC.";

long long rounded_int(double v) { return norvane::saturate_i64(norvane::round_half_even(v)); }

// A scale as the table shows it: whole scales as integers.
Json scale_json(double scale) {
  if (scale == std::floor(scale)) return static_cast<long long>(scale);
  return scale;
}

std::string resolution_text(long long w, long long h) { return norvane::format_int(w) + "×" + norvane::format_int(h); }

std::string upscaler_for(std::string_view gpu_name) {
  // Works on the raw name, not on normalised_name, which would have removed the very word "radeon"
  // looked for here. Names that fit neither test, an empty one included, get DLSS.
  const std::string lower = norvane::uni_lower_text(gpu_name);
  if (contains(lower, "radeon") || std::regex_search(lower, radeon_rx_regex())) return "FSR";
  if (contains(lower, "arc")) return "XeSS";
  return "DLSS";
}

struct TableRow {
  std::string label;
  long long w, h;
};

// The common resolutions plus the monitor's, ordered by pixel count (a stable sort: the monitor
// goes after a common row of the same count).
std::vector<TableRow> table_rows(long long width, std::optional<long long> height) {
  std::vector<TableRow> rows;
  for (const Resolution& r : kCommonResolutions) rows.push_back({r.label, r.w, r.h});
  if (width != 0) {
    // The monitor is dropped as a duplicate only when both sides agree with a common row. Without
    // a height that can't be shown, so the row is added with height 0.
    const bool common = height && std::any_of(std::begin(kCommonResolutions), std::end(kCommonResolutions),
                                              [&](const Resolution& r) { return r.w == width && r.h == *height; });
    if (!common) rows.push_back({"tu monitor", width, height.value_or(0)});
  }
  // Width and height may have been saturated to the 64-bit limit, and their product would then
  // overflow 64 bits.
  const auto pixels = [](const TableRow& r) { return static_cast<__int128>(r.w) * r.h; };
  std::stable_sort(rows.begin(), rows.end(), [&](const TableRow& a, const TableRow& b) { return pixels(a) < pixels(b); });
  return rows;
}

// The first `ok` cell of at least `min_scale`, rows from the largest to the smallest.
Json best_cell(const Json& rows, double min_scale) {
  // Resolution outranks render scale: the rows are tried from the most pixels down, and inside a
  // row the cells run from the highest scale to the lowest. Returns null when no cell qualifies.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    for (const Json& cell : (*row)["cells"]) {
      if (cell["ok"].get<bool>() && cell["scale"].get<double>() >= min_scale) {
        return Json{{"label", (*row)["label"]}, {"res", (*row)["res"]}, {"mode", cell["mode"]}, {"fps", cell["fps"]}};
      }
    }
  }
  return nullptr;
}

// A tip is a pair in array form: the level first, then the text.
Json tip(const char* level, std::string text) { return Json::array({level, std::move(text)}); }

}  // namespace

std::pair<double, double> calibration_factors(const std::optional<Json>& calibration) {
  // Without usable calibration both factors are 1, which leaves the model as it is. The same holds
  // for a single factor that is absent or not a number.
  if (!calibration || !calibration->is_object()) return {1.0, 1.0};
  const auto factor = [&](const char* key) {
    const auto it = calibration->find(key);
    return it != calibration->end() && it->is_number() ? it->get<double>() : 1.0;
  };
  // Graphics first, then processor, as in the parameter lists of the functions that take them.
  // Both are plain doubles, so a swap would go unnoticed by the compiler.
  return {factor("gpu"), factor("cpu")};
}

std::vector<std::string> memory_issue_texts(const Json& advice) {
  std::vector<std::string> out;
  // Advice that is not an object, or has no item list, gives an empty result and no error.
  const Json items = advice.is_object() && advice.contains("items") ? advice["items"] : Json();
  if (!items.is_array()) return out;
  for (const Json& item : items) {
    const std::string status = norvane::json_str(item, "status");
    if (status == "red" || status == "yellow")
      out.push_back(norvane::json_str(item, "label") + ": " + norvane::json_str(item, "text"));
  }
  return out;
}

Json fps_table(double cpu, double gpu, std::string_view gpu_name, long long width, std::optional<long long> height,
               std::optional<double> hz, const std::optional<Json>& memory, double gpu_factor, double cpu_factor) {
  const std::string upscaler = upscaler_for(gpu_name);
  // The fraction is cut, not rounded: 143.98 Hz gives a goal of 143. A missing or zero rate falls
  // back to the default.
  const long long goal = hz && *hz != 0 ? std::min(norvane::saturate_i64(std::trunc(*hz)), kMaxGoal) : kDefaultGoal;
  const double goal_f = static_cast<double>(goal);
  const std::vector<TableRow> rows = table_rows(width, height);

  Json qualities = Json::array();
  for (const Preset& preset : kPresets) {
    // Computed once per preset, since it does not depend on the resolution. It is the formula of
    // frame_times_at with the preset's cost added, and the two must be changed together. With the
    // reference CPU, Ultra gives 309 / 1.09 ≈ 283 FPS.
    const double cpu_fps = kCpuReferenceFps * std::pow(cpu / kCpuReference, kCpuExponent) * cpu_factor / preset.cpu_cost;
    const double cpu_ms = 1000 / cpu_fps;
    Json row_list = Json::array();
    for (const TableRow& row : rows) {
      const double mp = static_cast<double>(row.w) * static_cast<double>(row.h) / 1e6;
      Json cells = Json::array();
      for (const UpscaleMode& mode : kModes) {
        const double r = mode.scale / 100;
        // Repeats the sum in frame_times_at; a change in only one place would make the table
        // disagree with the verdict.
        double work = kGpuBaseMs + kOutputMsPerMp * mp + kRenderMsPerMp * mp * r * r;
        // Compares addresses to see whether this is the native entry. That relies on the loop
        // variable being a reference: a copy would have its own address, and native would be
        // charged for upscaling.
        if (&mode != &kModes[0]) work += kUpscaleMsPerMp * mp;
        const double gpu_ms = work * preset.gpu_cost * std::pow(kGpuReference / gpu, kGpuExponent) / gpu_factor;
        const long long fps = combined_fps({cpu_ms, gpu_ms});
        const double f = static_cast<double>(fps);
        // "ok" and "near" exclude each other, and both are false below 80 % of the goal. The
        // limiter compares the bare times, with a tie going to the GPU.
        cells.push_back(Json{{"mode", &mode == &kModes[0] ? std::string(mode.name) : upscaler + " " + mode.name},
                             {"scale", scale_json(mode.scale)},
                             {"fps", fps},
                             {"lim", cpu_ms > gpu_ms ? "cpu" : "gpu"},
                             {"ok", f >= kOkShare * goal_f},
                             {"near", f < kOkShare * goal_f && f >= kNearShare * goal_f}});
      }
      // A common resolution is marked as the user's own when the monitor has that size. A monitor
      // of unknown height has no marked row.
      row_list.push_back(Json{{"label", row.label},
                              {"res", resolution_text(row.w, row.h)},
                              {"w", row.w},
                              {"h", row.h},
                              {"mine", height && row.w == width && row.h == *height},
                              {"cells", std::move(cells)}});
    }
    // Three passes with a falling demand on sharpness: first native or Calidad, then Equilibrado
    // as well, then any scale. A smaller resolution at 66.7 % is therefore preferred to 4K at 50
    // %.
    Json best = best_cell(row_list, 66);
    if (best.is_null()) best = best_cell(row_list, 58);
    if (best.is_null()) best = best_cell(row_list, -HUGE_VAL);
    qualities.push_back(
        Json{{"name", preset.name}, {"rows", std::move(row_list)}, {"best", std::move(best)}, {"cpu_fps", rounded_int(cpu_fps)}});
  }

  // Taken only after the loop, because adding elements could move the array and leave the
  // reference dangling. The tips and the top-level fields below all read this preset.
  const Json& lowest = qualities[0];
  Json tips = Json::array();
  if (const Json& best = lowest["best"]; !best.is_null()) {
    tips.push_back(tip("green", norvane::fill_placeholders(
                                    "Resolución recomendada para tu equipo: {} ({}) con {} → ≈ {} FPS con gráficos mínimos.",
                                    {best["res"].get_ref<const std::string&>(), best["label"].get_ref<const std::string&>(),
                                     best["mode"].get_ref<const std::string&>(), norvane::format_int(best["fps"])})));
  }
  const auto mine = std::find_if(lowest["rows"].begin(), lowest["rows"].end(), [](const Json& r) { return r["mine"].get<bool>(); });
  if (mine != lowest["rows"].end()) {
    const Json& cells = (*mine)["cells"];
    const std::string& res = (*mine)["res"].get_ref<const std::string&>();
    // Finds the sharpest mode that fills the refresh rate, because the cells run from the highest
    // scale down.
    const auto ok = std::find_if(cells.begin(), cells.end(), [](const Json& c) { return c["ok"].get<bool>(); });
    if (ok != cells.end()) {
      // Only the 50 % mode falls under 58, so reaching the goal that way is reported as
      // information and not as good news.
      tips.push_back(tip((*ok)["scale"].get<double>() >= 58 ? "green" : "info",
                         norvane::fill_placeholders("En tu monitor ({}) llenas tus {} Hz con {} (≈ {} FPS).",
                                                    {res, norvane::format_int(goal), (*ok)["mode"].get_ref<const std::string&>(),
                                                     norvane::format_int((*ok)["fps"])})));
    } else {
      auto top = cells.begin();
      for (auto c = cells.begin(); c != cells.end(); ++c) {
        // The strict comparison keeps the earlier cell on a tie. When the CPU caps several modes
        // at the same rate, the sharpest of them is named.
        if ((*c)["fps"].get<long long>() > (*top)["fps"].get<long long>()) top = c;
      }
      tips.push_back(tip("info", norvane::fill_placeholders(
                                     "En tu monitor ({}) el máximo estimado es ≈ {} FPS con {}: {} pone el tope. Con "
                                     "G-SYNC/FreeSync se juega fluido aunque no llegues a los {} Hz.",
                                     {res, norvane::format_int((*top)["fps"]), (*top)["mode"].get_ref<const std::string&>(),
                                      (*top)["lim"] == "cpu" ? "el procesador" : "la tarjeta gráfica",
                                      norvane::format_int(goal)})));
    }
    const auto mine_index = mine - lowest["rows"].begin();
    // Each preset was built from the same rows, so the index found in the lowest one is valid in
    // the others. Cell 1 is the Calidad mode. The lowest preset gets no such member.
    for (std::size_t i = 1; i < qualities.size(); ++i) {
      qualities[i]["mine_quality"] = qualities[i]["rows"][mine_index]["cells"][1]["fps"];
    }
  }
  tips.push_back(tip("info", norvane::fill_placeholders(
                                 "Tu procesador puede preparar ≈ {} FPS en KQ con gráficos mínimos: es el techo aunque "
                                 "bajes la resolución.",
                                 {norvane::format_int(lowest["cpu_fps"])})));
  if (memory) {
    const std::string level = norvane::json_str(*memory, "level");
    // The overall level decides, not the single items. In the 8.5 point example of ram_advice the
    // capacity item is yellow but the grade is green, and no memory tip appears.
    if (level == "red" || level == "yellow") {
      std::string joined;
      for (const std::string& t : memory_issue_texts(*memory)) joined += (joined.empty() ? "" : " ") + t;
      tips.push_back(tip(level == "red" ? "red" : "yellow",
                         "La memoria también te resta FPS (las cifras suponen memoria bien configurada): " + joined));
    }
  }

  Json out = Json::object();
  out["goal"] = goal;
  out["cpu_fps"] = lowest["cpu_fps"];
  out["upscaler"] = upscaler;
  out["rows"] = lowest["rows"];
  // Copied before the array is moved away below, since "lowest" refers to an element inside it.
  Json best = lowest["best"];
  out["qualities"] = std::move(qualities);
  out["best"] = std::move(best);
  out["tips"] = std::move(tips);
  out["note"] = kTableNote;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Balance analysis

namespace {

// Used for both parts. Above it no upgrade is suggested: among CPUs that covers the 9850X3D,
// 9950X3D2, 9800X3D and 9950X3D, among graphics cards only the RTX 5090.
constexpr double kEngineLimitScore = 95;

// Returns a pointer into obj, valid only while obj lives unchanged. A member that is present but
// null gives a pointer to that null, so callers still have to test the type.
const Json* member_ptr(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

Json copy_or_null(const Json& obj, std::string_view key) {
  const Json* v = member_ptr(obj, key);
  return v ? *v : Json(nullptr);
}

std::optional<std::string> text_member(const Json& obj, std::string_view key) {
  const Json* v = member_ptr(obj, key);
  // A value of the wrong type is treated like a missing one, here and in the number readers below,
  // so odd input leads to the "not recognised" note and not to an exception.
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<double> number_member(const Json& obj, std::string_view key) {
  const Json* v = member_ptr(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// A number member read as a whole number: fractions dropped, out-of-range values saturated.
std::optional<long long> whole_member(const Json& obj, std::string_view key) {
  const Json* v = member_ptr(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  // Signed integers are read directly, because a detour through double loses digits above 2^53.
  // Unsigned ones may exceed the signed range and go through the saturating conversion.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<long long>();
  return norvane::saturate_i64(v->get<double>());
}

struct TierRow {
  const char* name;
  double cpu_from, gpu_from;
};
// Read from the top, and the first row whose limit is met wins; the last one accepts any real
// score. The parts have separate limits: 69.8 is "Gama alta" for a graphics card but "Gama
// media-alta" for a processor.
constexpr TierRow kTiers[] = {{"Entusiasta", 90, 75},
                              {"Gama alta", 78, 55},
                              {"Gama media-alta", 65, 40},
                              {"Gama media", 50, 28},
                              {"Gama de entrada", -HUGE_VAL, -HUGE_VAL}};

Json tier_of(std::optional<double> score, bool gpu) {
  if (!score) return nullptr;
  for (const TierRow& t : kTiers) {
    if (*score >= (gpu ? t.gpu_from : t.cpu_from)) return t.name;
  }
  return "Gama de entrada";  // a score that is not a number
}

Json score_json(std::optional<double> score) {
  return score && std::isfinite(*score) ? Json(*score) : Json(nullptr);
}

// The tip on the pair at the monitor's own resolution.
Json native_tip(const Json& native, double cpu, double gpu, const std::string& cpu_name, const std::string& res) {
  const std::string limiter = native["limiter"];
  const std::string severity = native["severity"];
  // The order of the tests matters. Balance comes first, then the processors too fast to improve
  // on, and only then the advice to buy one, which needs the non-empty severity that each
  // processor-limited verdict has.
  if (limiter == "balanced") {
    return tip("green", norvane::fill_placeholders(
                            "Tu CPU y tu GPU hacen buen equipo a {}: ninguno frena de forma importante al otro.", {res}));
  }
  if (limiter == "cpu" && cpu >= kEngineLimitScore) {
    return tip("green",
               "Tu procesador ya es de lo más rápido que existe para juegos: el límite que queda es el propio motor "
               "de KQ, no tu hardware.");
  }
  if (limiter == "cpu") {
    return tip(severity == "un poco" ? "info" : "yellow", norvane::fill_placeholders(
        "El procesador es {} limitado para las capacidades de tu GPU a {}. Si quieres aprovecharla al máximo, la "
        "mejora con más impacto sería {}.",
        {severity, res, cpu_upgrade_advice(cpu_family(cpu_name), cpu)}));
  }
  // A new card is suggested only when the ratio exceeds 1.8 and a clearly faster card exists. A
  // milder limit, or a card already at the top, falls through to the reassuring text.
  if (severity == "muy" && gpu < kEngineLimitScore) {
    return tip("yellow", norvane::fill_placeholders(
        "Tu CPU está muy por encima de tu GPU a {}: la tarjeta gráfica es el límite. Una GPU más potente o DLSS/FSR "
        "te darían más FPS.",
        {res}));
  }
  return tip("green", norvane::fill_placeholders("A {} nativo la GPU es el factor que limita, lo normal y deseable: tu "
                                                 "CPU tiene margen para alimentarla.",
                                                 {res}));
}

}  // namespace

Json analyze_balance(const Json& input, double gpu_factor, double cpu_factor) {
  const std::optional<std::string> cpu_name = text_member(input, "cpu_name");
  const std::optional<std::string> gpu_name = text_member(input, "gpu_name");
  const std::optional<double> vram = number_member(input, "vram_gb");
  std::optional<long long> width = whole_member(input, "width");
  // A width of 0 is taken as unknown and leads to the note about missing data.
  if (width == 0) width.reset();
  const std::optional<long long> height = whole_member(input, "height");
  const std::optional<double> hz = number_member(input, "hz");
  const Json* render = member_ptr(input, "render");
  if (render && !render->is_object()) render = nullptr;

  const std::optional<double> cpu = score_by_name(cpu_score_table(), cpu_name.value_or(""));
  const std::optional<double> gpu = score_by_name(gpu_score_table(), gpu_name.value_or(""), vram);
  const std::optional<std::string> platform = cpu_family(cpu_name.value_or(""));

  Json memory = nullptr;
  // Graded before the check for missing parts, so the memory result is delivered even when the CPU
  // or the GPU is not recognised.
  if (const Json* mem = member_ptr(input, "mem"); mem && norvane::json_truthy(*mem)) {
    memory = ram_advice(number_member(*mem, "mods_gb").value_or(0), text_member(*mem, "ddr"),
                        whole_member(*mem, "speed"), whole_member(*mem, "modules"), text_member(*mem, "cpu"));
  }

  std::string display;
  // Built from the values as they were sent, not from the whole numbers parsed above. The parsed
  // width only decides whether there is a text at all.
  if (width) display = py_str(copy_or_null(input, "width")) + "×" + py_str(copy_or_null(input, "height"));

  // These members are set before the early return, so a reader finds them in both outcomes. The
  // overall grade, the resolution table and the main ratio exist only after a full analysis.
  Json out = Json::object();
  out["cpu"] = Json{{"name", cpu_name ? Json(*cpu_name) : Json(nullptr)},
                    {"score", score_json(cpu)},
                    {"tier", tier_of(cpu, false)},
                    {"platform", platform ? Json(*platform) : Json(nullptr)}};
  out["gpu"] = Json{{"name", gpu_name ? Json(*gpu_name) : Json(nullptr)},
                    {"score", score_json(gpu)},
                    {"tier", tier_of(gpu, true)},
                    {"vram_gb", vram ? copy_or_null(input, "vram_gb") : Json(nullptr)}};
  out["display"] = width ? Json(display) : Json(nullptr);
  out["native"] = nullptr;
  out["current"] = nullptr;
  out["tips"] = Json::array();
  out["memory"] = memory;
  out["band"] = Json::array({kBandLow, kBandHigh});

  // Both scores and the width are needed for a verdict; a missing height alone does not stop the
  // analysis. The note lists each absent piece, separated by commas.
  if (!cpu || !gpu || !width) {
    std::vector<std::string_view> missing;
    if (!cpu) missing.push_back("CPU");
    if (!gpu) missing.push_back("GPU");
    if (!width) missing.push_back("resolución");
    std::string list;
    for (const std::string_view m : missing) list += (list.empty() ? "" : ", ") + std::string(m);
    out["note"] = norvane::fill_placeholders(
        "No reconocí: {}. La calificación de equilibrio necesita ambos modelos. Igual puedes verificarlo con una "
        "captura (indicador 'Limitado por GPU').",
        {list});
    return out;
  }

  const double w = static_cast<double>(*width), h = static_cast<double>(height.value_or(0));
  // Judged at 100 %, without upscaling cost. Its limiter is used again below to word the tip for
  // the current scale.
  const Json native = balance_verdict(*cpu, *gpu, w, h, 100, gpu_factor, cpu_factor);
  Json tips = Json::array();
  tips.push_back(native_tip(native, *cpu, *gpu, cpu_name.value_or(""), display));

  const std::optional<double> scale = render ? number_member(*render, "scale") : std::nullopt;
  // A scale within one point of 100 counts as native, and 0 as not set. In both cases "current"
  // stays null and no second tip is written.
  if (scale && *scale != 0 && std::fabs(*scale - 100) > 1) {
    Json current = balance_verdict(*cpu, *gpu, w, h, *scale, gpu_factor, cpu_factor);
    current["upscaler"] = copy_or_null(*render, "upscaler");
    current["mode"] = copy_or_null(*render, "mode");
    current["scale"] = copy_or_null(*render, "scale");
    const Json up_value = copy_or_null(*render, "upscaler");
    // Without a named upscaler a general phrase takes its place, so that the sentences below still
    // read well.
    const std::string up = norvane::json_truthy(up_value) ? py_str(up_value) : "la resolución de render";
    const std::string pct = norvane::format_fixed(*scale, 0);
    const std::string rend = current["render"];
    const std::string fps = norvane::format_int(current["fps"]);
    const std::string limiter = current["limiter"];
    if (limiter == "gpu") {
      tips.push_back(tip("info", norvane::fill_placeholders(
                                     "Aun con {} al {}% (render {}, ≈ {} FPS) la GPU es el límite: bajar "
                                     "sombras/efectos o un modo de escalado más agresivo dará más FPS. Ojo: el "
                                     "post-proceso y el HUD se siguen dibujando a la resolución del monitor, por eso "
                                     "bajar la resolución de render rinde menos de lo que parece.",
                                     {up, pct, rend, fps})));
    } else if (limiter == "cpu" && *cpu < kEngineLimitScore && native["limiter"] == "cpu") {
      tips.push_back(tip("yellow", norvane::fill_placeholders(
                                       "Con {} al {}% el CPU marca el ritmo todavía más: bajar más la resolución no te "
                                       "dará FPS. Sube nitidez (modo Calidad) sin miedo.",
                                       {up, pct})));
    } else if (limiter == "cpu") {
      std::string t = norvane::fill_placeholders(
          "Con {} al {}% (render {}, ≈ {} FPS) la GPU trabaja holgada y el CPU marca el ritmo. Tienes margen: puedes "
          "subir el modo de {0} a Equilibrado o Calidad para ganar nitidez sin perder muchos FPS.",
          {up, pct, rend, fps});
      // The sentence names the upscaler twice. This fills its second place, which is marked "{0}"
      // and not with the plain placeholder.
      norvane::replace_all(t, "{0}", up);
      tips.push_back(tip("info", std::move(t)));
    } else {
      std::string extra;
      // The Calidad estimate is offered only when the current scale lies below that mode's 66.7 %.
      // Otherwise the extra text stays empty and the closing placeholder vanishes.
      if (*scale < 66) {
        constexpr double kQualityScaleSquared = 0.444889;  // 0.667², as the tip has always quoted it
        const long long quality_fps =
            combined_fps(frame_times_at(*cpu, *gpu, w, h, kQualityScaleSquared, true, gpu_factor, cpu_factor));
        extra = norvane::fill_placeholders(" Subir a {} Calidad te dejaría en ≈ {} FPS.",
                                           {up, norvane::format_int(quality_fps)});
      }
      tips.push_back(tip("green", norvane::fill_placeholders(
                                      "Con {} al {}% (render {}) CPU y GPU quedan parejos (≈ {} FPS): es donde más "
                                      "rinde tu equipo.{}",
                                      {up, pct, rend, fps, extra})));
    }
    out["current"] = std::move(current);
  }
  tips.push_back(tip("info",
                     "Compruébalo con datos reales: graba una captura en partida y mira 'Limitado por GPU' en el "
                     "Analizador (más de 85% = la GPU es el límite)."));
  out["tips"] = std::move(tips);
  // The overall grade is that of the native verdict even while an upscaler is active. The main
  // ratio below goes the other way and prefers the current scale when there is one.
  out["overall"] = Json{{"score", native["score"]}, {"label", native["label"]}, {"level", native["level"]}};
  out["native"] = native;
  // GCC 12 false positive: without a width the function returned above.
  NORVANE_GCC_WARNING_OFF("-Wmaybe-uninitialized")
  out["resolutions"] = fps_table(*cpu, *gpu, gpu_name.value_or(""), *width, height, hz,
                                 memory.is_null() ? std::nullopt : std::optional<Json>(memory), gpu_factor, cpu_factor);
  NORVANE_GCC_WARNING_ON
  out["main_ratio"] = out["current"].is_null() ? native["ratio"] : out["current"]["ratio"];
  return out;
}

Json balance_for_pc(const Json& pc, const std::optional<Json>& calibration) {
  Json args = Json::object();
  // Absent members are copied as null, so the returned "args" has the same eight keys for each PC
  // and shows what the result was based on.
  for (const char* key : {"cpu_name", "gpu_name", "vram_gb", "width", "height", "render", "mem", "hz"})
    args[key] = copy_or_null(pc, key);
  // The binding follows the order in which calibration_factors returns its pair, graphics before
  // processor.
  const auto [gpu_factor, cpu_factor] = calibration_factors(calibration);
  Json out = analyze_balance(args, gpu_factor, cpu_factor);
  // Moved only now, after the analysis has read it.
  out["args"] = std::move(args);
  // The table is absent when a part was not recognised. Without this test, writing to it would
  // create a "resolutions" member holding nothing but the calibration.
  if (calibration && norvane::json_truthy(*calibration) && out.contains("resolutions") &&
      norvane::json_truthy(out["resolutions"])) {
    out["resolutions"]["calibration"] = *calibration;
  }
  return out;
}

}  // namespace tervalune
