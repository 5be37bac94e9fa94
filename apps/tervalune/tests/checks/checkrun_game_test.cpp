// The check run's game steps: the game monitor and its rows, the render-thread and configuration
// rows, the NVIDIA driver step with fakes of the driver session and the checks, and the AMD rows
// over a seeded display class key.
#include <gtest/gtest.h>

#include <fstream>

#include "analysis/dlss.h"
#include "checks/checkrun.h"
#include "checks/checks.h"
#include "hardware/balance.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/cpulayout.h"
#include "norvane-core/system/registry.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using namespace std::literals;

// The seams below hold lambdas that capture a fixture's this, and the advisor keeps its state for
// the process. Clearing both after a test stops the next one from calling into a destroyed fixture
// or reading an earlier test's facts.
const bool kModuleReset = norvane::testing::register_test_reset([] {
  checkrun_game_reset_for_tests();
  dlss_reset_for_tests();
  norvane::set_logical_processor_info_for_tests({});
});

// Returns a pointer into rows, or null when no row has the id. The caller has to keep rows alive
// for as long as it uses the pointer.
const Json* find_row(const Json& rows, std::string_view id) {
  for (const Json& row : rows)
    if (row["id"] == id) return &row;
  return nullptr;
}

// Keeps the order of the rows, so comparing the result checks placement as well as presence. Each
// row must have a text id, or get throws.
std::vector<std::string> ids_of(const Json& rows) {
  std::vector<std::string> ids;
  for (const Json& row : rows) ids.push_back(row["id"].get<std::string>());
  return ids;
}

Json display(const char* name, bool primary, Json hz, Json max_hz, const char* adapter = "NVIDIA GeForce RTX 4070") {
  Json d = Json{{"name", name}, {"adapter", adapter}, {"primary", primary}, {"width", 2560}, {"height", 1440}};
  // A null rate leaves the key out entirely, which lets a test describe a monitor that reports no
  // rate.
  if (!hz.is_null()) d["hz"] = hz;
  if (!max_hz.is_null()) d["max_hz"] = max_hz;
  return d;
}

// A data folder of its own (the registry stand-in lives there); no monitors view, no settings file.
class GameChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    norvane::reg_delete_key_tree("HKCU", "Software\\Microsoft\\DirectX\\UserGpuPreferences");
    norvane::reg_delete_key_tree("HKLM", kDisplayClassKey);
    // These read the members when called, so a test can change displays_ or devices_ and simply
    // run the step again.
    game_check_seams().devices_info = [this] { return Json{{"items", devices_}}; };
    game_check_seams().display_modes = [this] { return displays_; };
    // An empty answer leaves the processor layout unknown, so the machine running the tests does
    // not influence the thread counts.
    norvane::set_logical_processor_info_for_tests([] { return std::optional<norvane::ProcessorInfoBlock>(); });
  }
  void TearDown() override {
    norvane::reg_delete_key_tree("HKCU", "Software\\Microsoft\\DirectX\\UserGpuPreferences");
    norvane::reg_delete_key_tree("HKLM", kDisplayClassKey);
  }
  // Replaces the whole setting text, so a later call must repeat the flags it wants to keep.
  void directx(const char* text) {
    (void)norvane::reg_set_value("HKCU", "Software\\Microsoft\\DirectX\\UserGpuPreferences", "DirectXUserGlobalSettings",
                                 norvane::RegSz{text});
  }
  // Runs the step into a fresh row list, but info_ carries over from earlier calls and step_ is
  // overwritten.
  Json monitor_rows(const Json& config = Json::object()) {
    Json rows = Json::array();
    step_ = game_monitor_rows(config, info_, rows);
    return rows;
  }
  norvane::testing::ScratchDir scratch_;
  Json displays_ = Json::array();
  Json devices_ = Json::array();
  Json info_ = Json::object();
  GameMonitorStep step_;
};

// ---- Game monitor ---------------------------------------------------------------------------------

TEST(PrimaryMonitorInfo, HintsAndFallbacks) {
  // The primary monitor sits second in the list, so falling back to it gives index 1 and cannot be
  // confused with taking the first.
  Json two = Json::array({display("\\\\.\\DISPLAY1", false, 144, 144), display("\\\\.\\DISPLAY2", true, 60, 60)});
  two[0]["label"] = "LG ULTRAGEAR 27GP850";
  two[1]["label"] = "DELL P2419H";
  const std::string primary = "no se encontró en el archivo de KQ: se toma el monitor principal";
  // A hint can be a device name, a zero-based position or text to match with the labels. With two
  // monitors, 5 is no position, but LG ULTRAGEAR 27GP850 contains a 5, so index 0 is chosen. A
  // label may contain the hint, or the hint the label.
  struct Case {
    const char* name;
    std::optional<std::string> hint;
    std::size_t index;
    std::string how;
  } cases[] = {
      {"no hint", std::nullopt, 1, primary},
      {"device name", "DISPLAY2", 1, "según el archivo de KQ: DISPLAY2"},
      {"device name in any case", "\\\\.\\display1", 0, "según el archivo de KQ: \\\\.\\display1"},
      {"position", "1", 1, "según el archivo de KQ: monitor 1"},
      {"position beyond the list falls to the labels", "5", 0, "según el archivo de KQ: 5"},
      {"digits too long for 64 bits are no position", "99999999999999999999999", 1, primary},
      {"hint inside a label", "p2419", 1, "según el archivo de KQ: p2419"},
      {"label inside the hint", "Monitor LG ULTRAGEAR 27GP850 (DP)", 0,
       "según el archivo de KQ: Monitor LG ULTRAGEAR 27GP850 (DP)"},
      {"nothing matches", "Samsung", 1, primary},
  };
  for (const auto& c : cases) {
    const auto got = primary_monitor_info(two, 2, c.hint);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->index, c.index) << c.name;
    EXPECT_EQ(got->how, c.how) << c.name;
  }
  EXPECT_FALSE(primary_monitor_info(Json::array(), 0, "DISPLAY1"));
  // With a single monitor the hint has no say, even when it names another device.
  const auto only = primary_monitor_info(Json::array({display("\\\\.\\DISPLAY1", false, 60, 60)}), 1, "DISPLAY9");
  ASSERT_TRUE(only);
  EXPECT_EQ(only->index, 0u);
  EXPECT_EQ(only->how, "es el único monitor");
}

