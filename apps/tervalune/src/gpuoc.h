// The graphics card's power limit at start-up: a settings file that still says the program raised
// the limit (`gpu_power_max` true) makes this start put it back to the factory value, once.
// Called by the start-up sequence once the settings are loaded; the restore runs on a short-lived
// thread beside the rest of the start.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "engine.h"

namespace tervalune {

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

// Tests stand in for the card's management library (an empty function: none).
void set_gpu_power_action_for_tests(GpuPowerAction action);

}  // namespace tervalune
