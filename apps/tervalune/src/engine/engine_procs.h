// The engine's process list and per-process CPU use: two successive process snapshots give each
// process's share of the whole machine (all logical processors together are 100 %).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "json.h"
#include "processes.h"

namespace tervalune {

using norvane::Json;
using norvane::ProcessInfo;

// pid → CPU percent of the whole machine (0..100), only for processes seen on both calls with the
// same creation time.
using ProcessCpuMap = std::unordered_map<std::uint32_t, double>;

struct ProcessCpuSampler {
  struct Seen {
    std::int64_t create_time = 0;
    std::int64_t cpu_time = 0;
  };
  std::unordered_map<std::uint32_t, Seen> previous;
  std::uint64_t previous_time = 0;  // 100-ns units of the high-resolution counter; 0 = never called
};

// The engine's own copy of the running processes and its pid index (the later duplicate wins).
struct ProcessTable {
  std::vector<ProcessInfo> list;
  std::unordered_map<std::uint32_t, std::string> names;
};

// A fresh snapshot (thread ids only for `threads_of`) replaces the list and its index.
void refresh_process_list(ProcessTable& table, std::optional<std::uint32_t> threads_of,
                          norvane::ProcessCounters counters = norvane::ProcessCounters::Every);

// Measures against the sampler's previous call and remembers this one. The first call, a counter
// without frequency and a process whose pid was reused give no entry.
ProcessCpuMap sample_process_cpu(ProcessCpuSampler& sampler, const std::vector<ProcessInfo>& list);

// One row of the top list: the ranking values and {name, cpu, ram_mb, pid}.
struct TopRow {
  double cpu = 0;
  double ram_mb = 0;
  Json row;
};
// Every ordinary process (pid above 4) that has a CPU figure, in list order; the caller ranks.
std::vector<TopRow> top_processes_by_ram(const std::vector<ProcessInfo>& list, const ProcessCpuMap& cpu);

// One row of the background-spike list: cpu − avg and {name, cpu, avg}.
struct BackgroundRow {
  double rank = 0;
  Json row;
};
// Every measured process outside `excluded` that is listed and has a baseline; no defined order.
std::vector<BackgroundRow> background_cpu_rows(const ProcessCpuMap& cpu, const std::unordered_set<std::uint32_t>& excluded,
                                               const std::vector<ProcessInfo>& list,
                                               const std::unordered_map<std::uint32_t, double>& baseline);

// A finite number, else JSON null.
Json finite_or_null(double v);

}  // namespace tervalune
