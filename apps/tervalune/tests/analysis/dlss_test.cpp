/*
 * Checks the DLSS advisor from its saved state up to its HTTP route. One group of tests feeds the
 * plain functions directly: restoring and saving JSON, counting frames, building a measurement and
 * choosing the preset letter. The DlssTick tests drive the engine's step instead, with a
 * hand-moved clock and a small frame store, and read the outcome from the tick result, the shared
 * state, the JSON file and the log. That shared state is one process-wide cell behind a lock, so
 * tests take the lock to touch it and let it go before calling the advisor. File-based tests point
 * the data folder at a scratch folder before dlss_state_load, because the load fixes the path that
 * later saves use.
 */
#include "analysis/dlss.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "analysis/dlssrec.h"
#include "api/appcontext.h"
#include "api/http.h"
#include "base/app.h"
#include "engine/engine_notices.h"
#include "frames/frames.h"
#include "frames/recorder.h"
#include "gamesettings/gameanalysis.h"
#include "matches/matches.h"
#include "norvane-core/files/datadir.h"
#include "http_support.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// The state cell outlives a single test, so the reset is registered during static initialisation,
// before the first test runs.
const bool kModuleReset = norvane::testing::register_test_reset([] { dlss_reset_for_tests(); });

// Builds a state from JSON text without touching the shared cell or the disk. The parser's result
// is handed on as it comes, just as other tests hand over the result of reading a file.
DlssAnalysisState from(const char* text) {
  DlssAnalysisState s;
  dlss_fill_from_json(s, norvane::parse_json_text(text));
  return s;
}

// Five entries go in and three survive. "Jx" is stored under its first letter, J, while C is
// dropped for its missing GPU time and the entry with an empty key is dropped too. Damaged values
// don't discard an entry: E keeps its place with -3 frames read as 0 and its short sp list filled
// up with zeros.
TEST(DlssStateRestore, Measurements) {
  const auto s = from(R"({"meas":{
      "K":{"cpu":4,"gpu":9,"ft":10,"frames":1200,"ts":1.7e9,"assumed":true,"gshare":0.4,"flat":1,"p99":12.5,"spm":3,"sp":[1,2,3,4]},
      "Jx":{"cpu":4,"gpu":9,"ft":10},
      "E":{"cpu":4,"gpu":8.9,"ft":10,"frames":-3,"sp":[5]},
      "C":{"cpu":4,"ft":10},
      "":{"cpu":1,"gpu":1,"ft":1}}})");
  ASSERT_EQ(s.meas.size(), 3u);
  const auto& k = s.meas.at("K");
  EXPECT_EQ(k.frames, 1200u);
  EXPECT_TRUE(k.assumed);
  EXPECT_EQ(k.gshare, 0.4);
  EXPECT_EQ(k.p99, 12.5);
  EXPECT_EQ(k.sp[2], 3);
  // J and E carry no gshare in the file, so it is derived from the two times. With ft 10 the limit
  // is 9: J's gpu of 9 gives 1, and E's 8.9 gives 0. K shows that a stored share (0.4) wins over
  // this rule, which would have given it 1.
  EXPECT_EQ(s.meas.at("J").gshare, 1.0) << "GPU time at 90 % of the frame time";
  const auto& e = s.meas.at("E");
  EXPECT_EQ(e.gshare, 0.0);
  EXPECT_EQ(e.frames, 0u);
  EXPECT_EQ(e.sp[0], 5);
  EXPECT_EQ(e.sp[1], 0);
  EXPECT_FALSE(s.meas.contains("C")) << "no GPU time";
}

// Each case writes a file, loads it and compares the restored members. The armed and verify flags
// count just with format number 2, but fails is read without one. Letters are cut to one character
// ("KL" becomes K), and last also needs a measurement under that letter. A fails value of 30 is
// limited to 9, and a vram_peak of 0 or -1 counts as absent.
TEST(DlssStateRestore, Bookkeeping) {
  struct Case {
    const char* name;
    const char* file;
    bool armed, verify;
    unsigned fails;
    std::optional<std::string> last, manual;
    std::optional<double> vram;
  };
  const Case cases[] = {
      {"missing", nullptr, false, false, 0, {}, {}, {}},
      {"format 2", R"({"v":2,"armed":true,"verify":true,"fails":4,"last":"KL","manual":"Rx","vram_peak":81.5,
          "meas":{"K":{"cpu":1,"gpu":1,"ft":1}}})", true, true, 4, "K", "R", 81.5},
      {"format 1 ignores the flags", R"({"v":1,"armed":true,"verify":true})", false, false, 0, {}, {}, {}},
      {"last without a measurement", R"({"last":"K","manual":"","fails":30,"vram_peak":-1})", false, false, 9, {}, {}, {}},
      {"not an object", "[1]", false, false, 0, {}, {}, {}},
      {"no format number", R"({"armed":true,"fails":2,"vram_peak":0})", false, false, 2, {}, {}, {}},
  };
  for (const auto& c : cases) {
    norvane::testing::ScratchDir dir;
    norvane::set_app_dir_for_tests(dir.path());
    if (c.file) norvane::testing::write_file(norvane::data_dir() / "dlss_analisis.json", c.file);
    dlss_state_load();
    // Held to the end of this pass, so the comparisons see one consistent state, and released
    // before the next case loads again.
    std::lock_guard g(dlss_cell().lock);
    const auto& s = dlss_cell().state;
    EXPECT_EQ(s.armed, c.armed) << c.name;
    EXPECT_EQ(s.verify, c.verify) << c.name;
    EXPECT_EQ(s.fails, c.fails) << c.name;
    EXPECT_EQ(s.last, c.last) << c.name;
    EXPECT_EQ(s.manual, c.manual) << c.name;
    EXPECT_EQ(s.vram_peak, c.vram) << c.name;
  }
}

