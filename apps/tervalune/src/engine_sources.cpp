// The sensor sources the engine's sample reads.
#include "engine_sources.h"

#include "engine_state.h"
#include "lhm.h"

namespace tervalune {

namespace {
LhmFetcher& fetcher_cell() {
  static LhmFetcher f;
  return f;
}
}  // namespace

void set_lhm_fetcher_for_tests(LhmFetcher fetcher) { fetcher_cell() = std::move(fetcher); }

std::unique_ptr<GpuCounters> open_gpu_counters() {
  // The GPU counter set (performance counters of the GPU engines and adapter memory) arrives with
  // the sensor sources.
  return nullptr;
}

void lhm_fetch_step(EngineState& s) {
  // The count before this call's increment.
  const std::uint64_t calls_before = s.sample_calls == 0 ? 0 : s.sample_calls - 1;
  if (calls_before % 2 == 1 && s.lhm_reading) return;
  const auto url_it = s.config.find("lhm_url");
  const Json url = url_it != s.config.end() ? *url_it : Json(nullptr);
  s.lhm_reading = fetcher_cell() ? fetcher_cell()(url) : norvane::lhm_fetch_reading(url);
  s.lhm_answered->set(s.lhm_reading.has_value());
}

std::optional<std::filesystem::path> find_lhm_folder(const std::filesystem::path&) {
  // The LibreHardwareMonitor launcher arrives with the sensor sources.
  return std::nullopt;
}

}  // namespace tervalune
