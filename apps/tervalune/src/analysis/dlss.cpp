/*
 * Measures how the CPU and GPU work during one match, stores the result under the DLSS preset
 * letter in effect, and keeps it in a JSON file. dlss_analysis_tick drives the work: it decides
 * from server and match inputs whether a match is on, pulls new frames from the frame store into a
 * histogram, and turns that histogram into a measurement when the match ends. Shared state sits in
 * the single DlssCell, and functions that take a DlssAnalysisState expect its lock to be held
 * already. dlss_state_load has to run before saves and log lines have any effect, because it sets
 * the path.
 */
#include "analysis/dlss.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/capdeep.h"
#include "analysis/dlssrec.h"
#include "analysis/verdict.h"
#include "api/http.h"
#include "api/routes.h"
#include "base/app.h"
#include "frames/frames.h"
#include "frames/recorder.h"
#include "gamesettings/gameanalysis.h"
#include "gamesettings/nvdrs.h"
#include "overlay/aviso.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

constexpr const char* kFileName = "dlss_analisis.json";
constexpr const char* kLogName = "presentmon.log";

// The first character of a text (a whole UTF-8 sequence); nothing for an empty text or a non-text.
std::optional<std::string> first_char_of(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  std::string c = norvane::first_chars(v.get_ref<const std::string&>(), 1);
  if (c.empty()) return std::nullopt;
  return c;
}

// A null counts as missing here, which matters because finite_or_null writes null for numbers JSON
// cannot hold.
double number_or(const Json& obj, const char* key, double fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : fallback;
}

// Floating-point values are refused even when whole, so 3.0 gives nothing while 3 gives 3.
std::optional<std::uint64_t> non_negative_int(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<long long>() >= 0) return static_cast<std::uint64_t>(v.get<long long>());
  return std::nullopt;
}

// The three medians are required and their absence drops the entire entry; the other members fall
// back to defaults, so older or partial files still load.
std::optional<DlssMeasurement> measurement_from(const Json& m) {
  if (!m.is_object()) return std::nullopt;
  for (const char* k : {"cpu", "gpu", "ft"}) {
    auto it = m.find(k);
    if (it == m.end() || !it->is_number()) return std::nullopt;
  }
  DlssMeasurement out;
  out.cpu = m["cpu"].get<double>();
  out.gpu = m["gpu"].get<double>();
  out.ft = m["ft"].get<double>();
  if (auto it = m.find("frames"); it != m.end()) out.frames = non_negative_int(*it).value_or(0);
  out.ts = number_or(m, "ts", 0);
  if (auto it = m.find("assumed"); it != m.end() && it->is_boolean()) out.assumed = it->get<bool>();
  // Files from before the GPU share was kept: a frame time mostly spent on the GPU counts as GPU-bound.
  out.gshare = number_or(m, "gshare", out.gpu >= 0.9 * out.ft ? 1.0 : 0.0);
  out.flat = number_or(m, "flat", 0);
  out.p99 = number_or(m, "p99", 0);
  out.spm = number_or(m, "spm", 0);
  // Extra elements are ignored, and a missing or non-numeric one leaves its share at 0.
  if (auto it = m.find("sp"); it != m.end() && it->is_array())
    for (std::size_t i = 0; i < 3 && i < it->size(); ++i)
      if ((*it)[i].is_number()) out.sp[i] = (*it)[i].get<double>();
  return out;
}

// A finite number as it is, anything else as null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
// For example 12.3456 becomes 12346 after scaling and rounding, then 12.346.
Json three_decimals(double v) { return finite_or_null(norvane::round_half_away(v * 1000) / 1000); }
Json optional_text(const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); }

std::size_t bucket_of(double v) {
  if (!(v > 0)) return 0;  // negative values (and NaN) fall in the first bucket
  // The range check is done on the double, before the cast, because converting an infinite or huge
  // value to an integer is undefined. A time of 8.35 ms gives 417.5 and lands in bucket 417;
  // everything from about 99.98 ms up shares the last bucket.
  const double i = std::floor(v / kDlssBucketMs);
  return i >= static_cast<double>(kDlssBuckets - 1) ? kDlssBuckets - 1 : static_cast<std::size_t>(i);
}