// Loading with no file must still do two things: put auto_left back to 0 and set the path.
// gpu_name is not part of the saved document, so the load has to leave it as it was.
TEST(DlssStateRestore, SetsThePathWithoutAFileAndKeepsTheMemoryMembers) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  {
    std::lock_guard g(dlss_cell().lock);
    dlss_cell().state.gpu_name = "NVIDIA GeForce RTX 4080";
    dlss_cell().state.auto_left = 3;
  }
  dlss_state_load();
  {
    std::lock_guard g(dlss_cell().lock);
    EXPECT_EQ(dlss_cell().state.gpu_name, "NVIDIA GeForce RTX 4080");
    EXPECT_EQ(dlss_cell().state.auto_left, 0) << "never restored";
    ASSERT_TRUE(dlss_cell().state.path);
  }
  // The path is set, so arming creates the file.
  const Json reply = dlss_analyze_arm();
  // Fourteen characters cover the ok member and the start of the next key. The wording of the
  // message is checked by the route test instead.
  EXPECT_EQ(norvane::dump_compact(reply).substr(0, 14), R"({"ok":true,"ms)");
  const auto file = norvane::read_json_file(norvane::data_dir() / "dlss_analisis.json");
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["armed"], true);
}

// Compares the whole document as text, because key order and number form are part of what is
// checked. Times lose their fraction (…000.6 becomes …001.0), other values keep three decimals
// (2/3 becomes 0.667), and whole numbers held as doubles keep their ".0". E comes before K
// although K was inserted first. done_at equals K's rounded time, K being both the last and the
// newest measurement.
TEST(DlssStateSave, DocumentKeysAndNumberForms) {
  DlssAnalysisState s;
  DlssMeasurement k;
  k.cpu = 0.0025;  // half away from zero: 0.003 (ties to even would give 0.002)
  k.gpu = 9.12345;
  k.ft = 10;
  k.frames = 4000;
  k.ts = 1700000000.6;
  k.gshare = 2.0 / 3;
  // JSON has no form for infinity or NaN, so this value and the NaN in sp must come out as null
  // rather than make the document unreadable.
  k.p99 = std::numeric_limits<double>::infinity();
  k.sp = {0.25, 0.5, std::numeric_limits<double>::quiet_NaN()};
  k.assumed = true;
  s.meas["K"] = k;
  DlssMeasurement e = k;
  e.ts = 1600000000.2;
  s.meas["E"] = e;
  s.last = "K";
  s.manual = "R";
  s.fails = 2;
  s.auto_left = 1;
  s.vram_peak = 93.5;
  EXPECT_EQ(norvane::dump_compact(dlss_state_json(s)),
            R"({"v":2,"armed":false,"manual":"R","meas":{)"
            R"("E":{"cpu":0.003,"gpu":9.123,"ft":10.0,"frames":4000,"ts":1600000000.0,"assumed":true,"gshare":0.667,)"
            R"("flat":0.0,"p99":null,"spm":0.0,"sp":[0.25,0.5,null]},)"
            R"("K":{"cpu":0.003,"gpu":9.123,"ft":10.0,"frames":4000,"ts":1700000001.0,"assumed":true,"gshare":0.667,)"
            R"("flat":0.0,"p99":null,"spm":0.0,"sp":[0.25,0.5,null]}},)"
            R"("last":"K","notified":null,"verify":false,"umode":null,"auto_left":1,"fails":2,"vram_peak":93.5,)"
            R"("done_at":1700000001.0})");
  EXPECT_EQ(norvane::dump_compact(dlss_state_json(DlssAnalysisState{}))
                .ends_with(R"("auto_left":0,"fails":0,"vram_peak":null,"done_at":0.0})"),
            true);

  // Without a path nothing is written; with one, the file reads back as it was saved.
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  // The state has no path yet, so this save must leave the disk alone.
  dlss_state_save(s);
  EXPECT_FALSE(std::filesystem::exists(norvane::data_dir() / "dlss_analisis.json"));
  std::filesystem::create_directories(norvane::data_dir());
  s.path = norvane::data_dir() / "dlss_analisis.json";
  dlss_state_save(s);
  DlssAnalysisState back;
  // Reading back shows what rounding costs: cpu returns as 0.003, not the 0.0025 that was set.
  dlss_fill_from_json(back, norvane::read_json_file(*s.path));
  EXPECT_EQ(back.meas.at("K").p99, 0) << "null reads as its default";
  EXPECT_EQ(back.meas.at("K").cpu, 0.003);
  EXPECT_EQ(back.last, "K");
  EXPECT_EQ(back.fails, 2);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(norvane::data_dir()), {}), 1) << "no temporary left";
}

