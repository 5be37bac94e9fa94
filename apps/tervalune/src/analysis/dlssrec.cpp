/*
 * Turns the newest DLSS measurement into advice on which preset letter and which quality mode to
 * use. A table of upscaler costs lets dlss_recommendation swap one preset's cost for another's
 * inside the measured GPU time, which predicts frame rates for presets that have no measurement;
 * it then takes the first letter, in a fixed order, that comes close to the best. dlss_mode_limit
 * reuses that result's limit and the same frame-time model, but varies the render scale instead of
 * the preset. The shared state is the record in dlss_cell(), and a preset picked by hand is stored
 * there and silences dlss_fix_key.
 */
#include "analysis/dlssrec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "hardware/balance.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

// Upscaler cost in ms at 1920 × 1080, 2560 × 1440 and 3840 × 2160.
using CostRow = std::array<double, 3>;
struct CardCosts {
  // Must start with "rtx ": the name match cuts off the first four characters.
  const char* name;  // lower case, as matched
  double vram_gb;
  unsigned generation;
  // E and F share one row; J has none and is blended from ef and k.
  CostRow ef, k, l, m;
};

// Generations 20, 30, 40 and 50 each need at least one row, because the last fallback of
// gpu_preset_table indexes the middle candidate without testing for an empty list.
constexpr CardCosts kCards[] = {
    {"rtx 2080 ti", 11, 20, {0.41, 0.62, 1.3}, {1.16, 1.8, 3.5}, {3.51, 5.45, 10.6}, {1.95, 3.41, 7.51}},
    {"rtx 3060", 12, 30, {0.6, 0.98, 2.08}, {1.45, 2.39, 5.05}, {3.96, 6.53, 13.81}, {2.81, 5.05, 11.1}},
    {"rtx 3070", 8, 30, {0.43, 0.68, 1.4}, {0.93, 1.53, 3.17}, {2.43, 4.01, 8.3}, {1.74, 3.03, 6.56}},
    {"rtx 3080 ti", 12, 30, {0.3, 0.44, 0.87}, {0.65, 1.02, 2.06}, {1.67, 2.63, 5.32}, {1.19, 2.04, 4.35}},
    {"rtx 4070 ti", 12, 40, {0.26, 0.45, 1.02}, {0.56, 0.91, 1.97}, {0.9, 1.46, 3.18}, {0.68, 1.18, 2.74}},
    {"rtx 4080", 16, 40, {0.2, 0.33, 0.75}, {0.47, 0.71, 1.49}, {0.79, 1.19, 2.51}, {0.54, 0.92, 2.08}},
    {"rtx 4090", 24, 40, {0.17, 0.25, 0.53}, {0.38, 0.54, 1.06}, {0.59, 0.85, 1.67}, {0.41, 0.64, 1.39}},
    {"rtx 5070", 12, 50, {0.27, 0.43, 0.93}, {0.64, 1.02, 2.11}, {1.17, 1.87, 3.87}, {0.75, 1.33, 2.98}},
    {"rtx 5080", 16, 50, {0.2, 0.3, 0.62}, {0.46, 0.68, 1.31}, {0.78, 1.16, 2.24}, {0.49, 0.8, 1.74}},
    {"rtx 5090", 32, 50, {0.15, 0.22, 0.4}, {0.36, 0.49, 0.87}, {0.56, 0.77, 1.37}, {0.35, 0.51, 1.05}},
};

// The order in which predictions are listed. dlss_recommendation looks up each letter of its own
// order among these without checking the result, so both lists must hold the same letters.
constexpr const char* kLetters[] = {"E", "F", "J", "K", "L", "M"};

struct QualityMode {
  const char* name;
  double scale;
};
// Sorted from the highest render scale to the lowest; dlss_mode_limit relies on this to prefer the
// sharper mode.
constexpr QualityMode kModes[] = {
    {"Maximum Quality", 0.667}, {"Balanced", 0.58}, {"Maximum Performance", 0.5}, {"Ultra Performance", 0.333}};

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// Piecewise linear in the pixel count through the row's three resolutions. For the RTX 4090's K
// row, 2880000 pixels lie halfway between the first two: 0.38 + 0.16 / 2 = 0.46 ms.
double cost_at(const CostRow& c, double p) {
  if (p <= 3686400) {
    const double interpolated = c[0] + (c[1] - c[0]) * (p - 2073600) / 1612800;
    // Extending the line below 1080p can drive the cost towards zero or under it, so 80 % of the
    // pixel-proportional cost is the floor. For the RTX 3060's M row at a tenth of 1080p the line
    // gives 0.218 and the floor 0.225, so the floor wins.
    const double scaled = 0.8 * c[0] * p / 2073600;
    return std::isnan(scaled) ? interpolated : std::max(interpolated, scaled);
  }
  // The same slope continues beyond 3840 × 2160.
  return c[1] + (c[2] - c[1]) * (p - 3686400) / 4608000;
}

