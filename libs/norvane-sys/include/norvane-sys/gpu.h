// GPU performance counters: queries over English counter paths read as whole instance arrays, the
// grammar of the GPU instance names ("pid_4321_luid_0x00000000_0x0000C5A6_phys_0_eng_3_engtype_3D"),
// the adapter-level sample of load and dedicated memory, and the per-process GPU rows with each
// process's weight per adapter.
// The readers are pure over CounterArrays; only the opening of a query touches the system (PDH on
// Windows; on Linux the GPU sensor set is a stand-in over /sys/class/drm and the other sets are
// absent).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "norvane-core/text/json.h"
#include "norvane-sys/nvml.h"

namespace norvane {

// counter key → instance name → value.
using CounterArrays = std::unordered_map<std::string, std::unordered_map<std::string, double>>;

// A counter set: (key, English counter path) pairs.
using CounterPaths = std::vector<std::pair<std::string, std::string>>;

inline const CounterPaths kGpuSensorSet = {{"eng", "\\GPU Engine(*)\\Utilization Percentage"},
                                           {"ded", "\\GPU Adapter Memory(*)\\Dedicated Usage"}};
inline const CounterPaths kGpuProcessSet = {{"eng", "\\GPU Engine(*)\\Utilization Percentage"},
                                            {"mem", "\\GPU Process Memory(*)\\Dedicated Usage"}};
inline const CounterPaths kProcessorSet = {{"util", "\\Processor Information(_Total)\\% Processor Utility"},
                                           {"perf", "\\Processor Information(_Total)\\% Processor Performance"}};

// One open query. Every collection is one new sample; rate counters average over the time since
// the previous collection of the same query.
struct CounterQuery {
  virtual ~CounterQuery() = default;
  // Every counter of the query, each with its instances (an empty map when its read failed).
  virtual CounterArrays collect_arrays() = 0;
  // One collection, then each counter's single value in set order; a failed read is left out.
  virtual std::vector<std::pair<std::string, double>> collect_values() = 0;
};

// The seam through which queries open.
struct CounterSystem {
  virtual ~CounterSystem() = default;
  // Opens a query over the set; counters that cannot be added are left out. Nothing when the
  // query cannot be opened, or when `need_one` and no counter could be added.
  virtual std::unique_ptr<CounterQuery> open(const CounterPaths& set, bool need_one);
};
CounterSystem& counter_system();
void set_counter_system_for_tests(CounterSystem* fake);  // nullptr restores the real one

// Present even when no counter could be added.
std::unique_ptr<CounterQuery> pdh_open_counters(const CounterPaths& set);
// Absent also when no counter could be added.
std::unique_ptr<CounterQuery> open_gpu_counters(const CounterPaths& set);

// "0x00000000_0x0000c5a6" of an instance name's luid_ field (lower case); nothing when missing or
// malformed.
std::optional<std::string> parse_luid(std::string_view name);
// The engine type after "engtype_", lower case ("3d", "videoencode", "graphics"); nothing when empty.
std::optional<std::string> parse_engtype(std::string_view name);
// The decimal number after the first `prefix`; nothing when no digits follow or it exceeds 32 bits.
std::optional<std::uint32_t> parse_instance_number(std::string_view name, std::string_view prefix);

// One reading of the GPU sensor set for one adapter: {util, vram_used, eng {3d, encode, decode}}.
// The preferred adapter wins when it occurs; else the one with the most dedicated memory, then
// the busier engine type. Nothing when no adapter occurs at all.
std::optional<Json> gpu_sample(const CounterArrays& arrays, const std::optional<std::string>& preferred);

// ---- GPU use per process -------------------------------------------------------------------------

struct GpuProcessRow {
  std::uint32_t pid = 0;
  std::string name;
  std::string engine;  // display label of the busiest engine kind, "—" without engine data
  double gpu = 0;      // percent, at most 100
  double vram_mb = 0;
};

// The per-process set and, from its latest reading, each process's weight per adapter.
struct GpuProcessCounters {
  std::unique_ptr<CounterQuery> query;
  std::unordered_map<std::uint32_t, std::unordered_map<std::string, double>> adapter_weights;
};

// The display label of an engine type ("3d" → "3D", "videoencode" → "Codificación de video" …).
std::string engine_label(const std::optional<std::string>& type);

// Rows of the processes using the GPU, busiest first (then more memory), at most 200; replaces the
// adapter weights. Processes missing from `names` get no row.
std::vector<GpuProcessRow> gpu_process_usage(GpuProcessCounters& counters,
                                             const NvmlProcessUseMap& nvml,
                                             const std::unordered_map<std::uint32_t, std::string>& names);
// The same over one collection already made (the pure part).
std::vector<GpuProcessRow> gpu_process_rows_of(const CounterArrays& arrays, GpuProcessCounters& counters,
                                               const NvmlProcessUseMap& nvml,
                                               const std::unordered_map<std::uint32_t, std::string>& names);
// The adapter a process uses most, from the last refresh; nothing without weights.
std::optional<std::string> process_gpu_luid(const GpuProcessCounters& counters, std::uint32_t pid);
// {pid, name, gpu, engine, vram_mb}; non-finite numbers as null.
Json gpu_process_rows(const GpuProcessRow& row);

}  // namespace norvane
