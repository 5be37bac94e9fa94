// Frame store: every frame the PresentMon reader accepts for the watched game, kept in bounded
// rings with counters since the last reset and a frame-time histogram; stutters and hitches are
// found the moment a frame arrives, and every frame is handed to the frame listeners (recorder,
// match tracker). Once per engine tick `analyze_frames` turns the store into the live frame
// statistics with the bottleneck verdict and the frame-rate cap test.
// Written by the reader thread, read and reset by the engine thread, hints set by the system
// review. Never starts a thread, never touches a file, never holds two of the hub's locks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// A ring of fixed capacity holding the newest values in arrival order; adding to a full ring
// first drops its oldest value. The room is taken once, so adding never allocates.
template <class T>
class Ring {
 public:
  explicit Ring(std::size_t capacity) : buf_(capacity) {}
  void push(const T& v) {
    buf_[wrap(head_ + size_)] = v;
    if (size_ < buf_.size())
      ++size_;
    else
      head_ = wrap(head_ + 1);
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // i = 0 is the oldest value.
  const T& operator[](std::size_t i) const { return buf_[wrap(head_ + i)]; }
  // The newest `n` values (all when fewer), oldest first, into `out` (its room is reused).
  void copy_newest(std::size_t n, std::vector<T>& out) const {
    n = std::min(n, size_);
    const std::size_t start = wrap(head_ + size_ - n);
    const std::size_t first = std::min(n, buf_.size() - start);
    out.assign(buf_.begin() + static_cast<std::ptrdiff_t>(start), buf_.begin() + static_cast<std::ptrdiff_t>(start + first));
    out.insert(out.end(), buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n - first));
  }
  std::vector<T> newest(std::size_t n) const {
    std::vector<T> out;
    copy_newest(n, out);
    return out;
  }
  std::vector<T> all() const { return newest(size_); }

 private:
  // Indexes stay below twice the capacity, so one subtraction wraps them.
  std::size_t wrap(std::size_t i) const { return i >= buf_.size() ? i - buf_.size() : i; }
  std::vector<T> buf_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// Where an input latency came from: PC Latency (Reflex), input to photon, or the estimate.
enum class LatencySource : std::uint8_t { Pcl, Input, Est };
std::string_view latency_source_text(LatencySource s);

// One accepted frame as the reader hands it over. The texts point into the reader's line and
// are copied (or interned) by the store.
struct Frame {
  double ft = 0;  // 0 < ft <= 5000
  std::optional<double> gb, cb, cw;
  double gq = std::numeric_limits<double>::quiet_NaN();
  std::optional<double> lat;
  std::optional<std::pair<double, LatencySource>> il;
  std::optional<std::string_view> mode;
  std::optional<std::string_view> ftype;
  double at = 0;  // Unix seconds the frame reached the reader; 0: the moment it is pushed
};

// What every frame listener gets for every frame.
struct FrameSample {
  std::optional<double> gb, cb, cw, lat, il;
  double ft = 0;
};

// The frame that made a hitch event, for the stutter-cause analysis.
struct HitchRecord {
  std::optional<double> gb, cb;
  double t = 0;  // arrival, Unix seconds
  double ft = 0;
  double median = 0;  // the reference frame time at that moment
};

// A frame-pacing event for the recording and the event log. A hitch carries its record, so the
// engine never pairs events and records by position.
struct FrameEvent {
  std::string kind;   // "hitch" or "lag"
  std::string level;  // "red" or "yellow"
  std::string text;
  std::optional<HitchRecord> hitch;
};

// A map keyed by text that is looked up by a string_view without building a key.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

inline constexpr std::size_t kFrameRing = 16000;
inline constexpr std::size_t kHistBuckets = 5000;

// The frame data since the last reset; see the hub for its lock.
struct FrameStore {
  FrameStore();

