/*
 * Drives the recognition of a map's name from screen text with a scripted capture, a scripted
 * reader and a fake clock, so runs that span minutes of program time need no real waiting. The
 * first tests cover the steps that need no system: distance, line matching, votes and cropping.
 * For the others the fixture installs a FakeSystem, from which recognize_map takes frames and
 * lines until one map has enough votes. The last test uses start_map_ocr, which works in the
 * background, so it waits for a run to end before it reads the fake's records.
 */
#include "matches/mapocr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <thread>

#include "base/engine.h"
#include "norvane-core/files/datadir.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// Initialising this constant is what registers the reset. The recognition module keeps its
// platform, its last start and its last result between calls, and those must not pass from one
// test to the next.
const bool kMapOcrReset = norvane::testing::register_test_reset([] { mapocr_reset_for_tests(); });

// Returns the table's own element rather than a copy, because a test compares its address with the
// one the distance function returns. An unknown key throws, so a misspelt key cannot pass as a
// wrong distance.
const MapRecognitionRow& row(std::string_view key) {
  for (const auto& r : map_recognition_rows())
    if (r.key == key) return r;
  throw std::logic_error("no row");
}

TEST(MapOcrMatching, EditDistanceOverBytes) {
  EXPECT_EQ(levenshtein_distance("VERDANSC", row("VERDANSK")).second, 1u);
  EXPECT_EQ(levenshtein_distance("", row("ZODIAC")).second, 6u);
  // "Í" takes two bytes in UTF-8, so turning it into "I" costs one replacement and one removal.
  EXPECT_EQ(levenshtein_distance("ZODÍAC", row("ZODIAC")).second, 2u);  // a two-byte letter
  EXPECT_EQ(levenshtein_distance("VONDEL", row("VONDEL")).first, &row("VONDEL"));
}

TEST(MapOcrMatching, Lines) {
  struct Case {
    const char* line;
    const char* name;  // nullptr: no match
    int votes;
  };
  // An exact match, after case, accents, blanks and signs are evened out, gives 2 votes, and one
  // by containment or by small distance gives 1. Different spellings lead to the same name, as
  // "ISLA REBIRTH" does. "HAJlN" has a lower-case L in place of the I: its distance of 1 passes
  // for a key of 5, since 4 × 1 ≤ 5.
  const Case cases[] = {
      {"VERDANSK", "Verdansk", 2},
      {"VERDANSC", "Verdansk", 1},
      {"Fortune's Keep", "Fortune's Keep", 2},
      {"Área 99", "Area 99", 2},
      {"ISLA REBIRTH", "Rebirth Island", 2},
      {"  rebirth\tisland ", "Rebirth Island", 2},
      {"Fortaleza de Fortune", "Fortune's Keep", 2},
      {"welcome to verdansk tonight squad", "Verdansk", 1},          // 5 words: containment
      {"one two three four five six verdansk", nullptr, 0},          // 7 words
      {"raid on hajin city now", nullptr, 0},                        // HAJIN never by containment
      {"HAJIN CITY", nullptr, 0},
      {"HAJlN", "Hajin", 1},                                         // approximate, key of 5
      {"A-B!", nullptr, 0},                                          // under 4 characters
      {"", nullptr, 0},
  };
  for (const auto& c : cases) {
    const auto m = match_map_line(c.line);
    if (!c.name) {
      EXPECT_FALSE(m.has_value()) << c.line;
      // A row without a name ends here, because the checks below read the match that it must not
      // have.
      continue;
    }
    ASSERT_TRUE(m.has_value()) << c.line;
    EXPECT_EQ(m->row->display_name, c.name) << c.line;
    EXPECT_EQ(m->votes, c.votes) << c.line;
  }
  // Approximate needs 4 × distance ≤ key length and a key of at least 5 characters.
  EXPECT_EQ(match_map_line("ZODIAX")->votes, 1);
  EXPECT_FALSE(match_map_line("ZODIXX").has_value());  // 4 × 2 > 6
  EXPECT_EQ(match_map_line("AREA98")->votes, 1);
}

