// Processor times and memory from /proc; the counter is CLOCK_MONOTONIC in nanoseconds.
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "norvane-core/system/sysperf.h"

namespace norvane {

namespace {

// Supplies the Linux side of PerfSystem by reading /proc afresh on each call and handing the text
// to the shared parsers. A file that cannot be opened reads as empty text, which the parsers turn
// into an empty list or no memory status.
std::string read_proc_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  if (f) ss << f.rdbuf();
  return ss.str();
}

}  // namespace

std::vector<ProcessorTimes> PerfSystem::processor_times() {
  return parse_proc_stat_cpus(read_proc_file("/proc/stat"), sysconf(_SC_CLK_TCK));
}

std::optional<MemoryStatus> PerfSystem::memory_status() { return parse_meminfo(read_proc_file("/proc/meminfo")); }

std::uint64_t PerfSystem::counter() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Must match the nanosecond unit that counter() returns.
std::uint64_t PerfSystem::counter_frequency() { return 1'000'000'000u; }

}  // namespace norvane