// A smooth maximum of two times that run in parallel: 10 and 5 give about 10.0, while 10 and 10
// give about 10.7, so balanced loads cost a little extra.
double pow10_norm(double a, double b) { return std::pow(std::pow(a, 10) + std::pow(b, 10), 0.1); }

// Matches either wording in any ASCII case; an absent mode counts as not ultra. The answer opens L
// and M to older cards and puts L before M.
bool ultra_mode(const DlssRenderContext& r) {
  const std::string mode = norvane::ascii_lower(r.mode.value_or(""));
  return contains(mode, "ultra rend") || contains(mode, "ultra perf");
}

// A rounded whole number, null when not finite.
Json whole(double v) {
  const double r = norvane::round_half_away(v);
  return std::isfinite(r) ? Json(norvane::saturate_i64(r)) : Json(nullptr);
}
// Null when not finite, as in `whole`. With 3 places 8.33349 becomes 8333.49, then 8333, then
// 8.333.
Json decimals(double v, int places) {
  const double f = std::pow(10.0, places);
  const double r = norvane::round_half_away(v * f) / f;
  return std::isfinite(r) ? Json(r) : Json(nullptr);
}

// Falls back to the pixel count of 2560 × 1440 unless both sides are known and positive.
double display_pixels(const DlssRenderContext& r) {
  if (r.width && r.height && *r.width > 0 && *r.height > 0) return *r.width * *r.height;
  return 3686400;
}

struct Prediction {
  std::string letter;
  double fps = 0;
  double cost = 0;
  bool measured = false;
  bool allowed = false;
};

}  // namespace

// Looks at the first "rtx" only, skips white space and counts the digits that follow. "RTX 4070
// Ti" gives 40; "RTX A4000" has a letter where the digits should start and gives 50.
unsigned rtx_generation(std::string_view gpu_name) {
  const std::string lower = norvane::ascii_lower(gpu_name);
  const std::size_t at = lower.find("rtx");
  if (at == std::string::npos) return 50;
  std::size_t i = at + 3;
  while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t' || lower[i] == '\n' || lower[i] == '\r' ||
                              lower[i] == '\v' || lower[i] == '\f'))
    ++i;
  std::size_t digits = 0;
  while (i + digits < lower.size() && lower[i + digits] >= '0' && lower[i + digits] <= '9') ++digits;
  if (digits != 4) return 50;
  return static_cast<unsigned>((lower[i] - '0') * 10 + (lower[i + 1] - '0'));
}

// Chooses a table row in three attempts: by model name, by nearest hardware score, then the middle
// row of the generation. Only the score match rescales the cost.
double gpu_preset_table(std::string_view letter, std::string_view gpu_name, std::optional<double> gpu_score,
                        double pixels) {
  const unsigned g = rtx_generation(gpu_name);
  // Generations without rows borrow the nearest end of the table: a 10 reads as 20, a 60 as 50.
  const unsigned wanted = g <= 20 ? 20 : (g == 30 || g == 40) ? g : 50;
  std::vector<const CardCosts*> candidates;
  for (const auto& row : kCards)
    if (row.generation == wanted) candidates.push_back(&row);

  const std::string lower = norvane::ascii_lower(gpu_name);
  const CardCosts* chosen = nullptr;
  double factor = 1;
  for (const CardCosts* row : candidates) {
    const std::string n = std::string(row->name).substr(4);
    // A variant must not take the plain model's costs: "rtx 4080 super" contains "4080" but is
    // refused here and goes on to the score match.
    if (!contains(lower, n) || contains(lower, n + " ti") || contains(lower, n + " super")) continue;
    // The longest matching name wins.
    if (!chosen || std::string_view(row->name).size() >= std::string_view(chosen->name).size()) chosen = row;
  }
  if (!chosen && gpu_score && *gpu_score > 0) {
    // The row whose own hardware score is closest to the card's; its cost scales by the ratio.
    double best_distance = 0, best_score = 0;
    for (const CardCosts* row : candidates) {
      const std::optional<double> score = score_by_name(gpu_score_table(), row->name, row->vram_gb);
      if (!score) continue;
      const double distance = std::abs(*score - *gpu_score);
      if (!chosen || distance < best_distance) {
        chosen = row;
        best_distance = distance;
        best_score = *score;
      }
    }
    // A weaker card pays more: a row scoring 100 against a card scoring 50 doubles the cost. The
    // clamp keeps a distant match from producing absurd times.
    if (chosen) factor = std::clamp(best_score / *gpu_score, 0.4, 3.0);
  }
  // With neither name nor score usable, a generation 40 card gets the second of its three rows,
  // the RTX 4080.
  if (!chosen) chosen = candidates[candidates.size() / 2];

  double cost = 0;
  // A letter not named in this chain is charged as M.
  if (letter == "E" || letter == "F")
    cost = cost_at(chosen->ef, pixels);
  else if (letter == "K")
    cost = cost_at(chosen->k, pixels);
  else if (letter == "L")
    cost = cost_at(chosen->l, pixels);
  else if (letter == "J") {
    // J sits 30 % of the way from E/F to K: 0.3 and 0.68 ms give 0.414 ms.
    const double ef = cost_at(chosen->ef, pixels);
    cost = ef + 0.3 * (cost_at(chosen->k, pixels) - ef);
  } else
    cost = cost_at(chosen->m, pixels);
  return cost * factor;
}