// ---- Recording frames ----

using Busy = std::vector<std::optional<double>>;

// Feeds count identical frames in one call. The three series have equal length, so each frame has
// both its busy times and can be counted.
void record_same(DlssAnalysisState& s, int count, double ft, double gb, double cb) {
  dlss_record_frame(s, std::vector<double>(count, ft), Busy(count, gb), Busy(count, cb));
}

TEST(DlssRecordFrame, CountsOnlyCompleteFramesAlignedAtTheirEnds) {
  DlssAnalysisState s;
  // Three frame times, two busy values: the first frame has no partner.
  dlss_record_frame(s, {5, 6, 7}, {2, 3}, {1, 1});
  // The busy values pair with the last two frames, so 6 and 7 ms are counted, which gives the sum
  // of 13.
  EXPECT_EQ(s.frames, 2u);
  EXPECT_EQ(s.ft_sum, 13);
  struct Case {
    const char* name;
    double ft;
    std::optional<double> gb, cb;
    bool counted;
  };
  // A frame counts when its time is above 0 and below 700 ms and both busy times are present. Each
  // case uses a fresh state, so the count can be just 0 or 1.
  const Case cases[] = {
      {"699.9 ms", 699.9, 1, 1, true},  {"700 ms", 700, 1, 1, false}, {"zero", 0, 1, 1, false},
      {"no CPU busy", 10, 1, {}, false}, {"no GPU busy", 10, {}, 1, false},
  };
  for (const auto& c : cases) {
    DlssAnalysisState t;
    dlss_record_frame(t, {c.ft}, {c.gb}, {c.cb});
    EXPECT_EQ(t.frames, c.counted ? 1u : 0u) << c.name;
  }
}

