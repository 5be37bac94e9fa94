/*
 * Drives match tracking with a clock and a host under the test's control, then checks the running
 * match, the store and the store's file. Tracking tests feed frames and ticks, so a match opens,
 * grows and ends through match_tick. Finalisation tests skip that path: put_match places a running
 * match in the state and finalize_match is called with the state's lock held. Saved records are
 * read as JSON from the front of the store's match list. The helpers for percentiles, samples,
 * maps and ignored settings are called directly, and two tests compare results with Python's own.
 */
#include "matches/matches.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "matches/matchstore.h"
#include "norvane-core/text/pyfmt.h"
#include "returns_in_child.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::testing::ScratchDir;
using norvane::testing::run_python;
using norvane::testing::write_file;

// One value answers all three clocks, so time stands still until a test moves t. The start value
// reappears in match ids and in the name of a store file set aside.
struct TestClock final : MatchClock {
  double t = 1'700'000'000.0;
  double capture_now() override { return t; }
  double recording_now() override { return t; }
  double match_now() override { return t; }
};

// Scripted host: tests set the fields and the overrides hand them out. The setters drop what they
// get, so nothing a match does through them can change a later answer.
struct TestHost final : MatchHost {
  bool running = true;
  std::optional<Json> game = Json{{"name", "cod25-cod.exe"}, {"exe", "cod25-cod.exe"}};
  Json review = Json::object();
  Json config = Json{{"games", Json::array()}};
  std::optional<Json> ctx;
  Json topology = Json::object();
  std::function<Json(const Json&, const Json&)> analyze;
  // Keeps each context handed to the analysis, so a test can check the hints the tracker added to
  // it.
  std::vector<Json> analysed_with;
  std::optional<std::string> ocr;
  double ocr_since = 0;

  Json host_settings() override { return Json::object(); }
  void host_set_settings(Json) override {}
  Json host_overlay_items() override { return nullptr; }
  bool host_game_running() override { return running; }
  std::optional<Json> host_current_game() override { return game; }
  Json host_review_info() override { return review; }
  Json host_config() override { return config; }
  std::optional<Json> host_game_config_context() override { return ctx; }
  Json host_cpu_topology() override { return topology; }
  Json host_analyze_game_config(const Json& c, const Json& facts) override {
    analysed_with.push_back(c);
    // Without a script the analysis answers null, which leaves the tracker with no settings from
    // it.
    return analyze ? analyze(c, facts) : Json(nullptr);
  }
  Json host_game_config_options() override { return Json::object(); }
  bool host_skip_config_analysis() override { return false; }
  std::expected<Json, std::string> host_write_game_config(const std::string&, const Json&) override {
    return std::unexpected(std::string("no"));
  }
  void host_record_game_config_change(const Json&) override {}
  bool host_flag() override { return true; }
  void start_map_ocr() override {}
  std::optional<std::string> current_ocr_map(double since) override {
    // Remembers how far back the tracker asked for a screen reading;
    // RecordStatisticsFromTheCorrectedHistogram checks it.
    ocr_since = since;
    return ocr;
  }
};

