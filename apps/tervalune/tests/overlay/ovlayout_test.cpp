/*
 * Tests how settings and a snapshot become a list of draw items, and what painting such a list
 * leaves behind. Most tests call layout_overlay with a measurer of fixed character and line sizes,
 * so the expected coordinates can be worked out by hand. The items come back with the background
 * first, and the tests reach them by index or by their text. Further tests cover the sparkline
 * scale, the hash over items and placement, and the helpers for labels, lines and colours. The
 * painting tests first point the app folder at a scratch one, then draw offscreen and read back
 * pixels or recorded calls.
 */
#include "overlay/ovlayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "api/http.h"
#include "norvane-core/files/datadir.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::FontSpec;
using norvane::TextSize;

// Every character 7 pixels wide, every line 10 high; images load unless told otherwise.
struct FakeMeasurer final : OverlayMeasurer {
  bool images = true;
  // Keeps the paths in the order they were asked for, which shows both the emblem chosen and how
  // often it was requested.
  std::vector<std::string> image_paths;
  // Counts characters and not bytes, so "–" is 7 wide although it takes three bytes in UTF-8. The
  // font is ignored: a larger size does not widen a text here, and only lengths that the layout
  // derives from the font size change.
  TextSize measure(std::string_view text, const FontSpec&) override {
    return {7.0f * static_cast<float>(norvane::utf8_to_u32(text).size()), 10};
  }
  bool image_loads(const std::string& path) override {
    image_paths.push_back(path);
    return images;
  }
};

// Starts with no items and no logo, so a test sees just what it switches on. Passing {} makes a
// JSON null, and the check is there because update() throws on anything but an object.
Json settings(Json more) {
  Json s = {{"items", Json::array()}, {"logo", false}};
  if (more.is_object()) s.update(more);
  return s;
}

// The pointers lead into l.items, so the layout must outlive them and stay unchanged while they
// are used.
std::vector<const OvText*> texts(const OverlayLayout& l) {
  std::vector<const OvText*> out;
  for (const auto& item : l.items)
    if (const auto* t = std::get_if<OvText>(&item)) out.push_back(t);
  return out;
}

const OvText* text_named(const OverlayLayout& l, std::string_view text) {
  for (const OvText* t : texts(l))
    if (t->text == text) return t;
  return nullptr;
}

// A text that is not found gives the item count, an index behind every real one.
std::size_t index_of_text(const OverlayLayout& l, std::string_view text) {
  for (std::size_t i = 0; i < l.items.size(); ++i)
    if (const auto* t = std::get_if<OvText>(&l.items[i]); t && t->text == text) return i;
  return l.items.size();
}

// With no content the size is the margins alone: 7 on each side and 5 above and below give 14 ×
// 10, and the row layout's 6 and 4 give 12 × 8.
TEST(OverlayLayout, WithNothingToShowOnlyTheBackgroundRemains) {
  FakeMeasurer m;
  for (bool moving : {false, true}) {
    const auto l = layout_overlay(m, settings({}), Json::object(), 1, moving);
    ASSERT_EQ(l.items.size(), moving ? 2u : 1u);
    const auto& bg = std::get<OvFillRect>(l.items[0]);
    EXPECT_EQ((std::array{bg.x, bg.y, bg.w, bg.h}), (std::array{0.f, 0.f, 14.f, 10.f}));
    EXPECT_EQ(bg.color, 0xFF121212u);
    EXPECT_EQ(l.width, 14);
    EXPECT_EQ(l.height, 10);
    if (moving) {
      // The outline comes last so that it lies over the rest. Its rectangle is set in by half the
      // pen width of 2, which keeps the whole stroke inside the 14 × 10 surface.
      const auto& frame = std::get<OvFrameRect>(l.items[1]);
      EXPECT_EQ((std::array{frame.x, frame.y, frame.w, frame.h, frame.pen}), (std::array{1.f, 1.f, 12.f, 8.f, 2.f}));
      EXPECT_EQ(frame.color, 0xFFFF8A1Fu);
    }
  }
  const auto row = layout_overlay(m, settings({{"layout", "row"}}), Json::object(), 1, false);
  EXPECT_EQ(row.width, 12);
  EXPECT_EQ(row.height, 8);
}

