// The frame store (stutters, hitches, histogram, frame types, frames since a sequence number,
// listeners), the live frame statistics and the bottleneck verdict with its cap test, driven
// through pushed frames under a fake clock.
#include "frames/frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "norvane-core/files/datadir.h"
#include "norvane-core/text/numtext.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScopedFakeClock;

// Drives the frame store and its analysis with hand-made frames and checks the counts, events and
// Json that result. Two measures of time run side by side: streaks, hitch episodes, the pause
// between lag events and the session cache follow the fake clock, while rates, windows and
// durations add up the frame times. push_n therefore fills a window without moving the clock, and
// stream moves it. Tests of stutters and hitches write the reference median themselves, a value an
// analysis otherwise sets, and loops over cases reset the store before the next one.
constexpr double kT0 = 1'700'000'000.0;

// Builds a frame from its time in milliseconds and the optional measures. An absent value differs
// from 0: a cw of 0 is a measured wait, a missing one is no measurement. Latency, frame type and
// present mode stay unset, so tests that need them fill them in on the returned frame.
Frame frame(double ft, std::optional<double> gb = std::nullopt, std::optional<double> cb = std::nullopt,
            std::optional<double> cw = std::nullopt) {
  Frame f;
  f.ft = ft;
  f.gb = gb;
  f.cb = cb;
  f.cw = cw;
  return f;
}

// The clock stands still here, so the frames share one arrival time and the streak gains no
// length, yet 1200 frames of 10 ms still make a session of 12 s.
void push_n(FrameHub& hub, const Frame& f, int n) {
  for (int i = 0; i < n; ++i) frame_store_push(hub, f);
}

// Frames 0.1 s apart for `secs` seconds: a streak of that length, as a running game gives one.
void stream(FrameHub& hub, ScopedFakeClock& clock, double secs, const Frame& f = frame(16.7)) {
  // Rounding, not truncating, keeps the count right when secs * 10 falls just below a whole
  // number. 5.5 s gives 55 frames.
  for (long i = 0; i < std::lround(secs * 10); ++i) {
    frame_store_push(hub, f);
    // The sleep comes after the push, so on return the clock stands a full `secs` past the first
    // frame and the next push meets a streak of that length.
    clock->sleep_secs(0.1);
  }
}

// Gives each test a hub of its own on a clock set to kT0. The aliases below only give the suites
// their names.
struct Fixture : ::testing::Test {
  ScopedFakeClock clock;
  FrameHubHandle hub;
  void SetUp() override {
    clock->set_unix(kT0);
    hub = new_frame_hub();
  }
  // Puts the reference median in place without an analysis. It has to follow frame_store_reset,
  // which forgets the median, and the lock covers just the write, so the caller can push straight
  // afterwards.
  void set_median(double m) {
    std::lock_guard g(hub->store_lock);
    hub->store.median_ref = m;
  }
};

using FrameStoreTest = Fixture;
using FrameStatsTest = Fixture;
using BottleneckTest = Fixture;

TEST_F(FrameStoreTest, StutterThresholdsAndNoneBeforeTheFirstAnalysis) {
  // A frame of 500 ms is far over either limit below, but without a median there is nothing to
  // compare it with, so neither counter moves.
  push_n(*hub, frame(500), 3);
  EXPECT_EQ(frame_store_stutter_counts(*hub), (std::pair<std::uint64_t, std::uint64_t>(0, 0)));
  struct Case { double m, ft; bool stutter; };
  // With a median of 20 the limit is 2.5 times that, and 50 itself is still no stutter. With a
  // median of 4 the same factor would give 10, yet 12 passes and 12.5 does not, so fast games get
  // a wider margin.
  const Case cases[] = {{4, 12, false}, {4, 12.5, true}, {20, 50, false}, {20, 50.01, true}};
  for (const auto& c : cases) {
    frame_store_reset(*hub);
    set_median(c.m);
    frame_store_push(*hub, frame(c.ft));
    EXPECT_EQ(frame_store_stutter_counts(*hub).first, c.stutter ? 1u : 0u) << c.m << " / " << c.ft;
  }
}

