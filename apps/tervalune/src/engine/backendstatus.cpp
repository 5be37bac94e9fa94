/*
 * Adds the backend's part to a snapshot that the caller is building. The entry point takes the
 * engine's record, lets one helper each build the play, recorder and event parts, and stores every
 * part under a fixed key. The parts are read one after another, so together they do not describe a
 * single instant. A missing backend, engine handle or overlay gives default values, so the keys
 * are present either way.
 */
#include "engine/backendstatus.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/backend.h"
#include "base/engine.h"
#include "base/product.h"
#include "engine/engine_boost.h"
#include "frames/recorder.h"
#include "network/netgame.h"
#include "overlay/ovcontrol.h"
#include "session/gsessionview.h"
#include "slimming/extras.h"
#include "slimming/winslim.h"
#include "norvane-core/desktop/hotkey.h"
#include "norvane-core/system/clock.h"

namespace tervalune {

namespace {

// "off" when the switch is off; else "active" while the engine follows a game, "standby" otherwise.
const char* state_text(bool on, bool game_followed) {
  if (!on) return "off";
  return game_followed ? "active" : "standby";
}

Json play_status(bool game_followed) {
  // The game session reads as switched off while it has no state.
  const auto [svc_on, svc_n] = slim_pause_on();
  const std::string mode = slim_pause_mode();
  const GameSessionView session = game_session_view().value_or(GameSessionView{});
  const LiveBoostView boost = live_boost_view();
  const Json timer = {{"on", boost.timer_on}, {"state", state_text(boost.timer_on, game_followed)},
                      {"active", boost.timer_active}};
  const Json standby = {{"on", boost.standby_on},
                        {"mode", boost.standby_mode},
                        {"state", state_text(boost.standby_on, game_followed)},
                        {"purges", boost.purges},
                        {"freed_mb", boost.freed_mb}};
  Json play = Json::object();
  play["svc"] = {{"on", svc_on}, {"state", state_text(svc_on, game_followed)}, {"n", svc_n}, {"mode", mode}};
  const bool close_on = slim_close_on();
  const bool close_state_on = slim_close_on();
  play["close"] = {{"on", close_on}, {"state", state_text(close_state_on, game_followed)}, {"mode", mode}};
  // A negative count from the session is reported as 0.
  play["apps"] = {{"on", session.on},
                  {"state", state_text(session.on, game_followed)},
                  {"n", session.n >= 0 ? session.n : 0}};
  const bool notif_on = notif_quiet_setting();
  const bool notif_state_on = notif_quiet_setting();
  play["notif"] = {{"on", notif_on}, {"state", state_text(notif_state_on, game_followed)}};
  play["timer"] = timer;
  play["standby"] = standby;
  return play;
}

Json rec_status(BackendState* state) {
  Json rec = {{"recording", false}};
  // The recorder's status replaces the whole object, so the hotkey fields must be added after it
  // or they would be lost. Without a backend the result is not recording, an empty hotkey and
  // `hotkey_ok` true.
  if (state)
    if (auto recorder = state->recorder_cell.get()) rec = recorder_status_json(*recorder);
  std::string hotkey;
  bool ok = true;
  if (state) {
    if (auto binding = state->record_binding.get()) hotkey = norvane::hotkey_current(*binding).value_or("");
    std::lock_guard g(state->record_hotkey_status_lock);
    ok = state->record_hotkey_status.ok;
  }
  rec["hotkey"] = hotkey;
  rec["hotkey_ok"] = ok;
  return rec;
}

// Walks the list from its end and stops at eight: of ten events, indexes 9 down to 2 come out, in
// that order. Each one is copied, so `ago` is not written into the engine's own list.
Json recent_events(const std::vector<Json>& events) {
  const double now = norvane::now_unix_secs();
  Json out = Json::array();
  for (auto it = events.rbegin(); it != events.rend() && out.size() < 8; ++it) {
    Json e = *it;
    double ago = 0;
    if (e.is_object()) {
      auto t = e.find("t");
      // An event with `t` 100 read at 130 gets an `ago` of 30. An object without a numeric `t`
      // gets 0, and an entry that is not an object passes through unchanged.
      if (t != e.end() && t->is_number()) ago = now - t->get<double>();
      e["ago"] = finite_or_null(ago);
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

void add_backend_status(const EngineStartRecord& engine, Json& snapshot) {
  const bool game_followed = engine.game.has_value();
  auto state = backend_state();
  // `b` is taken from `state`, so `state` has to stay in scope for as long as `b` is used.
  BackendState* b = state ? state->get() : nullptr;
  snapshot["play"] = play_status(game_followed);
  snapshot["rec"] = rec_status(b);
  {
    Json prefs = Json::object();
    if (engine.engine) {
      // The settings are copied under their lock because they can be edited elsewhere; the copy is
      // moved into the snapshot once the lock is released.
      std::lock_guard g(engine.engine->settings_lock);
      prefs = engine.engine->settings;
    }
    snapshot["prefs"] = std::move(prefs);
  }
  snapshot["events"] = recent_events(engine.events);
  snapshot["admin"] = engine.admin;
  snapshot["time"] = finite_or_null(norvane::now_unix_secs());
  snapshot["engine"] = kEngineTag;
  std::optional<Json> overlay = overlay_status();
  snapshot["overlay"] = overlay ? *overlay : Json{{"on", false}, {"hotkey", ""}, {"err", nullptr}};
}

}  // namespace tervalune
