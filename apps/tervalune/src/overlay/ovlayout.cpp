/*
 * Turns the settings and one snapshot into positioned drawing items, then paints or hashes that
 * list. `layout_overlay` works in two passes: it measures every text first to size the blocks and
 * the surface, then walks the same blocks again to place them, so a gap or margin changed in one
 * pass has to change in the other. `paint_overlay` and `hash_overlay_rows` both go through the
 * finished list in order and branch on each item's kind, so a new kind needs a branch in each. Row
 * texts and levels come from the item catalogue, and colours are derived here from the levels.
 */
#include "overlay/ovlayout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/i18n.h"
#include "base/settings.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::FontSpec;
using norvane::TextSize;

namespace {

constexpr std::string_view kProductName = "TERVALUNE";

norvane::ArgbColor color(std::string_view hex) { return norvane::parse_hex_color(hex); }

// Points to pixels at the window's scale.
FontSpec font(std::string_view family, double points, float scale) {
  // 72 points make 96 pixels at scale 1, so 14 points at scale 1.5 give 14 * 96 / 72 * 1.5 = 28
  // pixels.
  return FontSpec{std::string(family), static_cast<float>(points * 96.0 / 72.0 * scale), false};
}

struct Fonts {
  FontSpec label, value, text, header, product;
};

// `m` is the value font's size in points and the others are set a few points below it, each with a
// floor that keeps small sizes readable. For m = 10 the label would be 6 and becomes 7.5, and the
// header would be 4 and becomes 7; for m = 18 no floor applies and they are 14 and 12.
Fonts fonts_for(double m, float scale) {
  constexpr std::string_view kSemibold = "Segoe UI Semibold", kBlack = "Segoe UI Black";
  return {font(kSemibold, std::max(m - 4, 7.5), scale), font(kSemibold, m, scale),
          font(kSemibold, std::max(m - 2, 8.0), scale), font(kBlack, std::max(m - 6, 7.0), scale),
          font(kBlack, std::max(m - 4, 8.0), scale)};
}

// Used for ordinary rows, which have one colour: a null or a list of levels gives no level, and
// `level_color_hex` paints that white.
std::optional<std::string> level_text(const Json& level) {
  if (level.is_string()) return level.get<std::string>();
  return std::nullopt;
}

// One measured row of a block.
struct MeasuredRow {
  // Points into the owning block's `rows`, so that vector must not grow once measuring has begun.
  // Moving a Block keeps its rows at the same address; a copied Block would still point at the
  // rows of its source.
  const OverlayDisplayRow* row = nullptr;
  std::vector<LevelLine> lines;           // diag
  // Same length and order as `lines`; the placing pass reads both with one index.
  std::vector<TextSize> line_sizes;       // diag
  TextSize label, value;                  // ordinary rows
  float w = 0, h = 0;
};

struct Block {
  const OverlayGroup* group = nullptr;
  std::string title;
  TextSize title_size;
  std::vector<OverlayDisplayRow> rows;
  std::vector<MeasuredRow> measured;
  // Outer size, with the border, accent bar and padding included.
  float bw = 0, bh = 0;
};

// Gives an empty list unless frames are being measured, and the painter then shows a dash in place
// of a curve.
std::vector<double> spark_values(const Json& snapshot) {
  std::vector<double> out;
  const Json* fps = snapshot.is_object() && snapshot.contains("fps") ? &snapshot["fps"] : nullptr;
  if (!fps || !fps->is_object()) return out;
  auto active = fps->find("active");
  auto spark = fps->find("ft_spark");
  if (active == fps->end() || !active->is_boolean() || !active->get<bool>()) return out;
  if (spark == fps->end() || !spark->is_array()) return out;
  // Entries that are not numbers are dropped, not replaced, so the samples after them move one
  // place to the left.
  for (const auto& v : *spark)
    if (v.is_number()) out.push_back(v.get<double>());
  return out;
}

// Returns 0 when the snapshot has no median, which `sparkline_scale` takes as the request to
// compute one from the samples.
double spark_median(const Json& snapshot) {
  if (!snapshot.is_object()) return 0;
  auto fps = snapshot.find("fps");
  if (fps == snapshot.end() || !fps->is_object()) return 0;
  auto med = fps->find("ft_med");
  return med != fps->end() && med->is_number() ? med->get<double>() : 0;
}

// IEEE total order as an integer key.
std::int64_t total_order_key(double v) {
  // Sorting doubles with plain `<` breaks the ordering `std::sort` requires as soon as a NaN is
  // present. As integers, the bit patterns give each value, NaN included, a fixed place.
  auto bits = std::bit_cast<std::int64_t>(v);
  // Negative doubles grow in magnitude as their lower bits grow, so those bits are flipped to make
  // -2.0 sort before -1.0; the sign bit stays and keeps them below the positive ones.
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

}  // namespace

norvane::TextSize WindowMeasurer::measure(std::string_view text, const FontSpec& font) {
  return norvane::gdip_measure_string(ctx, text, font);
}

// The layout asks this before reserving width for the emblem, through the same cached loader that
// `paint_overlay` uses to draw it.
bool WindowMeasurer::image_loads(const std::string& path) {
  return norvane::gdip_load_image_cached(ctx, path).has_value();
}

std::string level_color_hex(const std::optional<std::string>& level) {
  if (!level) return "#FFFFFF";
  if (*level == "red") return "#FF5F5F";
  if (*level == "yellow") return "#FFB900";
  if (*level == "green") return "#9BF00B";
  if (*level == "blue") return "#5AB4FF";
  if (*level == "gray") return "#BDBDBD";
  return "#FFFFFF";
}

// Returns at least one line, even for empty text, and the row layout relies on that when it reads
// element 0. A text ending in a line feed gives a last empty line. One level string colours all
// lines; in a list, an entry that is missing or not a string leaves its line white.
std::vector<LevelLine> split_level_lines(std::string_view text, const Json& level, bool first_only, bool english) {
  std::vector<LevelLine> out;
  std::size_t start = 0;
  for (std::size_t i = 0;; ++i) {
    const std::size_t end = text.find('\n', start);
    std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // Translation works line by line because the diagnosis joins independent sentences into one
    // value, and that joined value reaches this point untranslated.
    if (english) line = translate_text(line).text;
    std::optional<std::string> lv;
    if (level.is_string()) lv = level.get<std::string>();
    else if (level.is_array() && i < level.size() && level[i].is_string()) lv = level[i].get<std::string>();
    out.push_back({std::move(line), level_color_hex(lv)});
    if (end == std::string_view::npos || first_only) break;
    start = end + 1;
  }
  return out;
}

// A game counts only with a non-empty title and `running` exactly true. Otherwise `game` stays
// empty, and the layout uses that to choose the single product line over the two-line title.
OverlayTitle overlay_title(const Json& snapshot, bool english) {
  const Json* game = snapshot.is_object() && snapshot.contains("game") ? &snapshot["game"] : nullptr;
  if (game && game->is_object()) {
    auto title = game->find("title");
    auto running = game->find("running");
    if (title != game->end() && title->is_string() && !title->get<std::string>().empty() && running != game->end() &&
        running->is_boolean() && running->get<bool>())
      return {english ? "PLAYING" : "JUGANDO", title->get<std::string>()};
  }
  return {std::string(kProductName), std::nullopt};
}

std::string overlay_row_labels(std::string_view id, bool english) {
  const OverlayItem* item = find_overlay_item(id);
  // Graph and multi-line items return "" here, as the layout draws them without a label beside
  // them.
  if (!item || item->paint != OverlayPaint::value) return {};
  const std::string_view label = item->painted.empty() ? item->label.text : item->painted.text;
  return english ? translate_text(label).text : std::string(label);
}

std::vector<OverlayDisplayRow> overlay_group_rows(const std::vector<std::string_view>& members,
                                                  const std::vector<std::string>& items,
                                                  const std::vector<OverlayItemValue>& values, bool english) {
  std::vector<OverlayDisplayRow> rows;
  // Walking the catalogue, not `items`, makes the rows independent of the order in the settings
  // and keeps an id that is listed twice from giving two rows.
  for (const auto& item : overlay_items()) {
    if (std::find(members.begin(), members.end(), item.id) == members.end()) continue;
    if (std::find(items.begin(), items.end(), item.id) == items.end()) continue;
    auto v = std::find_if(values.begin(), values.end(), [&](const OverlayItemValue& x) { return x.id == item.id; });
    if (v == values.end()) continue;
    // The trim removes the joining space when the unit is empty: "60" and "" give "60", while
    // "16.7" and "ms" give "16.7 ms".
    rows.push_back({std::string(item.id), overlay_row_labels(item.id, english), v->level,
                    norvane::trim_space(translate_item_text(item.id, v->value, english) + " " + v->unit), item.paint});
  }
  return rows;
}

// Without a given median, the samples 16, 17, 16, 80 sort to 16, 16, 17, 80 and element 2 gives
// 17. The top is then the largest of 3 * 17 = 51, 1.05 * 80 = 84 and 4, so 84; the spike limit is
// the larger of 4 * 17 = 68 and 50, so only index 3 is marked.
SparklineScale sparkline_scale(const std::vector<double>& values, double median) {
  SparklineScale s;
  if (values.empty()) return s;
  s.median = median;
  // Written as a negation so that a NaN median is computed anew as well.
  if (!(median > 0)) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end(),
              [](double a, double b) { return total_order_key(a) < total_order_key(b); });
    s.median = sorted[sorted.size() / 2];
  }
  double peak = -INFINITY;
  for (double v : values)
    if (!std::isnan(v)) peak = std::max(peak, v);
  // `fmax` returns the other operand when one is NaN, so the top stays at 4 or more even if all
  // samples are NaN. The painter divides by it.
  s.top = std::fmax(std::fmax(3 * s.median, 1.05 * peak), 4.0);
  // The floor of 50 ms keeps fast games from marking small bumps: with a median of 5 ms, four
  // times normal would be only 20 ms.
  const double spike = std::fmax(4 * s.median, 50.0);
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] > spike) s.spikes.push_back(i);
  return s;
}

