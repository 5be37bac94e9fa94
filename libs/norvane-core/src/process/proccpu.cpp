// Per-process CPU sampling.
#include "norvane-core/process/proccpu.h"

#include <algorithm>

#include "norvane-core/system/sysperf.h"

namespace norvane {

// The first call only fills the sampler and returns an empty map; percentages need two samples.
ProcessCpuMap sample_process_cpu(ProcessCpuSampler& sampler, const std::vector<ProcessInfo>& list) {
  auto& sys = perf_system();
  const std::uint64_t now = counter_to_100ns(sys.counter(), sys.counter_frequency());
  const std::uint64_t elapsed = now > sampler.previous_time ? now - sampler.previous_time : 0;
  const double n = std::max(1u, sys.logical_processors());
  const bool measuring = elapsed > 0 && sampler.previous_time != 0;
  const double span = n * static_cast<double>(elapsed);

  ProcessCpuMap out;
  std::unordered_map<std::uint32_t, ProcessCpuSampler::Seen> seen;
  seen.reserve(list.size());
  for (const auto& p : list) {
    if (measuring) {
      auto it = sampler.previous.find(p.pid);
      // A pid can be reused, so the creation time must match too.
      if (it != sampler.previous.end() && it->second.create_time == p.create_time) {
        const double delta = std::max<std::int64_t>(0, p.cpu_time - it->second.cpu_time);
        // With 4 processors and 10,000,000 units elapsed the span is 40,000,000; a process that
        // used 20,000,000 gets 50.
        out.insert_or_assign(p.pid, std::min(100.0, delta * 100.0 / span));
      }
    }
    seen.insert_or_assign(p.pid, ProcessCpuSampler::Seen{p.create_time, p.cpu_time});
  }
  // Replacing the whole map drops the processes that have ended.
  sampler.previous = std::move(seen);
  sampler.previous_time = now;
  return out;
}

}  // namespace norvane
