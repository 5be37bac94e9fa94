// Processor times from the native information query (class 8), memory from
// GlobalMemoryStatusEx, the counter from QueryPerformanceCounter.
#include <windows.h>

#include "norvane-core/process/processes.h"
#include "norvane-core/system/sysperf.h"

namespace norvane {

// Supplies the Windows side of PerfSystem from system calls, with only the processor records going
// through a shared parser. A failed call shows up as an empty list, no value or 0, depending on
// the method.
std::vector<ProcessorTimes> PerfSystem::processor_times() {
  auto buf = query_system_information(kProcessorPerformanceClass, 3072);
  if (!buf) return {};
  return parse_processor_performance(buf->data(), buf->size());
}

std::optional<MemoryStatus> PerfSystem::memory_status() {
  MEMORYSTATUSEX ms{};
  // The call fails unless the structure's size is set first.
  ms.dwLength = sizeof ms;
  if (!GlobalMemoryStatusEx(&ms)) return std::nullopt;
  return MemoryStatus{ms.ullTotalPhys, ms.ullAvailPhys};
}

std::uint64_t PerfSystem::counter() {
  LARGE_INTEGER v{};
  if (!QueryPerformanceCounter(&v)) return 0;
  return static_cast<std::uint64_t>(v.QuadPart);
}

std::uint64_t PerfSystem::counter_frequency() {
  LARGE_INTEGER v{};
  // A result of 0 makes counter_to_100ns return 0 instead of dividing by it.
  if (!QueryPerformanceFrequency(&v) || v.QuadPart < 1) return 0;
  return static_cast<std::uint64_t>(v.QuadPart);
}

}  // namespace norvane