OverlayLayout layout_overlay(OverlayMeasurer& window, const Json& settings, const Json& snapshot, float scale,
                             bool moving) {
  // Stands in for settings or a snapshot that is not an object, so the lookups below need no
  // further check. It must outlive `cfg` and `snap`, which are references to it in that case.
  const Json empty = Json::object();
  const Json& cfg = settings.is_object() ? settings : empty;
  const Json& snap = snapshot.is_object() ? snapshot : empty;
  const bool row_layout = cfg.contains("layout") && cfg["layout"] == "row";
  const bool english = settings_english(cfg);
  // Only a one-character string is taken; a missing or different value leaves 0 and the middle
  // sizes chosen below.
  char size = 0;
  if (auto s = cfg.find("size"); s != cfg.end() && s->is_string() && s->get<std::string>().size() == 1)
    size = s->get<std::string>()[0];
  double m = row_layout ? 12 : 14;
  if (size == 's') m = row_layout ? 10 : 11;
  if (size == 'l') m = row_layout ? 14 : 18;
  // This number selects the emblem's file by name as well as its size before scaling, so a new
  // value here also needs an image with that number.
  int emblem = row_layout ? (size == 'l' ? 28 : 22) : (size == 's' ? 22 : size == 'l' ? 36 : 28);

  const Fonts f = fonts_for(m, scale);
  const float padX = (row_layout ? 6.0f : 7.0f) * scale;
  const float padY = (row_layout ? 4.0f : 5.0f) * scale;
  const float pad = (row_layout ? 5.0f : 6.0f) * scale;
  const float sh = static_cast<float>(2.4 * m * scale);
  const float list_spark_w = static_cast<float>(10 * m * scale);
  const float row_spark_w = static_cast<float>(6.5 * m * scale);

  // 1–2. The items shown and every item's value.
  std::vector<std::string> items;
  if (auto it = cfg.find("items"); it != cfg.end() && it->is_array())
    for (const auto& v : *it)
      if (v.is_string()) items.push_back(v.get<std::string>());
  // For a game without frame data the items that read nothing but frames disappear. The diagnosis
  // stays, since it reads other sources too.
  if (const Json* game = snap.contains("game") ? &snap["game"] : nullptr;
      game && game->is_object() && game->contains("no_fps") && (*game)["no_fps"].is_boolean() &&
      (*game)["no_fps"].get<bool>())
    std::erase_if(items, [](const std::string& id) { return item_needs_frames(id); });
  const auto values = overlay_item_values(snap, english);

  // 3. The title line.
  const bool title_line = !(cfg.contains("logo") && cfg["logo"].is_boolean() && !cfg["logo"].get<bool>());
  // An emblem of 22 at scale 1.25 is 27.5 and is drawn at 28 pixels.
  const int logo_px = static_cast<int>(norvane::round_half_away(emblem * scale));
  const std::string emblem_path =
      (norvane::app_dir() / "ui" / "img" / ("emblema_" + std::to_string(emblem) + ".png")).string();
  OverlayTitle title;
  bool emblem_loaded = false;
  TextSize status_size, game_size;
  float tw = 0, th = 0, titleW = 0, titleH = 0;
  if (title_line) {
    title = overlay_title(snap, english);
    emblem_loaded = window.image_loads(emblem_path);
    if (!title.game) {
      status_size = window.measure(title.status, f.product);
      tw = status_size.width;
      th = status_size.height;
    } else {
      status_size = window.measure(title.status, f.header);
      game_size = window.measure(*title.game, f.text);
      tw = std::max(status_size.width, game_size.width);
      th = status_size.height + game_size.height + scale;
    }
    // An emblem that does not load takes no width, yet the title line keeps its height, because
    // `titleH` counts `logo_px` either way.
    titleW = (emblem_loaded ? logo_px + 5 * scale : 0) + tw;
    titleH = std::max(th, static_cast<float>(logo_px));
  }

  // 4. The blocks.
  std::vector<Block> blocks;
  for (const auto& group : overlay_groups()) {
    Block b;
    b.group = &group;
    b.rows = overlay_group_rows(group.items, items, values, english);
    // A block without visible rows is left out entirely, so its heading and its gap are not
    // painted.
    if (b.rows.empty()) continue;
    b.title = overlay_title_en(group.title, english);
    b.title_size = window.measure(b.title, f.header);
    float widest = 0, sum_h = 0, sum_w = 0, tallest = 0;
    for (const auto& r : b.rows) {
      MeasuredRow mr;
      mr.row = &r;
      if (r.paint == OverlayPaint::lines) {
        mr.lines = split_level_lines(r.text, r.level, row_layout, english);
        for (const auto& line : mr.lines) {
          const TextSize s = window.measure(line.text, f.text);
          mr.line_sizes.push_back(s);
          mr.w = std::max(mr.w, s.width);
          mr.h += s.height;
        }
        if (row_layout) {
          mr.w = mr.line_sizes[0].width;
          mr.h = mr.line_sizes[0].height;
        }
      } else if (r.paint == OverlayPaint::graph) {
        // In the list this is only the width the graph asks for; when placed, it stretches to the
        // block's inner width. The extra height is a margin of 2 * scale above and below.
        mr.w = row_layout ? row_spark_w : list_spark_w;
        mr.h = row_layout ? sh : 4 * scale + sh;
      } else {
        mr.label = window.measure(r.label, f.label);
        mr.value = window.measure(r.text, f.value);
        mr.w = row_layout ? std::max(mr.label.width, mr.value.width) : mr.label.width + 8 * scale + mr.value.width;
        mr.h = row_layout ? mr.label.height + mr.value.height : std::max(mr.label.height, mr.value.height);
      }
      widest = std::max(widest, mr.w);
      sum_h += mr.h;
      sum_w += mr.w;
      tallest = std::max(tallest, mr.h);
      b.measured.push_back(std::move(mr));
    }
    float cw = 0, ch = 0;
    if (row_layout) {
      // The subtraction cannot wrap around, since a block with no rows was skipped above.
      cw = std::max(b.title_size.width, sum_w + 7 * scale * static_cast<float>(b.measured.size() - 1));
      ch = b.title_size.height + tallest;
    } else {
      cw = std::max(b.title_size.width, widest);
      ch = b.title_size.height + sum_h;
    }
    // Content plus the accent bar, the padding on both sides and a border of one unscaled pixel on
    // each side. In the list at scale 1, a content of 100 gives 100 + 3 + 12 + 2 = 117, and the
    // placing pass takes the same 17 off again for `iw`.
    b.bw = cw + 3 * scale + 2 * pad + 2;
    b.bh = ch + 5 * scale + 2;
    blocks.push_back(std::move(b));
  }

  // 5. The content's size.
  const float gaps = 4 * scale * static_cast<float>(std::max<std::ptrdiff_t>(std::ssize(blocks) - 1, 0));
  float contentW = 0, contentH = 0;
  if (row_layout) {
    contentW = (title_line ? titleW + 6 * scale : 0) + gaps;
    for (const auto& b : blocks) contentW += b.bw;
    contentH = title_line ? titleH : 0;
    for (const auto& b : blocks) contentH = std::max(contentH, b.bh);
  } else {
    contentW = title_line ? titleW : 0;
    for (const auto& b : blocks) contentW = std::max(contentW, b.bw);
    contentH = (title_line ? titleH + 4 * scale : 0) + gaps;
    for (const auto& b : blocks) contentH += b.bh;
  }

  OverlayLayout out;
  out.width = 2 * padX + contentW;
  out.height = 2 * padY + contentH;
  auto& list = out.items;

  // 6. The display list.
  list.push_back(OvFillRect{0, 0, out.width, out.height, color("#121212")});
  // Comes after the background and before the blocks, because the list is painted in order and the
  // background would cover it.
  if (moving) list.push_back(OvFrameRect{1, 1, out.width - 2, out.height - 2, color("#FF8A1F"), 2});
  if (title_line) {
    // The title is centred over the full height in the row layout, where the blocks stand beside
    // it, and over its own height in the list, where they follow below.
    const float band = row_layout ? contentH : titleH;
    float x0 = padX;
    if (emblem_loaded) {
      list.push_back(OvImage{emblem_path, static_cast<std::int32_t>(padX),
                             static_cast<std::int32_t>((band - logo_px) / 2 + padY), logo_px});
      x0 = padX + logo_px + 5 * scale;
    }
    if (!title.game) {
      list.push_back(OvText{title.status, f.product, x0, (band - th) / 2 + padY, color("#FF8A1F")});
    } else {
      const float y1 = (band - (status_size.height + game_size.height + scale)) / 2 + padY;
      list.push_back(OvText{title.status, f.header, x0, y1, color("#FF8A1F")});
      list.push_back(OvText{*title.game, f.text, x0, y1 + status_size.height + scale, color("#FFFFFF")});
    }
  }

  float x = padX, y = padY;
  if (title_line) {
    if (row_layout) x += titleW + 6 * scale;
    else y += titleH + 4 * scale;
  }
  const auto spark = spark_values(snap);
  const double median = spark_median(snap);
  for (const auto& b : blocks) {
    // Blocks are stretched to the common width in the list and to the common height in the row, so
    // their edges line up whatever their own content needs.
    const float W = row_layout ? b.bw : contentW;
    const float H = row_layout ? contentH : b.bh;
    const auto accent = color(b.group->color);
    // The border is what remains visible of this rectangle once the next one, inset by one pixel,
    // is painted over it; the accent bar then covers the inner left edge.
    list.push_back(OvFillRect{x, y, W, H, color("#2A2A2A")});
    list.push_back(OvFillRect{x + 1, y + 1, W - 2, H - 2, color("#191919")});
    list.push_back(OvFillRect{x + 1, y + 1, 3 * scale, H - 2, accent});
    const float cx = x + 1 + 3 * scale + pad;
    const float ty = y + 1 + 2.5f * scale;
    list.push_back(OvText{b.title, f.header, cx, ty, accent});
    float ry = ty + b.title_size.height;
    const float iw = W - 2 - 3 * scale - 2 * pad;
    float ix = cx;
    bool first = true;
    for (const auto& mr : b.measured) {
      if (row_layout && !first) ix += 7 * scale;
      first = false;
      const OverlayDisplayRow& r = *mr.row;
      if (r.paint == OverlayPaint::lines) {
        if (row_layout) {
          list.push_back(OvText{mr.lines[0].text, f.text, ix, ry, color(mr.lines[0].color)});
          // Each advance of `ix` or `ry` has to equal the width or height measured for that row,
          // or the rows drift out of the block sized for them.
          ix += mr.line_sizes[0].width;
        } else {
          for (std::size_t i = 0; i < mr.lines.size(); ++i) {
            list.push_back(OvText{mr.lines[i].text, f.text, cx, ry, color(mr.lines[i].color)});
            ry += mr.line_sizes[i].height;
          }
        }
      } else if (r.paint == OverlayPaint::graph) {
        if (row_layout) {
          list.push_back(OvSparkline{spark, median, ix, ry, row_spark_w, sh});
          ix += row_spark_w;
        } else {
          list.push_back(OvSparkline{spark, median, cx, ry + 2 * scale, iw, sh});
          ry += 4 * scale + sh;
        }
      } else {
        const auto value_color = color(level_color_hex(level_text(r.level)));
        if (row_layout) {
          list.push_back(OvText{r.label, f.label, ix, ry, color("#BDBDBD")});
          list.push_back(OvText{r.text, f.value, ix, ry + mr.label.height, value_color});
          ix += std::max(mr.label.width, mr.value.width);
        } else {
          const float rh = std::max(mr.label.height, mr.value.height);
          // The label is centred in the row and then lowered by 8% of the row's height, 2 pixels
          // in a row of 25, to sit better beside the larger value.
          list.push_back(OvText{r.label, f.label, cx, ry + (rh - mr.label.height) / 2 + 0.08f * rh, color("#BDBDBD")});
          // Right-aligned: the value's measured width is taken off the inner right edge.
          list.push_back(OvText{r.text, f.value, cx + iw - mr.value.width, ry + (rh - mr.value.height) / 2, value_color});
          ry += rh;
        }
      }
    }
    if (row_layout) x += W + 4 * scale;
    else y += H + 4 * scale;
  }
  return out;
}

