// A machine for the engine's tests: its processes, processor times, memory and counter are what
// the test says, and reading the process list can take as long as the test wants.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/backend.h"
#include "base/engine.h"
#include "engine/engine_play.h"
#include "engine/engine_state.h"
#include "session/closeapps.h"
#include "slimming/slimstore.h"
#include "slimming/winslim.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/sysperf.h"

namespace tervalune::testing {

struct FakeMachine final : norvane::ProcessSystem, norvane::PerfSystem {
  std::vector<norvane::ProcessInfo> processes;
  std::set<std::uint32_t> running;  // pids that answer as still running
  std::vector<norvane::ProcessorTimes> times;
  std::optional<norvane::MemoryStatus> memory = norvane::MemoryStatus{16ull << 30, 6ull << 30};
  std::uint64_t ticks = 0, frequency = 10'000'000;
  unsigned processors = 8;
  int lists = 0;
  int name_lists = 0;
  std::function<void()> on_list;
  std::map<std::uint32_t, std::string> command_lines;  // pids without one cannot be read
  std::set<std::uint32_t> unreadable_images;
  std::map<std::uint32_t, std::string> images;  // image paths other than "C:\Juegos\<pid>.exe"
  std::vector<std::uint32_t> lowered;  // pids set below normal with power throttling

  FakeMachine() {
    norvane::set_process_system_for_tests(this);
    norvane::set_perf_system_for_tests(this);
  }
  ~FakeMachine() override {
    norvane::set_process_system_for_tests(nullptr);
    norvane::set_perf_system_for_tests(nullptr);
  }

  norvane::ProcessInfo& add(std::uint32_t pid, const std::string& name, std::uint64_t working_set = 0) {
    norvane::ProcessInfo p;
    p.pid = pid;
    p.name = name;
    p.working_set = working_set;
    p.create_time = 1000 + pid;
    p.thread_count = 4;
    processes.push_back(p);
    running.insert(pid);
    return processes.back();
  }
  void remove(std::uint32_t pid) {
    std::erase_if(processes, [&](const auto& p) { return p.pid == pid; });
    running.erase(pid);
  }

  std::vector<norvane::ProcessInfo> list_nt(std::optional<std::uint32_t>, norvane::ProcessCounters) override {
    ++lists;
    if (on_list) on_list();
    return processes;
  }
  std::vector<norvane::ProcessEntry> list_toolhelp() override {
    ++name_lists;
    std::vector<norvane::ProcessEntry> out;
    for (const auto& p : processes) out.push_back({p.name, p.pid});
    return out;
  }
  std::optional<std::string> image_path(std::uint32_t pid) override {
    if (unreadable_images.contains(pid)) return std::nullopt;
    if (const auto it = images.find(pid); it != images.end()) return it->second;
    return "C:\\Juegos\\" + std::to_string(pid) + ".exe";
  }
  std::optional<std::string> command_line(std::uint32_t pid) override {
    const auto it = command_lines.find(pid);
    if (it == command_lines.end()) return std::nullopt;
    return it->second;
  }
  void set_priority(std::uint32_t pid, bool power_throttling) override {
    if (power_throttling) lowered.push_back(pid);
  }
  bool is_running(std::uint32_t pid) override { return running.contains(pid); }
  bool is_elevated() override { return false; }

  std::vector<norvane::ProcessorTimes> processor_times() override { return times; }
  std::optional<norvane::MemoryStatus> memory_status() override { return memory; }
  std::uint64_t counter() override { return ticks; }
  std::uint64_t counter_frequency() override { return frequency; }
  unsigned logical_processors() override { return processors; }
};

// A fresh engine record over a new shared block, writing into `data_dir`.
// The play-time switches (pausing services, closing apps, silencing notifications when another
// test has published a backend) read as off and their threads never start: the engine's tests
// follow the engine alone.
inline EngineState test_engine_state(const std::filesystem::path& data_dir) {
  slim_state_change([](Json& doc) {
    doc["pause_on"] = false;
    doc["close_on"] = false;
  });
  if (const auto backend = backend_state(); backend && *backend && (*backend)->engine_shared)
    edit_settings((*backend)->engine_shared, [](Json& settings) { settings["notif_quiet"] = false; });
  set_pause_thread_starter_for_tests([](std::function<void()>) {});
  set_closeapps_thread_starter_for_tests([](std::function<void()>) {});
  // The game-mode banner's thread sleeps on the test's clock: a test that wants it sets its own starter.
  set_play_thread_starter_for_tests([](std::function<void()>) {});
  EngineState s;
  s.shared = std::make_shared<EngineShared>();
  s.data_dir = data_dir;
  s.capture.data_dir = data_dir;
  // No sensor program is started: its thread sleeps on the test's clock and would move it.
  s.config["auto_start_lhm"] = false;
  return s;
}

}  // namespace tervalune::testing
