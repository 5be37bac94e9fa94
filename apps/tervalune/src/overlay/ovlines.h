// The overlay's lines: one table with one entry per line (the "items" of the overlay settings):
// its id, block, texts, default, what the engine measures for it, how it is painted and how its
// value is read from a metrics snapshot. The settings, the engine's demand, the layout, the feed and
// the settings page all read this table; nothing here stores settings, draws or owns a window.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// What the engine measures for a line to have a value (bits of `OverlayItem::reads`).
enum OverlayReads : unsigned {
  kReadsFrames = 1u << 0,     // frame timing: the snapshot's "fps" and "hitch_match"
  kReadsCpuLoad = 1u << 1,    // "cpu"."util"
  kReadsCpuTemp = 1u << 2,    // "cpu"."temp"
  kReadsGpu = 1u << 3,        // "gpu"
  kReadsProcesses = 1u << 4,  // the per-process diagnosis: "interf"
  kReadsNetwork = 1u << 5,    // the pingers and the game server: "server", "net"
  kReadsSession = 1u << 6,    // the game session's state ("play"), which every snapshot carries
};

enum class OverlayPaint : std::uint8_t {
  value,  // the painted label, then the value in its level's colour
  lines,  // the value's lines, each in its own level's colour, without a label
  graph,  // the frame-time graph, drawn from the snapshot's frame times
};

// A text of a line: Spanish, with its English row in apps/tervalune/i18n/overlay.json, or `as_is`
// for a technical term that reads the same in English (FPS, CPU TEMP, VRAM).
struct OverlayText {
  std::string_view text;
  bool as_is = false;
  constexpr OverlayText() = default;
  constexpr OverlayText(const char* t) : text(t) {}
  constexpr OverlayText(std::string_view t, bool same) : text(t), as_is(same) {}
  bool empty() const { return text.empty(); }
};
constexpr OverlayText as_is(std::string_view text) { return {text, true}; }

// The value of one line, and what it is read from: the snapshot with what every line shares.
struct OverlayCell;
struct OverlayReading;

struct OverlayItem {
  std::string_view id{};    // its key in the settings' "items" and in the snapshot's rows
  std::string_view group{}; // the block it is painted in (an id of `overlay_groups()`)
  OverlayText label{};      // the settings page's label and the rows' "label"
  OverlayText painted{};    // the label painted beside the value, where it differs from `label`
  OverlayText name{};       // what the settings page says the line shows
  bool default_on = false;  // in the default settings
  unsigned reads = 0;       // OverlayReads
  OverlayPaint paint = OverlayPaint::value;
  bool translate_value = false;  // the value is a Spanish text of another module: English where shown
  OverlayCell (*value)(const OverlayReading&) = nullptr;  // its value, unit and level; reads the snapshot only
};
struct OverlayGroup {
  std::string_view id, title, color;
  std::vector<std::string_view> items;  // its lines, in catalogue order
};

// Every line, in the order the blocks paint them.
std::span<const OverlayItem> overlay_items();
// The blocks in painting order, each with the lines that name it.
std::span<const OverlayGroup> overlay_groups();
const OverlayItem* find_overlay_item(std::string_view id);
// True for the lines whose values come from frame timing alone: a game that gives no frames shows
// none of them.
bool item_needs_frames(std::string_view id);

// ---- item values ---------------------------------------------------------------------------------

struct OverlayItemValue {
  std::string id, label, value, unit;
  Json level;  // null, a level name, or (lines) one level per line
  const OverlayItem* item = nullptr;
};

// One row per line of the snapshot, in catalogue order, in English when `english`. `max_hz`
// overrides the snapshot's own.
std::vector<OverlayItemValue> overlay_item_values(const Json& snapshot, bool english,
                                                  std::optional<double> max_hz = std::nullopt);
// The rows as the snapshot publishes them under "ov": [{id, label, value, unit, level}, …].
Json overlay_rows_json(const std::vector<OverlayItemValue>& rows);
// What the engine does on every full tick: the rows of the snapshot it is building, stored in it
// under "ov" (with the game display's refresh rate when the engine knows it), in the player's
// language.
void add_overlay_rows(Json& snapshot, bool english, std::optional<double> max_hz);
// null for no value; "red" at or above bad, "yellow" at or above warn, else "green".
Json level_by_thresholds(std::optional<double> value, double warn, double bad);
// The value text as shown: in English when `english`, for the lines whose values are Spanish
// texts of other modules.
std::string translate_item_text(std::string_view id, std::string_view value, bool english);
// The group title, in English when `english`.
std::string overlay_title_en(std::string_view title, bool english);

}  // namespace tervalune