// The middle of the bucket, so a percentile is within about 0.01 ms of the real time, except in
// the last bucket, which has no upper end.
double bucket_value(std::size_t i) { return (static_cast<double>(i) + 0.5) * kDlssBucketMs; }

// The value of the first bucket whose running count of series `k` reaches `target`; nothing when
// it never does.
std::optional<double> rank_value(const std::vector<DlssBucket>& hist, int k, std::uint64_t target) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < hist.size(); ++i) {
    sum += hist[i][k];
    // A target of 0 is met by the very first bucket, so callers have to handle an empty histogram
    // themselves.
    if (sum >= target) return bucket_value(i);
  }
  return std::nullopt;
}

// Half the frames rounded up: 5 frames give rank 3, 4 give rank 2, and 0 gives 0.
std::uint64_t median_rank(std::uint64_t frames) { return frames - frames / 2; }

// Only `text` is lowered, so `what` must be passed in lower case.
bool contains_ci(std::string_view text, std::string_view what) {
  return norvane::ascii_lower(text).find(what) != std::string::npos;
}

// The log lies beside the JSON file, so without a path nothing is logged.
void log_to(const DlssAnalysisState& s, std::string_view text) {
  if (s.path) norvane::append_log_line(s.path->parent_path() / kLogName, text);
}

std::string whole_secs(double ms) {
  const double secs = std::trunc(ms / 1000);
  return norvane::format_uint(norvane::saturate_u64(secs));
}

constexpr const char* kArmReply =
    "Listo: en tu próxima partida se analizará cómo trabajan tu CPU y tu GPU (al menos un par de minutos "
    "jugando; no se graba video) y después verás aquí el preset recomendado para tu PC.";

// The status line of the tick: what the advisor waits for, or what it records.
std::string status_text(const DlssAnalysisState& s, bool gate, bool rtx, bool dlss_ok, bool match_on,
                        const std::string& cur) {
  // The tests run from the broadest obstacle to the narrowest, and the first that applies is the
  // one shown.
  if (!gate) return "";
  if (!s.armed) return "ya hay análisis (pulsa «Analizar mi partida…» para repetir)";
  if (!rtx) return norvane::fill_placeholders("la tarjeta no es NVIDIA RTX ({})", {s.gpu_name});
  if (s.render.upscaler && !dlss_ok)
    return norvane::fill_placeholders("el juego no usa DLSS (escalado: {})", {*s.render.upscaler});
  // The changing seconds stay inside the parentheses on purpose: the tick compares only the text
  // before " (", so a running count does not add a log line per tick.
  if (match_on) return norvane::fill_placeholders("grabando ({} s de partida)", {whole_secs(s.ft_sum)});
  if (!cur.empty() && cur == s.cut_server) return "análisis cortado a los 15 min: esperando otro servidor";
  if (cur.empty()) return "esperando partida";
  return "servidor de partida detectado, esperando 45 s";
}

}  // namespace

// Bucket indexes are used without checking the vector's size, so it must have kDlssBuckets entries
// from the start.
DlssAnalysisState::DlssAnalysisState() : hist(kDlssBuckets, DlssBucket{0, 0, 0}) {}

DlssCell& dlss_cell() {
  static DlssCell* cell = new DlssCell;  // read by detached threads while the process exits
  return *cell;
}

std::atomic<bool>& dlss_review_request() {
  static std::atomic<bool> flag{false};
  return flag;
}

// ---- File ----------------------------------------------------------------------------------------