// Models a frame as scale × pow10_norm(c, GPU time), where c stands for the processor's side. The
// scale is fitted so that the newest measurement reproduces its own frame time.
Json dlss_recommendation(const DlssAnalysisState& s) {
  Json out = Json::object();
  if (s.armed)
    out["state"] = s.frames > 0 || s.cursor ? "recording" : "armed";
  else
    out["state"] = s.last ? "ready" : "armed";
  out["manual"] = s.manual ? Json(*s.manual) : Json(nullptr);
  out["rtx"] = contains(norvane::ascii_lower(s.gpu_name), "rtx");
  out["dlss"] = s.render.upscaler ? Json(norvane::iequals_ascii(*s.render.upscaler, "dlss")) : Json(nullptr);
  // Set before the early return because dlss_fix_key reads "rec" and "manual" without testing for
  // them.
  out["rec"] = nullptr;
  out["preds"] = Json::array();
  out["rec_s"] = whole(s.ft_sum / 1000);
  out["verify"] = s.armed && s.verify;
  if (!s.last || !s.meas.contains(*s.last)) return out;

  const DlssMeasurement& m = s.meas.at(*s.last);
  const double p = display_pixels(s.render);
  double c = 0;
  bool capped = false;
  // Bound by the graphics card: the processor's part is capped at 85 % of the frame so that the
  // GPU term stays dominant.
  if (m.gshare >= 0.6) {
    c = std::min(m.cpu, 0.85 * m.ft);
  } else {
    // A steady frame time with slack on both sides means something else holds the rate. With a
    // 16.7 ms frame, 9 ms GPU, 6 ms CPU and flat at 0.8, this is true.
    capped = m.flat >= 0.7 && m.gpu < 0.85 * m.ft && m.cpu < 0.95 * m.ft;
    // Otherwise the processor's side is taken as 90 to 100 % of the frame, even if its measured
    // time is lower.
    c = std::min(m.ft, std::max(m.cpu, 0.9 * m.ft));
  }
  const double b = pow10_norm(c, m.gpu);
  // With a 10 ms frame, 9.5 ms GPU and c = 6, b is about 9.51 and scale about 1.052.
  const double scale = m.ft / b;
  const bool ultra = ultra_mode(s.render);
  const unsigned g = rtx_generation(s.gpu_name);
  const auto cost = [&](std::string_view letter) { return gpu_preset_table(letter, s.gpu_name, s.render.gpu_score, p); };

  const double last_cost = cost(*s.last);
  std::vector<Prediction> preds;
  for (const char* letter : kLetters) {
    Prediction e;
    e.letter = letter;
    e.cost = cost(letter);
    if (auto it = s.meas.find(letter); it != s.meas.end()) {
      e.measured = true;
      e.fps = 1000 / it->second.ft;
    } else {
      // Replaces the current preset's cost with this one's: 9.5 - 0.68 + 0.8 = 9.62 ms. The 0.2 ms
      // floor keeps the time positive when the table's cost exceeds what was measured.
      const double est = std::max(m.gpu - last_cost + e.cost, 0.2);
      e.fps = 1000 / (pow10_norm(est, c) * scale);
    }
    const bool ef = e.letter == "E" || e.letter == "F";
    const bool lm = e.letter == "L" || e.letter == "M";
    // E and F need a measurement; L and M need one, an ultra mode or generation 40 and up; J and K
    // are open to all cards.
    e.allowed = ef ? e.measured : lm ? (e.measured || ultra || g >= 40) : true;
    preds.push_back(e);
  }
  // A predicted preset never beats a measured one that costs as much or less.
  for (Prediction& e : preds) {
    // Measured rates are never altered, so the outcome does not depend on the order of this loop.
    if (e.measured) continue;
    for (const Prediction& other : preds)
      if (other.measured && other.cost <= e.cost + 0.000000001) e.fps = std::min(e.fps, other.fps);
  }
  double best = 0;
  bool any = false;
  for (const Prediction& e : preds)
    if (e.allowed) {
      best = any ? std::max(best, e.fps) : e.fps;
      any = true;
    }
  const double ceiling_fps = any ? 0.95 * best : 0;

  const Prediction* rec = nullptr;
  // Under a cap the measured rate says nothing about the presets, so none is recommended.
  if (!capped) {
    const char* order[] = {"M", "L", "K", "J", "F", "E"};
    if (ultra) std::swap(order[0], order[1]);
    for (const char* letter : order) {
      const auto it = std::find_if(preds.begin(), preds.end(), [&](const Prediction& e) { return e.letter == letter; });
      if (it->allowed && it->fps >= ceiling_fps) {
        rec = &*it;
        break;
      }
    }
  }

  out["rec"] = rec ? Json(rec->letter) : Json(nullptr);
  Json list = Json::array();
  for (const Prediction& e : preds)
    if (e.allowed) list.push_back(Json{{"p", e.letter}, {"fps", whole(e.fps)}, {"measured", e.measured}});
  out["preds"] = std::move(list);
  out["rec_measured"] = rec && rec->measured;
  out["confidence"] = !rec ? "sin datos" : rec->measured ? "alta" : "estimada";
  out["cur"] = *s.last;
  out["cur_assumed"] = m.assumed;
  out["limit"] = capped ? "tope" : m.gshare >= 0.6 ? "gpu" : "cpu";
  out["gshare"] = whole(m.gshare * 100);
  // The rate left if the GPU took no time: c = 6 and scale 1.052 give about 158 fps.
  out["ceiling"] = whole(1000 / (c * scale));
  out["capped"] = capped;
  out["cpu_ms"] = decimals(m.cpu, 3);
  out["gpu_ms"] = decimals(m.gpu, 3);
  out["fps"] = whole(1000 / m.ft);
  out["low1"] = m.p99 > 0 ? whole(1000 / m.p99) : Json(0);
  out["spm"] = decimals(m.spm, 1);
  Json sp = Json::array();
  for (double v : m.sp) sp.push_back(whole(v * 100));
  out["sp"] = std::move(sp);
  return out;
}

