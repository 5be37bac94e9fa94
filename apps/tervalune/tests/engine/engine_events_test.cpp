/*
 * Checks the path of an event from its source to the status object and the beeper, and a few
 * helpers that build parts of the status. record_event_and_beep puts an event in a bounded ring
 * and decides from the settings, the watched game and the cooldown whether it also sounds. Events
 * queued by the capture and notices from the shared state enter through take_queued_events, which
 * holds hitches back until deliver_hitch_events. A fake clock drives the cooldown, and the beeps
 * are recorded and compared as tone lists.
 */
#include "engine/engine_events.h"

#include <gtest/gtest.h>

#include "engine/backendstatus.h"
#include "norvane-core/desktop/beep.h"
#include "engine_fakes.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace TVN_TEST_NS {
// Registered while the program's static objects are set up, so the launcher that the fixture
// installs is dropped after a test and does not reach the next one.
const bool kLauncherReset = norvane::testing::register_test_reset([] { set_beep_launcher_for_tests(nullptr); });
}

using Tones = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Starts with the conditions for a beep met: beeps on, a watched game, and a clock that moves when
// told to. A test then takes away what it wants to check.
class EngineEvents : public ::testing::Test {
 protected:
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  EngineState s = testing::test_engine_state(dir.path() / "data");

  void SetUp() override {
    clock->set_unix(1'800'000'000.0);
    // The list of recent beeps is global, so tones of an earlier test would otherwise be compared
    // here.
    norvane::clear_recent_beeps();
    // Calls beep_thread directly, so the tones are recorded by the time record_event_and_beep
    // returns and can be compared without waiting.
    set_beep_launcher_for_tests([](bool hitch) { beep_thread(hitch); });
    s.game = WatchedGame{"cod25-cod.exe", std::nullopt, Json{{"title", "Black Ops 7"}}, 0, 0, 4242};
    set_beeps(true);
  }
  void set_beeps(Json value) {
    // The settings are shared with other threads, so they are changed under settings_lock.
    std::lock_guard lock(s.shared->settings_lock);
    s.shared->settings["alert_beep"] = std::move(value);
  }
  void event(const std::string& kind = "lag") { record_event_and_beep(s, kind, "yellow", "Pico de latencia"); }
};

// The 31 events are numbered 0 to 30, so one drops out: evento 0, the oldest. The ring itself runs
// from oldest to newest, and add_backend_status turns the order round and takes eight.
TEST_F(EngineEvents, TheRingKeepsTheNewestThirtyAndStatusShowsEightNewestFirst) {
  set_beeps(false);
  for (int i = 0; i < 31; ++i) record_event_and_beep(s, "lag", "yellow", "evento " + std::to_string(i));
  ASSERT_EQ(s.start.events.size(), 30u);
  EXPECT_EQ(s.start.events.front()["text"], "evento 1");
  EXPECT_EQ(s.start.events.back()["text"], "evento 30");
  const Json& first = s.start.events.front();
  // Json keeps the order in which keys were inserted, and t, kind, level, text is not
  // alphabetical, so this pins the order of insertion.
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "kind", "level", "text"}));
  EXPECT_DOUBLE_EQ(first["t"].get<double>(), 1'800'000'000.0);

  Json snapshot = Json::object();
  add_backend_status(s.start, snapshot);
  ASSERT_EQ(snapshot["events"].size(), 8u);
  EXPECT_EQ(snapshot["events"][0]["text"], "evento 30");
}

// The default cooldown is 4 s and counts from the last event that sounded. The silent event at t =
// 1 does not start it again, or t = 4 would be just 3 s later and stay silent too. One lag beep is
// two tones, so two beeps make four.
TEST_F(EngineEvents, BeepsKeepTheCooldownFromTheLastBeep) {
  event();  // t = 0: beeps
  clock->sleep_secs(1);
  event();  // t = 1: inside the cooldown
  clock->sleep_secs(3);
  event();  // t = 4: beeps again
  EXPECT_EQ(norvane::recent_beeps(), (Tones{{1500, 70}, {1500, 70}, {1500, 70}, {1500, 70}}));
  // The cooldown silences the sound and not the event.
  EXPECT_EQ(s.start.events.size(), 3u);
}

