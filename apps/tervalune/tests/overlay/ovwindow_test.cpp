#include "overlay/ovwindow.h"

#include <gtest/gtest.h>

#include <cmath>

#include "api/http.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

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

// A state with its settings in a scratch folder, a fake clock and a window context without a
// window, as the paint callback gets it.
// The monitor the tick places on: the real primary one where there is one (Windows), else the
// 1920 × 1080 fallback.
MonitorRect placement_monitor() {
  const auto m = norvane::game_monitor(0);
  return m ? MonitorRect{m->left, m->top, m->right, m->bottom} : MonitorRect{};
}

struct TickFixture {
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  OverlayStateHandle state = std::make_shared<OverlayState>(std::make_shared<EngineShared>());
  OverlayPaintState paint{state};
  norvane::LayeredPaintContext ctx = norvane::offscreen_paint_context();
  explicit TickFixture(Json overlay = Json::object()) {
    clock->set_unix(1'700'000'000);
    state->engine->settings_path = (dir.path() / "ajustes.json").string();
    state->engine->settings = Json{{"overlay", std::move(overlay)}, {"ov_items_v2", true}, {"ov_items_dl", true},
                                   {"ov_items_play", true}};
  }
  double now() { return norvane::now_unix_secs(); }
  void tick() { render_overlay_frame(paint, ctx); }
  void page_polls() {
    std::lock_guard l(state->frame_polled_lock);
    state->frame_polled_at = now();
  }
};

TEST(OverlayTick, MoveModeTimesOutAfterNinetySeconds) {
  TickFixture fx;
  fx.state->moving = true;
  fx.state->move_started_at = fx.now();
  fx.tick();
  EXPECT_FALSE(fx.ctx.locked);  // takes the mouse
  EXPECT_TRUE(fx.ctx.shown);    // shown while moving although switched off
  fx.clock->sleep_secs(90);
  fx.tick();
  EXPECT_TRUE(fx.state->moving.load());
  fx.clock->sleep_secs(1);
  fx.tick();
  EXPECT_FALSE(fx.state->moving.load());
  EXPECT_TRUE(fx.ctx.locked);
  EXPECT_FALSE(fx.ctx.shown);
}

TEST(OverlayTick, DragEndStoresTheOffsetsAndDrawsNothing) {
  TickFixture fx(Json{{"pos", "tl"}});
  fx.state->moving = true;
  fx.state->move_started_at = fx.now();
  fx.ctx.dropped_position = norvane::PointI{500, 300};
  fx.tick();  // no anchor yet: nothing changes
  EXPECT_FALSE(fx.state->engine->settings["overlay"].contains("dx"));
  fx.tick();
  const MonitorRect m = placement_monitor();
  const norvane::PointI anchor{static_cast<int>(m.left + 12), static_cast<int>(m.top + 12)};
  ASSERT_TRUE(fx.paint.anchor);
  EXPECT_EQ(*fx.paint.anchor, anchor);
  EXPECT_EQ(fx.ctx.position, anchor);
  fx.clock->sleep_secs(80);
  fx.ctx.dropped_position = norvane::PointI{500, 300};
  fx.tick();
  EXPECT_EQ(fx.state->engine->settings["overlay"]["dx"], 500 - anchor.x);
  EXPECT_EQ(fx.state->engine->settings["overlay"]["dy"], 300 - anchor.y);
  EXPECT_EQ(fx.ctx.position, anchor);  // nothing drawn in that tick
  EXPECT_FALSE(fx.ctx.dropped_position);
  fx.clock->sleep_secs(80);  // the drag restarted the 90 s
  fx.tick();
  EXPECT_TRUE(fx.state->moving.load());
  const auto frame = norvane::layered_frame_pixels(fx.ctx);
  const auto want = place_overlay(m, frame.width, frame.height, fx.state->engine->settings["overlay"]);
  EXPECT_EQ(fx.ctx.position, (norvane::PointI{static_cast<int>(want.x), static_cast<int>(want.y)}));
}

TEST(OverlayTick, WindowGetsPlacementAndConstantAlpha) {
  TickFixture fx(Json{{"pos", "br"}, {"opacity", 10}, {"dx", -5000}});
  fx.state->enabled = true;
  fx.tick();
  EXPECT_TRUE(fx.ctx.shown);
  ASSERT_TRUE(fx.ctx.position);
  const int height = norvane::layered_frame_pixels(fx.ctx).height;
  EXPECT_GT(height, 1);
  const MonitorRect m = placement_monitor();
  EXPECT_EQ(fx.ctx.position->x, m.left);  // stopped at the left edge
  EXPECT_EQ(fx.ctx.position->y, m.bottom - height - 48);
  // The Linux stand-in keeps the presented picture with its constant alpha.
  if (const auto shown = norvane::layered_last_presented(fx.ctx)) {
    EXPECT_EQ(shown->alpha, 76);
    EXPECT_EQ(shown->at, *fx.ctx.position);
  }
  EXPECT_FALSE(fx.state->frame);  // no page watching: no page frame
  fx.state->enabled = false;
  fx.tick();
  EXPECT_FALSE(fx.ctx.shown);
}

TEST(OverlayTick, SwitchedOffWhileAPagePollsKeepsTheWindowHiddenAndFramesComing) {
  TickFixture fx(Json{{"opacity", 10}});
  ASSERT_TRUE(set_overlay_state(fx.state));
  fx.page_polls();
  fx.tick();
  EXPECT_FALSE(fx.ctx.shown);
  EXPECT_FALSE(fx.ctx.position);  // nothing put on screen
  const std::string body = handle_overlay_frame_get(0);
  ASSERT_GE(body.size(), 16u);
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(body[at + i]);
    return v;
  };
  const std::uint32_t w = u32(0), h = u32(4), number = u32(8);
  EXPECT_EQ(body.size(), 16u + std::size_t{w} * h * 4);
  EXPECT_GE(number, 1u);
  EXPECT_EQ(u32(12), 30u);
  EXPECT_EQ(body.substr(16, 4), std::string("\x12\x12\x12\xff", 4));
  EXPECT_EQ(handle_overlay_frame_get(number), "");
  EXPECT_EQ(handle_overlay_frame_get(number + 7).size(), body.size());
  EXPECT_TRUE(overlay_page_polled_within(6));
  fx.clock->sleep_secs(6);
  EXPECT_FALSE(overlay_page_polled_within(6));
  // An unchanged picture is not rendered again.
  fx.page_polls();
  fx.tick();
  EXPECT_EQ(handle_overlay_frame_get(0).substr(8, 4), body.substr(8, 4));
}

