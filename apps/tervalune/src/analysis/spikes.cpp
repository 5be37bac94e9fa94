// Spike classification over a run of frames.
#include "analysis/spikes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>

#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/text/numtext.h"

namespace tervalune {
namespace {

// Frames this long are loading pauses, not spikes, and do not count toward the duration.
constexpr double kPauseMs = 700.0;
// The first frames only fill the baseline window.
constexpr std::size_t kFirstJudgedFrame = 30;
constexpr std::size_t kWindowFrames = 120;
// The baseline and the busy medians are refreshed every this many frames, not on every frame.
constexpr std::size_t kRefreshEvery = 16;
// Of exceeding frames closer than this only the first is a spike.
constexpr std::size_t kMinSpikeGap = 3;
// Spike times beyond this many seconds after the first do not enter the period test.
constexpr double kPeriodHorizonSecs = 300.0;

struct Spike {
  const char* side;
  double time;  // s since the start of the run, the spike frame included
  double ft;
  double base;
};

struct WindowMedians {
  std::optional<double> gpu, cpu, wait;
};

Json rounded2(double x) {
  const double r = norvane::round_half_away(x * 100.0) / 100.0;
  return std::isfinite(r) ? Json(r) : Json(nullptr);
}

Json rounded2(std::optional<double> x) { return x ? rounded2(*x) : Json(nullptr); }

std::optional<double> value_at(BusySeries series, std::size_t i) {
  return i < series.size() ? series[i] : std::nullopt;
}

// The values a window keeps of frames [from, to), in order, carried along as the window slides:
// consecutive baseline windows share most of their frames, so a refresh removes the frames that
// left and inserts those that entered instead of selecting the median afresh. The median is the
// one `median_of` gives for the same values.
// keep(j) gives frame j's value when the window counts it.
template <class Keep>
class SlidingWindow {
 public:
  explicit SlidingWindow(Keep keep) : keep_(std::move(keep)) {}

  void move_to(std::size_t from, std::size_t to) {
    if (from < lo_ || to < hi_ || from >= hi_) {
      sorted_.clear();
      for (std::size_t j = from; j < to; ++j) insert(j);
    } else {
      for (std::size_t j = lo_; j < from; ++j) remove(j);
      for (std::size_t j = hi_; j < to; ++j) insert(j);
    }
    lo_ = from;
    hi_ = std::max(from, to);
  }
  std::optional<double> median() const {
    if (sorted_.empty()) return std::nullopt;
    const std::size_t mid = sorted_.size() / 2;
    if (sorted_.size() % 2 == 1) return sorted_[mid];
    return (sorted_[mid - 1] + sorted_[mid]) / 2;
  }

 private:
  Keep keep_;
  std::vector<double> sorted_;  // never NaN
  std::size_t lo_ = 0, hi_ = 0;

  void insert(std::size_t j) {
    if (const auto v = keep_(j)) sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), *v), *v);
  }
  void remove(std::size_t j) {
    if (const auto v = keep_(j)) {
      const auto at = std::lower_bound(sorted_.begin(), sorted_.end(), *v);
      if (at != sorted_.end() && !(*v < *at)) sorted_.erase(at);
    }
  }
};

// The median of the valid (present, finite, not negative) values of frames [from, to) of a series,
// cut at its end; nothing when fewer than half of the window's values are valid.
std::optional<double> window_median(BusySeries series, std::size_t from, std::size_t to) {
  to = std::min(to, series.size());
  if (from >= to) return std::nullopt;
  std::vector<double> valid;
  valid.reserve(to - from);
  for (std::size_t j = from; j < to; ++j) {
    const auto& v = series[j];
    if (v && std::isfinite(*v) && *v >= 0) valid.push_back(*v);
  }
  if (valid.size() * 2 < to - from) return std::nullopt;
  return median_of(std::move(valid));
}

// The rise of a series at frame i over its window median, when the series gives evidence.
std::optional<double> rise(BusySeries series, std::size_t i, std::optional<double> median) {
  const auto v = value_at(series, i);
  if (!v || !std::isfinite(*v) || !median) return std::nullopt;
  return *v - *median;
}

