// The hardware rows of the check run: the graphics rows over a seeded registry and scripted
// probes, the graphics summary from facts fixtures with and without NVIDIA facts, the memory,
// processor and disk rows, the network rows (with powercfg answering in English and Spanish), and
// a whole run showing the rows in their places.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "checks/checkrun.h"
#include "shell/opentargets.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/registry.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScopedRunner;
using norvane::testing::ScriptedRunner;

// Registers a callback that puts a default HardwareCheckSeams back. The game disk test installs a
// lambda that refers to its own locals, so a seam left in place after that test would point at
// dead variables.
const bool kModuleReset = norvane::testing::register_test_reset([] { hardware_check_seams() = HardwareCheckSeams{}; });

// One GiB in bytes, 2^30, kept as a double so that fixtures can ask for fractional sizes such as
// 7.95 * kGiB.
constexpr double kGiB = 1073741824.0;
constexpr const char* kHagsKey = "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers";
constexpr const char* kDirectXKey = "Software\\Microsoft\\DirectX\\UserGpuPreferences";
constexpr const char* kX3dKey = "SYSTEM\\CurrentControlSet\\Services\\amd3dvcache";
constexpr const char* kDoPolicy = "SOFTWARE\\Policies\\Microsoft\\Windows\\DeliveryOptimization";
constexpr const char* kDoConfig = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\DeliveryOptimization\\Config";
constexpr const char* kKillerService = "SYSTEM\\CurrentControlSet\\Services\\Killer Network Service";
constexpr const char* kSmartByteService = "SYSTEM\\CurrentControlSet\\Services\\SmartByte Network Service";
// Windows keeps each network adapter's settings in a numbered subkey of this class key. The tests
// use the subkeys 0038 and 0039, and clean() removes just those two.
constexpr const char* kNetClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";

// Returns a copy of the first row with this id, or a null JSON value when no row has it. That
// makes is_null() the test for a row that should be absent, while comparing a field of an absent
// row with a text simply fails. The rows are read through const references, so every row must
// carry an "id" key.
Json row_of(const Json& rows, std::string_view id) {
  for (const Json& r : rows)
    if (r["id"] == id) return r;
  return nullptr;
}

// Keeps the ids in row order, so comparing the result with a full list checks which rows exist,
// their order and that there are no extra ones.
std::vector<std::string> ids_of(const Json& rows) {
  std::vector<std::string> ids;
  for (const Json& r : rows) ids.push_back(r["id"]);
  return ids;
}

// The running processes a test names, nothing else.
struct FakeProcesses final : norvane::ProcessSystem {
  // Tests may change this between calls; the next list_nt call builds its answer from the current
  // names.
  std::vector<std::string> names;
  // Ignores both arguments and fills in only the name of each process. A check that needs another
  // field of ProcessInfo would see its default value here.
  std::vector<norvane::ProcessInfo> list_nt(std::optional<std::uint32_t>, norvane::ProcessCounters) override {
    std::vector<norvane::ProcessInfo> out;
    for (const std::string& n : names) out.push_back(norvane::ProcessInfo{.name = n});
    return out;
  }
};

// A data folder of its own (the registry stand-in lives there), a scripted command runner and a
// process list of the test's choosing; the registry keys the rows read are removed before and
// after each test.
class HardwareRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    norvane::set_process_system_for_tests(&processes_);
    clean();
  }
  // The process system holds a plain pointer to processes_, a member of this fixture, so it is
  // reset to null before the fixture is destroyed.
  void TearDown() override {
    clean();
    norvane::set_process_system_for_tests(nullptr);
  }
  // A test that writes a new registry key must add it here, or its value can leak into the next
  // test. Two entries are deleted as single values and the others as whole key trees.
  void clean() {
    norvane::reg_delete_value("HKLM", kHagsKey, "HwSchMode");
    norvane::reg_delete_value("HKCU", kDirectXKey, "DirectXUserGlobalSettings");
    for (const char* key : {kX3dKey, kDoPolicy, kDoConfig, kKillerService, kSmartByteService})
      norvane::reg_delete_key_tree("HKLM", key);
    for (const char* sub : {"0038", "0039"}) norvane::reg_delete_key_tree("HKLM", std::string(kNetClass) + "\\" + sub);
  }
  norvane::testing::ScratchDir scratch_;
  // Must be declared before scoped_, which takes its address. Members are destroyed in reverse
  // order, so scoped_ goes away while the runner still exists.
  ScriptedRunner runner_;
  ScopedRunner scoped_{&runner_};
  FakeProcesses processes_;
};

// ---- Graphics ----

TEST_F(HardwareRowsTest, HagsReadsOnlyANumber) {
  // An empty value means that nothing is written to the registry. The table shows that only the
  // number 2 counts as on and only the number 1 as off; the text "2", the number 0 and a missing
  // value all read as not defined.
  struct Case {
    std::optional<norvane::RegValue> value;
    const char* status;
    const char* shown;
  };
  const Case cases[] = {
      {norvane::RegDword{2}, "green", "Activada"},
      {norvane::RegDword{1}, "yellow", "Desactivada"},
      {norvane::RegSz{"2"}, "yellow", "No definida"},
      {norvane::RegDword{0}, "yellow", "No definida"},
      {std::nullopt, "yellow", "No definida"},
  };
  for (const Case& c : cases) {
    // Each turn starts without the value. Otherwise the last case, which writes nothing, would
    // read what an earlier case had left.
    norvane::reg_delete_value("HKLM", kHagsKey, "HwSchMode");
    if (c.value) { ASSERT_TRUE(norvane::reg_set_value("HKLM", kHagsKey, "HwSchMode", *c.value)); }
    Json rows = Json::array();
    windows_graphics_rows(rows);
    // All three rows appear in this order whatever the registry holds, which is why the checks
    // below can use rows[0] directly. It is an ASSERT so that a short list ends the test before it
    // is indexed.
    ASSERT_EQ(ids_of(rows), (std::vector<std::string>{"hags", "windowed_opt", "auto_hdr"}));
    EXPECT_EQ(rows[0]["status"], c.status) << c.shown;
    EXPECT_EQ(rows[0]["value"], c.shown);
    EXPECT_EQ(rows[0]["cat"], "Gráficos y pantalla");
    // Both yellow outcomes, off and not defined, must offer an action that says a restart is
    // needed.
    if (std::string_view(c.status) == "yellow") { EXPECT_EQ(rows[0]["action"]["reboot"], true); }
  }
}

