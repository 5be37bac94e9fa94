// The PowerShell stand-in: devices with their interrupt keys, adapters with their driver keys,
// Defender's exclusions, the scripts it records, and scripts it leaves to the next runner.
#include "norvane-standins/psstandin.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/registry.h"
#include "scripted_runner.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

class PowerShellStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_app_dir_for_tests(scratch_.path());
    set_powershell_stand_in_state(Json{
        {"devices", Json::array({Json{{"class", "Display"}, {"name", "GPU"}, {"instance", "PCI\\VEN_1\\A"}}})},
        {"adapters", Json::array({Json{{"name", "eth0"}, {"guid", "{11-22}"}}})},
        {"exclusions", Json::array({"C:\\Juegos"})}});
  }
  std::string run(const std::string& script) {
    PowerShellStandIn s(&next_);
    return s.run({system_tool("powershell"), {"-NoProfile", "-Command", script}, 10, true}).text;
  }
  testing::ScratchDir scratch_;
  testing::ScriptedRunner next_;
};

TEST_F(PowerShellStandInTest, DevicesAdaptersAndTheirKeys) {
  // The device's instance path from the seed, PCI\VEN_1\A, sits between the Enum key and the fixed
  // tail.
  const std::string key = "SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_1\\A\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties";
  // On Windows the registry outlives the test program: start from a device without the value.
  reg_delete_value("HKLM", key, "MSISupported");
  // The last field is the MSISupported value, and a missing value reads as 0.
  EXPECT_EQ(run("Get-PnpDevice -Status OK"), "Display|GPU|" + key + "|0\r\n");
  // Writing the value directly and asking again shows that the answer is read from the registry
  // each time, not from the seeded state.
  ASSERT_TRUE(reg_set_value("HKLM", key, "MSISupported", RegDword{1}));
  EXPECT_EQ(run("Get-PnpDevice -Status OK"), "Display|GPU|" + key + "|1\r\n");
  // The device's own key holds its class, as Plug and Play keeps it.
  EXPECT_EQ(reg_get_value("HKLM", "SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_1\\A", "ClassGUID"),
            RegValue(RegSz{"{4d36e968-e325-11ce-bfc1-08002be10318}"}));
  EXPECT_EQ(run("Get-NetAdapter -Physical"), "{11-22}|eth0\r\n");
  // The adapter gets a driver key of its own: the first free one, which on Windows (and in a
  // Wine prefix other programs used) need not be 0000.
  const std::string net_class = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\";
  std::optional<std::string> driver;
  // Tries 0000 to 0039 and stops at the first key whose NetCfgInstanceId is the adapter's GUID.
  // The number is padded to four digits, so 7 becomes "0007".
  for (int i = 0; i < 40 && !driver; ++i) {
    char sub[12];
    std::snprintf(sub, sizeof sub, "%04d", i);
    if (reg_get_value("HKLM", net_class + sub, "NetCfgInstanceId") == RegValue(RegSz{"{11-22}"})) driver = net_class + sub;
  }
  // Stops the test before driver is dereferenced when no key matched.
  ASSERT_TRUE(driver) << "no driver key names the adapter";
  EXPECT_EQ(reg_get_value("HKLM", *driver, "DriverDesc"), RegValue(RegSz{"eth0"}));
}

TEST_F(PowerShellStandInTest, BatteryScriptAnswersFromThePowerSupplyList) {
  // The machine's own list is the reference: a battery anywhere in it makes the answer true.
  bool battery = false;
  std::error_code ec;
  // The overload with an error code yields an empty range where the folder does not exist, so such
  // a machine expects false instead of ending the test with an exception.
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/power_supply", ec)) {
    // Each supply has a type file whose first line names its kind; an unreadable file leaves the
    // text empty and does not count as a battery.
    std::ifstream in(e.path() / "type");
    std::string type;
    std::getline(in, type);
    battery = battery || type == "Battery";
  }
  const auto got = parse_json_text(run("if (Get-CimInstance -ClassName Win32_Battery) { @{bat=$true} }"));
  EXPECT_EQ(got, (Json{{"bat", battery}}));
}

