// The engine's process list and its per-process CPU views: the top list and the background-spike
// rows over the shares the CPU sampler (norvane-core/process/proccpu.h) measures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "norvane-core/process/proccpu.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
using norvane::ProcessInfo;

// The engine's own copy of the running processes and its pid index (the later duplicate wins).
struct ProcessTable {
  std::vector<ProcessInfo> list;
  std::unordered_map<std::uint32_t, std::string> names;
};

// A fresh snapshot (thread ids only for `threads_of`) replaces the list and its index.
void refresh_process_list(ProcessTable& table, std::optional<std::uint32_t> threads_of,
                          norvane::ProcessCounters counters = norvane::ProcessCounters::Every);

// One row of the top list: the ranking values and {name, cpu, ram_mb, pid}.
struct TopRow {
  double cpu = 0;
  double ram_mb = 0;
  Json row;
};
// Every ordinary process (pid above 4) that has a CPU figure, in list order; the caller ranks.
std::vector<TopRow> top_processes_by_ram(const std::vector<ProcessInfo>& list, const norvane::ProcessCpuMap& cpu);

// One row of the background-spike list: cpu − avg and {name, cpu, avg}.
struct BackgroundRow {
  double rank = 0;
  Json row;
};
// Every measured process outside `excluded` that is listed and has a baseline; no defined order.
std::vector<BackgroundRow> background_cpu_rows(const norvane::ProcessCpuMap& cpu, const std::unordered_set<std::uint32_t>& excluded,
                                               const std::vector<ProcessInfo>& list,
                                               const std::unordered_map<std::uint32_t, double>& baseline);

// A finite number, else JSON null.
Json finite_or_null(double v);

}  // namespace tervalune
