/*
 * Tests the recording hotkey from the start of the program to the /api/hotkey route, the status
 * keys added to a snapshot, and the recording tones. Most tests build a Backend, which writes a
 * settings file into a scratch folder and loads it into a state; they then compare what the state,
 * the file and the system registration say. The published backend, the live boost state and the
 * list of recent beeps are process-wide, so tests that change them have to leave them fit for the
 * next one.
 */
#include "shell/backendstart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/appcontext.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/settings.h"
#include "engine/backendstatus.h"
#include "session/liveboost.h"
#include "shell/main.h"
#include "norvane-core/desktop/beep.h"
#include "norvane-core/files/datadir.h"
#include "desktop_support.h"
#include "norvane-core/desktop/hotkey.h"
#include "http_support.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// SwitchedOffPlaysNothing expects an empty list without clearing it, so the tones of an earlier
// test must not stay behind.
const bool kModuleReset = norvane::testing::register_test_reset([] {
  norvane::clear_recent_beeps();
});

// A backend record over a scratch data folder, with the given settings file and configuration.
struct Backend {
  // Declared before state, so it is destroyed after it: the handle is let go while the folder
  // still exists.
  norvane::testing::ScratchDir dir;
  BackendHandle state;
  // The application folder is set first because the settings file is written under data_dir().
  // With nullopt no file is written, and the settings come from the configuration alone.
  explicit Backend(std::optional<Json> settings_file, Json config = Json::object()) {
    norvane::set_app_dir_for_tests(dir.path());
    if (settings_file) norvane::testing::write_file(norvane::data_dir() / "ajustes.json", norvane::dump_compact(*settings_file));
    state = make_backend_state(config, load_settings(config));
  }
  // The binding is null in a test that never started the hotkey, and has no current combination
  // after an empty or refused one; neither needs the wait.
  ~Backend() {
    // The binding's system hotkey goes back, so the next test can take the same combination.
    if (auto b = state->record_binding.get(); b && norvane::hotkey_current(*b)) {
      // Registering an empty combination releases the one held.
      norvane::hotkey_register(*b, "");
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  }
  // Returns a copy taken under the lock, so a test can compare it without holding anything.
  Json settings() {
    std::lock_guard g(state->engine_shared->settings_lock);
    return state->engine_shared->settings;
  }
  // Reads the disk again each time, which tells a saved change from one made only in memory.
  std::optional<Json> settings_file() { return norvane::read_json_file(norvane::data_dir() / "ajustes.json"); }
  std::vector<Notice> notices() {
    std::lock_guard g(state->engine_shared->notices_lock);
    return state->engine_shared->notices;
  }
  // Dereferences the binding, so call it only after start_recording_hotkey.
  std::optional<std::string> registered() { return norvane::hotkey_current(*state->record_binding.get()); }
  HotkeyStatus status() {
    std::lock_guard g(state->record_hotkey_status_lock);
    return state->record_hotkey_status;
  }
};

TEST(RecordingHotkeyAtStart, F11MovesToCtrl0Once) {
  SKIP_WITHOUT_DESKTOP();
  struct Case {
    const char* name;
    std::optional<Json> settings;
    Json config;
  };
  // F11 moves when hk_f11_ok is missing or false, whether it comes from the settings or the
  // configuration, and blanks and case do not matter. In the first case the settings win over the
  // configuration's Ctrl+9.
  const Case cases[] = {
      {"settings f11 with blanks", Json{{"record_hotkey", " f11 "}}, Json{{"record_hotkey", "Ctrl+9"}}},
      {"configuration F11", std::nullopt, Json{{"record_hotkey", "F11"}}},
      {"hk_f11_ok false", Json{{"record_hotkey", "F11"}, {"hk_f11_ok", false}}, Json::object()},
  };
  for (const auto& c : cases) {
    Backend b(c.settings, c.config);
    start_recording_hotkey(*b.state);
    EXPECT_EQ(b.settings()["record_hotkey"], "Ctrl+0") << c.name;
    // The configuration case began without a file, so finding one shows that the move itself was
    // saved.
    ASSERT_TRUE(b.settings_file()) << c.name;
    EXPECT_EQ((*b.settings_file())["record_hotkey"], "Ctrl+0") << c.name;
    const auto notices = b.notices();
    ASSERT_EQ(notices.size(), 1u) << c.name;
    EXPECT_EQ(notices[0].kind, "info");
    EXPECT_EQ(notices[0].level, "info");
    EXPECT_EQ(notices[0].text, "El atajo de grabación cambió de F11 a Ctrl+0 (F11 silencia el micrófono en KQ).");
    EXPECT_EQ(b.registered(), "Ctrl+0") << c.name;
    EXPECT_TRUE(b.status().ok) << c.name;
  }
}

TEST(RecordingHotkeyAtStart, ChosenF11StaysAndEmptyRegistersNothing) {
  SKIP_WITHOUT_DESKTOP();
  {
    Backend b(Json{{"record_hotkey", "F11"}, {"hk_f11_ok", true}});
    start_recording_hotkey(*b.state);
    EXPECT_EQ(b.registered(), "F11");
    EXPECT_EQ(b.settings_file(), (Json{{"record_hotkey", "F11"}, {"hk_f11_ok", true}})) << "nothing saved";
    EXPECT_TRUE(b.notices().empty());
  }
  // Both an empty text and null mean no hotkey: the configuration's Ctrl+9 must not step in for
  // them.
  for (const Json& empty : {Json(""), Json()}) {
    Backend b(Json{{"record_hotkey", empty}}, Json{{"record_hotkey", "Ctrl+9"}});
    start_recording_hotkey(*b.state);
    EXPECT_EQ(b.registered(), std::nullopt) << empty;
    EXPECT_TRUE(b.status().ok);
    EXPECT_EQ(b.status().message, "");
  }
}

TEST(RecordingHotkeyAtStart, RequestFromTheRecordingLength) {
  // A length of 0 or an empty text becomes a null duration, while 45 passes through. The hotkey is
  // empty, so this test registers no combination and needs no desktop.
  const std::pair<Json, Json> cases[] = {{0, nullptr}, {45, 45}, {"", nullptr}};
  for (const auto& [length, duration] : cases) {
    Backend b(Json{{"rec_duration", length}, {"record_hotkey", ""}});
    start_recording_hotkey(*b.state);
    // Declared after b, so the lock is released before b is destroyed.
    std::lock_guard g(b.state->record_request_lock);
    EXPECT_EQ(norvane::dump_compact(b.state->record_request),
              norvane::dump_compact(Json{{"duration", duration}, {"delay", 0}, {"name", ""}}));
  }
}

// The steps build on each other: each one starts from the combination the previous one left.
TEST(HotkeyRoute, ChangeRefuseClearPauseResume) {
  SKIP_WITHOUT_DESKTOP();
  Backend b(Json{{"record_hotkey", ""}});
  EXPECT_EQ(api_hotkey(*b.state, Json{{"hotkey", "Ctrl+Shift+R"}}), (Json{{"ok", false}})) << "before the start";
  start_recording_hotkey(*b.state);

  // Blanks, case and the order of the modifiers are normalised: the reply, the file and the
  // registration share one spelling.
  Json r = api_hotkey(*b.state, Json{{"hotkey", "  shift + ctrl + r "}});
  EXPECT_EQ(norvane::dump_compact(r), R"({"ok":true,"msg":"Atajo de grabar: Ctrl+Shift+R","hotkey":"Ctrl+Shift+R"})");
  auto file = b.settings_file();
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["record_hotkey"], "Ctrl+Shift+R");
  EXPECT_EQ((*file)["hk_f11_ok"], false);

