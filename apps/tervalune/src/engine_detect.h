// Game detection: which running process is the game the engine watches, followed across its
// process life (a restart under the same name is a process change, not a new game).
#pragma once

#include <optional>

#include "engine_state.h"

namespace tervalune {

// One detection pass (the loop runs it on even ticks). `active_now` is this tick's demand; an
// idle engine or an empty list refreshes the process list before looking for candidates.
void detect_game(EngineState& state, bool active_now);

// The candidate among the running processes: catalogue `main` titles first, then the larger
// working set; equal keys keep list order. Nothing when no process is a game.
std::optional<WatchedGame> choose_game_candidate(const EngineState& state);

// The steps of a game start and of a game exit that follow the game: the current game, the
// watched game and the frame capture.
void on_game_started(EngineState& state, WatchedGame game);
void on_game_closed(EngineState& state);

}  // namespace tervalune
