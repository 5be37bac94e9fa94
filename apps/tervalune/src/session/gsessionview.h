// The game session's two views: what each session category would catch on this machine now with
// an honest estimate of the gain (GET /api/gsession), and the running programs one line per
// executable for choosing the kept ones (GET /api/gsession/procs). Both only read.
#pragma once

#include <optional>
#include <string>

#include "session/gamesession.h"
#include "norvane-core/text/json.h"

namespace tervalune {

struct AppContext;
using norvane::Json;

// The facts behind the gain estimate. `ram_gb` is the total memory in GiB, not rounded (nothing
// when unknown); the two sums cover the active categories.
struct GainInputs {
  std::optional<double> ram_gb;
  unsigned threads = 1;
  double ram_active_mb = 0;
  double cpu_active = 0;
  std::optional<double> vram_gb;
};
struct GainEstimate {
  std::string level;  // "bajo", "medio" or "alto"
  std::string text;
};
GainEstimate background_gain(const GainInputs& in);

// GET /api/gsession: {cfg, level, text, cpu, hw, excl_groups, cats, status}. Samples processor
// use over half a second on the calling thread.
Json background_apps_plan(GameSessionState& state);
// GET /api/gsession/procs: {procs, keep}.
Json handle_session_procs_api(GameSessionState& state);

// The game session's part of the play status: the session rules' switch and the programs held
// now; nothing while the game session has no state.
struct GameSessionView {
  bool on = false;
  long long n = 0;
};
std::optional<GameSessionView> game_session_view();

// The two routes.
void attach_gsessionview(AppContext& app);

}  // namespace tervalune
