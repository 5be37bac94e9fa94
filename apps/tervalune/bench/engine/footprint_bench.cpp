// The built program's own footprint while a game runs: a scratch copy of the program folder is
// started with a process list of its own holding 400 sleeping processes, a pretend game `cod.exe`
// and the stand-in frame source, and its processor time (percent of one core, the stand-ins
// counted apart) and wake-ups per second (context switches of all its threads) are measured.
// TERVALUNE_FOOTPRINT_SECS sets the measured time (60 by default) and
// TERVALUNE_FOOTPRINT_WARMUP_SECS the time left to the start-up work first (15 by default).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "built_program.h"
#include "http_client.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/json.h"
#include "norvane-core/text/numtext.h"
#include "tervalune_test_paths.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

double env_secs(const char* name, double fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const double d = std::strtod(v, &end);
  return end && *end == '\0' && d > 0 ? d : fallback;
}

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// utime + stime of one process, in seconds.
std::optional<double> cpu_secs(int pid) {
  const auto text = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text->substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Context switches (voluntary + nonvoluntary) of each thread of the process.
std::map<int, unsigned long long> switches_by_thread(int pid) {
  std::map<int, unsigned long long> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const auto text = read_text(task.path() / "status");
    if (!text) continue;
    unsigned long long n = 0;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line))
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
        n += std::stoull(line.substr(line.find(':') + 1));
    out[std::stoi(task.path().filename().string())] = n;
  }
  return out;
}

double rss_mb(int pid) {
  const auto text = read_text("/proc/" + std::to_string(pid) + "/status");
  if (!text) return 0;
  const auto at = text->find("VmRSS:");
  if (at == std::string::npos) return 0;
  return std::strtod(text->c_str() + at + 6, nullptr) / 1024.0;
}

// Processes whose executable lies in `folder`: the program and the stand-ins it started.
std::map<int, fs::path> processes_in(const fs::path& folder) {
  std::map<int, fs::path> out;
  std::error_code ec;
  const std::string prefix = folder.string() + "/";
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name[0] < '1' || name[0] > '9') continue;
    std::error_code lec;
    const fs::path exe = fs::read_symlink(e.path() / "exe", lec);
    if (!lec && exe.string().starts_with(prefix)) out[std::stoi(name)] = exe;
  }
  return out;
}

