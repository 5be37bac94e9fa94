// The Windows and game-mode rows over a seeded registry, settings files in a scratch profile and
// scripted powercfg answers.
#include "checks/checkwin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "base/history.h"
#include "checks/checkrun.h"
#include "optimize/fixes.h"
#include "slimming/hwaccel.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/numtext.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScopedRunner;
using norvane::testing::ScriptedRunner;

// Seeds what the checks read (registry values, settings files, environment variables, command
// answers), builds the rows as Json and looks them up by id to compare status, value, detail and
// action. WindowsRowsTest covers the Windows, browser and Steam rows, and SecurityRowsTest the
// virtualisation, power, restart and Defender rows. Seeding has to come before the rows are built,
// so a test that changes a value builds them again. The MMCSS count test also applies the fix and
// undoes it, to hold the row's number against the history's.
constexpr const char* kProfile = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile";
constexpr const char* kGames = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile\\Tasks\\Games";
constexpr const char* kDwm = "SOFTWARE\\Microsoft\\Windows\\Dwm";
constexpr const char* kEdgePolicy = "Software\\Policies\\Microsoft\\Edge";

// An environment variable set for the life of the object, then given back its former value.
struct ScopedEnv {
  std::string name;
  // nullopt records that the variable did not exist, which is not the same as existing with an
  // empty value; the destructor then passes nullptr instead of a text.
  std::optional<std::string> before;
  ScopedEnv(const char* n, const std::string& value) : name(n) {
    // The old value has to be copied before set_env runs, because the pointer from getenv may stop
    // being valid once the environment changes.
    if (const char* v = std::getenv(n)) before = v;
    norvane::testing::set_env(n, value.c_str());
  }
  ~ScopedEnv() { norvane::testing::set_env(name.c_str(), before ? before->c_str() : nullptr); }
};

class WindowsRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    clean();
    // The applications come from the fix catalogue's attach, as at start.
    windows_row_neighbours().hwacc_apps = [] {
      // hwacc_targets is called when the rows ask for the applications, not when the hook is
      // installed. By then local_ and roaming_ have already pointed the two profile variables at
      // the scratch directory.
      std::vector<HwaccApp> apps;
      for (const HwaccTarget& t : hwacc_target_table()) apps.push_back({t.id, t.label, t.note, hwacc_targets(t.id)});
      return apps;
    };
  }
  void TearDown() override { clean(); }
  // Under kProfile and kDwm only the named values are deleted, and the rest of those keys stays.
  // The Games and Edge policy keys are removed whole. The MMCSS count test also calls this between
  // its cases.
  void clean() {
    for (const char* v : {"SystemResponsiveness", "NetworkThrottlingIndex"}) norvane::reg_delete_value("HKLM", kProfile, v);
    norvane::reg_delete_key_tree("HKLM", kGames);
    for (const char* v : {"OverlayTestMode", "DisableOverlays"}) norvane::reg_delete_value("HKLM", kDwm, v);
    norvane::reg_delete_key_tree("HKCU", kEdgePolicy);
  }
  // A failed ASSERT_TRUE leaves only this helper: the failure is recorded, but the calling test
  // runs on. The same holds for text().
  void dword(const char* root, const char* key, const char* name, std::uint32_t v) {
    ASSERT_TRUE(norvane::reg_set_value(root, key, name, norvane::RegDword{v}));
  }
  void text(const char* root, const char* key, const char* name, const char* v) {
    ASSERT_TRUE(norvane::reg_set_value(root, key, name, norvane::RegSz{v}));
  }
  // Builds the whole list anew on each call, so a change to the registry shows up only in a list
  // fetched after it.
  Json rows() {
    Json out = Json::array();
    windows_rows(out);
    return out;
  }
  // Returns a copy, so the result of row(rows(), id) outlives the temporary list. An id that is
  // not in the list gives a null Json, which the tests check with is_null().
  static Json row(const Json& rows, std::string_view id) {
    for (const Json& r : rows)
      if (r["id"] == id) return r;
    return nullptr;
  }
  norvane::testing::ScratchDir scratch_;
  ScriptedRunner runner_;
  // Members are built in the order they are declared: runner_ must exist before scoped_ installs
  // it, and scratch_ before the two variables below take their paths from it. Destruction runs the
  // other way, so the environment is restored before the directory object goes.
  ScopedRunner scoped_{&runner_};
  ScopedEnv local_{"LOCALAPPDATA", norvane::path_to_utf8(scratch_.path() / "local")};
  ScopedEnv roaming_{"APPDATA", norvane::path_to_utf8(scratch_.path() / "roaming")};
};

