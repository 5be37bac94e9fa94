// Frame store, live frame statistics and the bottleneck verdict.
#include "frames/frames.h"

#include <algorithm>
#include <cmath>

#include "norvane-core/system/clock.h"
#include "norvane-core/system/setonce.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::compensated_mean;

namespace {

// Keeps incoming frames in rings and running totals, and turns them into live figures. A pushed
// batch enters the store under its lock; after that the listeners get samples and hitch events are
// queued, under locks of their own. analyze_frames copies what it needs while holding the store
// lock and calculates on the copies. It also writes back the recent median, and store_frame judges
// stutters and hitches only once that median is set. Events and hitch records wait in bounded
// lists until they are taken.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Width of a histogram bucket. A frame of 16.72 ms gives 334.4, so it lands in bucket 334, which
// build_session later reads as its centre, 16.725 ms.
constexpr double kBucketMs = 0.05;
// Frames too long for the histogram are kept one by one up to this many; further ones still count
// in the frame total and the time sum.
constexpr std::size_t kHistOverLimit = 5000;
// Present-mode and FrameType texts are few (a handful per game); a stream that keeps inventing
// new ones stops adding them here instead of growing without end.
constexpr std::size_t kTextLimit = 4096;
// Events and hitch records wait for the engine, which takes them every tick; without one they do
// not pile up for ever.
constexpr std::size_t kPendingLimit = 1000;
// Hitches closer than this to the previous one belong to its episode.
constexpr double kHitchEpisodeGapSecs = 0.5;

norvane::SetOnceCell<FrameHub> g_hub_cell;

// JSON has no NaN or infinity, so a missing measurement or a division by zero becomes null.
Json num_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Neumaier's compensated running sum, the same steps as compensated_sum.
struct CompensatedSum {
  // s is the plain sum, c the digits that rounding took from it. The store keeps both between
  // frames, so the sum can be resumed from them.
  double s = 0, c = 0;
  void add(double x) {
    const double t = s + x;
    // The larger operand survives the addition, so the loss is worked out from the smaller one:
    // adding 1 to 1e16 leaves s unchanged and puts the 1 into c.
    if (std::fabs(s) >= std::fabs(x))
      c += (s - t) + x;
    else
      c += (x - t) + s;
    s = t;
  }
  // Once s is infinite, c turns into NaN; the test then returns s alone, so the result stays
  // infinite.
  double value() const { return (std::isfinite(c) && c != 0.0) ? s + c : s; }
};

double mean_of(std::span<const double> v) { return compensated_mean(v); }

template <class V>
void push_pending(std::vector<V>& list, V value) {
  // A full list gives up its oldest entry, so the newest events survive when nobody takes them.
  if (list.size() >= kPendingLimit) list.erase(list.begin());
  list.push_back(std::move(value));
}

}  // namespace

