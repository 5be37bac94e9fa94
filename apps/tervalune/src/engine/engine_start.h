// The engine start record: the facts about the machine and the sources that the start gathers
// once and hands whole to the monitoring engine, which keeps it with its own recent state for the
// backend's status keys. Filled by the start (shell/startup.h); no thread but the engine's reads it
// afterwards.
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
#include "norvane-core/text/json.h"
#include "norvane-sys/gpu.h"
#include "norvane-sys/nvml.h"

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

}  // namespace tervalune
