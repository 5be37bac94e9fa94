// The probes of the fixes against scripted tool answers and the registry of the target.
#include "checks/fixprobes.h"

#include <gtest/gtest.h>

#include "norvane-core/files/datadir.h"
#include "norvane-core/system/registry.h"
#include "scripted_runner.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScopedRunner;
using norvane::testing::ScriptedRunner;

// The answer is found by its wording, in Spanish or English, and the line for battery power must
// not be taken for it. A value that is not hexadecimal is skipped and the search goes on, so 0xzz
// is followed by 10. A value beyond 32 bits or without the 0x prefix gives nothing, and of two
// values on one line the first counts.
TEST(FixProbes, AcIndexOfPowercfgAnswers) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> index;
  };
  const Case cases[] = {
      {"    Índice de configuración de corriente alterna actual: 0x00000002\r\n"
       "    Índice de configuración de corriente continua actual: 0x00000003\r\n",
       2},
      {"Índice de configuración de corriente continua actual: 0x00000003\n", std::nullopt},
      {"Current AC Power Setting Index: 0xzz\nCurrent AC Power Setting Index: 0x0000000a\n", 10},
      {"Current AC Power Setting Index: 0x100000000\n", std::nullopt},
      {"Current AC Power Setting Index: 5\n", std::nullopt},
      {"Configuración de CA actual: 0x00000001 0x00000009\n", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_powercfg_ac_index(c.text), c.index) << c.text;
}

TEST(FixProbes, PowerPlanListOfEitherLanguage) {
  // The GUIDs come back in lower case whatever the case of the input. A plan name may itself
  // contain a GUID in brackets, as in the Spanish case, and that one must not be listed as a
  // second plan.
  const struct {
    const char* name;
    const char* text;
    std::vector<std::string> plans;
  } cases[] = {
      {"English",
       "\r\nExisting Power Schemes (* Active)\r\n-----------------------------------\r\n"
       "Power Scheme GUID: 381B4222-F694-41F0-9685-FF5BB260DF2E  (Balanced) *\r\n"
       "Power Scheme GUID: e9a42b02-d5df-448d-aa00-03f14749eb61  (Ultimate Performance)\r\n",
       {"381b4222-f694-41f0-9685-ff5bb260df2e", "e9a42b02-d5df-448d-aa00-03f14749eb61"}},
      {"Spanish",
       "Combinaciones de energía existentes (* Activo)\n------\n"
       "GUID del esquema de energía: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c  (Alto rendimiento (a1841308-3541-4fab-bc81-f71556f20b4a))\n",
       {"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"}},
      {"no plans", "Parámetros no válidos: pruebe \"/?\" para obtener ayuda\r\n", {}},
      {"a GUID one digit short", "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2  (x)\r\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_power_plan_list(c.text), c.plans) << c.name;
}

TEST(FixProbes, DeviceAndAdapterLines) {
  // Needs exactly four fields, as the rejected lines below show. Spaces around the name and the
  // key are removed, and the last field, 1 or 0, becomes the msi flag.
  const auto gpu = parse_msi_line(" Display| Radeon RX 7800 XT | SYSTEM\\CurrentControlSet\\Enum\\PCI\\X\\MSI | 1 ");
  ASSERT_TRUE(gpu);
  EXPECT_EQ(gpu->name, "Radeon RX 7800 XT (GPU)");
  EXPECT_EQ(gpu->key, "SYSTEM\\CurrentControlSet\\Enum\\PCI\\X\\MSI");
  EXPECT_TRUE(gpu->msi);
  EXPECT_EQ(parse_msi_line("Display |Intel|k|0")->name, "Intel (Red)");  // "Display " is not "Display"
  EXPECT_FALSE(parse_msi_line("Net|a|b|0|x"));
  EXPECT_FALSE(parse_msi_line("Net|a|b"));
  // The adapter id is lowered so that it can be compared with registry values in any case; the
  // display name keeps its spelling. A line with an empty id or without a separator is refused.
  EXPECT_EQ(parse_adapter_line(" {AB-CD} | Ethernet 2 "), (std::pair<std::string, std::string>{"{ab-cd}", "Ethernet 2"}));
  EXPECT_FALSE(parse_adapter_line("|Ethernet"));
  EXPECT_FALSE(parse_adapter_line("Ethernet"));
}

TEST(FixProbes, ExclusionCoverage) {
  EXPECT_TRUE(exclusion_covers("C:\\JUEGOS\\", "c:\\juegos\\kq"));
  EXPECT_TRUE(exclusion_covers(" C:\\Game ", "c:\\game\\"));
  // A common prefix is not enough: the match has to end at a folder boundary, or excluding Game
  // would also cover Games.
  EXPECT_FALSE(exclusion_covers("C:\\Game", "C:\\Games"));
}

// Clears the adapter class key before and after each test, so that values left by an aborted run
// or by another test cannot add adapters or tweaks.
class AdapterProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    norvane::reg_delete_key_tree("HKLM", kClass);
  }
  void TearDown() override { norvane::reg_delete_key_tree("HKLM", kClass); }
  static constexpr const char* kClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";
  norvane::testing::ScratchDir scratch_;
};