// A long frame is blamed on the side whose busy time stands out against its usual one. The
// baseline is 4 ms a frame with 2 ms of GPU and 3 ms of CPU work. A 9 ms frame with those same
// busy times goes to "other", and one with 8 ms on a side goes to that side. At 7.9 ms the frame
// is not a spike, even with both sides at 7 ms.
TEST(DlssRecordFrame, SpikesAgainstTheMediansBeforeTheBatch) {
  struct Case {
    const char* name;
    double ft, gb, cb;
    std::array<std::uint64_t, 3> spikes;  // CPU, GPU, other
  };
  const Case cases[] = {
      {"9 ms, neither side busy", 9, 2, 3, {0, 0, 1}},
      {"9 ms on the GPU", 9, 8, 3, {0, 1, 0}},
      {"9 ms on the CPU", 9, 2, 8, {1, 0, 0}},
      {"both busy: the GPU wins", 9, 8, 8, {0, 1, 0}},
      {"7.9 ms is never a spike", 7.9, 7, 7, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    DlssAnalysisState s;
    // Exactly 600 frames, the smallest history that gives thresholds. They arrive in a call of
    // their own because the frames of the current batch don't count towards it.
    record_same(s, 600, 4, 2, 3);
    dlss_record_frame(s, {c.ft}, {c.gb}, {c.cb});
    EXPECT_EQ(s.spikes, c.spikes) << c.name;
  }
  // Below 600 counted frames before the call there are no thresholds, even within the same batch.
  DlssAnalysisState s;
  // The 20 ms frame follows 600 normal ones, but in the same call. The history before that call is
  // empty, so the frame is not classed as a spike.
  std::vector<double> ft(600, 4.0);
  ft.push_back(20);
  dlss_record_frame(s, ft, Busy(601, 2.0), Busy(601, 3.0));
  EXPECT_EQ(s.spikes, (std::array<std::uint64_t, 3>{0, 0, 0}));
}

// gshare_percentile builds the whole measurement, not just the share. With nothing recorded the
// times read 100 ms and the shares 0, so callers get finite numbers instead of a division by zero.
TEST(DlssMeasurementBuild, FromTheHistogram) {
  const DlssMeasurement empty = gshare_percentile(DlssAnalysisState{}, true, 5);
  EXPECT_EQ(std::vector<double>({empty.ft, empty.gpu, empty.cpu, empty.p99}), std::vector<double>(4, 100.0));
  EXPECT_EQ(std::vector<double>({empty.gshare, empty.flat, empty.spm, empty.sp[0], empty.sp[1], empty.sp[2]}),
            std::vector<double>(6, 0.0));
  EXPECT_TRUE(empty.assumed);
  EXPECT_EQ(empty.ts, 5);

  DlssAnalysisState s;
  // The 980 frames decide the medians, and the 20 slower ones reach the 99th percentile. Values
  // read back 0.01 ms above what was recorded (10 becomes 10.01), which is why the expected times
  // carry that offset. The slow frames have 6 ms of GPU time in 20, well under the 0.9 limit, so
  // gshare is 980 / 1000.
  record_same(s, 980, 10, 9.5, 4);  // GPU-bound (9.5 >= 0.9 × 10)
  record_same(s, 20, 20, 6, 4);
  const DlssMeasurement m = gshare_percentile(s, false, 7);
  EXPECT_NEAR(m.ft, 10.01, 1e-9);
  EXPECT_NEAR(m.gpu, 9.51, 1e-9);
  EXPECT_NEAR(m.cpu, 4.01, 1e-9);
  EXPECT_NEAR(m.p99, 20.01, 1e-9) << "the 990th frame is a 20 ms one";
  EXPECT_DOUBLE_EQ(m.flat, 0.98);
  EXPECT_DOUBLE_EQ(m.gshare, 0.98);
  EXPECT_EQ(m.frames, 1000u);
  EXPECT_FALSE(m.assumed);
}

// ---- Preset in effect ----

TEST(DlssOverride, DriverProfileOrAssumption) {
  struct Case {
    const char* name;
    std::optional<DlssDriverValues> global;
    std::optional<std::string> mode, model;
    const char* letter;
    bool assumed;
  };
  // The first driver value is the switch, the second the selected preset. A known selection with
  // the switch on is certain and beats the model text, as the "cnn" case with K shows. When the
  // driver picks, the letter follows the quality mode, in English or Spanish, and stays an
  // assumption. In the remaining cases the letter is K, or E when there is no driver session and
  // the model is CNN.
  const Case cases[] = {
      {"no session", {}, {}, {}, "K", true},
      {"no session, CNN model", {}, {}, "Modelo CNN", "E", true},
      {"override off", DlssDriverValues{0, 11}, {}, {}, "K", true},
      {"switch on, K selected", DlssDriverValues{1, 11}, {}, "cnn", "K", false},
      {"switch on, E selected", DlssDriverValues{1, 5}, {}, {}, "E", false},
      {"switch on, M selected", DlssDriverValues{1, 13}, {}, {}, "M", false},
      {"switch on, unknown selection", DlssDriverValues{1, 7}, {}, {}, "K", true},
      {"driver picks, ultra performance", DlssDriverValues{1, 0xFFFFFF}, "Ultra Performance", {}, "L", true},
      {"driver picks, performance", DlssDriverValues{1, 0xFFFF00}, "Rendimiento", {}, "M", true},
      {"driver picks, quality", DlssDriverValues{1, 0xFFFFFF}, "Quality", {}, "K", true},
      {"selection missing", DlssDriverValues{1, {}}, {}, {}, "K", true},
  };
  for (const auto& c : cases) {
    DlssRenderContext r;
    r.mode = c.mode;
    r.model = c.model;
    const DlssOverride o = dlss_override_of(c.global, r);
    EXPECT_EQ(o.letter, c.letter) << c.name;
    EXPECT_EQ(o.assumed, c.assumed) << c.name;
  }
  // Here no driver library answers: the assumed letter.
  DlssAnalysisState s;
  s.render.model = "CNN";
  EXPECT_EQ(read_dlss_override(s).letter, "E");
}

TEST(NgxLogFlag, Table) {
  // ngx_log_on is judged by its value, so 2 and "x" set the flag while 0 and false don't. For
  // ngx_log_prev its presence is enough, even as null. A document that isn't an object has no
  // flag.
  const std::pair<const char*, bool> cases[] = {
      {R"({})", false},           {R"({"ngx_log_on":false})", false}, {R"({"ngx_log_on":0})", false},
      {R"({"ngx_log_on":""})", false}, {R"({"ngx_log_on":2})", true},   {R"({"ngx_log_on":"x"})", true},
      {R"({"ngx_log_prev":null})", true}, {R"([1])", false},
  };
  for (const auto& [text, set] : cases) EXPECT_EQ(ngx_log_flag_set(*norvane::parse_json_text(text)), set) << text;
}

// ---- The engine's step ----

// A data folder, a small frame store and a clock in whole seconds.
class DlssTick : public ::testing::Test {
 protected:
  // The folder must be in place before the load, so that the state's path points into this test's
  // scratch folder and not at real user data. The inputs describe a running game with a tracked
  // match on an RTX card; tests change just what they are about.
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir.path());
    std::filesystem::create_directories(norvane::data_dir());
    dlss_state_load();
    hub = new_frame_hub();
    // The series share one size so that they stay in step. 4096 has room for the largest batch a
    // recording test needs (3,000 frames) and is small enough for 5,000 frames to overrun it.
    for (Ring<double>* r : {&hub->store.ft, &hub->store.gb, &hub->store.cb, &hub->store.cw, &hub->store.gq})
      *r = Ring<double>(4096);
    in.game = true;
    in.match_in_progress = true;
    in.server_ip = "203.0.113.7";
    in.gpu_name = "NVIDIA GeForce RTX 4070";
    // A borrowed pointer: the fixture's hub owns the store and must stay alive while ticks use
    // these inputs.
    in.frames = hub.get();
  }
  // GPU time is 95 % of the frame time, so these frames lie on the GPU-bound side of the 0.9 rule
  // whatever length a test picks.
  void push(int count, double ft) {
    for (int i = 0; i < count; ++i) {
      Frame f;
      f.ft = ft;
      f.gb = ft * 0.95;
      f.cb = ft * 0.5;
      frame_store_push(*hub, f);
    }
  }
  // Runs the step at the current time and moves the clock afterwards. The argument is therefore
  // the wait before the next tick, not before this one.
  DlssTickResult tick(double step = 1) {
    DlssTickResult r = dlss_analysis_tick(now, in);
    now += step;
    return r;
  }
  // The address has to go too: a server alone counts as a match after 45 s, even without the
  // tracker's flag.
  void end_match() {
    in.match_in_progress = false;
    in.server_ip.clear();
  }
  void start_match() {
    in.match_in_progress = true;
    in.server_ip = "203.0.113.7";
  }
  // One match: start, frames fed on the next tick, end.
  DlssTickResult match_with(int frames, double ft) {
    // Takes three ticks: one opens the match, one reads the frames and one sees the end. Just the
    // last result is returned, so notices raised earlier would go unseen here.
    start_match();
    tick();
    push(frames, ft);
    tick();
    end_match();
    return tick();
  }
  // Copies under the lock, so that a test can compare at leisure and call the advisor again
  // without holding it.
  DlssAnalysisState copy() {
    std::lock_guard g(dlss_cell().lock);
    DlssAnalysisState s = dlss_cell().state;
    return s;
  }
  // A log that was not written yet reads as empty text, so searches in it simply find nothing.
  std::string log() { return norvane::read_file_bytes(norvane::data_dir() / "presentmon.log").value_or(""); }
  static std::vector<std::string> titles(const DlssTickResult& r, bool english = false) {
    std::vector<std::string> out;
    for (const AnalysisNotice n : r.notices) out.push_back(analysis_notice(n, english).title);
    return out;
  }

  norvane::testing::ScratchDir dir;
  FrameHubHandle hub;
  DlssTickInputs in;
  double now = 1700000000;
};

