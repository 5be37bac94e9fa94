/*
 * Posts JSON bodies to api_prefs and checks three results together: the stored value in the reply,
 * the Spanish message, and what ends up in memory or on disk. The fixture's engine writes its
 * settings into a scratch directory, so posts within one test build on each other, while each test
 * starts afresh.
 */
#include "engine/engine_prefs.h"

#include <gtest/gtest.h>

#include "base/engine.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/text/json.h"
#include "test_support.h"
#include "records_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

class Prefs : public ::testing::Test {
 protected:
  norvane::testing::ScratchDir dir;
  EngineHandle engine = std::make_shared<EngineShared>();

  void SetUp() override { engine->settings_path = (dir.path() / "ajustes.json").string(); }
  Json post(const char* body) { return api_prefs(engine, Json::parse(body)); }
};

TEST_F(Prefs, AcceptedValuesAndTheirMessages) {
  struct Case {
    const char* body;
    const char* key;
    Json stored;
    const char* msg;
  };
  // Numbers are cut to whole seconds and held in range: -5 and 0.9 become 0, 3600 becomes 1800. A
  // value of the wrong type falls back to a default, so "90" in quotes gives 30. The message shows
  // whole minutes, hence 90 s reads "1 min". With two keys in one body, a single message comes
  // back.
  const Case cases[] = {
      {R"({"rec_duration":90})", "rec_duration", 90, "Duración de las capturas: 1 min"},
      {R"({"rec_duration":-5})", "rec_duration", 0, "Duración de las capturas: hasta que la detengas"},
      {R"({"rec_duration":0.9})", "rec_duration", 0, "Duración de las capturas: hasta que la detengas"},
      {R"({"rec_duration":"90"})", "rec_duration", 30, "Duración de las capturas: 30 s"},
      // No longer than the recorder keeps a recording.
      {R"({"rec_duration":3600})", "rec_duration", 1800, "Duración de las capturas: 30 min"},
      {R"({"rec_duration":1e300})", "rec_duration", 1800, "Duración de las capturas: 30 min"},
      {R"({"rec_delay":45})", "rec_delay", 30, "Espera antes de grabar guardada."},
      {R"({"rec_delay":"x"})", "rec_delay", 0, "Espera antes de grabar guardada."},
      {R"({"alert_beep":true,"rec_delay":3})", "rec_delay", 3, "Pitido en tirones y picos de input lag: activado"},
      {R"({"alert_beep":"yes"})", "alert_beep", false, "Pitido en tirones y picos de input lag: desactivado"},
      {R"({"light_play":true,"alert_beep":false})", "light_play", true,
       "Modo ligero mientras juegas: activado. Con el juego abierto, los sensores se leen cada 5 s y sin ping a Internet "
       "ni al router (FPS, frametime y ping al servidor siguen en vivo)."},
      {R"({"tour_done":1})", "tour_done", false, ""},
  };
  for (const auto& c : cases) {
    const Json reply = post(c.body);
    EXPECT_EQ(reply["prefs"][c.key], c.stored) << c.body;
    EXPECT_EQ(reply["msg"], c.msg) << c.body;
  }
  // The text "yes" is stored as false, yet alert_beep_user still turns true.
  EXPECT_EQ(post(R"({"alert_beep":"yes"})")["prefs"]["alert_beep_user"], true);
}

// A choice that could not be saved (no record can be sealed) is answered as not made, and the
// settings in memory keep what they had.
TEST_F(Prefs, AChoiceThatCouldNotBeSavedIsAnsweredAsNotMade) {
  // Saves a first value while saving still works, so the failed post below has something to leave
  // untouched.
  ASSERT_EQ(post(R"({"light_play":false})")["ok"], true);
  const testing::UnreadableFacts unreadable;
  const Json reply = post(R"({"light_play":true,"rec_duration":90})");
  // The default is true, so a reply without "ok" fails here too.
  EXPECT_EQ(reply.value("ok", Json(true)), false) << reply.dump();
  EXPECT_TRUE(norvane::json_str(reply, "msg").starts_with("No se guardó el cambio: ")) << reply.dump();
  std::lock_guard lock(engine->settings_lock);
  EXPECT_EQ(engine->settings["light_play"], false);
  EXPECT_FALSE(engine->settings.contains("rec_duration"));
}

TEST_F(Prefs, AnEmptyBodyStillSavesAndAnswersNoMessage) {
  {
    std::lock_guard lock(engine->settings_lock);
    engine->settings["light_play"] = true;
  }
  const Json reply = post("{}");
  EXPECT_EQ(reply.dump(), R"({"ok":true,"prefs":{"light_play":true},"msg":""})");
  // light_play was set only in memory, so finding it in the file proves that the empty body caused
  // a write.
  const Json saved = Json::parse(norvane::read_file_bytes(dir.path() / "ajustes.json").value_or("{}"));
  EXPECT_EQ(saved["light_play"], true);
  EXPECT_EQ(post("[1]")["msg"], "");
}

}  // namespace
}  // namespace tervalune
