/*
 * Tests the crosshair from its stored settings to the picture it presents. JSON passes through
 * read_crosshair_settings, which replaces or clamps unusable values, and comes back out through
 * write_crosshair_settings. POST bodies change the live settings through handle_crosshair_post,
 * which saves them and can answer with a view of the state. The drawing tests turn settings into a
 * geometry and inspect recorded draw calls, and the paint test steps paint_crosshair along a fake
 * clock. Tests that need a state use CrosshairFixture, which also publishes it, because the routes
 * look the state up instead of being handed it.
 */
#include "overlay/crosshair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/appcontext.h"
#include "api/routes.h"
#include "base/app.h"
#include "desktop_support.h"
#include "norvane-core/files/files.h"
#include "http_support.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using namespace std::chrono_literals;
using norvane::LayeredDrawCall;
using norvane::PointF;

// The initialiser registers the hook before a test body runs; the bool only gives the call a place
// to live. CrosshairFixture publishes its state and does not withdraw it, so the routes test,
// which first expects an empty answer, depends on this reset.
const bool kModuleReset = norvane::testing::register_test_reset([] { crosshair_state_reset_for_tests(); });

// A crosshair state whose settings file lives in a scratch folder.
struct CrosshairFixture {
  // Declared before state, so it is destroyed after it and the settings path points into an
  // existing folder for as long as the fixture lives.
  norvane::testing::ScratchDir dir;
  CrosshairStateHandle state;
  explicit CrosshairFixture(Json stored = nullptr) {
    auto engine = std::make_shared<EngineShared>();
    engine->settings_path = (dir.path() / "ajustes.json").string();
    // The stored JSON is used twice: raw in the engine's settings and parsed as the live settings.
    // Null leaves the "crosshair" key out, and the state then starts from the defaults.
    if (!stored.is_null()) engine->settings["crosshair"] = stored;
    state = std::make_shared<CrosshairState>(engine, read_crosshair_settings(stored));
    set_crosshair_state(state);
  }
  ~CrosshairFixture() {
    // Tests that never call bind() may have no binding to stop. Where there is one, leaving it
    // registered could make a later test's registration of the same combination fail.
    if (const auto b = state->binding()) {
      norvane::hotkey_stop(*b);
      std::this_thread::sleep_for(100ms);  // the registration thread lets the combination go
    }
  }
  // Registers the combination first and records the outcome, then installs the binding under
  // hotkey_lock. An empty key installs a binding that holds no combination. A refused key does not
  // fail the test here; it shows in the hotkey status.
  void bind(const std::string& key) {
    auto binding = std::make_shared<norvane::HotkeyBinding>("mira", [] {});
    if (!key.empty()) {
      const auto r = norvane::hotkey_register(*binding, key);
      state->set_hotkey_status(r.ok, r.message);
    }
    std::lock_guard l(state->hotkey_lock);
    state->hotkey = binding;
  }
  Json post(const Json& body) { return handle_crosshair_post(*state, body); }
  // Reads the file again on each call, so it shows what was saved and not what the state holds in
  // memory. An unreadable file, text that does not parse or an absent "crosshair" key gives null.
  Json on_disk() {
    const auto bytes = norvane::read_file_bytes(state->engine->settings_path);
    return bytes ? norvane::parse_json_text(*bytes).value_or(Json())["crosshair"] : Json();
  }
  // Covers three situations: nullopt means no game is known, 0 means a game whose process id is
  // missing, and another number means a running game. The lock is held because the game belongs to
  // the shared engine.
  void set_game(std::optional<unsigned long> pid) {
    std::lock_guard l(state->engine->game_lock);
    if (pid) {
      state->engine->current_game = CurrentGame{};
      state->engine->current_game->pid = *pid;
    } else {
      state->engine->current_game.reset();
    }
  }
};

// ---- reading -------------------------------------------------------------------------------------

TEST(CrosshairSettingsRead, MissingOrNonObjectGivesExactlyTheDefaults) {
  // Comparing dumps instead of values also pins the order of the keys and the way numbers are
  // written.
  const Json want{{"enabled", false}, {"only_game", false}, {"style", "cross_dot"}, {"color", "#00FF66"},
                  {"size", 22},       {"thickness", 2},     {"gap", 4},             {"opacity", 95},
                  {"outline", true},  {"outline_px", 1},    {"center_dot", false},  {"dx", 0},
                  {"dy", 0},          {"hotkey", "Ctrl+Shift+X"}};
  for (const Json& v : {Json(nullptr), Json("x"), Json::array({1}), Json(3), Json::object()})
    EXPECT_EQ(write_crosshair_settings(read_crosshair_settings(v)).dump(), want.dump()) << v.dump();
}