TEST_F(DlssTick, CompletedMatchStoresTheMeasurementAndTellsThePlayer) {
  dlss_analyze_arm();
  const DlssTickResult first = tick();
  EXPECT_EQ(first.banner, BannerChange::ShowAnalysis);
  EXPECT_EQ(first.progress_done, 0u);
  EXPECT_EQ(first.progress_total, 90u);
  // 1,500 frames of 30 ms make 45 s, half of the 90 s needed. The second batch reaches exactly 90
  // s and 3,000 frames, the lowest values that complete an analysis.
  push(1500, 30);
  EXPECT_EQ(tick().progress_done, 45u);
  push(1500, 30);
  EXPECT_EQ(tick().progress_done, 90u);
  EXPECT_EQ(tick().banner, BannerChange::None) << "nothing new: no banner change";
  end_match();
  const DlssTickResult end = tick();
  EXPECT_EQ(end.banner, BannerChange::Clear);
  ASSERT_FALSE(end.notices.empty());
  EXPECT_EQ(analysis_notice(end.notices[0], false).title, "PARTIDA ANALIZADA");
  EXPECT_EQ(analysis_notice(end.notices[0], false).lines, std::vector<std::string>{"Ya se terminó de analizar tu partida."});
  EXPECT_EQ(analysis_notice(end.notices[0], false).color, 0xFF6BF59Au);
  EXPECT_EQ(analysis_notice(end.notices[0], false).seconds, 6);
  const DlssAnalysisState s = copy();
  EXPECT_FALSE(s.armed);
  ASSERT_TRUE(s.meas.contains("K")) << "no driver session: K assumed";
  EXPECT_TRUE(s.meas.at("K").assumed);
  EXPECT_EQ(s.meas.at("K").frames, 3000u);
  EXPECT_EQ(s.last, "K");
  // The recording is emptied once it has become a measurement, otherwise the next analysis would
  // start with this match's frames.
  EXPECT_EQ(s.frames, 0u);
  EXPECT_TRUE(dlss_review_request().load());
  // A second notice only when the recommended letter differs from the measured one.
  if (end.notices.size() == 2) {
    EXPECT_EQ(analysis_notice(end.notices[1], false).title, "RECOMENDACIONES DE OPTIMIZACIÓN");
    EXPECT_EQ(analysis_notice(end.notices[1], false).seconds, 12);
    EXPECT_EQ(analysis_notice(end.notices[1], false).color, 0xFFFFD23Fu);
    EXPECT_TRUE(s.notified);
  }
  const auto file = norvane::read_json_file(norvane::data_dir() / "dlss_analisis.json");
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["last"], "K");
  EXPECT_EQ((*file)["armed"], false);
  EXPECT_NE(log().find("dlss: terminó la partida con 90 s y 3000 cuadros grabados"), std::string::npos);
}