void dlss_fill_from_json(DlssAnalysisState& s, const std::optional<Json>& file) {
  // The saved members are reset first, so a missing or broken file leaves defaults and not a mix
  // of old and new values.
  s.meas.clear();
  s.last = s.umode = s.manual = s.notified = std::nullopt;
  s.armed = s.verify = false;
  s.fails = 0;
  s.auto_left = 0;
  s.vram_peak = std::nullopt;
  if (!file || !file->is_object()) return;
  const Json& f = *file;
  if (auto it = f.find("meas"); it != f.end() && it->is_object()) {
    for (auto m = it->begin(); m != it->end(); ++m) {
      // Keys are cut to one character; if two keys begin alike, the one visited later replaces the
      // other.
      auto key = first_char_of(Json(m.key()));
      if (!key) continue;
      if (auto meas = measurement_from(m.value())) s.meas[*key] = *meas;
    }
  }
  // Needs `meas` filled already: a last letter without a measurement is dropped.
  if (auto it = f.find("last"); it != f.end())
    if (auto c = first_char_of(*it); c && s.meas.contains(*c)) s.last = c;
  if (auto it = f.find("umode"); it != f.end() && it->is_string()) s.umode = it->get<std::string>();
  if (auto it = f.find("manual"); it != f.end()) s.manual = first_char_of(*it);
  if (auto it = f.find("notified"); it != f.end()) s.notified = first_char_of(*it);
  // Only files of the second format onwards record whether an analysis was armed or verifying.
  if (auto it = f.find("v"); it != f.end()) {
    if (auto v = non_negative_int(*it); v && *v >= 2) {
      if (auto a = f.find("armed"); a != f.end() && a->is_boolean()) s.armed = a->get<bool>();
      if (auto b = f.find("verify"); b != f.end() && b->is_boolean()) s.verify = b->get<bool>();
    }
  }
  // The cap comes before narrowing to eight bits; 300 would otherwise wrap to 44, while here it
  // becomes 9.
  if (auto it = f.find("fails"); it != f.end())
    if (auto n = non_negative_int(*it)) s.fails = static_cast<std::uint8_t>(std::min<std::uint64_t>(*n, 9));
  if (auto it = f.find("vram_peak"); it != f.end() && it->is_number()) {
    const double v = it->get<double>();
    if (std::isfinite(v) && v > 0) s.vram_peak = v;
  }
}

Json dlss_state_json(const DlssAnalysisState& s) {
  Json meas = Json::object();
  std::optional<double> done_at;
  for (const auto& [letter, m] : s.meas) {
    const double ts = norvane::round_half_away(m.ts);
    // Keeps the newest finite timestamp: measurements at 100 and 250 give 250, and no measurements
    // give 0 below. dlss_fill_from_json does not read it back.
    if (std::isfinite(ts)) done_at = std::max(done_at.value_or(ts), ts);
    Json sp = Json::array();
    for (double v : m.sp) sp.push_back(three_decimals(v));
    meas[letter] = Json{{"cpu", three_decimals(m.cpu)},     {"gpu", three_decimals(m.gpu)},
                        {"ft", three_decimals(m.ft)},       {"frames", m.frames},
                        {"ts", finite_or_null(ts)},         {"assumed", m.assumed},
                        {"gshare", three_decimals(m.gshare)}, {"flat", three_decimals(m.flat)},
                        {"p99", three_decimals(m.p99)},     {"spm", three_decimals(m.spm)},
                        {"sp", std::move(sp)}};
  }
  Json doc = Json::object();
  // The reader restores `armed` and `verify` only when this is at least 2.
  doc["v"] = 2;
  doc["armed"] = s.armed;
  doc["manual"] = optional_text(s.manual);
  doc["meas"] = std::move(meas);
  doc["last"] = optional_text(s.last);
  doc["notified"] = optional_text(s.notified);
  doc["verify"] = s.verify;
  doc["umode"] = optional_text(s.umode);
  doc["auto_left"] = s.auto_left;
  doc["fails"] = s.fails;
  doc["vram_peak"] = s.vram_peak ? finite_or_null(*s.vram_peak) : Json(nullptr);
  doc["done_at"] = done_at.value_or(0.0);
  return doc;
}

void dlss_state_save(const DlssAnalysisState& s) {
  if (!s.path) return;
  (void)norvane::save_json_atomic(*s.path, dlss_state_json(s));
}

// The disk is read before the lock is taken, so a slow read does not hold up other users of the
// record.
void dlss_state_load() {
  const std::filesystem::path path = norvane::data_dir() / kFileName;
  const std::optional<Json> file = norvane::read_json_file(path);
  DlssCell& cell = dlss_cell();
  std::lock_guard g(cell.lock);
  cell.state.path = path;
  dlss_fill_from_json(cell.state, file);
}