TEST_F(GameChecks, SecondPrimaryDisplayIsTheGameMonitorWithLabelsFromTheMonitorsView) {
  displays_ = Json::array({display("\\\\.\\DISPLAY1", false, 60, 75, "Intel UHD"), display("\\\\.\\DISPLAY2", true, 144, 165)});
  // Listed in the opposite order to displays_, so labels can only be right if they are matched by
  // device name.
  devices_ = Json::array({Json{{"device", "\\\\.\\DISPLAY2"}, {"name", "AW2723DF"}}, Json{{"device", "\\\\.\\DISPLAY1"}, {"name", ""}}});
  const Json rows = monitor_rows();
  // The Windows row comes first, then one row for each monitor in list order. The number in an id
  // is the monitor's position in displays_, so the game monitor gives refresh_1 here.
  EXPECT_EQ(ids_of(rows), (std::vector<std::string>{"win_vrr", "monitor_info_0", "refresh_1"}));
  EXPECT_EQ(info_["game_monitor"],
            (Json{{"name", "\\\\.\\DISPLAY2"},
                  {"label", "AW2723DF"},
                  {"how", "no se encontró en el archivo de KQ: se toma el monitor principal"}}));
  EXPECT_EQ(step_.displays[0]["label"], "Intel UHD");  // empty product name: the adapter
  EXPECT_EQ(step_.displays[1]["label"], "AW2723DF");
  const Json& other = rows[1];
  EXPECT_EQ(other["name"], "Otro monitor: Intel UHD");
  EXPECT_EQ(other["status"], "gray");
  EXPECT_EQ(other["value"], "60 Hz @ 2560×1440");
  EXPECT_EQ(other["rec"], "Solo informativo");
  EXPECT_EQ(other["detail"],
            "KQ no usa este monitor (no se encontró en el archivo de KQ: se toma el monitor principal), así que no "
            "cuenta en la calificación. Admite hasta 75 Hz a 2560×1440; ahora está a 60 Hz.");
  EXPECT_EQ(rows[2]["name"], "Frecuencia de refresco (monitor de KQ: AW2723DF)");
  EXPECT_EQ(rows[2]["status"], "red");
  EXPECT_EQ(rows[2]["rec"], "165 Hz");

  // game_monitor_rows leaves the display list out of info, so this separate call decides where
  // that key lands.
  Json info = Json::object();
  add_displays_fact(step_, info);
  EXPECT_EQ(info["displays"], step_.displays);
}

TEST_F(GameChecks, RefreshRowOfTheOnlyDisplay) {
  // At the maximum, 144 Hz is green but 60 Hz yellow; below it the row is red and names the
  // target. Missing rates count as 0 on both sides, so nothing higher is known and the row stays
  // yellow. 59.94 also reads as 0, which is below 60 and therefore red.
  struct Case {
    Json hz, max;
    const char* status;
    const char* rec;
    const char* detail;
  } cases[] = {
      {144, 144, "green", "Máximo del monitor", ""},
      {60, 60, "yellow", "Máximo del monitor", "Estás al máximo que reporta el monitor/cable. Revisa usar DisplayPort."},
      {60, 144, "red", "144 Hz", "Tu monitor soporta más Hz de los que estás usando."},
      {nullptr, nullptr, "yellow", "Máximo del monitor", "Estás al máximo que reporta el monitor/cable. Revisa usar DisplayPort."},
      {59.94, 60, "red", "60 Hz", "Tu monitor soporta más Hz de los que estás usando."},
  };
  for (const auto& c : cases) {
    displays_ = Json::array({display("\\\\.\\DISPLAY1", true, c.hz, c.max)});
    info_ = Json::object();
    const Json rows = monitor_rows();
    const Json* row = find_row(rows, "refresh_0");
    ASSERT_TRUE(row) << c.hz;
    EXPECT_EQ((*row)["name"], "Frecuencia de refresco");
    EXPECT_EQ((*row)["status"], c.status) << c.hz;
    EXPECT_EQ((*row)["rec"], c.rec) << c.hz;
    EXPECT_EQ((*row)["detail"], c.detail) << c.hz;
    if (std::string(c.status) == "red")
      EXPECT_EQ((*row)["action"], (Json{{"type", "open"}, {"label", "Abrir Pantalla avanzada"}, {"target", "display"}}));
    else
      EXPECT_TRUE((*row)["action"].is_null());
    EXPECT_EQ(info_["game_monitor"]["how"], "es el único monitor");
  }
  // displays_ still holds the last case, 59.94 Hz. The temporary rows live until the end of the
  // statement, which keeps the pointer valid for at.
  EXPECT_EQ(find_row(monitor_rows(), "refresh_0")->at("value"), "0 Hz @ 2560×1440");  // a fraction reads as 0
}

TEST_F(GameChecks, WindowsVrrFollowsTheGameMonitorsRate) {
  // The 165 Hz monitor does not bring the row in, because the game is taken to run on the primary
  // one at 60 Hz.
  displays_ = Json::array({display("\\\\.\\DISPLAY1", true, 60, 60), display("\\\\.\\DISPLAY2", false, 165, 165)});
  EXPECT_EQ(find_row(monitor_rows(), "win_vrr"), nullptr);

  displays_ = Json::array({display("\\\\.\\DISPLAY1", true, 144, 144.5), display("\\\\.\\DISPLAY2", false, 60, 165)});
  // Named so that the rows outlive the lookup, since off points into them.
  const Json first = monitor_rows();
  const Json* off = find_row(first, "win_vrr");  // no whole rate of its own: the largest one
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["status"], "yellow");
  EXPECT_EQ((*off)["value"], "Desactivada");
  EXPECT_EQ((*off)["action"], (Json{{"type", "fix"},
                                    {"label", "Activar"},
                                    {"confirm", "¿Activar la frecuencia de actualización variable (VRR) en Windows?"},
                                    {"reboot", false}}));

  directx("SwapEffectUpgradeEnable=1;VRROptimizeEnable=1;");
  const Json rows = monitor_rows();
  EXPECT_EQ(find_row(rows, "win_vrr")->at("status"), "green");
  EXPECT_EQ(find_row(rows, "win_vrr")->at("detail"), "");
  EXPECT_TRUE(find_row(rows, "win_vrr")->at("action").is_null());

  // Without displays there are no rows, and game_monitor is set to null instead of keeping the
  // value of the run before.
  displays_ = Json::array();
  EXPECT_TRUE(monitor_rows().empty());
  EXPECT_TRUE(info_["game_monitor"].is_null());
}

