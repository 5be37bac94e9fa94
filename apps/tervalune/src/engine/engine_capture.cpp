/*
 * Picks the text that explains the state of the frame capture and restarts a silent session on the
 * way. supervise_capture hands over to no_capture_text when there is no session; otherwise it
 * weighs the session's start and last frame against the measured target and the foreground window.
 * A session not named kOwnSession is reported on but not restarted here. The branches share
 * s.last_capture_note, so a note from one also delays the others. s.rival_labels carries the names
 * found at a restart into later calls, until an established session has active frames or no
 * target.
 */
#include "engine/engine_capture.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/foldergate.h"
#include "engine/engine_detect.h"
#include "frames/presentmon.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

constexpr const char* kOwnSession = "TervalunePM";

struct Target {
  std::uint32_t pid = 0;
  std::string name;  // for the background text
};

// The watched game wins over a foreground application; with neither there is no target, and the
// restart branches below do not run.
std::optional<Target> measured_target(const EngineState& s) {
  if (s.game) {
    // The state is const here, so operator[] may not be used on a missing key: contains has to
    // come first. A missing, empty or non-text title falls back to the generic name.
    const Json& title = s.game->entry.is_object() && s.game->entry.contains("title") ? s.game->entry["title"] : Json(nullptr);
    const bool named = title.is_string() && !title.get_ref<const std::string&>().empty();
    return Target{s.game->pid, named ? title.get<std::string>() : "El juego"};
  }
  if (s.foreground) return Target{s.foreground->pid, s.foreground->exe};
  return std::nullopt;
}

std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

std::string secs_text(double v) { return norvane::format_positional(v); }

// A missing or non-boolean "active" counts as not active.
bool fps_active(const Json& fps) {
  const auto it = fps.find("active");
  return it != fps.end() && it->is_boolean() && it->get<bool>();
}

std::string background_text(const std::string& who) {
  return who + " está en segundo plano o minimizado y no está dibujando cuadros. Vuelve a la ventana.";
}

// No capture runs: why.
std::string no_capture_text(EngineState& s) {
  // Checked ahead of the installation and file tests, so with this game watched the text is the
  // same whether or not PresentMon is present.
  if (s.game && norvane::ascii_lower(s.game->exe) == "bf6.exe")
    return "Battlefield 6 no deja que programas externos midan sus FPS. Para verlos usa el contador de Steam o el "
           "medidor de rendimiento del juego; aquí siguen CPU, GPU, temperaturas y red.";
  if (!s.capture.presentmon_path) return "PresentMon no instalado: ejecuta Instalar.bat";
  if (auto refused = program_file_refusal_text(kGatePresentMon, *s.capture.presentmon_path)) return *refused;
  // The refusal sign: the Battlefield 6 capture started ahead of the game saw its PresentMon end
  // with code 6; without such a capture, EA's anti-cheat ran while the game did not.
  bool refused = s.ea_anticheat_seen;
  // When an early capture has a session, its own exit flag replaces the anti-cheat sign set above,
  // even if that turns true into false. The flag is read under that session's lock.
  if (s.capture.parked_capture && s.capture.parked_capture->session) {
    PresentMonSession& early = *s.capture.parked_capture->session;
    std::lock_guard lock(early.lock);
    refused = early.exit6_seen;
  }
  // The advice on what to close needs three things at once: no game running yet, the game
  // installed, and a refusal seen. Otherwise the plain waiting text is returned.
  if (s.game || !s.bf6_installed || !refused)
    return "Esperando al juego (Black Ops 7, Modern Warfare 4 o Battlefield 6) o a una app al frente…";
  // The left column must stay lower case: it is compared with the lower-cased process name, so a
  // capital letter there would never match.
  static const std::pair<const char*, const char*> kBlockers[] = {
      {"eaanticheat.gameservice.exe", "el anticheat de EA (EAAntiCheat.GameService.exe)"},
      {"steam.exe", "Steam"},
      {"eadesktop.exe", "EA app"},
      {"eabackgroundservice.exe", "el servicio de EA app (EABackgroundService.exe)"},
  };
  std::vector<std::string> found;
  for (const auto& [exe, label] : kBlockers) {
    const bool runs = std::any_of(s.processes.list.begin(), s.processes.list.end(),
                                  [&](const auto& p) { return norvane::ascii_lower(p.name) == exe; });
    if (runs) found.emplace_back(label);
  }
  if (found.empty())
    return "Para medir Battlefield 6: Windows todavía no deja preparar la medición de FPS. Si cerraste el juego hace "
           "poco, espera unos segundos; si sigue así, reinicia la PC antes de abrir Battlefield 6.";
  return "Para medir Battlefield 6, cierra antes de abrir el juego: " + join(found, ", ") +
         ". Mientras sigan abiertos, Windows no deja preparar la medición de FPS.";
}

}  // namespace

