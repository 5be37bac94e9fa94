// State files written by another program: the revert and the start-up repair act only on items the
// program's own recorders can have written. Each planted item is left alone, stays in its file and
// is shown as not applied; the legitimate items beside it, and the recorders' round trips, still
// revert exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/history.h"
#include "base/i18n.h"
#include "gamesettings/gamewrite.h"
#include "gamesettings/nvdrs.h"
#include "optimize/fixes.h"
#include "session/gamesession.h"
#include "session/playapps.h"
#include "session/streamprio.h"
#include "slimming/extras.h"
#include "slimming/hwaccel.h"
#include "slimming/slimstore.h"
#include "slimming/svcctl.h"
#include "slimming/winslim.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "game_files_support.h"
#include "norvane-core/process/processes.h"
#include "norvane-standins/powercfgstandin.h"
#include "records_support.h"
#include "norvane-core/process/proctune.h"
#include "norvane-core/system/registry.h"
#include "norvane-standins/psstandin.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "norvane-standins/svcstandin.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::testing::ScriptedRunner;

constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kDefender = "SYSTEM\\CurrentControlSet\\Services\\WinDefend";
constexpr const char* kHagsKey = "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers";
constexpr const char* kNotApplied = "no aplicado: cambiado fuera de Tervalune";
// A storage controller's device key, and what follows a device key in its interrupt-mode key.
constexpr const char* kStorageDevice = "SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_8086&DEV_A282\\3&11583659&0&B8";
constexpr const char* kMsiTail = "\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties";
// The services these tests switch, with their start type in the registry (Wine keeps its own).
constexpr const char* kServices[] = {"RemoteRegistry", "TermService", "Spooler", "Fax"};

std::string service_key(const char* name) { return std::string("SYSTEM\\CurrentControlSet\\Services\\") + name; }

std::string text_of(const fs::path& p) { return norvane::read_file_bytes(p).value_or("<missing>"); }

struct LeftoverProcesses final : norvane::ProcessSystem {
  std::vector<norvane::ProcessInfo> processes;
  std::vector<std::string> calls;
  bool elevated = false;
  std::vector<norvane::ProcessInfo> list_nt(std::optional<std::uint32_t>, norvane::ProcessCounters) override {
    return processes;
  }
  std::vector<norvane::ProcessEntry> list_toolhelp() override { return {}; }
  std::optional<std::string> command_line(std::uint32_t) override { return std::nullopt; }
  std::optional<std::string> image_path(std::uint32_t) override { return std::nullopt; }
  bool set_affinity(std::uint32_t pid, std::uint64_t mask) override {
    calls.push_back("affinity " + std::to_string(pid) + " " + std::to_string(mask));
    return true;
  }
  bool set_priority_class(std::uint32_t pid, std::uint32_t c) override {
    calls.push_back("priority " + std::to_string(pid) + " " + std::to_string(c));
    return true;
  }
  bool set_power_throttling(std::uint32_t pid, bool on) override {
    calls.push_back("throttling " + std::to_string(pid) + (on ? " on" : " off"));
    return true;
  }
  bool set_default_cpu_sets(std::uint32_t pid, const std::vector<std::uint32_t>&) override {
    calls.push_back("cpusets " + std::to_string(pid));
    return true;
  }
  bool is_elevated() override { return elevated; }
};

// A service of the services stand-in's table, with its start type in the registry as Windows
// keeps it.
Json service(const char* name, const char* mode, const char* state) {
  const std::uint32_t start = std::string_view(mode) == "Auto" ? 2 : std::string_view(mode) == "Manual" ? 3 : 4;
  EXPECT_TRUE(norvane::reg_set_value("HKLM", service_key(name), "Start", norvane::RegDword{start}));
  return Json{{"name", name}, {"pid", 0}, {"path", "C:\\WINDOWS\\system32\\svchost.exe -k netsvcs"},
              {"start_mode", mode}, {"state", state}};
}

class PlantedHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    history_reset_for_tests();
    slim_store_reset_for_tests();
    // Services, PowerShell and powercfg answer as the program's stand-ins do; what reaches the
    // scripted runner is recorded there.
    runner_.answer = [](const norvane::CommandSpec& c) {
      if (norvane::command_tool_name(c.program) == "powercfg") return norvane::powercfg_stand_in_answer(c.args);
      return norvane::CommandOutput{0, ""};
    };
    norvane::set_command_runner_for_tests(&services_);
    clock_->set_unix(1'800'000'000.0);
    add_fix_change_checks(kinds_);
    kinds_.add("nv", ChangeKind{[this](const Json& records, RevertPass&) -> std::expected<int, std::string> {
                                  nv_undone_.push_back(norvane::dump_compact(records));
                                  return 1;
                                },
                                {}, {}, nv_record_ok});
    kinds_.add("slim", slim_change_kind());
    for (const auto& [hive, path] : {std::pair{"HKLM", kRunKey}, std::pair{"HKLM", kDefender}, std::pair{"HKLM", kHagsKey},
                                     std::pair{"HKLM", kStorageDevice}})
      norvane::reg_delete_key_tree(hive, path);
    for (const char* name : kServices)
      saved_services_.push_back({name, norvane::reg_key_exists("HKLM", service_key(name)),
                                 norvane::reg_get_value("HKLM", service_key(name), "Start"),
                                 norvane::reg_get_value("HKLM", service_key(name), "DelayedAutostart")});
    set_services();
    norvane::set_powershell_stand_in_state(Json{{"devices", Json::array()}, {"adapters", Json::array()}, {"exclusions", Json::array()}});
  }
  void TearDown() override {
    if (saved_appdata_) norvane::testing::set_env("APPDATA", saved_appdata_->has_value() ? saved_appdata_->value().c_str() : nullptr);
    norvane::set_command_runner_for_tests(nullptr);
    history_reset_for_tests();
    slim_store_reset_for_tests();
    // A registry that outlives the test (Wine's) gets its services back as they were.
    for (const SavedService& s : saved_services_) {
      if (!s.existed) {
        norvane::reg_delete_key_tree("HKLM", service_key(s.name));
        continue;
      }
      for (const auto& [value, kept] : {std::pair{"Start", &s.start}, std::pair{"DelayedAutostart", &s.delayed}}) {
        if (*kept) (void)norvane::reg_set_value("HKLM", service_key(s.name), value, **kept);
        else norvane::reg_delete_value("HKLM", service_key(s.name), value);
      }
    }
    norvane::reg_delete_key_tree("HKLM", kStorageDevice);
  }

  // Both remote-access services stopped and disabled, the print spooler running.
  static void set_services() {
    norvane::set_service_stand_in_state(Json{{"services",
                                              Json::array({service("RemoteRegistry", "Disabled", "Stopped"),
                                                           service("TermService", "Disabled", "Stopped"),
                                                           service("Spooler", "Auto", "Running"),
                                                           service("Fax", "Disabled", "Stopped")})}});
  }
  fs::path data() const { return norvane::data_dir(); }
  // A game settings file the finder offers, in the player's Documents under the machine's root,
  // changed by the game settings writer and recorded as the profile records it; its path.
  std::string change_game_file(const testing::ScratchGameMachine& machine, const std::string& original) {
    const std::string home = join_path(machine.root(), "home");
    norvane::testing::set_env("USERPROFILE", home.c_str());
    const std::string players = join_path(join_path(join_path(home, "Documents"), "Call of Duty"), "players");
    fs::create_directories(norvane::native_path(players));
    const std::string file = testing::make_game_file(players, "s.1.0.cod24.txt", 10, original);
    auto written = write_game_config_changes(file, Json::array({Json{{"uid", "RendererWorkerCount"}, {"to", "4"}}}),
                                             game_backup_folder());
    EXPECT_TRUE(written) << written.error();
    if (written) {
      EXPECT_EQ(written->changed, 1);
      HistoryEventScope event("Perfil", "optimizar");
      record_game_config_change(written->items);
    }
    EXPECT_NE(text_of(norvane::native_path(file)), original);
    return file;
  }
  // Discord's settings under `appdata`, changed by the program's fix; the settings file. The
  // variable is put back when the test ends.
  static constexpr const char* kDiscordSettings = R"({"enableHardwareAcceleration":true,"x":1})";
  fs::path apply_discord_fix(const fs::path& appdata) {
    saved_appdata_ = norvane::env_var("APPDATA");
    norvane::testing::set_env("APPDATA", norvane::path_to_utf8(appdata).c_str());
    const fs::path settings = appdata / "discord" / "settings.json";
    norvane::testing::write_file(settings, kDiscordSettings);
    HistoryEventScope event("Corrección", "correccion");
    EXPECT_EQ(apply_fix_checked("hwacc_discord", "")["ok"], true);
    return settings;
  }
  void plant_history(const Json& items) {
    const Json doc{{"initial", {{"time", 1.0}}},
                   {"events", Json::array({Json{{"id", 1},
                                                {"time", 2.0},
                                                {"title", "Plantado"},
                                                {"source", "correccion"},
                                                {"items", items},
                                                {"labels", Json::array()}}})},
                   {"next", 2}};
    tervalune::testing::write_earlier_record(data() / "historial_cambios.json", norvane::dump_indented(doc, 2));
    history_reset_for_tests();
  }
  void plant_backup(const Json& doc) {
    tervalune::testing::write_earlier_record(data() / "respaldo_cambios.json", norvane::dump_indented(doc, 2));
    history_reset_for_tests();
  }
  std::vector<std::string> powercfg_lines() {
    std::vector<std::string> out;
    for (const auto& l : runner_.lines())
      if (l.starts_with("powercfg")) out.push_back(l);
    return out;
  }
  // "start_mode/state" of a service of the stand-in's table.
  static std::string service_now(const char* name) {
    const Json state = norvane::service_stand_in_state();
    for (const Json& s : state["services"])
      if (norvane::json_str(s, "name") == name) return norvane::json_str(s, "start_mode") + "/" + norvane::json_str(s, "state");
    return "<missing>";
  }
  std::vector<std::string> services_now() {
    std::vector<std::string> out;
    for (const char* name : kServices) out.push_back(std::string(name) + " " + service_now(name));
    return out;
  }
  Json slim_apply(const Json& body) { return handle_slim_apply(body, false); }

  norvane::testing::ScratchDir scratch_;
  norvane::testing::ScopedFakeClock clock_;
  ScriptedRunner runner_;
  norvane::PowerShellStandIn shell_{&runner_};
  norvane::ServiceStandIn services_{&shell_};
  ChangeKinds kinds_;
  std::vector<std::string> nv_undone_;
  std::optional<std::optional<std::string>> saved_appdata_;
  struct SavedService {
    const char* name;
    bool existed;
    std::optional<norvane::RegValue> start, delayed;
  };
  std::vector<SavedService> saved_services_;
};

