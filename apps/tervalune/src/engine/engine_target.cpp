/*
 * Decides which process the engine measures and describes it as a JSON record. While no game is
 * watched, the foreground step promotes a window that stays in front to the foreground target and
 * restarts the frame capture on it. The recompute step then turns the game, or else that target,
 * into `s.measure` with its cards and monitor. The refresh-rate and input-lag functions read that
 * record, so a tick has to bring it up to date before calling them. The machine is queried through
 * a replaceable sources object, and the state between ticks lives in EngineState.
 */
#include "engine/engine_target.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/backend.h"
#include "devices/padtest.h"
#include "engine/engine_events.h"
#include "frames/framecap.h"
#include "frames/presentmon.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"
#include "norvane-sys/display.h"
#include "norvane-sys/gpu.h"
#include "norvane-sys/nvml.h"

namespace tervalune {

namespace {

constexpr double kCheckSpacingSecs = 2.0;
constexpr double kSilentInFrontSecs = 8.0;
// Without this pause, a target dropped for giving no frames would still be in front and would be
// chosen again after two more sightings.
constexpr double kBanSecs = 120.0;
constexpr double kDisplayRefreshSecs = 30.0;

// Returns a reference to the static pointer, so the test setter can assign through it. Null means
// the defaults are in use.
MeasureSources*& sources_override() {
  static MeasureSources* fake = nullptr;
  return fake;
}

// Lowers the case of the given name only, so list entries have to be written in lower case to
// match.
bool excluded(const std::string& name) {
  const auto& list = foreground_exclusions();
  return std::find(list.begin(), list.end(), norvane::ascii_lower(name)) != list.end();
}

// A running capture whose current attempt started more than 8 s ago without a frame since.
bool silent_capture(EngineState& s, double now) {
  if (!s.capture.capture || !s.capture.capture->session || !s.capture.hub) return false;
  // Counting from the current attempt gives a restarted capture its full 8 s again. With a start
  // at 100 and the last frame at 95, the capture is silent from just after 108; a frame at 101
  // clears it.
  const double started = capture_session_started_at(*s.capture.capture->session);
  if (!(now - started > kSilentInFrontSecs)) return false;
  return frame_store_last_value(*s.capture.hub) < started;
}

// The sighting of a pid in front: a new candidate, or on the second sighting in a row the new
// foreground target.
void sighting(EngineState& s, std::uint32_t pid, double now) {
  const auto ban = s.fg_bans.find(pid);
  // A banned pid also clears the candidate, so sightings from before the ban do not count once it
  // has expired.
  if (ban != s.fg_bans.end() && ban->second > now) {
    s.fg_candidate.reset();
    return;
  }
  const auto proc = std::find_if(s.processes.list.begin(), s.processes.list.end(),
                                 [&](const norvane::ProcessInfo& p) { return p.pid == pid; });
  // A process the list does not hold yet leaves the candidate untouched, since neither its name
  // nor its creation time can be read.
  if (proc == s.processes.list.end()) return;
  // The title check covers this program's window when it belongs to a process whose name is not in
  // the exclusion list.
  if (excluded(proc->name) || norvane::foreground_window_title().starts_with("Tervalune")) {
    s.fg_candidate.reset();
    return;
  }
  // The first sighting only records the pid. With checks at 100 and 102, the pid becomes the
  // target at 102 if no other check result came between.
  if (s.fg_candidate != pid) {
    s.fg_candidate = pid;
    return;
  }
  s.fg_candidate.reset();
  WatchedGame target;
  target.exe = proc->name;
  target.path = norvane::process_image_path(pid);
  target.entry = nullptr;
  target.create_time = proc->create_time;
  target.detected_at = now;
  target.pid = pid;
  set_foreground_target(s, std::move(target));
}

// The watched game wins over the foreground target. The pointer refers into the state, so it must
// not be used after either record is reset or replaced.
const WatchedGame* measured_record(const EngineState& s) {
  return s.game ? &*s.game : s.foreground ? &*s.foreground : nullptr;
}

}  // namespace

const std::vector<std::string>& foreground_exclusions() {
  static const std::vector<std::string> kList = {
      "explorer.exe",          "searchhost.exe",        "searchapp.exe",        "startmenuexperiencehost.exe",
      "shellexperiencehost.exe", "applicationframehost.exe", "textinputhost.exe", "lockapp.exe",
      "dwm.exe",               "python.exe",            "pythonw.exe",          "py.exe",
      "pyw.exe",               "presentmon.exe",        "taskmgr.exe",          "librehardwaremonitor.exe",
      "systemsettings.exe",    "conhost.exe",           "windowsterminal.exe",  "cmd.exe",
      "powershell.exe",        "pwsh.exe",              "sihost.exe",           "ctfmon.exe",
      "rundll32.exe",          "obs64.exe",             "obs32.exe",            "obs.exe",
      "streamlabs obs.exe",    "streamlabs desktop.exe", "tiktok live studio.exe", "tiktoklivestudio.exe",
      "discord.exe",           "chrome.exe",            "msedge.exe",           "firefox.exe",
      "opera.exe",             "brave.exe",             "vivaldi.exe",          "msedgewebview2.exe",
      "spotify.exe",           "steam.exe",             "steamwebhelper.exe",   "battle.net.exe",
      "whatsapp.exe",          "telegram.exe",          "nvidia app.exe",       "nvidia overlay.exe",
      "code.exe",              "tervalune.exe",         "gardvik.exe",          "sonmira.exe",
      "lumfor.exe",            "helvano.exe",
  };
  return kList;
}

// The defaults read the machine: the displays and adapters of the platform layer, the engine's
// per-process GPU set and its NVML state.
std::vector<Json> MeasureSources::display_modes(EngineState&) {
  const Json modes = norvane::display_modes();
  // Anything but an array counts as no displays, which leaves the measured monitor null.
  if (!modes.is_array()) return {};
  return std::vector<Json>(modes.begin(), modes.end());
}

std::map<std::string, std::string> MeasureSources::directx_adapters(EngineState&) {
  const auto adapters = norvane::directx_adapters();
  return std::map<std::string, std::string>(adapters.begin(), adapters.end());
}

bool MeasureSources::gpu_process_counters(EngineState& s) { return s.gpu_processes.query != nullptr; }

std::optional<std::string> MeasureSources::process_gpu_luid(EngineState& s, std::uint32_t pid) {
  return norvane::process_gpu_luid(s.gpu_processes, pid);
}

std::optional<NvmlCardPick> MeasureSources::nvml_gpu_of_process(EngineState& s, std::uint32_t pid,
                                                                const std::optional<std::string>& name_hint) {
  if (!s.nvml.usable) return std::nullopt;
  // This call runs before the name is read, because following the process can switch the card that
  // `s.nvml` describes.
  const bool changed = norvane::nvml_gpu_of_process(s.nvml, name_hint, pid);
  return NvmlCardPick{s.nvml.name, changed};
}

MeasureSources& measure_sources() {
  static MeasureSources defaults;
  return sources_override() ? *sources_override() : defaults;
}

// Only the pointer is stored: the caller keeps ownership and must keep the object alive until it
// is replaced or cleared.
void set_measure_sources_for_tests(MeasureSources* fake) { sources_override() = fake; }

void set_foreground_target(EngineState& s, std::optional<WatchedGame> target) {
  if (!target) {
    restart_frame_capture(s.capture, std::nullopt);
    s.foreground.reset();
    return;
  }
  // The capture takes its name and pid from the target before the move below empties it.
  restart_frame_capture(s.capture, CaptureTarget{target->exe, target->pid});
  s.foreground = std::move(target);
}

void foreground_target_step(EngineState& s) {
  const double now = norvane::now_unix_secs();
  if (s.foreground) {
    if (!norvane::process_is_running(s.foreground->pid)) {
      set_foreground_target(s, std::nullopt);
    } else if (silent_capture(s, now) && norvane::foreground_window_pid() == s.foreground->pid) {
      // The ban is written before the target is cleared, because the pid is read from that target.
      s.fg_bans[s.foreground->pid] = now + kBanSecs;
      set_foreground_target(s, std::nullopt);
    }
  }
  // The checks above run on every call; only the search for a new target is held to one in 2 s.
  if (!(now - s.last_fg_check >= kCheckSpacingSecs)) return;
  s.last_fg_check = now;
  const auto pid = norvane::foreground_window_pid();
  // No window, this process or the current target in front breaks the row of sightings, so the
  // next candidate starts from its first.
  if (!pid || *pid == norvane::current_process_id() || (s.foreground && s.foreground->pid == *pid)) {
    s.fg_candidate.reset();
    return;
  }
  sighting(s, *pid, now);
}

bool measure_target_stale(const EngineState& s) {
  const WatchedGame* measured = measured_record(s);
  // With nothing cached and nothing to measure, the record counts as up to date and no recompute
  // is asked for.
  if (!s.measure) return measured != nullptr;
  if (!measured) return true;
  const auto pid = s.measure->find("pid");
  return pid == s.measure->end() || *pid != measured->pid;
}

void recompute_measure_target(EngineState& s) {
  const WatchedGame* measured = measured_record(s);
  if (!measured) {
    s.measure.reset();
    s.game_gpu.reset();
    return;
  }
  MeasureSources& src = measure_sources();
  const double now = norvane::now_unix_secs();
  // Displays and adapters are cached between calls, so a change to them can go unnoticed for about
  // 30 s.
  if (now - s.last_display_refresh > kDisplayRefreshSecs) {
    s.monitors = src.display_modes(s);
    s.adapters = src.directx_adapters(s);
    s.last_display_refresh = now;
  }
  std::optional<std::string> luid, game_gpu;
  if (src.gpu_process_counters(s)) luid = src.process_gpu_luid(s, measured->pid);
  if (!s.adapters.empty() && luid) {
    const auto it = s.adapters.find(*luid);
    if (it != s.adapters.end()) game_gpu = it->second;
  }
  // The statistics card starts as the game's card, and the NVML pick replaces it when there is
  // one. Without NVML both names are equal, or both null.
  std::optional<std::string> stats_gpu = game_gpu;
  if (const auto card = src.nvml_gpu_of_process(s, measured->pid, game_gpu)) {
    if (card->changed) record_event_and_beep(s, "info", "info", "Se mide la tarjeta donde corre el juego: " + card->name);
    stats_gpu = card->name;
  }
  // Stays null when the process has no main window or its device name matches none of the cached
  // displays.
  Json monitor = nullptr;
  if (const auto window = norvane::find_main_window(measured->pid)) {
    if (const auto device = norvane::window_monitor_info(*window)) {
      const auto it = std::find_if(s.monitors.begin(), s.monitors.end(), [&](const Json& m) {
        const auto name = m.find("name");
        return name != m.end() && name->is_string() && name->get_ref<const std::string&>() == *device;
      });
      if (it != s.monitors.end()) monitor = *it;
    }
  }
  const auto text_or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json target = Json::object();
  target["pid"] = measured->pid;
  target["kind"] = s.game ? "game" : "app";
  target["name"] = measured->exe;
  target["game_gpu"] = text_or_null(game_gpu);
  target["stats_gpu"] = text_or_null(stats_gpu);
  target["luid"] = text_or_null(luid);
  target["monitor"] = std::move(monitor);
  target["monitors"] = s.monitors.size();
  // The sensor sample prefers the adapter named by this record's `luid`.
  s.game_gpu = target;
  // Moved last, after `s.game_gpu` has taken its own copy of the complete record.
  s.measure = std::move(target);
}

// Falls back to the start value when there is no record, its monitor is null or its `max_hz` is
// not a number.
std::optional<double> effective_max_hz(const EngineState& s) {
  if (s.measure) {
    const auto monitor = s.measure->find("monitor");
    if (monitor != s.measure->end() && monitor->is_object()) {
      const auto hz = monitor->find("max_hz");
      if (hz != monitor->end() && hz->is_number()) return hz->get<double>();
    }
  }
  return s.fallback_max_hz;
}

void store_refresh_rate(EngineState& s) {
  if (!s.capture.hub) return;
  // Worked out before the lock is taken, so the lock covers just the assignment.
  const std::optional<double> hz = effective_max_hz(s);
  std::lock_guard lock(s.capture.hub->refresh_hz_lock);
  s.capture.hub->refresh_hz = hz;
}


void add_input_lag_estimate(const EngineState& s, Json& fps) {
  const auto state = pad_state();
  if (!state) return;
  const auto pc_latency = fps.find("pc_latency");
  if (pc_latency == fps.end() || !norvane::json_truthy(*pc_latency)) return;
  const auto value = pc_latency->is_object() ? pc_latency->find("value") : pc_latency->end();
  if (!pc_latency->is_object() || value == pc_latency->end() || value->is_null()) return;
  // A value that is neither null nor a number still gets this far, and the estimate is then asked
  // for without a PC latency.
  const std::optional<double> pc = value->is_number() ? std::optional<double>(value->get<double>()) : std::nullopt;
  // The monitor: the measured process's, else the game monitor of the last review.
  std::optional<std::string> monitor;
  if (s.measure) {
    const auto m = s.measure->find("monitor");
    if (m != s.measure->end() && m->is_object()) {
      const auto name = m->find("name");
      if (name != m->end() && name->is_string()) monitor = name->get<std::string>();
    }
  }
  // Reached when the record has no monitor name, for instance because no window was matched.
  if (!monitor) {
    if (const auto backend = backend_state()) {
      const Json info = review_info(**backend);
      const Json name = info.is_object() && info.contains("game_monitor") && info["game_monitor"].is_object()
                            ? info["game_monitor"].value("name", Json(nullptr))
                            : Json(nullptr);
      if (name.is_string()) monitor = name.get<std::string>();
    }
  }
  const std::optional<double> hz = effective_max_hz(s);
  const Json panel = monitor_panel_info(*state, monitor, hz);
  auto estimate = pad_result_text(pc, pad_devices_json(*state), hz, panel);
  // Without an estimate `fps` is left as it was, with no `input_lag` key added.
  if (!estimate) return;
  (*estimate)["est"] = input_lag_estimated(*pc_latency, *estimate);
  fps["input_lag"] = std::move(*estimate);
}

}  // namespace tervalune
