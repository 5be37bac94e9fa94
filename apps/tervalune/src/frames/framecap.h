// Frame capture control: starting, stopping (or parking) and restarting the PresentMon capture of
// the engine's measurement target, and lowering PresentMon's priority once it runs. These act on
// the capture members of the engine's state, kept here as one record the engine owns.
// Called on the engine thread only; never waits for PresentMon: the launch, priority and
// session-end work runs on threads of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "frames/frames.h"
#include "frames/presentmon.h"
#include "norvane-core/text/json.h"

namespace tervalune {

// The detected game: its executable name, its games-catalogue entry and its process.
struct CaptureGame {
  std::string exe;
  Json entry = Json::object();
  std::uint32_t pid = 0;
};

// An application in the foreground that is measured while no game runs.
struct CaptureTarget {
  std::string exe;
  std::uint32_t pid = 0;
};

struct FrameCaptureState {
  std::optional<FrameCaptureHandle> capture;         // the running capture
  std::optional<FrameCaptureHandle> parked_capture;  // kept alive after a stop ("TervalunePM_bf6")
  std::optional<std::filesystem::path> presentmon_path;
  std::optional<CaptureGame> game;
  std::optional<CaptureTarget> foreground_target;
  FrameHubHandle hub;
  std::filesystem::path data_dir;
  bool active = false;  // somebody consumes the engine's data
};

// "presentmon.log" of the state's data folder.
std::filesystem::path presentmon_log_path(const FrameCaptureState& s);

void start_frame_capture(FrameCaptureState& s);
void stop_frame_capture(FrameCaptureState& s);
void restart_frame_capture(FrameCaptureState& s, std::optional<CaptureTarget> target);

// Thread body: 4 s after the start, PresentMon's priority goes below normal.
void presentmon_priority_thread(PresentMonSessionHandle session);

}  // namespace tervalune