TEST(OverlayLayout, ABlockOfOneRowInTheListLayout) {
  FakeMeasurer m;
  const auto l = layout_overlay(m, settings({{"items", {"cpu"}}}), Json::object(), 1, false);
  // "CPU" 21 × 10 over the row "USO" | "– %": 21 + 8 + 21 wide, 10 high.
  EXPECT_EQ(l.width, 14 + 67);
  // The title and the row take 20, and 3.5 above and below make the block 27 high. Across, the
  // content starts 10 inside the block and ends 7 before its right edge, so 50 becomes 67.
  EXPECT_EQ(l.height, 10 + 27);
  // The order is background, border, fill, accent, title, label, value. The count is asserted
  // first because the lines below reach in by index.
  ASSERT_EQ(l.items.size(), 7u);
  const auto& border = std::get<OvFillRect>(l.items[1]);
  EXPECT_EQ((std::array{border.x, border.y, border.w, border.h}), (std::array{7.f, 5.f, 67.f, 27.f}));
  // The fill is one pixel smaller on every side than the border rectangle below it, and the rim
  // left uncovered is the visible border.
  const auto& fill = std::get<OvFillRect>(l.items[2]);
  EXPECT_EQ((std::array{fill.x, fill.y, fill.w, fill.h}), (std::array{8.f, 6.f, 65.f, 25.f}));
  EXPECT_EQ(fill.color, 0xFF191919u);
  const auto& accent = std::get<OvFillRect>(l.items[3]);
  EXPECT_EQ((std::array{accent.x, accent.y, accent.w, accent.h}), (std::array{8.f, 6.f, 3.f, 25.f}));
  EXPECT_EQ(accent.color, 0xFF45C7C0u);
  const auto& title = std::get<OvText>(l.items[4]);
  EXPECT_EQ(title.text, "CPU");
  EXPECT_EQ((std::array{title.x, title.y}), (std::array{17.f, 8.5f}));
  const auto& label = std::get<OvText>(l.items[5]);
  EXPECT_EQ(label.text, "USO");
  EXPECT_FLOAT_EQ(label.x, 17);
  EXPECT_FLOAT_EQ(label.y, 18.5f + 0.8f);
  EXPECT_EQ(label.color, 0xFFBDBDBDu);
  const auto& value = std::get<OvText>(l.items[6]);
  EXPECT_EQ(value.text, "– %");
  // The value is aligned to the right: the content runs from 17 to 67, and a text 21 wide starts
  // at 46.
  EXPECT_EQ((std::array{value.x, value.y}), (std::array{17.f + 50 - 21, 18.5f}));
  EXPECT_EQ(value.color, 0xFFFFFFFFu) << "no level is white";
}

// Sizes other than the known letters, here "x", "mm" and the number 3, give the same result as
// "m". The font and the emblem change together, but not one to one: "s" and "m" share an emblem in
// the row layout and have different fonts.
TEST(OverlayLayout, SizeAndLayoutChooseTheFontAndTheEmblem) {
  struct Case {
    Json size;
    const char* layout;
    double m;
    const char* emblem;
  };
  const std::vector<Case> cases = {
      {"m", "row", 12, "emblema_22.png"}, {"l", "row", 14, "emblema_28.png"}, {"s", "row", 10, "emblema_22.png"},
      {"x", "list", 14, "emblema_28.png"}, {"mm", "list", 14, "emblema_28.png"}, {"s", "list", 11, "emblema_22.png"},
      {"l", "list", 18, "emblema_36.png"}, {3, "list", 14, "emblema_28.png"},
  };
  for (const auto& c : cases) {
    FakeMeasurer m;
    const auto l = layout_overlay(m, settings({{"items", {"cpu"}}, {"logo", true}, {"size", c.size}, {"layout", c.layout}}),
                                  Json::object(), 1, false);
    // One request per layout, so the emblem is not looked up again for each block.
    ASSERT_EQ(m.image_paths.size(), 1u);
    EXPECT_TRUE(m.image_paths[0].ends_with(c.emblem)) << m.image_paths[0];
    const OvText* value = text_named(l, "– %");
    ASSERT_TRUE(value);
    // The table holds points and the layout gives pixels, so 14 becomes 14 × 96 / 72, about 18.67.
    EXPECT_FLOAT_EQ(value->font.size, static_cast<float>(c.m * 96 / 72)) << c.size << " " << c.layout;
  }
}