TEST(CrosshairSettingsRead, NumbersAreWholeJsonIntegersClamped) {
  struct Case {
    const char* key;
    Json value;
    std::int32_t want;
  };
  // Two rules meet in this table. A whole number outside its range moves to the nearest limit, so
  // size 200 becomes 80 and -5 becomes 6. A value that is no usable integer gives the default
  // instead: 22.5 is not rounded, "40" is not converted, and a number too big for a signed 64-bit
  // integer gives 22, not the upper limit 80.
  const Case cases[] = {
      {"size", 200, 80},       {"size", -5, 6},          {"gap", -1, 0},
      {"opacity", 0, 15},      {"dx", 35, 20},           {"dy", -35, -20},
      {"outline_px", 9, 3},    {"size", 22.5, 22},       {"size", "40", 22},
      {"thickness", true, 2},  {"size", 18446744073709551615ull, 22},  // beyond 64 signed bits
      {"size", -9223372036854775807ll, 6}, {"opacity", 50, 50},
  };
  for (const auto& c : cases) {
    const Json form = write_crosshair_settings(read_crosshair_settings(Json{{c.key, c.value}}));
    EXPECT_EQ(form[c.key], c.want) << c.key << " = " << c.value.dump();
  }
}

TEST(CrosshairSettingsRead, ColourStyleHotkeyAndFlags) {
  struct Case {
    Json in;
    const char* key;
    Json want;
  };
  // Colours are trimmed, lose their leading # signs and come out in upper case, but need exactly
  // six hex digits: "abc" and "#a1b2cg" fall back to the default. Style ids are case-sensitive, so
  // "Cross" is unknown. A blank hotkey is a valid choice meaning none and must not turn into the
  // default combination. The number 1 is not accepted as a flag.
  const Case cases[] = {
      {Json{{"color", "  ##a1b2c3 "}}, "color", "#A1B2C3"},
      {Json{{"color", "a1b2c3"}}, "color", "#A1B2C3"},
      {Json{{"color", "abc"}}, "color", "#00FF66"},
      {Json{{"color", "#a1b2cg"}}, "color", "#00FF66"},
      {Json{{"color", 0xFF0000}}, "color", "#00FF66"},
      {Json{{"style", "Cross"}}, "style", "cross_dot"},
      {Json{{"style", "sniper"}}, "style", "sniper"},
      {Json{{"hotkey", "  Ctrl+Alt+M "}}, "hotkey", "Ctrl+Alt+M"},
      {Json{{"hotkey", "   "}}, "hotkey", ""},
      {Json{{"enabled", 1}}, "enabled", false},
      {Json{{"outline", false}}, "outline", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(write_crosshair_settings(read_crosshair_settings(c.in))[c.key], c.want) << c.in.dump();
}

// ---- POST and the view ---------------------------------------------------------------------------

TEST(CrosshairPost, ActionsAndTheirMessages) {
  // Size, only_game, hotkey and colour all differ from the defaults, so the reset below can show
  // which of them survive it.
  CrosshairFixture fx(Json{{"size", 40}, {"only_game", true}, {"hotkey", "Ctrl+Alt+J"}, {"color", "#112233"}});
  // The message follows the action while the resulting state follows cfg, because cfg is applied
  // after the action.
  Json r = fx.post(Json{{"action", "on"}, {"cfg", {{"enabled", false}}}});
  EXPECT_EQ(r["msg"], "Mira encendida.");
  EXPECT_EQ(r["state"]["on"], false) << "cfg overrides the action";
  EXPECT_EQ(fx.post(Json{{"action", "toggle"}})["msg"], "Mira encendida en el centro de la pantalla.");
  EXPECT_TRUE(fx.state->current().enabled);
  EXPECT_EQ(fx.post(Json{{"action", "toggle"}})["msg"], "Mira apagada.");
  fx.post(Json{{"action", "on"}});

  r = fx.post(Json{{"action", "reset"}});
  EXPECT_EQ(r["msg"], "Mira restablecida a valores recomendados.");
  // A reset keeps two things, the on/off flag and the hotkey. Size 40, only_game and the colour
  // #112233 go back to their defaults.
  CrosshairSettings want;
  want.enabled = true;
  want.hotkey = "Ctrl+Alt+J";
  EXPECT_EQ(fx.state->current(), want);
  EXPECT_EQ(fx.on_disk(), write_crosshair_settings(want)) << "every change is saved at once";

  // cfg values are validated like a reading: a string size goes back to the default.
  fx.post(Json{{"cfg", {{"size", 40}}}});
  // The size was just set to 40, so 22 in the reply shows that the text "40" led to the default.
  // Had it been ignored or converted, the size would still be 40.
  r = fx.post(Json{{"cfg", {{"size", "40"}, {"style", "x_mark"}, {"unknown", 1}}}});
  EXPECT_EQ(r["msg"], "");
  EXPECT_EQ(r["state"]["cfg"]["size"], 22);
  EXPECT_EQ(r["state"]["cfg"]["style"], "x_mark");
  EXPECT_FALSE(r["state"]["cfg"].contains("unknown"));

  // A body that is not an object counts as a request without changes: it succeeds, says nothing
  // and still returns the view.
  const Json not_object = fx.post(Json::array({1, 2}));
  EXPECT_EQ(not_object["ok"], true);
  EXPECT_EQ(not_object["msg"], "");
  EXPECT_TRUE(not_object.contains("state"));
}

TEST(CrosshairPost, TheViewKeysInOrder) {
  CrosshairFixture fx;
  const Json view = crosshair_state_json(*fx.state);
  std::vector<std::string> keys;
  for (const auto& [k, v] : view.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"on", "cfg", "hotkey", "hotkey_ok", "hotkey_msg", "styles", "game_running"}));
  ASSERT_EQ(view["styles"].size(), 14u);
  EXPECT_EQ(view["styles"][13].dump(), R"({"id":"sniper","name":"Sniper / Mil-Dot","name_en":"Sniper / Mil-Dot","cat":"tactical"})");
  EXPECT_EQ(view["hotkey"], "Ctrl+Shift+X") << "without a binding the settings' text";
}

