#include "analysis/spikes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tervalune {
namespace TVN_TEST_NS {

struct FrameRun {
  std::vector<double> ft;
  std::vector<std::optional<double>> gb, cb, cw;

  void frames(std::size_t count, double ms) { ft.insert(ft.end(), count, ms); }
  Json classify() const { return classify_spikes(ft, gb, cb, cw); }
};

// (97 frames of 10 ms, then one of 30 ms) `blocks` times, then 50 frames of 10 ms: one spike per
// second exactly.
FrameRun one_spike_per_second(int blocks) {
  FrameRun r;
  for (int b = 0; b < blocks; ++b) {
    r.frames(97, 10);
    r.frames(1, 30);
  }
  r.frames(50, 10);
  return r;
}

TEST(SpikeClassification, SpikesOnceASecondArePeriodic) {
  const Json twenty = one_spike_per_second(20).classify();
  EXPECT_EQ(twenty["n"], 20);
  EXPECT_TRUE(twenty["n"].is_number_integer());
  EXPECT_EQ(twenty["period"], 1.0);
  EXPECT_TRUE(twenty["period"].is_number_float());
  EXPECT_EQ(twenty["regular"], 1.0);
  EXPECT_EQ(twenty["side"], "unk");
  EXPECT_EQ(twenty["sides"], (Json{{"gpu", 0}, {"cpu", 0}, {"wait", 0}, {"unk", 20}}));
  EXPECT_EQ(twenty["dur"], 20.5);
  EXPECT_EQ(twenty["per_10s"], 9.76);  // 200 / 20.5
  EXPECT_EQ(twenty["extra_ms"], 20.0);
  EXPECT_EQ(twenty["ft_ms"], 30.0);
  EXPECT_EQ(twenty["med"], 10.0);
  EXPECT_EQ(twenty["has_cw"], false);

  // With six spikes the scan's candidate lies near 1.035 s and the ±2 % refinement cannot reach 1.0.
  const Json six = one_spike_per_second(6).classify();
  EXPECT_EQ(six["n"], 6);
  EXPECT_EQ(six["period"], 1.01);
  EXPECT_EQ(six["regular"], 1.0);

  const Json five = one_spike_per_second(5).classify();
  EXPECT_EQ(five["n"], 5);
  EXPECT_TRUE(five["period"].is_null());
  EXPECT_TRUE(five["regular"].is_null());
}

TEST(SpikeClassification, KeysInOrder) {
  const Json c = one_spike_per_second(3).classify();
  std::vector<std::string> keys;
  for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"n", "dur", "per_10s", "period", "regular", "sides", "side", "extra_ms",
                                            "ft_ms", "med", "has_cw"}));
}

TEST(SpikeClassification, IrregularSpikesHaveNoPeriod) {
  FrameRun r;
  for (int k = 1; k <= 30; ++k) {
    r.frames(static_cast<std::size_t>(30 + k * 7919 % 263), 10);
    r.frames(1, 40);
  }
  r.frames(40, 10);
  const Json c = r.classify();
  EXPECT_EQ(c["n"], 30);
  EXPECT_TRUE(c["period"].is_null()) << c.dump();
  EXPECT_TRUE(c["regular"].is_null());
}

TEST(SpikeClassification, ShortRunsAndPauses) {
  FrameRun thirty;
  thirty.frames(29, 10);
  thirty.frames(1, 500);  // frames 0 to 29 only fill the baseline window
  const Json c = thirty.classify();
  EXPECT_EQ(c["n"], 0);
  EXPECT_EQ(c["side"], "unk");
  EXPECT_TRUE(c["extra_ms"].is_null());
  EXPECT_TRUE(c["ft_ms"].is_null());
  EXPECT_TRUE(c["period"].is_null());
  EXPECT_EQ(c["dur"], 0.79);
  EXPECT_EQ(c["per_10s"], 0.0);
  EXPECT_EQ(c["med"], 10.0);

  FrameRun loading;
  loading.frames(40, 700);
  const Json p = loading.classify();
  EXPECT_EQ(p["dur"], 0.0);
  EXPECT_TRUE(p["per_10s"].is_null());
  EXPECT_TRUE(p["med"].is_null());
  EXPECT_EQ(p["n"], 0);
}

