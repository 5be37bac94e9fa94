/*
 * Tests the overlay's control side: the POST handler, the toggle, the HTTP routes, the data feed
 * for pages and the overlay's effect on the engine. A request goes into handle_overlay_post, which
 * changes the state, its window or its hotkey, writes the settings file and answers with a status.
 * The feed combines those settings with the latest published snapshot. OverlayFixture supplies a
 * published state that the toggle and the routes find by lookup, so a test that builds several
 * fixtures resets the module in between. A replaceable window spawn lets tests make window
 * creation fail.
 */
#include "overlay/ovcontrol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/appcontext.h"
#include "base/app.h"
#include "engine/backendstatus.h"
#include "engine/engine_tick.h"
#include "overlay/ovlayout.h"
#include "overlay/ovwindow.h"
#include "shell/desktop.h"
#include "norvane-core/files/datadir.h"
#include "desktop_support.h"
#include "engine_fakes.h"
#include "http_support.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using namespace std::chrono_literals;

// A published overlay state whose settings live in a scratch folder, with the real "overlay"
// binding (its callback is the toggle).
struct OverlayFixture {
  // The settings file lives in this folder, which outlasts the state handle below it because
  // members are destroyed in reverse order.
  norvane::testing::ScratchDir dir;
  OverlayStateHandle state = std::make_shared<OverlayState>(std::make_shared<EngineShared>());
  explicit OverlayFixture(Json overlay = Json::object(), Json extra = Json::object()) {
    state->engine->settings_path = (dir.path() / "ajustes.json").string();
    Json settings{{"overlay", std::move(overlay)}, {"ov_items_v2", true}, {"ov_items_dl", true}, {"ov_items_play", true}};
    // Keys in extra are written last, so they add to the settings above or replace them, "overlay"
    // included.
    for (auto& [k, v] : extra.items()) settings[k] = v;
    state->engine->settings = std::move(settings);
    // The callback captures nothing and reaches the state through the published handle, so a key
    // press acts on whichever state is published at that time. Creating the binding registers no
    // combination yet.
    state->hotkey = std::make_shared<norvane::HotkeyBinding>("overlay", [] { toggle_overlay(); });
    set_overlay_state(state);
  }
  ~OverlayFixture() {
    // Frees the combination even if the test never registered one, so that the next fixture can
    // claim it.
    norvane::hotkey_stop(*state->hotkey);
    std::this_thread::sleep_for(100ms);  // the registration thread lets the combination go
  }
  Json post(const Json& body) { return handle_overlay_post(state, body); }
  // Returns a copy taken under the settings lock: what the engine holds in memory, as opposed to
  // on_disk(), which reads the file.
  Json stored() {
    std::lock_guard l(state->engine->settings_lock);
    return state->engine->settings["overlay"];
  }
  // What the settings file holds now.
  Json on_disk() {
    // Returns the whole document, not only the "overlay" part, because some tests check top-level
    // keys. An absent or unparsable file gives null.
    const auto bytes = norvane::read_file_bytes(state->engine->settings_path);
    return bytes ? norvane::parse_json_text(*bytes).value_or(Json()) : Json();
  }
  void publish(Json snapshot) { publish_snapshot(*state->engine, std::move(snapshot)); }
};

// A window that cannot be made.
void no_window() {
  // The spawn hands back a cell with no window in it, which the overlay takes as a failure. The
  // setting is global and stays until an empty function restores the normal spawn, so tests undo
  // it before they need a window.
  set_overlay_window_spawn_for_tests([](norvane::LayeredPaintFn) { return std::make_shared<norvane::LayeredWindowCell>(); });
}

// ---- POST: looks, nudges, offsets ----------------------------------------------------------------