TEST_F(PowerShellStandInTest, InventoryScriptThroughAnEncodedCommand) {
  PowerShellStandIn s(&next_);
  const std::string script = "$o=[ordered]@{}\n$r=$d | Get-StorageReliabilityCounter -ErrorAction Stop\n$o | ConvertTo-Json";
  const CommandOutput out = s.run({system_tool("powershell"), {"-NoProfile", "-EncodedCommand", powershell_encoded_command(script)}, 90, true});
  EXPECT_EQ(out.code, 0);
  const std::optional<Json> answer = extract_json_answer(out.text);
  ASSERT_TRUE(answer && answer->is_object());
  // Checks that the groups are there and not what they hold.
  for (const char* group : {"cpu", "gpus", "vram", "mem", "slots", "board", "tpm", "virt", "os", "disks", "vols", "net"})
    EXPECT_TRUE(answer->contains(group)) << group;
  EXPECT_TRUE(next_.seen.empty());
  // An encoded script it does not know goes on to the next runner.
  (void)s.run({system_tool("powershell"), {"-EncodedCommand", powershell_encoded_command("Get-Date")}, 5, true});
  // One command in all: the inventory script above was answered here and did not add to the count.
  EXPECT_EQ(next_.seen.size(), 1u);
}

TEST_F(PowerShellStandInTest, SystemCheckFactsScript) {
  PowerShellStandIn s(&next_);
  // The checks' script names PnP and adapter cmdlets too; the facts answer wins.
  const std::string script = "try { $o.secureboot = [bool](Confirm-SecureBootUEFI) } catch {}\n$x = Get-NetAdapter\n"
                             "$letters = @('C','Z')\n$o.disks = @()\nGet-PnpDevice\n$o | ConvertTo-Json";
  const CommandOutput out = s.run({system_tool("powershell"), {"-EncodedCommand", powershell_encoded_command(script)}, 90, true});
  const std::optional<Json> answer = extract_json_answer(out.text);
  ASSERT_TRUE(answer && answer->is_object());
  for (const char* member : {"secureboot", "tpm", "board", "bios", "cpu", "os", "disks", "gpulink"})
    EXPECT_TRUE(answer->contains(member)) << member;
  // The script asks for two letters, C and Z, so two is the upper limit. A letter without a disk
  // may be left out.
  EXPECT_LE((*answer)["disks"].size(), 2u);
  EXPECT_TRUE(next_.seen.empty());
}

TEST_F(PowerShellStandInTest, DefenderExclusions) {
  EXPECT_EQ(run("(Get-MpPreference -ErrorAction Stop).ExclusionPath"), "C:\\Juegos\r\n");
  // Two single quotes inside a quoted PowerShell string stand for one, so the stored path is
  // C:\O'Neil.
  run("Add-MpPreference -ExclusionPath 'C:\\O''Neil' -ErrorAction Stop");
  // The path differs from the seeded C:\Juegos in case and by a closing backslash, and must still
  // match it.
  run("Remove-MpPreference -ExclusionPath 'c:\\juegos\\' -ErrorAction SilentlyContinue");
  EXPECT_EQ(powershell_stand_in_state()["exclusions"], Json::array({"C:\\O'Neil"}));
  Json state = powershell_stand_in_state();
  // With this member false the read fails with code 1, although exclusions are still in the state.
  state["defender_readable"] = false;
  set_powershell_stand_in_state(state);
  PowerShellStandIn s(&next_);
  EXPECT_EQ(s.run({system_tool("powershell"), {"-NoProfile", "-Command", "Get-MpPreference"}, 10, true}).code, 1);
  // Four scripts: the first read, the addition, the removal and the read that failed. Writing the
  // state back in between did not lose the earlier ones.
  EXPECT_EQ(powershell_stand_in_state()["scripts"].size(), 4u);
  run("Get-Date");
  EXPECT_EQ(next_.lines().size(), 1u);
}

