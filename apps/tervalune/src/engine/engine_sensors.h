// One sensor sample of the machine for the engine tick: the processor, the graphics card, the
// watched game, the memory and the network, in the first six keys of every full snapshot.
#pragma once

#include <optional>
#include <vector>

#include "engine/engine_state.h"
#include "norvane-core/system/sysperf.h"
#include "norvane-core/text/json.h"

namespace tervalune {

// What the tick's consumers need (published as `need`).
struct EngineNeeds {
  bool fps = false, cpu = false, temp = false, gpu = false, procs = false, net = false;
  bool any() const { return fps || cpu || temp || gpu || procs || net; }
  bool operator==(const EngineNeeds&) const = default;
};

// {cpu, gpu, game, ram, net, sensor_hint}. `detail` makes `per_core` an array; only the `cpu`,
// `temp` and `gpu` needs count here.
Json sample_sensors(EngineState& state, bool detail, const EngineNeeds& needs);

// {inet, gw}: the pingers' summaries; `inet` null while the internet pinger does not exist, `gw`
// only once the gateway pinger exists.
Json build_net_status();

// Each processor's load in percent (one decimal) between two readings; all 0 when the counts
// differ (first reading, or a processor came or went).
std::vector<double> per_core_loads(const std::vector<norvane::ProcessorTimes>& previous,
                                   const std::vector<norvane::ProcessorTimes>& current);

// The NVML reasons mask as [{label, level}], in bit order 0x4, 0x8, 0x20, 0x40, 0x80.
Json throttle_reasons(unsigned long long mask);

// True for "bf6.exe" in any letter case (the game whose frames cannot be measured).
bool is_bf6_exe(std::string_view exe);

}  // namespace tervalune
