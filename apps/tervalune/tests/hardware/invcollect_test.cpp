/*
 * Canned PowerShell answers are fed to the inventory collection, and the tests check how each
 * member is derived from them. Collection::collect installs a runner that gives the same text to
 * every command, calls collect_pc_inventory and keeps the commands it saw. GPU facts arrive as a
 * separate argument and win over the script's values, while secure boot and the microcode come
 * from the registry. The InventoryValues tests call the small conversion functions directly.
 */
#include "hardware/invcollect.h"

#include <gtest/gtest.h>

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "scripted_runner.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScopedFakeClock;
using norvane::testing::ScopedRunner;
using norvane::testing::ScratchDir;
using norvane::testing::ScriptedRunner;

// A double, so that tests can form uneven sizes such as 7.996 GiB and pass byte counts as
// floating-point JSON numbers.
constexpr double kGib = 1073741824.0;

// A full answer of the script, as PowerShell prints it.
const char* kFullAnswer = R"({"cpu":{"Name":" AMD Ryzen 7 9800X3D 8-Core Processor  ","Cores":8,"Threads":16,"MaxMHz":4700,"L2":8192,"L3":98304,"Socket":"AM5","Maker":"AuthenticAMD"},
"gpus":[{"Name":"Intel(R) UHD Graphics 770","Driver":"31.0.101.4502","Date":"2023-06-01"},{"Name":"","Driver":"1","Date":null},{"Name":"NVIDIA GeForce RTX 4070","Driver":"32.0.15.6094","Date":"2024-08-14"}],
"vram":[{"D":"NVIDIA GeForce RTX 4070","M":8589934592},{"D":"NVIDIA GeForce RTX 4070","M":12884901888}],
"mem":[{"Slot":"DIMM_A2","Cap":17179869184,"Speed":6400,"Cfg":6000,"Maker":"Kingston","Part":"KF564C32-16","Type":34,"Volt":1350},
       {"Slot":"DIMM_B2","Cap":17179869184,"Speed":5600,"Cfg":0,"Maker":"Kingston","Part":"KF556C40-16","Type":26,"Volt":1100},
       {"Slot":"DIMM_B1","Cap":null,"Speed":4800}],
"slots":4,
"board":{"Maker":"ASUSTeK COMPUTER INC.","Product":"ROG STRIX B650-A GAMING WIFI","Bios":"3024","BiosDate":"2024-08-02","BiosMaker":"  Default String ","BoardVer":"Rev 1.xx"},
"tpm":{"Spec":"2.0, 0, 1.59","On":null},
"virt":{"Fw":true,"Hv":false},
"os":{"Caption":"Microsoft Windows 11 Pro","Version":"10.0.22631","Build":"22631","Display":"23H2","Boot":"2026-12-16 08:10","PC":"SALA-PC","Model":"System Product Name","Maker":"ASUS","Ram":34359738368},
"disks":[{"Id":"0","Name":" Samsung SSD 990 PRO 2TB ","Media":"SSD","Bus":"NVMe","Size":2000398934016,"Health":"Healthy","Fw":"4B2QJXD7","Temp":41,"Wear":2,"Hours":1200,"Letters":["C",""]}],
"vols":[{"L":"C","Size":1999000000000,"Free":900000000000,"Label":"Windows","FS":"NTFS","Type":"Fixed"}],
"net":[{"Name":"Ethernet","Desc":"Realtek Gaming 2.5GbE","Speed":"2.5 Gbps","Ndis":"802.3","Media":"802.3"}]})";

class Collection : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    // A quarter of a second is exact in binary, so the "time" member can be compared with plain
    // equality.
    clock_->set_unix(1800000000.25);
  }
  // Collects with the script answered by `output`.
  Json collect(const std::string& output, const Json& gpu_facts = Json::object()) {
    ScriptedRunner runner;
    // Every command gets this text with exit code 0, not just the script, so any other command the
    // collection runs must cope with it too. The lambda borrows `output`, which is enough because
    // it is not used after collect() returns.
    runner.answer = [&](const norvane::CommandSpec&) { return norvane::CommandOutput{0, output}; };
    // Declared after `runner`, so it is destroyed first and the runner is never installed beyond
    // its own life.
    ScopedRunner scoped(&runner);
    Json inv = collect_pc_inventory(Json::object(), gpu_facts, Json::object());
    // Copied now because the runner ends with this function.
    seen_ = runner.seen;
    return inv;
  }
  ScratchDir dir_;
  ScopedFakeClock clock_;
  std::vector<norvane::CommandSpec> seen_;
};