// The emblem's 28 pixels set the height of the title line even when the image fails to load. The
// name then moves left from 40 to 7, but keeps its height at 14, and the blocks do not jump.
TEST(OverlayLayout, TheTitleLineMakesRoomForTheEmblemWhetherItLoadsOrNot) {
  for (bool loads : {true, false}) {
    FakeMeasurer m;
    m.images = loads;
    const auto l = layout_overlay(m, settings({{"items", {"cpu"}}, {"logo", true}}), Json::object(), 1, false);
    const OvText* name = text_named(l, "TERVALUNE");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->x, loads ? 7 + 28 + 5 : 7);
    EXPECT_EQ(name->y, (28 - 10) / 2.0f + 5);
    EXPECT_EQ(name->color, 0xFFFF8A1Fu);
    const bool has_image = std::any_of(l.items.begin(), l.items.end(),
                                       [](const OverlayDrawItem& i) { return std::holds_alternative<OvImage>(i); });
    EXPECT_EQ(has_image, loads);
    // The first block starts below the title line, which is as tall as the emblem.
    const auto& border = std::get<OvFillRect>(l.items[loads ? 3 : 2]);
    EXPECT_EQ(border.y, 5 + 28 + 4);
  }
}

TEST(OverlayLayout, APlayingGameShowsStatusAndTitle) {
  FakeMeasurer m;
  m.images = false;
  const Json snap = {{"game", {{"title", "Call of Duty"}, {"running", true}}}};
  auto l = layout_overlay(m, settings({{"logo", true}}), snap, 1, false);
  const OvText* status = text_named(l, "JUGANDO");
  const OvText* game = text_named(l, "Call of Duty");
  ASSERT_TRUE(status && game);
  // The two lines are centred on the emblem as a pair: 10 + 1 + 10 is 21, so the first starts at
  // 8.5 and the second 11 lower.
  EXPECT_EQ(status->y, (28 - 21) / 2.0f + 5);
  EXPECT_EQ(game->y, status->y + 11);
  EXPECT_EQ(game->color, 0xFFFFFFFFu);
  l = layout_overlay(m, settings({{"logo", true}, {"lang", "en"}}), snap, 1, false);
  EXPECT_TRUE(text_named(l, "PLAYING"));
  // The running flag has to be a real true. With the text "yes" the game does not count as
  // playing, and the title line goes back to the name.
  l = layout_overlay(m, settings({{"logo", true}, {"lang", "en"}}), {{"game", {{"title", "Call of Duty"}, {"running", "yes"}}}}, 1, false);
  EXPECT_TRUE(text_named(l, "TERVALUNE"));
}

// The settings choose which items appear, while the groups decide where, so fps comes before ping
// although it is listed after it.
TEST(OverlayLayout, BlocksFollowTheGroupOrderNotTheSettingsOrder) {
  FakeMeasurer m;
  const Json snap = {{"fps", {{"active", true}, {"now", 141}}}, {"server", {{"server", {{"ping", {{"last", 33}}}}}}}};
  const auto l = layout_overlay(m, settings({{"items", {"ping", "fps", "ping"}}}), snap, 1, false);
  EXPECT_LT(index_of_text(l, "RENDIMIENTO"), index_of_text(l, "RED"));
  EXPECT_LT(index_of_text(l, "141"), index_of_text(l, "33 ms"));
  // Two blocks with a title, a label and a value each make six texts. A second ping row would make
  // it eight.
  EXPECT_EQ(texts(l).size(), 6u) << "a listed twice id gives one row";
}

// A game marked no_fps loses its frame items altogether, and a group left without items loses its
// title too. Merely missing frame data is different: the last layout has no such flag and keeps
// both the group and its rows.
TEST(OverlayLayout, WithoutFrameDataTheFrameItemsAreLeftOut) {
  FakeMeasurer m;
  Json all = Json::array(), without = Json::array();
  for (const auto& item : overlay_items()) {
    all.push_back(item.id);
    if (!item_needs_frames(item.id)) without.push_back(item.id);
  }
  const Json no_fps = {{"game", {{"no_fps", true}}}};
  const auto gone = layout_overlay(m, settings({{"items", all}}), no_fps, 1, false);
  const auto listed = layout_overlay(m, settings({{"items", without}}), no_fps, 1, false);
  // Equal hashes stand for equal layouts, which saves comparing the items field by field.
  EXPECT_EQ(hash_overlay_rows(gone.items, {}), hash_overlay_rows(listed.items, {}));
  EXPECT_FALSE(text_named(gone, "RENDIMIENTO"));
  EXPECT_FALSE(text_named(gone, "LIMITA"));
  const auto shown = layout_overlay(m, settings({{"items", all}}), Json::object(), 1, false);
  EXPECT_TRUE(text_named(shown, "RENDIMIENTO"));
  EXPECT_TRUE(text_named(shown, "LIMITA"));
}