// The two settings have opposite good values: the windowed upgrade is green at 1, Auto HDR is
// green at 0. A missing key gives yellow for the first and green for the second. The lower-case
// text sets both to 1 and yet gives the same result as no text at all, which proves that the names
// are matched by exact case.
TEST_F(HardwareRowsTest, DirectXPreferencesAreCaseSensitive) {
  struct Case {
    const char* text;
    const char* windowed;
    const char* hdr;
  };
  const Case cases[] = {
      {"SwapEffectUpgradeEnable=0;AutoHDREnable=1;", "yellow", "yellow"},
      {"SwapEffectUpgradeEnable=1;AutoHDREnable=0;", "green", "green"},
      {"swapeffectupgradeenable=1;autohdrenable=1;", "yellow", "green"},
      {nullptr, "yellow", "green"},
  };
  for (const Case& c : cases) {
    norvane::reg_delete_value("HKCU", kDirectXKey, "DirectXUserGlobalSettings");
    if (c.text) {
      ASSERT_TRUE(norvane::reg_set_value("HKCU", kDirectXKey, "DirectXUserGlobalSettings", norvane::RegSz{c.text}));
    }
    Json rows = Json::array();
    windows_graphics_rows(rows);
    EXPECT_EQ(row_of(rows, "windowed_opt")["status"], c.windowed) << (c.text ? c.text : "missing");
    EXPECT_EQ(row_of(rows, "auto_hdr")["status"], c.hdr) << (c.text ? c.text : "missing");
  }
  // The last case deleted the value and wrote nothing, so this run sees missing preferences. The
  // windowed row must then offer an automatic fix.
  Json rows = Json::array();
  windows_graphics_rows(rows);
  EXPECT_EQ(row_of(rows, "windowed_opt")["action"]["type"], "fix");
}

TEST_F(HardwareRowsTest, MsiModeNamesTheDevicesStillOnLegacyInterrupts) {
  // The runner's lambda holds this by reference, so the loop can change the reply without
  // installing a new lambda.
  std::string answer;
  // Recognises the query by the registry key name inside its third argument. Any other command
  // gets exit code 0 and empty output.
  runner_.answer = [&](const norvane::CommandSpec& c) -> norvane::CommandOutput {
    if (c.args.size() == 3 && c.args[2].find("MessageSignaledInterruptProperties") != std::string::npos) return {0, answer};
    return {0, ""};
  };
  struct Case {
    std::string lines;
    const char* status;
    const char* value;
  };
  // Each reply line holds class, device name, registry path and a flag, split by "|", where 0
  // means legacy interrupts. An empty reply gives gray. In the last case the line without
  // separators is skipped, so three lines count as two devices.
  const Case cases[] = {
      {"", "gray", "No disponible"},
      {"Display|NVIDIA GeForce RTX 4070|SYSTEM\\Enum\\PCI\\A|1\r\nNet|Intel(R) Ethernet I225-V|SYSTEM\\Enum\\PCI\\B|0\r\n",
       "yellow", "Apagado en Intel(R) Ethernet I225-V (Red)"},
      {"Display|NVIDIA GeForce RTX 4070|SYSTEM\\Enum\\PCI\\A|1\r\nNet|Realtek|SYSTEM\\Enum\\PCI\\B|1\r\nbroken line\r\n",
       "green", "Activado (2 dispositivos)"},
  };
  for (const Case& c : cases) {
    answer = c.lines;
    Json rows = Json::array();
    msi_mode_row(rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], c.status);
    EXPECT_EQ(rows[0]["value"], c.value);
    if (std::string_view(c.status) == "yellow") {
      EXPECT_EQ(rows[0]["action"]["reboot"], true);
      // Checks the joint between the device list and the next sentence: one device, its class in
      // Spanish in brackets, then a full stop. The first device has flag 1 and must not be listed.
      EXPECT_NE(rows[0]["detail"].get<std::string>().find("heredadas: Intel(R) Ethernet I225-V (Red). Activar"),
                std::string::npos);
    }
  }
}

TEST(GraphicsSummary, VendorByNameInOrder) {
  // Names come with and without the maker's name, so the model family alone has to be enough, and
  // so does the maker alone. A name that matches nothing gives "other".
  const std::pair<const char*, const char*> cases[] = {
      {"NVIDIA GeForce RTX 4070", "nvidia"}, {"GeForce GTX 1060", "nvidia"}, {"AMD Radeon RX 7800 XT", "amd"},
      {"Radeon Graphics", "amd"},           {"AMD FirePro", "amd"},          {"Intel(R) UHD Graphics 770", "intel"},
      {"Microsoft Basic Display Adapter", "other"}};
  for (const auto& [name, vendor] : cases) EXPECT_EQ(gpu_vendor_of(name), vendor) << name;
}

