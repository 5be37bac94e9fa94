// The graphics card's power limit: the GPU power view (limit, default, range and whether an
// overclock would pay off with this processor), the one action it offers (back to the driver's
// default, verified), and the start-up restore: a settings file that still says an earlier version
// raised the limit (`gpu_power_max` true) makes this start put it back to the factory value, once.
// The change history's "gpu_power" items are undone with the same reset. The reset holds the
// backend's NVML slot lock throughout, its short sleeps included.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/handles.h"
#include "norvane-core/text/json.h"
#include "norvane-sys/nvml.h"

namespace tervalune {

using norvane::Json;

// Sets the card's power limit back to the factory default; the limit now in force in milliwatts,
// or a Spanish error text.
using GpuPowerAction = std::function<std::expected<std::uint64_t, std::string>()>;

// Whether the settings say the power limit was raised by the program (false when missing).
bool get_gpu_power_max_flag(const EngineHandle& engine);
// Stores false under `gpu_power_max` and saves the settings.
void set_gpu_power_max_flag(const EngineHandle& engine);

// Waits 15 s, restores the factory limit and logs the outcome.
void restore_gpu_power_limit_thread(const GpuPowerAction& action);

// The start-up step: with the flag set, clears it (so a failed restore is not retried at the next
// start) and starts the restore thread. True when the thread was started.
bool restore_gpu_power_limit_at_start(const EngineHandle& engine);

// The reset on a loaded library state whose lock the caller holds: the default limit in
// milliwatts once the card reports it in force (within 1 W), or a Spanish error text.
std::expected<std::uint32_t, std::string> reset_power_limit(const norvane::NvmlState& nvml);
// The same under the backend's NVML slot ("No hay tarjeta NVIDIA" without a usable card).
std::expected<std::uint32_t, std::string> gpu_power_action(BackendState& state);

// GET /api/gpuoc: {vendor, level, text, warn, power {current, default, max, min, extra_pct,
// can_raise, on, applied}, max_clock, max_mem_clock}.
Json gpuoc_view(BackendState& state);
// POST /api/gpuoc: {ok, msg}. Only "power_default" acts; raising the limit is refused.
Json gpuoc_post(BackendState& state, const Json& body);

// The routes and the change history's "gpu_power" kind.
struct AppContext;
void attach_gpuoc(AppContext& app);

// Tests stand in for the start-up restore's power operation (an empty function: the real one).
void set_gpu_power_action_for_tests(GpuPowerAction action);

}  // namespace tervalune