// Member order is part of what the tests check, so the names are listed as the object iterates
// them.
std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : obj.items()) keys.push_back(k);
  return keys;
}

TEST_F(Collection, OneEncodedScriptWithItsTimeOut) {
  (void)collect("{}");
  std::vector<norvane::CommandSpec> scripts;
  for (const auto& s : seen_)
    if (s.program == norvane::system_tool("powershell")) scripts.push_back(s);
  // Other programs may run as well, hence the filter; among PowerShell calls there must be just
  // one. ASSERT is needed because the next lines index into the list.
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].timeout_secs, 90u);
  ASSERT_EQ(scripts[0].args.size(), 6u);
  EXPECT_EQ(scripts[0].args[4], "-EncodedCommand");
  // The script travels encoded in the argument after the switch, so it has to be decoded before
  // its text can be checked.
  const std::optional<std::string> script = norvane::powershell_decoded_command(scripts[0].args[5]);
  ASSERT_TRUE(script);
  EXPECT_NE(script->find("$ErrorActionPreference='SilentlyContinue'"), std::string::npos);
  // ConvertTo-Json stops at depth 2 by default and turns deeper values into strings. The letters
  // of a disk sit in a list inside an object inside a list, so the larger depth is needed.
  EXPECT_TRUE(script->ends_with("$o | ConvertTo-Json -Depth 5 -Compress"));
  // Each group in the order the inventory reads them.
  std::size_t at = 0;
  for (const char* group : {"$o.cpu=", "$o.gpus=", "$o.vram=", "$o.mem=", "$o.slots=", "$o.board=", "$o.tpm=", "$o.virt=",
                            "$o.os=", "$o.disks=", "$o.vols=", "$o.net="}) {
    // Each search starts at the previous hit, so a group that comes too early in the script is not
    // found and fails here.
    const std::size_t next = script->find(group, at);
    ASSERT_NE(next, std::string::npos) << group;
    at = next;
  }
}