TEST_F(WindowsRowsTest, MmcssListsWhatIsLeftToChange) {
  // One point above the target of 10 is enough to make the reserve the only thing left to adjust.
  // The four values below already match, with "high" accepted in lower case.
  dword("HKLM", kProfile, "SystemResponsiveness", 11);
  dword("HKLM", kProfile, "NetworkThrottlingIndex", 0xFFFFFFFF);
  dword("HKLM", kGames, "GPU Priority", 8);
  dword("HKLM", kGames, "Priority", 6);
  text("HKLM", kGames, "Scheduling Category", "high");
  text("HKLM", kGames, "SFIO Priority", "High");
  Json mmcss = row(rows(), "mmcss");
  EXPECT_EQ(mmcss["status"], "yellow");
  EXPECT_EQ(mmcss["value"], "De fábrica (1 ajuste por mejorar)");
  EXPECT_NE(mmcss["detail"].get<std::string>().find("Por ajustar: reserva 11 % → 10 %."), std::string::npos);
  EXPECT_EQ(mmcss["action"]["label"], "Optimizar MMCSS");

  dword("HKLM", kProfile, "SystemResponsiveness", 10);
  mmcss = row(rows(), "mmcss");
  EXPECT_EQ(mmcss["status"], "green");
  EXPECT_EQ(mmcss["value"], "Optimizado (reserva 10 %, GPU prio 8)");

  // Only the Games values go. The reserve of 10 and the throttling index stay in the parent key,
  // so they do not come back into the list of things to adjust.
  norvane::reg_delete_key_tree("HKLM", kGames);
  text("HKLM", kGames, "Scheduling Category", " High");  // five characters: not "high"
  mmcss = row(rows(), "mmcss");
  EXPECT_NE(mmcss["detail"].get<std::string>().find("Por ajustar: Priority 2 → 6 · Scheduling → High · SFIO → High."),
            std::string::npos)
      << "a GPU priority that does not exist stands at Windows's 8: " << mmcss["detail"];
  // Once it is written with a value other than 8, the GPU priority joins the list and stands
  // before Priority.
  dword("HKLM", kGames, "GPU Priority", 2);
  EXPECT_NE(row(rows(), "mmcss")["detail"].get<std::string>().find("Por ajustar: GPU Priority 2 → 8 · Priority 2 → 6"),
            std::string::npos);
}