TEST(OverlayPost, LooksTakeOnlyValidValues) {
  struct Case {
    const char* name;
    Json before;
    Json cfg;
    Json want;  // the stored keys that must hold afterwards
  };
  // Numbers are cut to whole and clamped to 30..100: 55.9 becomes 55, and -1e300 becomes 30
  // without overflowing. Text is ignored even if it looks like a number. Moving to another anchor
  // zeroes dx and dy, since they are measured from the old corner, but naming the current anchor
  // again keeps them. The number 0 for the logo is not ignored and does not mean off: it stores
  // true.
  const Case cases[] = {
      {"opacity below", Json::object(), {{"opacity", 12}}, {{"opacity", 30}}},
      {"opacity above", Json::object(), {{"opacity", 250}}, {{"opacity", 100}}},
      {"opacity truncated", Json::object(), {{"opacity", 55.9}}, {{"opacity", 55}}},
      {"opacity huge", Json::object(), {{"opacity", -1e300}}, {{"opacity", 30}}},
      {"opacity text ignored", {{"opacity", 70}}, {{"opacity", "90"}}, {{"opacity", 70}}},
      {"new anchor resets the offsets", {{"pos", "tl"}, {"dx", 120}, {"dy", 7}}, {{"pos", "br"}},
       {{"pos", "br"}, {"dx", 0}, {"dy", 0}}},
      {"same anchor keeps them", {{"pos", "tl"}, {"dx", 120}, {"dy", 7}}, {{"pos", "tl"}},
       {{"pos", "tl"}, {"dx", 120}, {"dy", 7}}},
      {"unknown anchor ignored", {{"pos", "tl"}, {"dx", 120}}, {{"pos", "xx"}}, {{"pos", "tl"}, {"dx", 120}}},
      {"items filtered, order and repeats kept", Json::object(), {{"items", {"ping", "x", 3, "fps", "ping"}}},
       {{"items", {"ping", "fps", "ping"}}}},
      {"items emptied", Json::object(), {{"items", Json::array()}}, {{"items", Json::array()}}},
      {"size and layout", Json::object(), {{"size", "l"}, {"layout", "row"}}, {{"size", "l"}, {"layout", "row"}}},
      {"bad size and layout ignored", {{"size", "s"}, {"layout", "list"}}, {{"size", "xl"}, {"layout", "grid"}},
       {{"size", "s"}, {"layout", "list"}}},
      {"logo not boolean", {{"logo", false}}, {{"logo", 0}}, {{"logo", true}}},
  };
  for (const auto& c : cases) {
    // Each case publishes a state of its own, so the previous one is cleared first.
    overlay_state_reset_for_tests();
    OverlayFixture fx(c.before);
    const Json reply = fx.post(Json{{"cfg", c.cfg}});
    EXPECT_EQ(reply["ok"], true) << c.name;
    EXPECT_EQ(reply["msg"], "Overlay: configuración guardada.") << c.name;
    // Checks memory, file and reply separately, as a value could be right in one and stale in
    // another.
    for (const auto& [key, value] : c.want.items()) {
      EXPECT_EQ(fx.stored()[key], value) << c.name << " " << key;
      EXPECT_EQ(fx.on_disk()["overlay"][key], value) << c.name << " " << key << " (file)";
      EXPECT_EQ(reply["state"]["cfg"][key], value) << c.name << " " << key << " (reply)";
    }
  }
}

TEST(OverlayPost, NudgesSaturateAndClamp) {
  struct Case {
    Json before;
    Json nudge;
    std::int64_t dx, dy;
  };
  // The sum must saturate before it is clamped to ±4000: 10 + 9000 gives 4000, and the largest
  // 64-bit value plus itself gives 4000 instead of wrapping to a negative number. Fractions in the
  // nudge are cut, so 1.9 moves by 1. Elements that are not numbers move by 0, which leaves dx at
  // 20 in the last case.
  const Case cases[] = {
      {Json::object(), {10, -5}, 10, -5},
      {{{"dx", 10}}, {9000, 0}, 4000, 0},
      {Json::object(), {1e300, -1e300}, 4000, -4000},
      {{{"dx", 9223372036854775807LL}, {"dy", -9223372036854775807LL}}, {9223372036854775807LL, -1e300}, 4000, -4000},
      {{{"dx", 5.5}, {"dy", "3"}}, {1.9}, 1, 0},  // stored non-integers count as 0; a missing element too
      {{{"dx", 20}}, {"a", nullptr}, 20, 0},
  };
  for (const auto& c : cases) {
    overlay_state_reset_for_tests();
    OverlayFixture fx(c.before);
    const Json reply = fx.post(Json{{"nudge", c.nudge}});
    // The state is compared with itself, so this line pins only the set of keys: a nudge answers
    // without a "msg".
    EXPECT_EQ(reply, (Json{{"ok", true}, {"state", reply["state"]}})) << c.nudge.dump();
    EXPECT_EQ(fx.stored()["dx"], c.dx) << c.nudge.dump();
    EXPECT_EQ(fx.stored()["dy"], c.dy) << c.nudge.dump();
  }
  overlay_state_reset_for_tests();
  OverlayFixture fx(Json{{"dx", 300}, {"dy", -40}});
  const Json reply = fx.post(Json{{"reset_offset", true}});
  EXPECT_EQ(reply["msg"], "Overlay de vuelta en su esquina.");
  EXPECT_EQ(fx.on_disk()["overlay"]["dx"], 0);
  EXPECT_EQ(fx.on_disk()["overlay"]["dy"], 0);
}

