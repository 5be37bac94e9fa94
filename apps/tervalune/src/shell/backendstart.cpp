#include "shell/backendstart.h"

#include <cmath>
#include <system_error>
#include <thread>

#include "api/routes.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/config.h"
#include "engine/engine_tick.h"
#include "engine/sensors.h"
#include "frames/presentmon.h"
#include "frames/recorder.h"
#include "matches/matches.h"
#include "network/netgame.h"
#include "network/nettest.h"
#include "shell/main.h"
#include "norvane-core/desktop/beep.h"
#include "norvane-core/desktop/hotkey.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

namespace {

constexpr const char* kF11Notice = "El atajo de grabación cambió de F11 a Ctrl+0 (F11 silencia el micrófono en KQ).";

bool is_f11(std::string_view text) { return norvane::ascii_lower(norvane::uni_trim_space(text)) == "f11"; }

// The text of a JSON value, or the empty text.
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

void set_hotkey_status(BackendState& state, const norvane::HotkeyResult& r) {
  std::lock_guard g(state.record_hotkey_status_lock);
  state.record_hotkey_status = HotkeyStatus{r.ok, r.message};
}

}  // namespace

// ---- Backend start ---------------------------------------------------------------------------

void backend_start(EngineStartRecord record) {
  // 1. The frame store that the engine, the PresentMon capture and the recorder share.
  publish_frame_hub(record.frame_store);
  // 2–12. Recorder, matches, recording request and hotkey.
  if (auto state = backend_state()) start_recording_hotkey(**state);
  // 13. PresentMon sessions an earlier run left.
  stop_presentmon_leftovers(record.presentmon);
  // 14. The thermal reader with the record's two shared cells.
  start_thermal_reader(record.acpi_cpu_temp, record.lhm_answered);
  // 15–18. The internet pinger, then the network monitor's state, threads and cell.
  start_inet_pinger(record.config);
  start_net_monitor(record.config);
  // 19. The connection test's state, {"running": false} in its cell.
  start_net_test_state(record.config);
  // 20. The engine thread, which takes the whole record.
  start_engine(make_engine_state(std::move(record)));
}

void start_recorder(BackendState& state, const Json& config) {
  auto recorder = recorder_new(norvane::data_dir(), config_captures_max_mb(config));
  const auto flag = config.find("record_beep");
  const bool beep = flag == config.end() || !flag->is_boolean() || flag->get<bool>();
  recorder->on_event = [beep](std::string_view event) { spawn_record_beep(beep, event); };
  if (!state.recorder_cell.set(recorder)) return;
  if (auto hub = frame_hub()) {
    std::lock_guard g(hub->listeners_lock);
    hub->listeners.insert(hub->listeners.begin(),
                          [recorder](const FrameSample& frame) { recorder_push_frame(*recorder, frame); });
  }
}

void start_recording_hotkey(BackendState& state) {
  const EngineHandle& engine = state.engine_shared;
  // 2. The configuration copy that the following steps read.
  Json config;
  {
    std::lock_guard g(state.config_lock);
    config = state.app_config;
  }
  // 3–6. The recorder of the data folder with its beep and, first among the frame listeners, its
  //      frame sink.
  start_recorder(state, config);
  // 7. The matches state with the backend's host, its frame sink behind the recorder's.
  start_matches(norvane::data_dir());
  // 8. The request the hotkey sends to the recorder.
  {
    std::lock_guard settings(engine->settings_lock);
    const Json& s = engine->settings;
    Json duration;
    if (auto it = s.find("rec_duration"); it != s.end() && norvane::json_truthy(*it)) duration = *it;
    std::lock_guard request(state.record_request_lock);
    state.record_request = Json::object();
    state.record_request["duration"] = duration;
    state.record_request["delay"] = 0;
    state.record_request["name"] = "";
  }
  // 9. The binding.
  state.record_binding.set(std::make_shared<norvane::HotkeyBinding>("grabar", [] { toggle_recording(); }));
  auto binding = state.record_binding.get();
  // 10. The configured text.
  std::string text = effective_record_hotkey(engine, config);
  // 11. F11 mutes the microphone in the game: moved to Ctrl+0 once, unless the player chose it.
  if (is_f11(text)) {
    bool chosen = false;
    {
      std::lock_guard g(engine->settings_lock);
      if (auto it = engine->settings.find("hk_f11_ok"); it != engine->settings.end()) chosen = norvane::json_truthy(*it);
    }
    if (!chosen) {
      {
        std::lock_guard g(engine->settings_lock);
        engine->settings["record_hotkey"] = "Ctrl+0";
      }
      save_settings(engine);
      {
        std::lock_guard g(engine->notices_lock);
        engine->notices.push_back(Notice{"info", "info", kF11Notice});
      }
      text = "Ctrl+0";
    }
  }
  // 12. Registration; an empty text registers nothing and keeps the status as it was.
  if (!text.empty()) set_hotkey_status(state, norvane::hotkey_register(*binding, text));
}

