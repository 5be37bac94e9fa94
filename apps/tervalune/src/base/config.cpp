// Installation configuration.
#include "base/config.h"

#include "norvane-core/files/datadir.h"
#include "norvane-core/text/json.h"

namespace tervalune {

// Builds the settings the program runs with, and separately the narrower text written for a
// protected copy. The running settings start from the full default set and take a file's members
// over it with no check of type, so the readers at the end cope with a missing or mistyped value
// themselves. The protected text starts from the release's own text instead, and a member of the
// found file enters it only if it passes a list of known names and accepted values.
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
  // Repeats the executables of the two entries in games; the lists are separate, so a game added
  // to one does not appear in the other.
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

// The merge is shallow: a file whose games holds one entry leaves one game, not three.
void merge_app_config(Json& config, const Json& file) {
  if (!file.is_object()) return;
  for (auto it = file.begin(); it != file.end(); ++it) {
    const std::string& key = it.key();
    // The empty test only guards the look at key[0]: a member with an empty name is merged like
    // others, whereas protected_config_text skips it.
    if (!key.empty() && key[0] == '_') continue;
    config[key] = it.value();  // replaces in place, or appends a new key at the end
  }
}

Json build_app_config(const std::filesystem::path& program_dir) {
  Json config = default_app_config();
  // When the read yields no value, the defaults stand as they are.
  if (auto file = norvane::read_json_file(program_dir / "config.json")) merge_app_config(config, *file);
  return config;
}

namespace {

// Accepts ASCII letters and digits plus the characters in `more`: "Ctrl+0" passes with "+ " but
// fails with "". Bytes of accented letters are refused, and `longest` counts bytes.
bool plain_code(const Json& v, std::size_t longest, std::string_view more) {
  if (!v.is_string()) return false;
  const std::string& text = v.get_ref<const std::string&>();
  if (text.empty() || text.size() > longest) return false;
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || more.find(c) != std::string_view::npos))
      return false;
  return true;
}

// A whole number from 0 to `most` (the library keeps a parsed one unsigned, a built one signed).
bool count(const Json& v, unsigned long long most) {
  if (v.is_number_unsigned()) return v.get<unsigned long long>() <= most;
  // The sign is tested before the cast, which would turn -1 into a huge number. A fraction, even
  // 30.0, is not an integer here and is refused.
  return v.is_number_integer() && v.get<long long>() >= 0 && static_cast<unsigned long long>(v.get<long long>()) <= most;
}

// The plain settings an installed copy takes over, each with the values it accepts.
bool plain_setting(const std::string& key, const Json& v) {
  static const char* const kSwitches[] = {"server_watch",  "server_geoip",      "low_priority",     "tray",
                                          "auto_start_lhm", "record_beep",      "alert_beep",       "bios_check_online",
                                          "cpu_game_per_core"};
  // A matching name decides at once, so a switch given as 1 or "true" is refused.
  for (const char* name : kSwitches)
    if (key == name) return v.is_boolean();
  if (key == "port") return count(v, 65535);
  if (key == "steam_appid") return count(v, 0x7FFFFFFFULL);
  if (key == "record_hotkey_seconds" || key == "alert_beep_cooldown") return count(v, 3600);
  // The limit is 1099511627776; the ULL suffix keeps the shift from overflowing a 32-bit int.
  if (key == "captures_max_mb") return count(v, 1ULL << 40);
  if (key == "platform") return v.is_string() && (v == "auto" || v == "steam" || v == "battlenet");
  if (key == "battlenet_code") return plain_code(v, 32, "");
  if (key == "record_hotkey") return plain_code(v, 40, "+ ");
  // Names not listed above end here, so a new setting is left behind until it gets its own test.
  return false;
}

}  // namespace

std::string protected_config_text(std::string_view defaults_text, const Json& file, std::vector<std::string>* left) {
  // Defaults that do not parse, or are not an object, give way to an empty object, and the
  // accepted members alone make up the text.
  Json config = norvane::parse_json_text(defaults_text).value_or(Json::object());
  if (!config.is_object()) config = Json::object();
  if (file.is_object()) {
    for (auto it = file.begin(); it != file.end(); ++it) {
      const std::string& key = it.key();
      if (key.empty() || key[0] == '_') continue;
      // A refused member is reported only if it differs: an empty game_dir in both texts goes
      // unmentioned, while a folder in the file's puts the name in `left`.
      if (plain_setting(key, it.value())) config[key] = it.value();
      else if (left && !(config.contains(key) && config[key] == it.value())) left->push_back(key);
    }
  }
  return norvane::dump_indented(config, 2) + "\n";
}

unsigned short config_port(const Json& config) {
  auto it = config.find("port");
  if (it != config.end()) {
    // A larger number wraps: 70000 becomes 4464. Parsed numbers arrive here; the built-in default
    // is a signed int and takes the next test.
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
    // Signed values already fit, so a negative one is returned unchanged.
    if (it->is_number_integer()) return it->get<long long>();
  }
  return 300;
}

}  // namespace tervalune
