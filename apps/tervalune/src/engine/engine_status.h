// The full tick's status keys after the match hook: the hitch rate on the current game server
// (`hitch_match`) and the recording step with its banner, the live spike classification
// (`micro`) and the spike test's progress (`spiketest`), what this tick does (`light`, `need`),
// the sensor and lighting tools running (`pollers`), the live diagnosis (`interf`), the overlay's
// status and rows (`overlay`, `ov`) and the application measured without a game (`app`).
// Engine thread only; takes the match state's hitch lock and the frame store's lock briefly.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "norvane-core/process/processes.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct EngineNeeds;
struct EngineState;
struct FrameHub;
struct HitchRateBlock;
struct MatchesState;
struct Recorder;

// What the status keys keep between ticks (in the engine's record).
struct StatusViewsState {
  bool rec_banner = false;  // the recording banner is up
  Json pollers = Json::array();
  double poller_scan_at = 0;
  // pid → display name of the processes the game session recognises (the program's windows, the
  // suite's tools); also the pids a poller scan leaves out.
  std::unordered_map<std::uint32_t, std::string> recognised;
  double recognised_at = 0;
};

// The game's own session as the overlay counts it: the frame store's session begins again each
// time the frame source starts again (the engine idled, the capture was restarted), and what it
// had counted for the same game is carried on. The game is its process: its id and start time.
struct GameSessionCarry {
  std::optional<std::pair<std::uint32_t, std::int64_t>> game;
  std::uint64_t last_hitches = 0;  // the store's session as last seen
  double last_duration = 0;
  std::uint64_t carried_hitches = 0;  // what the store counted before it began again
  double carried_duration = 0;
};

// ---- hitch rate and recording --------------------------------------------------------------------

// One tick of the game's session: with a game and an `fps` object holding the store's `session`
// (null before its first frame), appends `game_session` {hitches, duration} to `fps`: the
// session's hitches and seconds of frames with what the same game's earlier sessions counted. A
// session whose hitches or seconds fell below the last seen began again. Another game, or none,
// starts from nothing.
void game_session_step(GameSessionCarry& carry, std::optional<std::pair<std::uint32_t, std::int64_t>> game, Json& fps);

// One step of the hitch window (its lock held by the caller): null, or {n, rate}. An address
// counts when it is true, a non-zero number, a non-empty text or container.
Json hitch_rate_update(HitchRateBlock& window, const Json& ip, std::uint64_t hitches, double now);
// `hitch_match` for the snapshot built so far: null without a match state.
Json hitch_match_value(MatchesState* matches, const Json& snapshot, std::uint64_t hitches, double now);
// Hands the snapshot to the recorder and keeps the recording banner in step with it.
void recording_step(EngineState& s, Recorder& rec, const Json& snapshot);

// ---- spikes --------------------------------------------------------------------------------------

// The classification of the newest 20 s of frames, null under 60 frames.
Json micro_view(FrameHub& hub);

// ---- pollers -------------------------------------------------------------------------------------

struct PollerRow {
  std::string_view exe, name, kind;
};
// The 52 rows in scan order.
const std::vector<PollerRow>& poller_table();
// [{name, kind}] of the tools in `list` (in list order, one entry per name), skipping `excluded`.
Json scan_pollers(const std::vector<norvane::ProcessInfo>& list, const std::unordered_set<std::uint32_t>& excluded);

// ---- the status keys -----------------------------------------------------------------------------

// Inserts `suite`, `micro`, `spiketest`, `light`, `need`, `pollers`, `interf`, `overlay`, `ov`
// (its rows are made at publishing, when the backend keys they read are there) and `app`.
// `ui_recent`: the pages polled within 7 s; `light`: this tick runs in light-play mode.
void add_status_views(EngineState& s, Json& snapshot, bool ui_recent, bool light, const EngineNeeds& needs);

}  // namespace tervalune
