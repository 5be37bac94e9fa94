// The sensor sources the engine's sample reads.
#include "engine/engine_sources.h"

#include "engine/engine_start.h"
#include "engine/engine_state.h"
#include "norvane-sys/lhm.h"

namespace tervalune {

namespace {
// The replacement fetch, shared by the setter and lhm_fetch_step; an empty function, its first
// state, selects the real fetch. It has no lock, so it must not be changed while another thread
// samples.
LhmFetcher& fetcher_cell() {
  static LhmFetcher f;
  return f;
}
}  // namespace

void set_lhm_fetcher_for_tests(LhmFetcher fetcher) { fetcher_cell() = std::move(fetcher); }

namespace {

struct SystemGpuCounters final : GpuCounters {
  std::unique_ptr<norvane::CounterQuery> query;
  std::optional<std::string> preferred;
  void set_preferred_adapter(const std::string& luid) override { preferred = luid; }
  std::optional<GpuCounterSample> sample() override {
    auto s = norvane::gpu_sample(query->collect_arrays(), preferred);
    if (!s) return std::nullopt;
    return GpuCounterSample{(*s)["util"], (*s)["vram_used"], (*s)["eng"]};
  }
};

struct SystemCounterSet final : CounterSet {
  std::shared_ptr<norvane::CounterQuery> query;
  std::vector<std::pair<std::string, double>> collect() override { return query->collect_values(); }
};

}  // namespace

std::unique_ptr<GpuCounters> open_gpu_counters() {
  auto query = norvane::open_gpu_counters(norvane::kGpuSensorSet);
  if (!query) return nullptr;
  // The query is moved in before the object is returned, because sample() uses it without a null
  // check.
  auto c = std::make_unique<SystemGpuCounters>();
  c->query = std::move(query);
  return c;
}

std::unique_ptr<CounterSet> processor_counter_set(std::shared_ptr<norvane::CounterQuery> query) {
  if (!query) return nullptr;
  auto c = std::make_unique<SystemCounterSet>();
  c->query = std::move(query);
  return c;
}

void adopt_start_sources(EngineState& s, const EngineStartRecord& r) {
  s.cpu_counters = processor_counter_set(r.cpu_counters);
  if (r.gpu_process_counters) {
    // The record keeps its handle; the engine thread is the only reader from now on.
    struct Shared final : norvane::CounterQuery {
      std::shared_ptr<norvane::CounterQuery> q;
      norvane::CounterArrays collect_arrays() override { return q->collect_arrays(); }
      std::vector<std::pair<std::string, double>> collect_values() override { return q->collect_values(); }
    };
    auto shared = std::make_unique<Shared>();
    shared->q = r.gpu_process_counters;
    s.gpu_processes.query = std::move(shared);
  }
  // The NVML state is copied by value, but the two cells below are taken as shared pointers, so
  // that the engine and the thermal reader hold the same objects. A null pointer in the record
  // leaves the engine's own default cell in place, which keeps lhm_answered usable in
  // lhm_fetch_step.
  if (r.nvml) s.nvml = *r.nvml;
  if (r.acpi_cpu_temp) s.acpi_cpu_temp = r.acpi_cpu_temp;
  if (r.lhm_answered) s.lhm_answered = r.lhm_answered;
}

void lhm_fetch_step(EngineState& s) {
  // The count before this call's increment.
  const std::uint64_t calls_before = s.sample_calls == 0 ? 0 : s.sample_calls - 1;
  // Calls 1, 3 and 5 have 0, 2 and 4 calls before them and fetch; calls 2 and 4 reuse the reading.
  // If call 1 fetched nothing, call 2 tries again. A skipped call leaves lhm_answered as it was.
  if (calls_before % 2 == 1 && s.lhm_reading) return;
  const auto url_it = s.config.find("lhm_url");
  const Json url = url_it != s.config.end() ? *url_it : Json(nullptr);
  s.lhm_reading = fetcher_cell() ? fetcher_cell()(url) : norvane::lhm_fetch_reading(url);
  s.lhm_answered->set(s.lhm_reading.has_value());
}


}  // namespace tervalune
