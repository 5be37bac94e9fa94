#include "engine_match.h"

#include <mutex>

#include "clock.h"
#include "datadir.h"
#include "engine_state.h"
#include "matches.h"
#include "overlay.h"

namespace tervalune {

namespace {

const Json& member(const Json& obj, const char* key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  const auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

}  // namespace

std::atomic<bool>& analysis_review_request() {
  static std::atomic<bool> requested{false};
  return requested;
}

MatchAnalysisInputs match_analysis_inputs(EngineState& s, const Json& snapshot, MatchesState* matches, double now) {
  MatchAnalysisInputs in;
  in.now = now;
  const Json& name = member(member(snapshot, "gpu"), "name");
  if (name.is_string()) {
    in.gpu_name = name.get<std::string>();
  } else if (s.shared) {
    std::lock_guard lock(s.shared->inventory_lock);
    const Json& stored = member(member(s.shared->inventory, "gpu"), "name");
    if (stored.is_string()) in.gpu_name = stored.get<std::string>();
  }
  in.game = s.game.has_value();
  if (s.game) {
    const Json& cod = member(s.game->entry, "cod");
    in.cod = cod.is_null() || (cod.is_boolean() && cod.get<bool>());
  }
  in.tracked = in.cod && matches && match_in_progress(*matches);
  const Json& ip = member(member(member(snapshot, "server"), "server"), "ip");
  if (ip.is_string()) in.ip = ip.get<std::string>();
  in.frames = s.capture.hub;
  return in;
}

void apply_match_analysis(const MatchAnalysisOutcome& out, const BackendHandle& backend) {
  if (out.elapsed) banner_elapsed_s.exchange(*out.elapsed);
  if (out.banner == BannerChange::ShowAnalysis) show_analysis_banner();
  if (out.banner == BannerChange::Clear) clear_capture_banner();
  for (const AnalysisNotice kind : out.notices) post_engine_notice(analysis_notice(kind));
  if (!analysis_review_request().exchange(false)) return;
  (void)norvane::append_log_line(norvane::data_dir() / "revision.log", "revisión pedida por una medida nueva de DLSS");
  spawn_review(backend);
}

void match_analysis_step(EngineState& s, const Json& snapshot) {
  const MatchesHandle matches = matches_state();
  const MatchAnalysisInputs in = match_analysis_inputs(s, snapshot, matches.get(), norvane::now_unix_secs());
  MatchAnalysisOutcome outcome;
  // The DLSS advisor's step runs here: dlss_analysis_tick(now, inputs) of the dlss module notes the
  // GPU name, follows the server, feeds the match's frames into its histograms under its lock and
  // hands back the banner change and the end-of-match notices. Until it is wired nothing arms the
  // analysis, so the outcome stays empty.
  (void)in;
  auto backend = backend_state();
  apply_match_analysis(outcome, backend ? *backend : BackendHandle());
}

}  // namespace tervalune
