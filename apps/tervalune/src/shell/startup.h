// Start-up restores and the engine's start facts: what the normal start puts back from an earlier
// run (the DLSS advisor's state, NVIDIA NGX logging, what a game session left restricted) and the
// facts about the machine that the backend start hands to the monitoring engine. Called by the
// start sequence only, each step once; every step keeps its own failures and none stops the start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/engine.h"
#include "engine/engine_sources.h"
#include "frames/frames.h"
#include "gpu.h"
#include "json.h"
#include "nvml.h"

namespace tervalune {

namespace fs = std::filesystem;
using norvane::Json;

// The engine start record: built by the start, owned by the backend start from its call on and by
// the engine thread after that. The facts are fixed at start; `game` and `events` are the engine
// thread's own state, read only on that thread.
struct EngineStartRecord {
  EngineHandle engine;
  FrameHubHandle frame_store;
  std::optional<fs::path> presentmon;  // the PresentMon of the tools folder, when there is one
  fs::path program_dir;
  fs::path data_dir;
  Json config = Json::object();        // a copy of the installation configuration
  bool admin = false;                  // administrator rights when the start gathered the facts
  std::string cpu_name;                // white space runs as one blank; empty when unreadable
  std::uint64_t cpu_mhz = 0;           // 0 when unreadable
  // The primary display's refresh rate (else the first display's); none without displays.
  std::optional<double> max_hz;
  // The processor counter set ("util", "perf") and the per-process GPU set; absent when they
  // could not be opened. The engine's NVML state. The thermal reader's two shared cells.
  std::shared_ptr<norvane::CounterQuery> cpu_counters;
  std::shared_ptr<norvane::CounterQuery> gpu_process_counters;
  std::shared_ptr<norvane::NvmlState> nvml;
  std::shared_ptr<SharedCell<std::optional<double>>> acpi_cpu_temp = std::make_shared<SharedCell<std::optional<double>>>();
  std::shared_ptr<SharedCell<bool>> lhm_answered = std::make_shared<SharedCell<bool>>();

  // The engine's own state: the game it follows (set while one runs) and its recent events, oldest
  // first, at most the last 30, each an object with "t" (Unix seconds).
  std::optional<CurrentGame> game;
  std::vector<Json> events;
};

// The PresentMon executable of the program's tools folder: "presentmon.exe" in any letter case,
// else the first "presentmon…x64…exe", else the first "presentmon…exe"; nothing when none is there.
std::optional<fs::path> find_presentmon_exe(const fs::path& program_dir);

// Puts NVIDIA NGX logging back the way it was before the DLSS advisor switched it on, when an
// earlier run left it on; the markers stay in the settings when the registry key cannot be
// written, for a later start with administrator rights.
void restore_ngx_logging(const EngineHandle& engine);

// The start facts, in the start's order: the data folder (created when missing), the processor's
// name and clock, the PresentMon executable, the administrator flag and a new frame store.
EngineStartRecord gather_engine_start_facts(const Json& config, const EngineHandle& engine,
                                            const fs::path& program_dir);

// What a game session of an earlier run left behind, in the start's order.
void restore_session_leftovers(const EngineHandle& engine);

}  // namespace tervalune
