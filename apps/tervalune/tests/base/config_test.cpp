#include "base/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "norvane-core/text/json.h"

namespace tervalune {
namespace TVN_TEST_NS {

std::vector<std::string> keys_of(const Json& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

TEST(AppConfig, DefaultsInTheirOrder) {
  const Json c = default_app_config();
  EXPECT_EQ(keys_of(c), (std::vector<std::string>{
                            "platform", "battlenet_code", "battlenet_exe", "steam_appid", "custom_command",
                            "game_dir", "game_process_names", "games", "ping_target", "lhm_url",
                            "auto_start_lhm", "port", "game_config_file", "record_hotkey",
                            "record_hotkey_seconds", "record_beep", "alert_beep", "alert_beep_cooldown",
                            "server_watch", "server_geoip", "bios_check_online", "cpu_game_per_core",
                            "captures_max_mb", "low_priority", "tray"}));
  EXPECT_EQ(norvane::dump_compact(c["games"]),
            R"([{"name":"Black Ops 7","exe":"cod25-cod.exe","cfg":"cod25","main":true},)"
            R"({"name":"Modern Warfare 4","exe":"cod.exe","cfg":"cod26"}])");
  EXPECT_EQ(c["port"], 8765);
  EXPECT_TRUE(c["port"].is_number_integer());
}

TEST(AppConfig, MergeSkipsCommentsReplacesInPlaceAndAppends) {
  Json c = default_app_config();
  merge_app_config(c, *norvane::parse_json_text(R"({"_c":1,"port":9000,"extra":"x","":2})"));
  Json expected = default_app_config();
  expected["port"] = 9000;
  expected["extra"] = "x";
  expected[""] = 2;
  EXPECT_EQ(norvane::dump_compact(c), norvane::dump_compact(expected));
}

TEST(AppConfig, NonObjectFilesChangeNothing) {
  for (const char* text : {"[1,2]", "5", "\"x\"", "null"}) {
    Json c = default_app_config();
    merge_app_config(c, *norvane::parse_json_text(text));
    EXPECT_EQ(c, default_app_config()) << text;
  }
}

TEST(AppConfig, BuildReadsConfigJsonOfTheProgramFolder) {
  const auto dir = std::filesystem::temp_directory_path() / ("tervalune-cfg-" + norvane::random_u64());
  std::filesystem::create_directories(dir);
  EXPECT_EQ(build_app_config(dir), default_app_config());
  std::ofstream(dir / "config.json") << R"({"_c":1,"port":9000})";
  EXPECT_EQ(build_app_config(dir)["port"], 9000);
  std::ofstream(dir / "config.json") << "\xEF\xBB\xBF{\"port\":9000}";
  EXPECT_EQ(build_app_config(dir)["port"], 8765);
  std::filesystem::remove_all(dir);
}

TEST(ConfigReaders, PortLowPriorityTrayAndCaptureLimit) {
  struct PortCase { Json v; unsigned short port; };
  const PortCase ports[] = {{9000, 9000}, {70000, 4464}, {"9000", 8765}, {-1, 8765}, {9000.0, 8765}, {nullptr, 8765}};
  for (const auto& c : ports) EXPECT_EQ(config_port(Json{{"port", c.v}}), c.port) << c.v.dump();
  EXPECT_EQ(config_port(Json::object()), 8765);

  EXPECT_TRUE(config_flag_on(Json{{"tray", 0}}, "tray"));
  EXPECT_TRUE(config_flag_on(Json::object(), "tray"));
  EXPECT_FALSE(config_flag_on(Json{{"tray", false}}, "tray"));

  EXPECT_EQ(config_captures_max_mb(Json{{"captures_max_mb", -5}}), -5);
  EXPECT_EQ(config_captures_max_mb(Json{{"captures_max_mb", 12.5}}), 300);
  EXPECT_EQ(config_captures_max_mb(Json{{"captures_max_mb", 18446744073709551615ULL}}), 300);
}

// A copy the program protects starts from the release's config.json: of the one found there only
// plain settings of known kinds and values come along; whatever names a command, a program, a path
// or an address stays behind, as does every member the program does not know. What was left
// behind is named when it differs from the new text.
TEST(ProtectedConfig, OnlyPlainSettingsComeAlong) {
  const std::string release = "{\n  \"_comment\": \"x\",\n  \"port\": 8765,\n  \"lhm_url\": \"http://127.0.0.1:8085/data.json\"\n}\n";
  struct Case {
    const char* what;
    Json found;
    Json kept;                      // the members over the release's
    std::vector<std::string> left;  // named as left behind
  };
  const Case cases[] = {
      {"switches, numbers and known words", Json{{"port", 9001}, {"tray", false}, {"platform", "steam"}, {"steam_appid", 42},
                                                {"battlenet_code", "Auks"}, {"record_hotkey", "Ctrl+Shift+9"}},
       Json{{"port", 9001}, {"tray", false}, {"platform", "steam"}, {"steam_appid", 42}, {"battlenet_code", "Auks"},
            {"record_hotkey", "Ctrl+Shift+9"}},
       {}},
      {"commands, programs, paths and addresses",
       Json{{"platform", "custom"}, {"custom_command", "sh -c id"}, {"battlenet_exe", "C:\\x.exe"}, {"game_dir", "/g"},
            {"game_config_file", "/g/c"}, {"geo_url", "http://a"}, {"speedtest_url", "http://b"}, {"ping_target", "10.0.0.1"},
            {"games", Json::array({Json{{"exe", "evil.exe"}}})}, {"game_process_names", Json::array({"evil.exe"})}},
       Json::object(),
       {"platform", "custom_command", "battlenet_exe", "game_dir", "game_config_file", "geo_url", "speedtest_url", "ping_target",
        "games", "game_process_names"}},
      {"the release's own address, unchanged, is no loss", Json{{"lhm_url", "http://127.0.0.1:8085/data.json"}}, Json::object(), {}},
      {"an address changed is", Json{{"lhm_url", "http://10.0.0.9/data.json"}}, Json::object(), {"lhm_url"}},
      {"values out of their kind", Json{{"port", -1}, {"tray", "no"}, {"battlenet_code", "x;y"}, {"record_hotkey", "Ctrl+0\"&x"},
                                       {"steam_appid", 1.5}},
       Json::object(), {"port", "tray", "battlenet_code", "record_hotkey", "steam_appid"}},
      {"an unknown member, and comments", Json{{"zz", true}, {"_nota", "x"}}, Json::object(), {"zz"}},
      {"no object at all", Json::array({1}), Json::object(), {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> left;
    const std::string text = protected_config_text(release, c.found, &left);
    Json want = Json{{"_comment", "x"}, {"port", 8765}, {"lhm_url", "http://127.0.0.1:8085/data.json"}};
    merge_app_config(want, c.kept);
    EXPECT_EQ(Json::parse(text), want) << c.what;
    EXPECT_EQ(left, c.left) << c.what;
  }
  EXPECT_EQ(Json::parse(protected_config_text("", Json{{"tray", false}, {"custom_command", "x"}})), (Json{{"tray", false}}))
      << "without the release's text, the plain settings alone";
}

}  // namespace
}  // namespace tervalune