Json dlss_recommendation_locked() {
  DlssCell& cell = dlss_cell();
  std::lock_guard g(cell.lock);
  return dlss_recommendation(cell.state);
}

// Accepts any JSON: a wrong shape gives an empty text, and a missing rate shows as a dash.
std::string dlss_preds(const Json& recommendation) {
  std::string out;
  if (!recommendation.is_object()) return out;
  auto it = recommendation.find("preds");
  if (it == recommendation.end() || !it->is_array()) return out;
  for (const Json& e : *it) {
    if (!e.is_object()) continue;
    const Json& p = e.contains("p") ? e["p"] : Json();
    if (p == "F") continue;
    const std::string letter = p.is_string() ? p.get<std::string>() : std::string();
    const Json& fps = e.contains("fps") ? e["fps"] : Json();
    const std::string fps_text = fps.is_number_integer() ? norvane::format_int(fps.get<long long>())
                                 : fps.is_number()        ? norvane::format_fixed(fps.get<double>(), 0)
                                                          : std::string("–");
    const bool measured = e.contains("measured") && e["measured"] == true;
    if (!out.empty()) out += " · ";
    out += norvane::fill_placeholders("{} ≈ {}{}", {letter, fps_text, measured ? " (medido)" : ""});
  }
  return out;
}