const char* spike_side(double excess, std::optional<double> dg, std::optional<double> dc, std::optional<double> dw) {
  const double half = excess / 2;
  if (dw) {
    if (dg && *dg >= half) return "gpu";
    if (dc && *dc >= half) return "cpu";
    if (*dw >= half) return "wait";
    return "unk";
  }
  if (dg && *dg >= half) return "gpu";
  if (!dc) return "unk";
  if (*dc >= half) return "cpu";
  // Neither busy time rose: the frame waited on something else.
  if (dg && *dg < 0.3 * excess && *dc < 0.3 * excess) return "wait";
  return "unk";
}

std::vector<Spike> find_spikes(std::span<const double> ft, BusySeries gb, BusySeries cb, BusySeries cw) {
  std::vector<Spike> spikes;
  double elapsed_ms = 0;
  std::optional<std::size_t> last_refresh, last_spike;
  double base = 0;
  // The busy medians belong to the window of the last refresh, but only a spike reads them: they
  // are found the first time one does.
  // GCC 12 false positive, as at the spike's read of the medians below.
  NORVANE_GCC_WARNING_OFF("-Wmaybe-uninitialized")
  std::optional<WindowMedians> medians;
  NORVANE_GCC_WARNING_ON
  std::size_t window_from = 0;
  SlidingWindow window([ft](std::size_t j) -> std::optional<double> {
    if (ft[j] < kPauseMs) return ft[j];
    return std::nullopt;
  });
  for (std::size_t i = 0; i < ft.size(); ++i) {
    const double f = ft[i];
    elapsed_ms += f;
    if (i < kFirstJudgedFrame || !std::isfinite(f) || f >= kPauseMs) continue;
    if (!last_refresh || i - *last_refresh >= kRefreshEvery) {
      window_from = i > kWindowFrames ? i - kWindowFrames : 0;
      window.move_to(window_from, i);
      base = window.median().value_or(f);
      medians.reset();
      last_refresh = i;
    }
    if (!(base > 0) || !(f > std::max(1.4 * base, base + 2.0))) continue;
    if (last_spike && i - *last_spike < kMinSpikeGap) continue;
    if (!medians)
      medians = WindowMedians{window_median(gb, window_from, *last_refresh), window_median(cb, window_from, *last_refresh),
                              window_median(cw, window_from, *last_refresh)};
    const double excess = f - base;
    // GCC 12 false positive: a spike reads the medians only after they are found above.
    NORVANE_GCC_WARNING_OFF("-Wmaybe-uninitialized")
    const char* side = spike_side(excess, rise(gb, i, medians->gpu), rise(cb, i, medians->cpu), rise(cw, i, medians->wait));
    NORVANE_GCC_WARNING_ON
    spikes.push_back({side, elapsed_ms / 1000.0, f, base});
    last_spike = i;
  }
  return spikes;
}

struct Resultant {
  double length = 0;  // R(T)
  double c = 0, s = 0;
};

Resultant resultant(const std::vector<double>& times, double period) {
  Resultant r;
  const double w = 2 * std::numbers::pi / period;
  for (double t : times) {
    r.c += std::cos(w * t);
    r.s += std::sin(w * t);
  }
  r.length = std::sqrt(r.c * r.c + r.s * r.s) / static_cast<double>(times.size());
  return r;
}

struct Periodicity {
  double period = 0;
  double regular = 0;
};

// Whether the spike times fall on a fixed grid: a scan of trial periods by the mean resultant
// length of the spike phases, a finer look around the best one, then a count of the spikes that
// sit on the grid it gives.
std::optional<Periodicity> find_period(const std::vector<Spike>& spikes) {
  if (spikes.size() < 6) return std::nullopt;
  std::vector<double> times;
  for (const Spike& s : spikes) {
    const double t = s.time - spikes.front().time;
    if (t <= kPeriodHorizonSecs) times.push_back(t);
  }
  // Spike times are not finite after an infinite or NaN frame time: none of them can be placed.
  if (times.empty()) return std::nullopt;
  const double n = static_cast<double>(times.size());
  const double span = times.back();
  if (!(span >= 2.0)) return std::nullopt;

  const double t_max = std::min(span / 4, 5.0);
  std::vector<std::pair<double, double>> scan;  // (T, R(T))
  for (double T = 0.2; T <= t_max; T += std::max(T * T / (8 * span), 0.0005)) scan.emplace_back(T, resultant(times, T).length);
  double r_max = 0;
  for (const auto& [T, r] : scan) r_max = std::max(r_max, r);
  if (scan.empty() || r_max < std::max(2.2 / std::sqrt(n), 0.5)) return std::nullopt;

  double v0 = 0;
  for (const auto& [T, r] : scan)
    if (r >= 0.9 * r_max) v0 = std::max(v0, T);
  double v = v0, best = resultant(times, v0).length;
  for (double T = 0.98 * v0; T <= 1.02 * v0; T += 0.0005 * v0) {
    const double r = resultant(times, T).length;
    if (r > best) {
      best = r;
      v = T;
    }
  }

  const Resultant at_v = resultant(times, v);
  const double offset = v * std::atan2(at_v.s, at_v.c) / (2 * std::numbers::pi);
  std::size_t hits = 0;
  std::set<double> cycles;
  for (double t : times) {
    const double x = (t - offset) / v;
    const double m = norvane::round_half_away(x);
    if (std::fabs(x - m) <= 0.12) {
      ++hits;
      cycles.insert(m);
    }
  }
  const double h = static_cast<double>(hits);
  if (hits < 6 || h / n < 0.6 || static_cast<double>(cycles.size()) / std::max(span / v, 1.0) < 0.3) return std::nullopt;
  return Periodicity{v, h / n};
}