TEST_F(GameChecks, TheSettingsFileNamesTheGameMonitor) {
  const auto file = scratch_.path() / "s.1.0.cod25.txt0";
  // The empty Monitor entry is passed over, DisplayMonitor is trimmed and used, and MonitorIndex
  // 0, which would mean DISPLAY1, no longer counts. The unnamed stream closes at the end of the
  // statement, so the text is on disk before the step reads it.
  std::ofstream(file) << "Monitor@0 = \n"
                         "DisplayMonitor@0 =  DISPLAY2 \n"
                         "MonitorIndex@0 = 0\n";
  displays_ = Json::array({display("\\\\.\\DISPLAY1", true, 144, 144), display("\\\\.\\DISPLAY2", false, 144, 144)});
  const Json rows = monitor_rows(Json{{"game_config_file", norvane::path_to_utf8(file)}});
  EXPECT_EQ(info_["game_monitor"]["how"], "según el archivo de KQ: DISPLAY2");
  EXPECT_EQ(ids_of(rows), (std::vector<std::string>{"win_vrr", "monitor_info_0", "refresh_1"}));
  EXPECT_EQ(rows[1]["detail"],
            "KQ no usa este monitor (según el archivo de KQ: DISPLAY2), así que no cuenta en la calificación. Admite "
            "hasta 144 Hz a 2560×1440 y está a su máximo.");
}

TEST_F(GameChecks, TheWholeRunPlacesTheGameFactsAndRows) {
  norvane::testing::ScriptedRunner runner;
  norvane::testing::ScopedRunner scoped(&runner);
  // Commands the run starts get exit code 0 and no output, so the outcome does not depend on
  // programs installed on the machine.
  runner.answer = [](const norvane::CommandSpec&) -> norvane::CommandOutput { return {0, ""}; };
  check_run_seams().file_exists = [](const std::string&) { return false; };
  check_run_seams().firmware_type = [] { return std::optional<std::string>("UEFI"); };
  // There are no worker, checks or entries keys here, which keeps the configuration rows down to
  // render_workers and cfg_file and makes cfg_file the last row of the run.
  game_check_seams().analyze_game_config = [](const Json&, const Json&) {
    return Json{{"path", "s.1.0.cod25.txt0"}, {"render", Json{{"upscaler", "FSR"}}}};
  };
  game_check_seams().dlss_recommendation = [] { return Json{{"fps", nullptr}}; };
  displays_ = Json::array({display("\\\\.\\DISPLAY1", false, 60, 60), display("\\\\.\\DISPLAY2", true, 144, 165)});
  const Json result = run_system_checks(Json::object(), std::nullopt, Json::object());
  const Json& info = result["info"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : info.items()) keys.push_back(k);
  // Gives the key's position, or keys.size() when it is missing. Without cpu_topology the tail
  // below would be empty and its comparison would fail.
  const auto at = [&](const char* key) { return std::find(keys.begin(), keys.end(), key) - keys.begin(); };
  EXPECT_LT(at("disk_style"), at("game_monitor"));
  EXPECT_LT(at("game_monitor"), at("displays"));
  const std::vector<std::string> tail(keys.begin() + at("cpu_topology"), keys.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"cpu_topology", "gc_ctx", "gamecfg", "game_snapshot", "fps_caps",
                                            "fps_cap_hints", "render", "game_display", "balance", "power_scheme"}));
  EXPECT_EQ(info["displays"].size(), 2u);
  // The balance is computed for the game display.
  EXPECT_EQ(info["balance"]["args"]["width"], 2560);
  // The game display's maximum of 165, not its current 144 or the other monitor's 60.
  EXPECT_EQ(info["balance"]["args"]["hz"], 165);
  EXPECT_EQ(info["balance"]["args"]["render"], (Json{{"upscaler", "FSR"}}));
  std::vector<std::string> ids = ids_of(result["checks"]);
  const auto pos = [&](const char* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  // EXPECT_LT leaves room for other rows in between, whereas the sums with 1 demand direct
  // neighbours.
  EXPECT_LT(pos("reboot"), pos("win_vrr"));
  EXPECT_EQ(pos("win_vrr") + 1, pos("monitor_info_0"));
  EXPECT_EQ(pos("monitor_info_0") + 1, pos("refresh_1"));
  EXPECT_LT(pos("refresh_1"), pos("render_workers"));
  EXPECT_EQ(pos("render_workers") + 1, pos("cfg_file"));
  EXPECT_EQ(pos("cfg_file") + 1, static_cast<std::ptrdiff_t>(ids.size()));
}

// ---- Render threads and configuration file ------------------------------------------------------------

class ConfigChecks : public GameChecks {
 protected:
  void SetUp() override {
    GameChecks::SetUp();
    game_check_seams().analyze_game_config = [this](const Json& config, const Json& ctx) {
      seen_config_ = config;
      seen_ctx_ = ctx;
      return analysis_;
    };
    game_check_seams().dlss_recommendation = [this] { return recommendation_; };
    info_ = Json{{"cpu", "Test CPU 6C"}, {"gpu_vendor", "nvidia"}, {"gpu_name", "NVIDIA GeForce RTX 4070"}, {"vram_gb", 12}};
    facts_ = Json{{"cpu", Json{{"NumberOfCores", 6}, {"NumberOfLogicalProcessors", 6}}}};
  }
  // game_config_rows needs the result of the monitor step, so that runs first on one 144 Hz
  // display with a 165 Hz maximum. Its rows go to a throwaway list, which leaves the configuration
  // rows alone in the result; what it writes to info_ stays.
  Json config_rows(Json rows = Json::array()) {
    displays_ = Json::array({display("\\\\.\\DISPLAY1", true, 144, 165)});
    Json ignored = Json::array();
    const GameMonitorStep monitors = game_monitor_rows(Json::object(), info_, ignored);
    step_ = game_config_rows(config_, facts_, monitors, info_, rows);
    return rows;
  }
  Json with_file(Json extra = Json::object()) {
    Json a = Json{{"path", "C:\\Users\\p\\Documents\\Call of Duty\\players\\s.1.0.cod25.txt0"},
                  {"game", "Black Ops 7"},
                  {"mtime", "2026-12-01 20:15:03"},
                  {"files", Json::array()},
                  {"entries", Json::array()},
                  {"checks", Json::array({Json{{"id", "cfg_a"}}, Json{{"id", "cfg_b"}}})},
                  {"snapshot", Json::object()},
                  {"fps_cap", 237},
                  {"fps_cap_hints", Json::array({Json{{"fps", 237}}})},
                  {"render", Json{{"upscaler", "DLSS"}, {"mode", "Calidad"}, {"scale", 100}}}};
    for (const auto& [k, v] : extra.items()) a[k] = v;
    return a;
  }
  Json config_ = Json{{"_cfg_game_name", "Black Ops 7"}};
  Json facts_;
  Json analysis_ = Json::object();
  Json recommendation_ = Json{{"fps", nullptr}};
  Json seen_config_, seen_ctx_;
  GameConfigStep step_;
};