// One planted history item per row: the revert leaves the system as it was, the item stays in the
// file marked, the page names it, and a legitimate item of the same event is still undone.
TEST_F(PlantedHistory, PlantedHistoryItemsAreNotActedOn) {
  const fs::path victim = scratch_.path() / "victim.txt", src = scratch_.path() / "src.txt";
  const fs::path fresh = scratch_.path() / "nuevo.txt";
  fs::create_directories(data() / "respaldos_apps");
  fs::create_directories(data() / "respaldos_juego");
  norvane::testing::write_file(victim, "original");
  norvane::testing::write_file(src, "plantado");
  norvane::testing::write_file(data() / "respaldos_apps" / "x.bak", "plantado");
  norvane::testing::write_file(data() / "respaldos_juego" / "s.bak", "plantado");
  const std::string victim_text = norvane::path_to_utf8(victim), src_text = norvane::path_to_utf8(src);
  const std::string in_backups = norvane::path_to_utf8(data() / "respaldos_apps" / "x.bak");
  // A storage controller with interrupt-mode properties: not a class the interrupt fix writes.
  const std::string storage_msi = std::string(kStorageDevice) + kMsiTail;
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kStorageDevice, "ClassGUID", norvane::RegSz{"{4d36e97b-e325-11ce-bfc1-08002be10318}"}));
  ASSERT_TRUE(norvane::reg_set_value("HKLM", storage_msi, "MSISupported", norvane::RegDword{0}));
  // The player's own Defender exclusion.
  const std::string own_exclusion = "C:\\Users\\jugador\\Proyectos";
  norvane::set_powershell_stand_in_state(Json{{"devices", Json::array()}, {"adapters", Json::array()},
                                              {"exclusions", Json::array({own_exclusion})}});
  // The program once switched the print spooler off; the player turned it back on elsewhere.
  slim_state_change([](Json& doc) { doc["backup"]["svc:Spooler"] = Json{{"start", 2}, {"delayed", 0}, {"running", true}}; });
  save_slim_state();
  const std::vector<std::string> services_before = services_now();
  const auto services_unchanged = [&] { EXPECT_EQ(services_now(), services_before); };

  struct Row {
    const char* name;
    Json item;
    std::function<void()> unchanged;
  };
  const Row rows[] = {
      {"file outside the backups",
       {{"k", "file"}, {"path", victim_text}, {"backup", src_text}, {"label", "Discord"}},
       [&] { EXPECT_EQ(text_of(victim), "original"); }},
      {"file of the backups over a file no writer touches",
       {{"k", "file"}, {"path", victim_text}, {"backup", in_backups}, {"label", "Discord"}},
       [&] { EXPECT_EQ(text_of(victim), "original"); }},
      {"new file",
       {{"k", "file"}, {"path", norvane::path_to_utf8(fresh)}, {"backup", in_backups}, {"label", "Nuevo"}},
       [&] { EXPECT_FALSE(fs::exists(fresh)); }},
      {"game file outside the finder's files",
       {{"k", "gamecfg"}, {"path", victim_text}, {"backup", norvane::path_to_utf8(data() / "respaldos_juego" / "s.bak")}},
       [&] { EXPECT_EQ(text_of(victim), "original"); }},
      {"HKLM Run value",
       {{"k", "reg"}, {"hive", "HKLM"}, {"path", kRunKey}, {"name", "PlantedRunValue"}, {"existed", true},
        {"value", "C:\\evil.exe"}, {"type", "REG_SZ"}},
       [&] { EXPECT_FALSE(norvane::reg_get_value("HKLM", kRunKey, "PlantedRunValue")); }},
      {"Defender service start",
       {{"k", "reg"}, {"hive", "HKLM"}, {"path", kDefender}, {"name", "Start"}, {"existed", true}, {"value", 4}, {"type", 4}},
       [&] { EXPECT_FALSE(norvane::reg_get_value("HKLM", kDefender, "Start")); }},
      {"value name beside a catalogue value",
       {{"k", "reg"}, {"hive", "HKLM"}, {"path", kHagsKey}, {"name", "Otro"}, {"existed", true}, {"value", 1}, {"type", 4}},
       [&] { EXPECT_FALSE(norvane::reg_get_value("HKLM", kHagsKey, "Otro")); }},
      {"powercfg with planted arguments",
       {{"k", "power_value"}, {"scheme", "/import"}, {"sub", "C:\\x.pow"}, {"key", "K"}, {"ac", 0}},
       [&] { EXPECT_EQ(powercfg_lines(), std::vector<std::string>{}); }},
      {"power scheme that is no GUID",
       {{"k", "power_scheme"}, {"guid", "/hibernate"}},
       [&] { EXPECT_EQ(powercfg_lines(), std::vector<std::string>{}); }},
      {"processor maximum as a text",
       {{"k", "cpu_max"}, {"ac", "5 /x"}},
       [&] { EXPECT_EQ(powercfg_lines(), std::vector<std::string>{}); }},
      {"driver setting outside the table",
       {{"k", "nv"}, {"sid", 12345}, {"value", 1}, {"global_set", true}, {"app", nullptr}},
       [&] { EXPECT_TRUE(nv_undone_.empty()); }},
      {"interrupt mode of a storage controller",
       {{"k", "reg"}, {"hive", "HKLM"}, {"path", storage_msi}, {"name", "MSISupported"}, {"existed", true}, {"value", 1},
        {"type", 4}},
       [&] { EXPECT_EQ(norvane::reg_get_value("HKLM", storage_msi, "MSISupported"), norvane::RegValue(norvane::RegDword{0})); }},
      {"Defender exclusion the player added",
       {{"k", "defender_excl"}, {"paths", Json::array({own_exclusion})}},
       [&] { EXPECT_EQ(norvane::powershell_stand_in_state()["exclusions"], Json::array({own_exclusion})); }},
      {"power plan this machine does not have",
       {{"k", "power_scheme"}, {"guid", "11111111-2222-3333-4444-555555555555"}},
       [&] { EXPECT_EQ(powercfg_lines(), std::vector<std::string>{"powercfg /list"}); }},
      {"remote registry the program never switched off",
       {{"k", "slim"}, {"id", "svc:RemoteRegistry"}, {"name", "RemoteRegistry"}, {"before", "on"}},
       services_unchanged},
      {"remote desktop the program never switched off",
       {{"k", "slim"}, {"id", "svc:TermService"}, {"name", "TermService"}, {"before", "on"}},
       services_unchanged},
      {"print spooler the program never switched on",
       {{"k", "slim"}, {"id", "svc:Spooler"}, {"name", "Spooler"}, {"before", "off"}},
       services_unchanged},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    runner_.seen.clear();
    nv_undone_.clear();
    ASSERT_TRUE(norvane::reg_set_value("HKLM", kHagsKey, "HwSchMode", norvane::RegDword{2}));
    const Json legit{{"k", "reg"}, {"hive", "HKLM"}, {"path", kHagsKey}, {"name", "HwSchMode"},
                     {"existed", true},  {"value", 1},    {"type", 4}};
    plant_history(Json::array({legit, row.item}));
    const Json reply = revert_history(Json{{"point", 0}}, kinds_, false);
    row.unchanged();
    // The legitimate item beside it went back.
    EXPECT_EQ(norvane::reg_get_value("HKLM", kHagsKey, "HwSchMode"), norvane::RegValue(norvane::RegDword{1}));
    EXPECT_EQ(reply.value("not_applied", 0), 1);
    EXPECT_EQ(reply["msg"], "Listo: volviste al estado inicial (1 punto deshecho, 1 valor restaurado). 1 " +
                                std::string(kNotApplied) + ".");
    // The item stays in the file, marked; the legitimate one is unmarked.
    const auto doc = norvane::read_json_file(data() / "historial_cambios.json");
    ASSERT_TRUE(doc);
    const Json& items = (*doc)["events"][0]["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FALSE(items[0].contains("not_applied"));
    Json expected = row.item;
    expected["not_applied"] = true;
    EXPECT_EQ(items[1], expected);
    const Json shown = api_history(false)["events"][0].value("not_applied", Json::array());
    EXPECT_EQ(shown.size(), 1u);
    if (shown.size() != 1u) continue;
    EXPECT_EQ(shown[0]["text"], kNotApplied);
    EXPECT_FALSE(shown[0]["label"].get<std::string>().empty());
  }
}

