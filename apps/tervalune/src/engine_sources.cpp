// Absent forms of the sensor sources that are not built yet.
#include "engine_sources.h"

namespace tervalune {

std::unique_ptr<GpuCounters> open_gpu_counters() {
  // The GPU counter set (performance counters of the GPU engines and adapter memory) arrives with
  // the sensor sources.
  return nullptr;
}

void lhm_fetch_step(EngineState&) {
  // The LibreHardwareMonitor fetch arrives with the sensor sources: no cached reading until then.
}

std::optional<std::filesystem::path> find_lhm_folder(const std::filesystem::path&) {
  // The LibreHardwareMonitor launcher arrives with the sensor sources.
  return std::nullopt;
}

}  // namespace tervalune
