/*
 * Rebuilds the advisor's state from its saved JSON and fills the process-wide record with it.
 * Parsing touches no shared data: small readers check each field's type first, so a bad field
 * falls back to its default, or drops its one measurement, while the rest is kept. Measurements
 * are read before the last preset because that preset counts only if it has one. The restore
 * parses first and takes the lock only to move the finished state in, so code holding the lock
 * sees the old record or the new one, not a mix.
 */
#include "dlss.h"

#include <cmath>

#include "datadir.h"
#include "text.h"

namespace tervalune {

namespace {

// The first character of a text (a whole UTF-8 sequence); nothing for an empty text or a non-text.
std::optional<std::string> first_char_of(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  std::string c = norvane::first_chars(v.get_ref<const std::string&>(), 1);
  if (c.empty()) return std::nullopt;
  return c;
}

double number_or(const Json& obj, const char* key, double fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : fallback;
}

// The unsigned test comes first so that values above the signed range are read intact. Negative
// integers, and floats such as 3.0, give nothing.
std::optional<std::uint64_t> non_negative_int(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<long long>() >= 0) return static_cast<std::uint64_t>(v.get<long long>());
  return std::nullopt;
}

std::optional<DlssMeasurement> measurement_from(const Json& m) {
  if (!m.is_object()) return std::nullopt;
  // These three times are required: one missing or non-numeric drops the whole measurement,
  // whereas the later fields fall back to defaults.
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
  if (auto it = m.find("sp"); it != m.end() && it->is_array())
    for (std::size_t i = 0; i < 3 && i < it->size(); ++i)
      if ((*it)[i].is_number()) out.sp[i] = (*it)[i].get<double>();
  return out;
}

}  // namespace

DlssCell& dlss_cell() {
  static DlssCell* cell = new DlssCell;  // read by detached threads while the process exits
  return *cell;
}

DlssAnalysisState dlss_state_from_json(const std::optional<Json>& file) {
  DlssAnalysisState s;
  if (!file || !file->is_object()) return s;
  const Json& f = *file;
  if (auto it = f.find("meas"); it != f.end() && it->is_object()) {
    for (auto m = it->begin(); m != it->end(); ++m) {
      auto key = first_char_of(Json(m.key()));
      if (!key) continue;
      // Keys are cut to their first character, so two keys that share it land in one entry and the
      // one iterated later wins.
      if (auto meas = measurement_from(m.value())) s.meas[*key] = *meas;
    }
  }
  if (auto it = f.find("last"); it != f.end())
    if (auto c = first_char_of(*it); c && s.meas.contains(*c)) s.last = c;
  if (auto it = f.find("umode"); it != f.end() && it->is_string()) s.umode = it->get<std::string>();
  if (auto it = f.find("manual"); it != f.end()) s.manual = first_char_of(*it);
  if (auto it = f.find("notified"); it != f.end()) s.notified = first_char_of(*it);
  // Only files of the second format onwards record whether an analysis was armed or verifying.
  if (auto it = f.find("v"); it != f.end() && it->is_number_integer() && it->get<long long>() >= 2) {
    if (auto a = f.find("armed"); a != f.end() && a->is_boolean()) s.armed = a->get<bool>();
    if (auto v = f.find("verify"); v != f.end() && v->is_boolean()) s.verify = v->get<bool>();
  }
  // The cap at 9 comes before the narrowing cast: 4294967296 becomes 9, where a bare cast to a
  // 32-bit unsigned would give 0. A negative or non-integer count leaves 0.
  if (auto it = f.find("fails"); it != f.end())
    if (auto n = non_negative_int(*it)) s.fails = static_cast<unsigned>(std::min<std::uint64_t>(*n, 9));
  if (auto it = f.find("vram_peak"); it != f.end() && it->is_number()) {
    const double v = it->get<double>();
    if (std::isfinite(v) && v > 0) s.vram_peak = v;
  }
  return s;
}

void restore_dlss_state() {
  auto state = dlss_state_from_json(norvane::read_json_file(norvane::data_dir() / "dlss_analisis.json"));
  DlssCell& cell = dlss_cell();
  std::lock_guard g(cell.lock);
  cell.state = std::move(state);
}

void dlss_reset_for_tests() {
  DlssCell& cell = dlss_cell();
  std::lock_guard g(cell.lock);
  cell.state = {};
}

}  // namespace tervalune
