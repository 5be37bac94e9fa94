// The engine's process list and its CPU views.
#include "engine/engine_procs.h"

#include <algorithm>
#include <cmath>

namespace tervalune {

using norvane::ProcessCpuMap;

// JSON has no NaN or infinity, so those become null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

void refresh_process_list(ProcessTable& table, std::optional<std::uint32_t> threads_of,
                          norvane::ProcessCounters counters) {
  table.list = norvane::list_processes_nt(threads_of, counters);
  // Built from the new list and swapped in whole, so names of processes that have ended do not
  // linger.
  std::unordered_map<std::uint32_t, std::string> names;
  names.reserve(table.list.size());
  for (const auto& p : table.list) names.insert_or_assign(p.pid, p.name);
  table.names = std::move(names);
}

std::vector<TopRow> top_processes_by_ram(const std::vector<ProcessInfo>& list, const ProcessCpuMap& cpu) {
  std::vector<TopRow> out;
  // Without CPU figures no row could qualify.
  if (cpu.empty()) return out;
  for (const auto& p : list) {
    // On Windows, pid 0 is the idle process and pid 4 is System.
    if (p.pid <= 4) continue;
    auto it = cpu.find(p.pid);
    if (it == cpu.end()) continue;
    // Bytes to MiB with the fraction kept: 1,572,864 gives 1.5.
    const double ram_mb = static_cast<double>(p.working_set) / 1048576.0;
    Json row = Json::object();
    row["name"] = p.name;
    row["cpu"] = finite_or_null(it->second);
    row["ram_mb"] = ram_mb;
    row["pid"] = p.pid;
    // The ranking value is the raw share, even where the row shows null for it.
    out.push_back({it->second, ram_mb, std::move(row)});
  }
  return out;
}

std::vector<BackgroundRow> background_cpu_rows(const ProcessCpuMap& cpu, const std::unordered_set<std::uint32_t>& excluded,
                                               const std::vector<ProcessInfo>& list,
                                               const std::unordered_map<std::uint32_t, double>& baseline) {
  std::vector<BackgroundRow> out;
  for (const auto& [pid, pct] : cpu) {
    if (excluded.contains(pid)) continue;
    auto proc = std::find_if(list.begin(), list.end(), [pid = pid](const ProcessInfo& p) { return p.pid == pid; });
    if (proc == list.end()) continue;
    auto avg = baseline.find(pid);
    // A process without a baseline is skipped. Measured against 0, its whole share would count as
    // a spike.
    if (avg == baseline.end()) continue;
    Json row = Json::object();
    row["name"] = proc->name;
    row["cpu"] = finite_or_null(pct);
    row["avg"] = finite_or_null(avg->second);
    // 12 % now against an average of 3 % ranks 9; a process below its average ranks negative.
    out.push_back({pct - avg->second, std::move(row)});
  }
  return out;
}

}  // namespace tervalune