TEST(MapOcrMatching, VotesOfOneMapAddUp) {
  // Two votes settle a map, but they have to be for the same one: after "VERDANSC" and "Avalom"
  // there are two votes in total and still no name. For the second object, two approximate lines
  // with different spellings of one map give 1 + 1 = 2.
  MapVotes v;
  EXPECT_EQ(v.add_line("VERDANSC"), std::nullopt);
  EXPECT_EQ(v.add_line("Avalom"), std::nullopt);
  EXPECT_EQ(v.add_line("VERDANSK"), "Verdansk");
  MapVotes rebirth;
  EXPECT_EQ(rebirth.add_line("REBIRTH ISLANX"), std::nullopt);
  EXPECT_EQ(rebirth.add_line("ISLA REBIRTX"), "Rebirth Island");
}

TEST(MapOcrCrop, CopiesTheTopLeftAndHalvesByAveraging) {
  // A 5 × 3 frame; region 4 × 2 with the limit 2 becomes 2 × 1.
  std::vector<std::uint8_t> frame(5 * 3 * 4);
  // Each byte holds its own offset, so an expected value tells directly which source byte was
  // read.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
  const auto whole = crop_bgra_region(frame, 5, 4, 2, 10);
  ASSERT_EQ(whole.pixels.size(), 4u * 2 * 4);
  // A row takes 5 × 4 = 20 bytes in the frame but 4 × 4 = 16 in the crop. Using one width for both
  // would shift each row after the first.
  EXPECT_EQ(whole.pixels[16], frame[20]);  // row 2 starts at the frame's second row
  const auto half = crop_bgra_region(frame, 5, 4, 2, 2);
  EXPECT_EQ(half.width, 2);
  EXPECT_EQ(half.height, 1);
  // Pixel (0,0), byte B: (0 + 4 + 20 + 24) / 4 = 12; pixel (1,0), byte A: (11 + 15 + 31 + 35) >> 2 = 23.
  EXPECT_EQ(half.pixels[0], 12);
  EXPECT_EQ(half.pixels[7], 23);
  // An odd last row and column are dropped.
  const auto odd = crop_bgra_region(frame, 5, 5, 3, 2);
  EXPECT_EQ(odd.width, 2);
  EXPECT_EQ(odd.height, 1);
}

// A scripted capture and text reader.
struct FakeSystem final : MapOcrPlatform {
  // Stands for the screen capture. It writes down what the run asks for in the enclosing
  // FakeSystem, which has to outlive it because only a reference is held.
  struct Source final : FrameSource {
    FakeSystem& sys;
    explicit Source(FakeSystem& s) : sys(s) {}
    std::optional<std::uintptr_t> game_monitor(unsigned long pid) override {
      sys.pids.push_back(pid);
      return sys.in_front ? std::optional<std::uintptr_t>(sys.monitor) : std::nullopt;
    }
    bool start_capture(std::uintptr_t m) override {
      sys.captures.push_back(m);
      // Counts down one failure per call: with 1 the first call fails and the second succeeds. The
      // counter goes on below zero, where calls keep succeeding.
      return sys.capture_fails-- <= 0;
    }
    std::optional<BgraImage> try_next_frame() override {
      ++sys.polls;
      // The first frame_after_polls polls find nothing, and later ones deliver a frame. The count
      // is not restored, so the delay happens once per FakeSystem.
      if (sys.frame_after_polls-- > 0) return std::nullopt;
      BgraImage img;
      img.width = sys.width;
      img.height = sys.height;
      img.pixels.assign(static_cast<std::size_t>(img.width) * img.height * 4, 0x40);
      return img;
    }
    void close() override { ++sys.closes; }
  };
  struct Reader final : OcrEngine {
    FakeSystem& sys;
    explicit Reader(FakeSystem& s) : sys(s) {}
    std::optional<int> max_image_dimension() override { return sys.max_dim; }
    // The pixels are ignored and only the size is recorded. A scripted nullopt stands for a failed
    // reading, while an exhausted script gives readings that succeed without any text, so a run
    // can go on until its time is up.
    std::optional<std::vector<std::string>> recognize(const BgraImage& img) override {
      sys.sizes.emplace_back(img.width, img.height);
      if (sys.lines.empty()) return std::vector<std::string>{};
      auto next = sys.lines.front();
      sys.lines.pop_front();
      return next;
    }
  };
  std::unique_ptr<FrameSource> frame_source() override {
    // Counted before the gate, so a test can see that a run has got this far while it is still
    // held back.
    ++sources;
    if (gate) gate->wait();
    return supported ? std::make_unique<Source>(*this) : nullptr;
  }
  std::unique_ptr<OcrEngine> ocr_engine() override { return has_ocr ? std::make_unique<Reader>(*this) : nullptr; }