// Each case misses just one of the two minimums. 3,000 frames of about 29.67 ms last 89 s, one
// second short; 2,999 frames of 31 ms last almost 93 s but are one frame short.
TEST_F(DlssTick, ShortMatchesCarryTheirFramesOver) {
  struct Case {
    const char* name;
    int frames;
    double ft;
  };
  const Case cases[] = {{"89 s", 3000, 89000.0 / 3000}, {"2999 frames", 2999, 31}};
  for (const auto& c : cases) {
    // The cases share the process-wide state, so each starts from a reset. The load then sets the
    // path again, and arming works even though the second case finds the first one's finished
    // measurement on disk.
    dlss_reset_for_tests();
    dlss_state_load();
    dlss_analyze_arm();
    const DlssTickResult end = match_with(c.frames, c.ft);
    EXPECT_EQ(titles(end), std::vector<std::string>{"ANÁLISIS INCOMPLETO"}) << c.name;
    EXPECT_EQ(analysis_notice(end.notices[0], false).lines,
              (std::vector<std::string>{"La partida fue muy corta:", "se seguirá analizando en la siguiente."}))
        << c.name;
    DlssAnalysisState s = copy();
    EXPECT_TRUE(s.armed) << c.name;
    EXPECT_EQ(s.fails, 1) << c.name;
    EXPECT_EQ(s.frames, static_cast<std::uint64_t>(c.frames)) << c.name << ": kept for the next match";
    // The next match adds to them and completes.
    const DlssTickResult next = match_with(20, 50);
    EXPECT_EQ(titles(next).front(), "PARTIDA ANALIZADA") << c.name;
    EXPECT_EQ(copy().fails, 0) << c.name;
  }
}

// The time limit treats a short recording differently from a match that simply ended: its frames
// are thrown away instead of carried over.
TEST_F(DlssTick, FifteenMinuteCutDropsAShortRecordingAndWaitsForAnotherServer) {
  dlss_analyze_arm();
  tick();
  push(100, 20);
  // This tick runs 1 s after the match opened and reads 2 s of frames. The next one runs at 901 s,
  // past the 900 s limit.
  tick(900);
  const DlssTickResult cut = tick();
  EXPECT_EQ(titles(cut), std::vector<std::string>{"ANÁLISIS INCOMPLETO"});
  EXPECT_EQ(analysis_notice(cut.notices[0], false).lines,
            (std::vector<std::string>{"No se grabó suficiente partida:", "se intentará en la siguiente."}));
  EXPECT_EQ(copy().frames, 0u) << "a cut recording starts again from nothing";
  EXPECT_NE(log().find("dlss: 15 minutos de análisis: se calcula con lo grabado"), std::string::npos);
  // The same server does not count as a match again, even with the tracker's match.
  const DlssTickResult after = tick();
  EXPECT_EQ(after.banner, BannerChange::None);
  EXPECT_EQ(copy().status_key, "análisis cortado a los 15 min: esperando otro servidor");
  // A new address lifts the wait at once, because the tracker still reports a match and the 45 s
  // rule isn't needed.
  in.server_ip = "198.51.100.1";
  EXPECT_EQ(tick().banner, BannerChange::ShowAnalysis);
}

// Each match adds 0.2 s, far from the minimum even when carried over, so the failures come in a
// row. The third disarms the analysis but keeps the count at 3, in memory and in the file.
TEST_F(DlssTick, ThirdFailedMatchStopsTheAnalysis) {
  dlss_analyze_arm();
  EXPECT_EQ(titles(match_with(10, 20)), std::vector<std::string>{"ANÁLISIS INCOMPLETO"});
  EXPECT_EQ(titles(match_with(10, 20)), std::vector<std::string>{"ANÁLISIS INCOMPLETO"});
  const DlssTickResult third = match_with(10, 20);
  ASSERT_EQ(titles(third), std::vector<std::string>{"ANÁLISIS DETENIDO"});
  EXPECT_EQ(analysis_notice(third.notices[0], false).lines, (std::vector<std::string>{"3 partidas seguidas sin completarlo.",
                                                              "Para reintentar: «Analizar mi partida» en Tervalune."}));
  EXPECT_EQ(analysis_notice(third.notices[0], false).color, 0xFFFFB627u);
  EXPECT_EQ(analysis_notice(third.notices[0], false).seconds, 8);
  EXPECT_FALSE(copy().armed);
  EXPECT_EQ(copy().fails, 3);
  EXPECT_NE(log().find("dlss: 3 intentos sin completar: se deja de analizar"), std::string::npos);
  EXPECT_EQ((*norvane::read_json_file(norvane::data_dir() / "dlss_analisis.json"))["fails"], 3);
  // Not armed any more: a further match neither records nor tells anything.
  const DlssTickResult later = match_with(10, 20);
  EXPECT_TRUE(later.notices.empty());
  EXPECT_EQ(later.banner, BannerChange::None);
}

TEST_F(DlssTick, MatchWithoutRecordingIsNoFailure) {
  struct Case {
    const char* name;
    std::string gpu;
    std::optional<std::string> upscaler;
    const char* status;
  };
  const Case cases[] = {
      {"not an RTX card", "AMD Radeon RX 7900 XTX", {}, "la tarjeta no es NVIDIA RTX (AMD Radeon RX 7900 XTX)"},
      {"another upscaler", "NVIDIA GeForce RTX 4070", "FSR", "el juego no usa DLSS (escalado: FSR)"},
  };
  for (const auto& c : cases) {
    dlss_reset_for_tests();
    dlss_state_load();
    dlss_analyze_arm();
    {
      // Set after the reset and the load, so that neither can undo the upscaler this case needs.
      std::lock_guard g(dlss_cell().lock);
      dlss_cell().state.render.upscaler = c.upscaler;
    }
    in.gpu_name = c.gpu;
    const DlssTickResult end = match_with(100, 20);
    EXPECT_TRUE(end.notices.empty()) << c.name;
    EXPECT_EQ(copy().fails, 0) << c.name;
    // Both cases append to the same log, but their status texts differ, so finding one can't be
    // due to the other.
    EXPECT_NE(log().find(std::string("dlss: ") + c.status), std::string::npos) << c.name;
  }
}

