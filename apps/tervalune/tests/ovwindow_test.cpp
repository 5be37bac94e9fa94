#include "ovwindow.h"

#include <gtest/gtest.h>

#include <cmath>

#include "seam_reset.h"

namespace tervalune {
namespace {

TEST(OverlayWindowRules, ConstantAlphaAndFrameOpacity) {
  struct Case {
    Json opacity;
    int alpha;
    std::uint32_t header;
  };
  const Case cases[] = {{10, 76, 30},   {85, 216, 85},     {150, 255, 100}, {85.5, 218, 85},
                        {-5, 76, 85},   {"90", 216, 85},   {nullptr, 216, 85}};
  for (const auto& c : cases) {
    const Json settings{{"opacity", c.opacity}};
    EXPECT_EQ(overlay_window_alpha(settings), c.alpha) << c.opacity.dump();
    EXPECT_EQ(overlay_frame_opacity(settings), c.header) << c.opacity.dump();
  }
  EXPECT_EQ(overlay_window_alpha(Json::object()), 216);
  EXPECT_EQ(overlay_frame_opacity(Json::object()), 85u);
}

TEST(OverlayWindowRules, PlacementOnTheMonitor) {
  struct Case {
    Json settings;
    std::int64_t x, y;
  };
  const Case cases[] = {
      {{{"pos", "br"}}, 1708, 932},
      {{{"pos", "tc"}}, 860, 12},
      {{{"pos", ""}}, 860, 932},
      {{{"pos", 7}}, 12, 12},  // not a text: top left
      {{{"pos", "tl"}, {"dx", -5000}}, 0, 12},
      {{{"pos", "br"}, {"dx", 9000}, {"dy", 9000}}, 1720, 980},
      {{{"pos", "tl"}, {"dx", 1e300}, {"dy", -1e300}}, 1720, 0},
      {{{"pos", "tl"}, {"dx", 9223372036854775807LL}}, 1720, 12},
      {{{"pos", "tl"}, {"dx", "40"}, {"dy", 30}}, 12, 42},
  };
  for (const auto& c : cases) {
    const auto p = place_overlay(MonitorRect{}, 200, 100, c.settings);
    EXPECT_EQ(p.x, c.x) << c.settings.dump();
    EXPECT_EQ(p.y, c.y) << c.settings.dump();
  }
  // The anchor is kept before the offsets, on a monitor that does not start at 0.
  const auto p = place_overlay(MonitorRect{1920, -200, 3840, 880}, 200, 100, Json{{"pos", "tl"}, {"dx", 5}});
  EXPECT_EQ(p.anchor_x, 1932);
  EXPECT_EQ(p.anchor_y, -188);
  EXPECT_EQ(p.x, 1937);
  // A panel wider than the monitor sticks to its left edge.
  EXPECT_EQ(place_overlay(MonitorRect{}, 3000, 100, Json{{"pos", "br"}}).x, 0);
}

TEST(OverlayWindowRules, RowPanelShrinksToTheMonitor) {
  const auto s = overlay_shrink_scale(1.0f, 1920, 3000.0f);
  ASSERT_TRUE(s);
  EXPECT_NEAR(*s, 1896.0 / 3000.0 * 0.98, 1e-6);
  EXPECT_NEAR(*overlay_shrink_scale(1.5f, std::nullopt, 3000.0f), 1.5 * 1896.0 / 3000.0 * 0.98, 1e-6);
  EXPECT_NEAR(*overlay_shrink_scale(1.0f, 1024, 4000.0f), 0.45, 1e-6);  // never below 0.45
  EXPECT_FALSE(overlay_shrink_scale(1.0f, 1920, 1800.0f));              // fits
  EXPECT_FALSE(overlay_shrink_scale(1.0f, 224, 3000.0f));               // no room worth shrinking to
}

TEST(OverlayWindowRules, PremultipliedToStraight) {
  // B, G, R, A premultiplied → R, G, B, A straight.
  std::vector<std::uint8_t> px = {12, 12, 12, 255,  // opaque
                                  0, 64, 128, 128,  // half alpha
                                  9, 9, 9, 0,       // transparent leftovers are cleared
                                  200, 0, 0, 100};  // over-bright colour saturates
  premultiplied_bgra_to_straight_rgba(px.data(), 4);
  const std::vector<std::uint8_t> want = {12, 12, 12, 255, 255, 128, 0, 128, 0, 0, 0, 0, 0, 0, 255, 100};
  EXPECT_EQ(px, want);
  // Against the integer rule for every colour and alpha.
  for (unsigned a = 1; a < 256; a += 7)
    for (unsigned c = 0; c <= a; c += 3) {
      std::uint8_t one[4] = {static_cast<std::uint8_t>(c), 0, 0, static_cast<std::uint8_t>(a)};
      premultiplied_bgra_to_straight_rgba(one, 1);
      EXPECT_EQ(one[2], std::min(255u, (c * 255 + a / 2) / a));
    }
}

TEST(OverlayWindowRules, FrameBodyIsHeaderAndPixels) {
  OverlayFrame f;
  f.width = 2;
  f.height = 1;
  f.number = 0x01020304;
  f.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{12, 12, 12, 255, 1, 2, 3, 4});
  const std::string body = overlay_frame_body(f, 30);
  ASSERT_EQ(body.size(), 16u + 2 * 1 * 4);
  const std::string header("\x02\0\0\0\x01\0\0\0\x04\x03\x02\x01\x1e\0\0\0", 16);
  EXPECT_EQ(body.substr(0, 16), header);
  EXPECT_EQ(body.substr(16), std::string("\x0c\x0c\x0c\xff\x01\x02\x03\x04", 8));
}

TEST(OverlayStateCell, SetOnce) {
  EXPECT_FALSE(overlay_state());
  auto first = std::make_shared<OverlayState>(std::make_shared<EngineShared>());
  EXPECT_TRUE(set_overlay_state(first));
  EXPECT_FALSE(set_overlay_state(std::make_shared<OverlayState>()));
  EXPECT_EQ(overlay_state(), first);
  EXPECT_TRUE(first->hotkey_ok.load());
  EXPECT_FALSE(first->enabled.load() || first->moving.load());
}

}  // namespace
}  // namespace tervalune

// The overlay's state cell is forgotten after every test of the program.
namespace {
const bool kModuleReset = norvane::testing::register_test_reset([] { tervalune::overlay_state_reset_for_tests(); });
}  // namespace
