/*
 * Carries the engine into and out of play mode around a watched game and counts what changed for
 * the player's banners. A start slows, pauses and silences things, then a separate thread waits
 * for that to settle before showing the "on" banner. The exit counts what is held and posts the
 * "off" banner first, then runs the restores, because the counts are read from the state those
 * restores undo. In between, the tick hook keeps stream affinity going and looks for apps to
 * close. Most of the state lives in the session, slimming and overlay modules, so the order of the
 * calls here matters.
 */
#include "engine/engine_play.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "analysis/dlss.h"
#include "base/games.h"
#include "base/records.h"
#include "engine/engine_boost.h"
#include "engine/engine_notices.h"
#include "gamesettings/nvdrs.h"
#include "overlay/overlay.h"
#include "session/gamesession.h"
#include "session/liveboost.h"
#include "session/streamprio.h"
#include "slimming/extras.h"
#include "slimming/winslim.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/threadstarter.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

// Least time between two close-apps passes; ticks that fall inside it return before any process is
// listed.
constexpr double kCloseWatchSecs = 15.0;
constexpr std::uint64_t kMiB = 1048576;

// One starter for the whole process, built on first use, so the replacement a test installs is the
// one start_play_thread goes through.
norvane::ThreadStarter<>& threads() {
  static norvane::ThreadStarter<> starter;
  return starter;
}

}  // namespace

void start_play_thread(std::function<void()> body) { threads().start(std::move(body)); }

namespace {

// True just for an explicit boolean false. A missing key, null or a string gives false, so callers
// can treat the flag as on by default.
bool flag_false(const Json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_boolean() && !it->get<bool>();
}

std::string text_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The game session's switch, false when the module is not set up or the value is no boolean.
bool session_rules_on() {
  // Each layer that can be absent (the module's state, its settings store, the "on" key) reads as
  // switched off.
  const auto state = game_session_state();
  if (!state || !state->settings) return false;
  const Json settings = load_session_settings(state->settings);
  auto it = settings.find("on");
  return it != settings.end() && it->is_boolean() && it->get<bool>();
}

// What game mode holds now, read before anything is put back.
GameModeCounts current_counts(bool with_session_switch) {
  // session_on stays false unless asked for; the "off" banner does not look at it, so
  // leave_play_mode skips loading the settings.
  GameModeCounts c;
  std::tie(c.pause_on, c.services) = slim_pause_on();
  c.processes = session_slowed_count();
  if (with_session_switch) c.session_on = session_rules_on();
  c.notif_silenced = notif_silenced_flag();
  c.onedrive_closed = onedrive_paused_flag();
  return c;
}

// No lines means no banner at all, so a title never appears on its own.
std::optional<BannerNotice> banner(const char* title, std::vector<std::string> lines, const char* color) {
  if (lines.empty()) return std::nullopt;
  return BannerNotice{title, std::move(lines), norvane::parse_hex_color(color), 0};
}

std::string count_line(const char* es, const char* en, bool english, long long n) {
  return std::string(english ? en : es) + norvane::format_int(n);
}

// The comparison is exact, so the names passed in and the entry's exes have to agree in case; the
// callers here pass lower case.
bool lists_exe(const AppEntry& e, std::initializer_list<const char*> names) {
  return std::any_of(e.exes.begin(), e.exes.end(),
                     [&](const std::string& x) { return std::find(names.begin(), names.end(), x) != names.end(); });
}

}  // namespace

// ---- Game start.

void log_game_detected(const EngineState& s, const WatchedGame& game) {
  // Stays 0 when the pid is not in the engine's list, and the line is written all the same.
  std::uint64_t mb = 0;
  for (const auto& p : s.processes.list)
    if (p.pid == game.pid) {
      // Integer division cuts to whole MiB: 1,572,864 bytes logs as 1.
      mb = p.working_set / kMiB;
      break;
    }
  norvane::append_log_line(s.data_dir / "presentmon.log", "juego detectado: " + game.exe + " (pid " +
                                                              norvane::format_int(game.pid) + ", " +
                                                              norvane::format_int(mb) + " MB)");
}

