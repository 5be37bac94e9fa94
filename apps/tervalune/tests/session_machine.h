// A machine for the game-session tests: its processes and their priority classes, throttling,
// default CPU sets and trims as the test gives them; a process opens while it is listed.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process_rows.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/process/proctune.h"

namespace tervalune::testing {

using norvane::ProcessInfo;
using norvane::testing::proc;

inline constexpr std::uint32_t kNormal = 0x20, kIdle = 0x40, kBelow = 0x4000, kHigh = 0x80;

// A machine whose processes and their tuning the test controls. A process opens while listed.
struct SessionMachine : norvane::ProcessSystem {
  struct Tuning {
    std::uint32_t cls = kNormal;
    bool throttled = false;
    std::vector<std::uint32_t> cpu_sets;
    int trims = 0;
    std::uint64_t working_set_after_trim = 0;
  };
  std::mutex lock;
  std::vector<ProcessInfo> list;
  std::map<std::uint32_t, Tuning> tuning;
  std::vector<std::uint8_t> records = norvane::cpu_set_records_for({0, 1, 2, 3}, std::string_view("2-3"),
                                                                   std::string_view("0-1"));
  // Setting this class waits first (a restore still on its way).
  std::optional<std::uint32_t> slow_class;

  // Not the test program's real id, which may be any small number (under Wine often 32, 36, 40…).
  std::uint32_t own_pid() override { return 4'000'000'000u; }
  void add(std::uint32_t pid, std::string name, std::uint32_t parent = 0, std::uint64_t ws = 0) {
    ProcessInfo p = proc(pid, std::move(name), parent);
    p.create_time = 1000 + pid;
    p.working_set = ws;
    list.push_back(p);
  }
  bool listed(std::uint32_t pid) {
    for (const auto& p : list)
      if (p.pid == pid) return true;
    return false;
  }
  // Lists handed out once each before `list` (successive samples of a view).
  std::vector<std::vector<ProcessInfo>> next_lists;
  std::vector<ProcessInfo> list_nt(std::optional<std::uint32_t>, norvane::ProcessCounters) override {
    std::lock_guard g(lock);
    if (next_lists.empty()) return list;
    auto next = std::move(next_lists.front());
    next_lists.erase(next_lists.begin());
    return next;
  }
  std::vector<norvane::ProcessEntry> list_toolhelp() override { return {}; }
  std::optional<std::string> command_line(std::uint32_t) override { return std::nullopt; }
  std::optional<std::string> image_path(std::uint32_t) override { return std::nullopt; }
  std::optional<std::uint32_t> priority_class(std::uint32_t pid) override {
    std::lock_guard g(lock);
    if (!listed(pid)) return std::nullopt;
    return tuning[pid].cls;
  }
  bool set_priority_class(std::uint32_t pid, std::uint32_t cls) override {
    if (slow_class == cls) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard g(lock);
    if (!listed(pid)) return false;
    tuning[pid].cls = cls;
    return true;
  }
  bool set_power_throttling(std::uint32_t pid, bool on) override {
    std::lock_guard g(lock);
    tuning[pid].throttled = on;
    return listed(pid);
  }
  std::optional<std::uint32_t> default_cpu_set_count(std::uint32_t pid) override {
    std::lock_guard g(lock);
    if (!listed(pid)) return std::nullopt;
    return static_cast<std::uint32_t>(tuning[pid].cpu_sets.size());
  }
  bool set_default_cpu_sets(std::uint32_t pid, const std::vector<std::uint32_t>& ids) override {
    std::lock_guard g(lock);
    tuning[pid].cpu_sets = ids;
    return listed(pid);
  }
  bool empty_working_set(std::uint32_t pid) override {
    std::lock_guard g(lock);
    if (!listed(pid)) return false;
    ++tuning[pid].trims;
    for (auto& p : list)
      if (p.pid == pid) p.working_set = tuning[pid].working_set_after_trim;
    return true;
  }
  std::optional<std::vector<std::uint8_t>> cpu_set_records() override { return records; }
};

}  // namespace tervalune::testing
