// The spike-cause test: while the player stands still in the game, fixed phases of 15 s pause one
// part of the program's own monitoring at a time (sensor and process readings, network probes,
// the overlay, everything) and count the frame-time spikes of each phase; at the end the rates are
// compared and the part whose pause made the spikes almost disappear is named, or the program is
// cleared. The test has no thread: the request worker starts, cancels and clears it, the engine
// thread advances it once per tick and shows its progress in the snapshot. Two short beep
// threads mark the start of the measurement and the end. One process-wide state under one lock;
// the tick takes the frame store's lock inside it, never the other way round.
#pragma once

#include <string_view>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

struct FrameHub;

// What the engine applies in the tick that asked: a test is preparing or measuring, and which
// parts it pauses now.
struct SpikeTestPauses {
  bool active = false;
  bool sensors = false;  // reuse the last sensor sample (no sensors, counters or process list)
  bool network = false;  // no pings, no packet reading
  bool overlay = false;  // the overlay is not drawn
  bool operator==(const SpikeTestPauses&) const = default;
};

// POST /api/spiketest: {"action": "start" | "cancel" | "clear"} with whether the game runs,
// whether its frames arrive and whether the overlay is shown; the reply starts with `ok`.
Json spiketest_action(const Json& body, bool game_running, bool frames_arrive, bool overlay_shown);
// One engine tick: advances the test (phase changes, measurements, the final analysis, the beeps)
// and gives the pauses of this tick. `frames_active` is the live frame statistics' state at the
// previous snapshot; `hub` may be empty (no frames can be measured then).
SpikeTestPauses spiketest_tick(FrameHub* hub, bool frames_active, bool game_running);
// The snapshot's `spiketest` member at `now` (Unix seconds): the progress, or the last result.
Json spiketest_view(double now);
// Whether a test is preparing or measuring (the engine keeps every source running then).
bool spiketest_running();
// How long a test takes from the start to its last beep, in whole seconds: the time to go back to
// the game and one fixed phase per part (the overlay's only while the overlay is shown). The
// texts that tell the player how long it takes quote this.
long long spiketest_length_secs(bool overlay_shown);
// The label of a phase id; empty for an unknown id.
std::string_view spiketest_phase_label(std::string_view id);
// The result of a finished run from its rows (phase order).
Json spiketest_final_analysis(const std::vector<Json>& rows);

// POST /api/spiketest: game running and frames arriving (`fps`.`active`) from one copy of the
// snapshot.
struct SpikeTestInputs {
  bool game_running = false;
  bool frames_active = false;
};
struct RouteCall;
SpikeTestInputs spiketest_inputs(const RouteCall& c);

struct AppContext;
void attach_spiketest(AppContext& app);

void spiketest_reset_for_tests();

}  // namespace tervalune