TEST_F(DlssTick, WithoutTheTrackerAServerCountsAfter45Seconds) {
  dlss_analyze_arm();
  in.match_in_progress = false;
  // The address is first seen here, and the clock then jumps 44 s. The following ticks fall at 44
  // and 45 s, just before and exactly on the limit.
  EXPECT_EQ(tick(44).banner, BannerChange::None);
  EXPECT_EQ(tick().banner, BannerChange::None) << "44 s";
  EXPECT_EQ(tick().banner, BannerChange::ShowAnalysis) << "45 s";
  // A new server ends the match on the same tick and waits its own 45 s.
  in.server_ip = "198.51.100.1";
  EXPECT_EQ(tick().banner, BannerChange::Clear);
  EXPECT_EQ(tick().banner, BannerChange::None);
}

TEST_F(DlssTick, StatusLinesAreLoggedOncePerChange) {
  in.game = false;
  tick();
  in.game = true;
  in.match_in_progress = false;
  tick();
  dlss_analyze_arm();
  in.match_in_progress = true;
  // Frames keep arriving on these five ticks, yet the recording status must give a single line.
  // Together with the one from the ticks before arming that makes the two lines expected.
  for (int i = 0; i < 5; ++i) {
    push(10, 20);
    tick();
  }
  const std::string text = log();
  const auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("dlss: "), 2u) << text;
  EXPECT_EQ(count("dlss: ya hay análisis (pulsa «Analizar mi partida…» para repetir)"), 1u) << text;
  EXPECT_EQ(count("dlss: grabando (0 s de partida)"), 1u) << text;
}

// The tick result holds no text: the language is chosen when a banner or notice is turned into
// words, so the same result serves both languages.
TEST_F(DlssTick, EnglishTexts) {
  dlss_analyze_arm();
  const DlssTickResult first = tick();
  EXPECT_EQ(first.banner, BannerChange::ShowAnalysis);
  EXPECT_EQ(analysis_banner(true).title, "ANALYZING YOUR CPU AND GPU");
  EXPECT_EQ(analysis_banner(true).detail, "Measuring how your CPU and GPU behave in this match (no video is recorded)");
  push(10, 20);
  tick();
  end_match();
  const DlssTickResult end = tick();
  ASSERT_EQ(titles(end, true), std::vector<std::string>{"ANALYSIS NOT FINISHED"});
  EXPECT_EQ(analysis_notice(end.notices[0], true).lines,
            (std::vector<std::string>{"The match was too short:", "it will keep analyzing in the next one."}));
}

TEST_F(DlssTick, ReadingRestartsWhenTheFramesLeftTheRing) {
  dlss_analyze_arm();
  tick();
  // The unread frames outnumber the 4,096 places, so the oldest are already overwritten. The
  // reader moves its cursor to the newest frame and drops the whole gap. The next 100 frames of 20
  // ms then give exactly 2 s of progress, with nothing counted from the 5,000.
  push(5000, 20);  // more than the ring holds
  EXPECT_FALSE(tick().progress_done);
  EXPECT_EQ(copy().cursor, frame_store_total_frames(*hub));
  push(100, 20);
  EXPECT_EQ(tick().progress_done, 2u);
}

// The inputs come from the snapshot, the catalogue entry and the matches state.
TEST(DlssTickInputs, FromTheSnapshot) {
  const Json snapshot = *norvane::parse_json_text(R"({"gpu":{"name":"RTX 4080"},"server":{"server":{"ip":"1.2.3.4"}}})");
  // The snapshot's card name is preferred, so "spare" must not appear. The later calls have no
  // name in the snapshot and fall back to this argument. The cod member stays true unless the
  // catalogue entry says otherwise.
  DlssTickInputs in = dlss_tick_inputs(snapshot, Json{{"name", "cod"}}, false, "spare", nullptr);
  EXPECT_TRUE(in.game);
  EXPECT_EQ(in.gpu_name, "RTX 4080");
  EXPECT_EQ(in.server_ip, "1.2.3.4");
  in = dlss_tick_inputs(Json::object(), Json{{"cod", false}}, false, "RTX 3070", nullptr);
  EXPECT_FALSE(in.game);
  EXPECT_FALSE(in.cod);
  EXPECT_EQ(in.gpu_name, "RTX 3070") << "the hardware summary's name";
  in = dlss_tick_inputs(Json::object(), nullptr, false, nullptr, nullptr);
  EXPECT_FALSE(in.game);
  EXPECT_TRUE(in.cod);
}

