/*
 * Collects frame events and notices, records them in the event ring and beeps for some of them; it
 * also fills in parts of the live fps object. take_queued_events empties the queues, delivers
 * ordinary frame events at once and parks hitches in s.stutter.held. Those later come through
 * deliver_hitch_events, which adds a probable cause before delivery. Both paths end in
 * record_event_and_beep; frame events pass the running recording first, while notices skip it.
 */
#include "engine/engine_events.h"

#include <cmath>
#include <mutex>
#include <thread>

#include "engine/stutcause.h"
#include "frames/recorder.h"
#include "norvane-core/desktop/beep.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"

namespace tervalune {

namespace {

constexpr double kDefaultCooldownSecs = 4.0;

// The launcher is a function-local static, built on first use; while it is empty, start_beep uses
// a real thread.
std::function<void(bool)>& beep_launcher() {
  static std::function<void(bool)> launcher;
  return launcher;
}

// A missing or non-numeric setting gives 4 s. A numeric one is used as it is, so 0 allows a beep
// for consecutive events.
double beep_cooldown(const Json& config) {
  if (!config.is_object()) return kDefaultCooldownSecs;
  const auto it = config.find("alert_beep_cooldown");
  if (it == config.end() || !it->is_number()) return kDefaultCooldownSecs;
  return it->get<double>();
}

bool beeps_wanted(EngineShared& shared) {
  std::lock_guard lock(shared.settings_lock);
  const auto it = shared.settings.find("alert_beep");
  return it != shared.settings.end() && it->is_boolean() && it->get<bool>();
}

void start_beep(bool hitch) {
  if (const auto& launcher = beep_launcher()) {
    launcher(hitch);
    return;
  }
  // The detached thread receives just a bool by value, so it depends on no engine state that could
  // go away before it ends.
  try {
    std::thread(beep_thread, hitch).detach();
  } catch (const std::system_error&) {
    // No thread for the tones: the event is recorded, it just stays silent.
  }
}

// A frame-store event (hitches with their rewritten text) goes to the running recording first.
void deliver_event(EngineState& s, const FrameEvent& e) {
  if (auto recorder = backend_recorder()) recorder_push_event(*recorder, e.level, e.text);
  record_event_and_beep(s, e.kind, e.level, e.text);
}

}  // namespace

void record_event_and_beep(EngineState& s, const std::string& kind, const std::string& level, const std::string& text) {
  // A clock below zero is raised to 0. std::max returns its first argument when that is NaN, so a
  // NaN time gets through and is stored as null.
  const double now = std::max(norvane::now_unix_secs(), 0.0);
  auto& ring = s.start.events;
  // Makes room for exactly one entry: a ring of 30 drops 1, one of 35 would drop 6, and the push
  // below brings it back to 30.
  if (ring.size() >= kEventRingSize) ring.erase(ring.begin(), ring.begin() + static_cast<long>(ring.size() - kEventRingSize + 1));
  Json event = Json::object();
  event["t"] = finite_or_null(now);
  event["kind"] = kind;
  event["level"] = level;
  event["text"] = text;
  ring.push_back(std::move(event));

  const double cooldown = beep_cooldown(s.config);
  const bool wanted = s.shared && beeps_wanted(*s.shared);
  // Recording is already done, so the cooldown silences events without losing them. With 4 s and a
  // beep at 100, an event at 103 is silent and one at 104 sounds.
  const double since = now - s.last_beep;
  // A comparison with NaN is false: no beep.
  if (!wanted || kind == "info" || !s.game || !(since >= cooldown)) return;
  // The time is taken before the beep starts, so a beep that gets no thread still uses up the
  // cooldown.
  s.last_beep = now;
  start_beep(kind == "hitch");
}

void beep_thread(bool hitch) {
  if (hitch) {
    norvane::play_beep(520, 140);
    return;
  }
  norvane::play_beep(1500, 70);
  norvane::play_beep(1500, 70);
}

void set_beep_launcher_for_tests(std::function<void(bool)> launcher) { beep_launcher() = std::move(launcher); }

void push_alert(std::vector<Json>& list, const std::string& level, std::string text) {
  Json row = Json::object();
  row["level"] = level;
  row["text"] = std::move(text);
  list.push_back(std::move(row));
}

std::vector<Json> keep_red_yellow_items(const Json* items) {
  std::vector<Json> out;
  if (!items || !items->is_array()) return out;
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    const auto level = item.find("level");
    if (level == item.end() || !level->is_string()) continue;
    const auto& l = level->get_ref<const std::string&>();
    if (l != "red" && l != "yellow") continue;
    const auto label = item.find("label");
    // A null stands in for a missing label, so the result keeps one element per red or yellow
    // item.
    out.push_back(label == item.end() ? Json(nullptr) : *label);
  }
  return out;
}