TEST(OverlayLayout, RowLayoutShowsTheDiagnosisFirstLineOnly) {
  FakeMeasurer m;
  Json items = Json::array();
  for (int i = 0; i < 3; ++i) items.push_back({{"short", "cosa " + std::to_string(i)}, {"level", "red"}});
  const Json snap = {{"interf", {{"items", items}}}};
  const auto row = layout_overlay(m, settings({{"items", {"diag"}}, {"layout", "row"}}), snap, 1, false);
  EXPECT_TRUE(text_named(row, "⚠ cosa 0"));
  EXPECT_FALSE(text_named(row, "⚠ cosa 1"));
  const auto list = layout_overlay(m, settings({{"items", {"diag"}}}), snap, 1, false);
  ASSERT_TRUE(text_named(list, "⚠ cosa 2"));
  EXPECT_EQ(text_named(list, "⚠ cosa 2")->y, text_named(list, "⚠ cosa 0")->y + 20);
  EXPECT_EQ(text_named(list, "⚠ cosa 2")->color, 0xFFFF5F5Fu);
}

// Entries that are not numbers are skipped and the rest keep their order. The median is taken from
// ft_med and not worked out again: the three values would give 8.5, not 7.5.
TEST(OverlayLayout, TheFrameTimeGraphTakesTheLiveFrameTimes) {
  FakeMeasurer m;
  const Json snap = {{"fps", {{"active", true}, {"ft_spark", {7.0, "x", 8.5, 30}}, {"ft_med", 7.5}}}};
  const auto l = layout_overlay(m, settings({{"items", {"ftgraph"}}}), snap, 1, false);
  const OvSparkline* s = nullptr;
  for (const auto& i : l.items)
    if (const auto* p = std::get_if<OvSparkline>(&i)) s = p;
  ASSERT_TRUE(s);
  EXPECT_EQ(s->values, (std::vector<double>{7.0, 8.5, 30}));
  EXPECT_EQ(s->median, 7.5);
  // The graph's height follows the font size of the layout, 2.4 × 14 = 33.6, not the measured line
  // height.
  EXPECT_FLOAT_EQ(s->h, 2.4f * 14);
  // Without the active flag the old frame times must not be drawn, even though the snapshot still
  // has them.
  const auto idle = layout_overlay(m, settings({{"items", {"ftgraph"}}}), {{"fps", {{"ft_spark", {7.0, 8.0}}}}}, 1, false);
  for (const auto& i : idle.items)
    if (const auto* p = std::get_if<OvSparkline>(&i)) {
      EXPECT_TRUE(p->values.empty());
    }
}

// A median of 0 asks for it to be worked out from the values. Here that gives 12, and 80 is a
// spike because it is above 4 × 12 = 48. The top follows the largest value, 80 × 1.05 = 84,
// whichever median is used, but does not go as low as 1.05 for values of 1. NaN needs a fixed
// place in the sort, so that 2, 3, NaN has 3 in the middle.
TEST(OverlaySparkline, MedianTopAndSpikes) {
  const auto s = sparkline_scale({10, 12, 80}, 0);
  EXPECT_EQ(s.median, 12);
  EXPECT_DOUBLE_EQ(s.top, 84);
  EXPECT_EQ(s.spikes, (std::vector<std::size_t>{2}));
  const auto given = sparkline_scale({10, 12, 80}, 25);
  EXPECT_EQ(given.median, 25);
  EXPECT_DOUBLE_EQ(given.top, 84);
  EXPECT_TRUE(given.spikes.empty()) << "80 is not above 4 × 25";
  EXPECT_EQ(sparkline_scale({1, 1, 1}, 0).top, 4);
  EXPECT_EQ(sparkline_scale({NAN, 2, 3}, 0).median, 3) << "NaN sorts last";
}

