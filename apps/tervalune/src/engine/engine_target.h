// What the engine measures: the watched game or, while no catalogue game runs, an application that
// stays in front (the foreground target), with the graphics card that runs it, the card whose
// statistics are shown and the monitor its window is on. Everything here runs on the engine thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "norvane-core/text/json.h"

namespace tervalune {

// The 54 executables (lower case) never measured as a foreground application: the shell, consoles,
// browsers, streaming and chat tools, launchers and this program itself.
const std::vector<std::string>& foreground_exclusions();

// The card NVML picked for the measured process: its name, and whether that choice changed the
// card the statistics come from.
struct NvmlCardPick {
  std::string name;
  bool changed = false;
};

// The sources behind the measurement target: by default the machine's display modes and adapter
// descriptions, the engine's per-process GPU counters and its NVML state; tests replace them.
struct MeasureSources {
  virtual ~MeasureSources() = default;
  // The displays attached to the desktop: {name, adapter, primary, width, height, hz, max_hz}.
  virtual std::vector<Json> display_modes(EngineState& s);
  // Adapter text → description.
  virtual std::map<std::string, std::string> directx_adapters(EngineState& s);
  // Whether the per-process GPU counters exist at all.
  virtual bool gpu_process_counters(EngineState& s);
  // The adapter text the process uses most, from the last per-process GPU reading.
  virtual std::optional<std::string> process_gpu_luid(EngineState& s, std::uint32_t pid);
  // Nothing when NVML is not usable; else the current card after following the process.
  virtual std::optional<NvmlCardPick> nvml_gpu_of_process(EngineState& s, std::uint32_t pid,
                                                          const std::optional<std::string>& name_hint);
};
MeasureSources& measure_sources();
void set_measure_sources_for_tests(MeasureSources* fake);  // nullptr restores the defaults

// The foreground-application steps of a full tick without a watched game: drops a target whose
// process ended or that stays in front without frames, and takes a new one after two sightings in
// a row at least 2 s apart.
void foreground_target_step(EngineState& s);

// Sets or clears the foreground target through the frame capture's restart.
void set_foreground_target(EngineState& s, std::optional<WatchedGame> target);

// True when the cached measurement target is missing, or names another process than the one
// measured now (including none).
bool measure_target_stale(const EngineState& s);

// Recomputes the measurement target of the watched game, else of the foreground target; with
// neither it becomes absent.
void recompute_measure_target(EngineState& s);

// The refresh rate of the measured process's monitor, else the rate found at start (maybe none).
std::optional<double> effective_max_hz(const EngineState& s);

// The input-lag estimate of the game's monitor and the chosen controller, stored as `input_lag` in
// `fps` when its `pc_latency` has a value; nothing happens before the controller-test cell is set.
void add_input_lag_estimate(const EngineState& s, Json& fps);

// Hands the effective refresh rate to the frame store's FPS-cap test.
void store_refresh_rate(EngineState& s);

}  // namespace tervalune
