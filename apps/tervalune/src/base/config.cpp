// Installation configuration.
#include "base/config.h"

#include "norvane-core/files/datadir.h"

namespace tervalune {

Json default_app_config() {
  Json games = Json::array();
  games.push_back(Json{{"name", "Black Ops 7"}, {"exe", "cod25-cod.exe"}, {"cfg", "cod25"}, {"main", true}});
  games.push_back(Json{{"name", "Modern Warfare 4"}, {"exe", "cod.exe"}, {"cfg", "cod26"}});
  Json c = Json::object();
  c["platform"] = "auto";
  c["battlenet_code"] = "Auks";
  c["battlenet_exe"] = "";
  c["steam_appid"] = 1938090;
  c["custom_command"] = "";
  c["game_dir"] = "";
  c["game_process_names"] = Json::array({"cod25-cod.exe", "cod.exe"});
  c["games"] = games;
  c["ping_target"] = "1.1.1.1";
  c["lhm_url"] = "http://127.0.0.1:8085/data.json";
  c["auto_start_lhm"] = true;
  c["port"] = 8765;
  c["game_config_file"] = "";
  c["record_hotkey"] = "Ctrl+0";
  c["record_hotkey_seconds"] = 30;
  c["record_beep"] = true;
  c["alert_beep"] = false;
  c["alert_beep_cooldown"] = 4;
  c["server_watch"] = true;
  c["server_geoip"] = true;
  c["bios_check_online"] = true;
  c["cpu_game_per_core"] = true;
  c["captures_max_mb"] = 300;
  c["low_priority"] = true;
  c["tray"] = true;
  return c;
}

void merge_app_config(Json& config, const Json& file) {
  if (!file.is_object()) return;
  for (auto it = file.begin(); it != file.end(); ++it) {
    const std::string& key = it.key();
    if (!key.empty() && key[0] == '_') continue;
    config[key] = it.value();  // replaces in place, or appends a new key at the end
  }
}

Json build_app_config(const std::filesystem::path& program_dir) {
  Json config = default_app_config();
  if (auto file = norvane::read_json_file(program_dir / "config.json")) merge_app_config(config, *file);
  return config;
}

unsigned short config_port(const Json& config) {
  auto it = config.find("port");
  if (it != config.end()) {
    if (it->is_number_unsigned()) return static_cast<unsigned short>(it->get<unsigned long long>() & 0xFFFF);
    if (it->is_number_integer() && it->get<long long>() >= 0)
      return static_cast<unsigned short>(it->get<long long>() & 0xFFFF);
  }
  return 8765;
}

bool config_flag_on(const Json& config, const char* key) {
  auto it = config.find(key);
  return !(it != config.end() && it->is_boolean() && !it->get<bool>());
}

long long config_captures_max_mb(const Json& config) {
  auto it = config.find("captures_max_mb");
  if (it != config.end()) {
    // (the library counts unsigned values as integers too: test them first)
    if (it->is_number_unsigned())
      return it->get<unsigned long long>() <= 9223372036854775807ULL
                 ? static_cast<long long>(it->get<unsigned long long>())
                 : 300;
    if (it->is_number_integer()) return it->get<long long>();
  }
  return 300;
}

}  // namespace tervalune