TEST(GraphicsSummary, MainGpuVendorAndMemoryFromTheInventory) {
  // The integrated adapter is listed first in the facts below, so taking the first entry as the
  // main one would fail the test.
  const Json integrated = {{"Name", "AMD Radeon(TM) Graphics"}, {"DriverVersion", "31.0.1"}, {"DriverDate", "x"}};
  const Json rx = {{"Name", "AMD Radeon RX 7800 XT"}, {"DriverVersion", "32.0.11021.1011"}, {"DriverDate", "y"}};
  const Json facts = {{"gpus", Json::array({integrated, rx})},
                      {"vram", Json::array({Json{{"DriverDesc", "AMD Radeon RX 7800 XT"}, {"Mem", 4 * kGiB}},
                                            Json{{"DriverDesc", "AMD Radeon RX 7800 XT"}, {"Mem", 1.25 * kGiB}}})}};
  // graphics_summary_facts both returns the summary and writes into info, so the two results are
  // checked separately.
  Json info = Json::object();
  const Json summary = graphics_summary_facts(facts, Json::object(), info);
  EXPECT_EQ(summary["vendor"], "amd");
  EXPECT_EQ(summary["main"], rx);
  // The later entry of the same adapter counts; 1.25 GiB rounds half away from zero.
  EXPECT_EQ(summary["vram_gb"], 1.3);
  // Collects the keys in iteration order. The expected list has gpu_vendor before gpu_name, which
  // sorted keys would not give, so the check pins the order in which they were written.
  std::vector<std::string> keys;
  for (const auto& [k, v] : info.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"gpu_vendor", "gpu_name", "vram_gb"}));
  EXPECT_EQ(info["gpu_name"], "AMD Radeon RX 7800 XT");

  Json rows = Json::array();
  // The empty second argument stands for a machine without the detailed card facts. The driver row
  // then takes its version from the inventory, and the rebar row, with no BAR1 size to judge, is
  // left as a manual check.
  gpu_rows(facts, Json::object(), summary, rows);
  EXPECT_EQ(ids_of(rows), (std::vector<std::string>{"gpu_driver", "rebar"}));  // no link facts: no PCIe row
  EXPECT_EQ(rows[0]["name"], "Driver AMD");
  EXPECT_EQ(rows[0]["value"], "32.0.11021.1011");
  EXPECT_EQ(rows[0]["action"]["target"], "amd");
  EXPECT_EQ(rows[1]["status"], "manual");

  // A GeForce beside an integrated Radeon without NVML: NVIDIA first, one gray "GPU" row.
  const Json mixed = {{"gpus", Json::array({integrated, Json{{"Name", "NVIDIA GeForce RTX 3060"}, {"DriverVersion", "560.94"}}})}};
  const Json s2 = graphics_summary(mixed, Json::object());
  EXPECT_EQ(s2["vendor"], "nvidia");
  // These facts have no "vram" list, so the size stays null instead of becoming 0.
  EXPECT_TRUE(s2["vram_gb"].is_null());
  rows = Json::array();
  gpu_rows(mixed, Json::object(), s2, rows);
  // With this vendor but no detailed facts, a single general row replaces the driver and rebar
  // rows.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "GPU");
  EXPECT_EQ(rows[0]["status"], "gray");
  EXPECT_EQ(rows[0]["value"], "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(rows[0]["detail"], "Driver 560.94. Telemetría detallada solo con NVIDIA (NVML) o LibreHardwareMonitor.");

  // Empty facts still give a summary with all four keys, using null or an empty text. gpu_rows can
  // therefore be called on it without a special case, and answers with a "not detected" row.
  const Json none = graphics_summary(Json::object(), Json::object());
  EXPECT_EQ(none, (Json{{"vendor", "other"}, {"main", nullptr}, {"name", ""}, {"vram_gb", nullptr}}));
  rows = Json::array();
  gpu_rows(Json::object(), Json::object(), none, rows);
  EXPECT_EQ(rows[0]["value"], "No detectada");
}

TEST(GraphicsSummary, NvidiaFactsGiveTheBarAndPowerRows) {
  struct Case {
    // The memory sizes are in bytes and the power figures in thousandths of a watt: 300000 must be
    // shown as "300 W".
    double bar1, vram, limit, stock;
    const char* rebar_status;
    const char* rebar_value;
    const char* power_status;
    const char* power_rec;
  };
  // In the first case the BAR is 256 MB against 12 GiB of memory, and the limit is 300000 / 320000
  // = 93.75 percent of stock, which gives yellow and gray. In the second the BAR is nine tenths of
  // the memory and 304000 / 320000 is exactly 95 percent, and both are green. Moving either limit
  // upwards would break the second case.
  const Case cases[] = {
      {256 * 1048576.0, 12 * kGiB, 300000, 320000, "yellow", "BAR1 = 256 MB", "gray", "320 W (stock)"},
      {0.9 * (12 * kGiB), 12 * kGiB, 304000, 320000, "green", "Activado", "green", "Stock o mayor"},
  };
  for (const Case& c : cases) {
    const Json gpu = {{"name", "NVIDIA GeForce RTX 4070"}, {"driver", "566.36"},   {"vram_total", c.vram},
                      {"bar1_total", c.bar1},             {"power_limit", c.limit}, {"power_default", c.stock}};
    Json info = Json::object();
    const Json summary = graphics_summary_facts(Json::object(), gpu, info);
    EXPECT_EQ(info["gpu_vendor"], "nvidia");
    EXPECT_EQ(info["vram_gb"], 12.0);
    Json rows = Json::array();
    gpu_rows(Json::object(), gpu, summary, rows);
    // The power row exists only with the detailed facts, and it must come last. The checks below
    // index the rows by position and depend on this.
    ASSERT_EQ(ids_of(rows), (std::vector<std::string>{"gpu_driver", "rebar", "gpu_power"}));
    EXPECT_EQ(rows[0]["value"], "566.36");
    EXPECT_EQ(rows[1]["status"], c.rebar_status);
    EXPECT_EQ(rows[1]["value"], c.rebar_value);
    EXPECT_EQ(rows[2]["status"], c.power_status);
    EXPECT_EQ(rows[2]["value"], c.limit == 300000 ? "300 W" : "304 W");
    EXPECT_EQ(rows[2]["rec"], c.power_rec);
  }
  // Missing numbers drop the two rows.
  Json rows = Json::array();
  // A BAR of 0 counts as unknown, not as a tiny one, so it gives no rebar row. The driver row
  // stays even though no driver version is given.
  gpu_rows(Json::object(), Json{{"name", "x"}, {"bar1_total", 0}}, Json::object(), rows);
  EXPECT_EQ(ids_of(rows), (std::vector<std::string>{"gpu_driver"}));
}

// ---- Processor, memory and storage ----

Json module(double gib, long long configured, int type, const char* part) {
  // The capacity is cut to whole bytes. Memory types 26 and 34 are the SMBIOS codes for DDR4 and
  // DDR5. A configured speed of 0 is what the size tests pass when speed does not matter.
  return Json{{"Capacity", static_cast<long long>(gib * kGiB)}, {"ConfiguredClockSpeed", configured}, {"SMBIOSMemoryType", type}, {"PartNumber", part}};
}

TEST(RatedSpeed, PartNumberPatterns) {
  // A speed of 0 means that no rating may be found. Some part numbers hold the full speed, while
  // others shorten it: "432C16" and "36C16" carry two digits to multiply by 100, giving 3200 and
  // 3600, and "320C6" carries three to multiply by 10. "415C9" has the same shape but must be
  // refused. Lower case and outer spaces are accepted.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"F5-6000J3038F16G", 6000},   {"  f4-3600c16-8gvkc ", 3600}, {"CMK32GX4M2E3200C16", 3200},
      {"KF432C16BB/8", 3200},       {"KF415C9", 0},                {"TF3D416G3200HC16F01", 3200},
      {"BL2K16G36C16U4B", 3600},    {"AX4U3600C18", 3600},         {"PVS416G320C6", 3200},
      {"M378A1K43CB2-CTD", 0},      {"", 0},
  };
  for (const auto& [part, speed] : cases) {
    const auto [found, got] = ram_rated_speed_from_part(Json{{"PartNumber", part}});
    EXPECT_EQ(found, speed != 0) << part;
    // The speed is compared only when one was found, so the test sets no rule for what it holds
    // otherwise.
    if (found) { EXPECT_EQ(got, speed) << part; }
  }
}

