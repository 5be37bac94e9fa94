// The overlay's picture: the overlay settings and one metrics snapshot turned into a display list
// (blocks of coloured rows under a title line), its painting through the layered-window drawing
// base, and its hash, so that the window and the page frames repaint only when something visible
// changed. Stateless: the window's caches (fonts, images) belong to the drawing base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "overlay/overlay.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/text/json.h"

namespace tervalune {

// ---- the display list ----------------------------------------------------------------------------

struct OvFillRect {
  float x = 0, y = 0, w = 0, h = 0;
  norvane::ArgbColor color = 0;
};
struct OvFrameRect {
  float x = 0, y = 0, w = 0, h = 0;
  norvane::ArgbColor color = 0;
  float pen = 1;
};
struct OvText {
  std::string text;
  norvane::FontSpec font;
  float x = 0, y = 0;
  norvane::ArgbColor color = 0;
};
struct OvImage {
  std::string path;
  std::int32_t x = 0, y = 0, size = 0;
};
// Frame times in milliseconds, left to right; a median of 0 or less is computed by the painter.
struct OvSparkline {
  std::vector<double> values;
  double median = 0;
  float x = 0, y = 0, w = 0, h = 0;
};
using OverlayDrawItem = std::variant<OvFillRect, OvFrameRect, OvText, OvImage, OvSparkline>;

struct OverlayLayout {
  std::vector<OverlayDrawItem> items;
  float width = 0, height = 0;  // the surface is ceil(width) × ceil(height) pixels
};

// What the layout needs of a window: text measuring and whether an image loads.
struct OverlayMeasurer {
  virtual ~OverlayMeasurer() = default;
  virtual norvane::TextSize measure(std::string_view text, const norvane::FontSpec& font) = 0;
  virtual bool image_loads(const std::string& path) = 0;
};
// The layered window's own measuring surface and image cache.
struct WindowMeasurer final : OverlayMeasurer {
  explicit WindowMeasurer(norvane::LayeredPaintContext& ctx) : ctx(ctx) {}
  norvane::TextSize measure(std::string_view text, const norvane::FontSpec& font) override;
  bool image_loads(const std::string& path) override;
  norvane::LayeredPaintContext& ctx;
};

// The display list of the settings and snapshot at the given scale (window DPI / 96), in the
// settings' language (`lang` "en": English, else Spanish); `moving` adds the move-mode outline.
OverlayLayout layout_overlay(OverlayMeasurer& window, const Json& settings, const Json& snapshot, float scale,
                             bool moving);
// Paints the list in order on a frame of the window (or of an off-screen context).
void paint_overlay(norvane::LayeredPaintContext& window, norvane::GraphicsHandle g,
                   const std::vector<OverlayDrawItem>& items);
// SipHash-1-3 (zero keys) of the five placement integers and every field of every element.
std::uint64_t hash_overlay_rows(const std::vector<OverlayDrawItem>& items, const std::array<std::int64_t, 5>& placement);

// ---- the helpers around the rows -----------------------------------------------------------------

// "#FF5F5F" red, "#FFB900" yellow, "#9BF00B" green, "#5AB4FF" blue, "#BDBDBD" gray; "#FFFFFF"
// for anything else and for no level.
std::string level_color_hex(const std::optional<std::string>& level);

struct LevelLine {
  std::string text;
  std::string color;
};
// The value split at line feeds, each line with its colour (a list of levels colours line by
// line); lines translated when `english`.
std::vector<LevelLine> split_level_lines(std::string_view text, const Json& level, bool first_only, bool english);

struct OverlayTitle {
  std::string status;               // "JUGANDO" / "PLAYING", or the product name alone
  std::optional<std::string> game;  // the game's title while it runs
};
OverlayTitle overlay_title(const Json& snapshot, bool english);

// The label painted beside a line's value: its painted label, else its label; "" for a line
// painted without one (and for an unknown id). In English when `english`.
std::string overlay_row_labels(std::string_view id, bool english);

struct OverlayDisplayRow {
  std::string id, label;
  Json level;
  std::string text;  // value (translated where it should be) and unit
  OverlayPaint paint = OverlayPaint::value;
};
// The rows of one group, in catalogue order, for the ids listed in `items` (each id once).
std::vector<OverlayDisplayRow> overlay_group_rows(const std::vector<std::string_view>& members,
                                                  const std::vector<std::string>& items,
                                                  const std::vector<OverlayItemValue>& values, bool english);

// How a sparkline is scaled: the median line, the top of the scale and the spike marks.
struct SparklineScale {
  double median = 0, top = 0;
  std::vector<std::size_t> spikes;
};
SparklineScale sparkline_scale(const std::vector<double>& values, double median);

}  // namespace tervalune
