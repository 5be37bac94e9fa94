// What the engine says to the player while the game is in front: the end-of-match notices of the
// match analysis and the one progress banner shared by the match analysis and the recordings,
// with the banner's counters. Owns every text, colour and duration of them; the notice banners
// (aviso) queue and draw them. Runs on the engine thread; never waits for the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "overlay/aviso.h"

namespace tervalune {

// The notices that end a measured match, in the order they may follow each other.
// Whether the progress banner of the match analysis shows, goes or stays as it is.
enum class BannerChange { None, ShowAnalysis, Clear };

enum class AnalysisNotice {
  Analyzed,         // the measurement is complete
  TooShort,         // incomplete, the match ended early
  CutShort,         // incomplete, cut at 15 minutes without enough data
  Stopped,          // the third incomplete match in a row
  Recommendations,  // the recommended preset differs from the measured one
};

// The notice in the language of the pages at this moment (English while their flag is set).
BannerNotice analysis_notice(AnalysisNotice kind);
CaptureBanner analysis_banner();
CaptureBanner recording_banner();

// The banner with its counters: the analysis shows elapsed 0 of 90 s; a recording sets the
// recording flag and no target.
void show_analysis_banner();
void show_recording_banner();
void clear_capture_banner();
void post_engine_notice(const BannerNotice& notice);

// A seconds value for a banner counter: clamped to 0 … 4294967295 and truncated (NaN gives 0).
std::uint32_t banner_seconds(double secs);

// Tests: receives, in place of the banner windows, what they would get.
struct NoticeSink {
  virtual ~NoticeSink() = default;
  virtual void notice(const BannerNotice& notice) = 0;
  virtual void banner(const std::optional<CaptureBanner>& content) = 0;  // nothing: clear
};
void set_notice_sink_for_tests(NoticeSink* sink);  // nullptr: none

}  // namespace tervalune
