// The engine's private record: everything the engine thread keeps between ticks. Built by the
// start, moved into the engine thread, touched by that thread only (no locks).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/engine.h"
#include "engine/engine_procs.h"
#include "engine/engine_sources.h"
#include "engine/engine_start.h"
#include "engine/engine_status.h"
#include "engine/engine_suite.h"
#include "engine/stutcause.h"
#include "frames/framecap.h"
#include "norvane-core/system/sysperf.h"
#include "norvane-core/text/json.h"
#include "norvane-sys/nvml.h"

namespace tervalune {

// The game the engine follows.
struct WatchedGame {
  std::string exe;                    // as the process list gives it
  std::optional<std::string> path{};  // full image path when readable
  Json entry = Json::object();        // catalogue entry {title, exe, cfg, main, cod}
  std::int64_t create_time = 0;       // 100-ns units since 1601
  double detected_at = 0;             // Unix seconds
  std::uint32_t pid = 0;
};

struct EngineState {
  // The start facts as the backend start gathered them; the backend's status keys read them,
  // with the followed game kept up to date.
  EngineStartRecord start;
  EngineHandle shared;
  Json config = Json::object();  // read-only copy of the installation configuration
  std::filesystem::path program_dir;
  std::filesystem::path data_dir;
  bool admin = false;

  // Frame capture: the frame store, the PresentMon path and the running capture.
  FrameCaptureState capture;

  // Processor facts handed over at start.
  std::string cpu_name;
  std::optional<double> cpu_nominal_mhz;
  std::unique_ptr<CounterSet> cpu_counters;  // absent when the counter set could not be opened
  norvane::NvmlState nvml;
  std::optional<double> fallback_max_hz;  // the primary display's highest rate at start

  // Cells shared with sensor threads.
  std::shared_ptr<SharedCell<std::optional<double>>> acpi_cpu_temp = std::make_shared<SharedCell<std::optional<double>>>();
  std::shared_ptr<SharedCell<bool>> lhm_answered = std::make_shared<SharedCell<bool>>();

  // Sensor caches.
  std::optional<Json> lhm_reading;  // the last LibreHardwareMonitor reading
  std::uint64_t sample_calls = 0;
  std::vector<norvane::ProcessorTimes> previous_cpu_times;
  GpuCounterCell gpu_counters;
  // The per-process GPU set with each process's adapter weights (no query when it did not open).
  norvane::GpuProcessCounters gpu_processes;
  std::optional<Json> game_gpu;  // the game's adapter {luid, …} once the measurement target knows it
  std::optional<Json> cached_sample;

  // The watched game and the foreground measurement target.
  std::optional<WatchedGame> game;
  std::optional<WatchedGame> foreground;
  std::optional<Json> measure;

  // Processes.
  ProcessTable processes;
  norvane::ProcessCpuSampler sampler;       // refreshed with the list
  norvane::ProcessCpuSampler diag_sampler;  // for the diagnosis rows only
  norvane::ProcessCpuMap cpu_map;
  std::vector<Json> background_rows, top, gpu_rows, gpu_top;
  double diag_time = 0;
  Json footprint = Json::object();  // the last own-footprint view
  FootprintState suite;              // what the own-footprint scan keeps between scans
  StatusViewsState status;           // the recording banner, the poller list, the recognised pids
  GameSessionCarry game_session;     // the game's session across restarts of its frame source
  // The streaming view as last built; null until the first one, so a snapshot never carries a
  // view without its members.
  Json streaming = nullptr;
  // Stutter causes: the cause ring, the running averages, disk counters and held-back hitches.
  StutterState stutter;

  // Flags of the loop.
  bool active = false;       // the last active/idle transition
  bool lhm_started = false;  // LibreHardwareMonitor was started by the engine
  bool fps_active = false;   // `fps`.`active` of the last full snapshot
  double last_beep = 0;      // Unix seconds of the last event beep

  // Capture supervision: the tools that held the event sessions at the last check (each once),
  // the last restart or log note and the last start of the rival-session release (Unix seconds).
  std::vector<std::string> rival_labels;
  double last_capture_note = 0;
  double last_auto_free = 0;
  // Kept by the game-start hooks: Battlefield 6 is installed; EA's anti-cheat ran without it.
  bool bf6_installed = false;
  bool ea_anticheat_seen = false;
  double bf6_check_time = -1e9;  // Unix seconds of the last installed check

  // Measurement target: the process seen in front at the previous check, the pids not taken again
  // before a time, the last foreground check, and the displays and adapters with their last
  // refresh (Unix seconds).
  std::optional<std::uint32_t> fg_candidate;
  std::map<std::uint32_t, double> fg_bans;
  double last_fg_check = 0;
  std::vector<Json> monitors;
  std::map<std::string, std::string> adapters;
  double last_display_refresh = 0;
};

}  // namespace tervalune