std::string read_all(const fs::path& p) {
  // Binary mode keeps line ends as they are on disk, since callers compare exact bytes. A file
  // that cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The address is a Json so that tests can also pass a number, or null for a server that is not
// known.
Json snap(const Json& ip, Json extra = Json::object()) {
  Json s = Json{{"server", {{"server", {{"ip", ip}, {"geo", {{"city", "São Paulo"}, {"country", "BR"}}},
                                        {"ping", {{"last", 20}, {"jitter", 1.5}, {"loss", 0}}}}}}},
                {"fps", {{"active", true}}},
                {"cpu", {{"util", 50}}}};
  // Keys in extra replace whole top-level parts and are not merged: an extra cpu holding per_core
  // alone drops the default util of 50.
  for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
  return s;
}

class MatchesTest : public ::testing::Test {
 protected:
  void SetUp() override { load(); }
  // Loading again replaces the state with one read from the same directory, which is how a test
  // sees a file it has just written.
  void load() { state_ = matches_store_load(dir_.path(), host_, clock_); }
  fs::path store_file() const { return dir_.path() / "partidas.json"; }
  // Stutters and hitches are running totals, not amounts per tick; the tracker stores the
  // difference to the previous total.
  void tick(const Json& s, std::uint64_t stutters = 0, std::uint64_t hitches = 0) {
    match_tick(*state_, s, host_->running, stutters, std::nullopt, hitches);
  }
  // A match opened on server "1.2.3.4" at clock + 45 s; returns its start time.
  double open_match() {
    const double start = clock_->t;
    // The first tick notes the server and the second, 45 s later, opens the match and already
    // stores one second.
    tick(snap("1.2.3.4"));
    clock_->t += 45.0;
    tick(snap("1.2.3.4"));
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(match_in_progress(*state_));
    return start;
  }
  // One more second of the open match: `frames` frames of `ft` ms, then the tick.
  void play_second(int frames, double ft, Json extra = Json::object()) {
    // The frames go in before the tick, because the tick closes the second and takes the frames
    // gathered so far.
    for (int i = 0; i < frames; ++i) match_frame_sink(*state_, ft);
    clock_->t += 1.0;
    tick(snap("1.2.3.4", std::move(extra)));
  }
  // Takes the lock itself, so tests call it after their own guard has ended. No running match
  // counts as 0.
  std::size_t seconds() {
    std::lock_guard g(state_->lock);
    return state_->running ? state_->running->seconds.size() : 0;
  }
  // Returns a copy made under the lock, so callers can look through it without holding anything.
  Json store() {
    std::lock_guard g(state_->lock);
    return state_->store;
  }

  ScratchDir dir_;
  std::shared_ptr<TestHost> host_ = std::make_shared<TestHost>();
  std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
  // Declared last and therefore destroyed first, before the clock, the host and the scratch
  // directory it was loaded with.
  MatchesHandle state_;
};

// ---- Store ----

TEST_F(MatchesTest, StoreLoadKeepsUsableDocumentsAndSetsRefusedOnesAside) {
  struct Case {
    std::string text;
    std::string expected;  // compact form of the loaded store
    bool set_aside;
  };
  // A document is usable when matches is an array. NaN is then read as null, a configs of the
  // wrong type is kept as it is, and missing parts are added empty.
  const Case cases[] = {
      {R"({"matches": []})", R"({"matches":[],"configs":{},"fconfigs":{}})", false},
      {R"({"matches": [{"fps_avg": NaN}], "configs": 5})", R"({"matches":[{"fps_avg":null}],"configs":5,"fconfigs":{}})", false},
      {R"([1, 2])", R"({"matches":[],"configs":{},"fconfigs":{}})", true},
      {R"({"matches": {}})", R"({"matches":[],"configs":{},"fconfigs":{}})", true},
      {"not json", R"({"matches":[],"configs":{},"fconfigs":{}})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The clock does not move, so every refused case gets the same aside name; a file left by the
    // case before could pass for this one's.
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove(e.path());
    write_file(store_file(), c.text);
    load();
    EXPECT_EQ(norvane::dump_compact(store()), c.expected);
    // The suffix is the clock's time in whole seconds.
    const fs::path aside = dir_.path() / "partidas.json.bad-1700000000";
    EXPECT_EQ(fs::exists(aside), c.set_aside);
    EXPECT_EQ(fs::exists(store_file()), !c.set_aside);
    // Setting aside keeps the refused text byte for byte, so nothing of the user's data is lost.
    if (c.set_aside) { EXPECT_EQ(read_all(aside), c.text); }
  }
}

#ifndef _WIN32
// A FIFO at the store's name never holds the load (the start loads the store): it is read as no
// store at all and set aside like a broken one. The load runs in a child of the test, so a load
// that waits fails the test rather than holding the suite.
TEST_F(MatchesTest, AFifoAtTheStoreIsSetAsideWithoutWaiting) {
  ASSERT_EQ(::mkfifo(store_file().c_str(), 0600), 0);
  // The child reports through its exit code, 0 for an empty store and 1 for any other; the checks
  // after it look at what the child's load did on disk.
  const auto code = norvane::testing::exit_code_in_child([this] {
    load();
    return norvane::dump_compact(store()) == R"({"matches":[],"configs":{},"fconfigs":{}})" ? 0 : 1;
  });
  EXPECT_EQ(code, 0) << "nothing: the load waited for the FIFO's writer";
  EXPECT_TRUE(fs::is_fifo(dir_.path() / "partidas.json.bad-1700000000"));
  EXPECT_FALSE(fs::exists(store_file()));
}
#endif

TEST_F(MatchesTest, MissingStoreStartsEmptyAndNothingIsWritten) {
  EXPECT_FALSE(match_in_progress(*state_));
  EXPECT_EQ(norvane::dump_compact(store()), R"({"matches":[],"configs":{},"fconfigs":{}})");
  // SetUp has already loaded from the empty directory, so this shows that loading alone creates no
  // file.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// ---- Tracking ----

TEST_F(MatchesTest, AMatchOpensAfter45SecondsOnOneServer) {
  // The address comes first as the integer 5 and then as 5.0; both must count as one server or the
  // wait would start again.
  tick(snap(5));
  clock_->t += 44.9;
  tick(snap(5.0), 50);
  EXPECT_FALSE(match_in_progress(*state_));
  // 44.9 + 0.1 reaches exactly 45 s, which is enough to open the match.
  clock_->t += 0.1;
  tick(snap(5.0), 50);
  ASSERT_TRUE(match_in_progress(*state_));
  std::lock_guard g(state_->lock);
  const RunningMatch& m = *state_->running;
  ASSERT_EQ(m.seconds.size(), 1u);
  // The total of 50 was reached before the match opened, so its first second is not charged with
  // it.
  EXPECT_EQ(m.seconds[0].stutters, 0u);
  // The start is the first sighting of the server, 45 s before the match opened.
  EXPECT_EQ(m.start, 1'700'000'000.0);
  EXPECT_EQ(m.game, "Black Ops 7");
  EXPECT_EQ(m.gid, "bo7");
  EXPECT_EQ(m.exe, "cod25-cod.exe");
  EXPECT_EQ(m.city, "São Paulo, BR");
}

TEST_F(MatchesTest, ServerGapsUpTo10SecondsGoOnLongerOnesEndTheMatchAtItsLastSighting) {
  const double start = open_match();
  for (int i = 0; i < 250; ++i) play_second(70, 14.0);
  const double last_seen = clock_->t;
  // A gap of exactly 10 s is still bridged, but the tick without a server adds no second: 1 from
  // opening plus 250 played stays 251.
  clock_->t += 10.0;
  tick(snap(nullptr));
  EXPECT_TRUE(match_in_progress(*state_));
  EXPECT_EQ(seconds(), 251u);
  clock_->t += 0.5;
  tick(Json::object());
  EXPECT_FALSE(match_in_progress(*state_));
  const Json rec = store()["matches"][0];
  // The end is the last sighting, not the tick that noticed the gap: 45 + 250 = 295 s, without the
  // 10.5 s of silence.
  EXPECT_EQ(rec["dur_s"], static_cast<long long>(last_seen - start));
  EXPECT_EQ(rec["id"], 1'700'000'000);
  // 1000 / 14.0 ms is 71.43. The middle of that frame time's bucket, 14.025 ms, would give 71.3.
  EXPECT_EQ(rec["fps_avg"], 71.4);
  EXPECT_EQ(rec["trim"], Json::array({10, 5}));
  EXPECT_EQ(rec["ping"], 20.0);
  EXPECT_EQ(rec["jitter"], 1.5);
  EXPECT_TRUE(fs::exists(store_file()));
}

TEST_F(MatchesTest, ClosedGameOrNewServerEndTheMatchOnTheNextTick) {
  open_match();
  host_->running = false;
  tick(snap("1.2.3.4"));
  EXPECT_FALSE(match_in_progress(*state_));
  // The match held a single second, so it ended as discarded and was not saved.
  EXPECT_EQ(state_->discarded, 1u);

  host_->running = true;
  open_match();
  clock_->t += 1;
  tick(snap("9.9.9.9"));
  EXPECT_FALSE(match_in_progress(*state_));
  EXPECT_EQ(state_->discarded, 2u);
  // The new server waits its own 45 s from its next report.
  clock_->t += 1;
  tick(snap("9.9.9.9"));
  // This is 44.5 s after the new server's report but 45.5 s after the tick that ended the old
  // match; a wait counted from that tick would have opened a match here.
  clock_->t += 44.5;
  tick(snap("9.9.9.9"));
  EXPECT_FALSE(match_in_progress(*state_));
}

TEST_F(MatchesTest, SecondsCarryTheirValuesCountersAndOnlyEdgeHistograms) {
  open_match();
  // Cores at 85 or more count as saturated: 90 and 85 do, 84.9 and the text do not, so sat is 2.
  play_second(3, 10.0, Json{{"cpu", {{"util", 40}, {"per_core", Json::array({90, 84.9, "x", 85})}}}});
  play_second(0, 0, Json{{"cpu", {{"per_core", Json::array()}}}});
  clock_->t += 1;
  // The totals jump from 0 to 120 and 7. On the next tick stutters fall back to 3, which counts as
  // 0 and not as a negative amount, while hitches go from 7 to 9 and give 2.
  tick(snap("1.2.3.4"), 120, 7);
  clock_->t += 1;
  tick(snap("1.2.3.4"), 3, 9);
  {
    std::lock_guard g(state_->lock);
    const auto& s = state_->running->seconds;
    EXPECT_EQ(s[1].vals["sat"], 2);
    EXPECT_EQ(s[1].vals["cpu"], 40);
    EXPECT_EQ(s[1].frames, 3u);
    EXPECT_EQ(s[1].vals.size(), 11u);
    // An empty core list means not measured, which is null and not 0.
    EXPECT_TRUE(s[2].vals["sat"].is_null());
    EXPECT_EQ(s[3].stutters, 120u);
    EXPECT_EQ(s[4].stutters, 0u);
    EXPECT_EQ(s[4].hitches, 2u);
    // The thread count is the length of the core list, the text entry included, and the later
    // empty list does not reset it.
    EXPECT_EQ(state_->running->threads, 4);
  }
  while (seconds() < 200) play_second(1, 10.0);
  std::lock_guard g(state_->lock);
  const auto& s = state_->running->seconds;
  // The first 60 and the last 60 seconds keep their own histograms, the ends where trimming may
  // have to take seconds out again. At 200 seconds, 60 to 139 have given theirs up.
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].hist_present, i < 60 || i >= 140) << i;
}

TEST_F(MatchesTest, FrameSinkFillsOnlyWhileAMatchRuns) {
  match_frame_sink(*state_, 10.0);
  EXPECT_EQ(state_->hist.match_frames, 0u);
  open_match();
  // Of these, 10.0 ms alone counts as a frame and lands in bucket 200, as buckets are 0.05 ms
  // wide. The 2500 ms one is left out of the histogram but still sets the second's longest time.
  for (double ft : {2500.0, 0.0, 10.0}) match_frame_sink(*state_, ft);
  std::lock_guard g(state_->hist_lock);
  EXPECT_EQ(state_->hist.match_frames, 1u);
  EXPECT_EQ(state_->hist.second, (FrameBuckets{{200, 1}}));
  EXPECT_EQ(state_->hist.second_longest, 2500.0);
}

// ---- Configuration context and signatures ----

TEST_F(MatchesTest, SignaturesFollowPythonAndSameSettingsShareOneEntry) {
  // Keys out of order, a non-ASCII text and a fraction make the signature depend on sorting,
  // encoding and number format all matching Python's.
  const Json snapshot = Json{{"b", 1}, {"A", "ñandú"}, {"c", Json::array({1, 2.5})}};
  // A gc_ctx in the review is what lets the tracker run its own analysis; without it the host's
  // context is used.
  host_->review = Json{{"gc_ctx", {{"k", 1}}}};
  host_->analyze = [&](const Json&, const Json&) {
    // The Windows path must give its bare file name on every platform, hence the backslashes.
    return Json{{"path", "C:\\Users\\p\\Documents\\players\\options.4.cod25.cst"},
                {"worker", {{"key", "RendererWorkerCount"}, {"value", 6}}},
                {"snapshot", snapshot},
                {"entries", Json::array({Json{{"uid", "WindowX"}, {"value", 3}}, Json{{"uid", "Fov"}, {"value", 100}},
                                         Json{{"uid", ""}, {"value", 1}}})}};
  };
  open_match();
  // Ends the first match so that a second one opens with the same settings; both must lead to one
  // stored configuration.
  host_->running = false;
  tick(Json::object());
  host_->running = true;
  open_match();
  Json sig, fsig;
  {
    std::lock_guard g(state_->lock);
    sig = state_->running->sig;
    fsig = state_->running->fsig;
    EXPECT_EQ(state_->running->rwc, 6);
    EXPECT_EQ(state_->running->cfg_file, "options.4.cod25.cst");
  }
  const Json st = store();
  EXPECT_EQ(st["configs"].size(), 1u);
  // WindowX is ignored because it changes by itself and the entry without a uid is dropped, which
  // leaves Fov.
  EXPECT_EQ(st["fconfigs"][fsig.get<std::string>()], (Json{{"Fov", 100}}));
  // The same calculation in Python: SHA-1 over the sorted pairs as JSON text, cut to 10 hex digits
  // for the snapshot and 12 for the file's settings.
  const auto py = run_python(
      "import hashlib, json, sys\n"
      "def s(d, n): return hashlib.sha1(json.dumps(sorted(d.items()), ensure_ascii=False).encode()).hexdigest()[:n]\n"
      "sys.stdout.write(s({'b': 1, 'A': 'ñandú', 'c': [1, 2.5]}, 10) + ' ' + s({'Fov': 100}, 12))\n");
  if (!py) GTEST_SKIP() << "python3 missing";
  EXPECT_EQ(sig.get<std::string>() + " " + fsig.get<std::string>(), *py);
  // The hints steer the analysis towards the game's own file.
  const Json& base = host_->analysed_with.at(0);
  EXPECT_EQ(base["_cfg_prefer"], "cod25");
  EXPECT_EQ(base["_cfg_avoid"], Json::array());
  EXPECT_EQ(base["_cfg_strict"], true);
  EXPECT_EQ(base["_cfg_game_name"], "Black Ops 7");
}

TEST_F(MatchesTest, ConfigContextRefusesAnotherGamesFileAndFallsBack) {
  host_->review = Json{{"gc_ctx", {{"k", 1}}}};
  host_->analyze = [](const Json&, const Json&) { return Json{{"path", "C:\\x\\options.4.cod25.cst"}}; };
  // The analysed file carries cod25, which is not mw4's, so it is refused; with no host context
  // set yet, an empty object is left.
  EXPECT_EQ(match_config_context(*state_, "mw4"), Json::object());
  host_->ctx = Json{{"path", "p"}};
  EXPECT_EQ(match_config_context(*state_, nullptr), (Json{{"path", "p"}}));
  host_->review = Json::object();
  EXPECT_EQ(match_config_context(*state_, "bo7"), (Json{{"path", "p"}}));
  // A host context that is not an object counts as none.
  host_->ctx = Json(5);
  EXPECT_EQ(match_config_context(*state_, "bo7"), Json::object());
  // Without any settings there is no signature.
  host_->ctx.reset();
  open_match();
  std::lock_guard g(state_->lock);
  EXPECT_TRUE(state_->running->sig.is_null());
  EXPECT_TRUE(state_->running->fsig.is_null());
  EXPECT_EQ(state_->store["configs"], Json::object());
}

TEST(MatchConfigKeys, SelfChangingSettingsAreIgnored) {
  // An @ with digits after it may follow a name, and digits of other scripts count too. An @ with
  // nothing or with other characters behind it makes the name an ordinary one.
  const std::pair<const char*, bool> cases[] = {
      {"WindowX", true},           {"DetectedFrequencyGHz@1", true}, {"LastPlayedUtcTimestamp", true},
      {"SessionCount", true},      {"DetectedÄrea", true},           {"viewedIntro@٣", true},
      {"RendererWorkerCount", false}, {"WindowWidth", false},        {"WindowX@", false},
      {"SessionCount@1x", false},  {"my playtime", false},
  };
  for (const auto& [key, ignored] : cases) EXPECT_EQ(ignored_config_key(key), ignored) << key;
}

TEST(MatchMaps, CombinedListKeepsOneEntryPerId) {
  const auto& all = all_map_entries();
  // ASSERT, because front(), back() and the index below are undefined on a list that is too short.
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all.front().id, "verdansk");
  EXPECT_EQ(all[3].id, "rebirth");
  EXPECT_EQ(all.back().id, "otro_chico");
  EXPECT_EQ(all.back().name, "Otro mapa chico (Resurgence)");
}

// ---- Finalisation ----

// A running match of `n` seconds put straight into the state: every second `frames` frames in
// bucket `bucket`, adjusted by `shape`.
void put_match(MatchesState& st, std::size_t n, double start, std::uint64_t frames, std::int64_t bucket,
               const std::function<void(std::size_t, MatchSecond&)>& shape = {}) {
  RunningMatch m;
  m.start = start;
  m.game = "Black Ops 7";
  // StoreKeeps300MatchesAndPrunesTheirConfigurations counts on this signature to keep its
  // aaaaaaaaaa configuration in use.
  m.sig = "aaaaaaaaaa";
  MatchFrameHistogram h;
  h.active = true;
  for (std::size_t i = 0; i < n; ++i) {
    MatchSecond s;
    s.active = true;
    s.frames = s.hist_frames = frames;
    // A second without frames gets no bucket at all, rather than one with a count of 0.
    if (frames) s.hist[bucket] = frames;
    // Frames are taken to lie in the middle of their bucket: bucket 200 stands for 10.025 ms.
    s.hist_sum = static_cast<double>(frames) * (static_cast<double>(bucket) + 0.5) / 20.0;
    s.longest = frames ? (static_cast<double>(bucket) + 0.5) / 20.0 : 0;
    for (const char* k : {"cpu", "gpu", "sat", "cpu_t", "gpu_t", "ping", "jit", "loss", "e2e", "who", "dl"}) s.vals[k] = nullptr;
    // Runs before the totals are added up, so changes to hist, hist_frames and hist_sum reach the
    // match histogram. A shape that changes a frame count has to set these together.
    if (shape) shape(i, s);
    for (const auto& [b, c] : s.hist) h.match[b] += c;
    h.match_frames += s.hist_frames;
    h.match_sum += s.hist_sum;
    m.seconds.push_back(std::move(s));
  }
  // Taken here for the hand-over, so callers must not hold the lock yet; they take it afterwards
  // for finalize_match.
  std::lock_guard g(st.lock);
  st.running = std::move(m);
  st.hist = std::move(h);
}

TEST(MatchPercentile, WalksTheBucketsInOrder) {
  // 99 of 100 frames are in bucket 100, so the 99th percentile still gives its middle, 100.5 / 20
  // = 5.025 ms, and 99.9 moves on to bucket 400. No frames or no buckets give no value.
  const FrameBuckets h{{100, 99}, {400, 1}};
  EXPECT_DOUBLE_EQ(*histogram_percentile(h, 100, 50), 5.025);
  EXPECT_DOUBLE_EQ(*histogram_percentile(h, 100, 99), 5.025);
  EXPECT_DOUBLE_EQ(*histogram_percentile(h, 100, 99.9), 20.025);
  EXPECT_FALSE(histogram_percentile(h, 0, 50));
  EXPECT_FALSE(histogram_percentile({}, 5, 50));
}

TEST_F(MatchesTest, ShortMatchesAreCountedAndNotSaved) {
  struct Case {
    std::size_t n;
    double dur;
    std::uint64_t frames_per_second;
  };
  // Each case falls short in its own way: 179 s from start to end, 59 + 59 × 9 = 590 frames, and
  // 59 recorded seconds.
  const Case cases[] = {{200, 179, 10}, {60, 300, 9}, {59, 300, 100}};
  std::uint64_t discarded = 0;
  for (const Case& c : cases) {
    put_match(*state_, c.n, 1000, c.frames_per_second, 200, [&](std::size_t i, MatchSecond& s) {
      if (c.frames_per_second == 9 && i == 0) s.hist[200] = s.frames = s.hist_frames = 59;  // 599 in all
    });
    std::lock_guard g(state_->lock);
    finalize_match(*state_, 1000 + c.dur);
    EXPECT_EQ(state_->discarded, ++discarded);
    // A discarded match is cleared like a saved one; a histogram left active would go on
    // collecting frames.
    EXPECT_FALSE(state_->running);
    EXPECT_FALSE(state_->hist.active);
  }
  EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(MatchesTest, TrimCutsLoadingScreensAtBothEnds) {
  struct Case {
    std::int64_t bucket;
    std::vector<std::pair<std::size_t, std::uint64_t>> odd;  // (second, frames)
    Json trim;
  };
  // Trim holds the seconds cut at the front and the back, at least 10 and 5. A slow second near an
  // end moves the cut past it: 30 gives 31, and 960 of 1000 gives 40. With 100 frames as the norm,
  // 40 count as loading and 41 do not.
  const Case cases[] = {
      {200, {}, Json::array({10, 5})},
      {200, {{30, 10}}, Json::array({31, 5})},
      {200, {{997, 10}}, Json::array({10, 5})},
      {200, {{960, 10}, {990, 10}}, Json::array({10, 40})},
      {199, {{20, 40}}, Json::array({21, 5})},
      {199, {{20, 41}}, Json::array({10, 5})},
      {200, {{59, 10}, {941, 10}}, Json::array({60, 59})},
  };
  for (const Case& c : cases) {
    put_match(*state_, 1000, 1000, 100, c.bucket, [&](std::size_t i, MatchSecond& s) {
      for (const auto& [at, frames] : c.odd)
        if (at == i) s.hist[c.bucket] = s.frames = s.hist_frames = frames;
    });
    std::lock_guard g(state_->lock);
    finalize_match(*state_, 2000);
    // New records go to the front, so index 0 is the match just finalised.
    EXPECT_EQ(state_->store["matches"][0]["trim"], c.trim) << c.bucket;
  }
  // Cuts that would leave fewer than 120 seconds fall back to 10 and 5.
  put_match(*state_, 200, 1000, 100, 200, [](std::size_t i, MatchSecond& s) {
    // One long frame marks a second as loading too. The cuts would be 51 and 55, leaving 94 of 200
    // seconds.
    if (i == 50 || i == 145) s.longest = 100;
  });
  std::lock_guard g(state_->lock);
  finalize_match(*state_, 2000);
  EXPECT_EQ(state_->store["matches"][0]["trim"], Json::array({10, 5}));
}

TEST_F(MatchesTest, RecordStatisticsFromTheCorrectedHistogram) {
  put_match(*state_, 200, 1000.25, 100, 200, [](std::size_t i, MatchSecond& s) {
    // Slow frames only in the cut seconds: they leave the corrected histogram.
    if (i < 10) s.hist = {{200, 90}, {2000, 10}};
    // One slow frame among the 18,501 kept is too rare to move even the 99.9th percentile, so low1
    // and low01 both come out as 1000 / 10.025 = 99.75.
    if (i == 100) s.hist[400] = 1, s.hist_frames = s.frames = 101, s.hist_sum += 20.025;
    s.vals["cpu"] = i == 150 ? Json(97.25) : Json(50);
    s.vals["who"] = i % 4 == 0 ? Json("gpu") : i % 4 == 1 ? Json("mixed") : i % 4 == 2 ? Json("cpu") : Json("");
    s.vals["cpu_t"] = i == 120 ? Json(80) : Json(70.5);
    s.stutters = i == 5 ? 7 : 1;
    // The highest cpu value sits in the last second, inside the back cut, so it must not become
    // cpu_max.
    if (i == 199) s.active = false, s.vals["cpu"] = 100.0;
  });
  host_->ocr = "Urzikstan";
  {
    std::lock_guard g(state_->lock);
    finalize_match(*state_, 1400.9);
  }
  const Json r = store()["matches"][0];
  EXPECT_EQ(r.size(), 40u);
  EXPECT_EQ(r["id"], 1000);
  EXPECT_EQ(r["dur_s"], 400);
  // 200 seconds less the cuts of 10 and 5.
  EXPECT_EQ(r["an_s"], 185);
  EXPECT_EQ(r["p99"], 10.03);  // 10.025 printed with two decimals, ties to even on the binary value
  EXPECT_EQ(r["low1"], 99.8);
  EXPECT_EQ(r["low01"], 99.8);
  // One for each kept second; the 7 in second 5 are cut away.
  EXPECT_EQ(r["stut"], 185);
  EXPECT_EQ(r["stut_min"], 60.0);
  EXPECT_EQ(r["cpu_max"], 97.2);  // a float maximum is rounded, ties to even (97.25 is exact)
  EXPECT_EQ(r["cpu_t"], 80);
  EXPECT_EQ(r["cpu_lim"], 50.0);
  // 46 of the 139 kept seconds that name a limit say gpu, which is 33.09 %; seconds with an empty
  // text do not count.
  EXPECT_EQ(r["gpu_lim"], 33.0);
  EXPECT_EQ(r["framegen"], false);
  EXPECT_FALSE(r.contains("dl_mb"));
  EXPECT_EQ(r["map"], "otro_grande");
  EXPECT_EQ(r["map_ocr"], "Urzikstan");
  EXPECT_EQ(r["map_auto"], true);
  // The screen reading may date from up to 90 s before the match's start.
  EXPECT_EQ(host_->ocr_since, 1000.25 - 90);
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  // Keys keep their order in the saved text, so their positions are checked as well.
  EXPECT_EQ(keys[10], "map");
  EXPECT_EQ(keys[37], "framegen");
}

TEST_F(MatchesTest, MapFromTheScreenFallsBackBySize) {
  const std::pair<const char*, const char*> cases[] = {
      {"Area 99", "otro_chico"}, {"Rebirth Island", "rebirth"}, {"Nowhere", "otro_grande"}, {"avalon", "otro_grande"}};
  for (const auto& [name, map] : cases) {
    put_match(*state_, 200, 1000, 100, 200);
    host_->ocr = name;
    std::lock_guard g(state_->lock);
    finalize_match(*state_, 2000);
    EXPECT_EQ(state_->store["matches"][0]["map"], map) << name;
    // The text from the screen is stored as read, even where the map is a fallback.
    EXPECT_EQ(state_->store["matches"][0]["map_ocr"], name);
  }
}

TEST_F(MatchesTest, DownloadsAreJudgedAgainstTheHitches) {
  put_match(*state_, 200, 1000, 100, 200, [](std::size_t i, MatchSecond& s) {
    s.vals["dl"] = i == 50 ? Json(2'000'000) : i == 60 ? Json(-5) : Json(1000);
    if (i == 50 || i == 51 || i == 100) s.hitches = 1;
    if (i == 2) s.hitches = 40;  // a cut second
  });
  {
    std::lock_guard g(state_->lock);
    finalize_match(*state_, 2000);
  }
  const Json r = store()["matches"][0];
  EXPECT_EQ(r["hitch"], 3);
  // 183 × 1000 + 2,000,000 = 2,183,000, divided by 1,048,576, is 2.08.
  EXPECT_EQ(r["dl_mb"], 2.1);
  EXPECT_EQ(r["dl_peak"], 1.9);
  EXPECT_EQ(r["dl_heavy_s"], 1);
  // The hitch in the heavy second 50 counts and so does the one right after it in 51; the one in
  // 100 has no heavy download near it.
  EXPECT_EQ(r["hitch_dl"], 2);
  EXPECT_EQ(r["dl_tex"], "si");
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(std::vector<std::string>(keys.end() - 5, keys.end()),
            (std::vector<std::string>{"dl_mb", "dl_peak", "dl_heavy_s", "hitch_dl", "dl_tex"}));
}

TEST_F(MatchesTest, StoreKeeps300MatchesAndPrunesTheirConfigurations) {
  {
    std::lock_guard g(state_->lock);
    Json& st = state_->store;
    for (int i = 0; i < 300; ++i)
      st["matches"].push_back(Json{{"id", i}, {"sig", i == 299 ? "oldoldoldo" : "aaaaaaaaaa"},
                                   {"fsig", i == 299 ? Json("oldoldoldold") : Json(nullptr)}});
    st["configs"] = Json{{"oldoldoldo", {{"x", 1}}}, {"aaaaaaaaaa", {{"ñ", "ü"}}}, {"unused0000", {}}};
    st["fconfigs"] = Json{{"oldoldoldold", {{"y", 2}}}};
  }
  put_match(*state_, 200, 1000, 100, 200);
  {
    std::lock_guard g(state_->lock);
    finalize_match(*state_, 2000);
  }
  const Json st = store();
  EXPECT_EQ(st["matches"].size(), 300u);
  EXPECT_EQ(st["matches"][0]["id"], 1000);
  // The new match takes the front and pushes id 299 off the end.
  EXPECT_EQ(st["matches"][299]["id"], 298);
  EXPECT_EQ(norvane::dump_compact(st["configs"]), R"({"aaaaaaaaaa":{"ñ":"ü"}})");
  EXPECT_EQ(st["fconfigs"], Json::object());
  // The file is Python's own json.dumps text of itself, non-ASCII kept.
  const std::string text = read_all(store_file());
  EXPECT_NE(text.find("\"ñ\": \"ü\""), std::string::npos);
  fs::path copy = dir_.path() / "copy.json";
  write_file(copy, text);
  const auto py = run_python("import json, sys\nt = open(r'" + copy.string() +
                             "', encoding='utf-8').read()\nsys.stdout.write(str(json.dumps(json.loads(t), ensure_ascii=False) == t))\n");
  if (!py) GTEST_SKIP() << "python3 missing";
  EXPECT_EQ(*py, "True");
  // A fresh load of the written file must give back the very same document.
  MatchesHandle again = matches_store_load(dir_.path(), host_, clock_);
  EXPECT_EQ(again->store, st);
}

TEST(MatchSamples, MeansAndMaximaSkipWhatIsNoNumber) {
  std::vector<MatchSecond> secs(4);
  const Json vals[] = {Json(3), Json("x"), Json(nullptr), Json(4.5)};
  for (std::size_t i = 0; i < 4; ++i) secs[i].vals["k"] = vals[i];
  // Null is dropped here but the text stays, and the mean then skips it: (3 + 4.5) / 2 = 3.75.
  EXPECT_EQ(sample_values(secs, "k").size(), 3u);
  EXPECT_EQ(*mean_of_numbers(sample_values(secs, "k")), 3.75);
  EXPECT_EQ(max_sample_value(secs, "k"), 4.5);
  secs[0].vals["k"] = "first";
  // The first sample starts the maximum, and a text in that place is not replaced by the 4.5 that
  // follows.
  EXPECT_EQ(max_sample_value(secs, "k"), "first");
  EXPECT_FALSE(mean_of_numbers(std::vector<Json>{Json("a")}));
  // This is the form Python gives for the sorted pairs of a dictionary, the one hashed for
  // comparison in SignaturesFollowPythonAndSameSettingsShareOneEntry.
  EXPECT_EQ(settings_text(Json{{"b", 1}, {"A", Json::array({1, "é"})}}), R"([["A", [1, "é"]], ["b", 1]])");
}

}  // namespace
}  // namespace tervalune