// ---- Operations ----------------------------------------------------------------------------------

void dlss_clear_recording(DlssAnalysisState& s) {
  // The histogram and `frames` must be cleared together: ranks are computed from `frames` and then
  // looked up in the counts, so a leftover in either would shift each median.
  std::fill(s.hist.begin(), s.hist.end(), DlssBucket{0, 0, 0});
  s.frames = 0;
  s.ft_sum = 0;
  s.gpu_bound = 0;
  s.spikes = {0, 0, 0};
}

// Discards earlier measurements, the manual choice and any partial recording, and gives a fresh
// set of attempts. The state is saved at once, so a restart before the next match still finds the
// advisor armed.
Json dlss_analyze_arm() {
  DlssCell& cell = dlss_cell();
  std::lock_guard g(cell.lock);
  DlssAnalysisState& s = cell.state;
  s.armed = true;
  s.fails = 0;
  s.umode = std::nullopt;
  s.auto_left = 0;
  s.manual = std::nullopt;
  s.meas.clear();
  s.last = std::nullopt;
  s.notified = std::nullopt;
  s.started = false;
  dlss_clear_recording(s);
  dlss_state_save(s);
  Json reply = Json::object();
  reply["ok"] = true;
  reply["msg"] = kArmReply;
  return reply;
}

void dlss_note_gpu_name_locked(DlssAnalysisState& s, const std::string& name) {
  // An uninformative name must not replace a known one, since the RTX test looks for "rtx" in the
  // stored name and would start to fail.
  if (name.empty() || name == "GPU") return;
  if (s.gpu_name != name) s.gpu_name = name;
}

void dlss_note_gpu_name(const std::string& name) {
  if (name.empty() || name == "GPU") return;
  DlssCell& cell = dlss_cell();
  std::lock_guard g(cell.lock);
  dlss_note_gpu_name_locked(cell.state, name);
}

void dlss_record_frame(DlssAnalysisState& s, const std::vector<double>& ft, const std::vector<std::optional<double>>& gb,
                       const std::vector<std::optional<double>>& cb) {
  // The thresholds come from the frames counted before this batch.
  std::optional<double> spike_at, gpu_at, cpu_at;
  // Below 600 counted frames a median is too unsteady to judge by, so the thresholds stay empty
  // and no spike is counted for the batch.
  if (s.frames >= 600) {
    const std::uint64_t target = median_rank(s.frames);
    if (auto v = rank_value(s.hist, 0, target)) spike_at = 2 * *v;
    if (auto v = rank_value(s.hist, 1, target)) gpu_at = 1.6 * *v;
    if (auto v = rank_value(s.hist, 2, target)) cpu_at = 1.6 * *v;
  }
  const std::size_t n = ft.size();
  // Frame i pairs with element i - (n - m) of a busy list of length m.
  const auto partner = [n](const std::vector<std::optional<double>>& list, std::size_t i) -> std::optional<double> {
    // With 5 frames and 3 busy values, frames 0 and 1 have no partner and frame 2 takes element 0;
    // with 7 values, frame 0 takes element 2. Comparing i + m with n avoids an unsigned
    // subtraction that would wrap.
    const std::size_t m = list.size();
    if (i + m < n) return std::nullopt;
    return list[i + m - n];
  };
  for (std::size_t i = 0; i < n; ++i) {
    const double t = ft[i];
    const std::optional<double> g = partner(gb, i), c = partner(cb, i);
    // A frame is counted in all three series or in none, so each series holds exactly `frames`
    // entries and one median rank serves them all. The first test also rejects NaN.
    if (!(t > 0 && t < 700) || !g || !c) continue;
    ++s.hist[bucket_of(t)][0];
    ++s.hist[bucket_of(*g)][1];
    ++s.hist[bucket_of(*c)][2];
    ++s.frames;
    s.ft_sum += t;
    if (*g >= 0.9 * t) ++s.gpu_bound;
    // Besides exceeding twice the median, a spike must last over 8 ms: at a median of 3 ms, a 7 ms
    // frame passes the first test but is not counted.
    if (!spike_at || !(t > *spike_at) || !(t > 8)) continue;
    const double part = 0.6 * t;
    // A side is blamed when it was busy for at least 60 % of the frame and over 1.6 times its own
    // median. With a GPU median of 6.01 ms the limit is 9.616, so a 20 ms spike with 14 ms of GPU
    // work counts for the GPU; with 10 ms of GPU and 11 ms of CPU work neither reaches 12 and it
    // goes to the third count. The GPU is tested first and wins when both qualify.
    if (*g >= part && gpu_at && *g > *gpu_at)
      ++s.spikes[1];
    else if (*c >= part && cpu_at && *c > *cpu_at)
      ++s.spikes[0];
    else
      ++s.spikes[2];
  }
}

