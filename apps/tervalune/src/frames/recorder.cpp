/*
 * Collects frames, sensor snapshots and events of a play session in memory and turns them into a
 * stored capture. A start request puts an ActiveRecording into `Recorder::active`; pushes that
 * come before its start time are dropped. The set duration (checked as snapshots arrive) or a stop
 * request moves the recording out of `active` under `lock`, so a single caller gets to finish it,
 * and the slow work of building and writing the record runs without that lock. The last part
 * serves stored captures to the page, sharing one built reply among equal requests and keeping
 * recent ones until the file changes.
 */
#include "frames/recorder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "api/routes.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/cellcall.h"
#include "base/engine.h"
#include "devices/padtest.h"
#include "frames/capgz.h"
#include "frames/caplib.h"
#include "frames/capstats.h"
#include "frames/frames.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numbers.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::compensated_mean;
using norvane::compensated_sum;
using norvane::parse_number_text;
using norvane::py_builtin_str;
using norvane::round_half_even;

namespace {

constexpr const char* kBusy = "Ya hay una grabación en curso.";
// Begins with a space because recorder_begin appends it to the start message.
constexpr const char* kNoGame = " (el juego no está abierto: solo se grabarán sensores, sin FPS.)";

// NaN marks a missing value, so the per-frame lists keep one entry per frame; `widened` turns it
// back into nothing when the record is built.
float narrow(std::optional<double> v) {
  return v ? static_cast<float>(*v) : std::numeric_limits<float>::quiet_NaN();
}

// A number of a request field: booleans count as 1 / 0, numeric strings are read; else nothing.
std::optional<double> request_number(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_number_text(v.get_ref<const std::string&>());
  return std::nullopt;
}

// A sample value: doubles rounded to 2 decimals (null when not finite), everything else unchanged.
Json sample_value(const Json& v) {
  if (!v.is_number_float()) return v;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return nullptr;
  return round_half_even(d, 2);
}

// A missing key, or a parent that is not an object, gives a shared null, so lookups can be chained
// through absent levels without a check at each step. The result is a reference into `obj`: it
// must not outlive it, and a temporary must not be passed if the result is kept.
const Json& member(const Json& obj, std::string_view key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

Json object_or_empty(const Json& v) { return v.is_object() ? v : Json::object(); }

double number_or_zero(const Json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// The processor load left over for everything but the game, not below zero. Two integers stay an
// integer: 60 and 45 give 15. With a floating value on either side, 50.5 and 20 give 30.5. A
// missing game share counts as 0, so the whole load is then background; 30 and 45 give 0.0.
Json background_cpu(const Json& cpu_util, const Json& game_cpu_in) {
  const Json game_cpu = norvane::json_truthy(game_cpu_in) ? game_cpu_in : Json(0);
  if (cpu_util.is_number_integer() && game_cpu.is_number_integer()) {
    const long long d = cpu_util.get<long long>() - game_cpu.get<long long>();
    if (d > 0) return d;
    return 0.0;
  }
  const double d = number_or_zero(cpu_util) - number_or_zero(game_cpu);
  if (d > 0) return d;
  return 0.0;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed: std::tolower has undefined behaviour for negative values,
  // which the bytes of accented UTF-8 letters can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Writes `level` only when it returns true. Entries of another level, or without one, do not
// become events of the recording.
bool alert_level(const Json& item, std::string* level) {
  const Json& l = member(item, "level");
  if (!l.is_string()) return false;
  const auto& s = l.get_ref<const std::string&>();
  if (s != "yellow" && s != "red") return false;
  *level = s;
  return true;
}

// Appends the event unless the same key was seen within the last 5 seconds; refreshes the key.
void seen_event(ActiveRecording& a, const std::string& key, double elapsed, const std::string& level,
                std::string text) {
  auto it = a.alert_seen.find(key);
  if (it == a.alert_seen.end() || elapsed - it->second > 5.0) {
    Json ev = Json::object();
    ev["t"] = round_half_even(elapsed, 1);
    ev["level"] = level;
    ev["text"] = std::move(text);
    a.events.push_back(std::move(ev));
  }
  // Refreshed even when no event was added, so an alert that stays on gives one event and not one
  // every 5 seconds. Seen at 10, 12, 14 and 20 s, it is listed at 10 and at 20, because only the
  // last gap (6 s) is longer than 5.
  a.alert_seen[key] = elapsed;
}

// The total video memory in GB to one decimal: the GPU facts' bytes, else the snapshot's.
Json recording_vram_gb(BackendState& state, const Json& gpu_facts) {
  Json bytes = member(gpu_facts, "vram_total");
  if (!bytes.is_number() && state.engine_shared) {
    std::lock_guard g(state.engine_shared->snapshot_lock);
    bytes = member(member(state.engine_shared->snapshot.value(), "gpu"), "vram_total");
  }
  if (!bytes.is_number() || bytes.get<double>() == 0) return nullptr;
  // Multiplying by 2^-30 turns bytes into GB: 8589934592 bytes give 8.0. A total of zero counts as
  // unknown and gave null above.
  return round_half_even(bytes.get<double>() * std::ldexp(1.0, -30), 1);
}

}  // namespace

RecorderHandle recorder_new(const std::filesystem::path& data_dir, long long max_mb) {
  auto rec = std::make_shared<Recorder>();
  rec->folder = data_dir / "capturas";
  std::error_code ec;
  // The overload with an error code does not throw, so a folder that cannot be created does not
  // stop the recorder from being made.
  std::filesystem::create_directories(rec->folder, ec);
  rec->index_path = rec->folder / "indice.json";
  // Start, waiting and elapsed times all come from readings of this function, in Unix seconds, so
  // a replacement must keep one time base during a recording.
  rec->clock = [] { return norvane::now_unix_secs(); };
  rec->max_mb = max_mb;
  rec->keep_min = 3;
  rec->last = nullptr;
  return rec;
}

namespace {
std::mutex test_recorder_lock;
// Two kinds of empty: no value means the backend's recorder is used, while a value holding a null
// handle makes backend_recorder answer that there is none.
std::optional<RecorderHandle> test_recorder;
}  // namespace

RecorderHandle backend_recorder() {
  {
    std::lock_guard g(test_recorder_lock);
    if (test_recorder) return *test_recorder;
  }
  auto state = backend_state();
  return state && *state ? (*state)->recorder_cell.get() : nullptr;
}

void set_backend_recorder_for_tests(std::optional<RecorderHandle> recorder) {
  std::lock_guard g(test_recorder_lock);
  test_recorder = std::move(recorder);
}

// The callback runs while `event_lock` is held. The callers here raise events after releasing
// `rec.lock`, so a callback that asks for the recorder's state does not block on a lock its own
// thread holds.
void recorder_notify(Recorder& rec, std::string_view event) {
  std::lock_guard g(rec.event_lock);
  if (rec.on_event) rec.on_event(event);
}

bool recorder_is_recording(Recorder& rec) {
  // Also true while a delayed recording still waits for its start time.
  std::lock_guard g(rec.lock);
  return rec.active.has_value();
}

// The limit in seconds, or null for a recording that runs until it is stopped. Zero, false, NaN
// and unreadable text give null; other values are held between 5 and 1800: 3 gives 5.0, "90" gives
// 90.0 and 3600 gives 1800.
Json recording_duration_set(const Json& duration) {
  if (!duration.is_boolean() && !duration.is_number() && !duration.is_string()) return nullptr;
  const auto v = request_number(duration);
  if (!v || *v == 0 || std::isnan(*v)) return nullptr;
  if (*v > 1800) return 1800;
  return std::max(*v, 5.0);
}

// Unreadable, missing and negative delays mean an immediate start; there is no upper limit.
double recording_delay_secs(const Json& delay) {
  const auto v = request_number(delay);
  if (!v || std::isnan(*v)) return 0.0;
  return std::max(*v, 0.0);
}

std::string recording_label(const Json& name) {
  // Anything but a text gives an empty label; capture_record then names the capture by its start
  // time and capture_id uses the time alone. Blanks are trimmed before the cut, so they do not use
  // up the 60 characters.
  if (!name.is_string()) return {};
  return norvane::first_chars(norvane::trim_space(name.get_ref<const std::string&>()), 60);
}

// Reads "2560×1440", blanks around the numbers allowed, into w 2560 and h 1440. The separator is
// the multiplication sign, not the letter x; a text without it, with two of them, or with a side
// that is not an integer gives null.
Json display_size(const Json& res) {
  if (!res.is_string()) return nullptr;
  const std::string& text = res.get_ref<const std::string&>();
  const std::string_view times = "\u00d7";
  const auto at = text.find(times);
  // The sign takes more than one byte in UTF-8, so the search for a second one and the cut of the
  // height step over its full size.
  if (at == std::string::npos || text.find(times, at + times.size()) != std::string::npos) return nullptr;
  long long w = 0, h = 0;
  if (!norvane::parse_i64(norvane::trim_space(std::string_view(text).substr(0, at)), w) ||
      !norvane::parse_i64(norvane::trim_space(std::string_view(text).substr(at + times.size())), h))
    return nullptr;
  return Json{{"w", w}, {"h", h}};
}

Json capture_context(const CaptureContextInputs& in) {
  const bool inventory = norvane::json_truthy(in.inventory);
  // Where the facts come from, in order: the given facts when not empty, else three values drawn
  // from an inventory without an error, else nothing. In the last two cases the lookups below find
  // null for what is absent, so the context has the same keys in all three.
  Json facts = Json::object();
  if (in.facts.is_object() && !in.facts.empty()) {
    facts = in.facts;
  } else if (inventory && !norvane::json_truthy(member(in.inventory, "error"))) {
    Json primary = Json::object();
    if (const Json& mons = member(in.inventory, "monitors"); mons.is_array())
      for (const Json& m : mons)
        if (norvane::json_truthy(member(m, "primary"))) {
          primary = m;
          break;
        }
    facts = Json::object();
    facts["cpu"] = member(member(in.inventory, "cpu"), "name");
    facts["gpu_name"] = member(member(in.inventory, "gpu"), "name");
    facts["game_display"] = display_size(member(primary, "res"));
  }
  // Memory comes from the inventory even when the other facts do not, so it is null until an
  // inventory exists.
  const Json ram = inventory ? object_or_empty(member(in.inventory, "ram")) : Json::object();
  const Json& path = member(member(facts, "gamecfg"), "path");
  const std::string cfg = path.is_string() ? path.get<std::string>() : "";

  Json c = Json::object();
  c["cpu"] = member(facts, "cpu");
  const Json& gpu_name = member(facts, "gpu_name");
  c["gpu"] = norvane::json_truthy(gpu_name) ? gpu_name : member(in.gpu_facts, "name");
  if (!ram.empty()) {
    c["ram"] = Json::object();
    // The four keys are written even when the inventory lacks some, with null in their place.
    for (const char* k : {"gb", "type", "speed", "modules"}) c["ram"][k] = member(ram, k);
  } else {
    c["ram"] = nullptr;
  }
  c["gpu_vendor"] = member(facts, "gpu_vendor");
  c["driver"] = member(in.gpu_facts, "driver");
  c["os"] = member(facts, "os");
  c["max_hz"] = in.max_hz;
  c["vram_total_gb"] = in.vram_total_gb;
  c["game_running"] = in.game_running;
  const Json& settings = member(facts, "game_snapshot");
  // An empty object instead of null, so a reader can look up settings without testing for their
  // presence first.
  c["game_settings"] = norvane::json_truthy(settings) ? settings : Json::object();
  c["game"] = member(in.game_entry, "title");
  c["game_exe"] = member(in.game_entry, "name");
  const Json& caps = member(facts, "fps_caps");
  c["fps_caps"] = norvane::json_truthy(caps) ? caps : Json::object();
  c["display"] = member(facts, "game_display");
  c["render"] = member(facts, "render");
  // Keeps what follows the last backslash, so the capture holds the file name and not the folders:
  // "C:\juego\video.cfg" gives "video.cfg". A path without a backslash is kept whole.
  const auto slash = cfg.rfind('\\');
  c["game_config_file"] = slash == std::string::npos ? cfg : cfg.substr(slash + 1);
  c["lag_extra"] = in.lag_extra;
  return c;
}

Json recorder_begin(Recorder& rec, const Json& duration, const Json& delay, const Json& name, Json context,
                    bool game_running) {
  Json reply = Json::object();
  {
    std::lock_guard g(rec.lock);
    // The test and the assignment below share one hold of the lock, so of two starts at the same
    // moment one gets the busy reply. A recording that still waits for its delay counts as busy
    // too.
    if (rec.active) {
      reply["ok"] = false;
      reply["msg"] = kBusy;
      return reply;
    }
    ActiveRecording a;
    a.duration_set = recording_duration_set(duration);
    a.requested_at = rec.clock();
    a.label = recording_label(name);
    // Frames, samples and events are measured from this moment, not from the request: with a delay
    // of 5, what arrives in the first 5 seconds is dropped.
    a.start = a.requested_at + recording_delay_secs(delay);
    a.context = context.is_object() ? std::move(context) : Json::object();
    rec.active = std::move(a);
    reply["ok"] = true;
    reply["msg"] = norvane::json_truthy(delay) ? "Grabación programada." : "Grabando…";
  }
  // A closed game does not prevent the recording; it only adds a notice to the message.
  if (!game_running) reply["msg"] = reply["msg"].get<std::string>() + kNoGame;
  return reply;
}

// The controller-test summary a capture keeps: the controller's and the display's share of the
// input lag, with their texts; null when the test module gives no summary.
Json recording_lag_extras(BackendState& state, const Json& facts) {
  const auto pads = pad_state();
  if (!pads) return nullptr;
  // The display is taken from the live snapshot first and from the facts' game monitor second.
  // With neither, it stays empty and the panel lookup is called without a name.
  std::optional<std::string> monitor;
  if (state.engine_shared) {
    const auto snapshot = snapshot_handle(state.engine_shared);
    if (snapshot && snapshot->is_object()) {
      const auto measure = snapshot->find("measure");
      if (measure != snapshot->end() && measure->is_object()) {
        const auto device = measure->find("monitor_device");
        if (device != measure->end() && device->is_string()) monitor = device->get<std::string>();
      }
    }
  }
  if (!monitor && facts.is_object()) {
    const auto gm = facts.find("game_monitor");
    if (gm != facts.end() && gm->is_object()) {
      const auto name = gm->find("name");
      if (name != gm->end() && name->is_string()) monitor = name->get<std::string>();
    }
  }
  const Json devices = pad_devices_json(*pads);
  const Json panel = monitor_panel_info(*pads, monitor, state_max_hz(state));
  // Only the controller and display parts are kept, so the PC latency given is a plain 0.
  const auto summary = pad_result_text(0.0, devices, state_max_hz(state), panel);
  if (!summary) return nullptr;
  Json extras = Json::object();
  // The five keys are written even when the summary lacks some, so a kept capture has one shape.
  for (const char* key : {"device", "display", "device_txt", "display_txt", "device_measured"})
    extras[key] = summary->contains(key) ? (*summary)[key] : Json(nullptr);
  return extras;
}

Json api_record_start(BackendState& state, const Json& body) {
  const RecorderNeighbours& up = recorder_neighbours();
  // The capture context reads the PC inventory; without one yet it is computed in the background
  // for the next recording.
  const std::optional<Json> inventory =
      call_cell_or("RecorderNeighbours.cached_inventory", up.cached_inventory, std::nullopt);
  if (!inventory) call_cell("RecorderNeighbours.start_inventory_warmup", up.start_inventory_warmup);
  // The values used when the body is not an object: no time limit, no delay, no label.
  Json duration = nullptr, delay = 0, name = "";
  if (body.is_object()) {
    duration = body.contains("duration") ? body["duration"] : Json(nullptr);
    delay = body.contains("delay") ? body["delay"] : Json(0);
    name = body.contains("name") ? body["name"] : Json("");
  }
  {
    std::lock_guard g(state.record_request_lock);
    // The request is kept as it was sent, before the limits on duration and delay are applied in
    // recorder_begin.
    state.record_request = Json::object();
    state.record_request["duration"] = duration;
    state.record_request["delay"] = delay;
    state.record_request["name"] = name;
  }
  // The options become the preferences the page shows next time; the preferences' reply is not
  // this request's.
  if (state.engine_shared)
    call_cell("RecorderNeighbours.save_record_prefs", up.save_record_prefs, state.engine_shared,
              Json{{"rec_duration", norvane::json_truthy(duration) ? duration : Json(0)},
                   {"rec_delay", delay.is_null() ? Json(0) : delay}});
  CaptureContextInputs in;
  in.gpu_facts = gpu_info_or_empty(state);
  in.inventory = inventory.value_or(nullptr);
  in.vram_total_gb = recording_vram_gb(state, in.gpu_facts);
  const Json facts = review_info(state);
  in.lag_extra = recording_lag_extras(state, facts);
  // Empty facts are passed as null; capture_context then turns to the inventory.
  in.facts = facts.is_object() && !facts.empty() ? facts : Json(nullptr);
  const auto hz = state_max_hz(state);
  // An infinite or NaN rate has no JSON form, so it is kept as null.
  in.max_hz = hz && std::isfinite(*hz) ? Json(*hz) : Json(nullptr);
  in.game_running = game_running(state.engine_shared);
  in.game_entry = process_entry_copy(state.engine_shared).value_or(nullptr);
  Json context = capture_context(in);
  context["dlss_letter"] = call_cell_or("RecorderNeighbours.dlss_letter", up.dlss_letter, Json(nullptr));
  // The time this request was handled; a delay is not added to it.
  context["start_ts"] = norvane::now_unix_secs();
  const bool running = game_running(state.engine_shared);
  auto rec = state.recorder_cell.get();
  // The route already answers when there is no recorder, so this serves direct callers and a cell
  // emptied in the meantime.
  if (!rec) {
    Json reply = Json::object();
    reply["ok"] = false;
    reply["msg"] = kRecorderMissing;
    return reply;
  }
  return recorder_begin(*rec, duration, delay, name, std::move(context), running);
}

// Called per frame, so it does little more than append. The five lists `ft`, `gb`, `cb`, `cw` and
// `il` grow together under the lock, and index i is the same frame in each; a push added to one
// must be added to all.
void recorder_push_frame(Recorder& rec, const FrameSample& frame) {
  const double now = rec.clock();
  std::lock_guard g(rec.lock);
  if (!rec.active || now < rec.active->start) return;
  ActiveRecording& a = *rec.active;
  a.ft.push_back(static_cast<float>(frame.ft));
  a.gb.push_back(narrow(frame.gb));
  a.cb.push_back(narrow(frame.cb));
  a.cw.push_back(narrow(frame.cw));
  a.il.push_back(narrow(frame.il));
  // Latency is thinned to about one value in four frames, as only its mean is used. When every
  // frame has one, frames 1, 4, 8, 12 and so on are kept: at frame 4 the list holds 1 value and 4
  // / 4 is 1, so it passes; at frame 5 it holds 2 and is skipped. The list therefore does not line
  // up with the frames.
  if (frame.lat && a.lat.size() <= a.ft.size() / 4)
    a.lat.push_back(static_cast<float>(round_half_even(*frame.lat, 2)));
}

Json json_round_int(const Json& value) {
  // Halves go to the even neighbour (2.5 gives 2, 3.5 gives 4), and the saturating conversion
  // keeps a huge value within 64 bits. Booleans, texts and null give null.
  if (value.is_number_float()) return norvane::saturate_i64(round_half_even(value.get<double>()));
  if (value.is_number_integer()) return value;
  return nullptr;
}

// Replaces each number with '#', so an alert whose reading changes keeps one key for seen_event:
// "CPU a 91,5 °C" and "CPU a 92 °C" both become "CPU a # °C". One decimal part belongs to a
// number, so "1.2.3" becomes "#.#".
std::string alert_key(std::string_view text) {
  std::string out;
  auto digit = [&](std::size_t i) { return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!digit(i)) {
      out += text[i++];
      continue;
    }
    while (digit(i)) ++i;
    // The separator is taken only when a digit follows, so the full stop after "90." stays in the
    // key. `digit` checks the bound itself, which lets i + 1 lie past the end.
    if (i < text.size() && (text[i] == '.' || text[i] == ',') && digit(i + 1)) {
      ++i;
      while (digit(i)) ++i;
    }
    out += '#';
  }
  return out;
}

Json process_sample_rows(const Json& top, std::string_view game_name) {
  Json rows = Json::array();
  if (!top.is_array()) return rows;
  const std::string game = lower_ascii(game_name);
  for (const Json& p : top) {
    // Counts the rows kept, not the entries read, so leaving out the game does not cost a row.
    if (rows.size() >= 6) break;
    const Json& n = member(p, "name");
    // The comparison ignores ASCII case. An entry without a name compares as empty text, so it is
    // left out when the game's name is empty too.
    if (lower_ascii(n.is_string() ? n.get_ref<const std::string&>() : "") == game) continue;
    const Json& cpu = member(p, "cpu");
    Json cpu_v = nullptr;
    if (cpu.is_number_float()) {
      const double d = cpu.get<double>();
      if (std::isfinite(d)) cpu_v = round_half_even(d, 1);
    } else if (cpu.is_number_integer()) {
      cpu_v = cpu;
    }
    const Json& ram = member(p, "ram_mb");
    // A row is name, processor share, memory. An unknown share is null, while missing memory is 0.
    rows.push_back(Json::array({n, cpu_v, norvane::json_truthy(ram) ? json_round_int(ram) : Json(0)}));
  }
  return rows;
}

void record_sample(Recorder& rec, const Json& snapshot) {
  const double now = rec.clock();
  bool first = false;
  // A recording that reaches its limit is moved here and finished after the lock is released,
  // because finish_recording takes the same lock.
  std::optional<ActiveRecording> ended;
  {
    std::lock_guard g(rec.lock);
    if (!rec.active || now < rec.active->start) return;
    ActiveRecording& a = *rec.active;
    // The "start" event belongs to the first sample at or after the start time, not to the
    // request, so a delayed recording announces itself when it really begins.
    first = !a.started;
    a.started = true;
    for (const char* flag : {"overlay", "light"}) {
      const Json& on = member(member(snapshot, flag), "on");
      bool v = on.is_boolean() && on.get<bool>();
      // The flags are sticky: once an overlay or light mode was on during the recording, the
      // capture says so even if it was switched off before the end.
      if (const Json& was = member(a.kq_active, flag); was.is_boolean() && was.get<bool>()) v = true;
      a.kq_active[flag] = v;
    }
    const Json cpu = object_or_empty(member(snapshot, "cpu"));
    const Json gpu = object_or_empty(member(snapshot, "gpu"));
    const Json ram = object_or_empty(member(snapshot, "ram"));
    const Json inet = object_or_empty(member(member(snapshot, "net"), "inet"));
    const Json fps = object_or_empty(member(snapshot, "fps"));
    const double elapsed = now - a.start;

    Json s = Json::object();
    s["t"] = round_half_even(elapsed, 2);
    s["cpu_util"] = sample_value(member(cpu, "util"));
    s["cpu_temp"] = sample_value(member(cpu, "temp"));
    s["cpu_clock"] = sample_value(member(cpu, "clock"));
    s["cpu_power"] = sample_value(member(cpu, "power"));
    s["gpu_util"] = sample_value(member(gpu, "util"));
    s["gpu_temp"] = sample_value(member(gpu, "temp"));
    s["gpu_hotspot"] = sample_value(member(gpu, "hotspot"));
    s["gpu_clock"] = sample_value(member(gpu, "clock"));
    s["gpu_power"] = sample_value(member(gpu, "power"));
    const Json& vram = member(gpu, "vram_used");
    s["vram_gb"] = norvane::json_truthy(vram) ? sample_value(Json(number_or_zero(vram) * std::ldexp(1.0, -30)))
                                              : Json(nullptr);
    s["ram_pct"] = sample_value(member(ram, "pct"));
    s["ping"] = sample_value(member(inet, "last"));
    s["jitter"] = sample_value(member(inet, "jitter"));
    s["loss"] = sample_value(member(inet, "loss"));
    const Json& game = member(snapshot, "game");
    const Json game_cpu = member(game, "cpu");
    s["game_cpu"] = sample_value(game_cpu);
    s["srv_ping"] = sample_value(member(member(member(member(snapshot, "server"), "server"), "ping"), "last"));
    // The rate is stored only while the snapshot calls it active, so a number left from before
    // does not enter the capture.
    s["fps"] = norvane::json_truthy(member(fps, "active")) ? sample_value(member(fps, "now")) : Json(nullptr);
    s["bg_cpu"] = sample_value(background_cpu(member(cpu, "util"), game_cpu));
    const Json& top = member(snapshot, "top");
    // The process list is stored when it differs from the last one stored, so a sample without
    // `bg_top` means the list did not change or was not there. The comparison uses the whole
    // snapshot list, not the six rows kept.
    if (norvane::json_truthy(top) && (!a.last_top || *a.last_top != top)) {
      a.last_top = top;
      const Json& gname = member(game, "name");
      s["bg_top"] = process_sample_rows(top, gname.is_string() ? gname.get_ref<const std::string&>() : "");
    }
    const Json& cctx = member(snapshot, "cctx");
    for (const char* key : {"game_io", "dl_mbs", "vram_pct", "dpc_pct"}) {
      const Json& v = member(cctx, key);
      // These keys are left out when there is no number, unlike the values above, which are
      // written as null.
      if (v.is_number()) s[key] = sample_value(Json(v.get<double>()));
    }
    if (const Json& pc = member(cpu, "per_core"); pc.is_array() && !pc.empty()) {
      Json cores = Json::array();
      for (const Json& c : pc) cores.push_back(json_round_int(c));
      s["cores"] = std::move(cores);
    }
    if (const Json& split = member(cpu, "per_core_split"); split.is_array() && !split.empty()) {
      Json cores = Json::array();
      // Each entry is itself a list, of which the first number is kept; an empty or different
      // entry gives null, so the position still tells the core.
      for (const Json& c : split) cores.push_back(c.is_array() && !c.empty() ? json_round_int(c[0]) : Json(nullptr));
      s["cores_kq"] = std::move(cores);
    }
    a.samples.push_back(std::move(s));

    std::string level;
    if (const Json& alerts = member(snapshot, "alerts"); alerts.is_array()) {
      for (const Json& al : alerts) {
        if (!alert_level(al, &level)) continue;
        const Json& t = member(al, "text");
        const std::string text = t.is_string() ? t.get<std::string>() : "";
        seen_event(a, alert_key(text), elapsed, level, text);
      }
    }
    if (const Json& thr = member(gpu, "throttle"); thr.is_array()) {
      for (const Json& item : thr) {
        if (!alert_level(item, &level)) continue;
        const std::string label = py_builtin_str(member(item, "label"));
        // The prefix keeps these keys apart from those of the alerts above, which share the same
        // table.
        seen_event(a, "thr:" + label, elapsed, level, "GPU limitando reloj: " + label);
      }
    }
    // Checked after the sample was added, so the last sample lies at or just past the limit: with
    // a limit of 60 and snapshots at 59.6 and 60.6, the recording ends at 60.6. Since the test
    // sits here, a timed recording ends with a snapshot, not with a frame.
    if (a.duration_set.is_number() && a.duration_set.get<double>() != 0 && elapsed >= a.duration_set.get<double>()) {
      ended = std::move(rec.active);
      // Moving from an optional leaves it holding a moved-from value, so without the reset the
      // recorder would still count as recording.
      rec.active.reset();
    }
  }
  // Raised before finish_recording raises "stop", so the order holds even when one sample both
  // starts and ends a recording.
  if (first) recorder_notify(rec, "start");
  if (ended) (void)finish_recording(rec, std::move(*ended), false);
}

// The local start time, then the label with each run of other characters turned into one
// underscore: "Mapa 1 (noche)" adds "_Mapa_1_noche_". Letters and digits of any script are kept,
// as are '-' and '_'.
std::string capture_id(double start, std::string_view label) {
  std::string id = norvane::format_local_time(start, "%Y%m%d_%H%M%S");
  if (label.empty()) return id;
  id += '_';
  bool in_run = false;
  std::size_t i = 0;
  while (i < label.size()) {
    const std::size_t from = i;
    const char32_t c = norvane::next_utf8_char(label, i);
    if (norvane::uni_is_alphabetic(c) || norvane::uni_is_number(c) || c == '-' || c == '_') {
      // Copies the character's original bytes, so a letter of several bytes stays whole.
      id.append(label.substr(from, i - from));
      in_run = false;
    } else if (!in_run) {
      id += '_';
      in_run = true;
    }
  }
  return id;
}

namespace {

// These must match the keys record_sample writes; one that does not match gives no statistics and
// no error.
constexpr const char* kSensorKeys[] = {"cpu_util", "cpu_temp", "cpu_clock", "cpu_power", "gpu_util", "gpu_temp",
                                       "gpu_hotspot", "gpu_clock", "gpu_power", "vram_gb", "ram_pct", "ping",
                                       "jitter", "loss", "game_cpu", "srv_ping", "bg_cpu"};

std::optional<double> widened(float v, int decimals) {
  if (std::isnan(v)) return std::nullopt;
  // Rounding after the widening removes what the float storage added: 16.7 kept as a float widens
  // to 16.7000007..., and three decimals bring back 16.7.
  return round_half_even(static_cast<double>(v), decimals);
}

// Nothing and non-finite values become null, so the list keeps its length and stays aligned with
// the frame times. The items go straight into the underlying array, which allows reserving the
// space first.
Json optional_list(const std::vector<std::optional<double>>& values) {
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(values.size());
  for (const auto& v : values)
    if (v && std::isfinite(*v))
      items.emplace_back(*v);
    else
      items.emplace_back(nullptr);
  return out;
}

Json sensor_stats(const std::vector<Json>& samples) {
  Json out = Json::object();
  for (const char* key : kSensorKeys) {
    std::vector<const Json*> values;
    for (const Json& s : samples)
      if (auto it = s.find(key); it != s.end() && !it->is_null()) values.push_back(&*it);
    if (values.empty()) continue;
    std::vector<double> numbers;
    // `hi` and `lo` point at the samples' own values, so an integer reading is stored as an
    // integer and not as a double. A sensor with no reading in the whole recording gets no entry,
    // as the line above skips it.
    const Json* hi = values[0];
    const Json* lo = values[0];
    for (const Json* v : values) {
      numbers.push_back(number_or_zero(*v));
      if (!v->is_number()) continue;
      if (hi->is_number() && v->get<double>() > hi->get<double>()) hi = v;
      if (lo->is_number() && v->get<double>() < lo->get<double>()) lo = v;
    }
    const double avg = compensated_sum(numbers) / static_cast<double>(numbers.size());
    out[key] = Json{{"avg", std::isfinite(avg) ? Json(avg) : Json(nullptr)}, {"max", *hi}, {"min", *lo}};
  }
  return out;
}

}  // namespace

// Builds the whole document from the recording without changing it or taking a lock, so the caller
// must own `a` or keep others from writing to it.
Json capture_record(const ActiveRecording& a, const std::string& id, bool stopped_manually) {
  std::vector<double> ft;
  ft.reserve(a.ft.size());
  // Rounded before the statistics are computed, so these are computed from the same values the
  // capture stores.
  for (float v : a.ft) ft.push_back(round_half_even(static_cast<double>(v), 3));
  auto rounded = [](const std::vector<float>& list, int decimals) {
    std::vector<std::optional<double>> out;
    out.reserve(list.size());
    for (float v : list) out.push_back(widened(v, decimals));
    return out;
  };
  const auto gb = rounded(a.gb, 3), cb = rounded(a.cb, 3), cw = rounded(a.cw, 3), il = rounded(a.il, 2);

  // The length is the time of the last sample, not the limit that was set; without samples it is
  // 0.
  Json duration = 0;
  if (!a.samples.empty()) {
    const Json& t = member(a.samples.back(), "t");
    if (t.is_number_float())
      duration = std::isfinite(t.get<double>()) ? Json(round_half_even(t.get<double>(), 1)) : Json(nullptr);
    else if (t.is_number_integer())
      duration = t;
    else
      duration = nullptr;
  }
  Json latency = nullptr;
  if (!a.lat.empty()) {
    std::vector<double> lat(a.lat.begin(), a.lat.end());
    const double mean = compensated_mean(lat);
    if (std::isfinite(mean)) latency = mean;
  }

  Json r = Json::object();
  r["id"] = id;
  r["name"] = a.label.empty() ? norvane::format_local_time(a.start, "Captura %d/%m %H:%M:%S") : a.label;
  r["date"] = norvane::format_local_time(a.start, "%Y-%m-%d %H:%M:%S");
  r["duration_set"] = a.duration_set;
  r["duration"] = duration;
  r["stopped_manually"] = stopped_manually;
  r["stats"] = capture_frame_stats(ft, gb, il);
  r["sensor_stats"] = sensor_stats(a.samples);
  r["present_modes"] = a.present_modes;
  r["events"] = a.events;
  r["context"] = a.context;
  r["latency_avg"] = latency;
  Json ft_list = Json::array();
  auto& ft_items = ft_list.get_ref<Json::array_t&>();
  ft_items.reserve(ft.size());
  for (double v : ft)
    if (std::isfinite(v))
      ft_items.emplace_back(v);
    else
      ft_items.emplace_back(nullptr);
  r["ft"] = std::move(ft_list);
  r["gb"] = optional_list(gb);
  r["cb"] = optional_list(cb);
  // Written only when at least one frame has a value, while `gb`, `cb` and `il` are written even
  // when they hold nothing but null.
  if (std::any_of(cw.begin(), cw.end(), [](const auto& v) { return v.has_value(); })) r["cw"] = optional_list(cw);
  r["kq_active"] = a.kq_active;
  r["il"] = optional_list(il);
  r["sensors"] = a.samples;
  return r;
}

// Takes the recording by value, already removed from `active`, and must be called without
// `rec.lock`, which it takes to set `last`. It runs the compression and the file writing on the
// caller's thread.
Json finish_recording(Recorder& rec, ActiveRecording a, bool stopped_manually) {
  // Raised before the save, so listeners hear of the end even when writing fails.
  recorder_notify(rec, "stop");
  const std::string id = capture_id(a.start, a.label);
  const Json record = capture_record(a, id, stopped_manually);
  const std::string name = record["name"].get<std::string>();
  const std::size_t frames = a.ft.size();
  const auto saved = write_capture_gz(rec.folder, id, record,
                                      [&rec](const std::string& key, const Json& r) { update_capture_index(rec, key, r); });
  if (!saved) {
    // Nothing was stored: the last capture stays the one before, and no older one is deleted to
    // make room. A capture that ended by itself has nobody to reply to: the log tells it.
    std::string msg = "No se pudo guardar la captura: " + name + " (" + norvane::format_uint(frames) + " cuadros). " + saved.error();
    norvane::log_line(msg);
    return Json{{"ok", false}, {"msg", std::move(msg)}};
  }
  const int deleted = trim_captures(rec, id);
  {
    std::lock_guard g(rec.lock);
    // Set after the save succeeded, so the status names a capture that was really stored.
    rec.last = Json{{"id", id}, {"name", name}, {"frames", frames}};
  }
  Json reply = Json::object();
  reply["ok"] = true;
  std::string msg = "Captura guardada: " + name + " (" + std::to_string(frames) + " cuadros).";
  if (deleted > 0) {
    msg += ' ';
    msg += norvane::counted(static_cast<unsigned long long>(deleted), "Se borró {} captura antigua",
                            "Se borraron {} capturas antiguas");
    msg += " para no pasar de " + std::to_string(rec.max_mb) + " MB.";
  }
  reply["msg"] = std::move(msg);
  reply["id"] = id;
  return reply;
}

Json api_record_stop(Recorder& rec) {
  std::optional<ActiveRecording> a;
  {
    std::lock_guard g(rec.lock);
    // The recording leaves `active` under the lock, so when a stop meets the end by time, the
    // later of the two finds nothing and the capture is saved once.
    a = std::move(rec.active);
    rec.active.reset();
  }
  if (!a) return Json{{"ok", false}, {"msg", "No hay grabación activa."}};
  return finish_recording(rec, std::move(*a), true);
}

// Adds an event from elsewhere in the program. It does not pass through seen_event, so repeated
// texts are all kept; without a recording, or before its start time, the event is dropped.
void recorder_push_event(Recorder& rec, std::string_view level, std::string_view text) {
  const double now = rec.clock();
  std::lock_guard g(rec.lock);
  if (!rec.active) return;
  const double t = now - rec.active->start;
  if (t < 0) return;
  Json ev = Json::object();
  ev["t"] = round_half_even(t, 1);
  ev["level"] = std::string(level);
  ev["text"] = std::string(text);
  rec.active->events.push_back(std::move(ev));
}

Json recorder_status_json(Recorder& rec) {
  const double now = rec.clock();
  std::lock_guard g(rec.lock);
  Json out = Json::object();
  auto seconds = [](double v) -> Json {
    // Written as a negated test so that NaN gives 0 as well as negative values. With a start at
    // 100, a look at 97 gives waiting 3 and elapsed 0; at 104 it gives waiting 0 and elapsed 4.
    if (!(v > 0)) return 0;
    if (!std::isfinite(v)) return nullptr;
    return v;
  };
  if (!rec.active) {
    out["recording"] = false;
    out["last"] = rec.last;
    return out;
  }
  const ActiveRecording& a = *rec.active;
  out["recording"] = true;
  out["waiting"] = seconds(a.start - now);
  out["elapsed"] = seconds(now - a.start);
  out["duration"] = a.duration_set;
  out["frames"] = a.ft.size();
  out["name"] = a.label;
  out["last"] = rec.last;
  return out;
}

HttpReply capture_look_reply(const RouteCall& c, Recorder& rec) {
  const std::string id = c.query("id").value_or("");
  // The deep analysis writes its texts in the language this request asks for (the verdict is
  // translated with the rest of the reply), so the reply and the key it is kept under agree.
  const bool english = wants_english(c.request.headers);
  auto build_verdict = [cell = recorder_neighbours().verdict](const Json& capture) {
    return call_cell_or("RecorderNeighbours.verdict", cell, Json(nullptr), capture);
  };
  auto deep = [english, cell = recorder_neighbours().deep_analysis](const Json& capture) {
    return call_cell_or("RecorderNeighbours.deep_analysis", cell, Json(nullptr), capture, english);
  };
  // Device captures have no file handled here, so they go past the kept views and the waiting
  // below.
  if (capture_id_is_device(sanitize_capture_id(id))) return capture_view_reply(c, std::nullopt, build_verdict, deep);
  const std::filesystem::path file = capture_file_path(rec, id);
  // Taken before the file is read and compared again afterwards. Without a stamp nothing is shared
  // or kept, and the reply is built for this request alone.
  const auto before = norvane::file_stamp(file);
  // A capture of tens of megabytes takes seconds and hundreds of megabytes to read and analyse:
  // looks that arrive while one is built wait for it.
  std::optional<std::promise<std::shared_ptr<const HttpReply>>> building;
  if (before) {
    std::shared_future<std::shared_ptr<const HttpReply>> built_elsewhere;
    {
      std::lock_guard g(rec.views_lock);
      for (auto it = rec.views.begin(); it != rec.views.end(); ++it) {
        if (it->file != file || it->english != english || it->stamp != *before) continue;
        // Copied before the rotation, which moves the entries so that `it` no longer points at
        // this one. The entry found goes to the front, leaving the least recently used at the
        // back.
        auto reply = it->reply;
        std::rotate(rec.views.begin(), it, std::next(it));
        return respond_json_shared(std::move(reply));
      }
      for (const PendingLook& p : rec.pending_looks)
        if (p.file == file && p.english == english && p.stamp == *before) built_elsewhere = p.reply;
      // Registered in the same hold of the lock as the search, so of several equal looks exactly
      // one becomes the builder.
      if (!built_elsewhere.valid()) {
        building.emplace();
        rec.pending_looks.push_back(PendingLook{file, *before, english, building->get_future().share()});
      }
    }
    // Waits without `views_lock`, which the builder needs to finish. If the build failed, get()
    // throws the same exception here.
    if (built_elsewhere.valid()) return *built_elsewhere.get();
  }
  // The pending look goes once its reply (or its failure) is known, kept first when it is kept.
  const auto finish = [&](const std::function<void()>& keep) {
    if (!building) return;
    std::lock_guard g(rec.views_lock);
    // Keeping the view and removing the pending entry happen under one lock, so a look that comes
    // in between cannot miss both and build again.
    if (keep) keep();
    std::erase_if(rec.pending_looks, [&](const PendingLook& p) {
      return p.file == file && p.english == english && p.stamp == *before;
    });
  };
  HttpReply reply;
  try {
    std::optional<Json> record = read_capture_gz(file);
    if (record) record = upgrade_capture_stats(rec, std::move(*record), file);
    // The deep analysis of a capture does not read its verdict: both run at once.
    reply = capture_view_reply(c, std::move(record), build_verdict, deep, DeepAnalysis::Apart);
  } catch (...) {
    // The entry goes before the failure is passed on: looks already waiting get the exception, and
    // a new one starts a fresh build.
    finish({});
    if (building) building->set_exception(std::current_exception());
    throw;
  }
  // The body moves into a shared text, so this reply, the kept view and the waiting looks use the
  // same bytes without copying them.
  if (!reply.shared_body) reply.shared_body = std::make_shared<const std::string>(std::move(reply.body));
  reply.body.clear();
  // Kept only when the file did not change while it was read (an upgrade of its statistics
  // rewrites it: the next look reads the new file once).
  const bool kept = reply.status == 200 && before && norvane::file_stamp(file) == before;
  finish([&] {
    if (!kept) return;
    // An older view of the same file and language can no longer match its stamp, so it is removed
    // and does not take up a place.
    std::erase_if(rec.views, [&](const CaptureView& v) { return v.file == file && v.english == english; });
    rec.views.push_front(CaptureView{file, *before, english, reply.shared_body});
    if (rec.views.size() > kCaptureViewsKept) rec.views.pop_back();
  });
  if (building) {
    // What runs after the send (the release of the capture's document) belongs to this reply
    // alone: the looks that waited send the same bytes and nothing else.
    HttpReply shared = reply;
    shared.after_send = nullptr;
    building->set_value(std::make_shared<const HttpReply>(std::move(shared)));
  }
  return reply;
}

// One table for the whole process, made at first use. It is handed out by reference, so a cell set
// through it is seen by later calls.
RecorderNeighbours& recorder_neighbours() {
  static RecorderNeighbours cells;
  return cells;
}

void publish_frame_hints(const Json& hints, bool vsync) {
  auto hub = frame_hub();
  if (!hub) return;
  std::vector<Json> list;
  // Hints that are not an array clear the published list. The copy is made before the lock is
  // taken, so readers wait only for the move.
  if (hints.is_array()) list.assign(hints.begin(), hints.end());
  {
    std::lock_guard g(hub->fps_cap_hints_lock);
    hub->fps_cap_hints = std::move(list);
  }
  // The two values have separate locks, taken one after the other, so a reader may for a moment
  // see the new hints with the old vsync state.
  std::lock_guard g(hub->vsync_on_lock);
  hub->vsync_on = vsync;
}

void attach_recorder(AppContext& app) {
  BackendHandle backend = app.backend;
  app.routes->attach(Method::Post, "/api/record/start", [backend](const RouteCall& c) {
    // The recorder is looked up at each request and not when the routes are attached, so one that
    // is set later is still found.
    if (!backend || !backend->recorder_cell.get()) return c.unset();
    return c.json(api_record_start(*backend, c.body));
  });
  app.routes->attach(Method::Post, "/api/record/stop", [backend](const RouteCall& c) {
    auto recorder = backend ? backend->recorder_cell.get() : nullptr;
    if (!recorder) return c.unset();
    return c.json(api_record_stop(*recorder));
  });
  // The capture library's routes; an `id` that is missing or not a text is the empty text.
  using LibraryHandler = std::function<HttpReply(const RouteCall&, Recorder&)>;
  // Wraps a handler with the recorder lookup. The local handle keeps the recorder alive until the
  // handler returns, even if the cell is changed meanwhile.
  auto library = [backend](LibraryHandler handler) {
    return [backend, handler = std::move(handler)](const RouteCall& c) {
      auto recorder = backend ? backend->recorder_cell.get() : nullptr;
      if (!recorder) return c.unset();
      return handler(c, *recorder);
    };
  };
  app.routes->attach(Method::Get, "/api/captures",
                     library([](const RouteCall& c, Recorder& r) { return c.json(list_captures(r)); }));
  app.routes->attach(Method::Get, "/api/capture", library(capture_look_reply));
  app.routes->attach(Method::Get, "/api/capture.csv", library([](const RouteCall& c, Recorder& r) {
                       const std::string id = c.query("id").value_or("");
                       return capture_csv_reply(c, id, export_capture_csv(r, id));
                     }));
  app.routes->attach(Method::Post, "/api/capture/delete", library([](const RouteCall& c, Recorder& r) {
                       return c.json(delete_capture(r, c.text("id").value_or("")));
                     }));
  app.routes->attach(Method::Post, "/api/capture/rename", library([](const RouteCall& c, Recorder& r) {
                       // A missing name is passed on as null, which keeps it distinct from an
                       // empty text for rename_capture.
                       const Json name = c.body.is_object() && c.body.contains("name") ? c.body["name"] : Json();
                       return c.json(rename_capture(r, c.text("id").value_or(""), name));
                     }));
  app.routes->attach(Method::Post, "/api/capture/delete_all",
                     library([](const RouteCall& c, Recorder& r) { return c.json(delete_all_captures(r)); }));
}

}  // namespace tervalune