TEST_F(FrameStoreTest, HitchesNeedFourTimesTheMedianAFiveSecondStreakAndStayBelow700) {
  struct Case { double ft; std::uint64_t hitches; };
  // Four times 16.7 is 66.8, which counts, so the lower limit is inclusive. The upper one is not:
  // 699.9 is a hitch, while 700 and 5000 are too long to be one.
  const Case cases[] = {{60, 0}, {66.8, 1}, {699.9, 1}, {700, 0}, {5000, 0}};
  for (const auto& c : cases) {
    // First half of the case: both frames arrive at the same clock time, so the streak has no
    // length and even 66.8 must not count.
    frame_store_reset(*hub);
    frame_store_push(*hub, frame(66.8));  // the streak starts here; the median is still unknown
    set_median(16.7);
    frame_store_push(*hub, frame(c.ft));
    EXPECT_EQ(frame_store_stutter_counts(*hub).second, 0u) << "no hitch in the first 5 s of a streak";
    frame_store_reset(*hub);
    // Second half: the same frame after 5.5 s of steady frames, so that the frame time alone
    // decides.
    stream(*hub, clock, 5.5);
    set_median(16.7);
    frame_store_push(*hub, frame(c.ft));
    EXPECT_EQ(frame_store_stutter_counts(*hub).second, c.hitches) << c.ft;
  }
}

TEST_F(FrameStoreTest, OneEventPerHitchEpisodeCarryingItsRecord) {
  // Six seconds are enough for the streak, and they put the first hitch at kT0 + 6, the time its
  // record must carry.
  stream(*hub, clock, 6);
  set_median(16.7);
  std::vector<FrameSample> seen;
  // The listener writes to a local vector while the hub belongs to the fixture, so nothing may
  // push to this hub once the test body has ended.
  frame_hub_add_listener(*hub, [&](const FrameSample& s) { seen.push_back(s); });
  // 70.2 is over the limit of 66.8 (4 × 16.7) and opens an episode. gb and cb go along to show
  // that the record keeps them.
  frame_store_push(*hub, frame(70.2, 3.5, 60.0));
  clock->sleep_secs(0.3);
  frame_store_push(*hub, frame(67));  // the same episode, no longer: no event of its own
  // The counter takes both hitches although the list gets one event: episodes thin out the events,
  // not the count.
  EXPECT_EQ(frame_store_stutter_counts(*hub).second, 2u);
  const auto events = frame_hub_take_events(*hub);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "hitch");
  EXPECT_EQ(events[0].level, "yellow");
  EXPECT_EQ(events[0].text, "Tirón de 70.2 ms (lo normal es 16.7 ms)");
  ASSERT_TRUE(events[0].hitch);
  EXPECT_EQ(events[0].hitch->gb, 3.5);
  EXPECT_EQ(events[0].hitch->cb, 60.0);
  EXPECT_EQ(events[0].hitch->ft, 70.2);
  EXPECT_EQ(events[0].hitch->median, 16.7);
  // The clock got here in sixty steps of 0.1 s, whose rounding adds up, hence a comparison with
  // tolerance.
  EXPECT_DOUBLE_EQ(events[0].hitch->t, kT0 + 6);
  // The hitch records are a list of their own: taking the events did not empty it, and the shorter
  // second hitch is missing here too.
  const auto records = frame_hub_take_hitches(*hub);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ft, 70.2);
  EXPECT_TRUE(frame_hub_take_events(*hub).empty()) << "taking leaves the list empty";
  // Listeners get both frames, whether or not an event came of them.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].ft, 70.2);
  EXPECT_EQ(seen[0].gb, 3.5);
  EXPECT_FALSE(seen[0].il);
  // A longer hitch of the same episode is listed too, its frame time with one decimal as the
  // first's; a frame of 80 ms is red.
  clock->sleep_secs(0.3);
  frame_store_push(*hub, frame(80));
  const auto longer = frame_hub_take_events(*hub);
  ASSERT_EQ(longer.size(), 1u);
  EXPECT_EQ(longer[0].level, "red");
  EXPECT_EQ(longer[0].text, "Tirón de 80.0 ms (lo normal es 16.7 ms)");
  // A hitch 0.5 s after the previous one begins another episode, whatever its length.
  clock->sleep_secs(0.5);
  frame_store_push(*hub, frame(67));
  ASSERT_EQ(frame_hub_take_events(*hub).size(), 1u);
}