TEST(CrosshairPost, HotkeyChangeClearAndActions) {
  SKIP_WITHOUT_DESKTOP();
  CrosshairFixture fx(Json{{"hotkey", "Ctrl+Alt+F7"}});
  fx.bind("Ctrl+Alt+F7");
  // The reply and the file carry the normalised spelling, not the text as typed with its spaces
  // and lower case.
  Json r = fx.post(Json{{"hotkey", " ctrl+alt+f8 "}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["msg"], "Atajo de mira guardado: Ctrl+Alt+F8");
  EXPECT_EQ(fx.on_disk()["hotkey"], "Ctrl+Alt+F8");

  const Json before = fx.on_disk();
  // An unknown hk_action gives a two-key reply and leaves the file as it was.
  r = fx.post(Json{{"hk_action", "x"}});
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(fx.on_disk(), before);

  // Pause keeps the stored text; resume registers it again.
  r = fx.post(Json{{"hk_action", "pause"}});
  EXPECT_EQ(fx.on_disk()["hotkey"], "Ctrl+Alt+F8");
  EXPECT_EQ(r["state"]["hotkey"], "Ctrl+Alt+F8") << "a paused binding still reports its combination";
  EXPECT_EQ(fx.post(Json{{"hk_action", "resume"}})["ok"], true);

  r = fx.post(Json{{"hotkey", "   "}});
  EXPECT_EQ(r["msg"], "Atajo de mira desactivado.");
  EXPECT_EQ(r["state"]["hotkey_ok"], true);
  EXPECT_EQ(r["state"]["hotkey"], "") << "a cleared hotkey shows none";
  EXPECT_EQ(fx.on_disk()["hotkey"], "");
}

TEST(CrosshairPost, ARefusedHotkeyKeepsTheOldOneAndAFailedResumeSaysSo) {
  SKIP_WITHOUT_DESKTOP();
  // Holds F9 for the whole test, so that the fixture's attempts to take it are refused.
  norvane::HotkeyBinding other("otro", [] {});
  ASSERT_TRUE(norvane::hotkey_register(other, "Ctrl+Alt+F9").ok);
  CrosshairFixture fx(Json{{"hotkey", "Ctrl+Alt+F10"}});
  fx.bind("Ctrl+Alt+F10");
  Json r = fx.post(Json{{"hotkey", "ctrl+alt+f9"}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["msg"], "Ctrl+Alt+F9 ya la usa otra aplicación o Windows. Elige otra combinación.");
  EXPECT_EQ(r["state"]["hotkey"], "Ctrl+Alt+F10") << "the old one is registered again";
  // The flag reports the latest attempt, which was refused, even though F10 is registered and
  // working again.
  EXPECT_EQ(r["state"]["hotkey_ok"], false);
  EXPECT_EQ(fx.state->current().hotkey, "Ctrl+Alt+F10");

  fx.post(Json{{"hk_action", "pause"}});
  // Pausing releases the combination on the registration thread, so the test gives it time before
  // resuming.
  std::this_thread::sleep_for(100ms);
  {
    // Puts the taken combination straight into the settings. A POST could not do this, since a
    // refused hotkey is not stored. Resume reads the settings, so it now tries F9.
    std::lock_guard l(fx.state->settings_lock);
    fx.state->settings.hotkey = "Ctrl+Alt+F9";
  }
  r = fx.post(Json{{"hk_action", "resume"}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["msg"], "Ctrl+Alt+F9 ya la usa otra aplicación o Windows. Elige otra combinación.");
  norvane::hotkey_stop(other);
}

TEST(CrosshairRoutes, AnswerEmptyWithoutAStateAndTheViewWithOne) {
  AppContext app = make_app_context();
  attach_inline_routes(app);
  attach_crosshair(app);
  auto ctx = testing::make_context();
  ctx->routes = app.routes;
  // The same request is answered before and after the fixture exists, which shows that the handler
  // looks up the published state on each request and not when the routes are attached.
  auto get = [&] { return testing::body_json(handle_request(testing::make_request("GET", "/api/crosshair"), *ctx)); };
  EXPECT_EQ(get(), Json::object());
  CrosshairFixture fx;
  EXPECT_EQ(get()["cfg"]["style"], "cross_dot");
  const Json r = testing::body_json(handle_request(testing::post("/api/crosshair", R"({"action":"on"})"), *ctx));
  EXPECT_EQ(r["msg"], "Mira encendida.");
  EXPECT_EQ(get()["on"], true);
}

// ---- drawing -------------------------------------------------------------------------------------

const norvane::MonitorBounds kScreen{0, 0, 1920, 1080};

TEST(CrosshairDrawing, GeometryOfTheDefaultsAndTheLargest) {
  CrosshairSettings s;
  // The side is 2 × 48 + 1 = 97, an odd number, so one pixel is the exact middle. The corner is
  // the screen centre minus half: 960 - 48 = 912 and 540 - 48 = 492. Alpha is 95 % of 255, 242.25,
  // rounded to 242.
  auto g = crosshair_geometry(s, kScreen);
  EXPECT_EQ(g.half, 48);
  EXPECT_EQ(g.side, 97);
  EXPECT_EQ(g.at, (norvane::PointI{912, 492}));
  EXPECT_EQ(g.alpha, 242);
  s.size = 80, s.thickness = 6, s.gap = 24, s.outline_px = 3;
  g = crosshair_geometry(s, kScreen);
  EXPECT_EQ(g.half, 131);
  EXPECT_EQ(g.side, 263);
  CrosshairSettings moved;
  moved.dx = 20, moved.dy = -20;
  EXPECT_EQ(crosshair_geometry(moved, kScreen).at, (norvane::PointI{932, 472}));
  // An odd-sized monitor left of the primary one: the half width is rounded down.
  EXPECT_EQ(crosshair_geometry(CrosshairSettings{}, {-1919, 0, 0, 1081}).at, (norvane::PointI{-960 - 48, 540 - 48}));
  // Alpha is rounded to nearest: 15 % of 255 is 38.25 and gives 38, while 50 % is 127.5 and gives
  // 128.
  for (const auto& [opacity, alpha] : {std::pair{15, 38}, {100, 255}, {50, 128}}) {
    CrosshairSettings o;
    o.opacity = opacity;
    EXPECT_EQ(crosshair_geometry(o, kScreen).alpha, alpha) << opacity;
  }
}

// Draws one frame offscreen, in a square of the geometry's side, and returns the recorded calls in
// drawing order. The tests rely on that order when they index the result.
std::vector<LayeredDrawCall> shapes_of(const CrosshairSettings& s) {
  auto ctx = norvane::offscreen_paint_context();
  const auto geometry = crosshair_geometry(s, kScreen);
  const auto g = norvane::layered_frame_begin(ctx, geometry.side, geometry.side);
  draw_crosshair_shapes(g, s, geometry);
  return norvane::layered_recorded_calls(g);
}

// Matches the colour as well as the operation, so calls made in another colour, such as the
// outline's, are not counted.
std::size_t count_op(const std::vector<LayeredDrawCall>& calls, const std::string& op, norvane::ArgbColor color) {
  return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const LayeredDrawCall& c) {
    return c.op == op && c.color == color;
  }));
}