// Reads the recording without changing it; the caller clears it afterwards.
DlssMeasurement gshare_percentile(const DlssAnalysisState& s, bool assumed, double now) {
  DlssMeasurement m;
  const std::uint64_t target = median_rank(s.frames);
  // With no frames the target 0 is "reached" nowhere: the medians are 100.
  const auto median = [&](int k) { return s.frames == 0 ? 100.0 : rank_value(s.hist, k, target).value_or(100.0); };
  m.ft = median(0);
  m.gpu = median(1);
  m.cpu = median(2);
  const double denom = static_cast<double>(std::max<std::uint64_t>(s.frames, 1));
  // Turns the ±2 % band into bucket indexes: a median of 8.33 ms spans 8.1634 to 8.4966 ms, which
  // is buckets 408 to 424. Both end buckets count whole.
  const std::size_t lo = static_cast<std::size_t>(std::max(0.0, std::floor(0.98 * m.ft / kDlssBucketMs)));
  const std::size_t hi = std::min<std::size_t>(static_cast<std::size_t>(std::max(0.0, std::floor(1.02 * m.ft / kDlssBucketMs))),
                                               kDlssBuckets - 1);
  std::uint64_t flat = 0;
  for (std::size_t i = lo; i <= hi && i < kDlssBuckets; ++i) flat += s.hist[i][0];
  m.flat = static_cast<double>(flat) / denom;
  // The rank is rounded up, so 3001 frames give 2971. The minimum of 1 keeps an empty histogram
  // from matching its first bucket; it then falls back to 100.
  const auto p99_rank = std::max<std::uint64_t>(
      static_cast<std::uint64_t>(std::ceil(0.99 * static_cast<double>(s.frames))), 1);
  m.p99 = rank_value(s.hist, 0, p99_rank).value_or(100.0);
  m.gshare = static_cast<double>(s.gpu_bound) / denom;
  const std::uint64_t total = s.spikes[0] + s.spikes[1] + s.spikes[2];
  // Spikes per minute of recorded frame time: 6 spikes in 120000 ms give 3. The tiny floor avoids
  // dividing by zero when nothing was recorded.
  m.spm = static_cast<double>(total) / std::max(s.ft_sum / 60000, 1e-9);
  // The shares add up to 1 when there were spikes and are all 0 when there were none.
  for (int k = 0; k < 3; ++k)
    m.sp[k] = static_cast<double>(s.spikes[k]) / static_cast<double>(std::max<std::uint64_t>(total, 1));
  m.frames = s.frames;
  m.ts = now;
  m.assumed = assumed;
  return m;
}