TEST_F(ConfigChecks, AFileWithoutTheWorkerKeyGivesTheGrayRowAndTheAnalysisRows) {
  analysis_ = with_file();
  // An existing cpu row is passed in because the step edits it in place as well as appending its
  // own.
  Json rows = config_rows(Json::array({Json{{"id", "cpu"}, {"detail", "old"}}}));
  EXPECT_EQ(ids_of(rows), (std::vector<std::string>{"cpu", "render_workers", "cfg_file", "cfg_a", "cfg_b"}));
  EXPECT_EQ(rows[0]["detail"], "6 núcleos físicos · 6 hilos");  // the topology replaces the processor row's detail
  EXPECT_EQ(rows[1]["status"], "gray");
  EXPECT_EQ(rows[1]["value"], "No está en el archivo");
  // With 6 threads the row suggests 6 or one fewer. The 12-core, 24-thread processor at the end
  // gets 16 or 15, not 24.
  EXPECT_EQ(rows[1]["rec"], "6 o 5 (hilos más potentes)");
  const Json& file = rows[2];
  EXPECT_EQ(file["value"], "s.1.0.cod25.txt0");
  EXPECT_EQ(file["rec"], "El más reciente de Black Ops 7");
  // The analysis time is rewritten with the day first and without its seconds.
  EXPECT_EQ(file["detail"],
            "Modificado 01/12/2026 20:15. Abajo, en «Configuración gráfica de KQ (archivo)», cada ajuste comparado "
            "con el valor recomendado para jugar competitivo.");
  EXPECT_EQ(file["action"], (Json{{"type", "open"}, {"label", "Abrir carpeta"}, {"target", "cfgdir"}}));

  // The analysis got the run's configuration and the context in its order.
  EXPECT_EQ(seen_config_, config_);
  std::vector<std::string> keys;
  for (const auto& [k, v] : seen_ctx_.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"vendor", "vram_gb", "max_hz", "cores", "threads", "cpu", "topo",
                                            "capture_limit", "vram_peak_pct", "win_flip"}));
  EXPECT_EQ(seen_ctx_["vendor"], "nvidia");
  EXPECT_EQ(seen_ctx_["max_hz"], 165);
  EXPECT_EQ(seen_ctx_["cores"], 6);
  EXPECT_EQ(seen_ctx_["win_flip"], false);

  keys.clear();
  for (const auto& [k, v] : info_.items()) keys.push_back(k);
  // The first four keys come from SetUp and game_monitor from the monitor step; the rest are added
  // by game_config_rows in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu", "gpu_vendor", "gpu_name", "vram_gb", "game_monitor", "cpu_topology",
                                            "gc_ctx", "gamecfg", "game_snapshot", "fps_caps", "fps_cap_hints", "render",
                                            "game_display"}));
  EXPECT_EQ(info_["gamecfg"]["error"], nullptr);
  EXPECT_EQ(info_["gamecfg"]["game"], "Black Ops 7");
  EXPECT_EQ(info_["fps_caps"], (Json{{"game", 237}, {"game_vsync", false}}));
  EXPECT_EQ(info_["game_display"], (Json{{"w", 2560}, {"h", 1440}}));

  facts_ = Json{{"cpu", Json{{"NumberOfCores", 12}, {"NumberOfLogicalProcessors", 24.0}}}};
  rows = config_rows();
  EXPECT_EQ(rows[0]["rec"], "16 o 15 (hilos más potentes)");
}

TEST_F(ConfigChecks, WorkerRowCarriesTheAnalysisRating) {
  // A worker object in the analysis replaces the gray row's content. Its value 3 stays a number,
  // and the key is appended to the detail in brackets.
  analysis_ = with_file(Json{{"path", "s.1.0.cod25.txt0"},
                             {"worker", Json{{"status", "yellow"}, {"value", 3}, {"rec", "6"}, {"detail", "Pocos hilos."},
                                             {"key", "RendererWorkerCount"}}}});
  const Json rows = config_rows();
  EXPECT_EQ(rows[0]["status"], "yellow");
  EXPECT_EQ(rows[0]["value"], 3);
  EXPECT_EQ(rows[0]["detail"], "Pocos hilos. [clave: RendererWorkerCount]");
  EXPECT_EQ(rows[0]["action"]["type"], "info");
  EXPECT_EQ(rows[1]["value"], "s.1.0.cod25.txt0");
}

TEST_F(ConfigChecks, NoFileGivesTheInGameRemindersAndNoCaptureRows) {
  // The recommendation has enough for a stutter row at 4.0 per minute and for a CPU limit row, and
  // the analysis has a check. None of them appear when path is null; the reminders take their
  // place.
  recommendation_ = Json{{"fps", 140}, {"low1", 90}, {"spm", 4.0}, {"sp", Json::array({50, 30, 20})}, {"limit", "cpu"}};
  analysis_ = Json{{"path", nullptr}, {"game", ""}, {"checks", Json::array({Json{{"id", "cfg_a"}}})}};
  info_["gpu_vendor"] = "amd";
  config_ = Json::object();
  Json rows = config_rows();
  EXPECT_EQ(ids_of(rows),
            (std::vector<std::string>{"cfg_file", "manual_0", "manual_1", "manual_2", "manual_3", "manual_4"}));
  EXPECT_EQ(rows[0]["name"], "Archivo de configuración de tu juego");
  EXPECT_EQ(rows[0]["value"], "No encontrado");
  EXPECT_EQ(rows[1]["rec"], "Activado");
  EXPECT_EQ(rows[1]["detail"], "AMD Anti-Lag 2. Reduce la latencia de entrada.");
  EXPECT_EQ(rows[4]["rec"], "70–90 %");
  EXPECT_EQ(rows[1]["status"], "manual");
  EXPECT_EQ(rows[1]["value"], "Revisa en el juego");
  EXPECT_EQ(seen_ctx_["capture_limit"], "cpu");

  // The second run changes both inputs that shape the text: the vendor picks the latency
  // technology and its setting, the game name fills the file row.
  info_["gpu_vendor"] = "nvidia";
  config_ = Json{{"_cfg_game_name", "Modern Warfare 4"}};
  rows = config_rows();
  EXPECT_EQ(rows[0]["name"], "Archivo de configuración de Modern Warfare 4");
  EXPECT_EQ(rows[1]["rec"], "Activado + Boost");
  EXPECT_EQ(rows[1]["detail"], "NVIDIA Reflex. Reduce la latencia de entrada.");
}

