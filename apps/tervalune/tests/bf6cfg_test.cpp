/*
 * Pins down the configuration file support for Battlefield 6: the rule table, the line parser, the
 * wording of values and the JSON rows built from them. The tests call these functions directly
 * with literal text and numbers. File lookup is tested in its empty state, and the reset
 * registered at the end clears the replacement files that a test may have set.
 */
#include "bf6cfg.h"
#include "seam_reset.h"

#include <gtest/gtest.h>

namespace tervalune {
namespace {

TEST(Bf6Rules, TheTableOfThirtyFourSettings) {
  const auto rules = bf6_rules();
  ASSERT_EQ(rules.size(), 34u);
  EXPECT_EQ(rules[0].key, "GstRender.FutureFrameRendering");
  EXPECT_EQ(rules[1].vendor, "nvidia");
  EXPECT_EQ(rules[1].rec, 1);
  EXPECT_TRUE(rules[17].level);
  EXPECT_FALSE(rules[16].level);
  EXPECT_EQ(rules[33].key, "GstAudio.Volume_Tinnitus");
  // level is a bool added as 0 or 1, so the sums are plain counts. A rule with an empty vendor is
  // not counted as vendored.
  int levels = 0, vendored = 0;
  for (const auto& r : rules) {
    levels += r.level;
    vendored += !r.vendor.empty();
    EXPECT_FALSE(r.pros.empty()) << r.key;
  }
  EXPECT_EQ(levels, 16);
  EXPECT_EQ(vendored, 6);
}

TEST(Bf6Lines, KeysValuesAndSkippedLines) {
  // Both line endings, indented comments in two styles, a blank line and a last line without a
  // newline are mixed here. The hard space is U+00A0, which separates key and value just as an
  // ordinary space does.
  const std::string text =
      "GstRender.MotionBlurWorld 0\r\n"
      "   // comentario\n"
      "\t# otro\n"
      "   \n"
      "GstRender.ShadowQuality   2   \n"
      "SoloClave\n"
      "Clave\u00A0con espacio duro\n"
      "GstRender.ShadowQuality 3";
  // The repeated key yields two entries in file order, since parsing does not merge duplicates.
  const std::vector<Bf6Line> want = {{"GstRender.MotionBlurWorld", "0"},
                                     {"GstRender.ShadowQuality", "2"},
                                     {"SoloClave", ""},
                                     {"Clave", "con espacio duro"},
                                     {"GstRender.ShadowQuality", "3"}};
  EXPECT_EQ(parse_bf6_cfg_lines(text), want);
  EXPECT_TRUE(parse_bf6_cfg_lines("").empty());
}

TEST(Bf6ValueText, Table) {
  struct Case {
    const char* key;
    bool level;
    double value;
    const char* text;
  };
  // Levels drop the fraction, so 2.7 reads as 2, Alto; past the last name the number itself is
  // shown, as with 5. For a percentage, 0.125 is 12.5 and prints as 12 %. Some keys replace Bajo
  // at 0 with Apagado.
  const Case cases[] = {
      {"GstRender.ShadowQuality", true, 0, "Bajo"},
      {"GstRender.ShadowQuality", true, 2.7, "Alto"},
      {"GstRender.ShadowQuality", true, 4, "Overkill"},
      {"GstRender.ShadowQuality", true, 5, "5"},
      {"GstRender.ShadowQuality", true, -1, "Bajo"},
      {"GstRender.TransparentShadows", true, 1, "Activado"},
      {"GstRender.TransparentShadows", true, 0, "Apagado"},
      {"GstRender.TransparentShadows", true, 2, "Alto"},
      {"GstRender.ShadowFiltering", true, 3, "Ultra"},
      {"GstRender.RaytracingAmbientOcclusion", true, 0, "Apagado"},
      {"GstRender.RaytracingAmbientOcclusion", true, 2, "Alto"},
      {"GstRender.AmbientOcclusion", true, 0, "Apagado"},
      {"GstRender.AmbientOcclusion", true, 3, "Ultra"},
      {"GstRender.ScreenSpaceReflections", true, 0.0000001, "Apagado"},
      {"GstRender.MotionBlurWorld", false, 0.5, "50 %"},
      {"GstRender.MotionBlurWorld", false, 0.125, "12 %"},
      {"GstAudio.Volume_Tinnitus", false, 0, "Apagado (0 %)"},
      {"GstRender.VSyncMode", false, 2, "Activado (2)"},
      {"GstRender.VSyncMode", false, 1.0000001, "Activado"},
      {"GstRender.VSyncMode", false, 0, "Apagado"},
      {"GstRender.VSyncMode", false, 0.5, "Activado (0.5)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_bf6_quality_keys(c.key, c.level, c.value), c.text) << c.key << " " << c.value;
}

TEST(Bf6CheckRow, ProsAndConsOnlyWhenThereAreAny) {
  const std::string_view pros[] = {"↑ FPS"};
  const Json with = bf6_cfg_check("bf6:x", "X", "yellow", "Alto", "Bajo", "d", nullptr, pros, {});
  EXPECT_EQ(norvane::dump_compact(with),
            R"({"id":"bf6:x","cat":"Battlefield 6 / REDSEC: archivo de configuración","name":"X","status":"yellow",)"
            R"("value":"Alto","rec":"Bajo","detail":"d","action":null,"pros":["↑ FPS"],"cons":[]})");
  // With both lists empty the two keys are left out, whereas one filled list above brings in both,
  // the other as an empty array.
  const Json without = bf6_cfg_check("bf6:x", "X", "green", "Bajo", "Bajo", "d", nullptr, {}, {});
  EXPECT_FALSE(without.contains("pros"));
  EXPECT_FALSE(without.contains("cons"));
}

TEST(Bf6Files, NothingIsFoundUntilTheFindersArrive) {
  EXPECT_EQ(find_bf6_profsave_files(), std::nullopt);
  EXPECT_TRUE(find_bf6_install().empty());
  EXPECT_FALSE(read_text_keep_encoding("PROFSAVE_profile").has_value());
}

}  // namespace
}  // namespace tervalune

// What this module keeps for the whole process is forgotten after every test of the program.
namespace {
const bool kModuleReset = norvane::testing::register_test_reset([] {
  tervalune::set_bf6_files_for_tests(nullptr);
});
}  // namespace