TEST_F(EngineEvents, KindDecidesTheTones) {
  struct Case {
    const char* kind;
    Tones tones;
  };
  const Case cases[] = {
      {"hitch", {{520, 140}}},
      {"lag", {{1500, 70}, {1500, 70}}},
      {"info", {}},
  };
  for (const auto& c : cases) {
    norvane::clear_recent_beeps();
    // Longer than the default 4 s, so the cooldown of the previous case cannot silence this one.
    clock->sleep_secs(10);
    event(c.kind);
    EXPECT_EQ(norvane::recent_beeps(), c.tones) << c.kind;
  }
}

// The three events come at 0, 1 and 2 s. With a cooldown of 1.5 s the one at 1 s is too early and
// the one at 2 s is due, which gives 2 beeps; a cooldown of 0 lets all three through. Values of
// the wrong type do not count: a text cooldown falls back to 4 s, and a text beep setting means
// off.
TEST_F(EngineEvents, SettingsGameAndCooldownDecideWhetherABeepIsDue) {
  struct Case {
    const char* what;
    Json beep_setting;
    bool game;
    Json cooldown;  // null = absent
    int beeps;      // of three events 0, 1 and 2 s apart
  };
  const Case cases[] = {
      {"default cooldown", true, true, nullptr, 1},
      {"cooldown 0", true, true, 0, 3},
      {"cooldown as text counts as 4 s", true, true, "0", 1},
      {"cooldown 1.5 s", true, true, 1.5, 2},
      {"no watched game", true, false, 0, 0},
      {"beeps off", false, true, 0, 0},
      {"beeps as text", "yes", true, 0, 0},
  };
  for (const auto& c : cases) {
    // A fresh state for each case, so neither the time of the last beep nor the ring carries over.
    EngineState state = testing::test_engine_state(dir.path() / "data");
    {
      std::lock_guard lock(state.shared->settings_lock);
      state.shared->settings["alert_beep"] = c.beep_setting;
    }
    if (c.game) state.game = s.game;
    // A null leaves the key out of the config, which is how the default cooldown is reached.
    if (!c.cooldown.is_null()) state.config["alert_beep_cooldown"] = c.cooldown;
    norvane::clear_recent_beeps();
    for (int i = 0; i < 3; ++i) {
      record_event_and_beep(state, "lag", "red", "x");
      clock->sleep_secs(1);
    }
    // Two tones for one lag beep.
    EXPECT_EQ(norvane::recent_beeps().size(), static_cast<std::size_t>(2 * c.beeps)) << c.what;
    EXPECT_EQ(state.start.events.size(), 3u) << c.what;
  }
}

// The hitch is queued first and still comes out last. take_queued_events moves the lag event and
// then the notice to the ring and puts the hitch in stutter.held; delivering the held hitches
// afterwards adds it at the end.
TEST_F(EngineEvents, QueuedEventsReachTheRingWithHitchesLast) {
  set_beeps(false);
  s.capture.hub = new_frame_hub();
  {
    // Events, hitch records and notices have separate locks. Each is held in its own block for a
    // single step, so no two are held together.
    std::lock_guard lock(s.capture.hub->events_lock);
    s.capture.hub->events.push_back({"hitch", "red", "Tirón de 120 ms", std::nullopt});
    s.capture.hub->events.push_back({"lag", "yellow", "Latencia alta", std::nullopt});
  }
  {
    std::lock_guard lock(s.capture.hub->hitch_records_lock);
    s.capture.hub->hitch_records.push_back(HitchRecord{});
  }
  {
    std::lock_guard lock(s.shared->notices_lock);
    s.shared->notices.push_back({"info", "info", "Servicios en pausa mientras juegas: wuauserv"});
  }
  take_queued_events(s);
  ASSERT_EQ(s.stutter.held.size(), 1u) << "the hitch waits for the stutter step";
  // The exchange hands the held hitches over and leaves the list empty in one step, so a hitch is
  // not delivered twice.
  deliver_hitch_events(s, std::exchange(s.stutter.held, {}), Json::object());
  std::vector<std::string> texts;
  for (const auto& e : s.start.events) texts.push_back(e["text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"Latencia alta", "Servicios en pausa mientras juegas: wuauserv",
                                             "Tirón de 120 ms"}));
  // Taking the events must empty the queues, or the next pass would report them again.
  EXPECT_TRUE(s.capture.hub->events.empty());
  EXPECT_TRUE(s.capture.hub->hitch_records.empty());
  EXPECT_TRUE(s.shared->notices.empty());
}

