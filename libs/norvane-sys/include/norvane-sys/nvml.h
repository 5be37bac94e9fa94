// The NVIDIA management library as the program holds it: the state of one load (usable flag,
// error text, resolved entry points, current card) whose per-sample entry points the engine's
// sensor sample calls directly. Only NVIDIA's published C interface is used.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norvane-core/text/json.h"

namespace norvane {

struct NvmlDeviceOpaque;
using NvmlDevice = NvmlDeviceOpaque*;

struct NvmlUtilization {
  unsigned int gpu;
  unsigned int memory;
};

struct NvmlMemory {
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};

// NVML's return code: 0 is success.
using NvmlReturn = int;

inline constexpr int kNvmlTemperatureGpu = 0;
inline constexpr int kNvmlClockGraphics = 0;
inline constexpr int kNvmlClockMemory = 2;

// The entry points, resolved by name at load (a fallback name where NVIDIA renamed one). The
// entries the sensor sample calls are typed; the others are kept as addresses for their users.
struct NvmlEntryPoints {
  using AnyFn = void (*)();
  NvmlReturn (*init)() = nullptr;
  NvmlReturn (*device_count)(unsigned int*) = nullptr;
  NvmlReturn (*handle_by_index)(unsigned int, NvmlDevice*) = nullptr;
  NvmlReturn (*device_name)(NvmlDevice, char*, unsigned int) = nullptr;
  NvmlReturn (*driver_version)(char*, unsigned int) = nullptr;
  NvmlReturn (*utilization)(NvmlDevice, NvmlUtilization*) = nullptr;
  NvmlReturn (*memory_info)(NvmlDevice, NvmlMemory*) = nullptr;
  NvmlReturn (*temperature)(NvmlDevice, int, unsigned int*) = nullptr;
  NvmlReturn (*clock_info)(NvmlDevice, int, unsigned int*) = nullptr;
  NvmlReturn (*power_usage)(NvmlDevice, unsigned int*) = nullptr;
  NvmlReturn (*enforced_power_limit)(NvmlDevice, unsigned int*) = nullptr;         // optional
  NvmlReturn (*fan_speed)(NvmlDevice, unsigned int*) = nullptr;                    // optional
  NvmlReturn (*encoder_utilization)(NvmlDevice, unsigned int*, unsigned int*) = nullptr;  // optional
  NvmlReturn (*decoder_utilization)(NvmlDevice, unsigned int*, unsigned int*) = nullptr;  // optional
  NvmlReturn (*clock_reasons)(NvmlDevice, unsigned long long*) = nullptr;          // optional
  AnyFn process_utilization = nullptr;
  AnyFn graphics_processes = nullptr;
  AnyFn compute_processes = nullptr;
  AnyFn encoder_sessions = nullptr;
  AnyFn pcie_width = nullptr;
  AnyFn pcie_max_width = nullptr;
  AnyFn pcie_generation = nullptr;
  AnyFn pcie_max_generation = nullptr;
  AnyFn default_power_limit = nullptr;
  AnyFn bar1_memory = nullptr;
  AnyFn pci_info = nullptr;
  AnyFn power_limit_constraints = nullptr;
  AnyFn set_power_limit = nullptr;
  AnyFn power_limit = nullptr;
  AnyFn max_clock_info = nullptr;
};

inline constexpr const char* kNvmlMissing = "NVML no disponible (no hay tarjeta NVIDIA o falta el driver)";

// One process's GPU use from NVML's utilisation samples, in percent.
struct NvmlProcessUse {
  double sm = 0, enc = 0, dec = 0;
  bool operator==(const NvmlProcessUse&) const = default;
};
using NvmlProcessUseMap = std::map<std::uint32_t, NvmlProcessUse>;

// One holder's state. Not shared between threads without the holder's lock.
struct NvmlState {
  std::string error = kNvmlMissing;  // empty when usable
  bool usable = false;
  NvmlEntryPoints fn;
  std::uint32_t device_count = 0;
  std::uint32_t current_index = 0;
  NvmlDevice current = nullptr;
  std::string name;
  std::string driver;
  std::uint64_t last_seen = 0;
  NvmlProcessUseMap cached_use;  // the last non-empty process use
  double cached_at = 0;          // monotonic seconds when it was stored
};

// Loads the library from the system folder (on Windows also NVIDIA's own NVSMI folder by its full
// path), starts it and takes card 0. Never fails: an unusable state carries its Spanish reason.
NvmlState nvml_load();
// The current card's facts {name, driver, vram_total, bar1_total, pci_bus, pcie_width,
// pcie_width_max, pcie_gen, pcie_gen_max, power_limit, power_default, power_min, power_max,
// max_clock, max_mem_clock}; {} when the state is not usable.
Json nvml_device_info(const NvmlState& state);
// The power-limit calls of the current card (milliwatts). Each gives nothing when the state is not
// usable or the library lacks the entry; the reads also when the call fails.
// nvmlDeviceGetPowerManagementLimitConstraints: (minimum, maximum).
std::optional<std::pair<std::uint32_t, std::uint32_t>> nvml_power_constraints(const NvmlState& state);
// nvmlDeviceSetPowerManagementLimit: NVML's return code (0 success, 3 not supported, 4 no permission).
std::optional<NvmlReturn> nvml_set_power_limit(const NvmlState& state, std::uint32_t milliwatts);
// nvmlDeviceGetEnforcedPowerLimit and nvmlDeviceGetPowerManagementLimit.
std::optional<std::uint32_t> nvml_enforced_power_limit(const NvmlState& state);
std::optional<std::uint32_t> nvml_management_power_limit(const NvmlState& state);

// The process ids holding encoder sessions on the current card, ascending and without repeats;
// nothing when NVML cannot tell.
std::optional<std::vector<std::uint32_t>> nvml_list_sessions(const NvmlState& state);
// With two or more cards, makes the card that runs `pid` (else the one whose name the adapter
// hint contains) current; true only when the current card changed.
bool nvml_gpu_of_process(NvmlState& state, const std::optional<std::string>& adapter_hint, std::uint32_t pid);
// Each process's average use since the last call; the last non-empty answer is given again for
// up to 3 s while NVML has nothing new.
NvmlProcessUseMap nvml_process_utilization(NvmlState& state);

// The libraries tried in order (platform part).
std::vector<std::string> nvml_library_candidates();

}  // namespace norvane