TEST_F(PowerShellStandInTest, StoreAppsListedAndRemoved) {
  const std::string list = "Get-AppxPackage | Select-Object -ExpandProperty Name | ConvertTo-Json -Compress";
  // Builds the removal command with the package name in two places, for the installed package and
  // for the provisioned one.
  const auto remove = [](const std::string& pkg) {
    return "Get-AppxPackage -Name '" + pkg +
           "' -ErrorAction SilentlyContinue | Remove-AppxPackage -ErrorAction Stop; Get-AppxProvisionedPackage -Online "
           "-ErrorAction SilentlyContinue | Where-Object { $_.DisplayName -eq '" + pkg +
           "' } | Remove-AppxProvisionedPackage -Online -ErrorAction SilentlyContinue | Out-Null";
  };
  // None at first.
  EXPECT_EQ(extract_json_answer(run(list)), Json::array());
  Json state = powershell_stand_in_state();
  state["store_packages"] = Json::array({"Microsoft.BingNews", "Clipchamp.Clipchamp", "Microsoft.ZuneMusic"});
  set_powershell_stand_in_state(state);
  EXPECT_EQ(extract_json_answer(run(list)), state["store_packages"]);
  PowerShellStandIn s(&next_);
  const auto removal = [&](const std::string& pkg) {
    // More switches stand before -Command here than in run(), so the script must be found by its
    // switch and not by a fixed position.
    return s.run({system_tool("powershell"), {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", remove(pkg)}, 25, true});
  };
  // Letter case does not matter to the name; a package that is not there still ends well.
  EXPECT_EQ(removal("microsoft.bingnews").code, 0);
  EXPECT_EQ(removal("Microsoft.BingNews").code, 0);
  EXPECT_EQ(removal("Microsoft.People").code, 0);
  // The two other packages remain in their order; the repeated removal and the unknown name took
  // nothing else away.
  EXPECT_EQ(extract_json_answer(run(list)), Json::array({"Clipchamp.Clipchamp", "Microsoft.ZuneMusic"}));
  EXPECT_TRUE(next_.seen.empty());
}

TEST_F(PowerShellStandInTest, RestorePointsAndTheDeliveryOptimizationClean) {
  testing::ScopedFakeClock clock;
  // Ages are computed from the clock, so it is fixed before the restore point is made.
  clock->set_unix(1'800'000'000.0);
  EXPECT_EQ(run("Get-ComputerRestorePoint | Select-Object -Last 1"), "{}\r\n");
  run("Checkpoint-Computer -Description 'Antes' -RestorePointType MODIFY_SETTINGS -ErrorAction Stop");
  // Moves on 90 * 60 = 5400 seconds, which must come out as an age of 90 minutes.
  clock->set_unix(1'800'000'000.0 + 90 * 60.0);
  const auto last = extract_json_answer(run("Get-ComputerRestorePoint | Select-Object -Last 1"));
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["age_min"], 90);
  EXPECT_EQ((*last)["desc"], "Antes");
  // The time shown is that of the creation, not of the question 90 minutes later.
  EXPECT_EQ((*last)["when"], format_local_time(1'800'000'000.0, "%Y-%m-%d %H:%M"));

  Json state = powershell_stand_in_state();
  state["restore_fail"] = "La protección está apagada";
  set_powershell_stand_in_state(state);
  EXPECT_EQ(extract_json_answer(run("Checkpoint-Computer -Description 'x'")),
            Json::parse(R"({"ok":false,"err":"La protección está apagada"})"));
  // restore_fail is still set at this point, so the silent setting must win over the error answer.
  state["restore_silent"] = true;
  set_powershell_stand_in_state(state);
  EXPECT_EQ(run("Checkpoint-Computer -Description 'x'"), "");
  // Still the one point from the start: neither the failed attempt nor the silent one added any.
  EXPECT_EQ(powershell_stand_in_state()["restore_points"].size(), 1u);

  run("Delete-DeliveryOptimizationCache");
  EXPECT_EQ(powershell_stand_in_state()["scripts"].back(), "Delete-DeliveryOptimizationCache");
  EXPECT_TRUE(next_.seen.empty());
}

}  // namespace
}  // namespace norvane