// The events are taken by value because their text is rewritten in place.
void deliver_hitch_events(EngineState& s, std::vector<FrameEvent> hitches, const Json& context) {
  // Each hitch carries its own frame record; one without keeps the reader's text.
  for (auto& e : hitches) {
    if (e.hitch) {
      const Json analysis = analyze_stutter(*e.hitch, context);
      // The analysis must hold "key", "cause" and "tip" as strings; get throws on another type.
      push_cause_entry(s.stutter, {analysis["key"].get<std::string>(), analysis["cause"].get<std::string>(), e.hitch->t,
                                   analysis["tip"].get<std::string>()});
      e.text = stutter_event_text(*e.hitch, analysis);
    }
    deliver_event(s, e);
  }
}

void take_queued_events(EngineState& s) {
  std::vector<FrameEvent> frame_events;
  if (s.capture.hub) {
    // Each hitch event carries its own record: the separate list is only emptied so it does not grow.
    (void)frame_hub_take_hitches(*s.capture.hub);
    frame_events = frame_hub_take_events(*s.capture.hub);
  }
  std::vector<Notice> notices;
  if (s.shared) {
    std::lock_guard lock(s.shared->notices_lock);
    // The swap empties the shared list in one short step, and the recording below runs without the
    // notices lock.
    notices.swap(s.shared->notices);
  }
  std::vector<FrameEvent> hitches;
  // Sorting by kind keeps the order within each group, but a hitch is delivered after later events
  // of other kinds from the same batch.
  for (auto& e : frame_events) {
    if (e.kind == "hitch")
      hitches.push_back(std::move(e));
    else
      deliver_event(s, e);
  }
  for (const auto& n : notices) record_event_and_beep(s, n.kind, n.level, n.text);
  // Hitches wait for the tick's stutter step (stutter_step), which analyses and delivers them.
  for (auto& h : hitches) s.stutter.held.push_back(std::move(h));
}

Json base_fps_object(EngineState& s) {
  if ((s.game || s.foreground) && s.capture.hub) return analyze_frames(*s.capture.hub);
  return Json{{"active", false}};
}

void add_generated_frames(Json& fps, std::optional<double> share) {
  // Written as a negated range so that a NaN share fails it and leaves the object untouched.
  if (!share || !(*share > 0.05 && *share < 0.95)) return;
  // Example: a share of 0.48 with avg10 at 144.4 gives gen_share 48 and real 75.1, because 144.4 ×
  // 0.52 = 75.088 is rounded to one decimal. Without a numeric avg10, real is null.
  const double s = *share;
  const double pct = norvane::round_half_away(s * 100.0);
  fps["gen_share"] = std::isfinite(pct) ? Json(norvane::saturate_i64(pct)) : Json(nullptr);
  const auto avg = fps.find("avg10");
  if (avg != fps.end() && avg->is_number())
    fps["real"] = finite_or_null(norvane::round_half_away(avg->get<double>() * (1.0 - s) * 10.0) / 10.0);
  else
    fps["real"] = nullptr;
}

// Either sign is enough: "est" as the source wins even over a measured device, and a missing or
// non-boolean device_measured counts as not measured.
bool input_lag_estimated(const Json& pc_latency, const Json& estimate) {
  const bool src_est = pc_latency.is_object() && pc_latency.contains("src") && pc_latency["src"] == "est";
  const bool measured = estimate.is_object() && estimate.contains("device_measured") &&
                        estimate["device_measured"].is_boolean() && estimate["device_measured"].get<bool>();
  return src_est || !measured;
}

}  // namespace tervalune