void enter_play_mode(EngineState& s, const WatchedGame& game) {
  // The game session slows the background programs while the game runs.
  session_game_started(game.pid);
  // Pausing services and closing apps while playing, then the Windows notifications.
  pause_on_game_start(s.shared);
  notif_silence();
  live_boost_game_started();
  // Stream and companion programs go to the efficiency cores.
  reapply_stream_affinity();
  // The notice banners follow the game's monitor.
  if (const auto overlay = overlay_state()) overlay->game_pid.exchange(game.pid);
  // The thread sleeps for seconds after this function has returned, so it takes the pid and the
  // engine handle by value and holds no reference to `s` or `game`.
  const std::uint32_t pid = game.pid;
  start_play_thread([pid, engine = s.shared] { game_mode_on_toast(pid, engine); });
  if (game.path && norvane::ascii_lower(*game.path).ends_with("bf6.exe"))
    (void)save_record_json(s.data_dir / "bf6_ruta.json", Json{{"exe", *game.path}});
  // An entry without a "cod" member counts as a Call of Duty build; only "cod": false skips the
  // driver-settings exe and the card name.
  if (!flag_false(game.entry, "cod")) {
    set_current_game_exe(text_member(game.entry, "exe"));
    std::string gpu;
    if (s.shared) {
      // The lock covers just the lookup and is released before the DLSS advisor is told. Without a
      // "gpu" entry or a text name, the advisor gets an empty string.
      std::lock_guard lock(s.shared->inventory_lock);
      if (auto it = s.shared->inventory.find("gpu"); it != s.shared->inventory.end()) gpu = text_member(*it, "name");
    }
    dlss_note_gpu_name(gpu);
  }
}

// ---- Game exit.

void log_game_closed(const EngineState& s) {
  // Needs the watched game still in place, so it has to run before the engine forgets it.
  if (!s.game) return;
  std::string listed;
  // Lists every process with the game's name, not just the watched pid, so the log shows when
  // another instance goes on under a different pid.
  for (const auto& p : s.processes.list) {
    if (!norvane::iequals_ascii(p.name, s.game->exe)) continue;
    if (!listed.empty()) listed += ", ";
    listed += norvane::format_int(p.pid) + " (" + norvane::format_int(p.working_set >> 20) + " MB)";
  }
  // Asked of the system now, while the list above is the engine's last snapshot; the two may
  // disagree.
  const bool alive = norvane::process_is_running(s.game->pid);
  norvane::append_log_line(s.data_dir / "presentmon.log",
                           "juego cerrado: " + s.game->exe + " (pid " + norvane::format_int(s.game->pid) +
                               ", sigue vivo: " + (alive ? "true" : "false") +
                               "; procesos con ese nombre: " + (listed.empty() ? "ninguno" : listed) + ")");
}

std::string main_catalogue_exe(const Json& config) {
  const Json games = games_list(config);
  // Points into the local `games`, which must outlive it; the exe is returned as a copy.
  const Json* chosen = nullptr;
  for (const auto& g : games)
    if (g.is_object() && g.contains("main") && g["main"].is_boolean() && g["main"].get<bool>()) {
      chosen = &g;
      break;
    }
  // With no entry marked "main", the first of the catalogue stands in. The fixed name below serves
  // an empty catalogue or a chosen entry without a text exe.
  if (!chosen && !games.empty()) chosen = &games.front();
  if (chosen && chosen->is_object())
    if (auto it = chosen->find("exe"); it != chosen->end() && it->is_string()) return it->get<std::string>();
  return "cod25-cod.exe";
}

void leave_play_mode(const EngineState& s) {
  set_current_game_exe(main_catalogue_exe(s.config));
  // Must come before the restores: once they have run, the counts would no longer describe what
  // was held.
  if (auto notice = game_mode_off_notice(current_counts(false), player_english(s.shared))) post_engine_notice(*notice);
  // The paused services, OneDrive and the closed apps, then the notifications, the timer
  // resolution and the stream programs' masks.
  resume_after_game();
  notif_restore();
  restore_timer_resolution();
  restore_stream_affinity();
  // The game session puts the slowed processes back and forgets the game's pids.
  session_game_ended();
}

// ---- Banners.

std::optional<BannerNotice> game_mode_on_notice(const GameModeCounts& c, bool english) {
  std::vector<std::string> lines;
  // Here a count needs its switch on as well, since the banner announces what the mode is doing.
  if (c.pause_on && c.services > 0)
    lines.push_back(count_line("Servicios de Windows apagados: ", "Windows services stopped: ", english, c.services));
  if (c.session_on && c.processes > 0)
    lines.push_back(count_line("Apps en 2.º plano con baja prioridad: ", "Background apps at low priority: ", english,
                               c.processes));
  if (c.notif_silenced) lines.push_back(english ? "Notifications silenced" : "Notificaciones en silencio");
  if (c.onedrive_closed) lines.push_back(english ? "OneDrive closed" : "OneDrive cerrado");
  return banner(english ? "GAME MODE ON" : "MODO JUEGO ACTIVADO", std::move(lines), "#6BF59A");
}

std::optional<BannerNotice> game_mode_off_notice(const GameModeCounts& c, bool english) {
  std::vector<std::string> lines;
  // The switches are not tested here: what is still held comes back whichever way they stand now.
  if (c.services > 0)
    lines.push_back(count_line("Servicios de Windows restaurados: ", "Windows services restored: ", english, c.services));
  if (c.processes > 0)
    lines.push_back(count_line("Apps en 2.º plano con prioridad normal: ", "Background apps back to normal priority: ",
                               english, c.processes));
  if (c.notif_silenced) lines.push_back(english ? "Notifications back on" : "Notificaciones de vuelta");
  if (c.onedrive_closed) lines.push_back(english ? "OneDrive reopened" : "OneDrive abierto de nuevo");
  return banner(english ? "GAME MODE OFF" : "MODO JUEGO DESACTIVADO", std::move(lines), "#FFB627");
}

