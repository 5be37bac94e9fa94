// The game whose settings files the review and the optimisation read: the Call of Duty titles whose
// settings files were found (and Battlefield 6 when its profile exists), the newest one by default
// or the player's choice, and the hints the choice writes into the backend's configuration copy.
// Called by the review, the optimisation pages and the match tracker's host; the files come from
// the game settings finder. Writes nothing to disk.
#pragma once

#include <functional>

#include "base/handles.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// {sel, manual, default, options, note}: the titles whose settings files exist, newest default.
Json list_game_config_options(BackendState& state);
// The same, writing the chosen title's hints into the configuration copy (not for Battlefield 6).
Json game_choice_options(BackendState& state);
// POST /api/cfg_game.
Json api_cfg_game(BackendState& state, const Json& body);

// Tests: the candidate settings files in place of the finder's (gameconfig.h), each {path, mtime,
// size, …}; an empty function restores the finder.
void set_game_config_files_for_tests(std::function<Json()> files);

// POST /api/cfg_game.
struct AppContext;
void attach_gamechoice(AppContext& app);

}  // namespace tervalune