void paint_overlay(norvane::LayeredPaintContext& window, norvane::GraphicsHandle g,
                   const std::vector<OverlayDrawItem>& items) {
  using namespace norvane;
  for (const auto& item : items) {
    if (const auto* r = std::get_if<OvFillRect>(&item)) {
      gdip_fill_rect(g, r->x, r->y, r->w, r->h, r->color);
    } else if (const auto* fr = std::get_if<OvFrameRect>(&item)) {
      gdip_draw_rect(g, fr->x, fr->y, fr->w, fr->h, fr->color, fr->pen);
    } else if (const auto* t = std::get_if<OvText>(&item)) {
      gdip_draw_string(window, g, t->x, t->y, t->text, t->font, t->color);
    } else if (const auto* im = std::get_if<OvImage>(&item)) {
      // The image is looked up again at paint time and skipped when it does not load, leaving its
      // space blank.
      if (auto image = gdip_load_image_cached(window, im->path)) gdip_draw_image(g, *image, im->x, im->y, im->size);
    } else if (const auto* s = std::get_if<OvSparkline>(&item)) {
      gdip_fill_rect(g, s->x, s->y, s->w, s->h, color("#111111"));
      const std::size_t n = s->values.size();
      // Two samples are the least that make a line, and the horizontal step below divides by n -
      // 1.
      if (n < 2) {
        const FontSpec dash_font{"Segoe UI", 0.4f * s->h, false};
        const TextSize ts = gdip_measure_string(window, "–", dash_font);
        gdip_draw_string(window, g, s->x + (s->w - ts.width) / 2, s->y + (s->h - ts.height) / 2, "–", dash_font,
                         color("#777777"));
        continue;
      }
      const SparklineScale sc = sparkline_scale(s->values, s->median);
      // Leaves two pixels free at the top and bottom of the box.
      const double yb = s->y + s->h - 2.0, dh = s->h - 4.0;
      // With y = 0, h = 34 and a top of 60, a sample of 15 lands at 32 - 15 / 60 * 30 = 24.5.
      // Samples over the top are held at y = 2, and so is a NaN, because `fmin` then returns the
      // top.
      auto ymap = [&](double v) { return static_cast<float>(yb - std::fmin(v, sc.top) / sc.top * dh); };
      auto xmap = [&](std::size_t i) {
        return static_cast<float>(s->x + static_cast<double>(i) * (s->w - 1) / static_cast<double>(n - 1));
      };
      const float ym = ymap(sc.median);
      gdip_draw_dashed_lines(g, {{s->x, ym}, {s->x + s->w, ym}}, color("#3A3A3A"), 1);
      std::vector<PointF> curve;
      curve.reserve(n);
      for (std::size_t i = 0; i < n; ++i) curve.push_back({xmap(i), ymap(s->values[i])});
      gdip_draw_lines(g, curve, color("#4FD08A"), 1.5f);
      for (std::size_t i : sc.spikes)
        gdip_draw_lines(g, {{xmap(i), s->y + s->h}, {xmap(i), ymap(s->values[i])}}, color("#FF5B5B"), 2);
    }
  }
}

