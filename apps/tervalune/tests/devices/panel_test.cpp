// The panel classification: the model table row by row, the name rules, the rate bands and the
// explanation line.
#include "devices/panel.h"

#include <gtest/gtest.h>

namespace tervalune {
namespace TVN_TEST_NS {

// Each name is the probe for one row of the model table, in table order, so position i must answer
// row i + 1. A row added, removed or moved in the table has to be mirrored here, or each later
// pair fails. The names are written in upper case because this test calls the matcher directly,
// without the upper-casing that classify_panel does first.
TEST(PanelModelTable, OneNamePerRowFindsThatRowFirst) {
  const std::vector<std::pair<const char*, const char*>> names = {
      {"AW3423DW", "oled"},         {"ASUS PG27AQDM", "oled"},   {"ASUS XG27AQDMG", "oled"},
      {"MSI MAG 271QPX", "oled"},   {"LG 27GR95QE", "oled"},     {"GIGABYTE FO32U2", "oled"},
      {"ACER X27U", "oled"},        {"CORSAIR XENEON 27", "oled"}, {"AOC AG276QZD", "oled"},
      {"SONY INZONE M10", "oled"},  {"HP OMEN TRANSCEND 32", "oled"}, {"BENQ XL2546K", "tn"},
      {"ASUS VG248QE", "tn"},       {"ODYSSEY G7", "va"},        {"C27G2", "va"},
      {"ASUS VG27WQ", "va"},        {"MSI G27C4", "va"},         {"LG 32GN650", "va"},
      {"GIGABYTE G27QC", "va"},     {"DELL S2721HGF", "va"},     {"ACER ED270R", "va"},
      {"BENQ EW3270U", "va"},       {"AW2521H", "ips"},          {"ASUS PG279QM", "ips"},
      {"LG ULTRAGEAR 27GP850", "ips"}, {"MSI G274QPF", "ips"},   {"GIGABYTE M27Q", "ips"},
      {"24G2", "ips"},              {"ACER XV272U", "ips"},      {"DELL S2721DGF", "ips"},
      {"DELL U2723QE", "ips"},      {"BENQ EX2710Q", "ips"},     {"VIEWSONIC XG2431", "ips"},
      {"HP X27Q", "ips"},           {"SAMSUNG LS27AG50", "ips"},
  };
  // Both sizes are asserted before the loop, so a new table row without a name here stops the test
  // instead of passing unprobed.
  ASSERT_EQ(panel_model_rule_count(), 35u);
  ASSERT_EQ(names.size(), 35u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto match = panel_model_match(names[i].first);
    ASSERT_TRUE(match) << names[i].first;
    EXPECT_EQ(match->row, i + 1) << names[i].first;
    EXPECT_EQ(match->type, names[i].second) << names[i].first;
  }
  EXPECT_FALSE(panel_model_match("GENERIC PNP MONITOR"));
  // A trailing M after the AW3425DW is the VA model of row 20, not the OLED of row 1.
  EXPECT_EQ(panel_model_match("AW3425DWM")->row, 20u);
  // Row 1 covers this name as well as the AW3423DW above, so one row can stand for several models.
  // The longer name ending in M must therefore not be caught by row 1, although it begins with the
  // same text; it shares row 20 with the DELL S2721HGF.
  EXPECT_EQ(panel_model_match("AW3425DW")->row, 1u);
}

TEST(PanelClassify, TypeAndSourceByName) {
  struct Case {
    Json name;
    std::optional<std::string> manual;
    const char* type;
    const char* src;
  };
  // The rows fix the order of the rules. A valid manual key wins, then the model table, then words
  // in the name, and last the assumed IPS. "SAMSUNG" alone is a TV by name, yet "SAMSUNG LS27AG50"
  // is IPS because the model is tried before the brand. A null, blank or generic name ends in
  // "supuesto".
  const std::vector<Case> cases = {
      {"LG OLED TV", {}, "tv_oled", "nombre"},
      {"Alienware OLED", {}, "oled", "nombre"},
      {"ASUS PG27AQDM", {}, "oled", "modelo"},
      {"DELL S2721DGF", {}, "ips", "modelo"},
      {"DELL S2721HGF", {}, "va", "modelo"},
      {"SAMSUNG", {}, "tv_lcd", "nombre"},
      {"SAMSUNG LS27AG50", {}, "ips", "modelo"},
      {"LG TV SSCR2", {}, "tv_oled", "nombre"},
      {"Hisense 55", {}, "tv_lcd", "nombre"},
      {"  lg ultragear 27gp850 ", {}, "ips", "modelo"},  // upper-cased and trimmed
      {"   ", {}, "ips", "supuesto"},
      {nullptr, {}, "ips", "supuesto"},
      {"Generic PnP Monitor", {}, "ips", "supuesto"},
      {"DELL S2721HGF", "oled", "oled", "manual"},
      {"DELL S2721HGF", "plasma", "va", "modelo"},  // not a panel key: the name decides
  };
  for (const auto& c : cases) {
    const Json info = classify_panel(c.name, 144, c.manual);
    EXPECT_EQ(info["type"], c.type) << c.name;
    EXPECT_EQ(info["src"], c.src) << c.name;
  }
}

TEST(PanelClassify, ExplanationLineAndRoundedTimes) {
  const Json info = classify_panel("LG ULTRAGEAR 27GP850", 165, std::nullopt);
  // The keys are compared in sequence, not as a set, so the order in which the members are
  // inserted is part of the contract.
  const std::vector<std::string> keys = {"name", "hz",  "type", "type_label", "src",
                                         "ms",   "scan", "proc", "gtg",        "txt"};
  std::vector<std::string> got;
  for (const auto& [k, v] : info.items()) got.push_back(k);
  EXPECT_EQ(got, keys);
  EXPECT_EQ(info["type_label"], "IPS");
  // At 165 Hz the scan is half a refresh, 1000 / 165 / 2 = 3.03 ms, and the response is half the
  // GtG, 4.6 / 2 = 2.3 ms. With 0.8 ms of processing the sum is 6.13 ms. The members keep two
  // decimals while the text shows one.
  EXPECT_DOUBLE_EQ(info["gtg"].get<double>(), 4.6);
  EXPECT_DOUBLE_EQ(info["scan"].get<double>(), 3.03);
  EXPECT_DOUBLE_EQ(info["ms"].get<double>(), 6.13);
  EXPECT_EQ(info["txt"],
            "LG ULTRAGEAR 27GP850 · IPS (por modelo) a 165 Hz: barrido 3.0 + procesamiento 0.8 + respuesta 2.3 ms "
            "(GtG típico 4.6 ms)");

  // A rate of 0 is replaced by 60 Hz, which also avoids dividing by zero: 8.33 + 0.8 + 4.0 = 13.13
  // ms. The empty name becomes "monitor" in the text, and a whole GtG is printed as "8", without a
  // decimal.
  const Json blank = classify_panel("", 0, std::nullopt);
  EXPECT_DOUBLE_EQ(blank["gtg"].get<double>(), 8.0);
  EXPECT_DOUBLE_EQ(blank["scan"].get<double>(), 8.33);
  EXPECT_DOUBLE_EQ(blank["ms"].get<double>(), 13.13);
  EXPECT_EQ(blank["txt"],
            "monitor · IPS (supuesto: elige el tipo en Inicio → Monitores) a 60 Hz: barrido 8.3 + procesamiento 0.8 + "
            "respuesta 4.0 ms (GtG típico 8 ms)");
  // A float rate shows as Python prints it.
  EXPECT_NE(classify_panel("x", 165.0, "oled")["txt"].get<std::string>().find("a 165.0 Hz"), std::string::npos);
}

TEST(PanelClassify, RateBandsIncludeTheirLowerEdge) {
  // The empty name falls back to IPS, so these are the IPS bands: 8.0 below 120 Hz, 4.6 from 120,
  // 3.6 from 200 and 2.8 from 300. The value 119.9 shows that the rate is not rounded up before
  // the band is chosen.
  const std::vector<std::pair<double, double>> ips = {{119.9, 8.0}, {120, 4.6}, {199, 4.6}, {200, 3.6},
                                                      {299, 3.6},   {300, 2.8}, {500, 2.8}};
  for (const auto& [hz, gtg] : ips) EXPECT_DOUBLE_EQ(classify_panel("", hz, std::nullopt)["gtg"].get<double>(), gtg) << hz;
  // A rate that is text counts as missing and gets the 60 Hz scan time.
  EXPECT_DOUBLE_EQ(classify_panel("", "fast", std::nullopt)["scan"].get<double>(), 8.33);
}

TEST(PanelInfo, RateAsIntegerFloatOrNull) {
  EXPECT_TRUE(panel_info("A", 144, std::nullopt)["hz"].is_number_integer());
  EXPECT_TRUE(panel_info("A", 143.9, std::nullopt)["hz"].is_number_float());
  // JSON has no infinity, so a rate that is not finite is given as null.
  EXPECT_TRUE(panel_info("A", std::numeric_limits<double>::infinity(), std::nullopt)["hz"].is_null());
  EXPECT_TRUE(panel_info(std::nullopt, 60, std::nullopt)["name"].is_null());
  // A null name still yields timings through the assumed IPS: 3.47 + 0.8 + 2.3 = 6.57 ms.
  EXPECT_DOUBLE_EQ(panel_info(std::nullopt, 144, std::nullopt)["ms"].get<double>(), 6.57);
}

TEST(PanelLabels, KeysAndOthers) {
  EXPECT_EQ(panel_label("tv_lcd"), "TV LCD");
  EXPECT_EQ(panel_label("crt"), "crt");
  // Timing keys are case-sensitive, and an unknown key gives no value, whereas panel_label hands
  // an unknown key back unchanged.
  EXPECT_FALSE(panel_timing("OLED"));
  EXPECT_DOUBLE_EQ(panel_timing("va")->second, 1.5);
}

}  // namespace
}  // namespace tervalune
