// The power-plan queries against powercfg's answers, the plan and option rules, the X3D test and
// the AMD driver-key search over the registry of the target.
#include "checks/checks.h"

#include <gtest/gtest.h>

#include "norvane-core/files/datadir.h"
#include "norvane-core/system/registry.h"
#include "scripted_runner.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScopedRunner;
using norvane::testing::ScriptedRunner;

TEST(PowerQueries, HexPairIsTheLastTwoNumbers) {
  EXPECT_EQ(parse_powercfg_hex("Índice: 0x00000002"), std::nullopt);
  const auto pair = parse_powercfg_hex("a 0x00000000 b 0x00000064\nc 0x00000002\nd 0x00000003\n");
  ASSERT_TRUE(pair);
  EXPECT_EQ(*pair, (std::pair<std::uint32_t, std::uint32_t>{2, 3}));
}

TEST(PowerQueries, ActiveSchemeAndSettingQueries) {
  ScriptedRunner runner;
  ScopedRunner scoped(&runner);
  // args leaves out the program name, so in "/q SCHEME_CURRENT SUB_PROCESSOR PERFBOOSTMODE" the
  // setting is args[3]. The /getactivescheme branch must return first, because that call need not
  // have four arguments.
  runner.answer = [](const norvane::CommandSpec& c) -> norvane::CommandOutput {
    if (c.args[0] == "/getactivescheme") return {0, "GUID del esquema de energía: 381B4222-F694-41F0-9685-FF5BB260DF2E  ()\r\n"};
    if (c.args[3] == "ASPM") return {1, "no existe"};
    if (c.args[3] == "DISKIDLE") return {0, "sin números"};
    // Both settings that succeed get the pair {0, 1}, and the reading keeps the first number, 0.
    return {0, "Índice actual: 0x00000000\nÍndice actual: 0x00000001\n"};
  };
  const auto scheme = active_power_scheme();
  // The GUID is answered in upper case and must come back in lower case. Empty parentheses give an
  // empty name, which is kept apart from no name at all.
  EXPECT_EQ(scheme.guid, std::optional<std::string>("381b4222-f694-41f0-9685-ff5bb260df2e"));
  EXPECT_EQ(scheme.name, std::optional<std::string>(""));
  const auto readings = powercfg_query();
  ASSERT_EQ(readings.size(), 2u);  // the refused and the unreadable query are left out
  EXPECT_EQ(readings[0], (PowerSettingReading{"PERFBOOSTMODE", 0}));
  EXPECT_EQ(readings[1].first, "48e6b7a6-50f5-4782-a5d4-53bb8f07e226");
  // The runner goes on recording across both calls: index 0 holds the active scheme query, so the
  // first setting query is at index 1.
  EXPECT_EQ(runner.lines()[1], "powercfg /q SCHEME_CURRENT SUB_PROCESSOR PERFBOOSTMODE");
}