TEST(AlertLists, RedAndYellowLabelsInOrder) {
  const Json items = Json::array({Json{{"level", "red"}, {"label", "Potencia"}}, Json{{"level", "green"}, {"label", "Temp"}},
                                  Json{{"level", "yellow"}}, Json("red"), Json{{"level", "RED"}, {"label", "x"}}});
  // The green item is left out, the yellow one without a label gives null, and the plain text
  // "red" is skipped because it is not an object. Levels are compared exactly, so "RED" does not
  // count.
  EXPECT_EQ(keep_red_yellow_items(&items), (std::vector<Json>{"Potencia", nullptr}));
  // A missing list is allowed and gives no labels.
  EXPECT_TRUE(keep_red_yellow_items(nullptr).empty());

  std::vector<Json> alerts;
  push_alert(alerts, "red", "GPU al límite");
  EXPECT_EQ(alerts.at(0).dump(), R"({"level":"red","text":"GPU al límite"})");
}

// The bounds themselves are outside, so 0.05 and 0.95 add nothing. A share of 0.335 of 90.1 FPS
// shows as 34 percent, and the real frames are 90.1 × 0.665 = 59.9 after rounding. Without an
// average the share is still shown and real is null.
TEST(FpsObject, GeneratedFramesOnlyInsideTheOpenBounds) {
  struct Case {
    std::optional<double> share;
    Json avg10;
    const char* expected;
  };
  const Case cases[] = {
      {0.5, 120, R"({"active":true,"avg10":120,"gen_share":50,"real":60.0})"},
      {0.05, 120, R"({"active":true,"avg10":120})"},
      {0.95, 120, R"({"active":true,"avg10":120})"},
      {std::nullopt, 120, R"({"active":true,"avg10":120})"},
      {0.335, 90.1, R"({"active":true,"avg10":90.1,"gen_share":34,"real":59.9})"},
      {0.5, nullptr, R"({"active":true,"avg10":null,"gen_share":50,"real":null})"},
  };
  for (const auto& c : cases) {
    Json fps = Json::object();
    fps["active"] = true;
    fps["avg10"] = c.avg10;
    add_generated_frames(fps, c.share);
    // Compares the whole text, so an extra key, another order, or 60 in place of 60.0 would fail.
    EXPECT_EQ(fps.dump(), c.expected);
  }
}

// The lag counts as measured when its source is not "est" and device_measured is true. A missing
// flag counts as not measured.
TEST(FpsObject, InputLagEstimateFlag) {
  const Json measured{{"device_measured", true}};
  const Json unmeasured{{"device_measured", false}};
  EXPECT_TRUE(input_lag_estimated(Json{{"value", 12.5}, {"src", "est"}}, measured));
  EXPECT_FALSE(input_lag_estimated(Json{{"value", 12.5}, {"src", "reflex"}}, measured));
  EXPECT_TRUE(input_lag_estimated(Json{{"value", 12.5}, {"src", "reflex"}}, unmeasured));
  EXPECT_TRUE(input_lag_estimated(Json{{"value", 12.5}, {"src", "reflex"}}, Json::object()));
}

// With no watched game and an empty hub the object holds the active flag alone, with no null
// values for the rest.
TEST_F(EngineEvents, NothingMeasuredGivesTheInactiveObject) {
  s.game.reset();
  s.capture.hub = new_frame_hub();
  EXPECT_EQ(base_fps_object(s).dump(), R"({"active":false})");
}

}  // namespace
}  // namespace tervalune