// The dominant side among the spikes whose side is known; ties go to "cpu" over "gpu" and to
// "wait" over either, and no side with at least half of them is "mixed".
const char* dominant_side(long long gpu, long long cpu, long long wait) {
  const long long total = gpu + cpu + wait;
  if (total == 0) return "unk";
  const char* leader = "gpu";
  long long count = gpu;
  if (cpu >= count) leader = "cpu", count = cpu;
  if (wait >= count) leader = "wait", count = wait;
  return static_cast<double>(total) / 2 > static_cast<double>(count) ? "mixed" : leader;
}

}  // namespace

std::optional<double> median_of(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  // NaN last, so the order stays a strict weak one. Selection, not a full sort: the baseline
  // windows are refreshed many times per run.
  auto less = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
  const std::size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end(), less);
  if (values.size() % 2 == 1) return values[mid];
  const double below = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), less);
  return (below + values[mid]) / 2;
}

std::vector<double> spike_frame_times(std::span<const double> frame_ms) {
  // Which frames are spikes does not depend on the busy series; only their sides do.
  std::vector<double> out;
  for (const Spike& s : find_spikes(frame_ms, {}, {}, {})) out.push_back(s.ft);
  return out;
}

Json classify_spikes(std::span<const double> frame_ms, BusySeries gpu_busy, BusySeries cpu_busy, BusySeries cpu_wait) {
  std::vector<double> below_pause;
  double covered_ms = 0;
  for (double f : frame_ms) {
    if (f < kPauseMs) {
      covered_ms += f;
      below_pause.push_back(f);
    }
  }
  const double dur = covered_ms / 1000.0;
  const Json dur_rounded = rounded2(dur);

  const std::vector<Spike> spikes = find_spikes(frame_ms, gpu_busy, cpu_busy, cpu_wait);
  long long gpu = 0, cpu = 0, wait = 0, unk = 0;
  std::vector<double> extras, times;
  for (const Spike& s : spikes) {
    const std::string_view side = s.side;
    (side == "gpu" ? gpu : side == "cpu" ? cpu : side == "wait" ? wait : unk) += 1;
    extras.push_back(s.ft - s.base);
    times.push_back(s.ft);
  }
  const auto periodic = find_period(spikes);
  const long long n = static_cast<long long>(spikes.size());

  Json out = Json::object();
  out["n"] = n;
  out["dur"] = dur_rounded;
  out["per_10s"] = dur_rounded.is_number() && dur_rounded.get<double>() > 0
                       ? rounded2(static_cast<double>(n) * 10.0 / dur)
                       : Json(nullptr);
  out["period"] = periodic ? rounded2(periodic->period) : Json(nullptr);
  out["regular"] = periodic ? rounded2(periodic->regular) : Json(nullptr);
  out["sides"] = Json{{"gpu", gpu}, {"cpu", cpu}, {"wait", wait}, {"unk", unk}};
  out["side"] = dominant_side(gpu, cpu, wait);
  out["extra_ms"] = rounded2(median_of(std::move(extras)));
  out["ft_ms"] = rounded2(median_of(std::move(times)));
  out["med"] = rounded2(median_of(std::move(below_pause)));
  out["has_cw"] = std::any_of(cpu_wait.begin(), cpu_wait.end(), [](const auto& v) { return v.has_value(); });
  return out;
}

}  // namespace tervalune