// The row's "(N ajustes por mejorar)" are the values its fix changes: History, after the fix, counts
// as many changes, and the undo as many values restored. A value that stands where the fix puts
// it (Windows's own GPU priority of 8 while the value does not exist) is none of them.
TEST_F(WindowsRowsTest, MmcssCountsWhatItsFixChanges) {
  struct Case {
    const char* name;
    std::function<void()> seed;
    int to_improve;
  };
  // With nothing written five values are left: the reserve, the throttling index, Priority,
  // Scheduling Category and SFIO Priority. A GPU priority of 2 makes six, while 8 adds nothing.
  // The last case seeds four of the five and leaves the reserve, which also brings in the singular
  // wording.
  const Case cases[] = {
      {"Windows as it comes", [] {}, 5},
      {"a GPU priority of 2", [this] { dword("HKLM", kGames, "GPU Priority", 2); }, 6},
      {"the GPU priority written as 8", [this] { dword("HKLM", kGames, "GPU Priority", 8); }, 5},
      {"all but the reserve",
       [this] {
         dword("HKLM", kProfile, "NetworkThrottlingIndex", 0xFFFFFFFF);
         dword("HKLM", kGames, "Priority", 6);
         text("HKLM", kGames, "Scheduling Category", "High");
         text("HKLM", kGames, "SFIO Priority", "High");
       },
       1},
  };
  for (const Case& c : cases) {
    clean();
    // Each case must start with no history, in memory or on disk: events[0] is read as this case's
    // event, and the undo message expects exactly one point undone.
    history_reset_for_tests();
    std::filesystem::remove(norvane::data_dir() / "historial_cambios.json");
    std::filesystem::remove(norvane::data_dir() / "respaldo_cambios.json");
    c.seed();
    const std::string value = row(rows(), "mmcss")["value"];
    EXPECT_EQ(value, norvane::counted(static_cast<unsigned long long>(c.to_improve), "De fábrica ({} ajuste por mejorar)",
                                      "De fábrica ({} ajustes por mejorar)"))
        << c.name;
    // The same kinds serve both the history listing and the undo below, so they have to be filled
    // before either is called.
    ChangeKinds kinds;
    add_fix_change_checks(kinds);
    {
      // The braces end the event scope before the history is read. All the values the fix writes
      // are expected under this one event, whose n is the number the row announced.
      HistoryEventScope event("Corrección: mmcss", "correccion");
      ASSERT_TRUE(norvane::json_bool(apply_fix_checked("mmcss", ""), "ok")) << c.name;
    }
    EXPECT_EQ(api_history(false, &kinds)["events"][0]["n"], c.to_improve) << c.name;
    EXPECT_EQ(revert_history(Json::object(), kinds, false)["msg"],
              "Listo: volviste al estado inicial (1 punto deshecho, " +
                  norvane::counted(static_cast<unsigned long long>(c.to_improve), "{} valor restaurado",
                                   "{} valores restaurados") +
                  ").")
        << c.name;
    EXPECT_EQ(row(rows(), "mmcss")["value"], value) << c.name << ": the undo gives the row back";
  }
  history_reset_for_tests();
}

TEST_F(WindowsRowsTest, MpoOffOffersTheFactorySettingWithCredit) {
  dword("HKLM", kDwm, "OverlayTestMode", 5);
  const Json mpo = row(rows(), "mpo");
  EXPECT_EQ(mpo["value"], "Apagado");
  EXPECT_EQ(mpo["status"], "green");
  // The whole action is compared, so an extra field or a second item would fail here.
  EXPECT_EQ(mpo["action"], Json::parse(R"J({"type":"multi","items":[{"id":"mpo_on","label":"Encender MPO (de fábrica)","confirm":""}]})J"));
  // The position of the keys is tested as well as their presence. This relies on Json keeping
  // insertion order: sorted by name, "credit" would come before "status" and "value" and could not
  // be the last of nine.
  std::vector<std::string> keys;
  for (const auto& [k, v] : mpo.items()) keys.push_back(k);
  ASSERT_EQ(keys.size(), 9u);
  EXPECT_EQ(keys[8], "credit");
  EXPECT_TRUE(mpo["credit"].get<std::string>().starts_with("Aportación de "));

  // With the value gone MPO counts as on, so the button turns round and offers to switch it off.
  norvane::reg_delete_value("HKLM", kDwm, "OverlayTestMode");
  EXPECT_EQ(row(rows(), "mpo")["action"]["items"][0]["id"], "mpo_off");
}

TEST_F(WindowsRowsTest, UsbSuspendFromThePlanQuery) {
  struct Case {
    norvane::CommandOutput out;
    const char* status;
    const char* value;
  };
  // The exit code outweighs the text: the first and third cases carry the same index of 1, but the
  // failed command gives gray and the other yellow. A single index is enough here, in English or
  // Spanish wording.
  const Case cases[] = {
      {{1, "Current AC Power Setting Index: 0x00000001\n"}, "gray", "No disponible en este plan"},
      {{0, "sin índice"}, "gray", "No disponible en este plan"},
      {{0, "Current AC Power Setting Index: 0x00000001\n"}, "yellow", "Activada"},
      {{0, "Índice de configuración de corriente alterna actual: 0x00000000\n"}, "green", "Desactivada"},
  };
  for (const auto& c : cases) {
    // The answer holds a reference to this pass's case, so every pass has to install its own.
    runner_.answer = [&](const norvane::CommandSpec&) { return c.out; };
    // Clearing the record here leaves only the last pass in it after the loop, which is how the
    // check below can ask for exactly one command per build of the rows.
    runner_.seen.clear();
    const Json usb = row(rows(), "usb_suspend");
    EXPECT_EQ(usb["status"], c.status) << c.out.text;
    EXPECT_EQ(usb["value"], c.value);
  }
  ASSERT_EQ(runner_.seen.size(), 1u);
  EXPECT_EQ(runner_.lines()[0],
            "powercfg /query SCHEME_CURRENT 2a737441-1930-4402-8d77-b2bebba308a3 48e6b7a6-50f5-4782-a5d4-53bb8f07e226");
  EXPECT_EQ(runner_.seen[0].timeout_secs, 10u);
}