  bool supported = true, has_ocr = true, in_front = true;
  std::uintptr_t monitor = 1;
  int capture_fails = 0, frame_after_polls = 0, width = 1920, height = 1080;
  std::optional<int> max_dim;
  std::deque<std::optional<std::vector<std::string>>> lines;
  std::vector<unsigned long> pids;
  std::vector<std::uintptr_t> captures;
  std::vector<std::pair<int, int>> sizes;
  int closes = 0, polls = 0;
  // Atomic because a test reads it while a background run may be counting. The plain members are
  // read after the run has ended.
  std::atomic<int> sources{0};
  // Not owned: the test keeps the future alive until the waiting run has passed it.
  std::shared_future<void>* gate = nullptr;
};

// Gives each test a running game, a fake platform, a fake clock and a scratch directory, which
// also receives the log that some tests read.
class MapOcrRun : public ::testing::Test {
 protected:
  void SetUp() override {
    set_map_ocr_platform_for_tests(&sys);
    norvane::set_app_dir_for_tests(dir.path());
    engine->snapshot = {{"game", {{"running", true}}}};
  }
  // The fake monotonic clock starts at 1000, so this is the program time spent since the test
  // began.
  double elapsed() { return clock->monotonic_secs() - 1000.0; }
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  FakeSystem sys;
  EngineHandle engine = std::make_shared<EngineShared>();
};

TEST_F(MapOcrRun, RecognisedAtOnceAndTheCaptureIsClosed) {
  sys.lines = {std::vector<std::string>{"SQUAD", "VERDANSK"}};
  EXPECT_EQ(recognize_map(engine, 77), "Verdansk");
  EXPECT_EQ(sys.pids, std::vector<unsigned long>{77});
  EXPECT_EQ(sys.closes, 1);
  // The run waits 2 s before its first look, even when that look already finds the map.
  EXPECT_DOUBLE_EQ(elapsed(), 2.0);
}

TEST_F(MapOcrRun, RegionSizesOfAFullHdFrame) {
  struct Case {
    std::optional<int> max_dim;
    std::pair<int, int> whole;
  };
  // On a 1920 × 1080 screen the corner region is 1056 × 432, which is 55 % by 40 %. A limit of 960
  // halves it to 528 × 216 but leaves the 960 × 540 whole frame alone; a limit of 959 halves that
  // too, to 480 × 270.
  for (const auto& c : {Case{std::nullopt, {960, 540}}, Case{960, {960, 540}}, Case{959, {480, 270}}}) {
    FakeSystem s;
    s.max_dim = c.max_dim;
    set_map_ocr_platform_for_tests(&s);
    engine->snapshot = {{"game", {{"running", true}}}};
    // Four readings are scripted: a failed one, one with useless text, an empty one and the map's
    // name. The sizes below show that the third went to the whole frame and the others to the
    // corner.
    s.lines = {std::nullopt, std::vector<std::string>{"noise"}, std::vector<std::string>{}, std::vector<std::string>{"VERDANSK"}};
    EXPECT_EQ(recognize_map(engine, 1), "Verdansk");
    const std::pair<int, int> crop = c.max_dim && *c.max_dim < 1056 ? std::pair<int, int>{528, 216} : std::pair<int, int>{1056, 432};
    ASSERT_EQ(s.sizes.size(), 4u);
    EXPECT_EQ(s.sizes[0], crop);
    EXPECT_EQ(s.sizes[1], crop);
    EXPECT_EQ(s.sizes[2], c.whole) << c.max_dim.value_or(0);
    EXPECT_EQ(s.sizes[3], crop);
  }
}