// ---- POST: switching and move mode ---------------------------------------------------------------

TEST(OverlayPost, ToggleTwiceSwitchesAndSavesEachTime) {
  SKIP_WITHOUT_DESKTOP();  // a real overlay window
  // The combination is only stored here, never registered; the message takes its hint from the
  // settings.
  OverlayFixture fx(Json{{"hotkey", "Ctrl+Shift+L"}});
  Json reply = fx.post(Json{{"action", "toggle"}});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["msg"],
            "Overlay encendido · Ctrl+Shift+L para apagarlo. Se ve con KQ en «Pantalla completa sin bordes» o en ventana.");
  EXPECT_TRUE(fx.state->enabled.load());
  EXPECT_EQ(reply["state"]["on"], true);
  EXPECT_EQ(fx.on_disk()["overlay"]["enabled"], true);
  reply = fx.post(Json{{"action", "toggle"}});
  EXPECT_EQ(reply["msg"], "Overlay apagado.");
  EXPECT_FALSE(fx.state->enabled.load());
  EXPECT_EQ(fx.on_disk()["overlay"]["enabled"], false);
  // Without a hotkey the message has no hint; an unknown action changes nothing.
  fx.post(Json{{"hotkey", ""}});
  reply = fx.post(Json{{"action", "on"}});
  EXPECT_EQ(reply["msg"], "Overlay encendido. Se ve con KQ en «Pantalla completa sin bordes» o en ventana.");
  reply = fx.post(Json{{"action", "flip"}});
  // As with the nudge, the state stands for itself; what is checked is the empty message and the
  // absence of further keys.
  EXPECT_EQ(reply, (Json{{"ok", true}, {"msg", ""}, {"state", reply["state"]}}));
  EXPECT_TRUE(fx.state->enabled.load());
}

TEST(OverlayPost, TheHotkeyAndTrayToggleNeedsTheWindowOnlyToSwitchOn) {
  SKIP_WITHOUT_DESKTOP();  // a real overlay window
  // These toggles go through toggle_overlay(), which has no reply, so the live flag and the file
  // are the only evidence.
  OverlayFixture fx;
  no_window();
  toggle_overlay();
  EXPECT_FALSE(fx.state->enabled.load());
  // value() also accepts an absent key: the point is that no true was stored.
  EXPECT_FALSE(fx.on_disk()["overlay"].value("enabled", false));
  set_overlay_window_spawn_for_tests({});
  toggle_overlay();
  EXPECT_TRUE(fx.state->enabled.load());
  EXPECT_EQ(fx.on_disk()["overlay"]["enabled"], true);
  no_window();  // switching off never needs it
  toggle_overlay();
  EXPECT_FALSE(fx.state->enabled.load());
  EXPECT_EQ(fx.on_disk()["overlay"]["enabled"], false);
}

TEST(OverlayPost, WithoutAWindowMoveAndSwitchOnAreRefused) {
  SKIP_WITHOUT_DESKTOP();  // a real overlay window
  // The stored flag says on, but the live flag of a new state is off. The failed switch-on below
  // writes the live flag, which is why the file changes from true to false.
  OverlayFixture fx(Json{{"enabled", true}});
  no_window();
  Json reply = fx.post(Json{{"move", true}});
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["msg"], "No se pudo crear el overlay.");
  EXPECT_EQ(reply["state"]["err"], "No se pudo crear el overlay.");
  EXPECT_FALSE(fx.state->moving.load());
  reply = fx.post(Json{{"action", "on"}});
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["msg"], "No se pudo crear el overlay.");
  EXPECT_EQ(fx.on_disk()["overlay"]["enabled"], false) << "the failed switch-on saves the flag as it is";
  // The error stays after a later success.
  set_overlay_window_spawn_for_tests({});
  reply = fx.post(Json{{"action", "on"}});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["state"]["err"], "No se pudo crear el overlay.");
}