TEST_F(HardwareRowsTest, MemoryRowsAndTheGeneration) {
  struct Case {
    const char* name;
    Json mem;
    const char* total;
    const char* total_status;
    const char* speed_status;
    const char* rec;
    const char* detail_end;
  };
  // Sizes are summed before rounding: 2 x 7.95 gives 15.9, shown as 16 GB. The speed is judged
  // against the rating: 3466 / 3600 is about 96 percent and green, 2933 / 3200 about 92 percent
  // and yellow. With mixed modules the lower rating counts, since 2933 is compared with 3200 and
  // not 3600. Without a rating, the row falls back to general advice.
  const Case cases[] = {
      {"four DDR5 without XMP",
       Json::array({module(16, 4800, 34, "F5-6000J3038F16G"), module(16, 4800, 34, "F5-6000J3038F16G"),
                    module(16, 4800, 34, "F5-6000J3038F16G"), module(16, 4800, 34, "F5-6000J3038F16G")}),
       "64 GB", "green", "yellow", "6000 MT/s (XMP/EXPO)",
       "Actívalo en la BIOS (con 4 módulos DDR5 quizá no llegue a la velocidad completa; si falla, baja un escalón)."},
      {"DDR4 close to its rating", Json::array({module(7.95, 3466, 26, "F4-3600C16-8GVKC"), module(7.95, 3466, 26, "F4-3600C16-8GVKC")}),
       "16 GB", "yellow", "green", "3600 MT/s (XMP/EXPO)", "Corre a la velocidad de su perfil XMP/EXPO."},
      {"mixed ratings take the lower", Json::array({module(15.8, 2933, 26, "CMK32GX4M2E3200C16"), module(15.8, 2933, 26, "F4-3600C16-8GVKC")}),
       "32 GB", "green", "yellow", "3200 MT/s (XMP/EXPO)", "Actívalo en la BIOS."},
      {"no rating, JEDEC speed", Json::array({module(8, 2133, 26, "KF415C9")}), "8 GB", "red", "yellow",
       "Perfil XMP/EXPO activado", "activa XMP/EXPO en BIOS."},
      {"rated and speed unknown", Json::array({Json{{"Capacity", 16 * kGiB}, {"SMBIOSMemoryType", 34}, {"PartNumber", "F5-6000J3038F16G"}}}),
       "16 GB", "yellow", "green", "6000 MT/s (XMP/EXPO)", "Corre a la velocidad de su perfil XMP/EXPO."},
  };
  for (const Case& c : cases) {
    Json info = Json::object(), rows = Json::array();
    // The empty second argument means that no game folder was found; these cases look only at the
    // memory rows.
    hardware_rows(Json{{"mem", c.mem}}, {}, info, rows);
    EXPECT_EQ(row_of(rows, "ram_total")["value"], c.total) << c.name;
    EXPECT_EQ(row_of(rows, "ram_total")["status"], c.total_status) << c.name;
    const Json speed = row_of(rows, "ram_speed");
    EXPECT_EQ(speed["status"], c.speed_status) << c.name;
    EXPECT_EQ(speed["rec"], c.rec) << c.name;
    // Only the end is compared. It holds the advice that differs between cases, such as the
    // warning about four modules.
    EXPECT_TRUE(speed["detail"].get<std::string>().ends_with(c.detail_end)) << c.name << ": " << speed["detail"];
    // Every yellow speed row must lead to the XMP help topic.
    if (speed["status"] == "yellow") { EXPECT_EQ(speed["action"]["topic"], "xmp"); }
    EXPECT_EQ(info["ddr"], c.mem[0]["SMBIOSMemoryType"] == 34 ? "DDR5" : "DDR4") << c.name;
  }
  // The last module has no configured speed, which reads as 0, meaning unknown. That is why its
  // row above is green in spite of the 6000 rating: an unknown speed is not reported as a slow
  // one.
  EXPECT_EQ(ram_configured_speed(Json{{"mem", cases[4].mem}}), 0);
}

TEST(MemorySize, RoundsHalvesToEvenFromModulesOrTheSystemTotal) {
  // The fourth case has a module with an unusable capacity, so the system total is used: 13.5 goes
  // to 14, the even neighbour, just as 12.5 goes to 12. In the last case the total is a text,
  // which is not accepted as a number even though its digits spell 16 GiB, so the result is 0.
  const std::pair<Json, long long> cases[] = {
      {Json{{"mem", Json::array({module(15.9, 0, 26, "")})}}, 16},
      {Json{{"mem", Json::array({module(31.6, 0, 26, "")})}}, 32},
      {Json{{"mem", Json::array({module(12.5, 0, 26, "")})}}, 12},  // ties to even
      {Json{{"mem", Json::array({Json{{"Capacity", "x"}}})}, {"cs", Json{{"TotalPhysicalMemory", 13.5 * kGiB}}}}, 14},
      {Json{{"cs", Json{{"TotalPhysicalMemory", "17179869184"}}}}, 0},
  };
  for (const auto& [facts, gb] : cases) EXPECT_EQ(ram_installed_gb(facts), gb) << facts.dump();
  // No size, no row; a module list of one gives the single-channel row.
  Json info = Json::object(), rows = Json::array();
  // A module without a readable size still counts as a module, so the channel row appears while
  // the total row does not. With no memory type either, the generation falls back to the plain
  // "RAM".
  hardware_rows(Json{{"mem", Json::array({Json{{"Capacity", "x"}}})}}, {}, info, rows);
  EXPECT_TRUE(row_of(rows, "ram_total").is_null());
  EXPECT_EQ(row_of(rows, "ram_channels")["status"], "red");
  EXPECT_EQ(info["ddr"], "RAM");
}