TEST_F(MapOcrRun, EndsWithoutANameWhenNothingIsThere) {
  // Capture or OCR not available: nothing at once.
  sys.supported = false;
  EXPECT_EQ(recognize_map(engine, 1), std::nullopt);
  sys.supported = true;
  sys.has_ocr = false;
  EXPECT_EQ(recognize_map(engine, 1), std::nullopt);
  EXPECT_DOUBLE_EQ(elapsed(), 0.0);
  sys.has_ocr = true;

  // The game stops: the run ends at the next cycle.
  engine->snapshot = Json::object();
  EXPECT_EQ(recognize_map(engine, 1), std::nullopt);
  EXPECT_DOUBLE_EQ(elapsed(), 2.0);
  engine->snapshot = {{"game", {{"running", true}}}};

  // The game never in front: 240 s of cycles, no capture.
  sys.in_front = false;
  const double before = elapsed();
  EXPECT_EQ(recognize_map(engine, 1), std::nullopt);
  EXPECT_TRUE(sys.captures.empty());
  // The tolerance equals one 2 s cycle, since the time limit is noticed between cycles.
  EXPECT_NEAR(elapsed() - before, 240.0, 2.0);
}

TEST_F(MapOcrRun, TheSystemsRunWithoutScreenCaptureEndsAtOnceAndTheLogSaysWhy) {
  // A null platform selects the system's own capture and reader instead of the fixture's fake, so
  // the test makes sense only where the screen cannot be captured.
  set_map_ocr_platform_for_tests(nullptr);
  if (norvane::open_monitor_capture()) {
    GTEST_SKIP() << "this system can capture the screen";
  }
  norvane::screen_text_reset_for_tests();
  // Reads the file anew on each call and gives an empty text when it does not exist, so that the
  // state before and after the second run can be compared.
  auto log = [] { return norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or(""); };
  EXPECT_EQ(recognize_map(engine, 1), std::nullopt);
  EXPECT_DOUBLE_EQ(elapsed(), 0.0);
  const std::string first = log();
  EXPECT_NE(first.find(" Reconocimiento del mapa no disponible: "), std::string::npos) << first;
  // Later runs find the same and say nothing more.
  EXPECT_EQ(recognize_map(engine, 1), std::nullopt);
  EXPECT_EQ(log(), first);
}

TEST_F(MapOcrRun, CaptureSetUpFailsOnceThenTwice) {
  sys.capture_fails = 1;
  sys.lines = {std::vector<std::string>{"VONDEL"}};
  EXPECT_EQ(recognize_map(engine, 1), "Vondel");
  // Two calls: the failed one and the retry that worked. A second failure ends the run, as the
  // next part checks, and nothing is closed then because no capture was opened.
  EXPECT_EQ(sys.captures.size(), 2u);

  FakeSystem s;
  s.capture_fails = 2;
  set_map_ocr_platform_for_tests(&s);
  EXPECT_EQ(recognize_map(engine, 1), std::nullopt);
  EXPECT_EQ(s.captures.size(), 2u);
  EXPECT_EQ(s.closes, 0);
}