std::string capture_wait_status_text(const std::vector<std::string>& names) {
  if (names.empty()) return "Reconectando captura de cuadros…";
  return "Esperando turno para leer los FPS: Windows deja que solo unos cuantos programas lean a la vez los eventos "
         "de la tarjeta gráfica y ahora los usan otros: " +
         join(names, ", ") + ". Algunos son servicios que siguen aunque cierres la app: pulsa «Liberar la captura».";
}

// The order of the branches matters: no session, then a session under another name, then one that
// has not established itself, then one that has but brings no frames. Each later branch relies on
// the earlier ones having returned.
std::string supervise_capture(EngineState& s, const Json& fps) {
  if (!s.capture.capture || !s.capture.capture->session) return no_capture_text(s);
  const FrameCaptureHandle& cap = *s.capture.capture;
  PresentMonSession& session = *cap.session;
  const double now = norvane::now_unix_secs();
  const std::optional<Target> target = measured_target(s);
  const bool established = capture_session_flag(session);
  const double started = capture_session_started_at(session);
  std::uint32_t attempt = 0;
  {
    // Only the attempt counter is copied under the lock; the block releases it before the restart
    // and status calls below, which work on the same session.
    std::lock_guard lock(session.lock);
    attempt = session.attempt;
  }
  const double last_frame = s.capture.hub ? frame_store_last_value(*s.capture.hub) : 0.0;
  // Silence is counted from the later of the last frame and the session start, so a new session is
  // not blamed for frames that stopped before it. Example: last frame at 100, start at 130, now
  // 134 gives 4 s, not 34 s. A start that is not finite is left out.
  const double age = now - (std::isfinite(started) ? std::max(last_frame, started) : last_frame);
  const fs::path log = presentmon_log_path(s.capture);
  const auto foreground = norvane::foreground_window_pid();

  if (cap.session_name != kOwnSession) {
    // The log line needs the target in front for over 10 s without frames, and is written at most
    // once in 60 s.
    if (target && established && age > 10.0 && foreground == target->pid && now - s.last_capture_note > 60.0) {
      s.last_capture_note = now;
      norvane::append_log_line(log, "sin cuadros de " + (s.game ? s.game->exe : target->name) + " desde hace " +
                                        secs_text(age) + " s con el juego al frente (PresentMon sigue abierto: " +
                                        (capture_session_child_pid(session) ? "true" : "false") + ")");
    }
    if (established && !fps_active(fps) && target && foreground && *foreground != target->pid && age > 3.0)
      return background_text("El juego");
    return capture_session_status_text(session);
  }

  if (target && !established) {
    // The first attempt gets 35 s to answer and later ones 12 s. The spacing between restarts
    // grows from 20 s to 60 s once rivals are known; it uses the names from the previous restart,
    // because the list is refreshed further down.
    const double limit = attempt == 0 ? 35.0 : 12.0;
    const double spacing = s.rival_labels.empty() ? 20.0 : 60.0;
    if (now - started > limit && now - s.last_capture_note > spacing) {
      s.last_capture_note = now;
      if (cap.child) capture_session_restart_note(session, *cap.child, "sin respuesta de PresentMon en " + secs_text(limit) + " s", log);
      s.rival_labels = note_rival_sessions(log);
      // Freeing rivals is started at most once in 60 s. The task runs detached and may outlive
      // this call, so it holds its own copy of the log path.
      if (!s.rival_labels.empty() && now - s.last_auto_free > 60.0) {
        s.last_auto_free = now;
        (void)start_detached([log] { auto_free_rival_sessions(log); });
      }
      if (s.capture.presentmon_path) stop_presentmon_session(*s.capture.presentmon_path, kOwnSession);
      return capture_wait_status_text(s.rival_labels);
    }
  }
  // Reached without a target, or between restarts: known rivals keep their waiting text instead of
  // flickering back to the session's status.
  if (!established) {
    if (target && !s.rival_labels.empty()) return capture_wait_status_text(s.rival_labels);
    return capture_session_status_text(session);
  }
  // Frames arrive or nobody is measured, so the rival names are out of date; clearing them also
  // brings the restart spacing back to 20 s.
  if (fps_active(fps) || !target) {
    s.rival_labels.clear();
    return capture_session_status_text(session);
  }
  // From here the target is silent on an established session. Under 3 s nothing is said; from 3 s
  // a background window is explained, which also keeps it from causing a restart; between 3 and 6
  // s in front just the text changes; past 6 s a restart is noted, at most every 20 s.
  if (age < 3.0) return capture_session_status_text(session);
  if (foreground && *foreground != target->pid) return background_text(target->name);
  if (age > 6.0 && now - s.last_capture_note > 20.0) {
    s.last_capture_note = now;
    if (cap.child)
      capture_session_restart_note(session, *cap.child, "sin cuadros durante " + secs_text(age) + " s con el juego al frente", log);
  }
  return "Sin cuadros nuevos: reconectando la captura…";
}

}  // namespace tervalune
