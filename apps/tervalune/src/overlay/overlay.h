// The in-game overlay's settings and state: the "overlay" member of the user settings with its
// defaults and one-time item migrations, the anchors and sizes, and the record the overlay keeps
// while the program runs. Its lines (items) and their rows of a snapshot are in ovlines. Nothing
// here draws or owns a window.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "base/engine.h"
#include "overlay/ovlines.h"
#include "norvane-core/desktop/hotkey.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// The last picture rendered for the overlay page: straight (not premultiplied) RGBA, rows top to
// bottom. A new frame replaces the old one as a whole; readers keep their own reference.
struct OverlayFrame {
  std::int32_t width = 0, height = 0;
  std::uint32_t number = 0;  // 1 for the first frame of the process, then one more each time
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
};

// The reply cache of the overlay feed.
struct OverlayFeedCache {
  std::string signature;
  double made_mono = 0;       // monotonic seconds
  double snapshot_time = 0;   // the snapshot's own time
  Json values;
};

// What the overlay keeps while the program runs, one record per process. The settings are
// reached through the engine's shared block only. Every field that changes after the start has
// its own lock or is atomic, and no code holds two of these locks at once.
struct OverlayState {
  explicit OverlayState(EngineHandle engine = {}) : engine(std::move(engine)) {}
  EngineHandle engine;
  std::shared_ptr<norvane::HotkeyBinding> hotkey;  // the "overlay" binding

  std::mutex move_lock;
  double move_started_at = 0;  // Unix seconds: move mode entered or a drag ended
  std::mutex error_lock;
  std::string last_error;
  std::mutex window_lock;
  norvane::LayeredWindowHandle window;  // set once
  std::mutex page_lock;
  double page_polled_at = 0;  // an overlay page last asked for data
  std::mutex feed_lock;
  std::optional<OverlayFeedCache> feed_cache;
  std::mutex frame_lock;
  std::optional<OverlayFrame> frame;
  std::mutex frame_polled_lock;
  double frame_polled_at = 0;  // the frame route was last called

  // The loaded settings as last built, with the stored member and the language they were built
  // from; behind the engine's settings lock (see `overlay_settings_view`).
  mutable std::shared_ptr<const Json> settings_copy;
  mutable Json settings_built_from;
  mutable bool settings_built_english = false;

  std::atomic<std::uint32_t> game_pid{0};
  std::atomic<bool> enabled{false};
  std::atomic<bool> moving{false};
  std::atomic<bool> hotkey_ok{true};
};
using OverlayStateHandle = std::shared_ptr<OverlayState>;
// The process-wide cell, set once at start; empty until then (and in tests that do not set it).
OverlayStateHandle overlay_state();
// False when the cell was already set (the first state stays).
bool set_overlay_state(OverlayStateHandle state);
void overlay_state_reset_for_tests();

// The progress banner's counters: the engine thread writes them, the banner's painter reads them
// without a lock. Elapsed and total are seconds (total 0: no target); the recording flag labels
// the banner as captured rather than analysed.
inline std::atomic<std::uint32_t> banner_elapsed_s{0};
inline std::atomic<std::uint32_t> banner_total_s{0};
inline std::atomic<bool> banner_recording{false};

// ---- fixed tables --------------------------------------------------------------------------------

struct OverlayAnchor {
  std::string_view id, name;
};
struct OverlaySize {
  std::string_view id, name;
  float font_size = 0;
};

const std::array<OverlayAnchor, 6>& overlay_anchors();
const std::array<OverlaySize, 3>& overlay_sizes();

// ---- settings ------------------------------------------------------------------------------------

// The default overlay settings (eight keys, in their order).
Json default_overlay_settings();
// The loaded copy: defaults, the stored member over them, "only_game" dropped, the pending item
// migrations run (each writes the settings file once), `items` reduced to catalogue ids and
// `lang` set from the English flag. Holds the settings lock for its whole duration.
Json load_overlay_settings(const OverlayState& state);
// The same, shared: built again only when the stored member, the language or the migrations
// differ from what the last copy was built from, so a repaint costs a comparison.
std::shared_ptr<const Json> overlay_settings_view(const OverlayState& state);
// How many copies were built so far (tests).
std::uint64_t overlay_settings_builds();
// Stores a change made on a loaded copy. Only the keys where `changed` differs from `loaded` are
// written into the member as it is stored now (keys dropped from `changed` are removed), so two
// callers that loaded the same settings and changed different keys both keep their change.
// "only_game" is dropped, `lang` never stored; then the settings file is written (a failed
// write is ignored).
void save_overlay_settings(const OverlayState& state, const Json& loaded, const Json& changed);

}  // namespace tervalune
