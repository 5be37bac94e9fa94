// The program's own processes and the apps table's resolution over 400 processes (5 browsers, the
// program with a browser window) and 60 table entries, with command lines and image paths given
// by a fake process layer. The engine's footprint scan runs the first on its ticks.
#include <benchmark/benchmark.h>

#include <string>

#include "session/gamesession.h"
#include "session/playapps.h"
#include "norvane-core/process/processes.h"

namespace {

using norvane::ProcessInfo;

// Both answers are worked out from the pid alone, so the fake gives the same machine on every run.
// Pid 2005 gets C:\Program Files\Vendor5\bin\x64\proc2005.exe, as 2005 % 50 is 5.
struct FakeMachine : norvane::ProcessSystem {
  std::optional<std::string> command_line(std::uint32_t pid) override {
    // Pid 1001 is the one browser started by the program (its parent is 1000), and the only one
    // whose command line has the program's data folder.
    if (pid == 1001) return R"("C:\Program Files\Edge\msedge.exe" --user-data-dir="C:\Tervalune\data\ventana" --app=x)";
    return R"(chrome.exe --user-data-dir=C:\Users\u\AppData\Local\Google\Chrome\User Data --no-first-run)";
  }
  std::optional<std::string> image_path(std::uint32_t pid) override {
    return R"(C:\Program Files\Vendor)" + std::to_string(pid % 50) + R"(\bin\x64\proc)" + std::to_string(pid) + ".exe";
  }
};

std::vector<ProcessInfo> processes() {
  std::vector<ProcessInfo> list;
  auto add = [&](std::uint32_t pid, std::string name, std::uint32_t parent) {
    ProcessInfo p;
    p.pid = pid;
    p.name = std::move(name);
    p.parent_pid = parent;
    list.push_back(std::move(p));
  };
  add(1000, "tervalune.exe", 500);
  add(1001, "msedge.exe", 1000);
  for (std::uint32_t i = 0; i < 4; ++i) add(1002 + i, i % 2 ? "chrome.exe" : "msedge.exe", 600);
  // The loop stops on the list's size, not on i: six processes are there already, so 394 are
  // added, pids 2000 to 2393. Every third has a parent in this range (2006 under 2003, itself
  // under 2001), which gives chains of ancestors; pid 2000 is its own parent.
  for (std::uint32_t i = 0; list.size() < 400; ++i)
    add(2000 + i, "proc" + std::to_string(2000 + i) + ".exe", i % 3 == 0 ? 2000 + i / 2 : 700);
  return list;
}

std::vector<tervalune::AppEntry> entries() {
  std::vector<tervalune::AppEntry> list;
  for (int i = 0; i < 60; ++i) {
    tervalune::AppEntry e;
    e.id = "app" + std::to_string(i);
    // The first name exists in the list for each of the 60 entries (proc2000.exe to proc2295.exe,
    // in steps of 5); no listed process has a name starting with "tool".
    e.exes = {"proc" + std::to_string(2000 + i * 5) + ".exe", "tool" + std::to_string(i) + "*"};
    // Lower case here against "Vendor" in the fake's image paths.
    if (i % 4 == 0) e.dir = R"(c:\program files\vendor)" + std::to_string(i);
    e.affinity = i % 2 == 0;
    e.priority = i % 3 == 0;
    e.close = i % 10 == 0;
    list.push_back(std::move(e));
  }
  return list;
}

void BM_SnapshotProcesses(benchmark::State& state) {
  FakeMachine fake;
  // The list is built outside the timed loop, so only the snapshot is measured.
  norvane::set_process_system_for_tests(&fake);
  const auto list = processes();
  for (auto _ : state) benchmark::DoNotOptimize(norvane::snapshot_processes(list));
  // The fake lives on this function's stack, so the process layer must let go of it before
  // returning.
  norvane::set_process_system_for_tests(nullptr);
}
BENCHMARK(BM_SnapshotProcesses)->Unit(benchmark::kMicrosecond);

void BM_RunningPidsForApps(benchmark::State& state) {
  FakeMachine fake;
  norvane::set_process_system_for_tests(&fake);
  const auto list = processes();
  const auto table = entries();
  for (auto _ : state) benchmark::DoNotOptimize(tervalune::running_pids_for_entries(table, list));
  norvane::set_process_system_for_tests(nullptr);
}
BENCHMARK(BM_RunningPidsForApps)->Unit(benchmark::kMicrosecond);

}  // namespace