TEST(OverlayTick, TheSpikeTestsPauseHidesTheWindowUnlessMoving) {
  TickFixture fx;
  fx.state->enabled = true;
  fx.tick();
  EXPECT_TRUE(fx.ctx.shown);
  set_overlay_pause_value(1);
  fx.tick();
  EXPECT_FALSE(fx.ctx.shown);
  fx.state->moving = true;
  fx.state->move_started_at = fx.now();
  fx.tick();
  EXPECT_TRUE(fx.ctx.shown) << "a window being moved stays";
  fx.state->moving = false;
  fx.tick();
  EXPECT_FALSE(fx.ctx.shown);
  set_overlay_pause_value(0);
  fx.tick();
  EXPECT_TRUE(fx.ctx.shown);
}

TEST(OverlayTick, SettingsAreBuiltOnceUntilTheyChange) {
  TickFixture fx(Json{{"opacity", 10}});
  fx.state->enabled = true;
  const std::uint64_t before = overlay_settings_builds();
  for (int i = 0; i < 20; ++i) {
    fx.tick();
    fx.clock->sleep_secs(0.5);
  }
  EXPECT_EQ(overlay_settings_builds() - before, 1u) << "20 repaints of unchanged settings";
  auto alpha = [&] {
    const auto shown = norvane::layered_last_presented(fx.ctx);
    return shown ? int{shown->alpha} : -1;
  };
  const bool stand_in = alpha() != -1;
  if (stand_in) {
    EXPECT_EQ(alpha(), 76);
  }
  // A change stored through the overlay, one written straight into the settings by another
  // owner, and a change of language each reach the next repaint.
  Json changed = load_overlay_settings(*fx.state);
  const Json loaded = changed;
  changed["opacity"] = 50;
  save_overlay_settings(*fx.state, loaded, changed);
  fx.tick();
  if (stand_in) {
    EXPECT_EQ(alpha(), 127);
  }
  {
    std::lock_guard l(fx.state->engine->settings_lock);
    fx.state->engine->settings["overlay"]["opacity"] = 100;
  }
  fx.tick();
  if (stand_in) {
    EXPECT_EQ(alpha(), 255);
  }
  EXPECT_EQ(load_overlay_settings(*fx.state)["lang"], "es");
  fx.state->engine->player_english = true;
  EXPECT_EQ(load_overlay_settings(*fx.state)["lang"], "en");
  fx.state->engine->player_english = false;
  EXPECT_EQ(overlay_settings_builds() - before, 4u);
}

TEST(OverlayTick, SwitchedOffTheWindowStopsTicking) {
  TickFixture fx;
  fx.state->enabled = true;
  fx.tick();
  EXPECT_TRUE(fx.ctx.ticking);
  // Off: one tick hides the window and stops the timer.
  fx.state->enabled = false;
  fx.tick();
  EXPECT_FALSE(fx.ctx.shown);
  EXPECT_FALSE(fx.ctx.ticking);
  // A page watching keeps it ticking (its frames are drawn off screen).
  fx.ctx.ticking = true;  // the frame route's wake
  fx.page_polls();
  fx.tick();
  EXPECT_TRUE(fx.ctx.ticking);
  fx.clock->sleep_secs(6);
  fx.tick();
  EXPECT_FALSE(fx.ctx.ticking) << "the page stopped asking";
  // The spike test's pause hides it too; its end wakes the window.
  fx.ctx.ticking = true;
  fx.state->enabled = true;
  set_overlay_pause_value(1);
  fx.tick();
  EXPECT_FALSE(fx.ctx.ticking);
  set_overlay_pause_value(0);
  fx.ctx.ticking = true;
  fx.tick();
  EXPECT_TRUE(fx.ctx.shown);
  EXPECT_TRUE(fx.ctx.ticking);
}

TEST(OverlayFrameRoute, EmptyWithoutStateOrFrame) {
  EXPECT_EQ(handle_overlay_frame_get(0), "");
  EXPECT_FALSE(overlay_page_polled_within(6));
  TickFixture fx;
  ASSERT_TRUE(set_overlay_state(fx.state));
  EXPECT_EQ(handle_overlay_frame_get(0), "");  // no frame yet
}

}  // namespace
}  // namespace tervalune

// The overlay's state cell is forgotten after every test of the program.
namespace TVN_TEST_NS {
const bool kModuleReset = norvane::testing::register_test_reset([] {
  tervalune::overlay_state_reset_for_tests();
  tervalune::set_overlay_module(nullptr);
});
}  // namespace
