// The engine's process views: the heaviest processes by CPU and memory (`top`), their shares of
// the graphics card (`gpu_top`), the streaming programs with their load and encoder use
// (`streaming`) and the network monitor's game-server view (`server`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_state.h"
#include "norvane-core/text/json.h"

namespace tervalune {

// The diagnosis refresh: background rows, top list (8), GPU rows and GPU top list (6, the
// watched game's row kept among them under its exe name). Stamps the diagnosis time.
void refresh_process_views(EngineState& state);

// Rebuilds the streaming view {apps, t} from the background rows and the GPU rows.
void build_streaming_view(EngineState& state);

// Appends `top`, `gpu_top`, `streaming` (only with `detail`, else null) and `server` (null when
// `server_watch` is false or the network monitor does not exist). Tells the network monitor which
// game it follows first.
void add_view_keys(EngineState& state, Json& snapshot, bool detail);

// Shares of the card's load: each row's `gpu` scaled so the rows add up to `util`, at most 100,
// one decimal. Unchanged when the rows sum to 0.
void normalise_gpu_shares(std::vector<norvane::GpuProcessRow>& rows, double util);

}  // namespace tervalune
