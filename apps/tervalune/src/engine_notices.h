// What the engine says to the player while the game is in front: the end-of-match notices of the
// match analysis and the one progress banner shared by the match analysis and the recordings,
// with the banner's counters. Owns every text, colour and duration of them; the overlay's notice
// window queues and draws them. Runs on the engine thread; never waits for the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tervalune {

// One short notice: slides in, stays `seconds` and leaves.
struct OverlayNotice {
  std::string title;
  std::vector<std::string> lines;
  std::uint32_t color = 0xFFFFFFFF;  // opaque ARGB
  float seconds = 0;                 // 0: the notice window's default
};

// The progress banner's content.
struct CaptureBanner {
  std::string title;
  std::string text;
  std::uint32_t color = 0xFFFFFFFF;
};

// The notices that end a measured match, in the order they may follow each other.
enum class AnalysisNotice {
  Analyzed,         // the measurement is complete
  TooShort,         // incomplete, the match ended early
  CutShort,         // incomplete, cut at 15 minutes without enough data
  Stopped,          // the third incomplete match in a row
  Recommendations,  // the recommended preset differs from the measured one
};

// The notice in the language of the pages at this moment (English while their flag is set).
OverlayNotice analysis_notice(AnalysisNotice kind);
CaptureBanner analysis_banner();
CaptureBanner recording_banner();

// The banner with its counters: the analysis shows elapsed 0 of 90 s; a recording sets the
// recording flag and no target.
void show_analysis_banner();
void show_recording_banner();
void clear_capture_banner();
void post_engine_notice(const OverlayNotice& notice);

// A seconds value for a banner counter: clamped to 0 … 4294967295 and truncated (NaN gives 0).
std::uint32_t banner_seconds(double secs);

// Tests: receives what the notice window would get.
struct NoticeSink {
  virtual ~NoticeSink() = default;
  virtual void notice(const OverlayNotice& notice) = 0;
  virtual void banner(const std::optional<CaptureBanner>& content) = 0;  // nothing: clear
};
void set_notice_sink_for_tests(NoticeSink* sink);  // nullptr: none

}  // namespace tervalune
