/*
 * Adds the status keys to a snapshot and runs the per-tick steps for session totals, hitch rate
 * and recording. The steps compare new values with state carried between calls, so they detect
 * counters that began again and changes of the recording state. add_status_views writes into a
 * snapshot that must already hold `fps`, and the diagnosis then reads the snapshot as filled so
 * far. The process ids the diagnosis recognises are kept in the engine state, where the next
 * poller scan uses them as exclusions. Frame store, settings and hitch window are each read under
 * their own lock; the rest of the engine state is used without one.
 */
#include "engine/engine_status.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "analysis/spikes.h"
#include "analysis/spiketest.h"
#include "checks/diag.h"
#include "engine/engine_notices.h"
#include "engine/engine_sensors.h"
#include "engine/engine_state.h"
#include "engine/sensors.h"
#include "frames/frames.h"
#include "frames/recorder.h"
#include "matches/matches.h"
#include "overlay/ovcontrol.h"
#include "overlay/overlay.h"
#include "session/gamesession.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::ProcessSnapshot;
using norvane::snapshot_processes;

namespace {

// A match's first 30 s are not counted; a server gone for up to 20 s keeps its window.
constexpr double kHitchGraceSecs = 30.0;
constexpr double kHitchGapSecs = 20.0;
constexpr double kMicroWindowMs = 20000.0;
// With fewer frames than this in the window, micro_view gives null instead of a classification.
constexpr std::size_t kMicroMinFrames = 60;
constexpr double kPollerScanSecs = 10.0;
constexpr double kRecognisedSecs = 5.0;

// Missing keys and values that are not objects give a shared null, so lookups can be chained
// through absent levels without a check at each one. The result is a reference into `obj` or to
// that static null; `obj` must outlive it.
const Json& member(const Json& obj, const char* key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  const auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// Strict on purpose of type: a number such as 1 or a text such as "true" counts as false.
bool is_true(const Json& v) { return v.is_boolean() && v.get<bool>(); }

// NaN stands for a value that is absent. It becomes an empty optional in the same position, so
// index i still refers to the same frame in each list.
std::vector<std::optional<double>> optional_values(const std::vector<double>& values) {
  std::vector<std::optional<double>> out;
  out.reserve(values.size());
  for (double v : values) out.push_back(std::isnan(v) ? std::nullopt : std::optional<double>(v));
  return out;
}

}  // namespace

// ---- hitch rate and recording --------------------------------------------------------------------

void game_session_step(GameSessionCarry& carry, std::optional<std::pair<std::uint32_t, std::int64_t>> game, Json& fps) {
  // Another game, or none, drops all carried totals. While the same game stays, the early return
  // below leaves them untouched, so they survive a spell without a session.
  if (carry.game != game) carry = GameSessionCarry{game};
  // A session that began again holds nothing until its first frame.
  if (!game || !fps.is_object() || !fps.contains("session")) return;
  const Json& session = member(fps, "session");
  const Json& h = member(session, "hitches");
  const Json& d = member(session, "duration");
  const std::uint64_t hitches = h.is_number_integer() && h.get<std::int64_t>() >= 0 ? h.get<std::uint64_t>() : 0;
  // A value that is not finite is taken as 0, since adding it to the carried duration would spoil
  // the total for the rest of the game.
  const double duration = d.is_number() && std::isfinite(d.get<double>()) ? std::max(d.get<double>(), 0.0) : 0.0;
  // Either value falling means the session began again, so its last totals are banked. After 5
  // hitches in 300 s, a reading of 1 hitch in 10 s banks 5 and 300 and reports 6 and 310. Duration
  // is compared too because a session without hitches shows no fall in the hitch count.
  if (hitches < carry.last_hitches || duration < carry.last_duration) {
    carry.carried_hitches += carry.last_hitches;
    carry.carried_duration += carry.last_duration;
  }
  carry.last_hitches = hitches;
  carry.last_duration = duration;
  fps["game_session"] = Json{{"hitches", carry.carried_hitches + hitches}, {"duration", carry.carried_duration + duration}};
}

// Keeps one counting window per server address and returns the hitches in it and their rate per
// minute. The result is null without a server, after too long a gap and during the grace period.
// `hitches` is the store's running count, so the window subtracts the count at which it began.
Json hitch_rate_update(HitchRateBlock& w, const Json& ip, std::uint64_t hitches, double now) {
  // A counter lower than before means the frame store began again: the match keeps what it had
  // counted, and counts on from the store's zero.
  if (hitches < w.last_hitches) {
    // With 12 hitches last seen and a base of 4, the 8 already counted move to `carried`. The base
    // then becomes 0, so the new store's hitches count in full.
    if (w.server && w.last_hitches > w.hitches_at_first) w.carried += w.last_hitches - w.hitches_at_first;
    w.hitches_at_first = 0;
  }
  // Updated on each call, even without a server, so that the next call can notice a restart; it
  // has to follow the comparison above.
  w.last_hitches = hitches;
  if (!norvane::json_truthy(ip)) {
    if (!w.server) return nullptr;
    // Within the gap the code goes on below with the old server, so a rate is still reported and
    // its time keeps running. last_seen is not moved, which lets the gap grow until the window is
    // dropped.
    if (now - w.last_seen > kHitchGapSecs) {
      w.server.reset();
      return nullptr;
    }
  } else if (w.server && *w.server == ip) {
    w.last_seen = now;
  } else {
    w.server = ip;
    w.hitches_at_first = hitches;
    w.carried = 0;
    w.first_seen = now;
    w.last_seen = now;
  }
  // The base follows the current count throughout the grace period, so the window starts with zero
  // hitches when it ends. Anything carried over from a store restart in that time is dropped as
  // well.
  if (now - w.first_seen < kHitchGraceSecs) {
    w.hitches_at_first = hitches;
    w.carried = 0;
    return nullptr;
  }
  // The comparison keeps the unsigned subtraction from wrapping below zero.
  const std::uint64_t n = w.carried + (hitches > w.hitches_at_first ? hitches - w.hitches_at_first : 0);
  // The grace period is taken off the time: 6 hitches at 150 s are spread over (150 - 30) / 60 = 2
  // minutes, giving 3 per minute. The divisor is at least one minute, so at 60 s the same 6
  // hitches give 6, not 12, and the division by zero at 30 s is avoided.
  const double rate = static_cast<double>(n) / std::max((now - w.first_seen - kHitchGraceSecs) / 60.0, 1.0);
  Json out = Json::object();
  out["n"] = n;
  out["rate"] = std::isfinite(rate) ? Json(rate) : Json(nullptr);
  return out;
}

Json hitch_match_value(MatchesState* matches, const Json& snapshot, std::uint64_t hitches, double now) {
  if (!matches) return nullptr;
  const Json ip = member(member(member(snapshot, "server"), "server"), "ip");
  // The window runs on the match state's own clock.
  if (matches->clock) now = matches->clock->match_now();
  // Guards the window kept in the match state; the clock above is read before the lock is taken.
  std::lock_guard lock(matches->hitch_rate_lock);
  return hitch_rate_update(matches->hitch_rate, ip, hitches, now);
}

// Records the sample first, so the status read next already reflects it. The banner counts as
// active only while recording, with no wait left and a game followed.
void recording_step(EngineState& s, Recorder& rec, const Json& snapshot) {
  record_sample(rec, snapshot);
  const Json status = recorder_status_json(rec);
  const Json& waiting = member(status, "waiting");
  const bool active =
      is_true(member(status, "recording")) && !(waiting.is_number() && waiting.get<double>() > 0) && s.game.has_value();
  // The banner is shown or cleared only when the state changes, not on each tick; rec_banner
  // remembers the last state.
  if (active != s.status.rec_banner) {
    s.status.rec_banner = active;
    banner_recording.exchange(active);
    if (active)
      show_recording_banner(player_english(s.shared));
    else
      clear_capture_banner();
  }
  if (active) {
    const Json& elapsed = member(status, "elapsed");
    banner_elapsed_s.exchange(elapsed.is_number() ? banner_seconds(elapsed.get<double>()) : 0);
  }
}

// ---- spikes --------------------------------------------------------------------------------------

Json micro_view(FrameHub& hub) {
  // The columns are copied under the lock and classified after it is released, so the store is
  // held only for the copying.
  std::vector<double> ft, gb, cb, cw;
  {
    std::lock_guard lock(hub.store_lock);
    const FrameStore& store = hub.store;
    // k counts entries back from the newest until their sum reaches the window or the store runs
    // out. The entry that crosses the limit is included: at 16 each, 1250 entries make exactly
    // 20000. The same k is used for the four copies, so their rows stay matched.
    std::size_t k = 0;
    double sum = 0;
    while (k < store.ft.size() && sum < kMicroWindowMs) sum += store.ft[store.ft.size() - ++k];
    if (k < kMicroMinFrames) return nullptr;
    store.ft.copy_newest(k, ft);
    store.gb.copy_newest(k, gb);
    store.cb.copy_newest(k, cb);
    store.cw.copy_newest(k, cw);
  }
  const auto g = optional_values(gb), c = optional_values(cb), w = optional_values(cw);
  return classify_spikes(ft, g, c, w);
}

// ---- pollers -------------------------------------------------------------------------------------

const std::vector<PollerRow>& poller_table() {
  // The exe names must be in lower case, because scan_pollers lowers the process name and then
  // compares exactly. Several exes may share one display name, which makes them a single entry in
  // the result.
  static const std::vector<PollerRow> kRows = {
      {"hwinfo64.exe", "HWiNFO", "sensores"},
      {"hwinfo32.exe", "HWiNFO", "sensores"},
      {"msiafterburner.exe", "MSI Afterburner", "sensores"},
      {"rtss.exe", "RivaTuner Statistics Server", "overlay / límite de FPS"},
      {"aida64.exe", "AIDA64", "sensores"},
      {"hwmonitor.exe", "HWMonitor", "sensores"},
      {"hwmonitorpro.exe", "HWMonitor Pro", "sensores"},
      {"gpu-z.exe", "GPU-Z", "sensores"},
      {"cpuz.exe", "CPU-Z", "sensores"},
      {"cpuz_x64.exe", "CPU-Z", "sensores"},
      {"openhardwaremonitor.exe", "Open Hardware Monitor", "sensores"},
      {"librehardwaremonitor.exe", "LibreHardwareMonitor", "sensores"},
      {"fancontrol.exe", "FanControl", "ventiladores / sensores"},
      {"speedfan.exe", "SpeedFan", "ventiladores / sensores"},
      {"core temp.exe", "Core Temp", "sensores"},
      {"coretemp.exe", "Core Temp", "sensores"},
      {"throttlestop.exe", "ThrottleStop", "CPU"},
      {"ryzenmaster.exe", "AMD Ryzen Master", "CPU"},
      {"amdryzenmaster.exe", "AMD Ryzen Master", "CPU"},
      {"xtucli.exe", "Intel XTU", "CPU"},
      {"perftune.exe", "Intel XTU", "CPU"},
      {"icue.exe", "Corsair iCUE", "RGB / periféricos"},
      {"lghub.exe", "Logitech G HUB", "periféricos"},
      {"lghub_agent.exe", "Logitech G HUB", "periféricos"},
      {"razer synapse 3.exe", "Razer Synapse", "RGB / periféricos"},
      {"razer synapse service process.exe", "Razer Synapse", "RGB / periféricos"},
      {"razercentralservice.exe", "Razer Synapse", "RGB / periféricos"},
      {"steelseriesgg.exe", "SteelSeries GG", "periféricos"},
      {"steelseriesengine.exe", "SteelSeries Engine", "periféricos"},
      {"armourycrate.service.exe", "ASUS Armoury Crate", "RGB / placa"},
      {"armourycrate.usersessionhelper.exe", "ASUS Armoury Crate", "RGB / placa"},
      {"lightingservice.exe", "ASUS Aura (luces)", "RGB / placa"},
      {"asusoptimization.exe", "ASUS Optimization", "placa"},
      {"msi.centralserver.exe", "MSI Center", "RGB / placa"},
      {"mysticlight.exe", "MSI Mystic Light", "RGB / placa"},
      {"rgbfusion.exe", "Gigabyte RGB Fusion", "RGB / placa"},
      {"gcc.exe", "Gigabyte Control Center", "RGB / placa"},
      {"nzxt cam.exe", "NZXT CAM", "sensores / RGB"},
      {"signalrgb.exe", "SignalRGB", "RGB"},
      {"openrgb.exe", "OpenRGB", "RGB"},
      {"wallpaper64.exe", "Wallpaper Engine", "fondo animado (usa la GPU)"},
      {"wallpaper32.exe", "Wallpaper Engine", "fondo animado (usa la GPU)"},
      {"rainmeter.exe", "Rainmeter", "widgets / sensores"},
      {"aquasuite.exe", "aquasuite", "sensores"},
      {"hyperx ngenuity.exe", "HyperX NGENUITY", "periféricos"},
      {"wootility.exe", "Wootility", "periféricos"},
      {"elgato control center.exe", "Elgato Control Center", "periféricos"},
      {"streamdeck.exe", "Elgato Stream Deck", "periféricos"},
      {"capframex.exe", "CapFrameX", "medición de FPS"},
      {"presentmon.exe", "PresentMon (otro)", "medición de FPS"},
      {"intelpresentmon.exe", "Intel PresentMon", "medición de FPS"},
      {"frameview.exe", "NVIDIA FrameView", "medición de FPS"},
  };
  return kRows;
}

Json scan_pollers(const std::vector<norvane::ProcessInfo>& list, const std::unordered_set<std::uint32_t>& excluded) {
  Json found = Json::array();
  // Views into the static table's names, which stay valid because the table is never changed or
  // destroyed during the scan.
  std::unordered_set<std::string_view> names;
  for (const auto& p : list) {
    // Exclusion goes by process id, not by name, so another instance of the same program is still
    // reported.
    if (excluded.contains(p.pid)) continue;
    const std::string exe = norvane::ascii_lower(p.name);
    const auto& table = poller_table();
    const auto row = std::find_if(table.begin(), table.end(), [&](const PollerRow& r) { return r.exe == exe; });
    // The name is inserted only for a table match, and a repeat is skipped: lghub.exe and
    // lghub_agent.exe together give one "Logitech G HUB" entry. The first process in the list
    // order sets the entry's place and kind.
    if (row == table.end() || !names.insert(row->name).second) continue;
    Json entry = Json::object();
    entry["name"] = row->name;
    entry["kind"] = row->kind;
    found.push_back(std::move(entry));
  }
  return found;
}

// ---- the status keys -----------------------------------------------------------------------------

namespace {

// Without shared state, or when the setting is absent or not a boolean, the answer is false. The
// lock covers both the lookup and the read of the value it finds.
bool light_play_setting(EngineState& s) {
  if (!s.shared) return false;
  std::lock_guard lock(s.shared->settings_lock);
  const auto it = s.shared->settings.find("light_play");
  return it != s.shared->settings.end() && is_true(*it);
}

Json need_view(const EngineNeeds& n) {
  Json out = Json::object();
  out["fps"] = n.fps;
  out["cpu"] = n.cpu;
  out["temp"] = n.temp;
  out["gpu"] = n.gpu;
  out["procs"] = n.procs;
  out["net"] = n.net;
  return out;
}

Json pollers_view(EngineState& s, bool ui_recent, double now) {
  StatusViewsState& st = s.status;
  // A new scan needs a recent user interface and more than 10 s since the last one; otherwise the
  // previous list is returned unchanged.
  if (ui_recent && now - st.poller_scan_at > kPollerScanSecs) {
    st.poller_scan_at = now;
    std::unordered_set<std::uint32_t> excluded;
    // These ids come from an earlier diagnosis_view call, since add_status_views builds the
    // pollers before the diagnosis.
    for (const auto& [pid, name] : st.recognised) excluded.insert(pid);
    if (const std::uint32_t own_lhm = lhm_pid()) excluded.insert(own_lhm);
    st.pollers = scan_pollers(s.processes.list, excluded);
  }
  return st.pollers;
}

Json diagnosis_view(EngineState& s, const Json& snapshot, double now) {
  StatusViewsState& st = s.status;
  if (now - st.recognised_at > kRecognisedSecs) {
    const ProcessSnapshot labels = snapshot_processes(s.processes.list);
    // Cleared before refilling so that ids of ended processes do not stay behind; Windows can give
    // such an id to another program.
    st.recognised.clear();
    st.recognised.insert(labels.begin(), labels.end());
    st.recognised_at = now;
  }
  return live_diagnosis(snapshot, s.background_rows, s.gpu_rows,
                        s.game ? std::optional<std::string>(s.game->exe) : std::nullopt, st.recognised);
}

Json overlay_view() {
  if (const auto state = overlay_state()) return overlay_status_json(*state);
  Json out = Json::object();
  out["on"] = false;
  out["hotkey"] = "";
  out["err"] = nullptr;
  return out;
}

Json app_view(const EngineState& s) {
  Json out = Json::object();
  // A followed game takes precedence: the foreground program is reported only while no game is
  // followed.
  if (s.game || !s.foreground) {
    out["running"] = false;
    return out;
  }
  out["running"] = true;
  out["name"] = s.foreground->exe;
  out["pid"] = s.foreground->pid;
  out["path"] = s.foreground->path ? Json(*s.foreground->path) : Json(nullptr);
  return out;
}

}  // namespace

void add_status_views(EngineState& s, Json& snapshot, bool ui_recent, bool light, const EngineNeeds& needs) {
  // One time is used for all the views, so their interval checks within a call agree.
  const double now = norvane::now_unix_secs();
  snapshot["suite"] = s.footprint;
  const bool frames = is_true(member(member(snapshot, "fps"), "active"));
  // The frame classification runs only for a recent user interface with active frames and a frame
  // store; in other cases the key is present but null.
  snapshot["micro"] = ui_recent && frames && s.capture.hub ? micro_view(*s.capture.hub) : Json(nullptr);
  snapshot["spiketest"] = spiketest_view(now);
  Json light_view = Json::object();
  light_view["on"] = light_play_setting(s);
  // `on` is the stored setting, while `active` is the caller's current state; the two can differ.
  light_view["active"] = light;
  snapshot["light"] = std::move(light_view);
  snapshot["need"] = need_view(needs);
  snapshot["pollers"] = pollers_view(s, ui_recent, now);
  snapshot["interf"] = diagnosis_view(s, snapshot, now);
  snapshot["overlay"] = overlay_view();
  snapshot["ov"] = Json::array();
  snapshot["app"] = app_view(s);
}

}  // namespace tervalune
