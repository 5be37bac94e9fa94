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

}  // namespace
}  // namespace tervalune