// Colours are ARGB: the outline is black with alpha 0xE6, slightly see-through, and the main pass
// is the default #00FF66 at full alpha.
constexpr norvane::ArgbColor kOutline = 0xE6000000u, kGreen = 0xFF00FF66u;

TEST(CrosshairDrawing, DefaultPassesOutlineThenMain) {
  SKIP_WITHOUT_RECORDING();
  CrosshairSettings s;
  s.style = "cross";
  const auto calls = shapes_of(s);
  ASSERT_EQ(calls.size(), 8u);
  // The outline pass comes first so that the main pass covers its middle. Its width of 4 is the
  // thickness 2 plus an outline of 1 on both sides.
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(calls[i].color, i < 4 ? kOutline : kGreen);
    EXPECT_EQ(calls[i].width, i < 4 ? 4.0f : 2.0f);
  }
  // The centre is 48.5, half a pixel past half = 48. Each arm starts 4 away from it, the gap, and
  // is 14.3 long: the right one runs from 52.5 to 66.8.
  const std::vector<std::vector<PointF>> want = {{{30.2f, 48.5f}, {44.5f, 48.5f}},
                                                 {{52.5f, 48.5f}, {66.8f, 48.5f}},
                                                 {{48.5f, 30.2f}, {48.5f, 44.5f}},
                                                 {{48.5f, 52.5f}, {48.5f, 66.8f}}};
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_NEAR(calls[4 + i].points[k].x, want[i][k].x, 1e-4) << i;
      EXPECT_NEAR(calls[4 + i].points[k].y, want[i][k].y, 1e-4) << i;
    }
  s.outline = false;
  EXPECT_EQ(shapes_of(s).size(), 4u) << "one pass without the outline";
}

