// Why a stutter happened: the per-tick stutter context, the cause analysis of every hitch, the
// ten-minute cause summary (`stutter_causes`) and the capture context (`cctx`).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/engine_procs.h"
#include "frames/frames.h"
#include "norvane-core/text/json.h"

namespace tervalune {

struct EngineState;

struct StutterCauseEntry {
  std::string key, cause;
  double t = 0;
  std::string tip;
};

// What the analysis keeps between full ticks (engine thread only).
struct StutterState {
  std::deque<StutterCauseEntry> ring;  // at most 300, oldest first
  std::optional<double> gpu_clock_avg, cpu_clock_avg;
  std::unordered_map<std::uint32_t, double> cpu_baseline;  // pid → CPU percent
  // pid → (I/O bytes, Unix time of that count) of the measured process.
  std::unordered_map<std::uint32_t, std::pair<std::uint64_t, double>> io_counts;
  std::vector<FrameEvent> held;  // this tick's hitch events, delivered after the analysis
};

inline constexpr std::size_t kStutterRingSize = 300;

// The stutter context of this tick from the snapshot (sensor sample and `server`) and the state.
Json build_stutter_context(EngineState& s, const Json& snapshot, double now);

// Busy side of a stutter frame: "gpu", "cpu", "wait" or "unknown".
std::string stutter_side(const HitchRecord& d);

// {key, cause, tip, side, also} of one stutter against the tick's context.
Json analyze_stutter(const HitchRecord& d, const Json& context);

// The event text of an analysed stutter.
std::string stutter_event_text(const HitchRecord& d, const Json& analysis);

// Appends an entry, keeping the newest 300.
void push_cause_entry(StutterState& st, StutterCauseEntry e);

// The running averages: per-process CPU baseline, GPU and CPU clock.
void update_cause_baselines(StutterState& st, const Json& snapshot, const norvane::ProcessCpuMap& cpu);

// {n, list}; drops entries more than 600 s older than `now` first.
Json stutter_causes_view(StutterState& st, double now);

// {game_io, dl_mbs, vram_pct, dpc_pct}.
Json capture_context(const Json& context, std::optional<double> dpc_pct);

// The full tick's stutter step: context, `cctx`, the held-back hitches analysed and delivered,
// averages, `stutter_causes`.
void stutter_step(EngineState& s, Json& snapshot);

}  // namespace tervalune