TEST_F(WindowsRowsTest, BrowserAndAppAcceleration) {
  const auto& dir = scratch_.path();
  // The file says on, but the policy value of 0 seeded below says off, and the policy wins: the
  // row reads "Desactivada".
  norvane::testing::write_file(dir / "local/Microsoft/Edge/User Data/Local State",
                               R"({"hardware_acceleration_mode":{"enabled":true}})");
  // The spaces around the setting and the CRLF ending are deliberate: the line must still be read
  // as off.
  norvane::testing::write_file(dir / "roaming/Spotify/prefs", "a=1\n  ui.hardware_acceleration=false  \r\n");
  norvane::testing::write_file(dir / "local/Google/Chrome/User Data/Local State", "{not json");
  norvane::testing::write_file(dir / "local/BraveSoftware/Brave-Browser/User Data/Local State", "{}");
  dword("HKCU", kEdgePolicy, "HardwareAccelerationModeEnabled", 0);
  const Json all = rows();
  const Json edge = row(all, "hwacc_edge");
  // Edge is judged the other way round from Spotify: acceleration off is yellow here and the
  // button offers to turn it on, while Spotify is green when off.
  EXPECT_EQ(edge["status"], "yellow");
  EXPECT_EQ(edge["value"], "Desactivada");
  EXPECT_EQ(edge["action"]["label"], "Activar");
  EXPECT_EQ(row(all, "hwacc_spotify")["status"], "green");
  EXPECT_TRUE(row(all, "hwacc_chrome").is_null());  // unreadable JSON: no row
  EXPECT_TRUE(row(all, "hwacc_discord").is_null());  // no file: no row
  const Json brave = row(all, "hwacc_brave");
  // The file holds an empty object. A missing setting counts as acceleration on, so the button
  // asks to turn it off.
  EXPECT_EQ(brave["value"], "Activada");
  EXPECT_EQ(brave["action"]["confirm"], "¿Desactivar la aceleración por hardware de Brave? Ciérrala primero.");
  // Rows follow the table: Edge before Brave before Spotify, after game_dvr.
  std::vector<std::string> ids;
  for (const Json& r : all) ids.push_back(r["id"]);
  // Only the first five ids are compared, so rows added further down do not disturb this check.
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 5),
            (std::vector<std::string>{"game_mode", "game_dvr", "hwacc_edge", "hwacc_brave", "hwacc_spotify"}));
}

TEST(WindowsRowFiles, AccelerationOffInEachFileKind) {
  struct Case {
    const char* id;
    const char* text;
    std::optional<bool> off;
  };
  // Only a real boolean false means off in the JSON files: the text "false" and the number 0 both
  // count as on, as does a missing key. nullopt is kept for text that does not parse. Spotify's
  // file is read as lines instead, with a leading space and a missing final newline accepted.
  const Case cases[] = {
      {"hwacc_chrome", R"({"hardware_acceleration_mode":{"enabled":false}})", true},
      {"hwacc_chrome", R"({"hardware_acceleration_mode":{"enabled":"false"}})", false},
      {"hwacc_chrome", R"({})", false},
      {"hwacc_chrome", "nope", std::nullopt},
      {"hwacc_discord", R"({"enableHardwareAcceleration":false})", true},
      {"hwacc_discord", R"({"enableHardwareAcceleration":0})", false},
      {"hwacc_spotify", "ui.hardware_acceleration=true\n", false},
      {"hwacc_spotify", " ui.hardware_acceleration=false", true},
  };
  for (const auto& c : cases) EXPECT_EQ(hwacc_off_in_file(c.id, c.text), c.off) << c.id << " " << c.text;
}