TEST(OverlayHash, EveryVisibleFieldCounts) {
  FakeMeasurer m;
  const Json snap = {{"fps", {{"active", true}, {"now", 141}, {"ft_spark", {7.0, 8.0, 9.0}}}}};
  const auto base = layout_overlay(m, settings({{"items", {"fps", "ftgraph"}}, {"logo", true}}), snap, 1, false).items;
  const std::array<std::int64_t, 5> placement{10, 20, 300, 200, 217};
  const auto h = hash_overlay_rows(base, placement);
  // A second layout from the same input must give the same hash, or an unchanged overlay would
  // look changed.
  EXPECT_EQ(h, hash_overlay_rows(layout_overlay(m, settings({{"items", {"fps", "ftgraph"}}, {"logo", true}}), snap, 1, false).items,
                                 placement));

  using Change = std::function<void(std::vector<OverlayDrawItem>&)>;
  // Stops at the first item for which pick returns true. The picks below do the edit themselves,
  // so one item is altered and the rest stay.
  auto nth = [](std::vector<OverlayDrawItem>& items, auto pick) {
    for (auto& i : items)
      if (pick(i)) return;
  };
  // The edits are kept small, such as one colour bit or half a pixel, to show that nothing is
  // rounded away before hashing. If a pick found no item, the list would stay the same and the
  // check below would fail.
  const std::vector<std::pair<const char*, Change>> changes = {
      {"text byte", [&](auto& items) { nth(items, [](auto& i) { auto* t = std::get_if<OvText>(&i); if (t && t->text == "141") t->text = "142"; return t && t->text == "142"; }); }},
      {"colour", [&](auto& items) { std::get<OvFillRect>(items[0]).color ^= 1; }},
      {"position", [&](auto& items) { nth(items, [](auto& i) { auto* t = std::get_if<OvText>(&i); if (t) t->y += 0.5f; return t != nullptr; }); }},
      {"sparkline value", [&](auto& items) { nth(items, [](auto& i) { auto* s = std::get_if<OvSparkline>(&i); if (s) s->values[1] = 8.25; return s != nullptr; }); }},
      {"image size", [&](auto& items) { nth(items, [](auto& i) { auto* s = std::get_if<OvImage>(&i); if (s) s->size += 1; return s != nullptr; }); }},
  };
  for (const auto& [name, change] : changes) {
    // A fresh copy per change, so that an earlier edit cannot hide one that the hash misses.
    auto items = base;
    change(items);
    EXPECT_NE(hash_overlay_rows(items, placement), h) << name;
  }
  // Moves one placement number at a time by 1, so a number left out of the hash is named in the
  // failure.
  for (std::size_t k = 0; k < placement.size(); ++k) {
    auto moved = placement;
    ++moved[k];
    EXPECT_NE(hash_overlay_rows(base, moved), h) << "placement " << k;
  }
}

// An unknown id gives an empty label, the same as diag, which has none.
TEST(OverlayRows, LabelsLinesAndColours) {
  EXPECT_EQ(overlay_row_labels("cpu", false), "USO");
  EXPECT_EQ(overlay_row_labels("stut", false), "TIRONES");
  EXPECT_EQ(overlay_row_labels("diag", false), "");
  EXPECT_EQ(overlay_row_labels("nope", false), "");
  EXPECT_EQ(overlay_row_labels("cpu", true), "USAGE");
  EXPECT_EQ(overlay_row_labels("bgapps", true), "BG APPS");
  EXPECT_EQ(overlay_row_labels("loss", true), "LOSS");
  EXPECT_EQ(overlay_row_labels("fps", true), "FPS");
  EXPECT_EQ(overlay_title_en("CPU", true), "CPU");

  // The split is at "\n" alone, so "\r" stays in the first line and the final newline adds an
  // empty third one. A level that is not text, here 3, gives white.
  const auto lines = split_level_lines("a\r\nb\n", Json::array({"red", 3}), false, false);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "a\r");
  EXPECT_EQ(lines[0].color, "#FF5F5F");
  EXPECT_EQ(lines[1].color, "#FFFFFF");
  EXPECT_EQ(lines[2].text, "");
  // An empty text still gives one line, so a row without a value keeps its place.
  EXPECT_EQ(split_level_lines("", "green", false, false).size(), 1u);
  // With the first flag set, the lines after the first are dropped, as in the row layout. Below, a
  // single level colours the second line as well.
  EXPECT_EQ(split_level_lines("x\ny", "blue", true, false).size(), 1u);
  EXPECT_EQ(split_level_lines("x\ny", "blue", false, false)[1].color, "#5AB4FF");
  EXPECT_EQ(level_color_hex("purple"), "#FFFFFF");
  EXPECT_EQ(level_color_hex(std::nullopt), "#FFFFFF");
}

// Painting on Linux says once in the log that it is a stand-in: the log goes to a scratch folder.
class OverlayPaint : public ::testing::Test {
 protected:
  // The folder is a member of the fixture and so already exists when this runs, and each test gets
  // a new one.
  void SetUp() override { norvane::set_app_dir_for_tests(dir.path()); }
  norvane::testing::ScratchDir dir;
};