std::string_view latency_source_text(LatencySource s) {
  switch (s) {
    case LatencySource::Pcl: return "pcl";
    case LatencySource::Input: return "input";
    case LatencySource::Est: return "est";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

// ---- The hub and the store --------------------------------------------------------------------

FrameStore::FrameStore() : hist(kHistBuckets, 0), streak_start(norvane::now_unix_secs()) {}

FrameStore new_frame_store() { return FrameStore(); }

FrameHubHandle new_frame_hub() { return std::make_shared<FrameHub>(); }

bool publish_frame_hub(FrameHubHandle hub) { return g_hub_cell.set(std::move(hub)); }
FrameHubHandle frame_hub() { return g_hub_cell.get(); }

// Only the store is replaced: listeners, waiting events, cap hints and the V-Sync flag stay as
// they are.
void frame_store_reset(FrameHub& hub) {
  // The fresh store is built outside the lock; the old one is freed outside it too.
  FrameStore fresh = new_frame_store();
  {
    std::lock_guard g(hub.store_lock);
    std::swap(hub.store, fresh);
  }
}

namespace {

// One frame into the store, under its lock; a hitch worth an event is added to `events`.
void store_frame(FrameStore& s, const Frame& f, double now, std::vector<FrameEvent>& events) {
  // A pause of more than 2.5 s starts a new streak. Hitches and lag peaks are reported only when
  // the streak is older than 5 s, which keeps out the rough start after a pause.
  if (now - s.last_frame_at > 2.5) s.streak_start = now;
  s.ft.push(f.ft);
  if (f.ftype && !f.ftype->empty()) {
    if (auto it = s.frame_types.find(*f.ftype); it != s.frame_types.end())
      ++it->second;
    else if (s.frame_types.size() < kTextLimit)
      s.frame_types.emplace(std::string(*f.ftype), 1);
  }
  // A missing value is stored as NaN, not skipped, so that these rings stay in step with ft and
  // one index means one frame in all of them.
  s.gb.push(f.gb.value_or(kNaN));
  s.cb.push(f.cb.value_or(kNaN));
  s.cw.push(f.cw.value_or(kNaN));
  s.gq.push(f.gq);
  ++s.total_frames;
  // Latencies are pushed only when the frame has them, so these rings do not line up with ft; il
  // and il_src line up with each other.
  if (f.lat) s.lat.push(*f.lat);
  if (f.il) {
    s.il.push(f.il->first);
    s.il_src.push(f.il->second);
  }
  if (f.mode && !f.mode->empty()) {
    // The ring holds small indexes into mode_texts instead of strings. A new text that arrives
    // when the table is full is not recorded for that frame.
    if (auto it = s.mode_index.find(*f.mode); it != s.mode_index.end()) {
      s.mode.push(it->second);
    } else if (s.mode_texts.size() < kTextLimit) {
      // Taken before the text is appended, so it is the position the text is about to get.
      const auto index = static_cast<std::uint32_t>(s.mode_texts.size());
      s.mode_texts.emplace_back(*f.mode);
      s.mode_index.emplace(s.mode_texts.back(), index);
      s.mode.push(index);
    }
  }
  CompensatedSum sum{s.hist_sum, s.hist_sum_comp};
  sum.add(f.ft);
  s.hist_sum = sum.s;
  s.hist_sum_comp = sum.c;
  const double b = std::trunc(f.ft / kBucketMs);
  // Compared as a double before the cast: converting a huge or infinite value to an integer would
  // be undefined. NaN cannot get here, since the push drops it.
  if (b < static_cast<double>(kHistBuckets))
    ++s.hist[static_cast<std::size_t>(b)];
  else if (s.hist_over.size() < kHistOverLimit)
    s.hist_over.push_back(f.ft);
  s.last_frame_at = now;
  if (s.median_ref) {
    const double m = *s.median_ref;
    // The factor rules for slow frames, the fixed margin for fast ones: a median of 16 ms gives a
    // limit of 40 ms, a median of 4 ms gives 12 ms instead of 10.
    if (f.ft > std::max(2.5 * m, m + 8)) {
      s.stutter_at.push(now);
      ++s.stutters;
    }
    // A hitch needs four times the median and at least 50 ms: a median of 10 ms gives 50, one of
    // 16 ms gives 64. Frames of 700 ms or more are left out. Every hitch has also passed the
    // stutter test above, so it is in both counts.
    if (f.ft < 700 && f.ft >= std::max(4 * m, 50.0) && now - s.streak_start > 5) {
      ++s.hitches;
      // One event per stutter the player feels: hitches closer than this to the one before are
      // one episode (the rule the capture analysis groups by), listed once unless a longer one
      // follows. A cool-down longer than the gap between hitches would hide every other one.
      const bool new_episode = now - s.last_hitch_at >= kHitchEpisodeGapSecs;
      // Moved on by every hitch, so an episode lasts as long as each follows the last within the
      // gap: hitches at 0, 0.4 and 0.8 s are one episode.
      s.last_hitch_at = now;
      if (new_episode) s.episode_longest = 0;
      // Within an episode only a new longest hitch is reported: 60, 90 and 70 ms add three to the
      // count but give two events, for 60 and 90.
      if (f.ft > s.episode_longest) {
        s.episode_longest = f.ft;
        events.push_back(FrameEvent{"hitch", f.ft >= 80 ? "red" : "yellow",
                                    "Tirón de " + norvane::frame_time_text(f.ft) + " ms (lo normal es " +
                                        norvane::frame_time_text(m) + " ms)",
                                    HitchRecord{f.gb, f.cb, now, f.ft, m}});
      }
    }
  }
}

}  // namespace

void frame_store_push(FrameHub& hub, const Frame& f) { frame_store_push_batch(hub, std::span<const Frame>(&f, 1)); }

// Works in three stages, store, listeners and queues, each releasing its lock before the next
// begins, so no two of these locks are held together. Frames keep the order of the batch.
void frame_store_push_batch(FrameHub& hub, std::span<const Frame> frames) {
  std::vector<FrameEvent> events;
  bool any = false;
  {
    // One clock reading serves the whole batch; it is used for frames that carry no time of their
    // own.
    const double now = norvane::now_unix_secs();
    std::lock_guard g(hub.store_lock);
    for (const Frame& f : frames) {
      // Written as a negated comparison so that NaN is dropped along with zero and negative times.
      if (!(f.ft > 0)) continue;
      store_frame(hub.store, f, f.at > 0 ? f.at : now, events);
      any = true;
    }
  }
  if (!any) return;
  {
    // Listeners run on the pushing thread with this lock held: a slow one delays both the reader
    // and anyone adding a listener.
    std::lock_guard g(hub.listeners_lock);
    for (const Frame& f : frames) {
      if (!(f.ft > 0)) continue;
      const FrameSample sample{f.gb, f.cb, f.cw, f.lat, f.il ? std::optional<double>(f.il->first) : std::nullopt, f.ft};
      for (const auto& listener : hub.listeners) {
        try {
          listener(sample);
        } catch (...) {
          // A failing listener must not end the reader thread or keep the others from the frame.
        }
      }
    }
  }
  for (auto& event : events) {
    {
      std::lock_guard g(hub.hitch_records_lock);
      // Every event made by store_frame carries a hitch record, so the dereference is valid. The
      // record is copied here before the event is moved away below.
      push_pending(hub.hitch_records, *event.hitch);
    }
    std::lock_guard g(hub.events_lock);
    push_pending(hub.events, std::move(event));
  }
}

void frame_store_set_swapchains(FrameHub& hub, std::uint64_t count) {
  std::lock_guard g(hub.store_lock);
  hub.store.swapchains = count;
}

double frame_store_last_value(FrameHub& hub) {
  std::lock_guard g(hub.store_lock);
  return hub.store.last_frame_at;
}

std::uint64_t frame_store_total_frames(FrameHub& hub) {
  std::lock_guard g(hub.store_lock);
  return hub.store.total_frames;
}

// seq is a total_frames value the caller saw earlier; with 1000 frames now and seq 990 it gets the
// last 10. There is no answer when seq is ahead of the total, as after a reset, or when the ring
// no longer holds all the frames asked for. An equal seq gives empty lists.
std::optional<FramesSince> frame_store_frames_since(FrameHub& hub, std::uint64_t seq) {
  std::lock_guard g(hub.store_lock);
  const FrameStore& s = hub.store;
  if (seq > s.total_frames) return std::nullopt;
  const std::uint64_t n = s.total_frames - seq;
  if (n > s.ft.size()) return std::nullopt;
  FramesSince out;
  const std::size_t start = s.ft.size() - static_cast<std::size_t>(n);
  // Turns the NaN that store_frame wrote for a missing value back into an empty optional.
  auto opt = [](double v) { return std::isnan(v) ? std::nullopt : std::optional<double>(v); };
  for (std::size_t i = start; i < s.ft.size(); ++i) {
    out.ft.push_back(s.ft[i]);
    out.gb.push_back(opt(s.gb[i]));
    out.cb.push_back(opt(s.cb[i]));
    out.cw.push_back(opt(s.cw[i]));
  }
  return out;
}

std::vector<double> frame_store_frame_times(FrameHub& hub) {
  std::lock_guard g(hub.store_lock);
  return hub.store.ft.all();
}

std::pair<std::uint64_t, std::uint64_t> frame_store_stutter_counts(FrameHub& hub) {
  std::lock_guard g(hub.store_lock);
  return {hub.store.stutters, hub.store.hitches};
}

std::uint64_t frame_store_swapchains(FrameHub& hub) {
  std::lock_guard g(hub.store_lock);
  return hub.store.swapchains;
}

std::vector<FrameEvent> frame_hub_take_events(FrameHub& hub) {
  // The exchange empties the list under the lock, so each event is handed out once.
  std::lock_guard g(hub.events_lock);
  return std::exchange(hub.events, {});
}

std::vector<HitchRecord> frame_hub_take_hitches(FrameHub& hub) {
  std::lock_guard g(hub.hitch_records_lock);
  return std::exchange(hub.hitch_records, {});
}

// Counts only frames that came with a type text, since the last store reset; without any the share
// is unknown, not zero. With 300 "Application" frames and 300 of a type not in the list below, the
// share is 0.5.
std::optional<double> generated_frame_share(FrameHub& hub) {
  std::uint64_t all = 0, real = 0;
  {
    std::lock_guard g(hub.store_lock);
    for (const auto& [text, count] : hub.store.frame_types) {
      all += count;
      const std::string t = norvane::ascii_lower(norvane::trim_space(text));
      // These spellings count as rendered frames, after trimming and lower-casing; every other
      // text counts as generated.
      if (t.empty() || t == "nan" || t == "notset" || t == "repeated" || t == "application" || t == "unspecified")
        real += count;
    }
  }
  if (all == 0) return std::nullopt;
  return static_cast<double>(all - real) / static_cast<double>(all);
}

// Each call replaces both facts: a missing or malformed hint list leaves no hints, and a V-Sync
// key that is missing or not exactly true counts as off.
void frame_hub_set_review_facts(FrameHub& hub, const Json& info) {
  std::vector<Json> hints;
  if (info.is_object() && info.contains("fps_cap_hints") && info["fps_cap_hints"].is_array())
    for (const auto& h : info["fps_cap_hints"]) hints.push_back(h);
  auto is_true = [&](const char* key) { return info.is_object() && info.contains(key) && info[key] == true; };
  const bool vsync = is_true("nv_vsync") || is_true("game_vsync");
  {
    std::lock_guard g(hub.fps_cap_hints_lock);
    hub.fps_cap_hints = std::move(hints);
  }
  std::lock_guard g(hub.vsync_on_lock);
  hub.vsync_on = vsync;
}

// The listener will be called from whichever thread pushes frames, and exceptions it throws are
// swallowed there.
void frame_hub_add_listener(FrameHub& hub, FrameListener listener) {
  std::lock_guard g(hub.listeners_lock);
  hub.listeners.push_back(std::move(listener));
}

// ---- Small statistics -------------------------------------------------------------------------

std::optional<std::pair<double, double>> percentile_lows(std::span<const double> frame_times) {
  const std::size_t n = frame_times.size();
  if (n < 30) return std::nullopt;
  // Nearest rank as a zero-based index. For 100 frames the 1% rank is index 98 and the 0.1% rank
  // index 99, the longest frame. With 30 to 99 frames both ranks fall on the longest frame.
  auto rank = [n](double q) {
    const double k = std::min(static_cast<double>(n), std::max(1.0, std::ceil(q * static_cast<double>(n))));
    return static_cast<std::size_t>(k) - 1;
  };
  const std::size_t k1 = rank(0.99), k01 = rank(99.9 / 100);
  // Two order statistics instead of a full sort: the 0.1% rank first, then the 1% rank below it.
  std::vector<double> v(frame_times.begin(), frame_times.end());
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k01), v.end());
  const double at01 = v[k01];
  // The first pass left nothing larger than at01 in front of k01, so searching that front part is
  // enough.
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k1), v.begin() + static_cast<std::ptrdiff_t>(k01));
  const double at1 = k1 == k01 ? at01 : v[k1];
  // Long frame times mean low rates, so the upper percentiles of time become the low figures in
  // frames per second.
  return std::pair{1000.0 / at1, 1000.0 / at01};
}

