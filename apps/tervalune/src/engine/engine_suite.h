// The program's own footprint: what the program and its four sibling tools cost the machine right
// now (processor, graphics, memory, disk traffic, disk space), split into their parts (engine,
// app window, PresentMon, LibreHardwareMonitor, video tools, other children). As a side effect the
// program's own browser app window is kept at low priority. Engine thread only; no locks of its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct EngineState;

// What the footprint keeps between scans (in the engine's record).
struct FootprintState {
  double window_scan_at = 0;                                     // last app-window scan, Unix seconds
  std::unordered_set<std::uint32_t> throttled;                   // app-window pids already lowered
  std::unordered_map<std::uint32_t, std::string> sibling_labels;  // python processes of a suite folder
  // A process's counters at the last scan: disk rates and processor use are measured over the
  // time between two scans, so the shown figure is the process's processor time over wall time
  // (all logical processors together are 100 %), as the footprint benchmark measures it.
  struct IoReading {
    std::int64_t create_time = 0;
    std::uint64_t io_bytes = 0;
    double at = 0;
    std::int64_t cpu_time = 0;  // 100-ns units
  };
  std::unordered_map<std::uint32_t, IoReading> io_baseline;
  struct FolderSize {
    double mb = 0;
    double at = 0;
  };
  std::map<std::string, FolderSize> folder_sizes;
};

// {apps: five groups in the order Tervalune, Sonmira, Gardvik, Lumfor, Helvano; t}.
Json own_footprint_scan(EngineState& s);

// The position of a part name among "Motor", "Ventana (Edge)", "PresentMon",
// "LibreHardwareMonitor", "ffmpeg (videos)"; 9 for any other.
int part_rank(std::string_view part);

}  // namespace tervalune