TEST(OverlayPost, MoveModeStartsTheNinetySecondsAndIsNotSaved) {
  SKIP_WITHOUT_DESKTOP();  // a real overlay window
  norvane::testing::ScopedFakeClock clock;
  // Fixes the time, so that the start of move mode can be compared with an exact value.
  clock->set_unix(1'700'000'000);
  OverlayFixture fx;
  Json reply = fx.post(Json{{"move", true}, {"cfg", {{"size", "l"}}}});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["msg"],
            "Arrastra el overlay con el mouse a donde quieras. Pulsa «Listo» al terminar (si no lo mueves en 90 s se fija solo).");
  EXPECT_TRUE(fx.state->moving.load());
  EXPECT_EQ(reply["state"]["moving"], true);
  EXPECT_DOUBLE_EQ(fx.state->move_started_at, 1'700'000'000);
  // The cfg sent along with move is not applied: a move request is handled on its own.
  EXPECT_NE(fx.stored()["size"], "l");
  // Move mode shows the overlay although it was never switched on, since there must be something
  // to drag. Leaving the mode hides it again.
  EXPECT_TRUE(overlay_shown());
  // Any text here is not the boolean true, and this one ends move mode.
  reply = fx.post(Json{{"move", "no"}});
  EXPECT_EQ(reply["msg"], "Posición guardada.");
  EXPECT_FALSE(fx.state->moving.load());
  EXPECT_FALSE(overlay_shown());
}

// ---- POST: the hotkey ----------------------------------------------------------------------------

TEST(OverlayPost, PauseAnswersExactlyOk) {
  OverlayFixture fx(Json{{"hotkey", "Ctrl+Shift+L"}});
  // The comparison is with the whole reply, so a state or message added to the pause answer fails
  // here. The cfg beside it must be skipped.
  EXPECT_EQ(fx.post(Json{{"hk_action", "pause"}, {"cfg", {{"size", "l"}}}}), (Json{{"ok", true}}));
  EXPECT_NE(fx.stored()["size"], "l") << "nothing saved";
}

TEST(OverlayPost, ACtrlShiftOHotkeyIsConfirmedAndSurvivesARestart) {
  SKIP_WITHOUT_DESKTOP();
  Json saved;
  {
    // The inner scope ends the fixture, and with it the hotkey registration, before the simulated
    // restarts ask for the same combination.
    OverlayFixture fx;
    // Spaces around and inside the text and mixed case are all accepted; the stored form is
    // "Ctrl+Shift+O".
    const Json reply = fx.post(Json{{"hotkey", "  ctrl + SHIFT+o "}});
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["msg"], "Atajo de overlay: Ctrl+Shift+O");
    EXPECT_EQ(reply["state"]["hotkey"], "Ctrl+Shift+O");
    EXPECT_EQ(reply["state"]["hotkey_ok"], true);
    saved = fx.on_disk();
    // The flag records that the player picked this combination on purpose. It goes back to false
    // when another one is chosen and returns to true when this one is picked again.
    EXPECT_EQ(saved["ov_hk_o_ok"], true);
    EXPECT_EQ(saved["overlay"]["hotkey"], "Ctrl+Shift+O");
    fx.post(Json{{"hotkey", "Ctrl+Shift+P"}});
    EXPECT_EQ(fx.on_disk()["ov_hk_o_ok"], false);
    fx.post(Json{{"hotkey", "ctrl+shift+O"}});
    // Taken after the last change, so the saved document carries the flag as true; the loop below
    // removes it for the second start.
    saved = fx.on_disk();
  }
  // The next start keeps it; without the flag it becomes Ctrl+Shift+L.
  for (const bool confirmed : {true, false}) {
    // Clears the state of the previous start, so that start_overlay publishes a new one built from
    // the saved document.
    overlay_state_reset_for_tests();
    norvane::testing::ScratchDir dir;
    auto engine = std::make_shared<EngineShared>();
    engine->settings_path = (dir.path() / "ajustes.json").string();
    engine->settings = saved;
    if (!confirmed) engine->settings.erase("ov_hk_o_ok");
    start_overlay(install_overlay_module(), engine);
    const auto state = overlay_state();
    ASSERT_TRUE(state);
    const std::string want = confirmed ? "Ctrl+Shift+O" : "Ctrl+Shift+L";
    // Looks at both the running status and the stored settings, because the replacement of the
    // combination must reach the two of them.
    EXPECT_EQ(overlay_status_json(*state)["hotkey"], want);
    EXPECT_EQ(load_overlay_settings(*state)["hotkey"], want);
    // Both the stop and the wait are needed: this state has no fixture to clean up after it.
    norvane::hotkey_stop(*state->hotkey);
    std::this_thread::sleep_for(150ms);
  }
}

