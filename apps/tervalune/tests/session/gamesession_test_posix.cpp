// POST /api/gsession when what the administrators' place keeps of the installation cannot be read
// (each way a review found): the rules cannot be sealed, so they are not saved, and the reply says
// so in both languages instead of "ok". Neither the settings file nor the settings in memory claim
// the change.
#include "session/gamesession.h"

#include <gtest/gtest.h>

#include "base/engine.h"
#include "base/i18n.h"
#include "base/settings.h"
#include "norvane-core/files/datadir.h"
#include "records_support.h"
#include "test_support.h"
#include "unreadable_facts.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

TEST(GameSessionUnsaved, RulesThatCouldNotBeSavedAreAnsweredAsNotMade) {
  norvane::testing::ScratchDir scratch;
  norvane::set_app_dir_for_tests(scratch.path());
  const fs::path file = norvane::data_dir() / "ajustes.json";
  testing::SystemFactsPlace place;
  for (const testing::FactsFault& fault : testing::facts_faults()) {
    SCOPED_TRACE(fault.name);
    place.clear();
    fs::remove_all(norvane::data_dir());
    fs::create_directories(norvane::data_dir());
    // An earlier run saved the player's rules: on, a program kept open.
    testing::write_sealed_record(file, R"({"gsession":{"on":true,"keep":["obs64.exe"]}})");
    const auto before = norvane::read_file_bytes(file);
    records_reset_for_tests();
    fault.make(place.folder());
    const EngineHandle engine = load_settings(Json::object());
    const Json in_memory = engine->settings;
    auto state = std::make_shared<GameSessionState>(engine);

    const Json reply = handle_gsession_api(state, Json{{"on", false}, {"keep", {"discord.exe"}}}, false);
    EXPECT_EQ(reply.value("ok", Json(true)), false) << reply.dump();
    EXPECT_TRUE(norvane::json_str(reply, "msg").starts_with("No se guardó el cambio: no se puede sellar el registro: "))
        << reply.dump();
    EXPECT_TRUE(norvane::json_str(translate_json_value(reply), "msg")
                    .starts_with("The change was not saved: the record cannot be sealed: "))
        << translate_json_value(reply).dump();
    EXPECT_EQ(engine->settings, in_memory) << "the settings in memory do not claim it either";
    EXPECT_EQ(norvane::read_file_bytes(file), before);
  }
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