DlssOverride dlss_override_of(const std::optional<DlssDriverValues>& global, const DlssRenderContext& render) {
  // An explicit letter needs both the switch at 1 and a preset; a preset stored with the switch
  // off is ignored.
  if (global && global->override_on == 1u && global->preset) {
    const std::uint32_t p = *global->preset;
    constexpr std::pair<std::uint32_t, const char*> kLetters[] = {{5, "E"},  {6, "F"},  {10, "J"},
                                                                  {11, "K"}, {12, "L"}, {13, "M"}};
    for (const auto& [value, letter] : kLetters)
      if (p == value) return {letter, false};
    if (p >= 0xFFFF00u) {
      // The driver picks the preset: it follows the game's quality mode.
      const std::string mode = norvane::ascii_lower(render.mode.value_or(""));
      // The ultra modes must be tested first, because "ultra rendimiento" and "ultra performance"
      // also contain the words of the next test.
      if (contains_ci(mode, "ultra rend") || contains_ci(mode, "ultra perf")) return {"L", true};
      if (contains_ci(mode, "rendimiento") || contains_ci(mode, "performance")) return {"M", true};
      return {"K", true};
    }
  }
  // Reached when no session opened, the override is off, or the preset is neither a listed value
  // nor in the driver's-choice range. The letter is then guessed from the model name, with K when
  // that is unknown.
  return {render.model && contains_ci(*render.model, "cnn") ? "E" : "K", true};
}

DlssOverride read_dlss_override(const DlssAnalysisState& s) {
  std::optional<DlssDriverValues> global;
  if (auto session = open_drs_session()) {
    DlssDriverValues v;
    // A setting that is not found leaves its member empty, and dlss_override_of then reports the
    // letter as assumed.
    if (const DrsSettingRead r = drs_get_setting(*session, 0, 0x10E41E01); r.found) v.override_on = r.value;
    if (const DrsSettingRead r = drs_get_setting(*session, 0, 0x10E41DF3); r.found) v.preset = r.value;
    global = v;
  }
  return dlss_override_of(global, s.render);
}

Json dlss_letter_for_recording() {
  DlssCell& cell = dlss_cell();
  std::lock_guard g(cell.lock);
  const DlssAnalysisState& s = cell.state;
  const bool rtx = contains_ci(s.gpu_name, "rtx");
  // An unknown upscaler counts as DLSS, as it does in the tick; only a known different one rules
  // the letter out.
  const bool dlss = !s.render.upscaler || norvane::iequals_ascii(*s.render.upscaler, "dlss");
  if (!rtx || !dlss) return nullptr;
  // The assumed flag is dropped here, so a recording cannot tell a guessed letter from an explicit
  // one.
  return read_dlss_override(s).letter;
}

bool ngx_log_flag_set(const Json& settings) {
  if (!settings.is_object()) return false;
  if (auto it = settings.find("ngx_log_on"); it != settings.end() && norvane::json_truthy(*it)) return true;
  // The mere presence of this member is enough, whatever its value.
  return settings.contains("ngx_log_prev");
}

// ---- The engine's step ---------------------------------------------------------------------------

DlssTickInputs dlss_tick_inputs(const Json& snapshot, const Json& game_entry, bool match_in_progress,
                                const Json& hardware_gpu_name, FrameHub* frames) {
  DlssTickInputs in;
  // A missing member or a non-object yields a reference to a static null, so calls can be chained
  // through absent levels without throwing or leaving a dangling reference.
  const auto member = [](const Json& obj, const char* key) -> const Json& {
    static const Json kNull;
    if (!obj.is_object()) return kNull;
    auto it = obj.find(key);
    return it == obj.end() ? kNull : *it;
  };
  const Json& name = member(member(snapshot, "gpu"), "name");
  if (name.is_string())
    in.gpu_name = name.get<std::string>();
  else if (hardware_gpu_name.is_string())
    in.gpu_name = hardware_gpu_name.get<std::string>();
  const bool detected = !game_entry.is_null();
  const Json& cod = member(game_entry, "cod");
  // Without a game `cod` is true but `game` is false; an entry with "cod" false makes both false.
  // The tick relies on this difference to follow a tracked match while no game is detected.
  in.cod = !detected || cod.is_null() || cod == true;
  in.game = detected && in.cod;
  in.match_in_progress = match_in_progress;
  const Json& ip = member(member(member(snapshot, "server"), "server"), "ip");
  if (ip.is_string()) in.server_ip = ip.get<std::string>();
  in.frames = frames;
  return in;
}