TEST_F(ConfigChecks, StutterRowFromTheLastCapture) {
  const std::string kSystem = "La mayoría son del sistema";
  const std::string kGpu = "La mayoría son de la tarjeta (GPU)";
  const std::string kCpu = "La mayoría son del procesador (CPU)";
  // 0.49 per minute is green and 0.5 yellow; 3.0 is red where 2.0 is still yellow. sp holds the
  // CPU, GPU and system shares: 41 against 40 blames the CPU, a 40 to 40 tie goes to the GPU, and
  // a list with just the CPU share works too.
  struct Case {
    double spm;
    Json sp;
    const char* status;
    std::string cause;
  } cases[] = {
      {0.49, Json::array({30, 30, 40}), "green", ""},
      {0.5, Json::array({30, 30, 40}), "yellow", kSystem},
      {3.0, Json::array({40, 40, 20}), "red", kGpu},
      {1.25, Json::array({41, 40, 19}), "yellow", kCpu},
      {2.0, Json::array({41}), "yellow", kCpu},
  };
  analysis_ = with_file();
  for (const auto& c : cases) {
    recommendation_ = Json{{"fps", 143.6}, {"low1", 88}, {"spm", c.spm}, {"sp", c.sp}};
    const Json rows = config_rows();
    const Json* row = find_row(rows, "stutter");
    ASSERT_TRUE(row) << c.spm;
    EXPECT_EQ((*row)["status"], c.status) << c.spm;
    EXPECT_EQ((*row)["rec"], "< 0.5/min");
    const std::string detail = (*row)["detail"];
    // 143.6 appears as 143: the average is cut, not rounded.
    EXPECT_TRUE(detail.starts_with("En tu última captura: 143 FPS de promedio, 1 % low 88 FPS y ")) << detail;
    if (c.cause.empty())
      EXPECT_TRUE(detail.ends_with(" Tu partida casi no tuvo tirones.")) << detail;
    else
      EXPECT_NE(detail.find(c.cause), std::string::npos) << c.spm << detail;
  }
  // 12.5 and 87.5 both round to the even neighbour, 12 and 88, which still adds up to 100 with the
  // GPU's 0.
  recommendation_ = Json{{"fps", 143}, {"low1", 88}, {"spm", 0.25}, {"sp", Json::array({12.5, 0, 87.5})}};
  const Json rows = config_rows();
  const Json* row = find_row(rows, "stutter");
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["value"], "0.2/min");  // ties to even
  EXPECT_EQ((*row)["detail"],
            "En tu última captura: 143 FPS de promedio, 1 % low 88 FPS y 0.2 tirones por minuto (cuadros de más del "
            "doble de lo normal). En cada tirón se revisa qué subió: CPU 12 %, GPU 0 %, sistema 88 %. Tu partida casi "
            "no tuvo tirones.");
  recommendation_ = Json{{"fps", nullptr}};
  EXPECT_EQ(find_row(config_rows(), "stutter"), nullptr);
}

TEST_F(ConfigChecks, FocusRowFollowsTheCaptureLimitAndTheVramPeak) {
  analysis_ = with_file();
  const std::string kVram =
      " Además, tu VRAM llegó al 92 %: Tervalune recomienda bajar VideoMemoryScale a 0.75 para evitar tirones.";
  recommendation_ = Json{{"fps", nullptr}, {"limit", "cpu"}};
  // 92.0 is enough for the VRAM sentence, while 91.9 further down is not, so the comparison
  // includes the limit and is made before rounding.
  dlss_cell().state.vram_peak = 92.0;
  Json rows = config_rows();
  const Json* row = find_row(rows, "mw4_focus");
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["value"], "Límite en CPU");
  EXPECT_TRUE((*row)["detail"].get<std::string>().ends_with(kVram));
  EXPECT_EQ(seen_ctx_["vram_peak_pct"], 92.0);

  dlss_cell().state.vram_peak = 91.9;
  recommendation_ = Json{{"fps", nullptr}, {"limit", "gpu"}};
  rows = config_rows();
  row = find_row(rows, "mw4_focus");
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["rec"], "Priorizar resolución interna y efectos de GPU");
  EXPECT_EQ((*row)["detail"].get<std::string>().find("VRAM"), std::string::npos);

  // The limit tope points at neither processor, so there is no focus row.
  recommendation_ = Json{{"fps", nullptr}, {"limit", "tope"}};
  EXPECT_EQ(find_row(config_rows(), "mw4_focus"), nullptr);
}

TEST_F(ConfigChecks, GameVsyncAndWindowedFlip) {
  // The key is compared without regard to case but as a whole, so VSyncMenu does not count. An On
  // after an Off turns the result on, 0 and disabled mean off, and a number 1 counts as on
  // although it is not text.
  struct Case {
    Json entries;
    bool vsync;
  } cases[] = {
      {Json::array({Json{{"key", "VSync"}, {"value", "Off"}}, Json{{"key", "VSync"}, {"value", "On"}}}), true},
      {Json::array({Json{{"key", "vsync"}, {"value", "0"}}, Json{{"key", "VSYNC"}, {"value", "disabled"}}}), false},
      {Json::array({Json{{"key", "VSyncMenu"}, {"value", "On"}}}), false},
      {Json::array({Json{{"key", "VSync"}, {"value", 1}}}), true},
      {Json::array(), false},
  };
  // Written once, as the registry value survives the runs; win_flip in the context is then true,
  // where without this setting it is false.
  directx("SwapEffectUpgradeEnable=1;");
  for (const auto& c : cases) {
    analysis_ = with_file(Json{{"entries", c.entries}});
    (void)config_rows();
    EXPECT_EQ(info_["fps_caps"]["game_vsync"], c.vsync) << c.entries;
  }
  EXPECT_EQ(seen_ctx_["win_flip"], true);
}

// ---- NVIDIA -----------------------------------------------------------------------------------------

int g_closed = 0;
// destroy_session is a plain function pointer and cannot carry a capture, which is why the count
// lives in a global.
int count_close(void*) {
  ++g_closed;
  return 0;
}

std::expected<DrsSession, std::string> fake_session() {
  static int handle = 0;
  DrsSession s;
  s.fn.destroy_session = &count_close;
  s.session = &handle;
  // Marks the session as the one that closes the handle. The tests expect exactly one close, so
  // moving it out into the result must hand that duty on instead of duplicating it.
  s.owns_session = true;
  return s;
}

