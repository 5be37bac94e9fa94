/*
 * Checks how the stored user settings are combined with the installation's configuration. Results
 * are compared as compact JSON text, so the order of the keys counts as much as their values. The
 * first test gives build_user_settings its two inputs directly, while the second lets
 * load_settings find the file in a scratch data folder and inspects the engine it returns.
 */
#include "base/settings.h"

#include <gtest/gtest.h>

#include "base/engine.h"
#include "norvane-core/files/datadir.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

TEST(UserSettings, DefaultsMigrationsAndOrder) {
  struct Case {
    const char* name;
    Json config;
    std::optional<Json> file;
    const char* expected;
  };
  const Json beep_on{{"alert_beep", true}};
  // alert_beep comes first, then the file's own keys in their order, then whichever of
  // rec_duration and rec_delay the file lacked. The configuration's beep wins unless the file also
  // has alert_beep_user set to true.
  const Case cases[] = {
      {"no file", beep_on, std::nullopt, R"({"alert_beep":true,"rec_duration":30,"rec_delay":0})"},
      {"installation decides the beep", beep_on, Json{{"alert_beep", false}},
       R"({"alert_beep":true,"rec_duration":30,"rec_delay":0})"},
      {"the user decided", beep_on, Json{{"alert_beep", false}, {"alert_beep_user", true}},
       R"({"alert_beep":false,"alert_beep_user":true,"rec_duration":30,"rec_delay":0})"},
      {"promo dropped, file order kept", Json::object(), Json{{"zeta", 1}, {"promo", "x"}, {"alfa", {{"a", 2}}}},
       R"({"alert_beep":false,"zeta":1,"alfa":{"a":2},"rec_duration":30,"rec_delay":0})"},
      {"until stopped stays", Json::object(), Json{{"rec_duration", 0}, {"rec_delay", 5}},
       R"({"alert_beep":false,"rec_duration":0,"rec_delay":5})"},
      {"fractional seconds ignored", Json{{"record_hotkey_seconds", 12.5}}, Json::object(),
       R"({"alert_beep":false,"rec_duration":30,"rec_delay":0})"},
      {"negative seconds kept", Json{{"record_hotkey_seconds", -5}}, std::nullopt,
       R"({"alert_beep":false,"rec_duration":-5,"rec_delay":0})"},
      {"a list is ignored", beep_on, Json{1, 2}, R"({"alert_beep":true,"rec_duration":30,"rec_delay":0})"},
      {"beep that is not a boolean", Json{{"alert_beep", 1}}, std::nullopt,
       R"({"alert_beep":false,"rec_duration":30,"rec_delay":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(norvane::dump_compact(build_user_settings(c.config, c.file)), c.expected) << c.name;
}

TEST(UserSettings, LoadReadsTheDataFolderAndWritesNothing) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  const auto file = norvane::data_dir() / "ajustes.json";
  norvane::testing::write_file(file, R"({"promo":1,"rec_delay":3})");
  auto engine = load_settings(Json{{"record_hotkey_seconds", 45}});
  // rec_delay precedes rec_duration here because the file supplied it, and the 45 taken from the
  // configuration is appended afterwards.
  EXPECT_EQ(norvane::dump_compact(engine->settings), R"({"alert_beep":false,"rec_delay":3,"rec_duration":45})");
  EXPECT_EQ(norvane::path_from_utf8(engine->settings_path), file);
  // Dropping promo happens in memory only, so the stored bytes still contain it.
  EXPECT_EQ(norvane::read_file_bytes(file), std::string(R"({"promo":1,"rec_delay":3})"));
  EXPECT_FALSE(engine->current_game);
  EXPECT_EQ(engine->snapshot, Json::object());
}

}  // namespace
}  // namespace tervalune
