/*
 * Runs one step of the match analysis and turns its result into banners, notices and possibly a
 * review request. match_analysis_step gathers the inputs, calls dlss_analysis_tick and passes the
 * outcome to apply_match_analysis, which touches only the display and the review side.
 */
#include "engine/engine_match.h"

#include <mutex>

#include "base/backend.h"
#include "engine/engine_notices.h"
#include "engine/engine_state.h"
#include "matches/matches.h"
#include "overlay/overlay.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"

namespace tervalune {

void apply_match_analysis(const DlssTickResult& out, const BackendHandle& backend, bool english) {
  if (out.progress_done) banner_elapsed_s.exchange(*out.progress_done);
  if (out.banner == BannerChange::ShowAnalysis) show_analysis_banner(english);
  if (out.banner == BannerChange::Clear) clear_capture_banner();
  for (const AnalysisNotice kind : out.notices) post_engine_notice(analysis_notice(kind, english));
  // exchange reads and lowers the flag in one step, so one request starts one review and a request
  // raised afterwards stays for the next call.
  if (!dlss_review_request().exchange(false)) return;
  (void)norvane::append_log_line(norvane::data_dir() / "revision.log", "revisión pedida por una medida nueva de DLSS");
  spawn_review(backend);
}

void match_analysis_step(EngineState& s, const Json& snapshot) {
  Json hardware_gpu_name;
  if (s.shared) {
    // The lock covers just the copy of the GPU name, which stays null when the inventory has no
    // "gpu" object or no name in it.
    std::lock_guard lock(s.shared->inventory_lock);
    if (s.shared->inventory.is_object() && s.shared->inventory.contains("gpu") && s.shared->inventory["gpu"].is_object())
      hardware_gpu_name = s.shared->inventory["gpu"].value("name", Json());
  }
  const MatchesHandle matches = matches_state();
  // Everything the advisor needs is taken before its lock; the matches lock is never held with it.
  const bool in_match = matches ? match_in_progress(*matches) : false;
  const DlssTickInputs in =
      dlss_tick_inputs(snapshot, s.game ? s.game->entry : Json(), in_match, hardware_gpu_name, s.capture.hub.get());
  const DlssTickResult outcome = dlss_analysis_tick(norvane::now_unix_secs(), in);
  auto backend = backend_state();
  // Without a backend an empty handle goes in; the banner and the notices do not use it, only the
  // review does.
  apply_match_analysis(outcome, backend ? *backend : BackendHandle(), player_english(s.shared));
}

}  // namespace tervalune