  // Two ordinary keys are refused. The reply still names the combination in force, although the
  // status now reports the failure.
  r = api_hotkey(*b.state, Json{{"hotkey", "Ctrl+L+K"}});
  EXPECT_EQ(norvane::dump_compact(r), R"({"ok":false,"msg":"'Ctrl+L+K' no es una tecla válida.","hotkey":"Ctrl+Shift+R"})");
  EXPECT_FALSE(b.status().ok);
  EXPECT_EQ((*b.settings_file())["record_hotkey"], "Ctrl+Shift+R") << "a refused change leaves the settings";

  r = api_hotkey(*b.state, Json{{"hotkey", "f11"}});
  EXPECT_EQ(r["hotkey"], "F11");
  EXPECT_EQ((*b.settings_file())["hk_f11_ok"], true) << "the next start keeps a chosen F11";

  EXPECT_EQ(api_hotkey(*b.state, Json{{"action", "pause"}}), (Json{{"ok", true}}));
  EXPECT_EQ(b.registered(), "F11") << "a pause remembers the combination";
  EXPECT_FALSE(norvane::hotkey_press_for_tests(*b.state->record_binding.get())) << "paused: no key reaches it";
  EXPECT_EQ(norvane::dump_compact(api_hotkey(*b.state, Json{{"action", "resume"}})), R"({"ok":true,"msg":"Atajo de grabar: F11"})");
  EXPECT_TRUE(norvane::hotkey_press_for_tests(*b.state->record_binding.get()));

