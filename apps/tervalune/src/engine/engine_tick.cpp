// The engine thread's loop and its ticks.
#include "engine/engine_tick.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "analysis/spiketest.h"
#include "base/app.h"
#include "engine/backendstatus.h"
#include "engine/engine_bf6.h"
#include "engine/engine_capture.h"
#include "engine/engine_detect.h"
#include "engine/engine_events.h"
#include "engine/engine_match.h"
#include "engine/engine_play.h"
#include "engine/engine_status.h"
#include "engine/engine_suite.h"
#include "engine/engine_tail.h"
#include "engine/engine_target.h"
#include "engine/engine_views.h"
#include "engine/livealerts.h"
#include "engine/sensors.h"
#include "engine/stutcause.h"
#include "frames/frames.h"
#include "frames/presentmon.h"
#include "frames/recorder.h"
#include "matches/matches.h"
#include "network/netgame.h"
#include "overlay/overlay.h"
#include "overlay/ovlines.h"
#include "overlay/ovmodule.h"
#include "overlay/ovwindow.h"
#include "session/gamesession.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"

namespace tervalune {

using norvane::sample_process_cpu;

namespace {

constexpr double kUiRecentSecs = 7.0;
constexpr double kStaleListsSecs = 8.0;

bool settings_flag(EngineShared& shared, const char* key) {
  std::lock_guard lock(shared.settings_lock);
  auto it = shared.settings.find(key);
  return it != shared.settings.end() && it->is_boolean() && it->get<bool>();
}

EngineNeeds all_needs() { return {true, true, true, true, true, true}; }

// The spike test's step: it advances the test and says what this tick pauses.
SpikeTestPauses spiketest_step(EngineState& s) {
  return spiketest_tick(s.capture.hub.get(), s.fps_active, s.game.has_value());
}

void set_pingers_enabled(bool on) {
  if (auto p = inet_pinger()) p->enabled.exchange(on);
  if (auto p = gw_pinger()) p->enabled.exchange(on);
}

// The backend's keys close both forms; the full form then carries the overlay's rows ("ov").
void publish(EngineState& s, Json snapshot, bool full) {
  append_backend_keys(s, snapshot);
  if (full) add_overlay_rows(snapshot, player_english(s.shared), effective_max_hz(s));
  publish_snapshot(*s.shared, std::move(snapshot));
}

double pace(double period, double started) {
  const double elapsed = norvane::clock().monotonic_secs() - started;
  return std::max(period - elapsed, 0.05);
}

// Head step 3: the active/idle transition.
void transition(EngineState& s, bool active) {
  if (active == s.active) return;
  s.active = active;
  s.capture.active = active;
  set_pingers_enabled(active);
  if (!active) {
    stop_frame_capture(s.capture);
    // The kernel network trace stops here (net_trace_control with false) once the network
    // monitor's trace control arrives.
    s.foreground.reset();
    s.capture.foreground_target.reset();
    return;
  }
  const Json& auto_lhm = s.config.contains("auto_start_lhm") ? s.config["auto_start_lhm"] : Json(nullptr);
  if (!(auto_lhm.is_boolean() && !auto_lhm.get<bool>()) && !s.lhm_started) {
    s.lhm_started = true;
    lhm_start_thread(s.program_dir);
  }
  start_frame_capture(s.capture);
}

// A fresh process list (thread ids and counters of the followed process: the game, else the
// foreground target; every process's counters while the live page shows the program's own
// footprint), the CPU shares against the previous one, and the list handed to a waiting
// game-session pass.
void refresh_processes(EngineState& s, bool every_counter) {
  std::optional<std::uint32_t> pid;
  if (s.game)
    pid = s.game->pid;
  else if (s.foreground)
    pid = s.foreground->pid;
  refresh_process_list(s.processes, pid,
                       every_counter ? norvane::ProcessCounters::Every : norvane::ProcessCounters::FollowedOnly);
  s.cpu_map = sample_process_cpu(s.sampler, s.processes.list);
  hand_process_list_to_session(s.processes.list);
}

// The diagnosis refresh: background rows, top list, GPU rows and GPU top list.
void refresh_diagnosis(EngineState& s) { refresh_process_views(s); }

// The match tracker's tick with the frame store's (stutters, hitches).
void track_matches(EngineState& s, const Json* snapshot, std::pair<std::uint64_t, std::uint64_t> counts = {});

Json full_tick(EngineState& s, const EngineDemand& d, std::uint64_t tick) {
  // 1. The overlay's followed process: the watched game, else the foreground target, else 0.
  if (const auto overlay = overlay_state())
    overlay->game_pid.exchange(s.game ? s.game->pid : s.foreground ? s.foreground->pid : 0);
  // 2. Spike test.
  const SpikeTestPauses pauses = spiketest_step(s);
  const bool test_running = pauses.active;

  // 3. Light tick and the flags of the other subsystems.
  const bool light = settings_flag(*s.shared, "light_play") && s.game && !d.detail && !test_running;
  probes_paused.exchange(pauses.network ? true : !d.needs.net);
  set_overlay_pause_value(pauses.overlay ? 1 : 0);
  set_pingers_enabled(s.active && !light && d.needs.net);

  // 4. Frame capture by the `fps` need.
  if (!s.capture.capture && d.needs.fps)
    start_frame_capture(s.capture);
  else if (s.capture.capture && !d.needs.fps)
    stop_frame_capture(s.capture);

  // 5. Sensor sample, fresh or cached. A game-session pass waiting for a process list gets this
  //    tick's, taken for it when the tick takes none otherwise.
  Json snapshot;
  const bool reuse = s.cached_sample && (pauses.sensors || (light && tick % 5 != 0));
  const bool session_wants = session_wants_process_list();
  if (reuse) {
    if (session_wants) refresh_processes(s, d.detail);
    snapshot = *s.cached_sample;
    snapshot["net"] = build_net_status();
  } else {
    if (d.needs.procs || tick % 10 == 0 || s.processes.list.empty() || session_wants) refresh_processes(s, d.detail);
    snapshot = sample_sensors(s, d.recording || d.detail, d.needs);
    s.cached_sample = snapshot;
    // 6. Diagnosis refresh.
    if (d.needs.procs && tick % (d.detail ? 3 : 5) == 0) refresh_diagnosis(s);
  }

  // 7. Own footprint, on detail ticks only.
  if (d.detail && tick % 5 == 2) s.footprint = own_footprint_scan(s);
  // 8. Foreground target while no catalogue game is watched.
  if (!s.game) foreground_target_step(s);
  // 9. Measurement target: when none is cached or it names another process than the one measured
  //    now, and every third fresh tick with the `procs` need; then the monitor's refresh rate.
  if (measure_target_stale(s) || (!reuse && d.needs.procs && tick % 3 == 0)) recompute_measure_target(s);
  store_refresh_rate(s);
  Json fps = base_fps_object(s);
  add_input_lag_estimate(s, fps);
  // 10. Event intake.
  take_queued_events(s);
  fps["capture"] = supervise_capture(s, fps);
  // 11. Staleness of the process lists.
  if (norvane::now_unix_secs() - s.diag_time >= kStaleListsSecs) {
    s.top.clear();
    s.gpu_top.clear();
  }
  // Keep `fps`.`active` for the next spike-test step.
  const auto active = fps.find("active");
  s.fps_active = active != fps.end() && active->is_boolean() && active->get<bool>();
  if (s.fps_active && s.capture.hub) add_generated_frames(fps, generated_frame_share(*s.capture.hub));
  game_session_step(s.game_session, s.game ? std::optional(std::pair(s.game->pid, s.game->create_time)) : std::nullopt, fps);
  snapshot["fps"] = std::move(fps);
  // 12. The streaming view, then the view keys (they follow `fps`).
  if ((d.detail || d.overlay_wanted) && tick % 3 == 0 && !s.background_rows.empty()) build_streaming_view(s);
  add_view_keys(s, snapshot, d.detail);
  // 13. The stutter context, the live boost's step, `cctx`, the hitches with their causes and
  //     `stutter_causes`, then `alerts` and the tail keys.
  stutter_step(s, snapshot);
  snapshot["alerts"] = Json(build_alerts(snapshot, effective_max_hz(s)));
  add_tail_keys(s, snapshot);
  // The hitch count is read once, before the match tracker's tick, so both agree.
  const auto counts = s.capture.hub ? frame_store_stutter_counts(*s.capture.hub) : std::pair<std::uint64_t, std::uint64_t>{};
  track_matches(s, &snapshot, counts);
  // Without the recorder there is no match line, no match analysis, no hitch rate and no recording.
  if (auto recorder = backend_recorder()) {
    snapshot["match_ov"] = Json::array({"Modo análisis apagado", "gray"});
    match_analysis_step(s, snapshot);
    const MatchesHandle matches = matches_state();
    snapshot["hitch_match"] = hitch_match_value(matches.get(), snapshot, counts.second, norvane::now_unix_secs());
    recording_step(s, *recorder, snapshot);
  }
  add_status_views(s, snapshot, d.ui_recent, light, d.needs);
  return snapshot;
}

// The match tracker's tick, every engine tick: the full snapshot ({} for a game that is no Call of
// Duty build) with the frame store's counters, or {} and zeros on an idle tick without a game.
// No engine lock is held here: the tracker's host takes its own.
void track_matches(EngineState& s, const Json* snapshot, std::pair<std::uint64_t, std::uint64_t> counts) {
  const MatchesHandle matches = matches_state();
  if (!matches) return;
  const bool running = matches->host->host_game_running();
  if (!snapshot) {
    match_tick(*matches, Json::object(), running, 0, std::nullopt, 0);
    return;
  }
  const bool cod = !s.game || !s.game->entry.is_object() || !s.game->entry.contains("cod") ||
                   norvane::json_truthy(s.game->entry["cod"]);
  const auto [stutters, hitches] = counts;
  std::optional<double> share;
  if (s.capture.hub) share = generated_frame_share(*s.capture.hub);
  match_tick(*matches, cod ? *snapshot : Json::object(), running, stutters, share, hitches);
}

void log_tick_failure(const std::string& what) {
  static std::mutex lock;
  static std::set<std::string> logged;
  std::lock_guard g(lock);
  if (logged.size() >= 32 || !logged.insert(what).second) return;
  norvane::log_line("motor: fallo en un ciclo: " + what);
}

}  // namespace

EngineNeeds needs_from_overlay_items(const Json& items, bool beeps) {
  EngineNeeds n;
  if (items.is_array()) {
    for (const auto& item : items) {
      if (!item.is_string()) continue;
      const OverlayItem* line = find_overlay_item(item.get_ref<const std::string&>());
      if (!line) continue;
      // The session's state rides on every snapshot: it asks for no source.
      n.fps |= (line->reads & kReadsFrames) != 0;
      n.cpu |= (line->reads & kReadsCpuLoad) != 0;
      n.temp |= (line->reads & kReadsCpuTemp) != 0;
      n.gpu |= (line->reads & kReadsGpu) != 0;
      n.procs |= (line->reads & kReadsProcesses) != 0;
      n.net |= (line->reads & kReadsNetwork) != 0;
    }
  }
  if (beeps) n.fps = true;
  return n;
}

EngineDemand engine_demand(EngineState& s) {
  EngineDemand d;
  double last_poll = 0;
  std::optional<std::string> tab;
  {
    std::lock_guard lock(s.shared->keepalive_lock);
    last_poll = s.shared->ui_last_poll;
    tab = s.shared->ui_tab;
  }
  d.ui_recent = norvane::now_unix_secs() - last_poll < kUiRecentSecs;
  d.detail = d.ui_recent && tab && *tab == "live";

  OverlayModule* ov = overlay_module();
  const bool overlay_set_up = ov && ov->overlay_state_exists();
  // Without the switched-on or move mode the overlay still counts while its page polls.
  d.overlay_wanted = overlay_set_up && (ov->overlay_on_or_moving() || overlay_page_polled_within(6.0));
  const auto recorder = backend_recorder();
  d.recording = recorder && recorder_is_recording(*recorder);
  // A followed match keeps every source of the snapshot running.
  const MatchesHandle matches = matches_state();
  d.keep = d.recording || (matches && match_in_progress(*matches));
  d.beeps = s.game && settings_flag(*s.shared, "alert_beep");

  if (d.ui_recent || d.keep || spiketest_running()) {
    d.needs = all_needs();
  } else if (d.overlay_wanted) {
    const Json settings = ov->load_overlay_settings();
    d.needs = needs_from_overlay_items(settings.is_object() && settings.contains("items") ? settings["items"] : Json(nullptr),
                                       d.beeps);
  } else {
    d.needs.fps = d.beeps;
  }
  return d;
}

Json idle_snapshot(const EngineState& s) {
  Json snap = Json::object();
  snap["idle"] = true;
  snap["max_hz"] = s.fallback_max_hz && std::isfinite(*s.fallback_max_hz) ? Json(*s.fallback_max_hz) : Json(nullptr);
  Json game = Json::object();
  if (s.game) {
    const auto member = [&](const char* k) { return s.game->entry.contains(k) ? s.game->entry[k] : Json(nullptr); };
    game["running"] = true;
    game["name"] = s.game->exe;
    game["pid"] = s.game->pid;
    game["title"] = member("title");
    game["main"] = member("main");
    game["path"] = s.game->path ? Json(*s.game->path) : Json(nullptr);
    game["no_fps"] = is_bf6_exe(s.game->exe);
  } else {
    game["running"] = false;
  }
  snap["game"] = std::move(game);
  return snap;
}

void append_backend_keys(EngineState& s, Json& snapshot) {
  if (s.game)
    s.start.game = CurrentGame{s.game->path, s.game->pid, s.game->entry};
  else
    s.start.game.reset();
  add_backend_status(s.start, snapshot);
}

double engine_turn(EngineState& s, std::uint64_t tick) {
  const double started = norvane::clock().monotonic_secs();
  double period = s.active ? 1.0 : 2.0;
  try {
    const EngineDemand d = engine_demand(s);
    const bool active = d.needs.any();
    period = active ? 1.0 : 2.0;
    if (tick % 2 == 0) detect_game(s, active);
    bf6_trace_prestart(s);
    transition(s, active);
    play_hooks_tick(s);
    if (!active) {
      if (session_wants_process_list()) refresh_processes(s, false);
      if (!s.game) track_matches(s, nullptr);
      publish(s, idle_snapshot(s), false);
      return pace(period, started);
    }
    Json snapshot = full_tick(s, d, tick);
    publish(s, std::move(snapshot), true);
    return pace(period, started);
  } catch (const std::exception& e) {
    log_tick_failure(e.what());
  } catch (...) {
    log_tick_failure("excepción desconocida");
  }
  return pace(period, started);
}

// ---- The thread ----------------------------------------------------------------------------------

namespace {

struct EngineThread {
  std::mutex lock;
  std::condition_variable wake;
  bool started = false;
  bool stop = false;
  bool finished = false;
};

EngineThread& engine_thread() {
  static EngineThread t;
  return t;
}

void engine_thread_main(EngineState s) {
  auto& t = engine_thread();
  for (std::uint64_t tick = 0;; ++tick) {
    const double wait = engine_turn(s, tick);
    std::unique_lock lock(t.lock);
    if (t.wake.wait_for(lock, std::chrono::duration<double>(wait), [&] { return t.stop; })) break;
  }
  std::lock_guard lock(t.lock);
  t.finished = true;
  t.wake.notify_all();
}

}  // namespace

EngineState make_engine_state(EngineStartRecord record) {
  EngineState s;
  s.shared = record.engine;
  s.config = record.config;
  s.program_dir = record.program_dir;
  s.data_dir = record.data_dir;
  s.admin = record.admin;
  s.cpu_name = record.cpu_name;
  if (record.cpu_mhz > 0) s.cpu_nominal_mhz = static_cast<double>(record.cpu_mhz);
  s.fallback_max_hz = record.max_hz;
  s.capture.hub = record.frame_store ? record.frame_store : frame_hub();
  s.capture.data_dir = s.data_dir;
  s.capture.presentmon_path = record.presentmon ? record.presentmon : presentmon_path_cell();
  if (s.shared) {
    std::lock_guard lock(s.shared->frame_hub_lock);
    if (!s.shared->frame_hub) s.shared->frame_hub = s.capture.hub;
  }
  // The monitoring sources the start opened: processor and per-process GPU counters, NVML and
  // the cells shared with the thermal reader.
  adopt_start_sources(s, record);
  s.start = std::move(record);
  return s;
}

void start_engine(EngineState state) {
  auto& t = engine_thread();
  {
    std::lock_guard lock(t.lock);
    if (t.started) return;
    t.started = true;
  }
  std::thread(engine_thread_main, std::move(state)).detach();
}

void stop_engine() {
  auto& t = engine_thread();
  std::unique_lock lock(t.lock);
  if (!t.started) return;
  t.stop = true;
  t.wake.notify_all();
  t.wake.wait_for(lock, std::chrono::seconds(2), [&] { return t.finished; });
}

bool engine_running() {
  auto& t = engine_thread();
  std::lock_guard lock(t.lock);
  return t.started && !t.finished;
}

}  // namespace tervalune