namespace {

// Collects the fields as raw bytes in memory order and hashes them in one go at the end. `put`
// copies the object's bytes, so it suits plain numbers, not structs with padding.
struct HashFeed {
  std::string bytes;
  template <class T>
  void put(T v) {
    char raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    bytes.append(raw, sizeof(T));
  }
  void text(std::string_view s) {
    bytes.append(s);
    // The byte 0xFF does not occur in UTF-8, so it marks the end of a text: "ab" then "c" feeds
    // different bytes from "a" then "bc".
    bytes.push_back(static_cast<char>(0xFF));
  }
  void rect(float x, float y, float w, float h) {
    put(std::bit_cast<std::uint32_t>(x));
    put(std::bit_cast<std::uint32_t>(y));
    put(std::bit_cast<std::uint32_t>(w));
    put(std::bit_cast<std::uint32_t>(h));
  }
};

}  // namespace

std::uint64_t hash_overlay_rows(const std::vector<OverlayDrawItem>& items, const std::array<std::int64_t, 5>& placement) {
  HashFeed h;
  h.put<std::uint64_t>(5);
  for (auto p : placement) h.put(p);
  for (const auto& item : items) {
    // The kind goes in first, so two kinds whose fields have the same bytes still differ. It is
    // the position in the variant, so reordering the variant's types changes the hashes.
    h.put(static_cast<std::uint8_t>(item.index()));
    if (const auto* r = std::get_if<OvFillRect>(&item)) {
      h.rect(r->x, r->y, r->w, r->h);
      h.put(r->color);
    } else if (const auto* fr = std::get_if<OvFrameRect>(&item)) {
      h.rect(fr->x, fr->y, fr->w, fr->h);
      h.put(fr->color);
      h.put(std::bit_cast<std::uint32_t>(fr->pen));
    } else if (const auto* t = std::get_if<OvText>(&item)) {
      h.put(std::bit_cast<std::uint32_t>(t->x));
      h.put(std::bit_cast<std::uint32_t>(t->y));
      h.text(t->text);
      h.put(t->color);
    } else if (const auto* im = std::get_if<OvImage>(&item)) {
      h.text(im->path);
      h.put(im->x);
      h.put(im->y);
      h.put(im->size);
    } else if (const auto* s = std::get_if<OvSparkline>(&item)) {
      h.rect(s->x, s->y, s->w, s->h);
      // The count comes before the samples so that their bytes cannot be read as part of the next
      // field.
      h.put<std::uint64_t>(s->values.size());
      for (double v : s->values) h.put(std::bit_cast<std::uint64_t>(v));
      h.put(std::bit_cast<std::uint64_t>(s->median));
    }
  }
  return norvane::siphash13(0, 0, reinterpret_cast<const std::uint8_t*>(h.bytes.data()), h.bytes.size());
}

}  // namespace tervalune