TEST(ProcessorThreads, WhichProcessorsHaveSmt) {
  // The pairs sit on either side of each rule. Among the Core names the answer changes with both
  // tier and generation: a 9700K has no SMT but an 8700K does, and an 8100 has none but a 7100
  // does. The 3500X and 3500U differ only in their suffix. A name that fits no known family gives
  // false.
  const std::pair<const char*, bool> cases[] = {
      {"Intel(R) Core(TM) i9-9900K CPU @ 3.60GHz", true}, {"Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz", false},
      {"Intel(R) Core(TM) i5-12400", true},               {"Intel(R) Core(TM) i5-9600K", false},
      {"Intel(R) Core(TM) i3-8100", false},               {"Intel(R) Core(TM) i3-7100", true},
      {"Intel(R) Core(TM) i7-8700K", true},               {"AMD Ryzen 5 3500X 6-Core Processor", false},
      {"AMD Ryzen 5 3500U with Radeon Vega", true},       {"AMD Ryzen 7 PRO 4750G", true},
      {"Intel(R) Core(TM) Ultra 7 265K", false},          {"Intel Core Ultra 9 285K", false},
      {"Intel(R) Celeron(R) G5905", false},
  };
  for (const auto& [name, smt] : cases) EXPECT_EQ(cpu_has_smt(name), smt) << name;
}

TEST_F(HardwareRowsTest, ProcessorRowsAndThePageFile) {
  // Builds the facts for one processor and returns the rows. The name goes into both the facts and
  // info, so an empty name is empty in both places.
  auto run = [](const char* name, int cores, int threads, const Json& extra) {
    Json facts = {{"cpu", Json{{"Name", name}, {"NumberOfCores", cores}, {"NumberOfLogicalProcessors", threads}}}};
    // update() replaces or adds top-level keys, so extra can bring in "pf" and "cs" while the
    // processor facts stay.
    facts.update(extra);
    Json info = Json{{"cpu", name}}, rows = Json::array();
    hardware_rows(facts, {}, info, rows);
    return rows;
  };
  // As many threads as cores on a processor that has SMT means that it is switched off. The same
  // facts have no page file list, which reads as a disabled page file.
  Json rows = run("Intel(R) Core(TM) i9-9900K CPU @ 3.60GHz", 8, 8, Json::object());
  EXPECT_EQ(row_of(rows, "cpu")["detail"], "8 núcleos / 8 hilos");
  EXPECT_EQ(row_of(rows, "smt")["value"], "Apagado (8 hilos)");
  EXPECT_TRUE(row_of(rows, "smt")["detail"].get<std::string>().starts_with("Tu procesador tiene Hyper-Threading, pero"));
  EXPECT_EQ(row_of(rows, "smt")["action"]["target"], "msconfig");
  EXPECT_EQ(row_of(rows, "pagefile")["value"], "Desactivado");
  EXPECT_TRUE(row_of(run("AMD Ryzen 5 3500U", 4, 4, Json::object()), "smt")["detail"].get<std::string>().starts_with(
      "Tu procesador tiene SMT"));
  // There are two separate reasons for no SMT row: this processor has no SMT, and the next one
  // shows 16 threads on 8 cores, so it is already on.
  EXPECT_TRUE(row_of(run("Intel(R) Core(TM) i7-9700K", 8, 8, Json::object()), "smt").is_null());
  EXPECT_TRUE(row_of(run("Intel(R) Core(TM) i9-9900K", 8, 16, Json::object()), "smt").is_null());

  // The manual size is the sum over all files, 2048 + 1024 = 3072 MB.
  const Json pf = Json::array({Json{{"Name", "C:\\pagefile.sys"}, {"AllocatedBaseSize", 2048}},
                               Json{{"Name", "D:\\pagefile.sys"}, {"AllocatedBaseSize", 1024}}});
  rows = run("x", 4, 8, Json{{"pf", pf}, {"cs", Json{{"AutomaticManagedPagefile", false}}}});
  EXPECT_EQ(row_of(rows, "pagefile")["value"], "Manual (3072 MB)");
  EXPECT_EQ(row_of(rows, "pagefile")["action"]["target"], "pagefile");
  // The files are the same as before; only the automatic flag differs. It alone turns the row
  // green, so the list must not be judged first.
  rows = run("x", 4, 8, Json{{"pf", pf}, {"cs", Json{{"AutomaticManagedPagefile", true}}}});
  EXPECT_EQ(row_of(rows, "pagefile")["status"], "green");
  rows = run("", 4, 8, Json::object());
  EXPECT_TRUE(row_of(rows, "cpu").is_null());
}