TEST_F(AdapterProbeTest, PowerSavingOnAndRssOffGiveTwoTweaks) {
  ScriptedRunner runner;
  // Declared after the runner and therefore destroyed before it, so the pointer it holds does not
  // outlive its target.
  ScopedRunner scoped(&runner);
  runner.answer = [](const norvane::CommandSpec&) { return norvane::CommandOutput{0, "{AB-CD}|Ethernet\r\n{EF}|Wi-Fi\r\n"}; };
  // Key 0003 carries the id of the Ethernet adapter in a different case and must match. Key 0001
  // has an id that no listed adapter has, so it is passed over.
  const std::string k3 = std::string(kClass) + "\\0003";
  (void)norvane::reg_set_value("HKLM", std::string(kClass) + "\\0001", "NetCfgInstanceId", norvane::RegSz{"{zz}"});
  (void)norvane::reg_set_value("HKLM", k3, "NetCfgInstanceId", norvane::RegSz{"{ab-CD}"});
  (void)norvane::reg_set_value("HKLM", k3, "*EEE", norvane::RegSz{"1"});
  (void)norvane::reg_set_value("HKLM", k3, "GigaLite", norvane::RegSz{""});
  (void)norvane::reg_set_value("HKLM", k3, "EEE", norvane::RegDword{0});
  (void)norvane::reg_set_value("HKLM", k3, "*RSS", norvane::RegDword{0});
  const NetAdapterScan scan = read_net_adapter_props();
  // Wi-Fi is in the tool's answer but has no registry key, so it is not reported.
  EXPECT_EQ(scan.adapters, std::vector<std::string>{"Ethernet"});
  std::vector<std::string> got;
  for (const auto& t : scan.tweaks) got.push_back(t.property + "=" + t.current + "->" + t.target);
  // Power saving values go to 0 and RSS goes to 1, whether they are stored as text or as a number.
  // EEE already holds 0 and gives no tweak.
  EXPECT_EQ(got, (std::vector<std::string>{"*EEE=1->0", "GigaLite=->0", "*RSS=0->1"}));
  // The registry is still filled at this point, so the empty result comes from the failing command
  // alone.
  runner.answer = [](const norvane::CommandSpec&) { return norvane::CommandOutput{1, ""}; };
  EXPECT_TRUE(read_net_adapter_props().adapters.empty());
}

TEST(FixProbes, ScansWithoutFoldersRunNothingAndApostrophesAreDoubled) {
  norvane::testing::ScratchDir scratch;
  norvane::set_app_dir_for_tests(scratch.path());
  ScriptedRunner runner;
  ScopedRunner scoped(&runner);
  norvane::testing::set_env("LOCALAPPDATA", nullptr);
  // With LOCALAPPDATA unset and no settings there is no folder to look for. That is a valid, empty
  // scan and not a failure, and no command is run for it.
  const auto scan = find_game_shader_caches(Json::object(), Json::object());
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->folders.empty() && scan->missing.empty());
  EXPECT_TRUE(runner.lines().empty());
  runner.answer = [](const norvane::CommandSpec& c) {
    // args[2] is the PowerShell command text, after -NoProfile and -Command. Doubling the
    // apostrophe leaves B' findable, so just the second folder is refused.
    return c.args[2].find("B'") != std::string::npos ? norvane::CommandOutput{1, " denegado \r\n"} : norvane::CommandOutput{0, ""};
  };
  const auto added = add_defender_exclusions({"C:\\O'Neil", "C:\\B'"});
  // The message shows the path as it was given, without the doubled apostrophe, and the tool's
  // output with the spaces and line break trimmed.
  EXPECT_EQ(added.error(), "No se pudo excluir C:\\B': denegado");
  EXPECT_EQ(runner.lines()[0], "powershell -NoProfile -Command Add-MpPreference -ExclusionPath 'C:\\O''Neil' -ErrorAction Stop");
}

// Differs from the empty scan above: here a cache folder exists, but the exclusions cannot be
// read, so there is no result at all instead of one that would call every folder missing.
TEST(FixProbes, UnreadableExclusionsGiveNoScan) {
  norvane::testing::ScratchDir scratch;
  norvane::set_app_dir_for_tests(scratch.path());
  ScriptedRunner runner;
  ScopedRunner scoped(&runner);
  norvane::testing::write_file(scratch.path() / "local" / "D3DSCache" / "x", "1");
  norvane::testing::set_env("LOCALAPPDATA", norvane::path_to_utf8(scratch.path() / "local").c_str());
  runner.answer = [](const norvane::CommandSpec&) { return norvane::CommandOutput{1, ""}; };
  EXPECT_FALSE(find_game_shader_caches(Json::object(), Json::object()));
  // Answers with the parent folder in lower case and with a trailing backslash, a form that the
  // coverage rule has to accept.
  runner.answer = [&](const norvane::CommandSpec&) {
    return norvane::CommandOutput{0, norvane::ascii_lower(norvane::path_to_utf8(scratch.path() / "local")) + "\\\r\n"};
  };
  const auto scan = find_game_shader_caches(Json::object(), Json::object());
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->folders.size(), 1u);
  // The environment belongs to the whole process, and the scratch folder it points to goes away
  // with this test.
  norvane::testing::set_env("LOCALAPPDATA", nullptr);
}

}  // namespace
}  // namespace tervalune
