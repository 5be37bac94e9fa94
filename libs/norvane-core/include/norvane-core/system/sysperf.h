// Machine-wide load figures the monitoring engine samples every tick: the times of each logical
// processor, the physical memory status and a high-resolution counter. One implementation per
// target; the record parsers are shared and pure so both layouts are tested everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace norvane {

// One logical processor's accumulated times, in 100-ns units. `kernel` includes `idle`.
struct ProcessorTimes {
  std::int64_t idle = 0;
  std::int64_t kernel = 0;
  std::int64_t user = 0;
  std::int64_t dpc = 0;
  std::int64_t interrupt = 0;
  bool operator==(const ProcessorTimes&) const = default;
};

struct MemoryStatus {
  std::uint64_t total = 0;      // physical bytes
  std::uint64_t available = 0;  // physical bytes
};

// The per-processor performance records of the native information query (class 8): 48 bytes
// each, idle, kernel and user time, DPC and interrupt time, the interrupt count. A buffer
// shorter than one record gives none.
inline constexpr std::uint32_t kProcessorPerformanceClass = 8;
inline constexpr std::size_t kProcessorPerformanceRecord = 48;
std::vector<ProcessorTimes> parse_processor_performance(const std::uint8_t* buf, std::size_t len);

// The `cpuN` lines of /proc/stat (the aggregate `cpu` line is skipped), counted in `ticks_per_sec`
// units and converted to 100-ns units: idle = idle + iowait, kernel = system + irq + softirq +
// steal + idle + iowait, user = user + nice, DPC = softirq, interrupt = irq.
std::vector<ProcessorTimes> parse_proc_stat_cpus(std::string_view text, long ticks_per_sec);

// MemTotal and MemAvailable of /proc/meminfo (kB); nothing when either is missing.
std::optional<MemoryStatus> parse_meminfo(std::string_view text);

// The facilities, replaceable by tests. Every method is the real system.
struct PerfSystem {
  virtual ~PerfSystem() = default;
  // Empty when the times cannot be read.
  virtual std::vector<ProcessorTimes> processor_times();
  virtual std::optional<MemoryStatus> memory_status();
  // The high-resolution counter and its ticks per second (0 when there is none).
  virtual std::uint64_t counter();
  virtual std::uint64_t counter_frequency();
  // Active logical processors over all groups, at least 1.
  virtual unsigned logical_processors();
};
PerfSystem& perf_system();
void set_perf_system_for_tests(PerfSystem* fake);  // nullptr restores the real one

// `counter` converted to 100-ns units without overflow; 0 when `frequency` is 0.
std::uint64_t counter_to_100ns(std::uint64_t counter, std::uint64_t frequency);

}  // namespace norvane
