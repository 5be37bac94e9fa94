// Per-process CPU use: two successive process snapshots give each process's share of the whole
// machine (all logical processors together are 100 %). The engine's tick and the game session's
// view each keep a sampler of their own; the sampler is a plain value, no lock and no shared state.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "norvane-core/process/processes.h"

namespace norvane {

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

// Measures against the sampler's previous call and remembers this one. The first call, a counter
// without frequency and a process whose pid was reused give no entry.
ProcessCpuMap sample_process_cpu(ProcessCpuSampler& sampler, const std::vector<ProcessInfo>& list);

}  // namespace norvane