// The revert's message counts the items it left alone in their number, in both languages.
TEST_F(PlantedHistory, TheItemsLeftAloneAreCountedInTheirNumber) {
  struct Row {
    int planted;
    const char* spanish;
    const char* english;
  };
  const Row rows[] = {
      {1, " 1 no aplicado: cambiado fuera de Tervalune.", " 1 not applied: changed outside Tervalune."},
      {2, " 2 no aplicados: cambiados fuera de Tervalune.", " 2 not applied: changed outside Tervalune."},
      {12, " 12 no aplicados: cambiados fuera de Tervalune.", " 12 not applied: changed outside Tervalune."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.planted);
    Json items = Json::array();
    for (int i = 0; i < row.planted; ++i)
      items.push_back(Json{{"k", "reg"}, {"hive", "HKLM"}, {"path", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"},
                           {"name", "Plantado" + std::to_string(i)}, {"existed", true}, {"value", "C:\\x.exe"}, {"type", 1}});
    plant_history(items);
    const Json reply = revert_history(Json{{"point", 0}}, kinds_, false);
    EXPECT_EQ(reply.value("not_applied", 0), row.planted);
    const std::string msg = reply["msg"];
    EXPECT_TRUE(msg.ends_with(row.spanish)) << msg;
    const std::string english = translate_json_value(reply)["msg"];
    EXPECT_TRUE(english.ends_with(row.english)) << english;
  }
}

// The change backup: planted records are not acted on and stay; the legitimate ones go back.
TEST_F(PlantedHistory, PlantedChangeBackupRecordsStayInTheBackup) {
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kHagsKey, "HwSchMode", norvane::RegDword{2}));
  const Json defender{{"hive", "HKLM"}, {"path", kDefender}, {"name", "Start"}, {"existed", true}, {"value", 4}, {"type", 4}};
  const Json planted_power{{"scheme", "x"}, {"sub", "/import"}, {"key", "C:\\evil.pow"}, {"ac", "1"}};
  const Json legit_power{{"scheme", "381b4222-f694-41f0-9685-ff5bb260df2e"}, {"sub", "SUB_PROCESSOR"}, {"key", "PERFBOOSTMODE"}, {"ac", 0}};
  plant_backup(Json{{"reg",
                     {{"HKLM\\" + std::string(kDefender) + "\\Start", defender},
                      {"HKLM\\" + std::string(kHagsKey) + "\\HwSchMode",
                       {{"hive", "HKLM"}, {"path", kHagsKey}, {"name", "HwSchMode"}, {"existed", true}, {"value", 1}, {"type", 4}}}}},
                    {"power_scheme", "/hibernate on"},
                    {"cpu_max", nullptr},
                    {"power_values", Json::array({planted_power, legit_power})}});
  const Json reply = revert_history(Json{{"point", 0}}, kinds_, false);
  EXPECT_FALSE(norvane::reg_get_value("HKLM", kDefender, "Start"));
  EXPECT_EQ(norvane::reg_get_value("HKLM", kHagsKey, "HwSchMode"), norvane::RegValue(norvane::RegDword{1}));
  EXPECT_EQ(powercfg_lines(), (std::vector<std::string>{
                                  "powercfg /setacvalueindex 381b4222-f694-41f0-9685-ff5bb260df2e SUB_PROCESSOR PERFBOOSTMODE 0"}));
  EXPECT_EQ(reply.value("not_applied", 0), 3);
  const auto kept = norvane::read_json_file(data() / "respaldo_cambios.json");
  ASSERT_TRUE(kept);
  ASSERT_EQ((*kept)["reg"].size(), 1u);
  EXPECT_EQ((*kept)["reg"].begin().value(), defender);
  EXPECT_EQ((*kept)["power_scheme"], "/hibernate on");
  EXPECT_EQ((*kept)["power_values"], Json::array({planted_power}));
}

