/*
 * Checks how the saved DLSS analysis is restored, both from JSON text straight into a state and
 * from the file in the data folder into the shared cell. The first path covers the measurements
 * and their repairs, the second the flags, counters and choices around them. The shared state is
 * read under the cell's lock, after the app folder has been pointed at a scratch directory and the
 * load has run.
 */
#include "dlss.h"

#include <gtest/gtest.h>

#include "datadir.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace {

const bool kModuleReset = norvane::testing::register_test_reset([] { dlss_reset_for_tests(); });

DlssAnalysisState from(const char* text) {
  DlssAnalysisState s;
  dlss_fill_from_json(s, norvane::parse_json_text(text));
  return s;
}

TEST(DlssStateRestore, Measurements) {
  // Keys are cut to their first letter, so "Jx" is stored as "J", and the empty key is dropped.
  // When "gshare" is absent it is derived from gpu / ft: 9 / 10 reaches the 90 % limit and gives
  // 1.0, while 8.9 / 10 gives 0.0. A negative frame count becomes 0, and a short "sp" is filled up
  // with zeros.
  const auto s = from(R"({"meas":{
      "K":{"cpu":4,"gpu":9,"ft":10,"frames":1200,"ts":1.7e9,"assumed":true,"gshare":0.4,"flat":1,"p99":12.5,"spm":3,"sp":[1,2,3,4]},
      "Jx":{"cpu":4,"gpu":9,"ft":10},
      "E":{"cpu":4,"gpu":8.9,"ft":10,"frames":-3,"sp":[5]},
      "C":{"cpu":4,"ft":10},
      "":{"cpu":1,"gpu":1,"ft":1}}})");
  ASSERT_EQ(s.meas.size(), 3u);
  const auto& k = s.meas.at("K");
  EXPECT_EQ(k.frames, 1200u);
  EXPECT_TRUE(k.assumed);
  EXPECT_EQ(k.gshare, 0.4);
  EXPECT_EQ(k.p99, 12.5);
  EXPECT_EQ(k.sp[2], 3);
  EXPECT_EQ(s.meas.at("J").gshare, 1.0) << "GPU time at 90 % of the frame time";
  const auto& e = s.meas.at("E");
  EXPECT_EQ(e.gshare, 0.0);
  EXPECT_EQ(e.frames, 0u);
  EXPECT_EQ(e.sp[0], 5);
  EXPECT_EQ(e.sp[1], 0);
  EXPECT_FALSE(s.meas.contains("C")) << "no GPU time";
}

TEST(DlssStateRestore, Bookkeeping) {
  struct Case {
    const char* name;
    const char* file;
    bool armed, verify;
    unsigned fails;
    std::optional<std::string> last, manual;
    std::optional<double> vram;
  };
  const Case cases[] = {
      {"missing", nullptr, false, false, 0, {}, {}, {}},
      {"format 2", R"({"v":2,"armed":true,"verify":true,"fails":4,"last":"KL","manual":"Rx","vram_peak":81.5,
          "meas":{"K":{"cpu":1,"gpu":1,"ft":1}}})", true, true, 4, "K", "R", 81.5},
      {"format 1 ignores the flags", R"({"v":1,"armed":true,"verify":true})", false, false, 0, {}, {}, {}},
      {"last without a measurement", R"({"last":"K","manual":"","fails":30,"vram_peak":-1})", false, false, 9, {}, {}, {}},
      {"not an object", "[1]", false, false, 0, {}, {}, {}},
  };
  // The state is not reset between rows, so each load must also clear what the row before left,
  // such as the armed flag set by "format 2".
  for (const auto& c : cases) {
    norvane::testing::ScratchDir dir;
    norvane::set_app_dir_for_tests(dir.path());
    // A null file means nothing is written, which tests the load with no file present.
    if (c.file) norvane::testing::write_file(norvane::data_dir() / "dlss_analisis.json", c.file);
    dlss_state_load();
    std::lock_guard g(dlss_cell().lock);
    const auto& s = dlss_cell().state;
    EXPECT_EQ(s.armed, c.armed) << c.name;
    EXPECT_EQ(s.verify, c.verify) << c.name;
    EXPECT_EQ(s.fails, c.fails) << c.name;
    EXPECT_EQ(s.last, c.last) << c.name;
    EXPECT_EQ(s.manual, c.manual) << c.name;
    EXPECT_EQ(s.vram_peak, c.vram) << c.name;
  }
}

}  // namespace
}  // namespace tervalune
