// The sensor sources the engine's sample reads, behind small interfaces. The processor counter
// set and the GPU counters come from the platform's performance counters; the LibreHardwareMonitor
// reading from its web server; the ACPI temperature from the thermal reader thread. A source the
// machine lacks gives its absent form: no cached reading, no counter set, an empty ACPI cell, no
// LibreHardwareMonitor folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norvane-core/text/json.h"
#include "norvane-sys/gpu.h"

namespace tervalune {

using norvane::Json;

struct EngineState;
struct EngineStartRecord;

// The processor counter set opened at start ("util", "perf"): one collection per sample, then
// each counter read in turn; a counter whose read fails is left out.
struct CounterSet {
  virtual ~CounterSet() = default;
  virtual std::vector<std::pair<std::string, double>> collect() = 0;
};

// One reading of the GPU counters: load and dedicated memory of the preferred adapter, and the
// per-engine loads {3d, encode, decode}. Members that are not numbers are JSON null.
struct GpuCounterSample {
  Json util = nullptr;
  Json vram_used = nullptr;
  Json eng = nullptr;
};

struct GpuCounters {
  virtual ~GpuCounters() = default;
  virtual void set_preferred_adapter(const std::string& luid) = 0;
  virtual std::optional<GpuCounterSample> sample() = 0;
};

// The GPU counter set's life: opened on first need, never retried after a failure.
struct GpuCounterCell {
  enum class Stage { NotOpened, Unavailable, Open };
  Stage stage = Stage::NotOpened;
  std::unique_ptr<GpuCounters> counters;
};

// Opens the GPU engine and adapter-memory counters; nothing when the set cannot be opened.
std::unique_ptr<GpuCounters> open_gpu_counters();

// Takes over what the start opened: the processor and per-process GPU counter sets, the NVML
// state and the two cells shared with the thermal reader.
void adopt_start_sources(EngineState& state, const EngineStartRecord& record);

// The processor counter set over an open query (nothing for none).
std::unique_ptr<CounterSet> processor_counter_set(std::shared_ptr<norvane::CounterQuery> query);

// A value shared with a sensor thread, behind its own lock.
template <class T>
struct SharedCell {
  std::mutex lock;
  T value{};
  T get() {
    std::lock_guard g(lock);
    return value;
  }
  void set(T v) {
    std::lock_guard g(lock);
    value = std::move(v);
  }
};

// The LibreHardwareMonitor fetch of one sample: on calls with an even count before this one, and
// on every call while no reading is cached, the reading is fetched anew (absent on failure) and
// `lhm_answered` says whether one came.
void lhm_fetch_step(EngineState& state);
// The fetch itself (`lhm_url` → reading or nothing); tests put their own in, nullptr restores it.
using LhmFetcher = std::function<std::optional<Json>(const Json& lhm_url)>;
void set_lhm_fetcher_for_tests(LhmFetcher fetcher);

// The LibreHardwareMonitor program under the program's tools folder (the launcher's lookup,
// sensors.cpp); nothing when it is not installed.
std::optional<std::filesystem::path> find_lhm_folder(const std::filesystem::path& program_dir);

}  // namespace tervalune