TEST(CrosshairDrawing, StylesShapesAndTheCentreDot) {
  SKIP_WITHOUT_RECORDING();
  struct Case {
    const char* style;
    std::size_t lines, fills, ellipses, arcs, polygons, rects;
  };
  // Main pass only, with `center_dot` on.
  const Case cases[] = {
      {"cross", 4, 1, 0, 0, 0, 0},        {"cross_dot", 4, 1, 0, 0, 0, 0}, {"dot", 0, 1, 0, 0, 0, 0},
      {"circle_dot", 0, 1, 1, 0, 0, 0},   {"circle_cross", 4, 1, 1, 0, 0, 0}, {"t_shape", 3, 1, 0, 0, 0, 0},
      {"chevron", 1, 1, 0, 0, 0, 0},      {"triangle", 0, 1, 0, 0, 1, 0},  {"square", 0, 1, 0, 0, 0, 1},
      {"x_mark", 4, 1, 0, 0, 0, 0},       {"brackets", 0, 1, 0, 2, 0, 0},  {"sniper", 10, 1, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    CrosshairSettings s;
    s.style = c.style;
    s.outline = false;
    s.center_dot = true;
    const auto calls = shapes_of(s);
    EXPECT_EQ(count_op(calls, "lines", kGreen), c.lines) << c.style;
    EXPECT_EQ(count_op(calls, "fill_ellipse", kGreen), c.fills) << c.style;
    EXPECT_EQ(count_op(calls, "ellipse", kGreen), c.ellipses) << c.style;
    EXPECT_EQ(count_op(calls, "arc", kGreen), c.arcs) << c.style;
    EXPECT_EQ(count_op(calls, "polygon", kGreen), c.polygons) << c.style;
    EXPECT_EQ(count_op(calls, "rect", kGreen), c.rects) << c.style;
  }
}

TEST(CrosshairDrawing, TShapeBracketsAndSniperDetails) {
  SKIP_WITHOUT_RECORDING();
  CrosshairSettings s;
  s.outline = false;
  s.style = "t_shape";
  for (const auto& call : shapes_of(s)) EXPECT_GE(call.points[1].y, 48.5f) << "no upper arm";

  s.style = "brackets";
  const auto brackets = shapes_of(s);
  // Two arcs and a dot, although center_dot is off by default. The arcs span 84° around 0° and
  // 180°: -42 to 42 and 138 to 222.
  ASSERT_EQ(brackets.size(), 3u);
  EXPECT_EQ(brackets[0].start_deg, -42.0f);
  EXPECT_EQ(brackets[1].start_deg, 138.0f);
  EXPECT_EQ(brackets[0].sweep_deg, 84.0f);
  EXPECT_FLOAT_EQ(brackets[0].radius, 0.68f * 22);

  s.style = "sniper";
  const auto sniper = shapes_of(s);
  // With the default thickness 2 this is max(2.8, 2) = 2.8, so the dot drawn last has a radius of
  // 2.1.
  const float r = std::max(0.9f * 2 + 1, 2.0f);
  EXPECT_FLOAT_EQ(sniper.back().radius, 0.75f * r);
  EXPECT_FLOAT_EQ(sniper.front().width, 1.5f);  // max(0.75 × 2, 0 + 1)
  // Calls 0 to 3 are the arms and 4 to 9 the ticks. Ticks on the side arms reach 3.08 above the
  // centre; a tick on an upper arm would lie higher and fail.
  for (std::size_t i = 4; i < 10; ++i) EXPECT_GE(std::max(sniper[i].points[0].y, sniper[i].points[1].y), 48.5f - 3.08f - 0.01f)
      << "the upper arm has no ticks";
}

TEST(CrosshairPaint, VisibilityPlacementAndRedraws) {
  SKIP_WITHOUT_RECORDING();
  norvane::testing::ScopedFakeClock clock;
  CrosshairFixture fx(Json{{"enabled", true}, {"only_game", true}});
  CrosshairPaintState paint(fx.state);
  auto ctx = norvane::offscreen_paint_context();
  // Starts unlocked, so the later check shows that painting itself makes the window click-through.
  ctx.locked = false;

  paint_crosshair(paint, ctx);
  EXPECT_FALSE(ctx.shown) << "only in game, no game known";
  EXPECT_EQ(paint.draws, 0u);
  EXPECT_TRUE(ctx.ticking) << "waiting for the game needs the timer";

  fx.set_game(0);
  paint_crosshair(paint, ctx);
  EXPECT_FALSE(ctx.shown) << "a game without a process id";

  fx.set_game(4242);
  paint_crosshair(paint, ctx);
  ASSERT_TRUE(ctx.shown);
  EXPECT_TRUE(ctx.locked) << "always click-through";
  const auto picture = norvane::layered_last_presented(ctx);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->at, (norvane::PointI{912, 492}));
  EXPECT_EQ(picture->width, 97);
  EXPECT_EQ(picture->alpha, 242);
  EXPECT_EQ(paint.draws, 1u);

  // Unchanged settings: no redraw until more than 4 s have passed.
  clock->sleep_secs(4.0);
  paint_crosshair(paint, ctx);
  EXPECT_EQ(paint.draws, 1u);
  clock->sleep_secs(0.5);
  paint_crosshair(paint, ctx);
  EXPECT_EQ(paint.draws, 2u);
  // A change draws at once.
  fx.post(Json{{"cfg", {{"dx", 20}, {"dy", -20}}}});
  paint_crosshair(paint, ctx);
  EXPECT_EQ(paint.draws, 3u);
  EXPECT_EQ(norvane::layered_last_presented(ctx)->at, (norvane::PointI{932, 472}));

  // Shown to hidden empties the cache, so hidden to shown draws afresh. Switched off, the window
  // stops its timer; the change that switches it on wakes it.
  fx.post(Json{{"action", "off"}});
  paint_crosshair(paint, ctx);
  EXPECT_FALSE(ctx.shown);
  EXPECT_FALSE(ctx.ticking);
  fx.post(Json{{"action", "on"}});
  // Sets by hand what the wake-up would do, since this offscreen context has no window to wake.
  // The settings now equal those of the third draw and the clock has not moved, so a fourth draw
  // can only come from the emptied cache.
  ctx.ticking = true;
  paint_crosshair(paint, ctx);
  EXPECT_TRUE(ctx.ticking);
  EXPECT_TRUE(ctx.shown);
  EXPECT_EQ(paint.draws, 4u);
}

}  // namespace
}  // namespace tervalune