  // The file keeps an empty text instead of losing the key, so the configuration's combination
  // does not return at the next start. Resuming afterwards succeeds but has nothing to register.
  r = api_hotkey(*b.state, Json{{"hotkey", ""}});
  EXPECT_TRUE(r["hotkey"].is_null());
  EXPECT_EQ((*b.settings_file())["record_hotkey"], "");
  EXPECT_EQ(norvane::dump_compact(api_hotkey(*b.state, Json{{"action", "resume"}})), R"({"ok":true,"msg":""})");
  EXPECT_EQ(b.registered(), std::nullopt);
}

// The same kind of change as above, sent as a request body, so the route's registration and the
// parsing are covered too.
TEST(HotkeyRoute, AnsweredThroughTheRouter) {
  SKIP_WITHOUT_DESKTOP();
  Backend b(Json{{"record_hotkey", ""}});
  start_recording_hotkey(*b.state);
  AppContext app = make_app_context();
  app.backend = b.state;
  attach_inline_routes(app);
  attach_backendstart(app);
  auto ctx = testing::make_context();
  ctx->routes = app.routes;
  const auto reply = handle_request(testing::post("/api/hotkey", R"({"hotkey":"Ctrl+Shift+R"})"), *ctx);
  EXPECT_EQ(testing::body_json(reply)["hotkey"], "Ctrl+Shift+R");
}

// ---- Snapshot keys ---------------------------------------------------------------------------

EngineStartRecord record_for(const Backend& b) {
  EngineStartRecord r;
  // The engine state is shared, not rebuilt, so the snapshot's prefs are the settings of this
  // Backend.
  r.engine = b.state->engine_shared;
  return r;
}

// A new data folder: the Windows slimming switches and the silenced notifications are on by
// default, the game session, the live boost and the overlay off.
TEST(BackendStatus, KeysInOrderWithEveryModuleAtItsDefaults) {
  Backend b(Json{{"record_hotkey", "Ctrl+Shift+R"}, {"tema", "oscuro"}});
  // Publishing fails when an earlier test already did it; either way a process-wide record exists
  // from here on.
  ASSERT_TRUE(publish_backend(b.state) || backend_state().has_value());
  EngineStartRecord r = record_for(b);
  r.admin = true;
  // admin is there beforehand with the opposite value, to show that it is overwritten without
  // moving behind the new keys.
  Json snap = {{"fps", 144}, {"admin", false}};
  add_backend_status(r, snap);
  std::vector<std::string> keys;
  for (auto it = snap.begin(); it != snap.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"fps", "admin", "play", "rec", "prefs", "events", "time", "engine", "overlay"}))
      << "a key already there keeps its place";
  EXPECT_EQ(snap["admin"], true);
  // Compared as text, so the order of the keys and the form of the numbers, such as 0.0, count as
  // well.
  EXPECT_EQ(norvane::dump_compact(snap["play"]),
            R"({"svc":{"on":true,"state":"standby","n":0,"mode":"standard"},"close":{"on":true,"state":"standby","mode":"standard"},)"
            R"("apps":{"on":false,"state":"off","n":0},"notif":{"on":true,"state":"standby"},)"
            R"("timer":{"on":false,"state":"off","active":false},)"
            R"("standby":{"on":false,"mode":"start","state":"off","purges":0,"freed_mb":0.0}})");
  EXPECT_EQ(snap["prefs"], b.settings());
  EXPECT_EQ(snap["events"], Json::array());
  EXPECT_TRUE(snap["time"].is_number_float());
  EXPECT_EQ(snap["engine"], kEngineTag);
  EXPECT_EQ(norvane::dump_compact(snap["overlay"]), R"({"on":false,"hotkey":"","err":null})");
}

TEST(BackendStatus, RecorderAndHotkey) {
  SKIP_WITHOUT_DESKTOP();
  Backend b(Json{{"record_hotkey", "Ctrl+Shift+R"}});
  publish_backend(b.state);
  auto state = *backend_state();  // the process-wide record (the first test to publish wins)
  EngineStartRecord r;
  r.engine = state->engine_shared;
  // Replaces whatever binding an earlier test left in the shared record; its action does nothing.
  state->record_binding.set(std::make_shared<norvane::HotkeyBinding>("grabar", [] {}));
  auto binding = state->record_binding.get();
  ASSERT_TRUE(norvane::hotkey_register(*binding, "Ctrl+Shift+Y").ok);
  {
    // The inner block drops the lock before add_backend_status reads the status.
    std::lock_guard g(state->record_hotkey_status_lock);
    state->record_hotkey_status = {true, ""};
  }
  Json snap = Json::object();
  add_backend_status(r, snap);
  EXPECT_EQ(norvane::dump_compact(snap["rec"]), R"({"recording":false,"hotkey":"Ctrl+Shift+Y","hotkey_ok":true})");

  // A refused registration leaves nothing registered and says so.
  {
    std::lock_guard g(state->record_hotkey_status_lock);
    state->record_hotkey_status = {false, "Ctrl+Shift+Y ya la usa otra aplicación o Windows. Elige otra combinación."};
  }
  // This also frees Ctrl+Shift+Y: the destructor of b releases only the binding of its own state,
  // which may not be the published one.
  norvane::hotkey_register(*binding, "");
  add_backend_status(r, snap);
  EXPECT_EQ(norvane::dump_compact(snap["rec"]), R"({"recording":false,"hotkey":"","hotkey_ok":false})");
  // The record outlives this test, so the refusal is taken back.
  std::lock_guard g(state->record_hotkey_status_lock);
  state->record_hotkey_status = {true, ""};
}