// The game's frames of a real PresentMon recording (Presenter.exe in test_case_0.csv) played
// three times at their own pace: its hitches of 71.9 ms and 80.5 ms come 1.2 and 1.4 s apart,
// and each of them is listed.
TEST_F(FrameStoreTest, EveryHitchOfTheRealRecordingIsListed) {
  // A file that cannot be read becomes an empty text, which the count of 160 below turns into a
  // failure.
  const std::string csv =
      norvane::read_file_bytes(std::string(TERVALUNE_TEST_DATA) + "/presentmon/test_case_0.csv").value_or("");
  std::vector<double> game;
  std::size_t column = 0;
  for (std::size_t at = 0, line = 0; at < csv.size(); ++line) {
    // On a last line without a line feed find gives npos, and min brings that back to the end of
    // the text.
    const std::size_t end = std::min(csv.find('\n', at), csv.size());
    std::vector<std::string> fields(1);
    for (char c : csv.substr(at, end - at)) {
      if (c == ',') fields.emplace_back();
      else if (c != '\r') fields.back() += c;
    }
    // Steps over the line feed. After the last line this may lie one past the size, which ends the
    // loop.
    at = end + 1;
    if (line == 0) {
      // If the column is missing, find gives the end and the index equals the number of header
      // fields. Rows of that width then fail the size test below, so `game` stays empty.
      column = static_cast<std::size_t>(std::find(fields.begin(), fields.end(), "MsBetweenPresents") - fields.begin());
      continue;
    }
    if (fields.size() > column && fields[0] == "Presenter.exe") game.push_back(std::stod(fields[column]));
  }
  ASSERT_EQ(game.size(), 160u);
  // The steady lead-in makes the streak longer than 5 s, so that hitches count from the first pass
  // on.
  stream(*hub, clock, 6, frame(15.6));
  set_median(15.6);
  for (int pass = 0; pass < 3; ++pass) {
    for (double ft : game) {
      // The clock moves on by the frame's own time before the push, so a frame arrives when it
      // ends and the gaps between hitches are those of the recording.
      clock->sleep_secs(ft / 1000);
      frame_store_push(*hub, frame(ft));
    }
  }
  std::vector<std::string> texts;
  for (const auto& e : frame_hub_take_events(*hub)) texts.push_back(e.text);
  // Frame times with one decimal, as the capture of the same frames lists them: the 80.515 ms frame
  // reads 80.5 ms in both, never 81 live.
  const std::string hitch_72 = "Tirón de 71.9 ms (lo normal es 15.6 ms)", hitch_80 = "Tirón de 80.5 ms (lo normal es 15.6 ms)";
  // The limit is 62.4 ms (4 × 15.6). The two hitches are more than 0.5 s apart, so each opens its
  // own episode and three passes list six events in order.
  EXPECT_EQ(texts, (std::vector<std::string>{hitch_72, hitch_80, hitch_72, hitch_80, hitch_72, hitch_80}));
  EXPECT_EQ(frame_store_stutter_counts(*hub).second, 6u);
}

TEST_F(FrameStoreTest, HistogramEdgeAndSessionTotals) {
  frame_store_push(*hub, frame(250));
  frame_store_push(*hub, frame(249.99));
  std::lock_guard g(hub->store_lock);
  // The bins are 0.05 ms wide and end below 250 ms. 249.99 / 0.05 is 4999.8, which lands in bin
  // 4999, while 250 is kept as an exact value in hist_over.
  EXPECT_EQ(hub->store.hist_over, std::vector<double>{250});
  EXPECT_EQ(hub->store.hist[4999], 1u);
  EXPECT_EQ(hub->store.total_frames, 2u);
}

TEST_F(FrameStoreTest, GeneratedFrameShare) {
  EXPECT_EQ(generated_frame_share(*hub), std::nullopt) << "no FrameType column at all";
  Frame app = frame(10), gen = frame(10), repeated = frame(10), odd = frame(10);
  app.ftype = "Application";
  gen.ftype = "AMD_AFMF";
  // Blanks around the text and another letter case must not turn a real or repeated frame into a
  // generated one.
  repeated.ftype = " Repeated ";
  odd.ftype = "application";
  push_n(*hub, app, 90);
  push_n(*hub, gen, 10);
  // 10 generated frames out of 100.
  EXPECT_DOUBLE_EQ(*generated_frame_share(*hub), 0.1);
  frame_store_reset(*hub);
  push_n(*hub, app, 5);
  push_n(*hub, repeated, 5);
  push_n(*hub, odd, 5);
  // With types known but none of them generated the share is 0.0, not nullopt, which is kept for
  // frames without a type.
  EXPECT_EQ(generated_frame_share(*hub), 0.0);
  std::lock_guard g(hub->store_lock);
  // The three texts of this round. AMD_AFMF from before is gone, so the reset clears the types
  // too.
  EXPECT_EQ(hub->store.frame_types.size(), 3u) << "counted by exact text";
}