TEST_F(MapOcrRun, ALateFrameDropsTheCycleAndAMonitorChangeMakesANewCapture) {
  sys.frame_after_polls = 40;  // more than 1.5 s of 50 ms polls
  sys.lines = {std::vector<std::string>{"ZODIAC"}};
  // 40 polls of 50 ms take 2 s, so the first cycle gives up after 1.5 s without reading anything
  // and the next one gets the frame. One recorded size and one capture show that the late cycle
  // was dropped but its capture was kept.
  EXPECT_EQ(recognize_map(engine, 1), "Zodiac");
  EXPECT_EQ(sys.sizes.size(), 1u);
  EXPECT_EQ(sys.captures.size(), 1u);
  EXPECT_GT(elapsed(), 4.0);

  FakeSystem s;
  set_map_ocr_platform_for_tests(&s);
  // After the first frame the window moves to monitor 2.
  struct Move final : OcrEngine {
    FakeSystem& s;
    explicit Move(FakeSystem& f) : s(f) {}
    std::optional<int> max_image_dimension() override { return std::nullopt; }
    std::optional<std::vector<std::string>> recognize(const BgraImage&) override {
      s.monitor = 2;
      // Worth one vote only, so a second cycle is needed, and by then the window is on monitor 2.
      // The vote from the first capture has to survive the change for the name to be reached.
      return std::vector<std::string>{"VERDANSC"};
    }
  };
  struct MovingSystem final : MapOcrPlatform {
    FakeSystem& s;
    explicit MovingSystem(FakeSystem& f) : s(f) {}
    std::unique_ptr<FrameSource> frame_source() override { return s.frame_source(); }
    std::unique_ptr<OcrEngine> ocr_engine() override { return std::make_unique<Move>(s); }
  } moving{s};
  set_map_ocr_platform_for_tests(&moving);
  EXPECT_EQ(recognize_map(engine, 1), "Verdansk");
  EXPECT_EQ(s.captures, (std::vector<std::uintptr_t>{1, 2}));
  // One close for the capture on monitor 1 when it is replaced, and one for the capture on monitor
  // 2 at the end.
  EXPECT_EQ(s.closes, 2);
}

TEST_F(MapOcrRun, StartsAreThrottledAndTheResultIsKept) {
  // The run has its own thread, so this polls in real time, not on the fake clock, for up to 500 ×
  // 10 ms = 5 s.
  auto wait_idle = [] {
    for (int i = 0; i < 500 && map_ocr_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !map_ocr_running();
  };
  // No game recorded: nothing starts.
  start_map_ocr(engine);
  EXPECT_EQ(sys.sources.load(), 0);

  engine->current_game = CurrentGame{};
  engine->current_game->pid = 4242;
  clock->set_unix(10000);
  sys.lines = {std::vector<std::string>{"Avalon"}};
  start_map_ocr(engine);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(sys.sources.load(), 1);
  EXPECT_EQ(sys.pids.front(), 4242u);
  const double stored = norvane::now_unix_secs();
  // The argument is the earliest moment a result may come from: one second after the stored time
  // finds nothing, 90 s before it finds the name. Asking twice shows that reading does not use the
  // result up.
  EXPECT_EQ(current_ocr_map(stored + 1), std::nullopt);
  EXPECT_EQ(current_ocr_map(stored - 90), "Avalon");
  EXPECT_EQ(current_ocr_map(stored - 90), "Avalon");
  EXPECT_NE(norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or("").find("Mapa reconocido: Avalon"),
            std::string::npos);

  // 10 s after the accepted start: no second run.
  clock->set_unix(10010);
  start_map_ocr(engine);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(sys.sources.load(), 1);

  // While a run is in progress a start 30 s later starts nothing but counts as the last start.
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  sys.gate = &gate;
  // Set before the start, so the held run finds no capture once the gate opens and ends without a
  // name.
  sys.supported = false;
  clock->set_unix(10040);
  start_map_ocr(engine);
  // Waits until the second run stands at the gate. Only then is the start at 10070 certain to meet
  // a run in progress.
  for (int i = 0; i < 500 && sys.sources.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  clock->set_unix(10070);
  start_map_ocr(engine);  // refused: a run is in progress
  open.set_value();
  ASSERT_TRUE(wait_idle());
  clock->set_unix(10080);
  // 10080 is 40 s after the accepted start at 10040, the same distance that let that one through
  // after 10000. It is refused only because the attempt at 10070 moved the last start forward.
  start_map_ocr(engine);  // refused: 10 s after the refused start
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(sys.sources.load(), 2);
  // A run without a name leaves the stored result in place.
  EXPECT_EQ(current_ocr_map(0), "Avalon");
}

}  // namespace
}  // namespace tervalune
