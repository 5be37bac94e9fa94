/*
 * Checks the DLSS preset and mode advice at three levels: the cost looked up for a preset on a
 * card, the recommendation JSON built from a state, and the display mode chosen from it. Most
 * tests fill a local DlssAnalysisState by hand and pass it in, so they share nothing.
 * DlssPresetChoice instead goes through the process-wide dlss_cell() and a file in the data
 * directory, so it needs a scratch directory and the lock.
 */
#include "analysis/dlssrec.h"

#include <gtest/gtest.h>

#include "hardware/balance.h"
#include "norvane-core/files/datadir.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// Being a namespace-scope constant, its initialiser registers the reset before main() starts a
// test.
const bool kModuleReset = norvane::testing::register_test_reset([] { dlss_reset_for_tests(); });

// Times are in milliseconds, so ft 8 reads back as 125 FPS. p99 and frames are filled in with
// fixed rules; flat is the argument that the capped case raises.
DlssMeasurement measured(double cpu, double gpu, double ft, double gshare, double flat = 0.2) {
  DlssMeasurement m;
  m.cpu = cpu;
  m.gpu = gpu;
  m.ft = ft;
  m.gshare = gshare;
  m.flat = flat;
  m.p99 = 2 * ft;
  m.frames = 5000;
  return m;
}

// Keeps the list's own order, so comparisons check the order of the predictions as well as their
// letters.
std::vector<std::string> letters_of(const Json& preds) {
  std::vector<std::string> out;
  for (const Json& p : preds) out.push_back(p["p"].get<std::string>());
  return out;
}

TEST(DlssPresetCost, Generations) {
  const std::pair<const char*, unsigned> cases[] = {
      {"NVIDIA GeForce RTX 4070", 40}, {"RTX  3060 Ti", 30}, {"GeForce RTX 2080 Ti", 20}, {"RTX A4000", 50},
      {"RTX 507", 50},                 {"RTX 50700", 50},    {"Radeon RX 7900", 50},      {"rtx5090", 50},
  };
  for (const auto& [name, generation] : cases) EXPECT_EQ(rtx_generation(name), generation) << name;
}

TEST(DlssPresetCost, RowsAndResolutions) {
  struct Case {
    const char* name;
    const char* letter;
    const char* gpu;
    std::optional<double> score;
    double pixels, cost;
  };
  const Case cases[] = {
      {"4090 E at 2160p", "E", "NVIDIA GeForce RTX 4090", {}, 3840.0 * 2160, 0.53},
      {"4090 F at 720p: interpolated beats scaled", "F", "RTX 4090", {}, 1280.0 * 720, 0.17 - 0.08 * 1152000 / 1612800},
      {"3060 is not the 3060 Ti row", "K", "RTX 3060", {}, 2073600, 1.45},
      {"3080 Ti row", "L", "RTX 3080 Ti", {}, 3686400, 2.63},
      {"4070 Ti SUPER without a score: the middle row", "E", "NVIDIA GeForce RTX 4070 Ti SUPER", {}, 2073600, 0.2},
      {"A4000: generation 50, middle row", "M", "NVIDIA RTX A4000", {}, 2073600, 0.49},
      {"J between E/F and K", "J", "RTX 5090", {}, 2073600, 0.15 + 0.3 * (0.36 - 0.15)},
      {"an unknown letter costs as M", "Q", "RTX 2080 Ti", {}, 8294400, 7.51},
  };
  // The F row at 720p continues the line between 1080p and 1440p downwards: 921600 pixels lie
  // 1152000 below 2073600, the two resolutions are 1612800 apart, and the cost falls from 0.17 to
  // about 0.1129.
  for (const auto& c : cases)
    EXPECT_NEAR(gpu_preset_table(c.letter, c.gpu, c.score, c.pixels), c.cost, 1e-9) << c.name;
  EXPECT_NEAR(gpu_preset_table("E", "RTX 4090", {}, 1280.0 * 720), 0.1129, 1e-4);
}

TEST(DlssPresetCost, UnmatchedCardTakesTheClosestScoredRow) {
  const double own = 62.1;
  const double row_4070ti = *score_by_name(gpu_score_table(), "rtx 4070 ti", 12);
  const double row_4080 = *score_by_name(gpu_score_table(), "rtx 4080", 16);
  // The expected 0.26 belongs to the 4070 Ti row. If changed scores brought the 4080 nearer to
  // 62.1, the test stops here instead of failing on a puzzling cost.
  ASSERT_LT(std::abs(row_4070ti - own), std::abs(row_4080 - own));
  EXPECT_NEAR(gpu_preset_table("E", "RTX 4070 Ti SUPER", own, 2073600), 0.26 * (row_4070ti / own), 1e-9);
  // The scale factor stays within 0.4 to 3.
  EXPECT_NEAR(gpu_preset_table("E", "RTX 4070 Ti SUPER", 1, 2073600), 0.26 * 3, 1e-9);
}

