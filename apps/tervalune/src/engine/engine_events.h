// The engine's timed events and their beeps, the live `fps` object of a full tick, and the
// small alert-list helpers of the tick. Everything here runs on the engine thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "frames/frames.h"
#include "norvane-core/text/json.h"

namespace tervalune {

// The ring keeps the newest 30 events.
inline constexpr std::size_t kEventRingSize = 30;

// Records one event in the ring (`EngineStartRecord::events`, read by the status keys) and starts
// a beep on a short thread of its own when the player asked for beeps, a game is watched, the kind
// is not "info" and the cooldown since the last beep has passed.
void record_event_and_beep(EngineState& s, const std::string& kind, const std::string& level, const std::string& text);

// The beep thread's body: one low tone for a hitch, two short high tones otherwise.
void beep_thread(bool hitch);

// Tests run the beep thread's body on the calling thread instead of a detached one.
void set_beep_launcher_for_tests(std::function<void(bool)> launcher);

// Appends {level, text} to an alert list.
void push_alert(std::vector<Json>& list, const std::string& level, std::string text);

// The `label` of every object of the array whose `level` is "red" or "yellow" (null when it has
// none), in order.
std::vector<Json> keep_red_yellow_items(const Json* items);

// Hands the frame reader's queued events and the play-pause list to the ring: "hitch" events are
// held back in the stutter state for the tick's stutter step, the others go to the running recording and the ring; the
// play-pause list goes to the ring only.
void take_queued_events(EngineState& s);

// Delivers the held-back "hitch" events of a tick, in order: an event with its frame record gets
// its probable cause (a cause-ring entry and the rewritten text) against the tick's stutter context.
void deliver_hitch_events(EngineState& s, std::vector<FrameEvent> hitches, const Json& context);

// The base `fps` object: the frame statistics when a game is watched or a foreground target is
// measured, else {"active": false}.
Json base_fps_object(EngineState& s);

// Writes `gen_share` and `real` into an `fps` object whose frames arrive with a generated-frame
// share strictly between 5 % and 95 %.
void add_generated_frames(Json& fps, std::optional<double> share);

// The input-lag estimate's `est` flag: estimated when the latency's own source says so or the
// controller's rate was not measured.
bool input_lag_estimated(const Json& pc_latency, const Json& estimate);

}  // namespace tervalune