TEST_F(FrameStoreTest, FramesSinceASequenceNumber) {
  // Frame i lasts i ms and odd ones carry gb, so the values below show which frames came back and
  // that absent measures keep their place.
  for (int i = 1; i <= 20; ++i) frame_store_push(*hub, frame(i, i % 2 ? std::optional<double>(1.5) : std::nullopt));
  const std::uint64_t seq = frame_store_total_frames(*hub);
  EXPECT_EQ(seq, 20u);
  // Being up to date is an empty result, not a missing one. A caller can tell "nothing new" from
  // "start again" by that.
  auto none_yet = frame_store_frames_since(*hub, seq);
  ASSERT_TRUE(none_yet);
  EXPECT_TRUE(none_yet->ft.empty() && none_yet->gb.empty() && none_yet->cw.empty());
  // The number names the last frame already seen, so 17 brings frames 18 to 20.
  auto last3 = frame_store_frames_since(*hub, 17);
  ASSERT_TRUE(last3);
  EXPECT_EQ(last3->ft, (std::vector<double>{18, 19, 20}));
  EXPECT_EQ(last3->gb, (std::vector<std::optional<double>>{std::nullopt, 1.5, std::nullopt}));
  EXPECT_FALSE(frame_store_frames_since(*hub, 21)) << "a sequence number from the future";
  // The total is now 16020. Going on from 20 needs the last 16000 frames, which the ring still
  // holds; going on from 10 needs 16010, which it does not.
  for (int i = 0; i < 16000; ++i) frame_store_push(*hub, frame(5));
  EXPECT_FALSE(frame_store_frames_since(*hub, 10)) << "frames that fell out of the ring";
  EXPECT_TRUE(frame_store_frames_since(*hub, 20));
  frame_store_reset(*hub);
  EXPECT_FALSE(frame_store_frames_since(*hub, 20)) << "an old number after a reset";
}

// ---- Live statistics --------------------------------------------------------------------------

TEST_F(FrameStatsTest, SteadyHundredFps) {
  push_n(*hub, frame(10), 1200);
  // 1200 frames of 10 ms add up to 12 s, more than the windows of the live figures, and the equal
  // values make rates, lows and median known exactly.
  const Json s = analyze_frames(*hub);
  EXPECT_EQ(s["active"], true);
  EXPECT_DOUBLE_EQ(s["now"].get<double>(), 100);
  EXPECT_DOUBLE_EQ(s["avg10"].get<double>(), 100);
  EXPECT_EQ(s["ft_now"], 10.0);
  EXPECT_EQ(s["ft_med"], 10.0);
  EXPECT_EQ(s["ft_spark"].size(), 100u);
  EXPECT_EQ(s["ft_spark"][0], 10.0);
  EXPECT_DOUBLE_EQ(s["low1"].get<double>(), 100);
  EXPECT_DOUBLE_EQ(s["low01"].get<double>(), 100);
  EXPECT_EQ(s["stutters_min"], 0);
  EXPECT_EQ(s["pc_latency"], nullptr);
  EXPECT_EQ(s["present_mode"], (Json{{"label", "—"}, {"level", "gray"}}));
  EXPECT_EQ(s["bottleneck"], (Json{{"label", "—"}, {"level", "gray"}, {"ratio", nullptr}, {"who", nullptr}}));
  EXPECT_EQ(s["session"]["frames"], 1200);
  EXPECT_DOUBLE_EQ(s["session"]["duration"].get<double>(), 12);
  EXPECT_DOUBLE_EQ(s["flu_win"]["stab"].get<double>(), 100);
  // The order of the keys is checked as well as their names, so a new key has to be added at its
  // place here.
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "now", "avg10", "ft_now", "ft_med", "ft_spark", "ft_spark_ago_s",
                                            "ft_spark_window_s", "ft_spark_end", "bottleneck",
                                            "cpu_busy_ms", "cpu_wait_ms", "gpu_busy_ms", "gpu_queue_ms",
                                            "present_mode", "pc_latency", "stutters_min", "session", "low1", "low01",
                                            "flu_win"}));
  std::lock_guard g(hub->store_lock);
  EXPECT_EQ(hub->store.median_ref, 10.0) << "the analysis sets the reference of the stutter test";
}