// A game settings file the finder offers, written by the game settings writer and recorded as the
// profile records it, comes back byte for byte with the program's own checks.
TEST_F(PlantedHistory, GameSettingsFileRoundTripStillReverts) {
  LeftoverProcesses processes;
  testing::ScratchGameMachine machine(processes);
  history_reset_for_tests();
  const std::string original = "// Render threads\r\nRendererWorkerCount@0 = 6 // comment\r\nUnrelated = 1\r\n";
  const std::string file = change_game_file(machine, original);
  const Json reply = revert_history(Json{{"point", 0}}, kinds_, false);
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_FALSE(reply.contains("not_applied")) << reply.dump();
  EXPECT_EQ(text_of(norvane::native_path(file)), original);
  norvane::set_process_system_for_tests(nullptr);
}

// An application's settings file changed by its fix comes back exactly.
TEST_F(PlantedHistory, ApplicationSettingsFileRoundTripStillReverts) {
  const fs::path settings = apply_discord_fix(scratch_.path());
  EXPECT_NE(text_of(settings), kDiscordSettings);
  const Json reply = revert_history(Json{{"point", 0}}, kinds_, false);
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_FALSE(reply.contains("not_applied")) << reply.dump();
  EXPECT_EQ(text_of(settings), kDiscordSettings);
}