TEST_F(Collection, FullAnswer) {
  const Json inv = collect(kFullAnswer);
  // The order of the top-level members is fixed, and it is the same when the script gives nothing.
  EXPECT_EQ(keys_of(inv), (std::vector<std::string>{"pc", "os", "cpu", "gpu", "ram", "board", "disks", "monitors", "net", "cod", "time"}));
  EXPECT_EQ(inv["pc"], (Json{{"name", "SALA-PC"}, {"maker", "ASUS"}, {"model", "System Product Name"}}));
  EXPECT_EQ(inv["os"]["display"], "23H2");
  EXPECT_EQ(inv["os"]["boot"], "2026-12-16 08:10");

  const Json& cpu = inv["cpu"];
  // The answer has spaces on both sides of the name; they are trimmed.
  EXPECT_EQ(cpu["name"], "AMD Ryzen 7 9800X3D 8-Core Processor");
  EXPECT_EQ(cpu["platform"], "AM5");
  EXPECT_EQ(cpu["score"], 9.7);
  EXPECT_EQ(cpu["tier"], "Entusiasta");
  EXPECT_EQ(cpu["l3_kb"], 98304);

  // The GeForce listed after the integrated adapter is the primary; the empty name is dropped.
  const Json& gpu = inv["gpu"];
  EXPECT_EQ(gpu["name"], "NVIDIA GeForce RTX 4070");
  EXPECT_EQ(gpu["driver"], "32.0.15.6094");
  EXPECT_EQ(gpu["driver_date"], "2024-08-14");
  EXPECT_EQ(gpu["others"], Json::array({"Intel(R) UHD Graphics 770"}));
  // The last registry entry of the card's name gives the memory.
  EXPECT_EQ(gpu["vram_gb"], 12.0);
  // The answer holds two entries for this card, 8589934592 bytes and then 12884901888, or 8 and 12
  // GiB. The value must stay a floating-point number even when it is whole.
  EXPECT_TRUE(gpu["vram_gb"].is_number_float());
  // 46.5 on the table: 4.65 rounds half away from zero.
  EXPECT_EQ(gpu["score"], 4.7);
  EXPECT_EQ(gpu["tier"], "Gama media-alta");
  // The PCIe link and the power come only from GPU facts, which this call leaves empty, so they
  // are null and not guessed.
  EXPECT_EQ(gpu["pcie"], nullptr);
  EXPECT_EQ(gpu["power_w"], nullptr);

  // Configured 6000 and (unset) 5600: the slower one runs; the fastest rating is 6400.
  const Json& ram = inv["ram"];
  EXPECT_EQ(keys_of(ram), (std::vector<std::string>{"gb", "type", "speed", "rated", "modules", "slots", "items", "score", "label", "notes"}));
  // Two modules of 17179869184 bytes make 32 GiB. The third has no capacity and is left out, which
  // is why there are 2 modules in 4 slots.
  EXPECT_EQ(ram["gb"], 32);
  // The modules carry types 34 and 26; the first one decides.
  EXPECT_EQ(ram["type"], "DDR5");
  EXPECT_EQ(ram["speed"], 5600);
  EXPECT_EQ(ram["rated"], 6400);
  EXPECT_EQ(ram["modules"], 2);
  EXPECT_EQ(ram["slots"], 4);
  // The item keeps both speeds of its module: 6000 as configured and 6400 as rated.
  EXPECT_EQ(ram["items"][0], (Json{{"slot", "DIMM_A2"}, {"gb", 16}, {"speed", 6000}, {"rated", 6400}, {"maker", "Kingston"}, {"part", "KF564C32-16"}}));
  EXPECT_TRUE(ram["score"].is_number());
  EXPECT_TRUE(ram["notes"].is_array());

  const Json& board = inv["board"];
  EXPECT_EQ(keys_of(board), (std::vector<std::string>{"maker", "product", "bios", "bios_date", "bios_maker", "board_rev", "firmware",
                                                      "secure_boot", "tpm", "ucode", "virt", "rebar"}));
  // "Default String" is filler text, recognised after trimming and in any letter case, and becomes
  // null.
  EXPECT_EQ(board["bios_maker"], nullptr);
  EXPECT_EQ(board["board_rev"], "Rev 1.xx");
  // The specification is cut at the first comma. An unknown "On" counts as on.
  EXPECT_EQ(board["tpm"], (Json{{"spec", "2.0"}, {"on", true}}));
  EXPECT_EQ(board["virt"], true);
  EXPECT_EQ(board["rebar"], nullptr);

  ASSERT_EQ(inv["disks"].size(), 1u);
  EXPECT_EQ(inv["disks"][0]["name"], "Samsung SSD 990 PRO 2TB");
  // The disk lists the letters "C" and an empty one; "C" finds its details in the volume list.
  EXPECT_EQ(inv["disks"][0]["vols"][0]["letter"], "C");
  EXPECT_EQ(inv["net"][0]["note"], "Ethernet");
  EXPECT_TRUE(inv["monitors"].is_array());
  EXPECT_EQ(inv["cod"], Json::array());
  EXPECT_EQ(inv["time"], 1800000000.25);
}

TEST_F(Collection, PrimaryAdapter) {
  struct Case {
    const char* name;
    // Goes into the answer as it is. A lone object must work like a list of one, because
    // PowerShell readily unrolls a list with one element.
    Json gpus;
    Json primary, others;
  };
  const Case cases[] = {
      {"integrated Radeon before an RX", Json::array({Json{{"Name", "AMD Radeon(TM) Graphics"}}, Json{{"Name", "AMD Radeon RX 7800 XT"}}}),
       "AMD Radeon RX 7800 XT", Json::array({"AMD Radeon(TM) Graphics"})},
      {"one object in place of a list", Json{{"Name", "Intel(R) Arc(TM) A770 Graphics"}}, "Intel(R) Arc(TM) A770 Graphics", Json::array()},
      {"no known word: the first", Json::array({Json{{"Name", "Microsoft Basic Display Adapter"}}, Json{{"Name", "Virtual GPU"}}}),
       "Microsoft Basic Display Adapter", Json::array({"Virtual GPU"})},
      {"no adapter", Json::array({Json{{"Name", ""}}, 7}), nullptr, Json::array()},
  };
  for (const Case& c : cases) {
    // An answer with only this group also shows that the adapter choice needs nothing from the
    // others. Entries with an empty name or that are not objects, such as 7, are skipped, which
    // leaves a null name and no others.
    const Json inv = collect(Json{{"gpus", c.gpus}}.dump());
    EXPECT_EQ(inv["gpu"]["name"], c.primary) << c.name;
    EXPECT_EQ(inv["gpu"]["others"], c.others) << c.name;
  }
}