// GoogleTest builds a new fixture object per test, so a state filled in one test never reaches the
// next.
class DlssRecommend : public ::testing::Test {
 protected:
  DlssAnalysisState s;
};

TEST_F(DlssRecommend, WithoutAMeasurementOnlyTheFirstKeys) {
  s.armed = true;
  s.gpu_name = "RTX 4080";
  s.ft_sum = 2500;
  const Json r = dlss_recommendation(s);
  // Comparing the dumped text pins the key order too, and 2500 ms of recorded frames shows as 3 s
  // because the half goes up.
  EXPECT_EQ(norvane::dump_compact(r),
            R"({"state":"armed","manual":null,"rtx":true,"dlss":null,"rec":null,"preds":[],"rec_s":3,"verify":false})");
  s.cursor = 4;
  EXPECT_EQ(dlss_recommendation(s)["state"], "recording");
  s.armed = false;
  s.last = "K";  // no measurement under it
  EXPECT_EQ(dlss_recommendation(s)["state"], "ready");
  EXPECT_EQ(dlss_recommendation(s).size(), 8u);
}

TEST_F(DlssRecommend, CappedFrameRate) {
  s.gpu_name = "RTX 4080";
  // Neither side fills the 8 ms frame (CPU 6, GPU 5) and flat is 0.8 instead of the usual 0.2,
  // which makes this a capped run.
  s.meas["K"] = measured(6, 5, 8, 0.5, 0.8);
  s.last = "K";
  const Json r = dlss_recommendation(s);
  EXPECT_EQ(r["limit"], "tope");
  EXPECT_EQ(r["rec"], nullptr);
  EXPECT_EQ(r["confidence"], "sin datos");
  EXPECT_EQ(r["capped"], true);
  EXPECT_EQ(r["fps"], 125);
  EXPECT_EQ(dlss_mode_limit(s), std::nullopt) << "a capped measurement chooses no mode";
}

TEST_F(DlssRecommend, RtxThirtyOutsideUltraModesNeverSeesLOrM) {
  s.gpu_name = "NVIDIA GeForce RTX 3070";
  s.meas["K"] = measured(4, 9.5, 10, 0.95);
  s.last = "K";
  const Json r = dlss_recommendation(s);
  EXPECT_EQ(letters_of(r["preds"]), (std::vector<std::string>{"J", "K"}));
  EXPECT_EQ(r["limit"], "gpu");
  ASSERT_TRUE(r["rec"].is_string());
  // Either letter passes: what is fixed here is the set of candidates, not which of the two wins.
  EXPECT_TRUE(r["rec"] == "K" || r["rec"] == "J");
  EXPECT_EQ(r["cur"], "K");
  // The keys in their order.
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "manual", "rtx", "dlss", "rec", "preds", "rec_s", "verify",
                                            "rec_measured", "confidence", "cur", "cur_assumed", "limit", "gshare",
                                            "ceiling", "capped", "cpu_ms", "gpu_ms", "fps", "low1", "spm", "sp"}));
  // In an ultra mode L and M are allowed and L comes first.
  s.render.mode = "Ultra Performance";
  EXPECT_EQ(letters_of(dlss_recommendation(s)["preds"]), (std::vector<std::string>{"J", "K", "L", "M"}));
}

TEST_F(DlssRecommend, MeasuredPresetsBoundThePredictions) {
  s.gpu_name = "RTX 4080";
  s.meas["K"] = measured(4, 9.5, 10, 0.95);
  s.meas["E"] = measured(4, 8, 8.5, 0.95);
  s.meas["M"] = measured(4, 9, 9.8, 0.95);
  s.last = "K";
  const Json r = dlss_recommendation(s);
  // E measured joins the list; F (not measured) stays out.
  EXPECT_EQ(letters_of(r["preds"]), (std::vector<std::string>{"E", "J", "K", "L", "M"}));
  // A measured preset reports its own frame time: 1000 / 8.5 = 117.6, rounded to 118.
  EXPECT_EQ(r["preds"][0]["fps"], 118);
  // The best is E (about 118 FPS); M (102) is below 95 % of it, so the choice walks on to E.
  EXPECT_EQ(r["rec"], "E");
  EXPECT_EQ(r["confidence"], "alta");
  EXPECT_EQ(r["rec_measured"], true);
  // Only the text up to J's number is compared, because J was not measured and its FPS comes from
  // the cost model.
  EXPECT_TRUE(dlss_preds(r).starts_with("E ≈ 118 (medido) · J ≈ ")) << dlss_preds(r);
  EXPECT_EQ(dlss_preds(Json::object()), "");
}

