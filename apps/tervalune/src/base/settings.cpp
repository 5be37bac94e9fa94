// User settings: defaults, the file's members and the migrations.
#include "base/settings.h"

#include "base/engine.h"
#include "base/records.h"

#include "norvane-core/files/datadir.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

bool config_alert_beep(const Json& config) {
  auto it = config.find("alert_beep");
  return it != config.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

Json build_user_settings(const Json& app_config, const std::optional<Json>& file) {
  Json s = Json::object();
  s["alert_beep"] = config_alert_beep(app_config);
  if (file && file->is_object()) {
    for (const auto& [key, value] : file->items()) {
      if (key == "promo") continue;  // a key of earlier versions
      s[key] = value;
    }
  }
  // The installation decides the beep until the user sets it from the pages.
  auto user = s.find("alert_beep_user");
  if (user == s.end() || !user->is_boolean() || !user->get<bool>()) s["alert_beep"] = config_alert_beep(app_config);
  if (!s.contains("rec_duration")) {
    auto secs = app_config.find("record_hotkey_seconds");
    const bool integer = secs != app_config.end() && secs->is_number_integer();
    s["rec_duration"] = integer ? *secs : Json(30);
  }
  if (!s.contains("rec_delay")) s["rec_delay"] = 0;
  return s;
}

bool settings_english(const Json& settings) {
  if (!settings.is_object()) return false;
  const auto it = settings.find("lang");
  return it != settings.end() && it->is_string() && it->get<std::string>() == "en";
}

Json settings_choices(Json settings) {
  if (settings.is_object())
    for (const char* key : kSettingsMachineRecords) settings.erase(key);
  return settings;
}

EngineHandle load_settings(const Json& app_config) {
  auto engine = std::make_shared<EngineShared>();
  const auto path = norvane::data_dir() / "ajustes.json";
  engine->settings_path = norvane::path_to_utf8(path);
  // Settings no seal vouches for are not the player's: the defaults apply, and the next save sets
  // the file aside.
  engine->settings = build_user_settings(app_config, read_record(path).trusted_doc());
  engine->player_english.store(settings_english(engine->settings), std::memory_order_relaxed);
  return engine;
}

}  // namespace tervalune