TEST_F(HardwareRowsTest, GameDiskTypeAndFreeSpace) {
  // Letter D appears twice with different media, and the first case expects the second entry.
  const Json disks = Json::array({Json{{"Letter", "D"}, {"Media", "HDD"}, {"Bus", "SATA"}},
                                  Json{{"Letter", "D"}, {"Media", "SSD"}, {"Bus", "NVMe"}},
                                  Json{{"Letter", "E"}, {"Media", "SSD"}, {"Bus", "SATA"}},
                                  Json{{"Letter", "F"}, {"Media", "HDD"}, {"Bus", "SATA"}},
                                  Json{{"Letter", "G"}, {"Media", ""}, {"Bus", "USB"}},
                                  Json{{"Letter", "H"}, {"Media", "Unspecified"}, {"Bus", "RAID"}}});
  // Both locals are held by reference in the seam: free is what the next call returns, and asked
  // records the folder it was called with.
  std::optional<std::uint64_t> free;
  std::string asked;
  hardware_check_seams().free_bytes = [&](const std::string& folder) {
    asked = folder;
    return free;
  };
  struct Case {
    const char* folder;
    // A negative value means that the free space can't be read, and then no free space row may
    // appear.
    double free_gib;
    const char* name;
    const char* status;
    const char* value;
    const char* free_status;
    const char* free_value;
  };
  // Exactly 60 GiB is still yellow and 60.5 is green, although both are shown as "60 GB", since
  // 60.5 rounds to the even number. The status must therefore come from the exact size and not
  // from the rounded one. The drive letter matches in either case. A network path has no letter,
  // so its disk type is unknown, but its free space is still judged.
  const Case cases[] = {
      {"d:\\Juegos\\KQ", 60.0, "Disco del juego (D:)", "green", "NVMe", "yellow", "60 GB"},
      {"E:\\KQ", 25.0, "Disco del juego (E:)", "green", "SSD SATA", "red", "25 GB"},
      {"F:\\KQ", 60.5, "Disco del juego (F:)", "red", "Disco duro mecánico", "green", "60 GB"},
      {"G:\\KQ", 200.7, "Disco del juego (G:)", "gray", "Desconocido", "green", "201 GB"},
      {"H:\\KQ", -1, "Disco del juego (H:)", "gray", "Unspecified", nullptr, nullptr},
      {"\\\\nas\\juegos\\KQ", 30, "Disco del juego (:)", "gray", "Desconocido", "yellow", "30 GB"},
  };
  for (const Case& c : cases) {
    free = c.free_gib < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(c.free_gib * kGiB));
    Json info = Json::object(), rows = Json::array();
    // The second folder is there to be ignored: the row and the free space query must both use the
    // first.
    hardware_rows(Json{{"disks", disks}}, {c.folder, "C:\\other"}, info, rows);
    const Json disk = row_of(rows, "game_disk");
    EXPECT_EQ(disk["name"], c.name) << c.folder;
    EXPECT_EQ(disk["status"], c.status) << c.folder;
    EXPECT_EQ(disk["value"], c.value) << c.folder;
    // The detail shows the folder, except on a mechanical disk, where the warning takes its place.
    EXPECT_EQ(disk["detail"], std::string(c.status) == "red" ? "Un HDD causa texturas tardías y tirones." : c.folder);
    EXPECT_EQ(asked, c.folder);
    const Json space = row_of(rows, "game_disk_free");
    if (!c.free_status) {
      EXPECT_TRUE(space.is_null());
      continue;
    }
    EXPECT_EQ(space["status"], c.free_status) << c.folder;
    EXPECT_EQ(space["value"], c.free_value) << c.folder;
  }
  Json info = Json::object(), rows = Json::array();
  // Without folders the disk row stays and says that no installation was found, while the free
  // space row is dropped. Without memory facts, info gets no "ddr" key at all.
  hardware_rows(Json::object(), {}, info, rows);
  EXPECT_EQ(row_of(rows, "game_disk")["value"], "No se encontró la instalación");
  EXPECT_TRUE(row_of(rows, "game_disk_free").is_null());
  EXPECT_FALSE(info.contains("ddr"));
}

TEST_F(HardwareRowsTest, X3dDriverOnlyForTwoDieX3dWithAnAllowedLink) {
  // The first processor has its extra cache on a single die, so no row may be added. The array
  // stays empty and is reused for the next call, which must append exactly one.
  Json rows = Json::array();
  x3d_driver_row("AMD Ryzen 7 7800X3D 8-Core Processor", rows);
  EXPECT_TRUE(rows.empty());
  x3d_driver_row("AMD Ryzen 9 7950X3D 16-Core Processor", rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "red");
  EXPECT_EQ(rows[0]["cat"], "CPU, memoria y almacenamiento");
  // With no driver key in the registry the row is red and offers a download link. The link also
  // has to pass link_allowed, so changing the address means keeping the two in step.
  const std::string link = rows[0]["action"]["target"];
  EXPECT_TRUE(link.starts_with("https://www.amd.com/")) << link;
  EXPECT_TRUE(link_allowed(link));
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kX3dKey, "Start", norvane::RegDword{3}));
  // x3d_driver_row appends to the array it is given. Without a new one, rows[0] would still be the
  // red row from the call above.
  rows = Json::array();
  x3d_driver_row("AMD Ryzen 9 9950X3D", rows);
  EXPECT_EQ(rows[0]["status"], "green");
  EXPECT_TRUE(rows[0]["action"].is_null());
}

// ---- Network ----

Json net_facts(const char* name, const char* desc, const char* media, const char* speed) {
  // Describes a single adapter. The gateway is fixed, so each caller can check that it is passed
  // on.
  return Json{{"net", Json{{"Name", name}, {"Desc", desc}, {"Media", media}, {"Ndis", ""}, {"Speed", speed}, {"Gateway", "192.168.1.1"}}}};
}

TEST_F(HardwareRowsTest, ConnectionTypeAndLinkSpeed) {
  struct Case {
    Json facts;
    const char* type_status;
    const char* type_value;
    const char* speed_status;  // nullptr: no row
  };
  // A speed may have a decimal point or a comma. A wireless link is recognised from its names even
  // when the media text is empty. The last three give no speed row: an unknown unit, a zero and a
  // number with two points can't be judged, but the connection type is still shown.
  const Case cases[] = {
      {net_facts("Ethernet", "Realtek Gaming 2.5GbE", "", "2.5 Gbps"), "green", "Ethernet (Ethernet)", "green"},
      {net_facts("Ethernet", "Intel I219-V", "", "1,5 Gbps"), "green", "Ethernet (Ethernet)", "green"},
      {net_facts("Ethernet", "Intel I219-V", "", "100 Mbps"), "green", "Ethernet (Ethernet)", "yellow"},
      {net_facts("Wi-Fi", "Intel Wi-Fi 6 AX201", "Native 802.11", "300 Mbps"), "red", "Wi-Fi (Wi-Fi)", "green"},
      {net_facts("WLAN", "Killer Wireless-AC 1550", "", "866.7 Mbps"), "red", "Wi-Fi (WLAN)", "green"},
      {net_facts("Ethernet", "x", "", "1 Gb"), "green", "Ethernet (Ethernet)", nullptr},
      {net_facts("Ethernet", "x", "", "0 Mbps"), "green", "Ethernet (Ethernet)", nullptr},
      {net_facts("Ethernet", "x", "", "1.0.0 Gbps"), "green", "Ethernet (Ethernet)", nullptr},
  };
  for (const Case& c : cases) {
    Json info = Json::object(), rows = Json::array();
    network_link_rows(c.facts, info, rows);
    EXPECT_EQ(info["gateway"], "192.168.1.1");
    const Json type = row_of(rows, "net_type");
    const std::string speed_text = c.facts["net"]["Speed"];
    EXPECT_EQ(type["status"], c.type_status) << speed_text;
    EXPECT_EQ(type["value"], c.type_value) << speed_text;
    const Json speed = row_of(rows, "net_speed");
    if (!c.speed_status) {
      EXPECT_TRUE(speed.is_null()) << speed_text;
      continue;
    }
    EXPECT_EQ(speed["status"], c.speed_status) << speed_text;
    // The row shows the text as it was received, so "1,5 Gbps" keeps its comma although it was
    // read as a number.
    EXPECT_EQ(speed["value"], speed_text);
  }
  Json info = Json::object(), rows = Json::array();
  network_link_rows(Json::object(), info, rows);
  // contains() has to come first: reading a missing key with [] on a JSON object that is not const
  // adds it as null, and the next check would then pass even if the key had not been written.
  EXPECT_TRUE(info.contains("gateway"));
  EXPECT_TRUE(info["gateway"].is_null());
  EXPECT_EQ(ids_of(rows), (std::vector<std::string>{"net_type"}));
  EXPECT_EQ(rows[0]["name"], "Conexión a Internet");
  EXPECT_EQ(rows[0]["status"], "gray");
}