TEST(DlssPresetChoice, HandPickedPresetAndFixKey) {
  norvane::testing::ScratchDir dir;
  // The redirect must precede the load and the applies below, since the state is read from and
  // written to this directory.
  norvane::set_app_dir_for_tests(dir.path());
  std::filesystem::create_directories(norvane::data_dir());
  dlss_state_load();
  {
    // The inner block releases the lock before dlss_fix_key() works on the same shared state; one
    // thread cannot take a plain mutex twice.
    std::lock_guard g(dlss_cell().lock);
    auto& s = dlss_cell().state;
    s.gpu_name = "RTX 3070";
    s.meas["K"] = measured(4, 9.5, 10, 0.95);
    s.last = "K";
  }
  const auto key = dlss_fix_key();
  ASSERT_TRUE(key);
  EXPECT_TRUE(*key == "nv_dlss_sr_k" || *key == "nv_dlss_sr_j") << *key;
  // Applied in this order; an id that names no preset leaves the previous choice.
  const std::pair<const char*, std::optional<std::string>> steps[] = {
      {"nv_dlss_sr_x", std::nullopt}, {"nv_dlss_sr_", std::nullopt}, {"nv_dlss_sr_Kx", "K"}, {"nv_dlss_sr_x", "K"},
      {"nv_dlss_sr_m", "M"},          {"nv_dlss_sr_rec", "R"},       {"nv_dlss_sr_xyz", "R"},
  };
  // "Kx" selects K and "m" selects M, so the suffix may be longer than one letter and in lower
  // case.
  for (const auto& [id, manual] : steps) {
    apply_dlss_preset_rec(id);
    std::lock_guard g(dlss_cell().lock);
    EXPECT_EQ(dlss_cell().state.manual, manual) << id;
  }
  EXPECT_EQ(dlss_fix_key(), std::nullopt) << "a hand-picked preset, even R";
  // Reading the file back shows that applying a preset also saves it, not just changes the state
  // in memory.
  EXPECT_EQ((*norvane::read_json_file(norvane::data_dir() / "dlss_analisis.json"))["manual"], "R");
}

TEST(DlssModeLimit, Candidates) {
  struct Case {
    const char* name;
    double height;
    const char* limit_kind;  // "gpu" strongly GPU-bound: the lightest candidate wins; "cpu": the first
    std::optional<std::string> mode;
  };
  const Case cases[] = {
      {"1440, GPU-bound", 1440, "gpu", "Maximum Performance"},
      {"2160, GPU-bound", 2160, "gpu", "Ultra Performance"},
      {"1080, GPU-bound: one candidate", 1080, "gpu", "Maximum Quality"},
      {"700: below 715 even at full quality", 700, "gpu", "Maximum Quality"},
      {"1440, CPU-bound", 1440, "cpu", "Maximum Quality"},
  };
  // With DLSS's usual scales the 715-line floor explains the winners: 1440 / 2, 2160 / 3 and 1080
  // * 2 / 3 all give 720. At 1440, a third would give only 480, so Ultra Performance drops out.
  for (const auto& c : cases) {
    DlssAnalysisState s;
    s.gpu_name = "RTX 4080";
    s.render.height = c.height;
    // The GPU case spends the whole 20 ms frame on the GPU; the CPU case spends 9.8 of 10 ms on
    // the CPU.
    s.meas["K"] = std::string(c.limit_kind) == "gpu" ? measured(2, 20, 20, 1) : measured(9.8, 4, 10, 0.1);
    s.last = "K";
    EXPECT_EQ(dlss_mode_limit(s), c.mode) << c.name;
  }
}

TEST(DlssModeLimit, FrozenModeAndMissingInputs) {
  DlssAnalysisState s;
  s.umode = "Balanced";
  EXPECT_EQ(dlss_mode_limit(s), "Balanced") << "whatever was measured";
  // Mode names match by exact case, so this spelling freezes nothing, and there is no measurement
  // to fall back on.
  s.umode = "balanced";
  EXPECT_EQ(dlss_mode_limit(s), std::nullopt);
  s.umode = std::nullopt;
  s.meas["K"] = measured(2, 20, 20, 1);
  s.last = "K";
  EXPECT_EQ(dlss_mode_limit(s), std::nullopt) << "no display height";
  s.render.height = 0;
  EXPECT_EQ(dlss_mode_limit(s), std::nullopt);
  // Height and measurement are now valid, and the Candidates test gets a mode from such values, so
  // only the missing last preset can empty the result.
  s.render.height = 1440;
  s.last = std::nullopt;
  EXPECT_EQ(dlss_mode_limit(s), std::nullopt);
}

}  // namespace
}  // namespace tervalune
