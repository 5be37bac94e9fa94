// The engine's side of the in-match CPU/GPU analysis of the DLSS advisor: once per full tick it
// takes what the advisor's step needs before the advisor's lock (the GPU running the game, whether
// a served game runs, whether the match tracker follows a match, the game server's address), lets
// the advisor's step run, and afterwards, with no lock held, shows or clears the progress banner,
// posts the end-of-match notices in order and asks for a new system review after a measurement.
// Never touches the advisor's state itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "engine_notices.h"
#include "json.h"

namespace tervalune {

using norvane::Json;
struct EngineState;
struct FrameHub;
struct MatchesState;

// Taken before the advisor's lock.
struct MatchAnalysisInputs {
  double now = 0;        // Unix seconds, once for the step
  std::string gpu_name;  // the snapshot's gpu.name, else the PC inventory's, else empty
  bool game = false;     // a served game is detected
  bool cod = true;       // its catalogue entry has no `cod` or `cod` true (true without a game)
  bool tracked = false;  // cod and the match tracker follows a match
  std::string ip;        // the snapshot's server.server.ip when it is a text, else empty
  std::shared_ptr<FrameHub> frames;
};

enum class BannerChange { None, ShowAnalysis, Clear };

// What the advisor's step hands back for the engine to do after its lock is released.
struct MatchAnalysisOutcome {
  BannerChange banner = BannerChange::None;
  std::optional<std::uint32_t> elapsed;  // measured seconds while frames are fed
  std::vector<AnalysisNotice> notices;   // in posting order
};

MatchAnalysisInputs match_analysis_inputs(EngineState& s, const Json& snapshot, MatchesState* matches, double now);

// The banner (counters first), then the notices in order, then the review request: when it was
// raised it is lowered, "revision.log" gets its line and a review is asked of `backend`.
void apply_match_analysis(const MatchAnalysisOutcome& outcome, const BackendHandle& backend);

// The full tick's step, after the match tracker's tick and `match_ov`, before `hitch_match`.
void match_analysis_step(EngineState& s, const Json& snapshot);

// Raised when a measurement completes (capture analysis may raise it too); the engine lowers it.
std::atomic<bool>& analysis_review_request();

}  // namespace tervalune