TEST(OverlayPost, ARefusedHotkeyKeepsTheOldOne) {
  SKIP_WITHOUT_DESKTOP();
  // Another slot of this process holds the combination (the Linux stand-in refuses it, as Windows
  // refuses one another program holds).
  norvane::HotkeyBinding other("otro", [] {});
  ASSERT_TRUE(norvane::hotkey_register(other, "Ctrl+Alt+K").ok);
  OverlayFixture fx(Json{{"hotkey", "Ctrl+Shift+L"}, {"size", "s"}});
  // The fixture creates its binding unregistered. Resuming registers the stored Ctrl+Shift+L, so
  // there is an old combination to return to.
  ASSERT_TRUE(fx.post(Json{{"hk_action", "resume"}})["ok"] == true);
  const Json reply = fx.post(Json{{"hotkey", "ctrl+alt+k"}, {"cfg", {{"size", "l"}}}});
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["msg"], "Ctrl+Alt+K ya la usa otra aplicación o Windows. Elige otra combinación.");
  EXPECT_EQ(reply["state"]["hotkey"], "Ctrl+Shift+L") << "the old one is registered again";
  // False describes the refused attempt, not the old combination, which is active again.
  EXPECT_EQ(reply["state"]["hotkey_ok"], false);
  EXPECT_EQ(fx.on_disk()["overlay"]["size"], "l") << "the looks of the same request are saved";
  EXPECT_EQ(fx.on_disk()["overlay"]["hotkey"], "Ctrl+Shift+L");
  // A resume that fails says why.
  const Json refused = [&] {
    // Frees the old combination, then writes the taken one directly into the settings, since a
    // POST would refuse to store it. The inner block releases the settings lock before the POST,
    // which needs the settings itself.
    norvane::hotkey_stop(*fx.state->hotkey);
    std::this_thread::sleep_for(100ms);
    {
      std::lock_guard l(fx.state->engine->settings_lock);
      fx.state->engine->settings["overlay"]["hotkey"] = "Ctrl+Alt+K";
    }
    return fx.post(Json{{"hk_action", "resume"}});
  }();
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["msg"], "Ctrl+Alt+K ya la usa otra aplicación o Windows. Elige otra combinación.");
  EXPECT_FALSE(fx.state->hotkey_ok.load());
  norvane::hotkey_stop(other);
}

// ---- views and routes ----------------------------------------------------------------------------

struct Routes {
  AppContext app = make_app_context();
  std::shared_ptr<HttpContext> ctx = testing::make_context();
  // The routes are handed to the context last, after the three attach calls have added theirs. No
  // state is published here, so a test decides itself when one appears.
  Routes() {
    attach_inline_routes(app);
    attach_ovwindow(app);
    attach_ovcontrol(app);
    ctx->routes = app.routes;
  }
  HttpReply get(const std::string& target) { return handle_request(testing::make_request("GET", target), *ctx); }
  // A page's poll: "en" sends X-Lang: en, nothing sends no language.
  HttpReply get(const std::string& target, const char* lang) {
    // Without a language the header is left out altogether, not sent empty.
    std::vector<HttpHeader> headers;
    if (lang) headers.push_back({"X-Lang", lang});
    return handle_request(testing::make_request("GET", target, headers), *ctx);
  }
  HttpReply post(const std::string& body) { return handle_request(testing::post("/api/overlay", body), *ctx); }
};

// Measures every character alike and loads no image.
struct EvenMeasurer final : OverlayMeasurer {
  norvane::TextSize measure(std::string_view text, const norvane::FontSpec&) override {
    // The width counts bytes, so "fps" is 21 wide and an accented letter in UTF-8 counts twice.
    // Sizes do not depend on installed fonts, which keeps the layout the same on every machine.
    return {7.0f * static_cast<float>(text.size()), 10};
  }
  bool image_loads(const std::string&) override { return false; }
};

// Finds a text item equal to the whole string; a title that is part of a longer text or split over
// several items does not count.
bool paints_text(const OverlayLayout& l, std::string_view text) {
  for (const auto& item : l.items)
    if (const auto* t = std::get_if<OvText>(&item); t && t->text == text) return true;
  return false;
}

TEST(OverlayRoutes, WithoutAStateTheRoutesAnswerEmpty) {
  Routes r;
  // Each route has its own empty answer: an empty object for the JSON reads, an empty body for the
  // frame and a refusal with a message for the POST.
  EXPECT_EQ(testing::body_json(r.get("/api/overlay")), Json::object());
  EXPECT_EQ(testing::body_json(r.get("/api/obs")), Json::object());
  EXPECT_EQ(r.get("/api/overlay/frame").body, "");
  EXPECT_EQ(testing::body_json(r.post(R"({"action":"on"})")),
            (Json{{"ok", false}, {"msg", "El overlay no está disponible."}}));
  EXPECT_EQ(overlay_items_for_matches(), Json(nullptr));
  EXPECT_FALSE(overlay_shown());
}