DlssTickResult dlss_analysis_tick(double now, const DlssTickInputs& in) {
  DlssTickResult out;
  std::optional<AnalysisNotice> tips;
  DlssCell& cell = dlss_cell();
  std::lock_guard g(cell.lock);
  DlssAnalysisState& s = cell.state;

  dlss_note_gpu_name_locked(s, in.gpu_name);
  const bool gate = in.game;
  const bool tracked = in.cod && in.match_in_progress;
  const std::string cur = gate ? in.server_ip : std::string();

  // Server tracking.
  const bool changed = cur != s.server;
  if (changed) {
    s.server = cur;
    s.server_since = std::nullopt;
  }
  // The first tick that sees a server sets its start time, and later ticks keep it until the
  // server changes.
  s.server_since = cur.empty() ? std::nullopt : std::optional<double>(s.server_since.value_or(now));
  // The block on a cut server lasts only while the player stays on it; leaving, even to no server,
  // lifts it.
  if (!s.cut_server.empty() && s.cut_server != cur) s.cut_server.clear();

  // Is this tick part of a match? A server change during a match ends it on this tick.
  const bool ends_by_change = changed && s.in_match;
  bool match_on = false;
  // A tracked match needs no waiting time and may run without a known server. An untracked one is
  // inferred from the server alone and must have lasted 45 s: first seen at 1000, it counts from
  // 1045.
  if (tracked) {
    if (cur.empty() || ends_by_change)
      match_on = !ends_by_change;
    else
      match_on = cur != s.cut_server;
  } else if (s.server_since) {
    match_on = !(now - *s.server_since < 45 || ends_by_change) && cur != s.cut_server;
  }

  // An overlong measurement is cut and computed with what it has.
  bool cut = false;
  // The 900 s run from the first fed tick, not from the start of the match. Remembering the server
  // keeps the next tick from starting over on it, and turning `match_on` off sends this tick
  // through the end-of-match block.
  if (s.in_match && s.started_at && now - *s.started_at >= 900) {
    s.cut_server = cur;
    cut = true;
    match_on = false;
    log_to(s, "dlss: 15 minutos de análisis: se calcula con lo grabado");
  }

  const bool rtx = contains_ci(s.gpu_name, "rtx");
  const bool dlss_ok = !s.render.upscaler || norvane::iequals_ascii(*s.render.upscaler, "dlss");
  const bool feed = s.armed && gate && rtx && dlss_ok && match_on;

  // Status line: one log line each time its leading part changes.
  const std::string status = status_text(s, gate, rtx, dlss_ok, match_on, cur);
  const std::string key = status.substr(0, status.find(" ("));
  if (key != s.status_key) {
    s.status_key = key;
    if (!status.empty()) log_to(s, "dlss: " + status);
  }

  if (feed) {
    if (s.cursor) {
      // `cursor` advances by the whole batch, including frames that dlss_record_frame rejects,
      // since it counts positions in the store.
      if (auto batch = in.frames ? frame_store_frames_since(*in.frames, *s.cursor) : std::nullopt) {
        *s.cursor += batch->ft.size();
        dlss_record_frame(s, batch->ft, batch->gb, batch->cb);
        // Progress follows the recorded frame time, not the clock, because that sum is what the 90
        // s requirement tests.
        out.progress_done = banner_seconds(s.ft_sum / 1000);
      } else if (in.frames) {
        // Those frames left the store's ring: read on from the present.
        s.cursor = frame_store_total_frames(*in.frames);
      }
    } else {
      // The first fed tick only marks the current position, so frames from before the match are
      // left out; reading begins on the next tick.
      s.cursor = in.frames ? frame_store_total_frames(*in.frames) : 0;
      // If feeding pauses and resumes within a match, `started` is still set, so the banner is not
      // shown again and the 900 s limit is not restarted.
      if (!s.started) {
        s.started = true;
        s.started_at = now;
        out.progress_done = 0;
        out.progress_total = 90;
        out.banner = BannerChange::ShowAnalysis;
      }
    }
  } else {
    // Dropping the position makes a resumed recording begin at the present instead of reading the
    // frames of the pause.
    s.cursor = std::nullopt;
  }

  // End of a match.
  const bool now_in = match_on && gate;
  if (s.in_match && !now_in) {
    const bool armed_before = s.armed;
    if (s.armed)
      log_to(s, norvane::fill_placeholders("dlss: terminó la partida con {} s y {} cuadros grabados",
                                           {whole_secs(s.ft_sum), norvane::format_uint(s.frames)}));
    // Both minimums must hold. When they do not and the match was not cut, the recording is kept
    // and the next match adds to it: two matches of 50 s each can complete one measurement if they
    // reach 3000 frames together.
    if (s.ft_sum >= 90000 && s.frames >= 3000) {
      const DlssOverride o = read_dlss_override(s);
      // Replaces an earlier measurement of the same letter and leaves the other letters alone.
      s.meas[o.letter] = gshare_percentile(s, o.assumed, now);
      s.last = o.letter;
      s.armed = false;
      s.fails = 0;
      s.umode = std::nullopt;
      s.verify = false;
      dlss_clear_recording(s);
      dlss_review_request().store(true);
      const Json rec = dlss_recommendation(s);
      const Json& r = rec["rec"];
      if (r.is_string() && !r.get_ref<const std::string&>().empty()) {
        const std::string letter = norvane::first_chars(r.get_ref<const std::string&>(), 1);
        // A manual choice suppresses the suggestion, and so does a recommendation equal to the
        // letter just measured.
        if (!s.manual && letter != o.letter) {
          s.notified = letter;
          tips = AnalysisNotice::Recommendations;
        }
      }
      // Saved after `notified` is set, so the file holds the measurement and its notice together.
      dlss_state_save(s);
    }
    // Still armed after a cut means there was too little data; the partial recording is discarded
    // here, unlike after a short match.
    if (s.armed && cut) dlss_clear_recording(s);
    if (s.started) {
      out.banner = BannerChange::Clear;
      // Armed both before and after means no measurement was made, so the attempt counts as
      // failed; the third failure disarms the advisor.
      if (armed_before && s.armed) {
        // Stops at 255 so that the eight-bit counter cannot wrap to 0.
        if (s.fails < 255) ++s.fails;
        if (s.fails >= 3) {
          s.armed = false;
          s.verify = false;
          log_to(s, "dlss: 3 intentos sin completar: se deja de analizar");
        }
        dlss_state_save(s);
        out.notices.push_back(s.fails >= 3 ? AnalysisNotice::Stopped : cut ? AnalysisNotice::CutShort : AnalysisNotice::TooShort);
      } else if (armed_before) {
        out.notices.push_back(AnalysisNotice::Analyzed);
      } else {
        out.notices.push_back(cut ? AnalysisNotice::CutShort : AnalysisNotice::TooShort);
      }
    }
    // Added last so that the recommendation follows the notice about the measurement itself.
    if (tips) out.notices.push_back(*tips);
    s.started = false;
    s.started_at = std::nullopt;
  }
  // Written only now because the steps above compare against the previous tick's value.
  s.in_match = now_in;
  return out;
}

// Other modules reach the advisor through these hooks, so `app.routes` must exist before this
// runs, and the hooks take effect only once it has.
void attach_dlss(AppContext& app) {
  app.routes->attach(Method::Post, "/api/dlss/analizar", [](const RouteCall& c) { return c.json(dlss_analyze_arm()); });
  // The game settings' upscaler rating and target, and a recording's context, read the advisor.
  game_settings_neighbours().upscaler_mode_limit = [] { return dlss_mode_limit_locked(); };
  recorder_neighbours().dlss_letter = [] { return dlss_letter_for_recording(); };
  // The capture analysis (verdict and deep analysis, which reads the advisor's measurements) has
  // no attach of its own: the recorder's capture view gets it here.
  recorder_neighbours().verdict = [](const Json& capture) { return build_verdict(capture); };
  recorder_neighbours().deep_analysis = [](const Json& capture, bool english) { return analyze_capture(capture, english); };
}

void dlss_reset_for_tests() {
  DlssCell& cell = dlss_cell();
  std::lock_guard g(cell.lock);
  // The path is cleared too, so saves and log lines do nothing until a path is set again.
  cell.state = {};
  dlss_review_request().store(false);
}

}  // namespace tervalune
