/*
 * Applies small preference changes from the page to the user settings and answers with the saved
 * settings and a sentence for the player. Each request may carry any subset of the known keys;
 * they are normalised inside one settings edit, so they are saved together or reported as unsaved.
 * The recorder is hooked to the same function, which lets a recording's start store its options by
 * the same rules. Attaching also sets up the streaming guide's route.
 */
#include "engine/engine_prefs.h"

#include <algorithm>
#include <mutex>

#include "api/routes.h"
#include "base/app.h"
#include "base/engine.h"
#include "base/records.h"
#include "checks/diag.h"
#include "engine/engine_stream.h"
#include "frames/recorder.h"
#include "norvane-core/text/numtext.h"

namespace tervalune {

namespace {

// The recorder stops a recording at 30 minutes, so a longer preference would promise what it cuts.
constexpr std::uint64_t kMaxDurationSecs = 1800;
constexpr std::uint64_t kMaxDelaySecs = 30;

// Anything but a JSON true is off, including 1 and "true".
bool flag_value(const Json& v) { return v.is_boolean() && v.get<bool>(); }

// A number of seconds from the page: cut toward zero, 0 or below is 0, capped; not a number gives
// the fallback.
std::uint64_t seconds_value(const Json& v, std::uint64_t fallback, std::uint64_t cap) {
  if (!v.is_number()) return fallback;
  // Negatives are raised to 0 before the cast, as an unsigned -3 would become huge and land on the
  // cap. 45.9 gives 45, and 4000 with a cap of 1800 gives 1800.
  const long long whole = norvane::saturate_i64(v.get<double>());
  return std::min(static_cast<std::uint64_t>(std::max(whole, 0LL)), cap);
}

}  // namespace

std::string recording_duration_text(std::uint64_t secs) {
  if (secs == 0) return "hasta que la detengas";
  if (secs < 60) return std::to_string(secs) + " s";
  // Whole minutes, cut: 90 s reads "1 min".
  return std::to_string(secs / 60) + " min";
}

Json api_prefs(const EngineHandle& engine, const Json& body) {
  std::string msg;
  // The edit fills `msg` by reference, so the text is ready only once this call has returned.
  const auto saved = edit_settings_saved(engine, [&](Json& settings) {
    if (!settings.is_object()) settings = Json::object();
    if (body.is_object()) {
      if (const auto it = body.find("tour_done"); it != body.end()) settings["tour_done"] = flag_value(*it);
      if (const auto it = body.find("alert_beep"); it != body.end()) {
        const bool on = flag_value(*it);
        settings["alert_beep"] = on;
        // Records that the player has set the beep, whichever way it was switched.
        settings["alert_beep_user"] = true;
        msg = std::string("Pitido en tirones y picos de input lag: ") + (on ? "activado" : "desactivado");
      }
      if (const auto it = body.find("rec_duration"); it != body.end()) {
        // A value that is no number becomes 30 s, while 0 is kept and means recording until
        // stopped.
        const std::uint64_t secs = seconds_value(*it, 30, kMaxDurationSecs);
        settings["rec_duration"] = secs;
        msg = "Duración de las capturas: " + recording_duration_text(secs);
      }
      if (const auto it = body.find("light_play"); it != body.end()) {
        const bool on = flag_value(*it);
        settings["light_play"] = on;
        msg = on ? "Modo ligero mientras juegas: activado. Con el juego abierto, los sensores se leen cada 5 s y sin "
                   "ping a Internet ni al router (FPS, frametime y ping al servidor siguen en vivo)."
                 : "Modo ligero mientras juegas: desactivado.";
      }
      if (const auto it = body.find("rec_delay"); it != body.end()) {
        settings["rec_delay"] = seconds_value(*it, 0, kMaxDelaySecs);
        // The delay speaks only if no other key has. With a duration and a delay in one body, the
        // reply names the duration.
        if (msg.empty()) msg = "Espera antes de grabar guardada.";
      }
    }
  });
  if (!saved) return Json{{"ok", false}, {"msg", unsaved_change_words(saved.error())}};
  Json prefs;
  {
    // The reply carries the settings as they stand after the save, copied under their lock so the
    // JSON is built without holding it.
    std::lock_guard lock(engine->settings_lock);
    prefs = engine->settings;
  }
  Json reply = Json::object();
  reply["ok"] = true;
  reply["prefs"] = std::move(prefs);
  reply["msg"] = std::move(msg);
  return reply;
}

// The streaming guide's route sits here too: both are the live page's small requests.
void attach_engine_prefs(AppContext& app) {
  app.routes->attach(Method::Post, "/api/prefs",
                     [engine = app.engine](const RouteCall& c) { return c.json(api_prefs(engine, c.body)); });
  // A recording's start remembers its options as the preferences; their reply is not the start's.
  recorder_neighbours().save_record_prefs = [](const EngineHandle& engine, const Json& prefs) {
    (void)api_prefs(engine, prefs);
  };
  app.routes->attach(Method::Post, "/api/stream/suggest", [engine = app.engine](const RouteCall& c) {
    // Adapts the encoder guide's separate arguments to the single inputs struct that
    // api_stream_suggest works with.
    const StreamGuide guide = [](const StreamGuideInputs& in) {
      return stream_encoder_guide(in.gpu_name, in.gpu_vendor, in.cpu_name, in.cpu_cores, in.upload_mbps, in.gpu_load,
                                  in.avg_fps, in.refresh_hz);
    };
    return c.json(api_stream_suggest(engine, c.body, guide));
  });
}

}  // namespace tervalune