double frame_median(std::span<const double> values) {
  if (values.empty()) return 0;
  if (values.size() == 1) return values[0];
  std::vector<double> v(values.begin(), values.end());
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  if (v.size() % 2) return *mid;
  // With an even count the lower middle value is the largest of the front half, which nth_element
  // left unsorted. For 1, 2, 3, 10 this gives (2 + 3) / 2 = 2.5.
  return (*std::max_element(v.begin(), mid) + *mid) / 2;
}

// ---- Live statistics --------------------------------------------------------------------------

// What one analysis works on, copied under one hold of the store lock: every frame time, the busy
// rings for the bottleneck window only, and as much of the latency rings as the figures read.
struct FrameCopies {
  // Newest last: window_len and newest both count back from the end.
  std::vector<double> ft;
  std::vector<double> gb, cb, cw, gq;  // the newest w2 frames, aligned with the end of `ft`
  std::vector<double> lat, il;
  std::vector<LatencySource> il_src;  // newest first
  std::optional<std::string> mode;    // the most frequent recent present mode
  std::vector<double> minute;         // the last minute's frames below 700 ms
};

namespace {

// The totals since the last reset, from the histogram. Called under the store lock.
Json build_session(const FrameStore& s) {
  const std::uint64_t frames = s.total_frames;
  // The sum is in milliseconds; the duration below is given in seconds.
  const double sum = CompensatedSum{s.hist_sum, s.hist_sum_comp}.value();
  Json out{{"frames", frames}, {"duration", num_or_null(sum / 1000)}, {"stutters", s.stutters}, {"hitches", s.hitches}};
  // Below 30 frames only counts and duration are given, the same minimum as in percentile_lows.
  if (frames < 30) return out;
  const double fr = static_cast<double>(frames);
  out["avg"] = num_or_null(1000 / (sum / fr));
  // Ranks are turned round to count from the longest frame, because the walk below starts there.
  // For 1000 frames r1 is 11 and r01 is 2: the eleventh longest and the second longest frame.
  const double r1 = fr + 1 - std::max(1.0, std::ceil(0.99 * fr));
  const double r01 = fr + 1 - std::max(1.0, std::ceil(0.999 * fr));
  bool have1 = false, have01 = false;
  double c = 0;
  // Adds a group of frames with one value to the running count and fills in each low as its rank
  // is reached. One large bucket can settle both. Returns true when nothing is left to find.
  auto step = [&](double count, double value) {
    c += count;
    if (!have1 && c >= r1) {
      out["low1"] = num_or_null(1000 / value);
      have1 = true;
    }
    if (!have01 && c >= r01) {
      out["low01"] = num_or_null(1000 / value);
      have01 = true;
    }
    return have1 && have01;
  };
  std::vector<double> over = s.hist_over;
  // Kept in order of arrival, so they need sorting; all are longer than any bucket's frames and
  // must come first.
  std::sort(over.begin(), over.end(), std::greater<>());
  for (const double v : over)
    if (step(1, v)) return out;
  // The test decrements after comparing, so an unsigned index can run down to bucket 0 and stop.
  for (std::size_t i = kHistBuckets; i-- > 0;) {
    if (s.hist[i] == 0) continue;
    if (step(static_cast<double>(s.hist[i]), (static_cast<double>(i) + 0.5) * kBucketMs)) return out;
  }
  return out;
}

// The newest frames whose times add up to at least `ms` (the whole list when they never do).
std::size_t window_len(const std::vector<double>& ft, double ms) {
  CompensatedSum sum;
  // Frames of 16 ms against 1000 ms give 63, since 62 of them reach only 992. An empty list gives
  // 0.
  for (std::size_t k = 1; k <= ft.size(); ++k) {
    sum.add(ft[ft.size() - k]);
    if (sum.value() >= ms) return k;
  }
  return ft.size();
}

// Returns a view into v, valid only while v is neither changed nor destroyed. Asking for more than
// there is gives the whole list.
std::span<const double> newest(const std::vector<double>& v, std::size_t n) {
  n = std::min(n, v.size());
  return std::span<const double>(v).subspan(v.size() - n);
}

struct BusyMeans {
  // Null stands for a figure that too few frames of the window carried.
  Json gpu_busy_ms = nullptr, cpu_busy_ms = nullptr, cpu_wait_ms = nullptr, gpu_queue_ms = nullptr;
};

Json placeholder_verdict() { return Json{{"label", "—"}, {"level", "gray"}, {"ratio", nullptr}, {"who", nullptr}}; }

struct CapMatch {
  Json fps;  // as the hint gave it
  double value = 0;
  Json src;
};

// The frame-rate limits the system knows of, plus the monitor's rate when V-Sync is on.
std::vector<Json> cap_candidates(FrameHub& hub) {
  std::vector<Json> out;
  {
    // Each fact is copied under its own short lock, so the matching that follows runs with none
    // held.
    std::lock_guard g(hub.fps_cap_hints_lock);
    out = hub.fps_cap_hints;
  }
  bool vsync = false;
  {
    std::lock_guard g(hub.vsync_on_lock);
    vsync = hub.vsync_on;
  }
  std::optional<double> hz;
  {
    std::lock_guard g(hub.refresh_hz_lock);
    hz = hub.refresh_hz;
  }
  if (vsync && hz) {
    const double h = *hz;
    out.push_back(Json{{"fps", h}, {"src", "la frecuencia del monitor (V-Sync o G-SYNC/FreeSync con V-Sync)"}});
    // The limit lies below the refresh rate by its square over 3600, rounded to one decimal: 144
    // Hz gives 144 - 5.76 = 138.24, so 138.2.
    out.push_back(Json{{"fps", norvane::round_half_away((h - h * h / 3600) * 10) / 10},
                       {"src", "NVIDIA Reflex con V-Sync (tope automático bajo tus Hz)"}});
  }
  return out;
}

// Whether the last few whole seconds of frames ran at one steady rate.
bool rate_is_flat(const std::vector<double>& ft, double F) {
  std::vector<double> rates;
  double count = 0, time = 0;
  // Walks back from the newest frame and closes a block as soon as it holds a full second, up to
  // four blocks. An unfinished block is ignored, and fewer than three finished ones prove nothing.
  for (std::size_t k = ft.size(); k-- > 0 && rates.size() < 4;) {
    count += 1;
    time += ft[k];
    if (time >= 1000) {
      rates.push_back(count * 1000 / time);
      count = time = 0;
    }
  }
  if (rates.size() < 3) return false;
  const auto [lo, hi] = std::minmax_element(rates.begin(), rates.end());
  // The spread allowed is 2 fps up to a rate of 80 and 2.5% above that: 3.6 fps at 144.
  return *hi - *lo <= std::max(0.025 * F, 2.0);
}

std::optional<CapMatch> detect_cap(FrameHub& hub, const std::vector<double>& ft, double F) {
  std::optional<CapMatch> chosen;
  for (const Json& c : cap_candidates(hub)) {
    const Json fps = c.is_object() && c.contains("fps") ? c["fps"] : Json(nullptr);
    // Hints are free-form JSON; a rate that is not a number becomes 0 and is skipped by the next
    // test.
    const double v = fps.is_number() ? fps.get<double>() : 0;
    // A first, wide filter, looser below the limit than above it: for a limit of 60 it lets
    // through 57.9 to 60.6.
    if (!(v > 0) || F < 0.965 * v || F > 1.01 * v) continue;
    if (!chosen || std::fabs(v - F) < std::fabs(chosen->value - F))
      chosen = CapMatch{fps, v, c.contains("src") ? c["src"] : Json(nullptr)};
  }
  // The nearest candidate must then pass a tighter test, 1.5 fps or 1.5%, whichever is larger. For
  // a limit of 60 that raises the lower end to 58.5.
  if (!chosen || !rate_is_flat(ft, F) || std::fabs(chosen->value - F) > std::max(0.015 * chosen->value, 1.5))
    return std::nullopt;
  return chosen;
}

// What limits the frame rate over the window of the newest `w` frames, and the busy means.
Json bottleneck(FrameHub& hub, const FrameCopies& c, std::size_t w, BusyMeans& means) {
  // Expects w to be the length the busy rings were copied with, since the loop below indexes them
  // from 0 to w.
  if (w <= 10) return placeholder_verdict();
  const double g = mean_of(newest(c.ft, w));
  const double F = 1000 / g;
  std::vector<double> gbv, cbv, cwv, gqv;
  for (std::size_t i = 0; i < w; ++i) {
    if (!std::isnan(c.gb[i])) gbv.push_back(c.gb[i]);
    // Comparisons with NaN are false, so missing values drop out here. A CPU time of 0 is dropped
    // as well, while a wait or queue of 0 is a real value.
    if (c.cb[i] > 0) cbv.push_back(c.cb[i]);
    if (c.cw[i] >= 0) cwv.push_back(c.cw[i]);
    if (c.gq[i] >= 0) gqv.push_back(c.gq[i]);
  }
  // A figure counts only if more than half of the window's frames carry it: at least 61 of 120.
  auto counts = [&](const std::vector<double>& v) { return v.size() * 2 > w; };
  const bool gb_counts = counts(gbv), cb_counts = counts(cbv), cw_counts = counts(cwv);
  const double gpu_busy = gb_counts ? mean_of(gbv) : kNaN;
  const double cpu_busy = cb_counts ? mean_of(cbv) : kNaN;
  const double cpu_wait = cw_counts ? mean_of(cwv) : kNaN;
  if (gb_counts) means.gpu_busy_ms = num_or_null(gpu_busy);
  if (cb_counts) means.cpu_busy_ms = num_or_null(cpu_busy);
  if (cw_counts) means.cpu_wait_ms = num_or_null(cpu_wait);
  if (counts(gqv)) means.gpu_queue_ms = num_or_null(mean_of(gqv));
  // The verdict rests on GPU time. The means are filled in before this return, so the other
  // figures still reach the caller.
  if (!gb_counts) return placeholder_verdict();

  // Share of the mean frame time that the GPU was busy: 9 ms of a 10 ms frame is 0.9.
  const double G = gpu_busy / g;
  const double C = cb_counts ? cpu_busy / g : 0;
  const bool waits = cw_counts && cpu_wait / g >= 0.12;
  // The CPU's own time and rate are shown from the median, so single long frames do not move them;
  // the load C uses the mean.
  const double Cm = cb_counts ? frame_median(cbv) : kNaN;

  std::optional<CapMatch> cap;
  // A limit is looked for only when neither side is near full load and the CPU visibly waits. CPU
  // figures that are missing do not rule it out.
  if (G < 0.8 && (C < 0.8 || !cb_counts) && (waits || !cw_counts)) cap = detect_cap(hub, c.ft, F);

  std::string who;
  // The order decides: a mean above 50 ms, under 20 fps, is taken for loading before anything else
  // is considered.
  if (g > 50)
    who = "load";
  else if (cap)
    who = "cap";
  else if (cb_counts) {
    // One side must reach 0.9 and lead by 0.05 to be named alone. G 0.95 with C 0.85 gives gpu;
    // 0.90 with 0.92 gives mixed; 0.6 with 0.7 falls through to cpu.
    if (G >= 0.9 && G >= C + 0.05)
      who = "gpu";
    else if (C >= 0.9 && C >= G + 0.05)
      who = "cpu";
    else if (C < G)
      who = "mixed";
    else if (C >= 0.8 && G >= 0.8)
      who = "mixed";
    else
      who = "cpu";
  } else {
    // Without CPU figures the GPU share decides alone: 0.9 is gpu, 0.8 mixed, 0.7 cpu.
    who = G >= 0.88 ? "gpu" : G >= 0.72 ? "mixed" : "cpu";
  }

  std::string label, level, hint;
  if (who == "load") {
    label = "Carga / menú", level = "gray", hint = "Pantalla de carga o menú.";
  } else if (who == "cap") {
    label = "Tope de FPS", level = "green";
    hint = cap->src.is_string()
               ? "Tus FPS están topados a " + norvane::format_fixed(cap->value, 0) + " por " +
                     cap->src.get<std::string>() + ": ni el CPU ni la GPU van al máximo. No es un cuello de botella."
               : "Tus FPS están topados por una configuración: ni el CPU ni la GPU van al máximo. No es un cuello "
                 "de botella.";
  } else if (who == "gpu") {
    label = "Tarjeta gráfica", level = "green", hint = "Normal y deseable: la GPU da todo lo que puede.";
  } else if (who == "cpu") {
    label = "Procesador / juego", level = "yellow", hint = "La GPU espera al CPU: bajar gráficos no sube FPS.";
  } else {
    label = "CPU y GPU parejos", level = "yellow";
    hint = "El procesador (el juego) y la tarjeta trabajan casi igual: ninguno sobra.";
  }
  // ratio is the raw share and may exceed 1, while both loads stop at 100. gpu_fps is the rate the
  // GPU's busy time alone would allow: 5 ms gives 200.
  Json out{{"label", label},
           {"level", level},
           {"ratio", num_or_null(G)},
           {"who", who},
           {"hint", hint},
           {"gpu_load", num_or_null(std::min(100 * G, 100.0))},
           {"cpu_load", cb_counts ? num_or_null(std::min(100 * C, 100.0)) : Json(nullptr)},
           {"gpu_fps", gpu_busy > 0 ? num_or_null(1000 / gpu_busy) : Json(nullptr)},
           {"cpu_fps", cb_counts ? num_or_null(1000 / Cm) : Json(nullptr)},
           {"fps", num_or_null(F)},
           {"gpu_ms", num_or_null(gpu_busy)},
           {"cpu_ms", cb_counts ? num_or_null(Cm) : Json(nullptr)}};
  if (cap) {
    out["cap_fps"] = cap->fps;
    out["cap_src"] = cap->src;
    out["cap_known"] = true;
  }
  return out;
}

Json present_mode_of(const std::optional<std::string>& mode) {
  if (!mode) return Json{{"label", "—"}, {"level", "gray"}};
  const std::string low = norvane::ascii_lower(*mode);
  auto has = [&](const char* w) { return low.find(w) != std::string::npos; };
  // The order matters because mode names combine these words: "Composed: Copy with GPU GDI" has to
  // be red, and "Hardware Composed: Independent Flip" green.
  const char* level = has("independent flip") || has("legacy flip") ? "green"
                      : has("copy")                                 ? "red"
                      : has("composed")                             ? "yellow"
                                                                    : "gray";
  return Json{{"label", *mode}, {"level", level}};
}

// The most frequent of the newest present modes (on a tie the newest), under the store lock.
std::optional<std::string> recent_present_mode(const FrameStore& s) {
  const std::size_t n = std::min<std::size_t>(s.mode.size(), 300);
  std::vector<std::pair<std::uint32_t, std::size_t>> counts;  // in the order first met, newest first
  for (std::size_t k = 1; k <= n; ++k) {
    const std::uint32_t m = s.mode[s.mode.size() - k];
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == m; });
    if (it == counts.end())
      counts.emplace_back(m, 1);
    else
      ++it->second;
  }
  if (counts.empty()) return std::nullopt;
  auto best = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it)
    if (it->second > best->second) best = it;
  return s.mode_texts[best->first];
}