// The program folder without its data folder, which a run of the program fills (the app window's
// browser profile leaves links there that point nowhere); a link elsewhere is copied as a link.
void copy_program_folder(const fs::path& from, const fs::path& to) {
  fs::create_directories(to / "data");
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.path().filename() == "data") continue;
    fs::copy(entry.path(), to / entry.path().filename(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
}

struct Scenario {
  bool game = false;
  int fps = 144;
  bool overlay = false;
};

void footprint(benchmark::State& state, Scenario sc) {
  const auto built = tervalune::testing::built_program();
  if (!built) {
    state.SkipWithError("the program is not built");
    return;
  }
  const double secs = env_secs("TERVALUNE_FOOTPRINT_SECS", 60);
  const double warmup = env_secs("TERVALUNE_FOOTPRINT_WARMUP_SECS", 15);
  norvane::testing::ScratchDir dir;
  const fs::path program_dir = dir.path() / "program";
  copy_program_folder(built->parent_path(), program_dir);
  const fs::path program = program_dir / built->filename();
  {
    std::ofstream(dir.path() / "pm.json") << "{\"fps\": " << sc.fps << "}";
  }
  const auto port = tervalune::testing::free_port();
  // The launcher runs inside the program's own process list: the sleepers, the game, the program.
  const fs::path launcher = dir.path() / "launch.sh";
  {
    std::ofstream f(launcher);
    f << "trap 'kill -KILL 0' TERM\n"
      << "for i in $(seq 400); do sleep 100000 & done\n";
    if (sc.game) f << "cp /bin/sleep '" << (dir.path() / "cod.exe").string() << "'\n'" << (dir.path() / "cod.exe").string() << "' 100000 &\n";
    f << "TERVALUNE_STATE_DIR='" << (dir.path() / "estado").string() << "' ";
    f << "TERVALUNE_PM_STANDIN='" << (dir.path() / "pm.json").string() << "' '" << program.string()
      << "' --no-elevate --no-window --no-tray --port " << port << " &\nwait $!\n";
  }
  norvane::testing::ChildProcess child("/bin/bash", {TERVALUNE_OWN_PROCESSES_SH, "/bin/bash", launcher.string()});
  const auto stop = [&] {
    if (child.running()) ::kill(static_cast<pid_t>(child.pid()), SIGTERM);
    child.wait_exit(std::chrono::seconds(10));
  };

  // The program's token, then the overlay switched on.
  std::string token;
  for (int i = 0; i < 150 && token.empty(); ++i) {
    try {
      tervalune::testing::HttpClient c(port);
      const auto page = c.request("GET", "/");
      static const std::regex kToken(R"re(name="tervalune-token" content="([0-9a-f]{32})")re");
      std::smatch m;
      if (std::regex_search(page.body, m, kToken)) token = m[1];
    } catch (...) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  if (token.empty()) {
    stop();
    state.SkipWithError("the program did not serve its page");
    return;
  }
  if (sc.overlay) {
    tervalune::testing::HttpClient c(port);
    const auto r = c.request("POST", "/api/overlay", {{"X-Token", token}, {"Content-Type", "application/json"}},
                             R"({"action":"on"})");
    const auto doc = norvane::parse_json_text(r.body);
    if (!doc || !doc->is_object() || !doc->contains("ok") || (*doc)["ok"] != true) {
      stop();
      state.SkipWithError(("the overlay did not switch on: " + r.body).c_str());
      return;
    }
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(warmup));

  const auto own = processes_in(program_dir);
  int pid = 0;
  for (const auto& [p, exe] : own)
    if (exe == program) pid = p;
  if (!pid) {
    stop();
    state.SkipWithError("the program did not stay up");
    return;
  }
  bool frames = false;
  for (const auto& [p, exe] : own) frames = frames || exe.filename() == "presentmon.exe";
  // With the overlay on, the game's frames are measured: the frame source must be running.
  if (sc.game && sc.overlay && !frames) {
    stop();
    state.SkipWithError("the frame source did not start: the game was not detected");
    return;
  }

  for (auto _ : state) {
    const auto standins = [&] {
      double sum = 0;
      for (const auto& [p, exe] : processes_in(program_dir))
        if (p != pid) sum += cpu_secs(p).value_or(0);
      return sum;
    };
    const auto cpu0 = cpu_secs(pid);
    const double standins0 = standins();
    const auto switches0 = switches_by_thread(pid);
    const auto t0 = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(secs));
    const auto cpu1 = cpu_secs(pid);
    const double standins1 = standins();
    const auto switches1 = switches_by_thread(pid);
    const double wall = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    if (!cpu0 || !cpu1) {
      state.SkipWithError("the program ended during the measurement");
      break;
    }
    // A thread that ended meanwhile takes its switches with it; a new one counts from zero.
    unsigned long long woke = 0;
    for (const auto& [tid, n] : switches1) {
      const auto before = switches0.find(tid);
      woke += before == switches0.end() ? n : n - std::min(n, before->second);
    }
    state.counters["cpu_pct_of_one_core"] = (*cpu1 - *cpu0) * 100.0 / wall;
    // The live page's unit: all logical processors together are 100 %.
    state.counters["cpu_pct_of_machine"] = (*cpu1 - *cpu0) * 100.0 / wall / static_cast<double>(norvane::cpu_count());
    state.counters["wakeups_per_s"] = static_cast<double>(woke) / wall;
    state.counters["standins_cpu_pct"] = (standins1 - standins0) * 100.0 / wall;
    state.counters["threads"] = static_cast<double>(switches1.size());
    state.counters["rss_mb"] = rss_mb(pid);
    state.counters["frame_source"] = frames ? 1 : 0;
    state.SetIterationTime(wall);
  }
  stop();
}

BENCHMARK_CAPTURE(footprint, game_144fps_overlay_on, Scenario{true, 144, true})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(footprint, game_240fps_overlay_on, Scenario{true, 240, true})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(footprint, game_144fps_overlay_off, Scenario{true, 144, false})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(footprint, idle_no_game, Scenario{false, 144, false})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