// Each sparkline point carries the moment of the frame it shows, in seconds before the newest
// frame ended, and the sparkline the time it covers: a stutter sits where it happened however
// many frames the groups around it hold.
TEST_F(FrameStatsTest, SparklinePointsKnowTheirMoment) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, int>> runs;  // (frame time ms, count), oldest first
    std::size_t points;
    double window_s;
    double top_ms;     // the largest point
    double top_ago_s;  // where it sits
  };
  const Case cases[] = {
      // 100 FPS: W4 is 400 frames, four to a point, each point at the end of its group's first frame.
      {"steady", {{10, 1200}}, 100, 4.0, 10, 3.99},
      // 250 ms one second before the newest frame: W4 holds 275 + 1 + 100 frames of uneven time.
      {"stutter", {{10, 1200}, {250, 1}, {10, 100}}, 100, 4.0, 250, 1.0},
      // A 60 ms hitch among 6.9 ms frames, 72 frames (0.497 s) before the end.
      {"hitch at 144 FPS", {{6.9, 2000}, {60, 1}, {6.9, 72}}, 100, 4.007, 60, 0.497},
      // Fewer frames than points: one point per frame, the ring shorter than four seconds.
      {"short", {{16.7, 20}}, 20, 0.334, 16.7, 0.317},
  };
  for (const Case& c : cases) {
    // Needed per case, or the frames of the case before would still fill the four seconds.
    frame_store_reset(*hub);
    for (const auto& [ft, count] : c.runs) push_n(*hub, frame(ft), count);
    const Json s = analyze_frames(*hub);
    ASSERT_EQ(s["active"], true) << c.name;
    ASSERT_TRUE(s.contains("ft_spark_ago_s") && s.contains("ft_spark_window_s") && s.contains("ft_spark_end")) << c.name;
    const Json& ft = s["ft_spark"];
    const Json& ago = s["ft_spark_ago_s"];
    ASSERT_EQ(ft.size(), c.points) << c.name;
    ASSERT_EQ(ago.size(), c.points) << c.name;
    EXPECT_DOUBLE_EQ(s["ft_spark_window_s"].get<double>(), c.window_s) << c.name;
    // push_n never moved the clock, so the newest frame arrived at kT0.
    EXPECT_DOUBLE_EQ(s["ft_spark_end"].get<double>(), kT0) << c.name << ": the newest frame's arrival";
    std::size_t top = 0;
    for (std::size_t i = 0; i < ft.size(); ++i) {
      // Finds the longest point and keeps the oldest on a tie, as the steady and short cases
      // expect.
      if (ft[i].get<double>() > ft[top].get<double>()) top = i;
      if (i) { EXPECT_LT(ago[i].get<double>(), ago[i - 1].get<double>()) << c.name << " point " << i; }
    }
    EXPECT_DOUBLE_EQ(ft[top].get<double>(), c.top_ms) << c.name;
    EXPECT_DOUBLE_EQ(ago[top].get<double>(), c.top_ago_s) << c.name;
    EXPECT_LE(ago[0].get<double>(), c.window_s) << c.name;
    EXPECT_GE(ago[c.points - 1].get<double>(), 0) << c.name;
  }
}

TEST_F(FrameStatsTest, InactiveFormsKeepTheSession) {
  // Before the first frame there is no session at all, so it is null rather than an object of
  // zeros.
  EXPECT_EQ(analyze_frames(*hub), (Json{{"active", false}, {"session", nullptr}}));
  // Nine frames are too few for live figures, but the session already counts them.
  push_n(*hub, frame(10), 9);
  Json s = analyze_frames(*hub);
  EXPECT_EQ(s["active"], false);
  EXPECT_EQ(s["session"]["frames"], 9);
  frame_store_reset(*hub);
  push_n(*hub, frame(10), 10000);
  // The newest frame is now 2.6 s old, so the live figures go away and just `active` and `session`
  // are left.
  clock->sleep_secs(2.6);
  s = analyze_frames(*hub);
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s["active"], false);
  EXPECT_EQ(s["session"]["frames"], 10000);
}

TEST_F(FrameStatsTest, SessionLowsComeFromTheHistogram) {
  push_n(*hub, frame(10), 1000);
  // One frame over 250 ms among 1001. Both percentiles still land among the 10 ms frames, so low1
  // and low01 are equal.
  frame_store_push(*hub, frame(300));
  const Json session = analyze_frames(*hub)["session"];
  // A 10 ms frame lies in bin 200 and is read back as the middle of the bin, 10.025 ms, hence
  // 99.75 FPS instead of 100.
  const auto expected = norvane::testing::run_python("print(repr(1000 / ((200 + 0.5) * 0.05)))");
  EXPECT_DOUBLE_EQ(session["low1"].get<double>(), 99.7506234413965);
  // Without a result from Python this comparison is left out. The number above still holds the
  // value.
  if (expected) {
    EXPECT_EQ(norvane::format_shortest(session["low1"].get<double>()) + "\n", *expected);
  }
  EXPECT_EQ(session["low01"], session["low1"]);
  std::vector<std::string> keys;
  for (auto it = session.begin(); it != session.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"frames", "duration", "stutters", "hitches", "avg", "low1", "low01"}));
  // The cached session object is kept for 5 s; a reset drops it.
  push_n(*hub, frame(10), 10);
  // The store has 1011 frames by now; 1001 is the cached object.
  EXPECT_EQ(analyze_frames(*hub)["session"]["frames"], 1001);
  clock->sleep_secs(5);
  push_n(*hub, frame(10), 10);
  EXPECT_EQ(analyze_frames(*hub)["session"]["frames"], 1021);
}