// The 99th percentile with linear interpolation between the two nearest ranks.
double p99_of(std::span<const double> values) {
  std::vector<double> v(values.begin(), values.end());
  const std::size_t M = v.size();
  // Needs at least one value, as M - 1 would wrap for none; analyze_frames calls for latency only
  // when il is not empty. For the 11 values 10 to 20, p is 9.9 and the result 19 + 0.9 * 1 = 19.9.
  const double p = static_cast<double>(M - 1) * 99 / 100;
  const auto i = static_cast<std::size_t>(p);
  const auto at = v.begin() + static_cast<std::ptrdiff_t>(i);
  std::nth_element(v.begin(), at, v.end());
  // nth_element leaves nothing smaller behind the chosen position, so the smallest value there is
  // the next rank.
  const double next = i + 1 < M ? *std::min_element(at + 1, v.end()) : *at;
  return *at + (p - static_cast<double>(i)) * (next - *at);
}

Json latency_object(FrameHub& hub, const FrameCopies& c, std::size_t w1, double now, double streak_start,
                    double last_lag_event_at) {
  const std::size_t m = c.il.size();
  // w1 is the number of frames in the last second. When only some frames carry a latency, the same
  // number of samples reaches further back.
  const double value = mean_of(newest(c.il, std::min(w1, m)));
  const auto recent = newest(c.il, std::min<std::size_t>(m, 4000));
  const double baseline = frame_median(recent);
  const double p99 = p99_of(recent);
  Json src = nullptr;
  const char* src_label = "";
  if (!c.il_src.empty()) {
    std::vector<std::pair<LatencySource, std::size_t>> counts;  // newest first
    for (const LatencySource s : c.il_src) {
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == s; });
      if (it == counts.end())
        counts.emplace_back(s, 1);
      else
        ++it->second;
    }
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it)
      if (it->second > best->second) best = it;
    src = std::string(latency_source_text(best->first));
    src_label = best->first == LatencySource::Pcl     ? "Medido · PC Latency (Reflex)"
                : best->first == LatencySource::Input ? "Medido · teclado/mouse → pantalla"
                                                      : "Estimado (render + espera de entrada)";
  }
  const Json render = c.lat.empty() ? Json(nullptr) : num_or_null(mean_of(newest(c.lat, 120)));

  // A peak must exceed 30 ms and stand clear of the usual level: a baseline of 20 gives a limit of
  // 36, while for 10 the fixed 30 rules over 22. At most one event every 5 s.
  if (value > 30 && value > std::max(1.8 * baseline, baseline + 12) && now - streak_start > 5 &&
      now - last_lag_event_at > 5) {
    {
      // Remembered in the store, because the next analysis reads it from there for the 5 s pause.
      std::lock_guard g(hub.store_lock);
      hub.store.last_lag_event_at = now;
    }
    FrameEvent e{"lag", value > 60 ? "red" : "yellow",
                 "Pico de input lag: " + norvane::format_fixed(value, 0) + " ms (lo normal es " +
                     norvane::format_fixed(baseline, 0) + " ms)",
                 std::nullopt};
    std::lock_guard g(hub.events_lock);
    push_pending(hub.events, std::move(e));
  }
  return Json{{"value", num_or_null(value)}, {"baseline", num_or_null(baseline)}, {"p99", num_or_null(p99)},
              {"src", src},                  {"src_label", src_label},            {"render", render}};
}