TEST(BackendStatus, NewestEightEventsWithTheirAge) {
  norvane::testing::ScopedFakeClock clock;
  clock->set_unix(1000);
  Backend b(Json::object());
  EngineStartRecord r = record_for(b);
  // Times run from 900 to 929. With the untimed event added last, the newest eight are that one
  // and then 929 down to 923.
  for (int i = 0; i < 30; ++i) r.events.push_back(Json{{"t", 900 + i}, {"kind", "x"}, {"ago", "old"}});
  r.events.push_back(Json{{"kind", "sin hora"}});
  Json snap = Json::object();
  add_backend_status(r, snap);
  const Json& ev = snap["events"];
  ASSERT_EQ(ev.size(), 8u);
  // Without a time there is no age to work out, so it is 0.0; for 929 the age is 1000 - 929 = 71.
  EXPECT_EQ(ev[0], (Json{{"kind", "sin hora"}, {"ago", 0.0}}));
  EXPECT_EQ(ev[1], (Json{{"t", 929}, {"kind", "x"}, {"ago", 71.0}})) << "ago replaced in its place";
  EXPECT_EQ(ev[7]["t"], 923);
  EXPECT_EQ(snap["time"], 1000.0);
}

TEST(BackendStatus, StateFollowsTheGame) {
  Backend b(Json::object());
  {
    auto& st = live_boost_state();
    std::lock_guard g(st.lock);
    st.loaded = true;
    st.settings.timer = true;
    st.timer_applied = true;
  }
  EngineStartRecord r = record_for(b);
  Json snap = Json::object();
  add_backend_status(r, snap);
  // The state is standby because no game runs, while active follows timer_applied on its own.
  EXPECT_EQ(snap["play"]["timer"], (Json{{"on", true}, {"state", "standby"}, {"active", true}}));
  EXPECT_EQ(snap["play"]["standby"]["state"], "off");
  r.game = CurrentGame{"C:/Juegos/cod.exe", 42, Json{{"exe", "cod.exe"}}};
  add_backend_status(r, snap);
  EXPECT_EQ(snap["play"]["timer"]["state"], "active");
  EXPECT_EQ(snap["play"]["svc"]["state"], "active");
  EXPECT_EQ(snap["play"]["apps"]["state"], "off") << "a switch that is off stays off while a game runs";
  // The state is process-wide. A failed EXPECT does not leave the test, so this reset is still
  // reached.
  live_boost_reset_for_tests();
}

// ---- Recording action and tones --------------------------------------------------------------

TEST(RecordingTones, StartAndEndPairs) {
  using Tones = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // An event other than "start" gets the end pair, as "otro" shows.
  const std::pair<const char*, Tones> cases[] = {
      {"start", {{1320, 90}, {1760, 90}}}, {"end", {{1320, 90}, {880, 160}}}, {"otro", {{1320, 90}, {880, 160}}}};
  norvane::testing::ScratchDir dir;  // the stand-in's log line lands here
  norvane::set_app_dir_for_tests(dir.path());
  for (const auto& [event, tones] : cases) {
    // Without this the previous case's two tones would end the wait at once and be compared
    // instead.
    norvane::clear_recent_beeps();
    spawn_record_beep(true, event);
    // The tones play on a thread of their own, which a loaded machine (Wine above all) may start
    // seconds late.
    for (int i = 0; i < 3000 && norvane::recent_beeps().size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(norvane::recent_beeps(), tones) << event;
  }
}

TEST(RecordingTones, SwitchedOffPlaysNothing) {
  spawn_record_beep(false, "start");
  // Silence can only be checked after giving a tone thread time to play something.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(norvane::recent_beeps().empty());
}

TEST(RecordingAction, WithoutRecorderNothingStarts) {
  Backend b(Json::object());
  // toggle_recording_outcome takes no state and works on the published one, so a record has to
  // exist, whether this one or an earlier test's.
  publish_backend(b.state);
  EXPECT_EQ(toggle_recording_outcome(), "grabador sin iniciar");
}

}  // namespace
}  // namespace tervalune