TEST(SpikeClassification, ThresholdAndSpacing) {
  const struct {
    const char* name;
    double base;
    std::vector<double> tail;  // frames after 60 frames at the base
    int spikes;
  } cases[] = {
      {"4 ms base needs more than 6 ms", 4, {6.0, 4, 4, 4, 6.01}, 1},
      {"10 ms base needs more than 14 ms", 10, {14.0, 10, 10, 10, 14.01}, 1},
      {"two frames apart count once", 10, {30, 10, 30}, 1},
      {"three frames apart count twice", 10, {30, 10, 10, 30}, 2},
      {"a 700 ms pause is no spike", 10, {700}, 0},
  };
  for (const auto& tc : cases) {
    FrameRun r;
    r.frames(60, tc.base);
    r.ft.insert(r.ft.end(), tc.tail.begin(), tc.tail.end());
    r.frames(10, tc.base);
    EXPECT_EQ(r.classify()["n"], tc.spikes) << tc.name;
  }
}

TEST(SpikeClassification, HalvesRoundAwayFromZero) {
  FrameRun r;
  r.frames(40, 10.125);  // 1012.5 hundredths, exactly
  EXPECT_EQ(r.classify()["med"], 10.13);
}

// Busy series at steady values, with one 30 ms spike (baseline 10 ms) every 50 frames whose busy
// values rise on the side named.
FrameRun spikes_with_sides(const std::vector<std::string>& sides, bool with_wait = true) {
  FrameRun r;
  auto push = [&](double ft, double gb, double cb, double cw) {
    r.ft.push_back(ft);
    r.gb.push_back(gb);
    r.cb.push_back(cb);
    if (with_wait) r.cw.push_back(cw);
  };
  for (int i = 0; i < 60; ++i) push(10, 5, 6, 1);
  for (const auto& side : sides) {
    if (side == "gpu") push(30, 20, 6, 1);       // GPU busy rose by 15 of the 20 ms excess
    else if (side == "cpu") push(30, 5, 17, 1);  // CPU busy rose by 11
    else if (side == "wait") push(30, 5, 6, 12); // CPU wait rose by 11
    else push(30, 9, 9, 4);                      // nothing rose by half the excess
    for (int i = 0; i < 49; ++i) push(10, 5, 6, 1);
  }
  return r;
}

TEST(SpikeClassification, SideOfEachSpike) {
  const Json c = spikes_with_sides({"gpu", "cpu", "wait", "unk", "cpu"}).classify();
  EXPECT_EQ(c["sides"], (Json{{"gpu", 1}, {"cpu", 2}, {"wait", 1}, {"unk", 1}}));
  EXPECT_EQ(c["has_cw"], true);

  // Without CPU wait: a spike with neither busy time up counts as waiting, one without a CPU busy
  // value is unknown.
  FrameRun no_wait = spikes_with_sides({"unk", "gpu"}, false);
  Json w = no_wait.classify();
  EXPECT_EQ(w["sides"], (Json{{"gpu", 1}, {"cpu", 0}, {"wait", 1}, {"unk", 0}}));
  EXPECT_EQ(w["has_cw"], false);
  for (auto& v : no_wait.cb) v.reset();
  w = no_wait.classify();
  EXPECT_EQ(w["sides"], (Json{{"gpu", 1}, {"cpu", 0}, {"wait", 0}, {"unk", 1}}));

  // A series with fewer than half of its window valid gives no evidence.
  FrameRun sparse = spikes_with_sides({"gpu"});
  for (std::size_t i = 0; i < 60; i += 2) sparse.gb[i].reset();
  for (std::size_t i = 1; i < 60; i += 4) sparse.gb[i] = -1.0;
  EXPECT_EQ(sparse.classify()["sides"]["gpu"], 0);
}

TEST(SpikeClassification, DominantSide) {
  const struct {
    std::vector<std::string> sides;
    const char* dominant;
  } cases[] = {
      {{"gpu", "cpu", "gpu", "cpu", "gpu", "cpu"}, "cpu"},
      {{"gpu", "cpu", "wait", "gpu", "cpu", "wait"}, "mixed"},
      {{"gpu", "gpu", "cpu", "gpu", "wait", "gpu"}, "gpu"},
      {{"wait", "gpu", "wait", "gpu", "unk", "unk"}, "wait"},
      {{"unk", "unk"}, "unk"},
  };
  for (const auto& tc : cases) EXPECT_EQ(spikes_with_sides(tc.sides).classify()["side"], tc.dominant) << tc.dominant;
}