TEST_F(Collection, GpuFactsWinOverTheRegistry) {
  // The values are uneven on purpose: 7.996 GiB must read 8.0, and a BAR of 0.9 times the memory
  // still counts as covering it.
  const Json facts{{"driver", "566.36"}, {"vram_total", 7.996 * kGib}, {"bar1_total", 0.9 * 7.996 * kGib},
                   {"pcie_width", 16}, {"pcie_gen", 4}, {"power_default", 220500}};
  const Json inv = collect(kFullAnswer, facts);
  EXPECT_EQ(inv["gpu"]["driver"], "566.36");
  EXPECT_EQ(inv["gpu"]["vram_gb"], 8.0);
  EXPECT_EQ(inv["gpu"]["pcie"], "PCIe 4.0 x16");
  EXPECT_EQ(inv["gpu"]["power_w"], 220);  // 220.5 W: ties to even
  EXPECT_EQ(inv["board"]["rebar"], true);
  // A BAR of 256 MiB against 8 GiB is 1/32 of the memory, which gives false. Null is kept for the
  // case without these facts.
  const Json small_bar = collect(kFullAnswer, Json{{"vram_total", 8 * kGib}, {"bar1_total", 256.0 * 1048576}});
  EXPECT_EQ(small_bar["board"]["rebar"], false);
}

TEST_F(Collection, MemoryWithoutModules) {
  // With no modules the total comes from the operating system's figure. 16 * kGib is a double, so
  // the size arrives as a floating-point number and must still read 16.
  const Json inv = collect(Json{{"mem", Json::array()}, {"os", Json{{"Ram", 16 * kGib}}}}.dump());
  const Json& ram = inv["ram"];
  EXPECT_EQ(ram["gb"], 16);
  EXPECT_EQ(ram["type"], "RAM");
  EXPECT_EQ(ram["speed"], nullptr);
  EXPECT_EQ(ram["rated"], nullptr);
  EXPECT_EQ(ram["modules"], 0);
  EXPECT_EQ(ram["items"], Json::array());
  // A first module of type 0 says nothing of the memory type, whatever the next one says.
  const Json typed = collect(R"({"mem":[{"Cap":8589934592,"Type":0,"Speed":3200},{"Cap":8589934592,"Type":34,"Speed":3200}]})");
  EXPECT_EQ(typed["ram"]["type"], "RAM");
  // Neither module has a configured speed, so the rated 3200 is used.
  EXPECT_EQ(typed["ram"]["speed"], 3200);
}

TEST_F(Collection, AFailedScriptStillGivesEveryMember) {
  // Four kinds of failure: no text, text that is not JSON, JSON cut short, and valid JSON that is
  // not an object. All must give the same result as an object without members.
  for (const char* output : {"", "powershell: command not found", "{\"cpu\": {", "[1, 2]"}) {
    const Json inv = collect(output);
    EXPECT_EQ(keys_of(inv), (std::vector<std::string>{"pc", "os", "cpu", "gpu", "ram", "board", "disks", "monitors", "net", "cod", "time"}))
        << output;
    EXPECT_EQ(inv["pc"], (Json{{"name", nullptr}, {"maker", nullptr}, {"model", nullptr}}));
    // The CPU name falls back to an empty string while the GPU name is null; readers must handle
    // both forms.
    EXPECT_EQ(inv["cpu"]["name"], "");
    EXPECT_EQ(inv["cpu"]["score"], nullptr);
    EXPECT_EQ(inv["gpu"]["name"], nullptr);
    EXPECT_EQ(inv["gpu"]["others"], Json::array());
    EXPECT_EQ(inv["ram"]["gb"], 0);
    EXPECT_EQ(inv["ram"]["type"], "RAM");
    EXPECT_EQ(inv["ram"]["modules"], 0);
    EXPECT_EQ(inv["ram"]["items"], Json::array());
    EXPECT_EQ(inv["board"]["maker"], nullptr);
    EXPECT_EQ(inv["board"]["tpm"], nullptr);
    // Lists stay empty arrays and never turn into null, so readers can loop over them without a
    // check.
    EXPECT_EQ(inv["disks"], Json::array());
    EXPECT_EQ(inv["net"], Json::array());
    EXPECT_EQ(inv["time"], 1800000000.25);
  }
}

TEST_F(Collection, RegistryGivesSecureBootAndMicrocode) {
  // Needs the registry write to succeed, otherwise the expectations below would say nothing about
  // the collection.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", "SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State", "UEFISecureBootEnabled",
                                     norvane::RegDword{1}));
  ASSERT_TRUE(norvane::reg_set_value("HKLM", "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "Update Revision",
                                     norvane::RegBinary{{0x2B, 0x01, 0, 0, 0, 0, 0, 0}}));
  // The script answers with an empty object, so both values can only come from the registry.
  const Json inv = collect("{}");
  // On Windows the registry outlives the test program.
  norvane::reg_delete_value("HKLM", "SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State", "UEFISecureBootEnabled");
  norvane::reg_delete_value("HKLM", "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "Update Revision");
  // Checked after the values are deleted, so a failure here cannot leave them behind.
  EXPECT_EQ(inv["board"]["secure_boot"], true);
  // The bytes 2B 01 00 00 are little-endian for 0x12B. The second word is zero, so the first one
  // is used.
  EXPECT_EQ(inv["board"]["ucode"], "0x12B");
}