// Windows slimming as its page switches it: a service off, the "Restaurar todo" preset, a pause
// while playing and its resume, a service the program never switched off turned on. Going back to
// the start leaves every service as it was, with nothing refused.
TEST_F(PlantedHistory, SlimmingRoundTripStillReverts) {
  const std::vector<std::string> before = services_now();
  slim_apply(Json{{"set", {{"svc:Spooler", "off"}}}});
  EXPECT_EQ(service_now("Spooler"), "Disabled/Stopped");
  slim_apply(Json{{"preset", "restaurar"}});
  EXPECT_EQ(service_now("Spooler"), "Auto/Running");
  // A game starts and ends: the spooler is paused and given back.
  std::vector<std::string> paused;
  ASSERT_TRUE(pause_service_turn("Spooler", pause_generation().load(), paused));
  EXPECT_EQ(paused, std::vector<std::string>{"Spooler"});
  EXPECT_EQ(service_now("Spooler"), "Disabled/Stopped");
  const PausedRecord record = take_slim_paused_now();
  EXPECT_EQ(restart_paused_services(record.names, record.starts), std::vector<std::string>{"Spooler"});
  EXPECT_EQ(service_now("Spooler"), "Auto/Running");
  slim_apply(Json{{"set", {{"svc:Fax", "on"}}}});
  EXPECT_EQ(service_now("Fax"), "Manual/Running");
  ASSERT_EQ(history_document()["events"].size(), 3u);

  const Json reply = revert_history(Json{{"point", 0}}, kinds_, false);
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_FALSE(reply.contains("not_applied")) << reply.dump();
  EXPECT_EQ(services_now(), before);
}

// ---------------------------------------------------------------------------------------------
// Planted while the program runs: the installation's key exists, so only what its writers sealed
// is acted on, however well a planted file imitates them.

// A slimming backup for Remote Desktop and a history item that switches it back on, each as the
// program would write them: "undo everything" leaves Remote Desktop as it is and names the item.
TEST_F(PlantedHistory, APlantedSlimmingBackupWithItsHistoryItemSwitchesNothingOn) {
  save_slim_state();  // the program's own slimming state
  Json slim = slim_state_default();
  slim["backup"]["svc:TermService"] = Json{{"start", 2}, {"delayed", 0}, {"running", true}};
  norvane::testing::write_file(data() / "windows_ligero.json", norvane::dump_indented(slim, 2));
  slim_store_reset_for_tests();
  const Json item{{"k", "slim"}, {"id", "svc:TermService"}, {"name", "TermService"}, {"before", "on"}};
  const Json doc{{"initial", {{"time", 1.0}}},
                 {"events", Json::array({Json{{"id", 1}, {"time", 2.0}, {"title", "Windows ligero"},
                                              {"source", "winslim"}, {"items", {item}}, {"labels", Json::array()}}})},
                 {"next", 2}};
  norvane::testing::write_file(data() / "historial_cambios.json", norvane::dump_indented(doc, 2));
  history_reset_for_tests();

  const Json shown_before = api_history(false, &kinds_)["events"][0].value("not_applied", Json::array());
  EXPECT_EQ(shown_before.size(), 1u) << "named as not applied before any revert";
  const Json reply = revert_history(Json{{"point", 0}}, kinds_, false);
  EXPECT_EQ(service_now("TermService"), "Disabled/Stopped");
  EXPECT_EQ(reply.value("not_applied", 0), 1) << reply.dump();
  EXPECT_EQ(api_history(false)["events"][0]["not_applied"][0]["text"], kNotApplied);
}