// The desktop compositor's frames of a real PresentMon recording (missed refreshes, a 418 ms
// stall), read from the CSV with "NA" as an absent value.
TEST(SpikeClassification, RealPresentMonFrames) {
  const std::filesystem::path csv =
      std::filesystem::path(TERVALUNE_TEST_DATA) / "presentmon" / "test_case_0.csv";
  std::ifstream in(csv, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << csv.string();
  std::string line;
  std::getline(in, line);
  auto fields = [](const std::string& l) {
    std::vector<std::string> out(1);
    for (char c : l) {
      if (c == ',') out.emplace_back();
      else if (c != '\r') out.back() += c;
    }
    return out;
  };
  const std::vector<std::string> header = fields(line);
  auto column = [&](std::string_view name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const std::size_t app = 0, between = column("MsBetweenPresents"), gpu = column("MsGPUBusy"),
                    cpu = column("MsCPUBusy"), wait = column("MsCPUWait");
  ASSERT_LT(wait, header.size());
  FrameRun r;
  auto value = [](const std::string& text) -> std::optional<double> {
    if (text == "NA" || text.empty()) return std::nullopt;
    return std::stod(text);
  };
  while (std::getline(in, line)) {
    const auto f = fields(line);
    if (f.size() <= wait || f[app] != "dwm.exe") continue;
    r.ft.push_back(*value(f[between]));
    r.gb.push_back(value(f[gpu]));
    r.cb.push_back(value(f[cpu]));
    r.cw.push_back(value(f[wait]));
  }
  ASSERT_EQ(r.ft.size(), 197u);
  const Json c = r.classify();
  const long long n = c["n"];
  EXPECT_GT(n, 0);
  EXPECT_LE(n, 21);  // at most the frames above the run's own threshold
  long long by_side = 0;
  for (const auto& [side, count] : c["sides"].items()) by_side += count.get<long long>();
  EXPECT_EQ(by_side, n);
  EXPECT_EQ(c["has_cw"], true);
  double covered = 0;
  std::vector<double> below;
  for (double f : r.ft)
    if (f < 700) covered += f, below.push_back(f);
  EXPECT_DOUBLE_EQ(c["dur"].get<double>(), std::round(covered / 10) / 100);
  EXPECT_DOUBLE_EQ(c["med"].get<double>(), std::round(*median_of(below) * 100) / 100);
  EXPECT_GT(c["ft_ms"].get<double>(), c["med"].get<double>());
  EXPECT_TRUE(c["extra_ms"].is_number());
}

// Seeded runs of every shape the frame reader can give: pauses, NaN and infinite frames, spikes,
// busy series absent, shorter than the frames, with gaps, NaN and negative values.
FrameRun generated_run(std::uint64_t seed) {
  std::uint64_t state = seed;
  auto next = [&state] {  // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  auto unit = [&] { return static_cast<double>(next() >> 11) / 9007199254740992.0; };
  FrameRun r;
  const std::size_t frames = 40 + next() % 3000;
  const double typical = 4 + 16 * unit();
  const bool with_gb = next() % 5 != 0, with_cb = next() % 5 != 0, with_cw = next() % 3 != 0;
  const std::size_t busy_len = next() % 4 == 0 ? next() % frames : frames;
  for (std::size_t i = 0; i < frames; ++i) {
    double f = typical * (0.9 + 0.2 * unit());
    const double roll = unit();
    if (roll < 0.03) f *= 1.5 + 3 * unit();
    else if (roll < 0.035) f = 700 + 500 * unit();
    else if (roll < 0.037) f = std::nan("");
    else if (roll < 0.038) f = std::numeric_limits<double>::infinity();
    else if (roll < 0.04) f = std::round(f);  // repeated values
    r.ft.push_back(f);
    if (i >= busy_len) continue;
    auto busy = [&](bool with, double share) -> std::optional<double> {
      if (!with) return std::nullopt;
      const double b = unit();
      if (b < 0.05) return std::nullopt;
      if (b < 0.06) return std::nan("");
      if (b < 0.07) return -1.0;
      return std::isfinite(f) ? f * share * (0.8 + 0.4 * unit()) : 5.0;
    };
    r.gb.push_back(busy(with_gb, 0.7));
    r.cb.push_back(busy(with_cb, 0.5));
    r.cw.push_back(busy(with_cw, 0.1));
  }
  return r;
}

// The classification of the seeded runs is the one the straightforward per-window selection gave
// (recorded in the data file, one run per line), so the sliding windows change no result.
TEST(SpikeClassification, SeededRunsClassifyAsRecorded) {
  std::ifstream in(std::filesystem::path(TERVALUNE_TEST_DATA) / "spikes_seeded.jsonl");
  ASSERT_TRUE(in) << "spikes_seeded.jsonl missing";
  std::string line;
  std::uint64_t seed = 0;
  for (; std::getline(in, line); ++seed) {
    const Json got = generated_run(seed).classify();
    EXPECT_EQ(got, Json::parse(line)) << "seed " << seed << ": " << got.dump();
  }
  EXPECT_EQ(seed, 200u);
}

TEST(SpikeClassification, MedianOfEvenAndOddCounts) {
  EXPECT_FALSE(median_of({}));
  EXPECT_EQ(median_of({3, 1, 2}), 2.0);
  EXPECT_EQ(median_of({4, 1, 3, 2}), 2.5);
}

}  // namespace
}  // namespace tervalune