// The sparkline of W4 (m frames, oldest first): every frame when m <= 100, else 100 points, each
// the largest frame of its group. Beside each point, where it lies in time: the end of the frame
// it shows, in seconds before the end of the newest frame. Groups hold equal numbers of frames,
// not equal time, so a stutter would land at the wrong moment if a reader spaced them evenly.
struct Sparkline {
  Json ft = Json::array();
  Json ago_s = Json::array();
  Json window_s;
};

Sparkline sparkline(std::span<const double> w4) {
  auto r2 = [](double x) { return num_or_null(norvane::round_half_away(x * 100) / 100); };
  auto secs = [](double ms) { return num_or_null(norvane::round_half_away(std::max(ms, 0.0)) / 1000); };
  Sparkline out;
  const std::size_t m = w4.size();
  double total = 0;
  for (const double v : w4) total += v;
  const std::size_t points = std::min<std::size_t>(m, 100);
  double before = 0;  // the frames of the earlier groups, ms
  for (std::size_t k = 0; k < points; ++k) {
    // Integer bounds spread the remainder over the groups: 250 frames make groups of 2 and 3,
    // beginning 0 to 2, then 2 to 5. Up to 100 frames, each is a group of its own.
    const std::size_t a = k * m / points;
    const std::size_t b = std::max((k + 1) * m / points, a + 1);
    const auto first = w4.begin() + static_cast<std::ptrdiff_t>(a);
    const auto last = w4.begin() + static_cast<std::ptrdiff_t>(b);
    const auto top = std::max_element(first, last);
    double end = before;
    for (auto it = first; it != last; ++it) {
      before += *it;
      // Time is summed up to and including the longest frame. For 10, 30, 20 ms as the only group,
      // end is 40 of 60, so the point lies 0.02 s before the end.
      if (it == top) end = before;
    }
    out.ft.push_back(r2(*top));
    out.ago_s.push_back(secs(total - end));
  }
  out.window_s = secs(total);
  return out;
}

}  // namespace