void game_mode_on_toast(std::uint32_t pid, const EngineHandle& engine) {
  auto& clock = norvane::clock();
  // Waits 4 s, then up to 30 more one-second polls while a pause is running, so 34 s at most.
  // After that the banner shows whatever has been reached.
  clock.sleep_secs(4.0);
  for (int i = 0; i < 30 && pausing_in_progress().load(); ++i) clock.sleep_secs(1.0);
  // A game closed during the wait gets no "on" banner, which would otherwise turn up after the
  // "off" one.
  if (!norvane::process_is_running(pid)) return;
  if (auto notice = game_mode_on_notice(current_counts(true), player_english(engine))) post_engine_notice(*notice);
}

// ---- Per-tick hooks.

bool close_watch_wants_worker(const std::vector<AppEntry>& close_apps, const KeepSet& rules,
                              const std::vector<norvane::ProcessInfo>& processes,
                              const std::set<ProcessInstance>& handled) {
  // The creation time goes with the pid because Windows reuses pids: a new process on an old
  // number is not taken as handled.
  const auto is_handled = [&](const norvane::ProcessInfo& p) { return handled.contains({p.pid, p.create_time}); };
  // OneDrive is closed as a whole by the worker, not process by process.
  const bool onedrive_listed =
      std::any_of(close_apps.begin(), close_apps.end(), [](const AppEntry& e) { return lists_exe(e, {"onedrive.exe"}); });
  if (onedrive_listed && !rules.contains("onedrive.exe")) {
    for (const auto& p : processes)
      if (norvane::iequals_ascii(p.name, "onedrive.exe") && !is_handled(p)) return true;
  }
  // Pointers into `processes`, valid because the vector is not changed while the index is in use.
  std::map<std::uint32_t, const norvane::ProcessInfo*> index;
  for (const auto& p : processes) index.emplace(p.pid, &p);
  for (const auto& [app, pids] : running_pids_for_entries(close_apps, processes).to_close) {
    // An entry naming one of these exes is passed over whole, along with its other exes. OneDrive
    // was already decided above.
    if (lists_exe(app, {"wslservice.exe", "onedrive.exe", "wsl.exe"})) continue;
    for (const auto pid : pids) {
      const auto it = index.find(pid);
      if (it == index.end()) continue;
      const auto& p = *it->second;
      // The kept names are lower case, so the process name is lowered before the lookup. One
      // process that passes all three tests is enough to start the worker.
      if (rules.contains(norvane::ascii_lower(p.name)) || is_protected_process(p.name) || is_handled(p)) continue;
      return true;
    }
  }
  return false;
}

void close_apps_watch_pass() {
  std::vector<AppEntry> apps = play_apps_snapshot();
  std::erase_if(apps, [](const AppEntry& e) { return !e.close; });
  // Leaves before the system's processes are listed when no app is marked for closing.
  if (apps.empty()) return;
  KeepSet rules = play_keep_set();
  const auto processes = norvane::list_processes_nt();
  // The decision reads `rules` first; only then are they moved into the worker.
  if (close_watch_wants_worker(apps, rules, processes, handled_processes())) spawn_close_apps(std::move(rules));
}

void play_hooks_tick(EngineState& s) {
  // 1. Stream affinity: with a game, a pass every 5 s; without one, the saved masks put back.
  if (s.game)
    stream_affinity_tick();
  else if (stream_affinity_held())
    restore_stream_affinity();
  // 2. The close-apps watch.
  if (!s.game) {
    // The time also marks that a watch ran, so the handled set is cleared once on the first tick
    // without a game. With the time gone, the next game's first tick is due at once.
    if (close_check_time()) {
      set_close_check_time(std::nullopt);
      clear_handled_processes();
    }
    return;
  }
  const double now = norvane::clock().monotonic_secs();
  // With the last pass at 100 s, a tick at 112 s returns and one at 115 s goes on.
  if (const auto last = close_check_time(); last && now - *last < kCloseWatchSecs) return;
  // Stamped before the switch and the running worker are checked, so a skipped pass also waits the
  // full interval.
  set_close_check_time(now);
  if (slim_close_on() && !close_pass_running()) close_apps_watch_pass();
}

// ---- Tests.

void set_play_thread_starter_for_tests(std::function<void(std::function<void()>)> starter) {
  threads().set_for_tests(std::move(starter));
}

void engine_play_reset_for_tests() {
  set_play_thread_starter_for_tests({});
  current_game_exe_reset_for_tests();
}

}  // namespace tervalune