// Replaces the process list for as long as it exists. The raw pointer to it is registered, so the
// destructor has to take it back before the object goes.
struct FakeProcesses : norvane::ProcessSystem {
  std::vector<norvane::ProcessEntry> list;
  FakeProcesses() { norvane::set_process_system_for_tests(this); }
  ~FakeProcesses() override { norvane::set_process_system_for_tests(nullptr); }
  std::vector<norvane::ProcessEntry> list_toolhelp() override { return list; }
};

class NvidiaChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_closed = 0;
    auto& seams = game_check_seams();
    seams.open_drs_session = [] { return fake_session(); };
    seams.load_nv_blocked = [] { return std::set<std::string>{"nv_vsync"}; };
    seams.encoder_sessions = [this] { return sessions_; };
    seams.nvidia_driver_checks = [this](Json& ctx, const DrsSession& s, const std::set<std::string>& blocked)
        -> std::expected<Json, std::string> {
      // Copied before driver_ is added, so seen_ctx_ shows what the step itself prepared.
      seen_ctx_ = ctx;
      EXPECT_TRUE(s.owns_session);
      EXPECT_EQ(blocked, std::set<std::string>{"nv_vsync"});
      // Filled in even when the checks are about to fail, so a failing run can leave frl in the
      // context and the test can see whether it is used.
      for (const auto& [k, v] : driver_.items()) ctx[k] = v;
      if (fail_) return std::unexpected(std::string("x"));
      return Json::array({Json{{"id", "nv_dlss_fg"}}, Json{{"id", "nv_frl"}}});
    };
    info_ = Json{{"gpu_vendor", "nvidia"}, {"gpu_name", "NVIDIA GeForce RTX 4070"}, {"vram_gb", 12},
                 {"game_display", Json{{"w", 2560}, {"h", 1440}}}, {"fps_caps", Json{{"game", nullptr}, {"game_vsync", false}}},
                 {"fps_cap_hints", Json::array()}};
    game_.context = Json{{"max_hz", 165}};
  }
  // The row put in first reveals whether the step appends; it must survive at index 0.
  Json run() {
    Json rows = Json::array({Json{{"id", "before"}}});
    vendor_driver_rows(game_, info_, rows);
    return rows;
  }
  Json info_;
  GameConfigStep game_;
  Json driver_ = Json{{"frl", nullptr}, {"vsync_forced", false}};
  bool fail_ = false;
  std::optional<std::vector<std::uint32_t>> sessions_ = std::vector<std::uint32_t>{};
  Json seen_ctx_;
  FakeProcesses procs_;
};

TEST_F(NvidiaChecks, DriverLimitBecomesACapAndAHint) {
  driver_ = Json{{"frl", 141}, {"vsync_forced", true}};
  const Json rows = run();
  EXPECT_EQ(ids_of(rows), (std::vector<std::string>{"before", "nv_dlss_fg", "nv_frl"}));
  EXPECT_EQ(info_["fps_caps"], (Json{{"game", nullptr}, {"game_vsync", false}, {"nvidia", 141}, {"nv_vsync", true}}));
  EXPECT_EQ(info_["fps_cap_hints"],
            Json::array({Json{{"fps", 141}, {"src", "el límite de FPS del driver de NVIDIA (Velocidad máxima de fotogramas)"}}}));
  EXPECT_EQ(g_closed, 1);
  std::vector<std::string> keys;
  for (const auto& [k, v] : seen_ctx_.items()) keys.push_back(k);
  // max_hz is from the fixture's context; the other three are added before the driver checks run.
  EXPECT_EQ(keys, (std::vector<std::string>{"max_hz", "reflex_on", "gpu_score", "enc_procs"}));
  EXPECT_EQ(seen_ctx_["max_hz"], 165);
  EXPECT_EQ(seen_ctx_["gpu_score"], *score_by_name(gpu_score_table(), "NVIDIA GeForce RTX 4070", 12.0));

  // No frame limit in the driver gives a null cap, and no hint is added for it.
  driver_ = Json{{"frl", nullptr}, {"vsync_forced", false}};
  info_["fps_cap_hints"] = Json::array();
  (void)run();
  EXPECT_TRUE(info_["fps_caps"]["nvidia"].is_null());
  EXPECT_TRUE(info_["fps_cap_hints"].empty());
}

TEST_F(NvidiaChecks, SessionThatDoesNotOpenGivesOneGrayRow) {
  game_check_seams().open_drs_session = []() -> std::expected<DrsSession, std::string> {
    return std::unexpected(std::string("E"));
  };
  const Json rows = run();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (Json{{"id", "nv_drs"},
                           {"cat", "Panel de control de NVIDIA (configuración 3D)"},
                           {"name", "Configuración 3D del driver"},
                           {"status", "gray"},
                           {"value", "No se pudo leer"},
                           {"rec", "Revisar a mano"},
                           {"detail", "No se pudo consultar el driver de NVIDIA (E). Revisa los ajustes en el Panel de "
                                      "control de NVIDIA → Administrar la configuración 3D."},
                           {"action", Json{{"type", "open"}, {"label", "Abrir Panel de control de NVIDIA"}, {"target", "nvcp"}}}}));
  EXPECT_EQ(g_closed, 0);
  EXPECT_TRUE(info_["fps_caps"]["nvidia"].is_null());
  // Present but null, unlike after failed checks, where the keys are missing. contains is asked
  // first because indexing would itself insert a missing key as null.
  EXPECT_TRUE(info_["fps_caps"].contains("nv_vsync"));
  EXPECT_TRUE(info_["fps_caps"]["nv_vsync"].is_null());
  EXPECT_TRUE(info_["fps_cap_hints"].empty());
}

TEST_F(NvidiaChecks, ChecksThatFailGiveInternalErrorAndCloseTheSession) {
  fail_ = true;
  // The fake puts 141 in the context before failing, so the missing cap and hint show that an
  // incomplete result is not used.
  driver_ = Json{{"frl", 141}};
  const Json rows = run();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["id"], "nv_drs");
  EXPECT_EQ(rows[1]["detail"], "error interno");
  EXPECT_TRUE(rows[1]["action"].is_null());
  EXPECT_FALSE(info_["fps_caps"].contains("nvidia"));
  EXPECT_FALSE(info_["fps_caps"].contains("nv_vsync"));
  EXPECT_TRUE(info_["fps_cap_hints"].empty());
  EXPECT_EQ(g_closed, 1);
}