TEST(OverlayRoutes, SettingsDocumentAndStatus) {
  Routes r;
  OverlayFixture fx(Json{{"items", {"ping", "fps"}}});
  const Json doc = testing::body_json(r.get("/api/overlay"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  // The page receives the keys in this order, and the dumps of positions and sizes below pin the
  // order of their entries too.
  EXPECT_EQ(keys, (std::vector<std::string>{"on", "moving", "err", "cfg", "hotkey", "hotkey_ok", "items", "groups",
                                            "positions", "sizes"}));
  EXPECT_EQ(doc["cfg"]["lang"], "es");
  EXPECT_EQ(doc["items"].size(), overlay_items().size());
  EXPECT_EQ(doc["items"][0].size(), 3u);
  EXPECT_EQ(doc["groups"].size(), 7u);
  EXPECT_EQ(doc["positions"].dump(),
            R"({"tl":"Arriba a la izquierda","tc":"Arriba al centro","tr":"Arriba a la derecha",)"
            R"("bl":"Abajo a la izquierda","bc":"Abajo al centro","br":"Abajo a la derecha"})");
  EXPECT_EQ(doc["sizes"].dump(), R"({"s":"Chico","m":"Mediano","l":"Grande"})");
  // Returns the chosen items in the player's order, ping before fps, not in the order of the
  // catalogue.
  EXPECT_EQ(overlay_items_for_matches(), (Json{"ping", "fps"}));
  // A POST through the router.
  EXPECT_EQ(testing::body_json(r.post(R"({"cfg":{"opacity":40}})"))["state"]["cfg"]["opacity"], 40);

  // Every snapshot carries the status.
  fx.state->enabled = true;
  {
    std::lock_guard l(fx.state->error_lock);
    fx.state->last_error = "No se pudo crear el overlay.";
  }
  EngineStartRecord record;
  // Shares the fixture's engine. The expected hotkey is empty because this fixture stores none.
  record.engine = fx.state->engine;
  Json snap = Json::object();
  add_backend_status(record, snap);
  EXPECT_EQ(snap["overlay"].dump(), R"({"on":true,"hotkey":"","err":"No se pudo crear el overlay."})");
}

// Two pages poll the metrics in two languages: the overlay (its settings, the window it paints)
// speaks the language the player chose, whichever page polled last, and the feed answers each
// page in the language that page asks for.
TEST(OverlayRoutes, TwoPagesPollingInTwoLanguagesLeaveTheOverlayInThePlayersLanguage) {
  // In each case the page polling last uses the other language, so an overlay that followed the
  // latest poll would show the wrong title.
  struct Case {
    const char* chosen;
    const char* polls[2];  // in order: "en", or nothing for Spanish
    const char* title;     // the painted title of the performance group
  };
  const Case cases[] = {
      {"en", {"en", nullptr}, "PERFORMANCE"},  // the Spanish page polled last
      {"es", {nullptr, "en"}, "RENDIMIENTO"},  // the English page polled last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    overlay_state_reset_for_tests();  // each case publishes a state of its own
    Routes r;
    OverlayFixture fx(Json{{"items", {"fps"}}});
    // The language and metrics routes must work on the same engine as the overlay; otherwise the
    // choice posted below would never reach its settings.
    r.ctx->engine_shared = fx.state->engine;
    fx.publish(Json{{"time", 1.0}, {"fps", {{"active", true}, {"now", 144}}}});
    handle_request(testing::post("/api/lang", Json{{"lang", c.chosen}}.dump()), *r.ctx);
    for (const char* lang : c.polls) EXPECT_EQ(r.get("/api/metrics", lang).status, 200u);

    const Json settings = load_overlay_settings(*fx.state);
    EXPECT_EQ(settings["lang"], c.chosen);
    EXPECT_EQ(testing::body_json(r.get("/api/overlay"))["cfg"]["lang"], c.chosen);
    EvenMeasurer m;
    // Lays the overlay out from the loaded settings, as painting does, so the check covers the
    // title a player would see and not just the stored language.
    const OverlayLayout painted = layout_overlay(m, settings, Json{{"fps", {{"active", true}, {"now", 144}}}}, 1, false);
    EXPECT_TRUE(paints_text(painted, c.title));

    // The cast gives both elements the type const char*; a bare nullptr beside a string literal
    // would leave the list's type undeducible.
    for (const char* page : {"en", static_cast<const char*>(nullptr)}) {
      const Json feed = testing::body_json(r.get("/api/obs", page));
      ASSERT_EQ(feed["l"]["g"].size(), 1u) << feed.dump();
      EXPECT_EQ(feed["l"]["g"][0]["t"], page ? "PERFORMANCE" : "RENDIMIENTO") << (page ? "en" : "es");
    }
  }
}

// ---- the data feed -------------------------------------------------------------------------------

TEST(OverlayFeed, TheLayoutComesOnlyWhenTheSignatureChanges) {
  OverlayFixture fx(Json{{"items", {"cputemp", "ping"}}});
  fx.publish(Json{{"time", 1.0}, {"cpu", {{"temp", 95}}}});
  // An empty signature matches no layout, so the first call brings "l" along with the values.
  const Json first = overlay_feed_json(*fx.state, "", false);
  ASSERT_TRUE(first.contains("l"));
  const std::string s = first["s"];
  // The signature begins with readable parts: the items, then "m", "list" and "True", followed by
  // the language.
  EXPECT_EQ(s.substr(0, s.find("|es|")), "cputemp,ping|m|list|True");
  EXPECT_EQ(first["v"]["cputemp"][1], "#FF5F5F");
  EXPECT_EQ(first["v"]["cputemp"][0].get<std::string>().find("95"), 0u);
  // Sending back the signature just received means the page already has this layout, so only two
  // keys return and "l" is left out.
  const Json again = overlay_feed_json(*fx.state, s, false);
  EXPECT_EQ(again.size(), 2u);
  EXPECT_EQ(again["s"], s);
  EXPECT_TRUE(overlay_page_polled_within(6));
  // Each change of the static part makes a new signature.
  const Json changes[] = {Json{{"cfg", {{"opacity", 60}}}}, Json{{"cfg", {{"size", "s"}}}},
                          Json{{"cfg", {{"layout", "row"}}}}, Json{{"cfg", {{"logo", false}}}},
                          Json{{"cfg", {{"items", {"ping"}}}}}};
  std::string current = s;
  // The changes build on one another, and each feed is asked with the signature of the previous
  // step. A setting missing from the signature would return no layout here.
  for (const auto& change : changes) {
    fx.post(change);
    const Json feed = overlay_feed_json(*fx.state, current, false);
    EXPECT_TRUE(feed.contains("l")) << change.dump();
    EXPECT_NE(feed["s"], current) << change.dump();
    current = feed["s"];
  }
  fx.publish(Json{{"time", 2.0}, {"game", {{"running", true}, {"title", "Black Ops 7"}}}});
  // Nothing in the settings changed this time. The running game's title is part of the layout's
  // header, so a new snapshot alone can also renew the layout.
  const Json playing = overlay_feed_json(*fx.state, current, false);
  ASSERT_TRUE(playing.contains("l")) << "the title line changed";
  EXPECT_NE(playing["l"]["h"].get<std::string>().find("Black Ops 7"), std::string::npos);
}

TEST(OverlayFeed, IdleNoFpsAndTheFrameTimeGraph) {
  OverlayFixture fx(Json{{"items", {"fps", "cpu", "ftgraph"}}});
  fx.publish(Json{{"idle", true}, {"time", 1.0}, {"game", {{"running", false}}}});
  Json feed = overlay_feed_json(*fx.state, "", false);
  // An idle engine sends no readings for fps and cpu, but the graph still gets an entry with no
  // points and a median of 0.0, which lets a page clear it.
  EXPECT_EQ(feed["v"], (Json{{"ftgraph", {{"p", Json::array()}, {"m", 0.0}}}}));

  // The snapshot carries complete frame data on purpose: no_fps has to remove both fps and ftgraph
  // from the values, the signature and the groups, leaving cpu alone.
  fx.publish(Json{{"time", 2.0},
                  {"game", {{"running", true}, {"title", "X"}, {"no_fps", true}}},
                  {"fps", {{"active", true}, {"ft_spark", {16.66, 16.74}}, {"ft_med", 16.666}}}});
  feed = overlay_feed_json(*fx.state, "", false);
  EXPECT_EQ(feed["v"].size(), 1u);
  EXPECT_TRUE(feed["v"].contains("cpu"));
  EXPECT_EQ(feed["s"].get<std::string>().substr(0, 4), "cpu|");
  ASSERT_EQ(feed["l"]["g"].size(), 1u);
  EXPECT_EQ(feed["l"]["g"][0]["i"].size(), 1u);
  EXPECT_EQ(feed["l"]["g"][0]["i"][0][0], "cpu");

  struct Case {
    Json fps;
    Json want;
  };
  // Points are rounded to one decimal and the median to two: 16.66 becomes 16.7 and 16.666 becomes
  // 16.67. Elements that are not numbers are dropped. An inactive reading clears the points but
  // keeps the median, and a single point is too few to draw a line.
  const Case cases[] = {
      {{{"active", true}, {"ft_spark", {16.66, "x", 33.35, 7}}, {"ft_med", 16.666}}, {{"p", {16.7, 33.4, 7.0}}, {"m", 16.67}}},
      {{{"active", false}, {"ft_spark", {16.66, 16.7}}, {"ft_med", 16.0}}, {{"p", Json::array()}, {"m", 16.0}}},
      {{{"active", true}, {"ft_spark", {16.66}}, {"ft_med", "x"}}, {{"p", Json::array()}, {"m", 0.0}}},
  };
  double t = 3;
  for (const auto& c : cases) {
    fx.publish(Json{{"time", t++}, {"fps", c.fps}});
    EXPECT_EQ(overlay_feed_json(*fx.state, "", false)["v"]["ftgraph"], c.want) << c.fps.dump();
  }
}

TEST(OverlayFeed, FontAndEmblemSizes) {
  struct Case {
    const char* layout;
    Json size;
    double fs;
    int lp;
  };
  // The same size gives a smaller font in a row than in a list: "m" is 12 against 14. The unknown
  // size "xl" is treated as "m". It can get this far because the fixture writes the settings
  // directly, without the checks of a POST.
  const Case cases[] = {{"row", "l", 14.0, 28}, {"row", "s", 10.0, 22}, {"row", "m", 12.0, 22},
                        {"list", "s", 11.0, 22}, {"list", "m", 14.0, 28}, {"list", "l", 18.0, 36},
                        {"list", "xl", 14.0, 28}};
  for (const auto& c : cases) {
    overlay_state_reset_for_tests();
    OverlayFixture fx(Json{{"layout", c.layout}, {"size", c.size}, {"opacity", 85.5}});
    const Json l = overlay_feed_json(*fx.state, "", false)["l"];
    EXPECT_EQ(l["fs"], c.fs) << c.layout << c.size;
    EXPECT_EQ(l["lp"], c.lp) << c.layout << c.size;
    EXPECT_EQ(l["op"], 85) << "a fractional opacity shows as 85";
    EXPECT_EQ(l["row"], std::string(c.layout) == "row");
  }
}

// ---- what the engine does with the overlay -------------------------------------------------------

TEST(OverlayEngine, APollingPageKeepsTheEngineOnAndTheTickFollowsTheGame) {
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  clock->set_unix(1'800'000'000.0);
  norvane::set_app_dir_for_tests(dir.path());
  std::filesystem::create_directories(dir.path() / "data");
  testing::FakeMachine machine;
  EngineState s = testing::test_engine_state(dir.path() / "data");
  install_overlay_module();
  // Built on the engine's own shared part, so that the tick and the overlay look at the same data.
  auto state = std::make_shared<OverlayState>(s.shared);
  set_overlay_state(state);
  EXPECT_FALSE(engine_demand(s).overlay_wanted);
  // Asking for the feed is what counts as a poll; the overlay itself is still off. The demand
  // lasts less than 6 s, so after a sleep of exactly 6 it is gone.
  overlay_feed_json(*state, "", false);
  EXPECT_TRUE(engine_demand(s).overlay_wanted);
  clock->sleep_secs(6);
  EXPECT_FALSE(engine_demand(s).overlay_wanted);

  // A full tick writes the followed process and the spike test's pause value (no test runs).
  state->enabled = true;
  // Starts at 1 so that the 0 expected afterwards can only have been written by the tick.
  set_overlay_pause_value(1);
  machine.add(4242, "cod25-cod.exe", 1 << 30);
  // The watched game and the process on the fake machine share the name and the id 4242, so the
  // tick finds the game alive and passes its id on to the overlay.
  s.game = WatchedGame{"cod25-cod.exe", std::nullopt, Json{{"title", "Black Ops 7"}}, 0, 0, 4242};
  engine_turn(s, 1);
  EXPECT_EQ(state->game_pid.load(), 4242u);
  EXPECT_EQ(overlay_pause_value(), 0);
}

}  // namespace
}  // namespace tervalune

namespace TVN_TEST_NS {
// Restores everything global that these tests change: the published state, the window spawn and
// the pause value. A test that ends early through a failed ASSERT therefore leaves no failing
// spawn behind for the next one.
const bool kModuleReset = norvane::testing::register_test_reset([] {
  tervalune::overlay_state_reset_for_tests();
  tervalune::set_overlay_window_spawn_for_tests({});
  tervalune::set_overlay_pause_value(0);
});
}  // namespace