// powercfg answering the wireless power-saving query with an AC index in the language given.
norvane::CommandOutput wifi_answer(const norvane::CommandSpec& c, const std::string& text, int code = 0) {
  // Only the query with its exact shape gets the scripted reply. Everything else succeeds with
  // empty output, so a change in the number of arguments shows up as a gray row.
  if (c.program == norvane::system_tool("powercfg") && c.args.size() == 4 && c.args[0] == "/query") return {code, text};
  return {0, ""};
}

TEST_F(HardwareRowsTest, WifiPowerFromPowercfgInEnglishAndSpanish) {
  struct Case {
    std::string output;
    int code;
    const char* status;
  };
  // The first two cases carry opposite AC and DC values, 3 and 0, then 0 and 3, so reading the
  // battery line by mistake would fail both. The third uses the short Spanish form, CA and CC. A
  // failed command or an empty reply gives gray, not green.
  const Case cases[] = {
      {"Power Setting GUID: 12bbebe6-58d6-4636-95bb-3217ef867c1a  (Power Saving Mode)\r\n"
       "    Current AC Power Setting Index: 0x00000003\r\n    Current DC Power Setting Index: 0x00000000\r\n",
       0, "yellow"},
      {"GUID de configuración de energía: 12bbebe6-58d6-4636-95bb-3217ef867c1a  (Modo de ahorro de energía)\r\n"
       "    Índice de configuración de corriente alterna actual: 0x00000000\r\n"
       "    Índice de configuración de corriente continua actual: 0x00000003\r\n",
       0, "green"},
      {"    Índice de configuración de CA actual: 0x00000001\r\n    Índice de configuración de CC actual: 0x00000000\r\n", 0,
       "yellow"},
      {"Los parámetros no son válidos.", 1, "gray"},
      {"", -1, "gray"},
  };
  for (const Case& c : cases) {
    // Installed again on each turn, because it answers with the output and exit code of the
    // current case.
    runner_.answer = [&](const norvane::CommandSpec& spec) { return wifi_answer(spec, c.output, c.code); };
    Json rows = Json::array();
    network_tune_rows(net_facts("Wi-Fi", "Wireless", "", "300 Mbps"), rows);
    const Json wifi = row_of(rows, "wifi_power");
    EXPECT_EQ(wifi["status"], c.status) << c.output;
    // Only the yellow row offers an action; when the state is good or unknown the action must be
    // null.
    EXPECT_EQ(wifi["action"].is_null(), std::string_view(c.status) != "yellow");
  }
  // Searches all recorded commands, since network_tune_rows may run others besides this one. The
  // full line is compared, so the scheme and both identifiers are pinned.
  bool asked = false;
  for (const std::string& line : runner_.lines())
    asked = asked || line == "powercfg /query SCHEME_CURRENT 19cbb8fa-5279-450e-9fac-8a3d5fedd0c1 12bbebe6-58d6-4636-95bb-3217ef867c1a";
  EXPECT_TRUE(asked);
  // A cable connection asks nothing and shows no Wi-Fi row.
  Json rows = Json::array();
  network_tune_rows(net_facts("Ethernet", "Intel I219-V", "802.3", "1 Gbps"), rows);
  EXPECT_EQ(ids_of(rows), (std::vector<std::string>{"nic_tune", "wu_p2p", "net_bloat"}));
}

TEST_F(HardwareRowsTest, AdapterPowerSavingAndRss) {
  std::string adapters;
  // Answers only the adapter list query, recognised by the start of its third argument. The list
  // is held by reference so that it can be emptied later in the test.
  runner_.answer = [&](const norvane::CommandSpec& c) -> norvane::CommandOutput {
    if (c.args.size() == 3 && c.args[2].starts_with("Get-NetAdapter")) return {0, adapters};
    return {0, ""};
  };
  const std::string eth = std::string(kNetClass) + "\\0038";
  const std::string wifi = std::string(kNetClass) + "\\0039";
  // The registry holds the identifier in capitals and the adapter list in lower case, so the two
  // must be matched without regard to case.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", eth, "NetCfgInstanceId", norvane::RegSz{"{AAAA-1111}"}));
  ASSERT_TRUE(norvane::reg_set_value("HKLM", wifi, "NetCfgInstanceId", norvane::RegSz{"{BBBB-2222}"}));
  adapters = "{aaaa-1111}|Ethernet\r\n{bbbb-2222}|Wi-Fi\r\n";

  Json rows = Json::array();
  network_tune_rows(Json::object(), rows);
  // Neither adapter has any of the tuning values yet, and that counts as fine: only a value that
  // is present and wrong is reported.
  EXPECT_EQ(row_of(rows, "nic_tune")["status"], "green");
  EXPECT_EQ(row_of(rows, "nic_tune")["value"], "Óptimo (Ethernet, Wi-Fi)");

  // Adapter settings are stored as text, not as numbers. The two wrong values point in opposite
  // directions: *EEE should be 0 and *RSS should be 1.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", eth, "*EEE", norvane::RegSz{"1"}));
  ASSERT_TRUE(norvane::reg_set_value("HKLM", eth, "*RSS", norvane::RegSz{"0"}));
  rows = Json::array();
  network_tune_rows(Json::object(), rows);
  const Json tune = row_of(rows, "nic_tune");
  EXPECT_EQ(tune["status"], "yellow");
  // The count covers settings, not adapters. Both changes belong to Ethernet, but the text names
  // every adapter that was looked at.
  EXPECT_EQ(tune["value"], "2 ajustes en Ethernet, Wi-Fi");
  EXPECT_TRUE(tune["detail"].get<std::string>().starts_with(
      "Por ajustar en Ethernet, Wi-Fi: Ethernet: *EEE (1 → 0) · Ethernet: *RSS (0 → 1). Apagar EEE"))
      << tune["detail"];
  EXPECT_EQ(tune["action"]["reboot"], true);

  // With no adapters listed, the registry values written above must not be reported, since no
  // active adapter leads to them.
  adapters = "";
  rows = Json::array();
  network_tune_rows(Json::object(), rows);
  EXPECT_EQ(row_of(rows, "nic_tune")["status"], "gray");
  EXPECT_EQ(row_of(rows, "nic_tune")["rec"], "Sin ahorro de energía + RSS activo");
}