// Also nothing when there is no recommendation, as under a frame cap or before a measurement.
std::optional<std::string> dlss_fix_key() {
  const Json rec = dlss_recommendation_locked();
  if (!rec["manual"].is_null()) return std::nullopt;
  const Json& r = rec["rec"];
  if (!r.is_string() || r.get_ref<const std::string&>().empty()) return std::nullopt;
  return "nv_dlss_sr_" + norvane::ascii_lower(norvane::first_chars(r.get_ref<const std::string&>(), 1));
}

void apply_dlss_preset_rec(std::string_view fix_id) {
  std::string letter;
  if (fix_id == "nv_dlss_sr_rec") {
    letter = "R";
  } else if (fix_id.starts_with("nv_dlss_sr_") && fix_id.size() >= 12) {
    // The prefix is 11 characters long, so index 11 holds the letter; setting bit 0x20 lowers an
    // ASCII capital. Characters after it are ignored.
    const char c = static_cast<char>(fix_id[11] | 0x20);
    if (std::string_view("efjklm").find(c) != std::string_view::npos && (fix_id[11] & 0x80) == 0)
      letter = std::string(1, static_cast<char>(c - 'a' + 'A'));
  }
  // An unknown id leaves the record unchanged and unsaved.
  if (letter.empty()) return;
  DlssCell& cell = dlss_cell();
  std::lock_guard g(cell.lock);
  cell.state.manual = letter;
  dlss_state_save(cell.state);
}

void apply_dlss_preset(std::string_view) {
  // The record exists for the whole process; nothing else changes here.
  (void)dlss_cell();
}

std::optional<std::string> dlss_mode_limit(const DlssAnalysisState& s) {
  // When set, this mode decides alone: a known name is returned as it is, another gives nothing.
  if (s.umode) {
    for (const auto& mode : kModes)
      if (*s.umode == mode.name) return mode.name;
    return std::nullopt;
  }
  const auto& r = s.render;
  if (s.meas.empty() || !r.height || !(*r.height > 0) || !s.last || !s.meas.contains(*s.last)) return std::nullopt;
  const double h = *r.height;
  std::vector<const QualityMode*> candidates;
  // At 1440 lines the scale 0.5 gives 720 and stays, while 0.333 gives 479 and drops out. On
  // displays too low for any mode, Maximum Quality remains as the sole candidate.
  for (const auto& mode : kModes)
    if (mode.scale * h >= 715) candidates.push_back(&mode);
  if (candidates.empty()) candidates.push_back(&kModes[0]);

  const Json rec = dlss_recommendation(s);
  auto limit = rec.find("limit");
  if (limit == rec.end() || !limit->is_string()) return std::nullopt;
  // Rendering fewer pixels does not relieve the processor, so the sharpest candidate is the
  // answer.
  if (*limit == "cpu") return candidates.front()->name;
  if (*limit == "tope") return std::nullopt;

  const DlssMeasurement& m = s.meas.at(*s.last);
  // The scale arrives in percent; a missing one, or one of 5 % or less, is read as one half.
  const double current = r.scale && *r.scale / 100 > 0.05 ? *r.scale / 100 : 0.5;
  const double width = r.width ? *r.width : 16 * h / 9;
  const double upscale = gpu_preset_table(*s.last, s.gpu_name, r.gpu_score, width * h);
  // The limit is "gpu" here, so c and scale repeat that branch of dlss_recommendation and must
  // change with it.
  const double c = std::min(m.cpu, 0.85 * m.ft);
  const double scale = m.ft / pow10_norm(c, m.gpu);
  // Splits the GPU time in three: 30 % independent of resolution, the upscaler, which depends on
  // the output size, and the rest, which follows the rendered pixels.
  const double fixed = 0.3 * m.gpu;
  const double scaling = std::max(m.gpu - fixed - upscale, 0.2);
  std::vector<double> fps;
  for (const QualityMode* mode : candidates) {
    // Pixels grow with the square of the scale: from 0.5 to 0.667, q is 1.334 and the scaling part
    // grows 1.78 times.
    const double q = mode->scale / current;
    const double gpu = q * q * scaling + fixed + upscale;
    fps.push_back(1000 / (pow10_norm(gpu, c) * scale));
  }
  const double best = *std::max_element(fps.begin(), fps.end());
  // Candidates run from sharpest to coarsest, so the first within 5 % of the best rate keeps the
  // most detail.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (fps[i] >= 0.95 * best) return candidates[i]->name;
  return std::nullopt;
}

std::optional<std::string> dlss_mode_limit_locked() {
  DlssCell& cell = dlss_cell();
  std::lock_guard g(cell.lock);
  return dlss_mode_limit(cell.state);
}

}  // namespace tervalune