// The list painted for real: the background everywhere the blocks leave it, and (where the
// drawing base rasterises text itself) every text's colour inside its measured box.
TEST_F(OverlayPaint, APaintedListShowsItsColours) {
  auto ctx = norvane::offscreen_paint_context();
  // Measures with the same context that paints, so the boxes in the layout match the text as it is
  // drawn.
  WindowMeasurer measurer(ctx);
  const Json snap = {{"fps", {{"active", true}, {"now", 141}, {"ft_spark", {7.0, 9.0, 60.0, 8.0}}}},
                     {"cpu", {{"util", 99}, {"temp", 71}}},
                     {"interf", {{"summary", {{"level", "green"}}}, {"suite", {{{"short", "OBS"}}}}}},
                     {"game", {{"title", "Warzone"}, {"running", true}}}};
  const auto l = layout_overlay(measurer, settings({{"items", {"fps", "ftgraph", "cpu", "cputemp", "diag"}}, {"logo", true}}),
                                snap, 1, true);
  // Rounded up, so that a fractional width or height does not cut off the last column or line of
  // pixels.
  const int w = static_cast<int>(std::ceil(l.width)), h = static_cast<int>(std::ceil(l.height));
  norvane::GraphicsHandle g = norvane::layered_frame_begin(ctx, w, h);
  ASSERT_TRUE(g);
  paint_overlay(ctx, g, l.items);
  const auto px = norvane::layered_frame_pixels(ctx);
  // The pixel lookup below multiplies by w, so the frame has to have exactly this size.
  ASSERT_EQ(px.width, w);
  ASSERT_EQ(px.height, h);
  // The bytes are in the order blue, green, red, alpha, and the lines follow each other without
  // padding. The alpha byte is replaced by FF, so the comparison is about colour alone.
  auto at = [&](int x, int y) {
    const std::uint8_t* p = px.data + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
    return 0xFF000000u | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
  };
  EXPECT_EQ(at(3, 3), 0xFF121212u) << "the background between the outline and the title";
  EXPECT_EQ(at(0, 0), 0xFFFF8A1Fu) << "the move outline";
  if (norvane::layered_recorded_calls(g).empty()) return;  // GDI+ smooths its text: no exact colours there

  // Looks for one pixel of the exact text colour inside the measured box, clipped to the frame.
  // This finds texts that are painted elsewhere, covered by a later item or not painted at all.
  for (const OvText* t : texts(l)) {
    const TextSize size = norvane::gdip_measure_string(ctx, t->text, t->font);
    bool found = false;
    for (int y = static_cast<int>(t->y); y < std::min(h, static_cast<int>(t->y + size.height)) && !found; ++y)
      for (int x = static_cast<int>(t->x); x < std::min(w, static_cast<int>(t->x + size.width)) && !found; ++x)
        found = at(x, y) == t->color;
    EXPECT_TRUE(found) << t->text;
  }
  // The red spike mark of the 60 ms frame.
  bool spike = false;
  // The snapshot has no median, so it is worked out from 7, 9, 60 and 8. It cannot be above 9, and
  // 60 is more than 4 × 9 = 36, so the mark has to appear.
  for (int y = 0; y < h && !spike; ++y)
    for (int x = 0; x < w && !spike; ++x) spike = at(x, y) == 0xFFFF5B5Bu;
  EXPECT_TRUE(spike);
}

TEST_F(OverlayPaint, ASparklineWithoutTwoValuesShowsADash) {
  auto ctx = norvane::offscreen_paint_context();
  norvane::GraphicsHandle g = norvane::layered_frame_begin(ctx, 100, 40);
  // A single value gives no line to draw. The graph then fills its area and writes a dash, which
  // makes exactly the two calls checked below.
  paint_overlay(ctx, g, {OvSparkline{{12.0}, 0, 0, 0, 100, 40}});
  const auto calls = norvane::layered_recorded_calls(g);
  if (calls.empty()) return;  // the GDI+ surface records nothing
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "fill");
  EXPECT_EQ(calls[0].color, 0xFF111111u);
  EXPECT_EQ(calls[1].text, "–");
  EXPECT_EQ(calls[1].color, 0xFF777777u);
  EXPECT_EQ(calls[1].font.tenths, 160u);
}

}  // namespace
}  // namespace tervalune