TEST_F(HardwareRowsTest, PeerToPeerUploadAndNetworkSuites) {
  // Builds the rows again on every call, so each check sees the registry and process list as they
  // are at that moment.
  auto rows = [] {
    Json out = Json::array();
    network_tune_rows(Json::object(), out);
    return out;
  };
  EXPECT_EQ(row_of(rows(), "wu_p2p")["status"], "yellow");
  EXPECT_EQ(row_of(rows(), "wu_p2p")["action"]["type"], "fix");
  // Policy and user configuration disagree here, and green shows that the policy's 0 wins over the
  // configuration's 1.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kDoPolicy, "DODownloadMode", norvane::RegDword{0}));
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kDoConfig, "DODownloadMode", norvane::RegDword{1}));
  EXPECT_EQ(row_of(rows(), "wu_p2p")["status"], "green");
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kDoPolicy, "DODownloadMode", norvane::RegSz{"0"}));
  EXPECT_EQ(row_of(rows(), "wu_p2p")["status"], "yellow");  // a text is not a number

  EXPECT_EQ(row_of(rows(), "net_bloat")["value"], "Ninguno detectado");
  // A start value of 4 marks a Windows service as disabled, so the key alone must not count as a
  // suite in use.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kKillerService, "Start", norvane::RegDword{4}));
  processes_.names = {"explorer.exe"};
  EXPECT_EQ(row_of(rows(), "net_bloat")["status"], "green");
  // The service is still disabled, but its process is running, and that alone is enough to report
  // the suite.
  processes_.names = {"KNDBWM.exe"};
  EXPECT_EQ(row_of(rows(), "net_bloat")["value"], "Killer Network / Intelligence");
  // The opposite route: a service set to start automatically, value 2, is reported although none
  // of its processes is in the list.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kSmartByteService, "Start", norvane::RegDword{2}));
  const Json bloat = row_of(rows(), "net_bloat");
  EXPECT_EQ(bloat["status"], "yellow");
  EXPECT_EQ(bloat["value"], "Killer Network / Intelligence, SmartByte (Dell)");
  EXPECT_TRUE(bloat["detail"].get<std::string>().starts_with("Se detectó: Killer Network / Intelligence, SmartByte (Dell). "));
}

// ---- The whole run ----

TEST_F(HardwareRowsTest, RunPutsTheRowsInTheirPlacesAndFillsTheFacts) {
  // Fixes the two answers that would otherwise depend on the machine: the firmware type and the
  // free disk space.
  check_run_seams().firmware_type = [] { return std::optional<std::string>("UEFI"); };
  hardware_check_seams().free_bytes = [](const std::string&) { return std::optional<std::uint64_t>(100 * 1073741824ULL); };
  const Json facts = {
      {"cpu", Json{{"Name", "AMD Ryzen 9 7950X3D 16-Core Processor"}, {"NumberOfCores", 16}, {"NumberOfLogicalProcessors", 32}}},
      {"mem", Json::array({module(16, 6000, 34, "F5-6000J3038F16G"), module(16, 6000, 34, "F5-6000J3038F16G")})},
      {"gpus", Json::array({Json{{"Name", "AMD Radeon RX 7900 XTX"}, {"DriverVersion", "32.0"}}})},
      {"net", Json{{"Name", "Ethernet"}, {"Desc", "Intel I226-V"}, {"Speed", "2.5 Gbps"}, {"Gateway", "10.0.0.1"}}}};
  // The run collects its hardware facts through a PowerShell command passed as -EncodedCommand, so
  // any command with that argument gets the whole fixture as JSON. Every other command succeeds
  // with empty output.
  runner_.answer = [&](const norvane::CommandSpec& c) -> norvane::CommandOutput {
    for (const std::string& a : c.args)
      if (a == "-EncodedCommand") return {0, norvane::dump_compact(facts)};
    return {0, ""};
  };
  const Json result = run_system_checks(Json::object(), std::nullopt, Json::object());
  const std::vector<std::string> ids = ids_of(result["checks"]);
  // Gives the position of an id in the run, or the number of rows when it is absent. The checks
  // below use that second value to detect a row that is missing.
  auto at = [&](const char* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  // Only the relative order matters. Other rows may stand between these, so adding a check
  // elsewhere in the run does not break the test.
  const std::vector<const char*> order = {"defender_excl", "msi_mode", "x3d_driver", "power_plan", "reboot", "hags",
                                          "windowed_opt", "auto_hdr", "gpu_driver", "rebar", "ram_total", "ram_channels",
                                          "ram_speed", "cpu", "pagefile", "game_disk", "net_type", "net_speed",
                                          "nic_tune", "wu_p2p", "net_bloat"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Has to stop the test on a missing row: its position would equal the row count, and the order
    // check after it could still pass.
    ASSERT_NE(at(order[i]), static_cast<long>(ids.size())) << order[i] << " in " << Json(ids).dump();
    if (i > 0) { EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i - 1] << " before " << order[i]; }
  }
  EXPECT_EQ(at("smt"), static_cast<long>(ids.size()));  // 16 cores, 32 threads
  const Json& info = result["info"];
  EXPECT_EQ(info["gpu_vendor"], "amd");
  EXPECT_EQ(info["gpu_name"], "AMD Radeon RX 7900 XTX");
  EXPECT_TRUE(info["vram_gb"].is_null());
  EXPECT_EQ(info["ddr"], "DDR5");
  EXPECT_EQ(info["gateway"], "10.0.0.1");
  // These arguments are derived from the same memory facts as the rows: two modules of 16 GiB give
  // 32, running at 6000.
  const Json& mem = info["balance"]["args"]["mem"];
  EXPECT_EQ(mem["mods_gb"], 32);
  EXPECT_EQ(mem["speed"], 6000);
  EXPECT_EQ(mem["modules"], 2);
}

}  // namespace
}  // namespace tervalune