std::string effective_record_hotkey(const EngineHandle& engine, const Json& config) {
  {
    std::lock_guard g(engine->settings_lock);
    if (auto it = engine->settings.find("record_hotkey"); it != engine->settings.end()) return text_of(*it);
  }
  auto it = config.find("record_hotkey");
  return it != config.end() ? text_of(*it) : std::string();
}

// ---- Recording hotkey ------------------------------------------------------------------------

Json api_hotkey(BackendState& state, const Json& body) {
  auto binding = state.record_binding.get();
  if (!binding) return Json{{"ok", false}};
  Json config;
  {
    std::lock_guard g(state.config_lock);
    config = state.app_config;
  }
  const EngineHandle& engine = state.engine_shared;
  std::string action;
  if (body.is_object())
    if (auto it = body.find("action"); it != body.end() && it->is_string()) action = it->get<std::string>();

  if (action == "resume") {
    const std::string text = effective_record_hotkey(engine, config);
    norvane::HotkeyResult r{true, "", norvane::HotkeyOutcome::Cleared, ""};
    if (!text.empty()) r = norvane::hotkey_register(*binding, text);
    set_hotkey_status(state, r);
    return Json{{"ok", r.ok}, {"msg", r.message}};
  }
  if (action == "pause") {
    norvane::hotkey_stop(*binding);
    return Json{{"ok", true}};
  }

  std::string text;
  if (body.is_object())
    if (auto it = body.find("hotkey"); it != body.end() && it->is_string())
      text = std::string(norvane::uni_trim_space(it->get_ref<const std::string&>()));
  const norvane::HotkeyResult r = norvane::hotkey_register(*binding, text);
  if (r.ok) {
    const std::string shown = norvane::hotkey_current(*binding).value_or("");
    {
      std::lock_guard g(engine->settings_lock);
      engine->settings["record_hotkey"] = shown;
      engine->settings["hk_f11_ok"] = norvane::ascii_lower(shown) == "f11";
    }
    save_settings(engine);
  } else {
    // The failed change already cleared the binding: the combination of the settings comes back.
    const std::string previous = effective_record_hotkey(engine, config);
    if (!previous.empty()) (void)norvane::hotkey_register(*binding, previous);
  }
  set_hotkey_status(state, r);
  auto current = norvane::hotkey_current(*binding);
  return Json{{"ok", r.ok}, {"msg", r.message}, {"hotkey", current ? Json(*current) : Json()}};
}

void toggle_recording() { (void)toggle_recording_outcome(); }

std::optional<std::string> toggle_recording_outcome() {
  auto state = backend_state();
  if (!state) return state.error();
  auto recorder = (*state)->recorder_cell.expect(kRecorderMissing);
  if (!recorder) return recorder.error();
  if (recorder_is_recording(**recorder)) {
    (void)api_record_stop(**recorder);
    return std::nullopt;
  }
  Json request;
  {
    std::lock_guard g((*state)->record_request_lock);
    request = (*state)->record_request;
  }
  request["delay"] = 0;
  (void)api_record_start(**state, request);
  return std::nullopt;
}

void spawn_record_beep(bool enabled, std::string_view event) {
  if (!enabled) return;
  const bool is_start = event == "start";
  try {
    std::thread(record_beep_tones, is_start).detach();
  } catch (const std::system_error&) {
    // No thread for the tones: the recording goes on without them.
  }
}

void record_beep_tones(bool is_start) {
  norvane::play_beep(1320, 90);
  if (is_start)
    norvane::play_beep(1760, 90);
  else
    norvane::play_beep(880, 160);
}

// ---- Route -----------------------------------------------------------------------------------

void attach_backendstart(AppContext& app) {
  BackendHandle b = app.backend;
  if (!b) return;
  app.routes->attach(Method::Post, "/api/hotkey", [b](const RouteCall& c) { return c.json(api_hotkey(*b, c.body)); });
}

}  // namespace tervalune
