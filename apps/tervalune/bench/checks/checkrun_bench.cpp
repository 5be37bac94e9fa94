// One whole system check run with every probe and neighbour answered in memory: the facts script
// and every other command by an in-memory runner, the BIOS lookup and firmware type by the run's
// seams, two displays with their monitors view, a settings-file analysis with 40 game-setting rows,
// a measured capture, an NVIDIA driver session with its 34 rows, and a registry in a scratch
// data folder. What is left is the run itself: the rows, the facts and the JSON they make.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "analysis/dlss.h"
#include "checks/checkrun.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/text/json.h"

namespace {

namespace fs = std::filesystem;
using tervalune::Json;

// Stands in for the command runner, so no command starts a process during the benchmark. The facts
// are turned into text again on each matching call, so that cost belongs to the measured run.
struct MemoryRunner final : norvane::CommandRunner {
  Json facts;
  norvane::CommandOutput run(const norvane::CommandSpec& c) override {
    // The bound needs one argument after the flag: an empty list never enters the loop, and a
    // trailing flag with nothing behind it gets the empty answer below.
    for (std::size_t i = 0; i + 1 < c.args.size(); ++i)
      if (c.args[i] == "-EncodedCommand") return {0, norvane::dump_compact(facts)};
    // Any other command gets a zero and empty text, so the run takes whatever path it has for a
    // command that printed nothing.
    return {0, ""};
  }
  // Reports success without starting anything.
  bool spawn(const norvane::CommandSpec&) override { return true; }
};

// The object that `MemoryRunner` prints for the encoded script. The two memory modules hold
// 17179869184 bytes each, 16 GiB, so 32 GiB together.
Json facts_answer() {
  return Json{{"secureboot", true},
              {"tpm", Json{{"IsEnabled_InitialValue", true}, {"SpecVersion", "2.0, 0, 1.59"}}},
              {"board", Json{{"Manufacturer", "ASUSTeK COMPUTER INC."}, {"Product", "ROG STRIX B650E-F GAMING WIFI"}}},
              {"bios", Json{{"Manufacturer", "American Megatrends Inc."}, {"SMBIOSBIOSVersion", "3040"}, {"Date", "2024-10-02"}}},
              {"sysstyle", "GPT"},
              {"cpu", Json{{"Name", "AMD Ryzen 7 7800X3D 8-Core Processor"}, {"MaxClockSpeed", 4201},
                           {"NumberOfCores", 8}, {"NumberOfLogicalProcessors", 16}}},
              {"os", Json{{"Caption", "Microsoft Windows 11 Pro"}}},
              {"mem", Json::array({Json{{"SMBIOSMemoryType", 34}, {"Capacity", 17179869184LL}, {"Speed", 6000}},
                                   Json{{"SMBIOSMemoryType", 34}, {"Capacity", 17179869184LL}, {"Speed", 6000}}})}};
}

Json analysis_answer() {
  Json entries = Json::array();
  Json checks = Json::array();
  // Each setting gets a matching row, and the values cycle through "0" to "3": Setting5 holds "1"
  // and goes with cfg_5.
  for (int i = 0; i < 40; ++i) {
    entries.push_back(Json{{"key", "Setting" + std::to_string(i)}, {"value", std::to_string(i % 4)}});
    checks.push_back(Json{{"id", "cfg_" + std::to_string(i)}, {"cat", tervalune::kCatGameGraphics}, {"status", "green"}});
  }
  // This entry has no row of its own, so the analysis carries 41 entries but 40 checks.
  entries.push_back(Json{{"key", "VSync"}, {"value", "Off"}});
  return Json{{"path", "C:\\Users\\p\\Documents\\Call of Duty\\players\\s.1.0.cod25.txt0"},
              {"game", "Black Ops 7"},
              {"mtime", "2026-12-01 20:15:03"},
              {"files", Json::array()},
              {"entries", entries},
              {"checks", checks},
              {"snapshot", Json{{"NVIDIA Reflex · Modo", "On + Boost"}}},
              {"fps_cap", 237},
              {"fps_cap_hints", Json::array()},
              {"render", Json{{"upscaler", "DLSS"}, {"mode", "Calidad"}, {"scale", 100}}},
              {"worker", Json{{"status", "green"}, {"value", 8}, {"rec", "8"}, {"detail", "Bien."}, {"key", "RendererWorkerCount"}}}};
}

// The library may call this function several times, for repetitions and to settle the iteration
// count, so each call sets up everything it needs and takes the seams, the runner and the folder
// down again.
void BM_WholeCheckRun(benchmark::State& state) {
  // The process id keeps two benchmark processes running at once out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("tervalune-checkrun-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  norvane::set_app_dir_for_tests(dir);
  MemoryRunner runner;
  runner.facts = facts_answer();
  // The runner is a local handed over by address, so it has to be unhooked before this function
  // returns.
  norvane::set_command_runner_for_tests(&runner);

  // A reference to shared seams: what is assigned here outlives this function until it is reset
  // below.
  auto& run_seams = tervalune::check_run_seams();
  run_seams.file_exists = [](const std::string&) { return false; };
  run_seams.latest_bios = [](const Json&, const Json&, double) { return std::optional<tervalune::LatestBios>(); };
  run_seams.firmware_type = [] { return std::optional<std::string>("UEFI"); };

  // The first display runs at its highest rate, 165 of 165 Hz, and the second below it, 60 of 75
  // Hz.
  const Json displays = Json::array(
      {Json{{"name", "\\\\.\\DISPLAY1"}, {"adapter", "NVIDIA GeForce RTX 4070"}, {"primary", true}, {"width", 2560},
            {"height", 1440}, {"hz", 165}, {"max_hz", 165}},
       Json{{"name", "\\\\.\\DISPLAY2"}, {"adapter", "NVIDIA GeForce RTX 4070"}, {"primary", false}, {"width", 1920},
            {"height", 1080}, {"hz", 60}, {"max_hz", 75}}});
  // The device strings repeat the display names above, so each monitor can be paired with its
  // display.
  const Json devices = Json{{"items", Json::array({Json{{"device", "\\\\.\\DISPLAY1"}, {"name", "AW2723DF"}},
                                                   Json{{"device", "\\\\.\\DISPLAY2"}, {"name", "DELL P2419H"}}})}};
  const Json analysis = analysis_answer();
  Json nv_rows = Json::array();
  for (int i = 0; i < 34; ++i) nv_rows.push_back(Json{{"id", "nv_" + std::to_string(i)}, {"status", "green"}});
  auto& seams = tervalune::game_check_seams();
  // The lambdas that capture by reference read this function's locals and return copies, so a run
  // can change its answer without altering the next run's input; the copying is part of the
  // measured time.
  seams.display_modes = [&] { return displays; };
  seams.devices_info = [&] { return devices; };
  seams.analyze_game_config = [&](const Json&, const Json&) { return analysis; };
  seams.dlss_recommendation = [] {
    return Json{{"fps", 188}, {"low1", 121}, {"spm", 1.4}, {"sp", Json::array({20, 30, 50})}, {"limit", "gpu"}};
  };
  // An engaged optional around an empty list: the query worked and found no sessions, which
  // differs from `nullopt`.
  seams.encoder_sessions = [] { return std::optional(std::vector<std::uint32_t>{}); };
  seams.open_drs_session = [] { return std::expected<tervalune::DrsSession, std::string>(tervalune::DrsSession{}); };
  seams.load_nv_blocked = [] { return std::set<std::string>{}; };
  // Besides returning the 34 rows, this writes into the caller's context; the limit of 237 equals
  // the `fps_cap` of the settings analysis.
  seams.nvidia_driver_checks = [&](Json& ctx, const tervalune::DrsSession&, const std::set<std::string>&) {
    ctx["frl"] = 237;
    ctx["vsync_forced"] = false;
    return std::expected<Json, std::string>(nv_rows);
  };

  const Json config = Json{{"bios_check_online", false}, {"_cfg_game_name", "Black Ops 7"}};
  const Json gpu = Json{{"name", "NVIDIA GeForce RTX 4070"}, {"driver", "566.36"}, {"vram_total", 12878610432LL}};
  // Kept outside the loop so that the counter can report the row count of the last run.
  std::size_t rows = 0;
  for (auto _ : state) {
    Json result = tervalune::run_system_checks(config, std::nullopt, gpu);
    rows = result["checks"].size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["rows"] = static_cast<double>(rows);

  // Fresh seams drop the lambdas that refer to locals here; left in place, they would dangle once
  // the function returns.
  seams = tervalune::GameCheckSeams{};
  run_seams = tervalune::CheckRunSeams{};
  norvane::set_command_runner_for_tests(nullptr);
  std::error_code ec;
  // The overload with an error code does not throw, so a folder that cannot be removed does not
  // end the benchmark.
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_WholeCheckRun)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