TEST(PowerQueries, HarmfulOptions) {
  struct Case {
    std::vector<PowerSettingReading> readings;
    std::vector<std::string> harmful;
  };
  // The limits show in the pairs: DISKIDLE is harmful at 1 and 3599 but not at 0 or 3600, ASPM at
  // 1 but not 0, PERFBOOSTMODE at 0 but not 3. The third case gives DISKIDLE first and gets it
  // back last, so the result follows the order of the rules, not of the readings.
  const Case cases[] = {
      {{{"PERFBOOSTMODE", 0}, {"ASPM", 0}, {"DISKIDLE", 0}}, {"PERFBOOSTMODE"}},
      {{{"PERFBOOSTMODE", 3}, {"ASPM", 1}, {"DISKIDLE", 3600}}, {"ASPM"}},
      {{{"DISKIDLE", 1}, {"48e6b7a6-50f5-4782-a5d4-53bb8f07e226", 2}}, {"48e6b7a6-50f5-4782-a5d4-53bb8f07e226", "DISKIDLE"}},
      {{{"DISKIDLE", 3599}}, {"DISKIDLE"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto* rule : harmful_power_settings(c.readings)) got.push_back(rule->setting);
    EXPECT_EQ(got, c.harmful);
  }
}

TEST(PowerQueries, HighPerformancePlans) {
  using S = std::optional<std::string>;
  struct Case {
    S guid, name;
    bool high;
  };
  // A known GUID decides before the name does: Balanced stays false even when it is called "Máximo
  // rendimiento", and kUltimatePlan is true with an empty name. Without a usable GUID the name is
  // matched whatever its letter case, the accented Á included.
  const Case cases[] = {
      {kBalancedPlan, "Máximo rendimiento", false},
      {std::nullopt, "Mi plan ALTO RENDIMIENTO", true},
      {std::nullopt, "PLAN MÁXIMO RENDIMIENTO", true},
      {"381b4222-f694-41f0-9685-ff5bb260df2", "Equilibrado", false},  // 35 characters: only the name counts
      {"381b4222-f694-41f0-9685-ff5bb260df2", "Bitsum Highest", true},
      {kUltimatePlan, "", true},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_high_performance_plan(c.guid, c.name), c.high) << c.name.value_or("-");
}

TEST(PowerQueries, LabelPairsAndX3d) {
  EXPECT_EQ(format_label_pairs({}), "");
  EXPECT_EQ(format_label_pairs({{"a", "b"}}), "a (b)");
  EXPECT_EQ(format_label_pairs({{"a", "b"}, {"c", "d"}}), "a (b); c (d)");
  EXPECT_TRUE(is_dual_ccd_x3d("AMD Ryzen 9 7950X3D 16-Core Processor"));
  EXPECT_TRUE(is_dual_ccd_x3d("ryzen 9 9900x3d"));
  // The X3D ending is not enough by itself: this model has it too and must be refused.
  EXPECT_FALSE(is_dual_ccd_x3d("AMD Ryzen 7 7800X3D 8-Core Processor"));
}

TEST(AmdDriverKey, ValueTexts) {
  using namespace norvane;
  EXPECT_EQ(reg_value_text(RegDword{7}), "7");
  // This is the largest 64-bit value, 2^64 - 1, which would print as -1 if it passed through a
  // signed type.
  EXPECT_EQ(reg_value_text(RegQword{18446744073709551615ULL}), "18446744073709551615");
  EXPECT_EQ(reg_value_text(RegMultiSz{{"a", "b"}}), "[\"a\", \"b\"]");
  EXPECT_EQ(reg_value_text(RegMultiSz{}), "");
  EXPECT_EQ(reg_value_text(RegBinary{{1, 255}}), "[1, 255]");
  EXPECT_EQ(reg_value_text(RegBinary{}), "");
}

class AmdDriverKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    norvane::reg_delete_key_tree("HKLM", kDisplayClassKey);
  }
  void TearDown() override { norvane::reg_delete_key_tree("HKLM", kDisplayClassKey); }
  // A null provider or description leaves that value unwritten, which is how a test seeds an
  // incomplete adapter.
  void adapter(const std::string& sub, const char* provider, const char* desc) {
    const std::string key = std::string(kDisplayClassKey) + "\\" + sub;
    if (provider) (void)norvane::reg_set_value("HKLM", key, "ProviderName", norvane::RegSz{provider});
    if (desc) (void)norvane::reg_set_value("HKLM", key, "DriverDesc", norvane::RegSz{desc});
  }
  std::string path(const char* sub) { return std::string(kDisplayClassKey) + "\\" + sub; }
  norvane::testing::ScratchDir scratch_;
};

TEST_F(AmdDriverKeyTest, TheRxCardWinsWhateverItsPlace) {
  adapter("0000", "Advanced Micro Devices, Inc.", "AMD Radeon(TM) Graphics");
  adapter("0001", "Advanced Micro Devices, Inc.", "AMD Radeon RX 7800 XT");
  adapter("Properties", "AMD", "RX");
  EXPECT_EQ(read_gpu_driver_registry(), path("0001"));
  // The second round writes 0000 and 0001 again, but Properties would stay from the first round if
  // the tree were not deleted.
  norvane::reg_delete_key_tree("HKLM", kDisplayClassKey);
  adapter("0000", "AMD", "AMD Radeon RX 6600");
  adapter("0001", "Advanced Micro Devices, Inc.", "AMD Radeon(TM) Graphics");
  adapter("0002", "NVIDIA", "NVIDIA GeForce RTX 4070");
  EXPECT_EQ(read_gpu_driver_registry(), path("0000"));
}

TEST_F(AmdDriverKeyTest, FirstAmdAdapterWithoutRxAndNoneWithoutAmd) {
  adapter("0000", "NVIDIA", "NVIDIA GeForce RTX 4070");
  EXPECT_EQ(read_gpu_driver_registry(), std::nullopt);
  adapter("0001", "Advanced Micro Devices, Inc.", "AMD Radeon(TM) Graphics");
  adapter("0002", "AMD", "AMD Radeon Pro W7600");
  adapter("0003", "AMD", nullptr);  // no description: skipped
  // Without an RX card the first AMD adapter in key order is taken, so 0001 comes before the Pro
  // card in 0002.
  EXPECT_EQ(read_gpu_driver_registry(), path("0001"));
}

}  // namespace
}  // namespace tervalune