TEST_F(NvidiaChecks, OtherVendorsGetNoDriverRows) {
  for (const char* vendor : {"intel", "other", ""}) {
    info_["gpu_vendor"] = vendor;
    const Json rows = run();
    EXPECT_EQ(rows.size(), 1u) << vendor;
    EXPECT_FALSE(info_["fps_caps"].contains("nvidia")) << vendor;
  }
  EXPECT_EQ(g_closed, 0);
}

// Without the driver's library (Linux, Wine) the real session fails and the row says why.
TEST_F(NvidiaChecks, NoDriverLibraryGivesTheGrayRowWithTheLoadersText) {
  game_check_seams().open_drs_session = nullptr;
  const Json rows = run();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["id"], "nv_drs");
  EXPECT_TRUE(rows[1]["detail"].get<std::string>().starts_with("No se pudo consultar el driver de NVIDIA ("));
  // Being longer than the sentence with empty parentheses means the loader's reason is inside
  // them, without fixing its wording.
  EXPECT_GT(rows[1]["detail"].get<std::string>().size(),
            std::string("No se pudo consultar el driver de NVIDIA (). Revisa los ajustes en el Panel de control de "
                        "NVIDIA → Administrar la configuración 3D.")
                .size());
  EXPECT_EQ(rows[1]["action"]["target"], "nvcp");
  EXPECT_TRUE(info_["fps_caps"]["nvidia"].is_null());
}

TEST_F(NvidiaChecks, EncoderProgramsSortedWithoutRepeats) {
  procs_.list = {{"NVIDIA Share.exe", 10}, {"NVIDIA Share.exe", 11}, {"nvcontainer.exe", 12}, {"obs64.exe", 13}};
  // Process 99 has no entry in the list and is passed over, and obs64.exe is not one of NVIDIA's
  // names. 10 and 11 share a name that is reported once; uppercase sorts before lowercase.
  sessions_ = std::vector<std::uint32_t>{12, 10, 11, 13, 99};
  (void)run();
  EXPECT_EQ(seen_ctx_["enc_procs"], Json::array({"NVIDIA Share.exe", "nvcontainer.exe"}));
  sessions_ = std::vector<std::uint32_t>{};
  (void)run();
  EXPECT_EQ(seen_ctx_["enc_procs"], Json::array());
  // Unknown sessions give null, which stays distinct from the empty list for no sessions.
  sessions_ = std::nullopt;
  (void)run();
  EXPECT_TRUE(seen_ctx_["enc_procs"].is_null());

  // The filter alone keeps the order of the ids and their repeats: 3, 1, 2, 1 gives three names,
  // as 2 is Discord. Sorting and removing repeats happen after it.
  EXPECT_EQ(nvidia_capture_process_filter({3, 1, 2, 1}, {{1, "NVIDIA App.exe"}, {2, "Discord.exe"}, {3, "NVDisplay.Container.exe"}}),
            (std::vector<std::string>{"NVDisplay.Container.exe", "NVIDIA App.exe", "NVIDIA App.exe"}));
}

