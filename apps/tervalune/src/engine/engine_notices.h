// What the engine says to the player while the game is in front: the end-of-match notices of the
// match analysis and the one progress banner shared by the match analysis and the recordings,
// with the banner's counters. Owns every text, colour and duration of them; the notice banners
// (aviso) queue and draw them. Runs on the engine thread; never waits for the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/dlss.h"
#include "overlay/aviso.h"

namespace tervalune {

// The notice in the player's language (English when `english`).
BannerNotice analysis_notice(AnalysisNotice kind, bool english);
CaptureBanner analysis_banner(bool english);
CaptureBanner recording_banner(bool english);

// The banner with its counters, in the player's language: the analysis shows elapsed 0 of 90 s;
// a recording sets the recording flag and no target.
void show_analysis_banner(bool english);
void show_recording_banner(bool english);
void clear_capture_banner();
void post_engine_notice(const BannerNotice& notice);

// Tests: receives, in place of the banner windows, what they would get.
struct NoticeSink {
  virtual ~NoticeSink() = default;
  virtual void notice(const BannerNotice& notice) = 0;
  virtual void banner(const std::optional<CaptureBanner>& content) = 0;  // nothing: clear
};
void set_notice_sink_for_tests(NoticeSink* sink);  // nullptr: none

}  // namespace tervalune