// The print spooler and the telemetry service disabled on purpose, and what another program of
// the user did with the record of services paused for play, as security reviews found it: the
// start-up repair sets nothing to start automatically, starts nothing, and names the record as
// not applied. The installation has sealed before, so nothing is taken for an earlier version's.
TEST_F(PlantedHistory, APlantedPauseRecordStartsNoServiceAtStart) {
  const fs::path file = data() / "windows_ligero.json";
  const auto disabled = [] {
    norvane::set_service_stand_in_state(Json{{"services", Json::array({service("Spooler", "Disabled", "Stopped"),
                                                                       service("DiagTrack", "Disabled", "Stopped")})}});
  };
  const auto plant = [&] {
    Json slim = slim_state_default();
    slim["paused_now"] = Json::array({"Spooler", "DiagTrack"});
    slim["paused_starts"] = Json{{"Spooler", {{"start", 2}}}, {"DiagTrack", {{"start", 2}}}};
    norvane::testing::write_file(file, norvane::dump_indented(slim, 2));
  };
  struct Row {
    const char* name;
    std::function<void()> done;
  };
  const Row rows[] = {
      {"planted beside the key", plant},
      {"planted, and the key deleted",
       [&] {
         plant();
         fs::remove(data() / "sellos.clave");
       }},
      {"the program's own record put back after the resume",
       [&] {
         // A game paused both and its end gave them back; the player then disabled them.
         norvane::set_service_stand_in_state(Json{{"services", Json::array({service("Spooler", "Auto", "Running"),
                                                                            service("DiagTrack", "Auto", "Running")})}});
         std::vector<std::string> paused;
         ASSERT_TRUE(pause_service_turn("Spooler", pause_generation().load(), paused));
         ASSERT_TRUE(pause_service_turn("DiagTrack", pause_generation().load(), paused));
         const tervalune::testing::RecordCopy copy(file);
         const PausedRecord record = take_slim_paused_now();
         EXPECT_EQ(restart_paused_services(record.names, record.starts), (std::vector<std::string>{"Spooler", "DiagTrack"}));
         disabled();
         copy.put_back();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    disabled();
    save_slim_state();  // the program's own slimming state
    row.done();
    // The next start.
    slim_store_reset_for_tests();
    records_reset_for_tests();
    fs::remove(data() / "tervalune.log");
    repair_usosvc();
    EXPECT_EQ(service_now("Spooler"), "Disabled/Stopped");
    EXPECT_EQ(service_now("DiagTrack"), "Disabled/Stopped");
    EXPECT_EQ(norvane::reg_get_value("HKLM", service_key("Spooler"), "Start"), norvane::RegValue(norvane::RegDword{4}));
    const std::string log = text_of(data() / "tervalune.log");
    EXPECT_EQ(log.find("Servicios reanudados"), std::string::npos) << log;
    EXPECT_EQ(log.find("sellados como estaban"), std::string::npos) << log;
    EXPECT_NE(log.find("windows_ligero.json: no aplicado: cambiado fuera de Tervalune"), std::string::npos) << log;
  }
}

// What the program itself recorded still goes back exactly after the program ends (orderly or
// not) and starts again: an application's settings fix, a slimming switch, a game file and a
// pause for play.
TEST_F(PlantedHistory, TheProgramsOwnRecordsRevertAcrossARestart) {
  LeftoverProcesses processes;
  testing::ScratchGameMachine machine(processes);
  set_services();  // in the machine's own data folder
  const std::vector<std::string> services_before = services_now();
  const fs::path app_settings = apply_discord_fix(machine.path());
  const std::string original = "// Render threads\r\nRendererWorkerCount@0 = 6 // comment\r\n";
  const std::string game_file = change_game_file(machine, original);
  slim_apply(Json{{"set", {{"svc:Fax", "on"}}}});
  EXPECT_EQ(service_now("Fax"), "Manual/Running");
  std::vector<std::string> paused;
  ASSERT_TRUE(pause_service_turn("Spooler", pause_generation().load(), paused));
  EXPECT_EQ(service_now("Spooler"), "Disabled/Stopped");

  // The program ends without its quit and starts again: nothing it held in memory is left.
  history_reset_for_tests();
  slim_store_reset_for_tests();
  records_reset_for_tests();
  repair_usosvc();
  EXPECT_EQ(service_now("Spooler"), "Auto/Running") << "the pause is given back at the start";
  const Json reply = revert_history(Json{{"point", 0}}, kinds_, false);
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_FALSE(reply.contains("not_applied")) << reply.dump();
  EXPECT_EQ(services_now(), services_before);
  EXPECT_EQ(text_of(norvane::native_path(game_file)), original);
  EXPECT_EQ(text_of(app_settings), kDiscordSettings);
  norvane::set_process_system_for_tests(nullptr);
}

// ---------------------------------------------------------------------------------------------
// The start-up repair

class PlantedLeftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    play_apps_reset_for_tests();
    // An empty apps table: only the built-in tables name programs.
    norvane::testing::write_file(norvane::data_dir() / "apps_modo_juego.json", "[]");
    norvane::set_process_system_for_tests(&fake_);
    norvane::set_command_runner_for_tests(&runner_);
    fake_.processes = {proc("sleep", 4242, 777), proc("Discord.exe", 5000, 888)};
  }
  void TearDown() override {
    // The session state the start step published goes with the test, as its fakes do.
    game_session_reset_for_tests();
    norvane::process_tuning_reset_for_tests();
    norvane::set_process_system_for_tests(nullptr);
    norvane::set_command_runner_for_tests(nullptr);
    play_apps_reset_for_tests();
  }
  static norvane::ProcessInfo proc(const char* name, std::uint32_t pid, std::int64_t create) {
    norvane::ProcessInfo p;
    p.name = name;
    p.pid = pid;
    p.create_time = create;
    return p;
  }
  fs::path file(const char* name) const { return norvane::data_dir() / name; }

  norvane::testing::ScratchDir scratch_;
  LeftoverProcesses fake_;
  ScriptedRunner runner_;
};