  std::optional<double> median_ref;
  Ring<double> ft{kFrameRing}, gb{kFrameRing}, cb{kFrameRing}, cw{kFrameRing}, gq{kFrameRing};
  Ring<double> lat{600};
  Ring<double> il{6000};
  Ring<LatencySource> il_src{600};
  // Present modes as indexes into `mode_texts`: each text is kept once, not once per frame.
  Ring<std::uint32_t> mode{600};
  std::vector<std::string> mode_texts;
  TextMap<std::uint32_t> mode_index;
  std::vector<std::uint32_t> hist;
  std::vector<double> hist_over;  // at most 5000 frame times of 250 ms and more
  double hist_sum = 0, hist_sum_comp = 0;  // compensated sum of every frame time
  Ring<double> stutter_at{5000};
  double session_cache_at = 0;
  std::optional<Json> session_cache;
  // How many frames carried each FrameType text, by exact text.
  TextMap<std::uint64_t> frame_types;
  std::uint64_t total_frames = 0;
  std::uint64_t stutters = 0;
  std::uint64_t hitches = 0;
  double last_frame_at = 0;
  double streak_start = 0;
  // The previous hitch (listed or not) and the longest hitch listed since its episode began.
  double last_hitch_at = 0;
  double episode_longest = 0;
  double last_lag_event_at = 0;
  std::uint64_t swapchains = 0;
};

using FrameListener = std::function<void(const FrameSample&)>;

// The copies one analysis works on (frames.cpp); kept from one tick to the next.
struct FrameCopies;

// The process's one shared frame block. Each member has its own lock; nobody holds two.
struct FrameHub {
  std::mutex fps_cap_hints_lock;
  std::vector<Json> fps_cap_hints;
  std::mutex events_lock;
  std::vector<FrameEvent> events;
  std::mutex listeners_lock;
  std::vector<FrameListener> listeners;
  std::mutex hitch_records_lock;
  std::vector<HitchRecord> hitch_records;
  std::mutex store_lock;
  FrameStore store;
  std::mutex refresh_hz_lock;
  std::optional<double> refresh_hz;
  std::mutex vsync_on_lock;
  bool vsync_on = false;
  // Taken by an analysis while it runs and given back after, so that a tick makes no large
  // allocation; a second analysis at the same moment makes its own.
  std::mutex analysis_room_lock;
  std::shared_ptr<FrameCopies> analysis_room;
};
using FrameHubHandle = std::shared_ptr<FrameHub>;

// A hub as the start creates it: everything empty, a fresh store, no refresh rate, V-Sync off.
FrameHubHandle new_frame_hub();
// The process's hub, set once at start (the first set wins); empty before.
bool publish_frame_hub(FrameHubHandle hub);
FrameHubHandle frame_hub();

FrameStore new_frame_store();
void frame_store_reset(FrameHub& hub);
void frame_store_push(FrameHub& hub, const Frame& frame);
// The frames of one read, oldest first, as one hold of the store lock and one of the listeners'.
void frame_store_push_batch(FrameHub& hub, std::span<const Frame> frames);
void frame_store_set_swapchains(FrameHub& hub, std::uint64_t count);
double frame_store_last_value(FrameHub& hub);
std::uint64_t frame_store_total_frames(FrameHub& hub);

// The frames pushed since a sequence number, oldest first.
struct FramesSince {
  std::vector<double> ft;
  std::vector<std::optional<double>> gb, cb, cw;
};
std::optional<FramesSince> frame_store_frames_since(FrameHub& hub, std::uint64_t seq);
std::vector<double> frame_store_frame_times(FrameHub& hub);
std::pair<std::uint64_t, std::uint64_t> frame_store_stutter_counts(FrameHub& hub);
std::uint64_t frame_store_swapchains(FrameHub& hub);
std::vector<FrameEvent> frame_hub_take_events(FrameHub& hub);
std::vector<HitchRecord> frame_hub_take_hitches(FrameHub& hub);
// Share of generated (not rendered) frames among those that carried a FrameType; nothing when
// none did.
std::optional<double> generated_frame_share(FrameHub& hub);
// What the system review leaves for the cap test: the hints of its facts and the V-Sync flag.
void frame_hub_set_review_facts(FrameHub& hub, const Json& info);
void frame_hub_add_listener(FrameHub& hub, FrameListener listener);

// The live frame statistics (`FrameStats`): the active form while frames flow, else the
// inactive form with the session totals.
Json analyze_frames(FrameHub& hub);
// 1% and 0.1% low frame rates of a list of frame times; nothing below 30 values.
std::optional<std::pair<double, double>> percentile_lows(std::span<const double> frame_times);
double frame_median(std::span<const double> values);

}  // namespace tervalune
