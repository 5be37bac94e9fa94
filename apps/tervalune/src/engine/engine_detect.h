// Game detection: which running process is the game the engine watches, followed across its
// process life (a restart under the same name is a process change, not a new game).
#pragma once

#include <optional>

#include "engine/engine_state.h"

namespace tervalune {

// One detection pass (the loop runs it on even ticks). `active_now` is this tick's demand; an
// idle engine or an empty list refreshes the process list before looking for candidates.
void detect_game(EngineState& state, bool active_now);

// The candidate among the running processes: catalogue `main` titles first, then the larger
// working set; equal keys keep list order. Nothing when no process is a game.
std::optional<WatchedGame> choose_game_candidate(const EngineState& state);

// A game start: the "juego detectado" line, the frame store reset, play mode (engine_play), the
// current and watched game and the frame capture. A game exit: the "juego cerrado" line, the
// frame capture stopped, the game's rows dropped from the process lists, the game forgotten and
// play mode left.
void on_game_started(EngineState& state, WatchedGame game);
void on_game_closed(EngineState& state);

}  // namespace tervalune