// A host whose configuration analysis asks the DLSS advisor, as the game-configuration rating does.
struct AdvisorAskingHost final : MatchHost {
  // Counted by the configuration thread and read by the other two, hence atomic. It also proves
  // that the analysis was really reached.
  std::atomic<int> asked{0};
  Json host_settings() override { return Json::object(); }
  void host_set_settings(Json) override {}
  Json host_overlay_items() override { return nullptr; }
  bool host_game_running() override { return true; }
  std::optional<Json> host_current_game() override { return std::nullopt; }
  Json host_review_info() override { return Json{{"gc_ctx", Json{{"x", 1}}}}; }
  Json host_config() override { return Json::object(); }
  std::optional<Json> host_game_config_context() override { return std::nullopt; }
  Json host_cpu_topology() override { return Json::object(); }
  // Asks the advisor while the caller holds the matches lock. This nesting of the two is what the
  // lock test needs to provoke.
  Json host_analyze_game_config(const Json&, const Json&) override {
    (void)dlss_mode_limit_locked();
    ++asked;
    return Json{{"path", "C:/cod25/options.txt"}};
  }
  Json host_game_config_options() override { return Json::object(); }
  bool host_skip_config_analysis() override { return false; }
  std::expected<Json, std::string> host_write_game_config(const std::string&, const Json&) override {
    return std::unexpected("no");
  }
  void host_record_game_config_change(const Json&) override {}
  bool host_flag() override { return true; }
  void start_map_ocr() override {}
  std::optional<std::string> current_ocr_map(double) override { return std::nullopt; }
};

// One thread repeats the configuration analysis under the matches lock while the other runs 1,000
// ticks. If the tick held the advisor's lock while waiting for the matches lock, the two could
// block each other for good.
TEST(DlssTickLocks, TickAndMatchConfigurationNeverWaitOnEachOther) {
  norvane::testing::ScratchDir dir;
  auto host = std::make_shared<AdvisorAskingHost>();
  auto matches = std::make_shared<MatchesState>();
  matches->data_dir = dir.path();
  matches->host = host;
  matches->running.emplace();
  dlss_analyze_arm();
  std::atomic<bool> ticks_done{false}, stop{false};
  std::thread config([&] {
    while (!stop) {
      std::lock_guard g(matches->lock);  // as the match tracker holds it while it opens a match
      (void)match_config_context(*matches, "bo7");
      std::this_thread::yield();
    }
  });
  std::thread engine([&] {
    // On a loaded machine the tick thread could otherwise finish before the other one runs once.
    const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (host->asked.load() == 0 && std::chrono::steady_clock::now() < ready_by) std::this_thread::yield();
    const Json snapshot = *norvane::parse_json_text(R"({"gpu":{"name":"RTX 4070"},"server":{"server":{"ip":"1.2.3.4"}}})");
    for (int i = 0; i < 1000; ++i) {
      // The matches state is asked while the inputs are built and reaches the tick as a plain
      // bool, so no matches lock has to be taken inside the step.
      const DlssTickInputs in = dlss_tick_inputs(snapshot, Json{{"name", "cod"}}, match_in_progress(*matches), nullptr, nullptr);
      (void)dlss_analysis_tick(1700000000 + i, in);
    }
    ticks_done = true;
  });
  // Longer than the 30 s the engine thread may spend waiting for the other one to start, so a slow
  // start alone doesn't look like a deadlock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ticks_done && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!ticks_done) {
    ADD_FAILURE() << "the tick and the configuration analysis wait on each other";
    // Threads that block each other can't be joined, so the process is ended instead of hanging
    // the test run.
    std::abort();
  }
  // Must come before the joins: the configuration thread loops until it sees this flag.
  stop = true;
  engine.join();
  config.join();
  EXPECT_GT(host->asked.load(), 0);
}

// The advisor's attach gives the game settings its quality-mode limit and a recording its letter.
TEST(DlssAttach, TheGameSettingsAndTheRecorderReadTheAdvisor) {
  AppContext app = make_app_context();
  attach_dlss(app);
  EXPECT_EQ(recommended_upscaler_mode(), std::nullopt) << "nothing measured";
  {
    std::lock_guard g(dlss_cell().lock);
    dlss_cell().state.umode = "Balanced";
  }
  EXPECT_EQ(recommended_upscaler_mode(), "Balanced");
  EXPECT_EQ(recorder_neighbours().dlss_letter(), nullptr) << "no RTX card noted";
  // The hooks are shared by the whole process, so they are emptied again; otherwise later tests
  // would still reach the advisor through them.
  game_settings_neighbours() = {};
  recorder_neighbours() = {};
}

TEST(DlssRoute, ArmReply) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  std::filesystem::create_directories(norvane::data_dir());
  dlss_state_load();
  AppContext app = make_app_context();
  attach_dlss(app);
  auto ctx = testing::make_context();
  // Copied after attach_dlss has added the advisor's routes; an earlier copy would not know the
  // address requested below.
  ctx->routes = app.routes;
  const HttpReply reply = handle_request(testing::post("/api/dlss/analizar"), *ctx);
  EXPECT_EQ(reply.status, 200);
  const Json body = testing::body_json(reply);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["msg"],
            "Listo: en tu próxima partida se analizará cómo trabajan tu CPU y tu GPU (al menos un par de minutos "
            "jugando; no se graba video) y después verás aquí el preset recomendado para tu PC.");
  EXPECT_TRUE(std::filesystem::exists(norvane::data_dir() / "dlss_analisis.json"));
}

}  // namespace
}  // namespace tervalune