Json analyze_frames(FrameHub& hub) {
  const double now = norvane::now_unix_secs();
  // The copies keep their room from one tick to the next: no large allocation per tick.
  std::shared_ptr<FrameCopies> room;
  {
    std::lock_guard g(hub.analysis_room_lock);
    // Moving the buffers out leaves the hub without any, so a second analysis running at the same
    // time makes its own instead of sharing these.
    room = std::move(hub.analysis_room);
  }
  if (!room) room = std::make_shared<FrameCopies>();
  // Hands the buffers back on every way out, the early return and exceptions included. Declared
  // after room, so it is destroyed while room still exists.
  struct GiveBack {
    FrameHub& hub;
    std::shared_ptr<FrameCopies>& room;
    ~GiveBack() {
      std::lock_guard g(hub.analysis_room_lock);
      hub.analysis_room = std::move(room);
    }
  } give_back{hub, room};
  FrameCopies& c = *room;
  // Filled by appending below, so the last tick's entries must go first.
  c.il_src.clear();
  c.mode.reset();
  Json session;
  std::size_t stutters_min = 0;
  double streak_start = 0, last_lag_event_at = 0, last_frame_at = 0;
  std::size_t w1 = 0, w2 = 0;
  {
    std::lock_guard g(hub.store_lock);
    FrameStore& s = hub.store;
    s.ft.copy_newest(kFrameRing, c.ft);
    // Measured under the same hold as the copies, so w2 fits the busy rings and frames pushed
    // meanwhile cannot shift them against ft.
    w1 = window_len(c.ft, 1000);
    w2 = window_len(c.ft, 2000);
    s.gb.copy_newest(w2, c.gb);
    s.cb.copy_newest(w2, c.cb);
    s.cw.copy_newest(w2, c.cw);
    s.gq.copy_newest(w2, c.gq);
    s.lat.copy_newest(120, c.lat);
    s.il.copy_newest(std::max<std::size_t>(4000, w1), c.il);
    for (std::size_t k = 1; k <= std::min<std::size_t>(s.il_src.size(), 240); ++k)
      c.il_src.push_back(s.il_src[s.il_src.size() - k]);
    c.mode = recent_present_mode(s);
    // Totals are rebuilt at most every 5 s, because walking the histogram here keeps pushes
    // waiting. The cache lives in the store, so a reset replaces it too.
    if (s.session_cache && norvane::now_unix_secs() - s.session_cache_at < 5) {
      session = *s.session_cache;
    } else if (s.total_frames == 0) {
      session = nullptr;
    } else {
      session = build_session(s);
      s.session_cache = session;
      s.session_cache_at = norvane::now_unix_secs();
    }
    for (std::size_t i = 0; i < s.stutter_at.size(); ++i)
      if (now - s.stutter_at[i] < 60) ++stutters_min;
    streak_start = s.streak_start;
    last_lag_event_at = s.last_lag_event_at;
    last_frame_at = s.last_frame_at;
  }
  const std::size_t n = c.ft.size();
  // With fewer than 10 frames, or none for 2.5 s, there are no live figures, but the session
  // totals are still returned.
  if (n < 10 || now - last_frame_at > 2.5) return Json{{"active", false}, {"session", session}};

  const std::size_t w4 = window_len(c.ft, 4000), w10 = window_len(c.ft, 10000), w60 = window_len(c.ft, 60000);
  const double ft_now = mean_of(newest(c.ft, w1));
  const double ft_med = frame_median(newest(c.ft, 240));
  {
    std::lock_guard g(hub.store_lock);
    // From here on store_frame measures new frames against this value.
    hub.store.median_ref = ft_med;
  }
  // At least 100 frames are asked for, even if they span more than a second, because with fewer
  // the 1% and 0.1% lows would be the same frame.
  const auto lows = percentile_lows(w1 > 99 ? newest(c.ft, w1) : newest(c.ft, 100));

  BusyMeans means;
  // Must run before the result is put together: it also fills the means read there.
  Json verdict = bottleneck(hub, c, w2, means);
  Json latency = c.il.empty() ? Json(nullptr) : latency_object(hub, c, w1, now, streak_start, last_lag_event_at);
  Sparkline spark = sparkline(newest(c.ft, w4));

  Json out{{"active", true},
           {"now", num_or_null(1000 / ft_now)},
           {"avg10", num_or_null(1000 / mean_of(newest(c.ft, w10)))},
           {"ft_now", num_or_null(ft_now)},
           {"ft_med", num_or_null(ft_med)},
           {"ft_spark", std::move(spark.ft)},
           {"ft_spark_ago_s", std::move(spark.ago_s)},
           {"ft_spark_window_s", std::move(spark.window_s)},
           {"ft_spark_end", num_or_null(last_frame_at)},
           {"bottleneck", std::move(verdict)},
           {"cpu_busy_ms", means.cpu_busy_ms},
           {"cpu_wait_ms", means.cpu_wait_ms},
           {"gpu_busy_ms", means.gpu_busy_ms},
           {"gpu_queue_ms", means.gpu_queue_ms},
           {"present_mode", present_mode_of(c.mode)},
           {"pc_latency", std::move(latency)},
           {"stutters_min", stutters_min},
           {"session", std::move(session)}};
  if (lows) {
    out["low1"] = num_or_null(lows->first);
    out["low01"] = num_or_null(lows->second);
  }
  std::vector<double>& minute = c.minute;
  minute.clear();
  for (const double v : newest(c.ft, w60))
    if (v < 700) minute.push_back(v);
  if (minute.size() >= 300) {
    if (const auto l = percentile_lows(minute)) {
      const double avg = 1000 / mean_of(minute);
      // Stability is the 1% low as a percentage of the average: 80 fps against 100 fps gives 80.
      out["flu_win"] = Json{{"stab", num_or_null(l->first / avg * 100)}, {"avg", num_or_null(avg)}};
    }
  }
  return out;
}

}  // namespace tervalune