TEST_F(NvidiaChecks, ReflexFromTheGameSnapshot) {
  // A mode of On + Boost or Enabled is true and Off is false. The Boost entry alone says nothing
  // about Reflex itself, so the result stays null, as it does without a snapshot.
  struct Case {
    Json snapshot;
    Json reflex;
  } cases[] = {
      {Json{{"NVIDIA Reflex · Modo", "Off"}}, false},
      {Json{{"NVIDIA Reflex · Modo", "On + Boost"}}, true},
      {Json{{"NVIDIA Reflex", "Enabled"}}, true},
      {Json{{"NVIDIA Reflex Boost", "Off"}}, nullptr},
      {Json{{"Texturas", "Alta"}}, nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    game_.analysis = Json{{"snapshot", c.snapshot}};
    (void)run();
    EXPECT_EQ(seen_ctx_["reflex_on"], c.reflex) << c.snapshot;
  }
}

TEST_F(NvidiaChecks, TheAdvisorGetsTheGameFacts) {
  game_.analysis = Json{{"entries", Json::array({Json{{"key", "Upscaler"}, {"value", "DLSS"}},
                                                 Json{{"key", "DLSSModel@0"}, {"value", "Transformer"}}})},
                        {"render", Json{{"upscaler", "DLSS"}, {"mode", "Calidad"}, {"scale", 100}}}};
  (void)run();
  {
    // The lock covers only this block, so it is released before run updates the same state again.
    std::lock_guard lock(dlss_cell().lock);
    const DlssAnalysisState& s = dlss_cell().state;
    EXPECT_EQ(s.gpu_name, "NVIDIA GeForce RTX 4070");
    EXPECT_EQ(s.render.width, 2560.0);
    EXPECT_EQ(s.render.height, 1440.0);
    EXPECT_EQ(s.render.scale, 100.0);
    EXPECT_EQ(s.render.upscaler, "DLSS");
    EXPECT_EQ(s.render.mode, "Calidad");
    // Taken from the entry DLSSModel@0, not from render, which supplies the scale, upscaler and
    // mode.
    EXPECT_EQ(s.render.model, "Transformer");
    EXPECT_TRUE(s.render.gpu_score.has_value());
  }
  // An empty name does not erase the stored card, while the render facts are replaced: the
  // upscaler and the score are gone afterwards.
  info_["gpu_name"] = "";
  game_.analysis = Json::object();
  (void)run();
  std::lock_guard lock(dlss_cell().lock);
  EXPECT_EQ(dlss_cell().state.gpu_name, "NVIDIA GeForce RTX 4070");
  EXPECT_FALSE(dlss_cell().state.render.upscaler.has_value());
  EXPECT_FALSE(dlss_cell().state.render.gpu_score.has_value());
}

// ---- AMD -----------------------------------------------------------------------------------------------

std::vector<std::uint8_t> utf16(std::u16string_view text) {
  std::vector<std::uint8_t> out;
  for (const char16_t c : text) {
    // Low byte first, the order in which Windows keeps UTF-16 text in the registry.
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

TEST(AmdSettingNumber, ValueForms) {
  using namespace norvane;
  // Text may have blanks, a sign and, in binary form, NUL characters around the number. ~0ull does
  // not fit a signed 64-bit number and three bytes cannot be UTF-16, so both give nothing instead
  // of a wrong value. The sv suffix keeps the NULs that a plain literal would end at.
  struct Case {
    const char* name;
    RegValue value;
    std::optional<long long> number;
  } cases[] = {
      {"dword", RegDword{2}, 2},
      {"qword", RegQword{7}, 7},
      {"qword beyond the signed range", RegQword{~0ull}, std::nullopt},
      {"text with blanks", RegSz{" 0 "}, 0},
      {"text with a sign", RegExpandSz{"+5"}, 5},
      {"negative text", RegSz{"-1"}, -1},
      {"word", RegSz{"off"}, std::nullopt},
      {"utf-16 with a nul", RegBinary{utf16(u"0\0"sv)}, 0},
      {"utf-16 with nuls and blanks", RegBinary{utf16(u"\0 1 \0\0"sv)}, 1},
      {"odd byte count", RegBinary{{'0', 0, 0}}, std::nullopt},
      {"unpaired surrogate", RegBinary{utf16(u"1\xD800"sv)}, std::nullopt},
      {"multi-string", RegMultiSz{{"1"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(amd_setting_number(c.value), c.number) << c.name;
}

class AmdChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    norvane::reg_delete_key_tree("HKLM", kDisplayClassKey);
  }
  void TearDown() override { norvane::reg_delete_key_tree("HKLM", kDisplayClassKey); }
  // Writes the two values that identify an AMD adapter and returns its key, so that a test can add
  // driver settings below it.
  std::string adapter(const char* sub, const char* desc) {
    const std::string key = std::string(kDisplayClassKey) + "\\" + sub;
    (void)norvane::reg_set_value("HKLM", key, "ProviderName", norvane::RegSz{"Advanced Micro Devices, Inc."});
    (void)norvane::reg_set_value("HKLM", key, "DriverDesc", norvane::RegSz{desc});
    return key;
  }
  norvane::testing::ScratchDir scratch_;
};

TEST_F(AmdChecks, TheRxCardsValuesAreRated) {
  // The integrated adapter comes first and has Anti-Lag on, the RX card has it off. Desactivado in
  // the first row therefore shows that the RX card was read.
  const std::string igpu = adapter("0000", "AMD Radeon(TM) Graphics");
  const std::string rx = adapter("0001", "AMD Radeon RX 7800 XT");
  (void)norvane::reg_set_value("HKLM", igpu, "KMD_DeLagEnabled", norvane::RegDword{1});
  (void)norvane::reg_set_value("HKLM", rx, "KMD_DeLagEnabled", norvane::RegDword{0});
  (void)norvane::reg_set_value("HKLM", rx, "KMD_RadeonBoostEnabled", norvane::RegSz{"off"});
  (void)norvane::reg_set_value("HKLM", rx, "KMD_ChillEnabled", norvane::RegDword{2});
  (void)norvane::reg_set_value("HKLM", rx, "KMD_FRTEnabled", norvane::RegBinary{utf16(u"0\0"sv)});
  // Nonzero means on, so Chill at 2 is rated Activado. The text off is no number and leaves Boost
  // to a manual look, and the binary 0 is decoded from UTF-16 to Desactivado.
  const Json rows = amd_driver_checks();
  ASSERT_EQ(rows.size(), 31u);
  for (const Json& row : rows) EXPECT_EQ(row["cat"], "AMD Software: Adrenalin (configuración global)");

  const Json& antilag = rows[0];
  EXPECT_EQ(antilag["id"], "amd_antilag");
  EXPECT_EQ(antilag["status"], "yellow");
  EXPECT_EQ(antilag["value"], "Desactivado");
  // A wrong value that could be read gets a fix button; an unreadable one only opens AMD Software,
  // and a good one has no action.
  EXPECT_EQ(antilag["action"], (Json{{"type", "fix"},
                                     {"label", "Aplicar"},
                                     {"confirm", "¿Cambiar en el driver de AMD: Radeon Anti-Lag → Activado?"},
                                     {"reboot", false}}));
  EXPECT_EQ(antilag["detail"],
            "Se revisa la configuración global de AMD Software: Adrenalin Edition (el equivalente del Panel de control y "
            "la NVIDIA App para Radeon). Reduce la latencia de entrada. Si activas AMD Anti-Lag 2 en el menú de KQ, el "
            "juego usa esa versión (mejor) y este interruptor la permite. Se cambia en AMD Software → Gaming → Gráficos "
            "(perfil de gráficos: Personalizado). Al aplicar se guarda en el driver y queda en el historial; reinicia "
            "el juego (y AMD Software si está abierto).");
  EXPECT_EQ(rows[1]["status"], "manual");
  EXPECT_EQ(rows[1]["value"], "Revisa en AMD Software");
  EXPECT_EQ(rows[1]["action"], (Json{{"type", "open"}, {"label", "Abrir AMD Software"}, {"target", "amd"}}));
  EXPECT_EQ(rows[2]["status"], "yellow");
  EXPECT_EQ(rows[2]["value"], "Activado");
  EXPECT_EQ(rows[3]["status"], "green");
  EXPECT_EQ(rows[3]["value"], "Desactivado");
  EXPECT_TRUE(rows[3]["action"].is_null());

  EXPECT_EQ(rows[4]["id"], "amd_profile");
  EXPECT_EQ(rows[4]["detail"],
            "HYPR-RX y los perfiles «Gaming/eSports» encienden Boost, Super Resolution o Fluid Motion Frames, que bajan "
            "la nitidez o añaden latencia. Elige Personalizado y ajusta lo de abajo. Dónde: AMD Software → Gaming → "
            "Gráficos.");
  EXPECT_EQ(rows[30]["id"], "amd_win");
  EXPECT_EQ(rows[30]["rec"], "La máxima del monitor · HDR desactivado");
}

TEST_F(AmdChecks, WithoutAnAmdAdapterEveryRowIsManual) {
  const Json rows = amd_driver_checks();
  ASSERT_EQ(rows.size(), 31u);
  for (const Json& row : rows) EXPECT_EQ(row["status"], "manual") << row["id"];
  EXPECT_TRUE(rows[0]["detail"].get<std::string>().starts_with(
      "Se revisa la configuración global de AMD Software: Adrenalin Edition (el equivalente del Panel de control y la "
      "NVIDIA App para Radeon). Reduce la latencia"));
  // Nothing can be applied here, so the detail ends with where to find the switch instead of what
  // applying does.
  EXPECT_TRUE(rows[0]["detail"].get<std::string>().ends_with(
      " Dónde: AMD Software → Gaming → Gráficos (perfil de gráficos: Personalizado)."));

  Json info = Json{{"gpu_vendor", "amd"}};
  Json out = Json::array();
  // An AMD card takes the step straight to the rows above. The game facts are not needed, and no
  // driver cap is noted in info.
  vendor_driver_rows(GameConfigStep{}, info, out);
  EXPECT_EQ(out, rows);
  EXPECT_FALSE(info.contains("fps_caps"));
}

}  // namespace
}  // namespace tervalune