TEST(InventoryValues, MicrocodeRevision) {
  using norvane::RegBinary;
  struct Case {
    // The registry type matters as well as the content, and an empty optional is a value that does
    // not exist.
    std::optional<norvane::RegValue> value;
    Json text;
  };
  const Case cases[] = {
      {RegBinary{{0x2B, 0x01, 0, 0, 0, 0, 0, 0}}, "0x12B"},
      {RegBinary{{0x01, 0, 0, 0, 0x29, 0x01, 0, 0}}, "0x129"},  // the high word when it is set
      {RegBinary{{0xAF, 0x00, 0xA2, 0x0A, 0x55}}, "0xAA200AF"},
      {RegBinary{{0x2B, 0x01, 0}}, nullptr},
      {RegBinary{{0, 0, 0, 0, 0, 0, 0, 0}}, nullptr},
      {norvane::RegQword{0x0000012B00000001ULL}, "0x12B"},
      {norvane::RegQword{0x12BULL}, "0x12B"},
      {norvane::RegDword{0x12B}, nullptr},
      {norvane::RegSz{"0x12B"}, nullptr},
      {std::nullopt, nullptr},
  };
  // Binary data needs at least four bytes: three give null, and with five the last is ignored, so
  // AF 00 A2 0A reads 0xAA200AF without a leading zero. The 64-bit form follows the same rule, so
  // 0x0000012B00000001 gives 0x12B. A zero revision, a 32-bit number and text all give null.
  for (const Case& c : cases) EXPECT_EQ(microcode_text(c.value), c.text) << c.text;
  EXPECT_EQ(secure_boot_state(norvane::RegDword{0}), false);
  EXPECT_EQ(secure_boot_state(norvane::RegQword{1}), true);
  // Text does not count as a state even when it reads "1"; like a missing value it gives null,
  // which is kept apart from false.
  EXPECT_EQ(secure_boot_state(norvane::RegSz{"1"}), nullptr);
  EXPECT_EQ(secure_boot_state(std::nullopt), nullptr);
}

TEST(InventoryValues, SmbiosText) {
  // Not all filler is dropped: this text is only trimmed, while "default string" in any case,
  // blank text and values that are not strings give no value.
  EXPECT_EQ(clean_smbios_text(Json("  To Be Filled By O.E.M. ")), "To Be Filled By O.E.M.");
  for (const Json& v : {Json("DEFAULT string"), Json(" \t"), Json(""), Json(nullptr), Json(3)})
    EXPECT_EQ(clean_smbios_text(v), std::nullopt) << v.dump();
}

TEST_F(Collection, TpmSpecAndState) {
  struct Case {
    // `tpm` is the raw group from the script and `expected` the finished board member.
    Json tpm, expected;
  };
  const Case cases[] = {
      {Json{{"Spec", "2.0, 0, 1.59"}, {"On", false}}, Json{{"spec", "2.0"}, {"on", false}}},
      {Json{{"Spec", "1.2"}, {"On", 0}}, Json{{"spec", "1.2"}, {"on", true}}},
      {Json{{"Spec", "default string"}, {"On", true}}, nullptr},
      {Json{{"Spec", ""}}, nullptr},
      {nullptr, nullptr},
  };
  // Only a real false means off: the number 0 still counts as on. Without a usable specification
  // the whole member is null, even when "On" is true.
  for (const Case& c : cases) EXPECT_EQ(collect(Json{{"tpm", c.tpm}}.dump())["board"]["tpm"], c.expected) << c.tpm.dump();
  // A running hypervisor outweighs a firmware flag that says false, and gives "hv" in place of a
  // boolean.
  EXPECT_EQ(collect(R"({"virt":{"Fw":false,"Hv":true}})")["board"]["virt"], "hv");
  // No hypervisor and no firmware flag leaves the state unknown, so the result is null and not
  // false.
  EXPECT_EQ(collect(R"({"virt":{"Hv":false}})")["board"]["virt"], nullptr);
}

}  // namespace
}  // namespace tervalune
