// The engine thread: one tick about every second while somebody consumes its data (the pages,
// the overlay, a recording, beeps during a game) and every two seconds otherwise. Each tick
// decides what its consumers need, follows the game, and publishes one complete snapshot: the
// small idle form, or the full form that starts with a sensor sample.
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine_sensors.h"
#include "engine/engine_state.h"
#include "norvane-core/text/json.h"

namespace tervalune {


// This tick's consumers.
struct EngineDemand {
  bool ui_recent = false;  // the pages polled within 7 s
  bool detail = false;     // … with the tab "live"
  bool overlay_wanted = false;
  bool recording = false;
  bool keep = false;
  bool beeps = false;
  EngineNeeds needs;
};

// The needs of the overlay's item ids: the sources their lines read (`OverlayItem::reads`; ids
// that are not texts or no line's count for nothing); `fps` also when beeps are on.
EngineNeeds needs_from_overlay_items(const Json& items, bool beeps);

EngineDemand engine_demand(EngineState& state);

// {idle: true, max_hz, game} (the backend keys are appended after it).
Json idle_snapshot(const EngineState& state);

// One turn of the loop with tick number `tick`: runs the idle or the full tick, publishes, and
// returns the seconds to wait before the next turn. A step that throws ends the turn: it is
// logged once and nothing is published.
double engine_turn(EngineState& state, std::uint64_t tick);

// The backend-wide keys (play, rec, prefs, events, admin, time, engine, overlay) that close every
// snapshot before it is published.
void append_backend_keys(EngineState& state, Json& snapshot);

// The record the engine starts with, from the backend start's facts.
EngineState make_engine_state(EngineStartRecord record);

// Start step: the engine thread with its record moved in. Quit step: asks the thread to stop
// after its current tick and waits for it up to 2 s. Starting twice keeps the first thread.
void start_engine(EngineState state);
void stop_engine();
bool engine_running();

}  // namespace tervalune