TEST(PercentileLows, RanksAndMinimumCount) {
  // 29 values are too few for percentiles.
  EXPECT_FALSE(percentile_lows(std::vector<double>(29, 10)));
  std::vector<double> ft;
  for (int i = 1; i <= 1000; ++i) ft.push_back(i);
  const auto lows = percentile_lows(ft);
  ASSERT_TRUE(lows);
  // With the values 1 to 1000 a value equals its rank, so the result shows the rank directly: the
  // 1% low uses the 990th frame time.
  EXPECT_DOUBLE_EQ(lows->first, 1000.0 / 990);
  EXPECT_DOUBLE_EQ(lows->second, 1000.0 / 1000) << "ceil(0.9990000000000001 · 1000) is 1000";
  EXPECT_EQ(frame_median(std::vector<double>{}), 0);
  EXPECT_EQ(frame_median(std::vector<double>{3, 1, 2}), 2);
  // An even count gives the mean of the two middle values, 2 and 3, and the input need not be
  // sorted.
  EXPECT_EQ(frame_median(std::vector<double>{4, 1, 2, 3}), 2.5);
}

TEST_F(FrameStatsTest, InputLagEvents) {
  auto lag = [](double il) {
    Frame f = frame(10);
    f.il = std::pair{il, LatencySource::Pcl};
    return f;
  };
  struct Case { double value; const char* level; const char* text; };
  const Case cases[] = {
      {35, nullptr, nullptr},
      {40, "yellow", "Pico de input lag: 40 ms (lo normal es 20 ms)"},
      {65, "red", "Pico de input lag: 65 ms (lo normal es 20 ms)"},
  };
  for (const auto& c : cases) {
    frame_store_reset(*hub);
    // Builds the streak and also carries the clock past the 5 s in which another spike would stay
    // silent after the previous case.
    stream(*hub, clock, 6, lag(20));
    push_n(*hub, lag(20), 3900);
    // The 100 newest frames decide the present value, while the 3960 at 20 ms before them hold the
    // baseline at 20.
    push_n(*hub, lag(c.value), 100);
    const Json s = analyze_frames(*hub);
    EXPECT_DOUBLE_EQ(s["pc_latency"]["value"].get<double>(), c.value);
    EXPECT_EQ(s["pc_latency"]["baseline"], 20.0);
    EXPECT_EQ(s["pc_latency"]["src"], "pcl");
    EXPECT_EQ(s["pc_latency"]["src_label"], "Medido · PC Latency (Reflex)");
    EXPECT_EQ(s["pc_latency"]["render"], nullptr);
    const auto events = frame_hub_take_events(*hub);
    if (!c.level) {
      EXPECT_TRUE(events.empty()) << c.value;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.value;
    EXPECT_EQ(events[0].kind, "lag");
    EXPECT_EQ(events[0].level, c.level);
    EXPECT_EQ(events[0].text, c.text);
    EXPECT_FALSE(events[0].hitch);
    // Only 4 s after the first event, so the spike goes on without a new one.
    clock->sleep_secs(4);
    push_n(*hub, lag(c.value), 10);
    // Called for its effect: it is the analysis that raises lag events, not the push.
    analyze_frames(*hub);
    EXPECT_TRUE(frame_hub_take_events(*hub).empty()) << "a second spike within 5 s";
  }
}

TEST_F(FrameStatsTest, LatencyObjectFromFewValues) {
  push_n(*hub, frame(10), 200);
  const double values[] = {10, 20, 30, 40, 50, 60, 70};
  for (const double v : values) {
    Frame f = frame(10);
    // Three values are estimates and four come from input, so the newest source is also the most
    // frequent.
    f.il = std::pair{v, v < 40 ? LatencySource::Est : LatencySource::Input};
    f.lat = 5;
    frame_store_push(*hub, f);
  }
  const Json l = analyze_frames(*hub)["pc_latency"];
  EXPECT_DOUBLE_EQ(l["value"].get<double>(), 40);
  EXPECT_EQ(l["baseline"], 40.0);
  // Interpolated between ranks: 0.99 × 6 is 5.94, so 60 + 0.94 × 10 = 69.4.
  EXPECT_DOUBLE_EQ(l["p99"].get<double>(), 69.4);
  EXPECT_EQ(l["src"], "input");
  EXPECT_EQ(l["src_label"], "Medido · teclado/mouse → pantalla");
  EXPECT_EQ(l["render"], 5.0);
}

TEST_F(FrameStatsTest, PresentModeLevels) {
  struct Case { std::vector<const char*> modes; const char* label; const char* level; };
  const Case cases[] = {
      {{"Hardware: Legacy Flip"}, "Hardware: Legacy Flip", "green"},
      {{"Hardware: INDEPENDENT FLIP with copy"}, "Hardware: INDEPENDENT FLIP with copy", "green"},
      {{"Composed: Copy with GPU GDI"}, "Composed: Copy with GPU GDI", "red"},
      {{"Composed: Flip"}, "Composed: Flip", "yellow"},
      {{"Other"}, "Other", "gray"},
      // The most frequent wins; on a tie the newest.
      {{"Composed: Flip", "Composed: Flip", "Hardware: Legacy Flip"}, "Composed: Flip", "yellow"},
      {{"Composed: Flip", "Hardware: Legacy Flip"}, "Hardware: Legacy Flip", "green"},
  };
  for (const auto& c : cases) {
    frame_store_reset(*hub);
    // Frames without a mode bring the analysis to its active form and must not take part in the
    // choice of the mode.
    push_n(*hub, frame(10), 20);
    for (const char* m : c.modes) {
      Frame f = frame(10);
      f.mode = m;
      frame_store_push(*hub, f);
    }
    EXPECT_EQ(analyze_frames(*hub)["present_mode"], (Json{{"label", c.label}, {"level", c.level}})) << c.label;
  }
}

// ---- Bottleneck -------------------------------------------------------------------------------

TEST_F(BottleneckTest, VerdictByBusyShares) {
  struct Case { const char* name; double ft; std::optional<double> g, c; const char* who; };
  // g and c are shares of the frame time. A difference of 0.03 or two high shares give "mixed",
  // and without a CPU value the GPU share alone decides. The 55 ms case is a loading screen
  // although its GPU share is 0.99.
  const Case cases[] = {
      {"close shares", 10, 0.93, 0.90, "mixed"},
      {"gpu", 10, 0.95, 0.5, "gpu"},
      {"cpu", 10, 0.5, 0.95, "cpu"},
      {"neither high", 10, 0.5, 0.6, "cpu"},
      {"both high", 10, 0.85, 0.82, "mixed"},
      {"no cpu busy, high gpu", 10, 0.88, std::nullopt, "gpu"},
      {"no cpu busy, middle gpu", 10, 0.80, std::nullopt, "mixed"},
      {"no cpu busy, low gpu", 10, 0.71, std::nullopt, "cpu"},
      {"loading screen", 55, 0.99, 0.2, "load"},
  };
  for (const auto& c : cases) {
    frame_store_reset(*hub);
    // The wait of 0.0 is a measured one, under 12% of the frame, so no cap is looked for in these
    // perfectly flat rates and the shares decide alone.
    const Frame f = frame(c.ft, c.g ? std::optional<double>(*c.g * c.ft) : std::nullopt,
                          c.c ? std::optional<double>(*c.c * c.ft) : std::nullopt, 0.0);
    push_n(*hub, f, 600);
    const Json s = analyze_frames(*hub);
    const Json& b = s["bottleneck"];
    EXPECT_EQ(b["who"], c.who) << c.name;
    // The share was multiplied by the frame time and is divided by it again, which may cost the
    // last digits.
    EXPECT_NEAR(b["ratio"].get<double>(), *c.g, 1e-12) << c.name;
    EXPECT_EQ(b["cpu_load"].is_null(), !c.c) << c.name;
    EXPECT_EQ(s["cpu_wait_ms"], 0.0) << c.name;
    EXPECT_EQ(s["gpu_queue_ms"], nullptr) << c.name;
  }
}

TEST_F(BottleneckTest, WindowSizeAndCountingMeasures) {
  push_n(*hub, frame(200, 190), 10);
  EXPECT_EQ(analyze_frames(*hub)["bottleneck"]["who"], nullptr) << "ten frames in the window";
  frame_store_reset(*hub);
  // Eleven frames are enough for a verdict. The GPU share is about 0.95 here, but frames this long
  // count as loading.
  push_n(*hub, frame(190, 180), 11);
  EXPECT_EQ(analyze_frames(*hub)["bottleneck"]["who"], "load");
  // GPU busy on exactly half of the window does not count; CPU busy 0 is not a value.
  frame_store_reset(*hub);
  for (int i = 0; i < 300; ++i) {
    frame_store_push(*hub, frame(10, 9.0, 0.0));
    frame_store_push(*hub, frame(10, std::nullopt, 0.0));
  }
  const Json s = analyze_frames(*hub);
  EXPECT_EQ(s["bottleneck"]["who"], nullptr);
  EXPECT_EQ(s["cpu_busy_ms"], nullptr);
  EXPECT_EQ(s["gpu_busy_ms"], nullptr);
}

TEST_F(BottleneckTest, FullVerdictObject) {
  // The wait of 1.0 is 10% of the frame, still too little for a cap, so the GPU share of 0.95
  // decides.
  push_n(*hub, frame(10, 9.5, 5.0, 1.0), 600);
  const Json b = analyze_frames(*hub)["bottleneck"];
  EXPECT_EQ(b, (Json{{"label", "Tarjeta gráfica"},
                     {"level", "green"},
                     {"ratio", 0.95},
                     {"who", "gpu"},
                     {"hint", "Normal y deseable: la GPU da todo lo que puede."},
                     {"gpu_load", 95.0},
                     {"cpu_load", 50.0},
                     {"gpu_fps", 1000 / 9.5},
                     {"cpu_fps", 200.0},
                     {"fps", 100.0},
                     {"gpu_ms", 9.5},
                     {"cpu_ms", 5.0}}));
}

TEST_F(BottleneckTest, CapFromAHintWithSteadyRates) {
  const double ft = 1000 / 140.6;
  {
    std::lock_guard g(hub->fps_cap_hints_lock);
    // The second hint has a text where the number belongs. It must be passed over without spoiling
    // the first.
    hub->fps_cap_hints = {Json{{"fps", 141}, {"src", "el limitador del juego"}}, Json{{"fps", "x"}}};
  }
  // 700 frames of about 7.11 ms last nearly 5 s, long enough to show a flat rate. The wait is not
  // given, and an unmeasured wait does not rule a cap out.
  push_n(*hub, frame(ft, 0.6 * ft, 0.5 * ft), 700);
  const Json b = analyze_frames(*hub)["bottleneck"];
  EXPECT_EQ(b["who"], "cap");
  EXPECT_EQ(b["label"], "Tope de FPS");
  EXPECT_EQ(b["hint"],
            "Tus FPS están topados a 141 por el limitador del juego: ni el CPU ni la GPU van al máximo. No es un "
            "cuello de botella.");
  // The cap shown is the hint's 141, not the measured 140.6.
  EXPECT_EQ(b["cap_fps"], 141);
  EXPECT_EQ(b["cap_src"], "el limitador del juego");
  EXPECT_EQ(b["cap_known"], true);
  std::vector<std::string> keys;
  for (auto it = b.begin(); it != b.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys[4], "hint");
  EXPECT_EQ(keys.back(), "cap_known");

  // Only two whole seconds of frames: the rate cannot be flat.
  frame_store_reset(*hub);
  push_n(*hub, frame(ft, 0.6 * ft, 0.5 * ft), 300);
  EXPECT_EQ(analyze_frames(*hub)["bottleneck"]["who"], "mixed");
  // A CPU that waits less than 12% of the frame while its wait is measured: no cap is looked for.
  frame_store_reset(*hub);
  push_n(*hub, frame(ft, 0.6 * ft, 0.5 * ft, 0.05 * ft), 700);
  EXPECT_EQ(analyze_frames(*hub)["bottleneck"]["who"], "mixed");
}

TEST_F(BottleneckTest, VsyncCandidatesFromTheMonitor) {
  // The hint list is empty, so the caps below can come just from the monitor's rate and V-Sync.
  // These facts and refresh_hz are set once and outlive the resets in the loop.
  frame_hub_set_review_facts(*hub, Json{{"fps_cap_hints", Json::array()}, {"game_vsync", true}});
  {
    std::lock_guard g(hub->refresh_hz_lock);
    hub->refresh_hz = 144.0;
  }
  struct Case { double fps; Json cap; const char* src; };
  const Case cases[] = {
      {138.2, 138.2, "NVIDIA Reflex con V-Sync (tope automático bajo tus Hz)"},
      {144, 144.0, "la frecuencia del monitor (V-Sync o G-SYNC/FreeSync con V-Sync)"},
  };
  for (const auto& c : cases) {
    frame_store_reset(*hub);
    const double ft = 1000 / c.fps;
    push_n(*hub, frame(ft, 0.5 * ft), 700);
    const Json b = analyze_frames(*hub)["bottleneck"];
    EXPECT_EQ(b["who"], "cap") << c.fps;
    EXPECT_EQ(b["cap_fps"], c.cap);
    EXPECT_EQ(b["cap_src"], c.src);
  }
  // A hint without a text source.
  frame_hub_set_review_facts(*hub, Json{{"fps_cap_hints", Json::array({Json{{"fps", 60}}})}});
  frame_store_reset(*hub);
  push_n(*hub, frame(1000.0 / 60, 5.0), 300);
  const Json b = analyze_frames(*hub)["bottleneck"];
  EXPECT_EQ(b["hint"], "Tus FPS están topados por una configuración: ni el CPU ni la GPU van al máximo. No es un "
                       "cuello de botella.");
  EXPECT_EQ(b["cap_src"], nullptr);
}

}  // namespace
}  // namespace tervalune