TEST_F(WindowsRowsTest, SpotifyDetailKeepsOneSpaceForItsEmptyNote) {
  // The file says nothing about acceleration; being there is enough for the row to appear.
  norvane::testing::write_file(scratch_.path() / "roaming/Spotify/prefs", "x=1\n");
  EXPECT_EQ(row(rows(), "hwacc_spotify")["detail"],
            "Con la aceleración activada, esta app usa la tarjeta de video aunque esté en segundo plano y le quita tiempo "
            "al juego. Cierra la app antes de aplicar; toma efecto la próxima vez que la abras.");
}

TEST_F(WindowsRowsTest, SteamRowOnlyWhenSteamIsInstalled) {
  const ScopedEnv pf("ProgramFiles(x86)", "C:\\PF86");
  std::string asked;
  // The stub writes the path it was asked for into a local variable, so it must not stay installed
  // beyond this test. The second stub, which captures nothing, replaces it.
  check_run_seams().file_exists = [&](const std::string& p) {
    asked = p;
    return true;
  };
  Json out = Json::array();
  steam_hwacc_row(out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["status"], "manual");
  EXPECT_NE(asked.find("steam.exe"), std::string::npos);
  check_run_seams().file_exists = [](const std::string&) { return false; };
  out = Json::array();
  steam_hwacc_row(out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tervalune

namespace tervalune {
namespace TVN_TEST_NS {

// powercfg answering with a plan and per-setting AC values (missing settings refused).
norvane::CommandOutput powercfg_answer(const norvane::CommandSpec& c, const std::string& scheme,
                                       const std::map<std::string, std::uint32_t>& values) {
  if (c.args.empty()) return {0, ""};
  // An empty scheme stands for a query that failed, which the rows must treat as an unknown plan.
  if (c.args[0] == "/getactivescheme") return scheme.empty() ? norvane::CommandOutput{-1, ""} : norvane::CommandOutput{0, scheme};
  if (c.args[0] == "/q" && c.args.size() == 4) {
    const auto it = values.find(c.args[3]);
    // A setting that is not in the map is refused with exit code 1, so a case lists only the
    // values it wants readable.
    if (it == values.end()) return {1, ""};
    char line[96];
    // AC and DC get the same value, so a test does not depend on which of the two is read. Each
    // line takes 33 bytes, the Í counting as two, so both lines and the terminator need 67 of the
    // 96.
    std::snprintf(line, sizeof line, "Índice actual de CA: 0x%08x\nÍndice actual de CC: 0x%08x\n", it->second, it->second);
    return {0, line};
  }
  return {0, ""};
}

class SecurityRowsTest : public ::testing::Test {
 protected:
  static constexpr const char* kHvci = "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard\\Scenarios\\HypervisorEnforcedCodeIntegrity";
  static constexpr const char* kCbs = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending";
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    norvane::reg_delete_key_tree("HKLM", kHvci);
    norvane::reg_delete_key_tree("HKLM", kCbs);
  }
  void TearDown() override {
    norvane::reg_delete_key_tree("HKLM", kHvci);
    norvane::reg_delete_key_tree("HKLM", kCbs);
  }
  // security_and_power_rows appends its rows to out and returns the power scheme separately. A
  // test gets that scheme only if it passes a pointer for it.
  Json run(const Json& facts, const std::string& cpu, Json* scheme = nullptr) {
    Json out = Json::array();
    const Json s = security_and_power_rows(facts, cpu, out);
    if (scheme) *scheme = s;
    return out;
  }
  static Json row(const Json& rows, std::string_view id) {
    for (const Json& r : rows)
      if (r["id"] == id) return r;
    return nullptr;
  }
  norvane::testing::ScratchDir scratch_;
  ScriptedRunner runner_;
  ScopedRunner scoped_{&runner_};
};

TEST_F(SecurityRowsTest, VirtualisationAndRestartRows) {
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kHvci, "Enabled", norvane::RegDword{0}));
  // Writing a value creates the key. Windows marks a pending restart by the presence of this key,
  // so the name and number of the value do not matter.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kCbs, "x", norvane::RegDword{1}));
  // Running contains 2, so core isolation is yellow although Enabled was seeded as 0: what is
  // running outweighs the stored setting.
  Json rows = run(Json{{"devguard", Json{{"VirtualizationBasedSecurityStatus", 2}, {"Running", Json::array({1, 2})}}},
                       {"cs", Json{{"HypervisorPresent", true}}}},
                  "AMD Ryzen 7 7800X3D");
  EXPECT_EQ(row(rows, "core_isolation")["status"], "yellow");
  EXPECT_EQ(row(rows, "vbs")["status"], "green");
  EXPECT_EQ(row(rows, "vbs")["value"], "En ejecución");
  // The hypervisor is reported as present, but it gets no row of its own while the vbs row stands.
  EXPECT_TRUE(row(rows, "hypervisor").is_null());
  EXPECT_EQ(row(rows, "reboot")["value"], "Sí");
  std::vector<std::string> ids;
  for (const Json& r : rows) ids.push_back(r["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"core_isolation", "vbs", "power_plan", "reboot"}));

  // Without VirtualizationBasedSecurityStatus there is no vbs row, and the same HypervisorPresent
  // now produces the hypervisor row. The registry is unchanged, so the restart row remains.
  rows = run(Json{{"devguard", Json{{"Running", Json::array({2.0, -2})}}}, {"cs", Json{{"HypervisorPresent", true}}}}, "x");
  EXPECT_EQ(row(rows, "core_isolation")["status"], "green");  // only a whole 2 is memory integrity
  EXPECT_TRUE(row(rows, "vbs").is_null());
  EXPECT_EQ(row(rows, "hypervisor")["status"], "yellow");
  EXPECT_EQ(row(rows, "reboot")["value"], "Sí");
}

TEST_F(SecurityRowsTest, PowerPlanOutcomes) {
  const std::string balanced = "GUID del esquema de energía: 381b4222-f694-41f0-9685-ff5bb260df2e  (Equilibrado)\n";
  const std::string high = "Power Scheme GUID: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c  (High performance)\n";
  struct Case {
    std::string scheme;
    std::map<std::string, std::uint32_t> values;
    std::string cpu;
    const char* status;
    const char* value;
    // Only the end of the detail is compared, which leaves the wording before it free to change.
    const char* detail_end;
    // nullptr means that the row must offer no button at all.
    const char* fix;
  };
  // The first case is green because a disk timeout of 600 is only an optional improvement, while
  // ASPM at 1 in the second is enough for yellow and a button. The last plan has an unknown GUID,
  // so its name is what makes it a high performance plan.
  const Case cases[] = {
      {balanced, {{"PERFBOOSTMODE", 2}, {"ASPM", 0}, {"48e6b7a6-50f5-4782-a5d4-53bb8f07e226", 0}, {"DISKIDLE", 600}, {"PROCTHROTTLEMAX", 100}},
       "Intel Core i5-12400", "green", "Equilibrado (turbo, PCIe y USB sin ahorro)",
       " Opcional: Apagar el disco duro tras (los discos se apagan y tardan en despertar).", nullptr},
      {balanced, {{"PERFBOOSTMODE", 2}, {"ASPM", 1}}, "x", "yellow", "Equilibrado",
       " El botón ajusta solo esas opciones dentro de tu plan actual (sin cambiar a Alto/Máximo rendimiento).",
       "Ajustar turbo, PCIe y USB"},
      {high, {}, "AMD Ryzen 9 7950X3D 16-Core Processor", "yellow", "High performance",
       "los núcleos con V-Cache.", "Cambiar a Equilibrado"},
      {"", {}, "x", "yellow", "Desconocido", "Usa Equilibrado sin ahorro en turbo del procesador, PCI Express ni USB.",
       "Ajustar turbo, PCIe y USB"},
      {"Power Scheme GUID: 11111111-2222-3333-4444-555555555555  (Mi ALTO RENDIMIENTO)\n", {{"PERFBOOSTMODE", 2}},
       "Intel(R) Core(TM) Ultra 7 265K", "yellow", "Mi ALTO RENDIMIENTO (afecta Thread Director)",
       "Recomendación: cambia a Equilibrado y quita el ahorro solo en turbo del procesador, PCI Express y USB.",
       "Cambiar a Equilibrado y ajustar PCIe/USB"},
  };
  for (const auto& c : cases) {
    runner_.answer = [&](const norvane::CommandSpec& spec) { return powercfg_answer(spec, c.scheme, c.values); };
    Json scheme;
    const Json rows = run(Json::object(), c.cpu, &scheme);
    const Json plan = row(rows, "power_plan");
    EXPECT_EQ(plan["status"], c.status) << c.value;
    EXPECT_EQ(plan["value"], c.value);
    EXPECT_TRUE(plan["detail"].get<std::string>().ends_with(c.detail_end)) << plan["detail"];
    if (c.fix) EXPECT_EQ(plan["action"]["label"], c.fix);
    else EXPECT_TRUE(plan["action"].is_null());
    // A plan that cannot be read still gets its row, but the returned scheme must be null and the
    // maximum processor state is left out.
    if (c.scheme.empty()) {
      EXPECT_TRUE(scheme.is_null());
      EXPECT_TRUE(row(rows, "cpu_max_state").is_null());
    }
  }
  // Replaces the loop's last answer, which refers to a case variable that no longer exists. One
  // point below 100 is already enough for red.
  runner_.answer = [&](const norvane::CommandSpec& spec) { return powercfg_answer(spec, balanced, {{"PROCTHROTTLEMAX", 99}}); };
  const Json rows = run(Json::object(), "x");
  EXPECT_EQ(row(rows, "cpu_max_state")["status"], "red");
  EXPECT_EQ(row(rows, "cpu_max_state")["value"], "99%");
}

TEST_F(SecurityRowsTest, DefenderNamesTheFoldersLeftToExclude) {
  const auto local = scratch_.path() / "local";
  // Five folders exist and the scripted answer lists three of them as excluded, which leaves
  // NVIDIA's GLCache and AMD's DxCache: the two of "Faltan 2 carpetas".
  for (const char* f : {"Activision", "NVIDIA/DXCache", "NVIDIA/GLCache", "D3DSCache", "AMD/DxCache"})
    std::filesystem::create_directories(local / f);
  const ScopedEnv env("LOCALAPPDATA", norvane::path_to_utf8(local));
  const std::string base = norvane::path_to_utf8(local);
  // The list is returned whatever command is asked for. Its lines end in CRLF, so the paths must
  // match without the line ending.
  runner_.answer = [&](const norvane::CommandSpec&) -> norvane::CommandOutput {
    std::string out;
    for (const char* f : {"Activision", "NVIDIA\\DXCache", "D3DSCache"}) out += norvane::join_subfolders(base, f) + "\r\n";
    return {0, out};
  };
  Json rows = Json::array();
  defender_row(Json::object(), Json::object(), rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["value"], "Faltan 2 carpetas");
  const std::string detail = rows[0]["detail"];
  EXPECT_NE(detail.find("Por excluir: "), std::string::npos) << detail;
  EXPECT_NE(detail.find("GLCache, "), std::string::npos) << detail;
  // NVIDIA\DXCache is excluded and AMD\DxCache is not, so folders have to be matched by their
  // whole path and not by the last name. The full stop shows that it closes the list.
  EXPECT_NE(detail.find("DxCache. Solo se excluyen"), std::string::npos) << detail;
  EXPECT_EQ(detail.find("D3DSCache"), std::string::npos) << detail;
  // A failed query must give gray: without the exclusion list nothing can be said about which
  // folders are left.
  runner_.answer = [](const norvane::CommandSpec&) { return norvane::CommandOutput{1, ""}; };
  rows = Json::array();
  defender_row(Json::object(), Json::object(), rows);
  EXPECT_EQ(rows[0]["status"], "gray");
}

// The constant exists for its initialiser, which registers the reset at program start. The reset
// empties the hooks, so the hwacc_apps installed by WindowsRowsTest is not carried into other
// tests.
const bool kModuleReset = norvane::testing::register_test_reset([] { windows_row_neighbours() = {}; });

}  // namespace
}  // namespace tervalune