TEST_F(PlantedLeftovers, StreamAffinityRowOfAnUnrelatedProcessStays) {
  const Json planted{{"pid", 4242}, {"name", "sleep"}, {"create", 777}, {"orig", 1}};
  const Json legit{{"pid", 5000}, {"name", "Discord.exe"}, {"create", 888}, {"orig", 255}};
  ASSERT_TRUE(norvane::save_json_atomic(file("stream_afinidad.json"), Json::array({planted, legit})));
  restore_stream_affinity_leftovers();
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"affinity 5000 255"}));
  EXPECT_EQ(norvane::read_json_file(file("stream_afinidad.json")), Json::array({planted}));
}

TEST_F(PlantedLeftovers, ThrottledRowOfAnUnrelatedProcessStays) {
  const Json planted{{"pid", 4242}, {"name", "sleep"}, {"create", 777}, {"prio", 64}, {"ecores", true}};
  const Json legit{{"pid", 5000}, {"name", "Discord.exe"}, {"create", 888}, {"prio", 32}, {"ecores", false}};
  // A row whose image name differs from the live process with that id is another program.
  const Json renamed{{"pid", 5000}, {"name", "Spotify.exe"}, {"create", 888}, {"prio", 32}, {"ecores", false}};
  ASSERT_TRUE(norvane::save_json_atomic(file("apps_frenadas.json"), Json::array({planted, legit, renamed})));
  resume_leftover_throttled_apps(nullptr);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"priority 5000 32", "throttling 5000 off"}));
  EXPECT_EQ(norvane::read_json_file(file("apps_frenadas.json")), Json::array({planted}));
}

TEST_F(PlantedLeftovers, OneDrivePathElsewhereIsNeverStarted) {
  const fs::path planted = scratch_.path() / "planted.sh";
  norvane::testing::write_file(planted, "#!/bin/sh\n");
  const Json state{{"exe", norvane::path_to_utf8(planted)}};
  ASSERT_TRUE(norvane::save_json_atomic(file("onedrive_estado.json"), state));
  for (const bool elevated : {false, true}) {
    fake_.elevated = elevated;
    onedrive_reopen();
    EXPECT_EQ(runner_.lines(), std::vector<std::string>{});
    EXPECT_EQ(norvane::read_json_file(file("onedrive_estado.json")), state);
  }
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
