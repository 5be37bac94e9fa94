// PresentMon runs against the stand-in PresentMon the build makes (its control file names the
// CSV it replays and what it refuses): the reader on the real fixtures, the launch loop's option
// sets and pauses, output-file mode, the log and its rotation, ending sessions with the time
// limit, leftovers at start and quit, and the rival sessions through a fake session list.
#include "frames/presentmon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "base/foldergate.h"
#include "folder_gate_support.h"
#include "norvane-core/files/datadir.h"
#include "http_support.h"
#include "norvane-core/text/numtext.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "standin_support.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScopedFakeClock;
using norvane::testing::ScopedRunner;
using norvane::testing::ScratchDir;
using norvane::testing::ScriptedRunner;
using norvane::testing::set_env;
using norvane::testing::write_file;
using testing::standin_exe;
using testing::StandIn;

std::string fixture(const char* name) { return std::string(TERVALUNE_TEST_DATA) + "/presentmon/" + name; }

// The texts of a log's lines, without their time.
std::vector<std::string> log_texts(const fs::path& log) {
  // The time of a log line ends at its first blank, so the rest is the text. A line without a
  // blank is kept whole, and a missing log gives an empty list.
  std::vector<std::string> out;
  const std::string text = norvane::read_file_bytes(log).value_or("");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const std::size_t blank = line.find(' ');
    out.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    start = end + 1;
  }
  return out;
}

// Keeps order and repeats, so the size of the result tells how often a line was written.
std::vector<std::string> starting_with(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.starts_with(prefix)) out.push_back(l);
  return out;
}

// The frame times of one swap chain's rows in a fixture, in file order.
std::vector<double> fixture_frame_times(const char* name, std::string_view swap_chain) {
  const std::string text = norvane::read_file_bytes(fixture(name)).value_or("");
  std::vector<double> out;
  // Both stay empty until the header is found; lines before it are skipped.
  std::optional<std::size_t> col, sc;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> fields;
    std::string cur;
    for (const char c : norvane::trim_space(text.substr(start, end - start))) {
      if (c == ',') {
        fields.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    // The last field has no comma after it, so it is added here. For an empty line this gives one
    // empty field.
    fields.push_back(cur);
    start = end + 1;
    if (!col) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // Either spelling of the column is taken, as the fixtures come from different PresentMon
        // versions.
        if (fields[i] == "MsBetweenPresents" || fields[i] == "msBetweenPresents") col = i;
        if (fields[i] == "SwapChainAddress") sc = i;
      }
      continue;
    }
    // The fixture must have a SwapChainAddress column: `sc` is read without a check. stod likewise
    // expects a number in each row of the chosen chain.
    if (fields[*sc] == swap_chain) out.push_back(std::stod(fields[*col]));
  }
  return out;
}

// What one read needs: hub, session, stop flag and child slot, with a listener that collects the
// frame times. The listener holds `this`, so the object has to stay where it is. `frames` is
// filled on the reading thread and has no lock, so look at it after the read has returned or its
// thread is joined.
struct PmRun {
  FrameHubHandle hub = new_frame_hub();
  PresentMonSessionHandle session = new_presentmon_session();
  std::atomic<bool> stop{false};
  PresentMonChildSlot slot;
  std::vector<double> frames;
  PmRun() {
    frame_hub_add_listener(*hub, [this](const FrameSample& s) { frames.push_back(s.ft); });
  }
  // A run of the stand-in whose log `log` is (StandIn: its helper lies beside the log, in tools/).
  bool read(const std::vector<std::string>& args, const fs::path& log) {
    return read_presentmon_csv(log.parent_path() / "tools" / "presentmon.exe", args, *hub, log, *session, stop, slot);
  }
  // What a failed read leaves to look at: the session's status and the whole log.
  std::string why(const fs::path& log) {
    std::lock_guard g(session->lock);
    return "status: " + session->status + "\nlog:\n" + norvane::read_file_bytes(log).value_or("(none)");
  }
};

// A plain run by process name that writes to standard output. Tests that end the session from
// outside use the same name, TervalunePM_test.
const std::vector<std::string> kNameArgs = {"--process_name", "PresentBench.exe", "--output_stdout",
                                            "--stop_existing_session", "--session_name", "TervalunePM_test"};

// ---- The reader on real PresentMon output ---------------------------------------------------

TEST(PresentMonReader, FixtureWithTwoApplicationsSwitchesToTheBusierSwapChain) {
  StandIn standin(Json{{"replay", fixture("test_case_5.csv")}, {"pace", "max"}, {"exit", 0}});
  PmRun run;
  EXPECT_TRUE(run.read(kNameArgs, standin.log())) << run.why(standin.log());
  const auto dwm = fixture_frame_times("test_case_5.csv", "0x19D7EF5E390");
  const auto bench = fixture_frame_times("test_case_5.csv", "0x2A70D2CAC00");
  ASSERT_EQ(run.frames.size(), 228u);
  // The first swap chain is kept until another leads by more than 30 rows, so the store gets 68
  // frames of one application and then the last 160 of the other. The rows of the second before
  // the switch are dropped, not added later.
  EXPECT_EQ(std::vector<double>(run.frames.begin(), run.frames.begin() + 68), std::vector<double>(dwm.begin(), dwm.begin() + 68));
  EXPECT_EQ(std::vector<double>(run.frames.begin() + 68, run.frames.end()), std::vector<double>(bench.end() - 160, bench.end()));
  EXPECT_EQ(frame_store_swapchains(*run.hub), 6u);
  EXPECT_EQ(frame_store_total_frames(*run.hub), 228u);
  const auto lines = log_texts(standin.log());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "--- --process_name PresentBench.exe --output_stdout --stop_existing_session --session_name "
                      "TervalunePM_test");
  EXPECT_EQ(starting_with(lines, "salida: ").size(), 1u) << "the header is the first line";
  ASSERT_EQ(starting_with(lines, "columnas: ").size(), 1u);
  // The header is logged as it came, with its byte-order mark, and is recognised all the same. The
  // literal is split because the A of Application would otherwise be read as part of the hex
  // escape before it.
  EXPECT_TRUE(starting_with(lines, "columnas: ")[0].starts_with("columnas: \xEF\xBB\xBF" "Application,ProcessID,"));
  EXPECT_EQ(starting_with(lines, "primer cuadro a los ").size(), 1u);
  EXPECT_EQ(lines.back(), "PresentMon terminó (código Some(0))");
  EXPECT_NE(norvane::read_file_bytes(standin.log()).value_or("").find("PresentMon stand-in"), std::string::npos)
      << "PresentMon's standard error lands in the log";
  std::lock_guard g(run.session->lock);
  // The read itself leaves the session marked as capturing after a good run; it is the launch loop
  // that changes the status and the flag afterwards.
  EXPECT_TRUE(run.session->capturing);
  EXPECT_EQ(run.session->status, "Capturando cuadros");
  EXPECT_FALSE(run.session->child_pid);
  EXPECT_EQ(run.session->last_exit_code, 0);
}

TEST(PresentMonReader, FixturesOfOtherVersions) {
  struct Case { const char* file; std::size_t frames; };
  // The counts are frames that reached the store, not rows of one program: test_case_0.csv has 160
  // rows of Presenter.exe but gives 197 frames, as other rows pass before the reader settles on a
  // swap chain.
  const Case cases[] = {{"test_case_0_v1.csv", 199}, {"test_case_5_v2.csv", 228}, {"test_case_0.csv", 197}};
  for (const auto& c : cases) {
    StandIn standin(Json{{"replay", fixture(c.file)}, {"pace", "max"}, {"exit", 0}});
    PmRun run;
    EXPECT_TRUE(run.read(kNameArgs, standin.log())) << c.file << "\n" << run.why(standin.log());
    EXPECT_EQ(run.frames.size(), c.frames) << c.file;
  }
}

// Feeds lines straight to a PresentMonCsvReader, without a process or a pipe. The reader is an
// optional because it needs the hub, the log path and the clock's time first, and it is declared
// last so that it is destroyed before the hub and session it works on.
struct LineFixture : ::testing::Test {
  ScopedFakeClock clock;
  ScratchDir dir;
  FrameHubHandle hub = new_frame_hub();
  PresentMonSessionHandle session = new_presentmon_session();
  std::vector<FrameSample> seen;
  std::optional<PresentMonCsvReader> reader;
  void SetUp() override {
    frame_hub_add_listener(*hub, [this](const FrameSample& s) { seen.push_back(s); });
    reader.emplace(*hub, dir.path() / "presentmon.log", *session, clock->monotonic_secs());
  }
  std::vector<double> frame_times() const {
    std::vector<double> out;
    for (const auto& s : seen) out.push_back(s.ft);
    return out;
  }
};

using PresentMonLines = LineFixture;

TEST_F(PresentMonLines, FrameTimeLimitsAndInputLatencyChoice) {
  reader->line("Application,MsBetweenPresents,MsPCLatency,MsAllInputToPhotonLatency,DisplayLatency,PresentMode\r\n");
  // 5000 is the longest frame time taken. More than that, zero, negative, "NA" and a row that ends
  // too early are dropped; blanks around a number are not a problem. The last four rows vary the
  // latency columns.
  const char* rows[] = {"a,5000,,,,", "a,5000.01,,,,", "a,0,,,,", "a,-1,,,,", "a,NA,,,,", "a",
                        "a, 10 ,0,20,30,Composed: Flip", "a,10,500,0,30,", "a,10,499.5,20,30,", "a,10,,,,"};
  for (const char* r : rows) reader->line(r);
  EXPECT_EQ(frame_times(), (std::vector<double>{5000, 10, 10, 10, 10}));
  ASSERT_EQ(seen.size(), 5u);
  // The PC latency of 0 is not a value, so the input column's 20 is used.
  EXPECT_EQ(seen[1].il, 20.0);
  EXPECT_EQ(seen[1].lat, 30.0);
  // Here PC latency is 500, at the limit and out, and the input latency is 0, so the estimate is
  // used: 30 + 10 / 2 = 35.
  EXPECT_EQ(seen[2].il, 35.0) << "display latency plus half the frame time";
  EXPECT_EQ(seen[3].il, 499.5);
  EXPECT_FALSE(seen[4].il);
  std::lock_guard g(hub->store_lock);
  // Only frames with an input latency have an entry, so three for five frames.
  ASSERT_EQ(hub->store.il_src.size(), 3u);
  EXPECT_EQ(hub->store.il_src[0], LatencySource::Input);
  EXPECT_EQ(hub->store.il_src[1], LatencySource::Est);
  EXPECT_EQ(hub->store.il_src[2], LatencySource::Pcl);
  ASSERT_EQ(hub->store.mode.size(), 1u);
  // The store keeps an index for the mode and the text once in mode_texts.
  EXPECT_EQ(hub->store.mode_texts[hub->store.mode[0]], "Composed: Flip");
}

TEST_F(PresentMonLines, HeaderChoices) {
  struct Case { const char* header; const char* row; double ft; };
  // MsBetweenPresents in either spelling is preferred to FrameTime, wherever the two stand in the
  // header.
  const Case cases[] = {
      {"Application,FrameTime", "a,7", 7},
      {"Application,FrameTime,Other,MsBetweenPresents", "a,7,8,9", 9},
      {"Application,msBetweenPresents,FrameTime", "a,3,4", 3},
  };
  for (const auto& c : cases) {
    seen.clear();
    // A reader of its own per case, because one that has accepted a header treats further lines as
    // rows.
    PresentMonCsvReader r(*hub, dir.path() / "presentmon.log", *session, clock->monotonic_secs());
    r.line(c.header);
    r.line(c.row);
    ASSERT_EQ(seen.size(), 1u) << c.header;
    EXPECT_EQ(seen[0].ft, c.ft) << c.header;
  }
}

TEST_F(PresentMonLines, AHeaderWithoutFrameTimesWaitsForAUsableOne) {
  // An Application header without a frame time sets the status but is not accepted. The reader
  // goes on looking, and the row after it is just another output line.
  for (const char* l : {"starting", "", "Application,Foo,Bar", "x,1,2"}) reader->line(l);
  EXPECT_FALSE(reader->header_accepted());
  EXPECT_EQ(capture_session_status_text(*session), "Formato de PresentMon no reconocido");
  EXPECT_FALSE(capture_session_flag(*session));
  for (const char* l : {"more", "Application,FrameTime", "a,5", "still more"}) reader->line(l);
  EXPECT_TRUE(reader->header_accepted());
  EXPECT_TRUE(capture_session_flag(*session));
  EXPECT_EQ(frame_times(), std::vector<double>{5});
  const auto lines = log_texts(dir.path() / "presentmon.log");
  // Output is logged up to and including the accepted header, without empty lines. "still more"
  // comes after it and is dropped without a trace.
  EXPECT_EQ(starting_with(lines, "salida: "),
            (std::vector<std::string>{"salida: starting", "salida: Application,Foo,Bar", "salida: x,1,2",
                                      "salida: more", "salida: Application,FrameTime"}));
  EXPECT_EQ(starting_with(lines, "columnas: "), std::vector<std::string>{"columnas: Application,FrameTime"});
  // The fake clock did not move between the reader's start and the first frame.
  EXPECT_EQ(starting_with(lines, "primer cuadro a los "), std::vector<std::string>{"primer cuadro a los 0.0 s"});
}

TEST_F(PresentMonLines, SwapChainLockCountAndSilenceRules) {
  reader->line("Application,SwapChainAddress,MsBetweenPresents");
  // Alternating at the same rate: the first one seen stays.
  for (int i = 0; i < 50; ++i) {
    reader->line("a,0xA,1");
    reader->line("b,0xB,2");
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(frame_store_swapchains(*hub), 2u);
  // B pulls ahead by more than 30 frames: it takes over and the counts start again.
  for (int i = 0; i < 30; ++i) reader->line("b,0xB,2");
  EXPECT_EQ(seen.size(), 50u);
  // With the 31st row of lead B takes over, and this very row is already passed on.
  reader->line("b,0xB,2");
  EXPECT_EQ(seen.size(), 51u);
  EXPECT_EQ(seen.back().ft, 2);
  EXPECT_EQ(frame_store_swapchains(*hub), 1u);
  // A silent for a second: the next other one takes over.
  reader->line("c,0xC,3");
  EXPECT_EQ(seen.size(), 51u);
  // B is the chosen chain now. More than a second without a row of B lets C in at once, although C
  // has had just two rows.
  clock->sleep_secs(1.01);
  reader->line("c,0xC,3");
  EXPECT_EQ(seen.size(), 52u);
  EXPECT_EQ(seen.back().ft, 3);
  // Rows without a swap chain are not filtered.
  reader->line("d,,4");
  EXPECT_EQ(seen.back().ft, 4);
}

// ---- Reading in batches ---------------------------------------------------------------------

// A fixture's lines (line feed kept) with the time each reached the pipe, in seconds from the
// first: the file's own present time (QPC ticks at 10 MHz, or seconds), never going back.
std::vector<std::pair<double, std::string>> timed_fixture_lines(const char* name) {
  const std::string text = norvane::read_file_bytes(fixture(name)).value_or("");
  std::vector<std::pair<double, std::string>> out;
  std::optional<std::size_t> col;
  // A `first` below zero means that no time was read yet; `last` is what keeps the times from
  // going back.
  double scale = 1, first = -1, last = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The line feed stays with the line, because the pipe must deliver the same bytes as the real
    // one.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    start = end;
    std::vector<std::string> fields(1);
    for (const char c : norvane::trim_space(line)) {
      if (c == ',')
        fields.emplace_back();
      else
        fields.back() += c;
    }
    if (!col) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // The comma joins both assignments under one if, so the scale changes together with the
        // column. Ticks become seconds with 1e-7.
        if (fields[i] == "TimeInQPC" || fields[i] == "CPUStartQPC") col = i, scale = 1e-7;
        if (fields[i] == "TimeInSeconds") col = i, scale = 1;
      }
      // The header and anything before it reach the pipe at time 0.
      out.push_back({0, line});
      continue;
    }
    // A row too short to have the column takes the time of the row before it.
    double t = last;
    if (*col < fields.size()) {
      const double v = std::stod(fields[*col]) * scale;
      if (first < 0) first = v;
      // Times count from the first row. One that would go back is raised to the last, since
      // `arrived` stops at the first line that is still to come.
      t = std::max(last, v - first);
    }
    last = t;
    out.push_back({t, line});
  }
  return out;
}

// PresentMon's output pipe on the fake clock: every line reaches it at its time, a read waits
// (moves the clock on) until a line has arrived and takes every byte arrived by then, at most
// `chunk` bytes. Counts its reads.
struct TimedPipe {
  norvane::testing::FakeClock& clock;
  double base;  // the fake monotonic time of the first line
  std::vector<std::pair<double, std::string>> lines;
  // No limit unless a test sets one to cut lines at chosen sizes.
  std::size_t chunk = SIZE_MAX;
  std::string bytes;
  std::vector<std::size_t> ends;  // where each line's bytes end
  std::size_t given = 0;
  int reads = 0;

  TimedPipe(norvane::testing::FakeClock& c, std::vector<std::pair<double, std::string>> l)
      : clock(c), base(c.monotonic_secs()), lines(std::move(l)) {
    for (const auto& [t, text] : lines) {
      bytes += text;
      // Offsets grow from line to line, which lets `read` find a line by binary search.
      ends.push_back(bytes.size());
    }
  }
  // The number of bytes that have reached the pipe by now, in whole lines: the loop ends at the
  // first line whose time is still ahead.
  std::size_t arrived() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < lines.size() && base + lines[i].first <= clock.monotonic_secs(); ++i) n = ends[i];
    return n;
  }
  std::expected<std::size_t, std::string> read(char* buf, std::size_t size) {
    ++reads;
    // Zero bytes mean the end of the output, as when the helper has ended.
    if (given == bytes.size()) return 0;
    if (arrived() <= given) {
      // The line that holds the next byte is the first whose end lies beyond `given`. With ends 10
      // and 25, both 10 and 12 given lead to the second line.
      const auto line = std::upper_bound(ends.begin(), ends.end(), given) - ends.begin();
      const double wait = base + lines[static_cast<std::size_t>(line)].first - clock.monotonic_secs();
      // Waiting moves the fake clock, so the reader finds the time at which the line came without
      // real waiting.
      if (wait > 0) clock.sleep_secs(wait);
    }
    // The smallest of what has arrived, what the caller's buffer takes and the test's limit, so a
    // read can end in the middle of a line.
    const std::size_t n = std::min({arrived() - given, size, chunk});
    std::memcpy(buf, bytes.data() + given, n);
    given += n;
    return n;
  }
  PresentMonOutputRead reader() {
    // The function refers to this pipe, which must outlive it and stay in place.
    return [this](char* b, std::size_t n) { return read(b, n); };
  }
};

// What one path leaves: every frame as the listeners saw it, the store's stamps and counters,
// and the live statistics a moment after the last line.
struct PathResult {
  std::vector<std::string> frames;
  std::vector<double> stutter_at;
  double last_frame_at = 0, streak_start = 0;
  std::uint64_t total = 0, stutters = 0, hitches = 0;
  Json stats;
  std::vector<double> hitch_times;
};

std::string sample_text(const FrameSample& s) {
  // An absent value becomes "-", so that it differs from a 0 when two runs are compared as texts.
  auto o = [](const std::optional<double>& v) { return v ? norvane::format_shortest(*v) : std::string("-"); };
  return norvane::format_shortest(s.ft) + "|" + o(s.gb) + "|" + o(s.cb) + "|" + o(s.cw) + "|" + o(s.lat) + "|" + o(s.il);
}

struct BatchFixture : ::testing::Test {
  ScopedFakeClock clock;
  ScratchDir dir;
  // Runs the lines through one path on a fresh hub: one line per wake, stamped when it arrives
  // (the reader as it was), or the batched reader.
  PathResult run(const std::vector<std::pair<double, std::string>>& lines, bool batched, std::size_t chunk = SIZE_MAX,
                 int* reads = nullptr, double pace = kPresentMonBatchSecs) {
    // Both clocks go back to the same start for each run. Without that the stamps of the two paths
    // could not be compared.
    clock->mono = 5000.0;
    clock->set_unix(1.8e9);
    auto hub = new_frame_hub();
    auto session = new_presentmon_session();
    PathResult r;
    // The listener writes into `r`, which lives as long as the hub of this call.
    frame_hub_add_listener(*hub, [&r](const FrameSample& s) { r.frames.push_back(sample_text(s)); });
    {
      // The engine sets the reference median once frames flow; the same for both paths.
      std::lock_guard g(hub->store_lock);
      hub->store.median_ref = 16.7;
    }
    PresentMonCsvReader reader(*hub, dir.path() / "presentmon.log", *session, clock->monotonic_secs());
    if (batched) {
      TimedPipe pipe(*clock, lines);
      pipe.chunk = chunk;
      std::atomic<bool> stop{false};
      // Returns when the pipe reports its end, so no thread or stop is needed.
      read_presentmon_output(pipe.reader(), stop, reader, pace);
      if (reads) *reads = pipe.reads;
    } else {
      const double base = clock->monotonic_secs();
      for (const auto& [t, text] : lines) {
        // The other path moves the clock to the line's arrival and hands it over at once, so its
        // stamps are the exact arrival times.
        if (const double wait = base + t - clock->monotonic_secs(); wait > 0) clock->sleep_secs(wait);
        reader.line(text);
      }
    }
    // Both paths are measured 0.5 s after the last line, whatever time the last read took. The
    // statistics depend on the clock, so they have to be taken at the same moment.
    const double end = 5000.0 + lines.back().first + 0.5;
    if (end > clock->monotonic_secs()) clock->sleep_secs(end - clock->monotonic_secs());
    {
      // The lock is released at the end of this block, before the calls below work on the same
      // hub.
      std::lock_guard g(hub->store_lock);
      const FrameStore& s = hub->store;
      r.stutter_at = s.stutter_at.all();
      r.last_frame_at = s.last_frame_at;
      r.streak_start = s.streak_start;
      r.total = s.total_frames;
      r.stutters = s.stutters;
      r.hitches = s.hitches;
    }
    for (const auto& h : frame_hub_take_hitches(*hub)) r.hitch_times.push_back(h.t);
    r.stats = analyze_frames(*hub);
    return r;
  }
};

using PresentMonBatches = BatchFixture;

TEST_F(PresentMonBatches, FixturesGiveTheSameFramesAndStatisticsAsOneLinePerWake) {
  for (const char* name : {"test_case_0.csv", "test_case_0_v1.csv", "test_case_0_v2.csv", "test_case_5.csv",
                           "test_case_5_v2.csv"}) {
    const auto lines = timed_fixture_lines(name);
    const PathResult old_path = run(lines, false);
    const PathResult batched = run(lines, true);
    // Two empty lists would be equal as well; this makes sure that there is something to compare.
    ASSERT_GT(old_path.frames.size(), 100u) << name;
    EXPECT_EQ(batched.frames, old_path.frames) << name;
    EXPECT_EQ(batched.total, old_path.total) << name;
    EXPECT_EQ(batched.stutters, old_path.stutters) << name;
    EXPECT_EQ(batched.hitches, old_path.hitches) << name;
    // The statistics are the same but for the sparkline's end, the newest frame's arrival, which
    // is compared below with the store's own stamp.
    Json batched_stats = batched.stats, old_stats = old_path.stats;
    // The sparkline's end must be the store's stamp of the newest frame. That is checked for both
    // paths before the key is taken out of the comparison.
    EXPECT_EQ(batched_stats["ft_spark_end"], batched.last_frame_at) << name;
    EXPECT_EQ(old_stats["ft_spark_end"], old_path.last_frame_at) << name;
    batched_stats.erase("ft_spark_end");
    old_stats.erase("ft_spark_end");
    EXPECT_EQ(batched_stats, old_stats) << name;
    // Each frame keeps the time it reached the pipe (within one read's interval), not the time
    // of the read that took it.
    auto near = [&](const std::vector<double>& a, const std::vector<double>& b, const char* what) {
      // This leaves just the lambda when the sizes differ, which keeps the loop below within
      // bounds; the test itself goes on.
      ASSERT_EQ(a.size(), b.size()) << name << " " << what;
      for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], kPresentMonBatchSecs + 1e-6) << name << " " << what << " " << i;
    };
    near(batched.stutter_at, old_path.stutter_at, "stutter");
    near(batched.hitch_times, old_path.hitch_times, "hitch");
    near({batched.last_frame_at}, {old_path.last_frame_at}, "last frame");
    std::set<double> distinct(batched.stutter_at.begin(), batched.stutter_at.end());
    // If the frames of one batch were all stamped with the time of the read, stutters in it would
    // share a stamp and the set would be smaller.
    EXPECT_EQ(distinct.size(), batched.stutter_at.size()) << name;
    EXPECT_EQ(batched.streak_start, old_path.streak_start) << name;
  }
}

TEST_F(PresentMonBatches, A144FpsGameWakesTheReaderTenTimesASecond) {
  // Ten seconds of a game at 144 FPS, each row reaching the pipe as its frame is presented.
  std::vector<std::pair<double, std::string>> lines = {{0, "Application,SwapChainAddress,MsBetweenPresents\r\n"}};
  const double ft = 1000.0 / 144;
  // Row i comes at i / 144 s, so the 1440 rows cover exactly ten seconds.
  for (int i = 1; i <= 1440; ++i) lines.push_back({i * ft / 1000, "cod.exe,0x1," + norvane::format_fixed(ft, 4) + "\r\n"});
  int per_line_reads = 0, batched_reads = 0;
  const PathResult per_line = [&] {
    // The reader without a pace: one wake per row, as it was.
    clock->mono = 5000.0;
    auto hub = new_frame_hub();
    auto session = new_presentmon_session();
    PresentMonCsvReader reader(*hub, dir.path() / "presentmon.log", *session, clock->monotonic_secs());
    TimedPipe pipe(*clock, lines);
    std::atomic<bool> stop{false};
    // A pace of 0 reads again at once, and the pipe then waits for the next row, so there is at
    // least one read per row.
    read_presentmon_output(pipe.reader(), stop, reader, 0);
    per_line_reads = pipe.reads;
    PathResult r;
    r.total = frame_store_total_frames(*hub);
    return r;
  }();
  // The same rows with the default pace.
  const PathResult batched = run(lines, true, SIZE_MAX, &batched_reads);
  EXPECT_EQ(per_line.total, 1440u);
  EXPECT_GE(per_line_reads, 1440);
  EXPECT_EQ(batched.total, 1440u);
  EXPECT_EQ(batched.frames.size(), 1440u);
  // About 100 reads for 1440 rows. The margin of three leaves room for the header, the end of the
  // output and rounding.
  EXPECT_LE(batched_reads, 10 * 10 + 3) << "reads in 10 s of a 144 FPS game";
  EXPECT_GE(batched_reads, 10 * 10 - 3);
}

TEST_F(PresentMonBatches, LinesCutByAReadAndALastLineWithoutLineFeed) {
  auto lines = timed_fixture_lines("test_case_0_v2.csv");
  for (auto& [t, text] : lines) t = 0;  // all waiting at once: only the cuts differ
  // The number of frames with the last line complete, taken before that line is changed below.
  const std::size_t all_rows = run(lines, false).frames.size();
  // The helper ends in the middle of its last row's line feed (nothing after "\r").
  std::string& last = lines.back().second;
  while (last.ends_with("\n") || last.ends_with("\r")) last.pop_back();
  last += "\r";
  const PathResult whole = run(lines, false);
  EXPECT_EQ(whole.frames.size(), all_rows) << "the last row counts without its line feed";
  // Reads of 1, 7, 100 and 333 bytes cut lines anywhere: inside a field, between "\r" and "\n",
  // and inside the byte-order mark of the header (without a pace, so that no time passes).
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{100}, std::size_t{333}}) {
    int reads = 0;
    // A chunk of 1 gives a read per byte. The frames must still be those of the uncut run, so the
    // reader has to keep the rest of a line until its end arrives.
    const PathResult cut = run(lines, true, chunk, &reads, 0);
    EXPECT_EQ(cut.frames, whole.frames) << chunk;
    EXPECT_GT(reads, 1) << chunk;
  }
}

// ---- Runs, the launch loop and its pauses ---------------------------------------------------

PresentMonLaunch launch_of(const StandIn& standin, PmRun& run, std::optional<std::string> exe, std::uint32_t pid = 4321) {
  // Shared pointers with an empty owner: they point at the members of `run` without keeping them
  // alive, so `run` must outlive the launch and whatever thread uses it.
  auto stop = std::shared_ptr<std::atomic<bool>>(std::shared_ptr<void>(), &run.stop);
  auto slot = std::shared_ptr<PresentMonChildSlot>(std::shared_ptr<void>(), &run.slot);
  // With no executable name the launch works by process id under the plain session name; the name
  // mode gets a session per program.
  const std::string name = exe ? presentmon_session_name(*exe) : "TervalunePM";
  return PresentMonLaunch{standin.exe(), name, standin.log(), std::move(exe), run.hub, run.session, stop, slot, pid};
}

TEST(PresentMonSession, Names) {
  struct Case { std::optional<std::string_view> exe; const char* name; };
  // The .exe ending goes in any letter case, and more than once; signs such as "_" and letters
  // outside ASCII are dropped. If nothing is left, the name ends with the underscore.
  const Case cases[] = {{std::nullopt, "TervalunePM"},          {"r5apex_dx12.exe", "TervalunePM_r5apexdx12"},
                        {"a.exe.exe", "TervalunePM_a"},         {"bf6.exe", "TervalunePM_bf6"},
                        {"Überspiel.EXE", "TervalunePM_berspiel"}, {".exe", "TervalunePM_"}};
  for (const auto& c : cases) EXPECT_EQ(presentmon_session_name(c.exe), c.name);
}

TEST(PresentMonSession, ProcessIdModeFallsBackThroughTheOptionSets) {
  StandIn standin(Json{{"replay", fixture("test_case_0_v2.csv")}, {"pace", "max"}, {"exit", 0}, {"refuse", {"--track_pc_latency"}}});
  PmRun run;
  PresentMonLaunchLoop loop(launch_of(standin, run, std::nullopt));
  // A cycle runs the option sets until one works and returns the pause in seconds before the next
  // cycle; it does not sleep itself.
  EXPECT_EQ(loop.cycle(), 2.0) << "a good run that ended reconnects 2 s later";
  auto lines = log_texts(standin.log());
  const std::string base = "--- --process_id 4321 --output_stdout --stop_existing_session --session_name TervalunePM";
  std::vector<std::string> runs = starting_with(lines, "--- ");
  EXPECT_EQ(runs, (std::vector<std::string>{base + " --terminate_on_proc_exit --no_console_stats --track_pc_latency",
                                            base + " --terminate_on_proc_exit --no_console_stats --track_pc_latency",
                                            base + " --terminate_on_proc_exit --no_console_stats"}));
  const auto columns = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("columnas: "); });
  ASSERT_NE(columns, lines.end());
  // The columns were logged after the third start, so it was that run which delivered them.
  EXPECT_GT(columns - lines.begin(), std::find(lines.begin(), lines.end(), runs[2]) - lines.begin());
  EXPECT_EQ(starting_with(lines, "PresentMon terminó (código ").size(), 3u);
  EXPECT_EQ(capture_session_status_text(*run.session), "Reconectando captura de cuadros…");
  EXPECT_FALSE(capture_session_flag(*run.session));
  // The winning set is kept: the next cycle tries only it, as attempt 0.
  EXPECT_EQ(loop.cycle(), 2.0);
  lines = log_texts(standin.log());
  runs = starting_with(lines, "--- ");
  // One more start than before: the sets that failed earlier were not tried again.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[3], base + " --terminate_on_proc_exit --no_console_stats");
  std::lock_guard g(run.session->lock);
  EXPECT_EQ(run.session->attempt, 0u);
}

TEST(PresentMonSession, RefusedEverywhereAsksForAdministratorRights) {
  StandIn standin(Json{{"refuse", {"*"}}});
  PmRun run;
  PresentMonLaunchLoop loop(launch_of(standin, run, std::nullopt));
  EXPECT_EQ(loop.cycle(), 2.0);
  EXPECT_EQ(capture_session_status_text(*run.session), "Reconectando captura de cuadros…");
  // A set that is refused costs a start, and with all of them refused one cycle makes seven.
  EXPECT_EQ(starting_with(log_texts(standin.log()), "--- ").size(), 7u);
  EXPECT_EQ(loop.cycle(), 2.0);
  // The third failed cycle in a row makes the pause longer and replaces the reconnecting status by
  // the advice below.
  EXPECT_EQ(loop.cycle(), 15.0);
  EXPECT_EQ(capture_session_status_text(*run.session),
            "PresentMon no pudo capturar. Ejecuta Tervalune como administrador y revisa data/presentmon.log");
  EXPECT_EQ(starting_with(log_texts(standin.log()), "--- ").size(), 21u);
  EXPECT_EQ(starting_with(log_texts(standin.log()), "PresentMon terminó (código Some(1))").size(), 21u);
}

TEST(PresentMonSession, NameModeSetsAndTheBattlefieldExitCode) {
  StandIn standin(Json{{"replay", fixture("test_case_5.csv")}, {"pace", "max"}, {"exit", 6}});
  PmRun run;
  PresentMonLaunchLoop loop(launch_of(standin, run, "r5apex.exe"));
  const auto lists = loop.argument_lists();
  ASSERT_EQ(lists.size(), 4u);
  // The options that every name-mode run needs; the second set is exactly these, without extras.
  const std::vector<std::string> base = {"--process_name", "r5apex.exe", "--output_stdout", "--stop_existing_session",
                                         "--session_name", "TervalunePM_r5apex"};
  EXPECT_EQ(lists[1], base);
  EXPECT_EQ(lists[3].back(), "--no_track_gpu");
  // Exit code 6 has a pause and a status of its own, and the session remembers that it was seen.
  EXPECT_EQ(loop.cycle(), 5.0);
  EXPECT_TRUE(capture_session_status_text(*run.session).starts_with("Battlefield 6 no deja empezar a medir los FPS"));
  std::lock_guard g(run.session->lock);
  EXPECT_TRUE(run.session->exit6_seen);
  EXPECT_EQ(run.session->last_exit_code, 6);
}

TEST(PresentMonSession, OutputFileModeReadsAFileThatAppearsLate) {
  StandIn standin(Json{{"replay", fixture("test_case_0_v2.csv")}, {"pace", "max"}, {"exit", 0}, {"file_delay", 3}});
  // Switches name mode to an output file. The variable belongs to the process, so it has to be
  // taken back at the end.
  set_env("KQ_PM_FILE", "1");
  PmRun run;
  PresentMonLaunchLoop loop(launch_of(standin, run, "r5apex.exe"));
  const auto lists = loop.argument_lists();
  // The file lies beside the log and is named after the session.
  const std::string file = norvane::path_to_utf8(standin.dir.path() / "TervalunePM_r5apex.csv");
  EXPECT_EQ(lists[0], (std::vector<std::string>{"--process_name", "r5apex.exe", "--output_file", file,
                                                "--stop_existing_session", "--session_name", "TervalunePM_r5apex",
                                                "--no_console_stats"}));
  // Process-id mode never writes a file.
  PmRun other;
  EXPECT_EQ(PresentMonLaunchLoop(launch_of(standin, other, std::nullopt)).argument_lists()[0][2], "--output_stdout");
  // A file left by an earlier run is in the way, while the new one appears late. The 197 frames
  // show that the reader gets to the new content all the same.
  write_file(file, "stale\n");
  EXPECT_TRUE(run.read(lists[0], standin.log()));
  EXPECT_EQ(run.frames.size(), 197u);
  // The checks above are EXPECTs, which carry on after a failure, so a failed one still gets to
  // this line.
  set_env("KQ_PM_FILE", nullptr);
}

TEST(PresentMonSession, AnEmptyOutputFileVariableCounts) {
  set_env("KQ_PM_FILE", "");
  if (!norvane::env_var("KQ_PM_FILE")) {
    // GTEST_SKIP returns from the test, so the variable is cleared first.
    set_env("KQ_PM_FILE", nullptr);
    GTEST_SKIP() << "this system drops variables with an empty value";
  }
  StandIn standin(Json::object());
  PmRun run;
  // An empty value still counts as set: the file mode depends on the variable being there, not on
  // its text.
  EXPECT_EQ(PresentMonLaunchLoop(launch_of(standin, run, "r5apex.exe")).argument_lists()[0][2], "--output_file");
  set_env("KQ_PM_FILE", nullptr);
}

TEST(PresentMonSession, OutputFileThatNeverAppearsEndsTheRun) {
  StandIn standin(Json{{"refuse", {"*"}}});
  PmRun run;
  const std::string file = norvane::path_to_utf8(standin.dir.path() / "TervalunePM_x.csv");
  // The refused helper ends without writing the file, and the read must then return false instead
  // of waiting on for it.
  EXPECT_FALSE(run.read({"--process_name", "x.exe", "--output_file", file, "--session_name", "TervalunePM_x"}, standin.log()));
  EXPECT_TRUE(run.frames.empty());
}

TEST(PresentMonSession, StopEndsARunThatKeepsWritingAndAPause) {
  StandIn standin(Json::object());  // the steady 144 FPS stream, for ever
  PmRun run;
  // The read blocks until the run ends, so it needs a thread. A run ended by a stop counts as a
  // good one, hence EXPECT_TRUE.
  std::thread reader([&] { EXPECT_TRUE(run.read(kNameArgs, standin.log())); });
  const auto t0 = std::chrono::steady_clock::now();
  // Real time, as a real process runs here. The limit of 30 s keeps a helper that does not start
  // from blocking the test.
  while (frame_store_total_frames(*run.hub) < 20 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(capture_session_child_pid(*run.session));
  run.stop = true;
  reader.join();
  // The child is cleared from the session by the time the read has returned.
  EXPECT_FALSE(capture_session_child_pid(*run.session));

  // A stop during the 2 s pause between cycles ends the thread within a step of 0.1 s: told by the
  // steps the thread slept after the stop (at most the one it was in), where the pause would take
  // the 19 or 20 steps left of it.
  StandIn refusing(Json{{"refuse", {"*"}}});
  PmRun paused;
  // Counts the sleeps, so the test judges the stop by steps and not by elapsed time, which varies
  // with the machine's load.
  norvane::testing::ScopedCountingClock steps;
  std::thread loop([&] { presentmon_capture_thread(launch_of(refusing, paused, std::nullopt)); });
  const auto t1 = std::chrono::steady_clock::now();
  // This status is set when the cycle is over, which puts the thread at the pause.
  while (capture_session_status_text(*paused.session) != "Reconectando captura de cuadros…" &&
         std::chrono::steady_clock::now() - t1 < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  paused.stop = true;
  // Read after the stop is set: a step that began in between is already in this number, so at most
  // one more may follow.
  const int at_stop = steps.sleeps();
  loop.join();
  EXPECT_LE(steps.sleeps() - at_stop, 1);
}

TEST(PresentMonSession, RestartNoteEndsTheRunAndTheLoopReconnects) {
  StandIn standin(Json::object());
  PmRun run;
  // The read returns true after a requested restart, so the launch loop does not take it for a
  // failure.
  std::thread reader([&] { EXPECT_TRUE(run.read(kNameArgs, standin.log())); });
  const auto t0 = std::chrono::steady_clock::now();
  while (frame_store_total_frames(*run.hub) < 5 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Called from another thread while the read is running. It writes the reason to the log and ends
  // the child through the slot, which is how the read comes to its end.
  capture_session_restart_note(*run.session, run.slot, "sin cuadros durante 7 s con el juego al frente", standin.log());
  reader.join();
  const auto lines = log_texts(standin.log());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "reinicio: sin cuadros durante 7 s con el juego al frente"), lines.end());
  // The helper was ended from outside, and the reader still logs the exit as its last line.
  EXPECT_EQ(lines.back(), "PresentMon terminó (código Some(1))");
  EXPECT_EQ(capture_session_status_text(*run.session), "Reconectando captura de cuadros…");
}

TEST(PresentMonSession, NoRunWhileQuittingAndAStartFailure) {
  ScratchDir dir;
  PmRun run;
  // A helper the gate lets through (the release's own) that the system cannot start.
  write_file(dir.path() / "tools" / "presentmon.exe", "no es un programa");
  norvane::set_app_dir_for_tests(dir.path());
  // Vouching gets the file past the folder gate, so what fails below is the start itself.
  testing::vouch_for(dir.path(), {"tools/presentmon.exe"});
  EXPECT_FALSE(read_presentmon_csv(dir.path() / "tools" / "presentmon.exe", kNameArgs, *run.hub, dir.path() / "p.log",
                                   *run.session, run.stop, run.slot));
  EXPECT_TRUE(capture_session_status_text(*run.session).starts_with("No se pudo iniciar PresentMon: "));
  // Sets the quitting flag of the whole process; from here on a read returns false before it even
  // creates its log.
  stop_presentmon_readers();
  EXPECT_TRUE(presentmon_quitting());
  EXPECT_FALSE(run.read(kNameArgs, dir.path() / "q.log"));
  EXPECT_FALSE(fs::exists(dir.path() / "q.log"));
}

// Elevated from a program folder another account could change, the helper of tools/ never starts:
// the loop waits long and says why, a direct start and a session's end run nothing, and the log
// says it once.
TEST(PresentMonSession, TheHelperNeverRunsElevatedFromAnOpenFolder) {
  StandIn standin(Json{{"replay", fixture("test_case_0_v2.csv")}, {"pace", "max"}, {"exit", 0}});
  norvane::set_app_dir_for_tests(standin.dir.path());
  // Records commands instead of running them, so the empty list below shows that ending a session
  // started nothing either.
  ScriptedRunner runner;
  ScopedRunner scoped(&runner);
  testing::ElevatedFromAnOpenFolder gate;
  PmRun run;
  PresentMonLaunchLoop loop(launch_of(standin, run, std::nullopt));
  EXPECT_EQ(loop.cycle(), 15.0);
  const std::string words = gate.refusal(kGatePresentMon);
  EXPECT_EQ(capture_session_status_text(*run.session), words);
  EXPECT_FALSE(run.read(kNameArgs, standin.log()));
  stop_presentmon_session(standin.exe(), "TervalunePM_test");
  EXPECT_TRUE(starting_with(log_texts(standin.log()), "--- ").empty()) << "nothing was started";
  EXPECT_TRUE(runner.lines().empty());
  EXPECT_EQ(frame_store_total_frames(*run.hub), 0u);
  // Three calls were refused, the cycle, the read and the stop, but the words are logged once.
  EXPECT_EQ(gate.times_logged(words, norvane::data_dir() / "tervalune.log"), 1u);
}

TEST(PresentMonLog, RotationKeepsTheLastHalfMegabyte) {
  ScratchDir dir;
  const auto log = dir.path() / "presentmon.log";
  std::string text(2'097'152, 'a');
  // Line breaks at multiples of 1000 show how the cut is made: it falls at byte 1572865, inside a
  // line, so the log is cut by bytes and may begin with part of a line.
  for (std::size_t i = 0; i < text.size(); i += 1000) text[i] = '\n';
  write_file(log, text);
  rotate_presentmon_log(log);
  // Exactly 2 MiB is still left alone; one byte more starts the rotation.
  EXPECT_EQ(fs::file_size(log), 2'097'152u);
  write_file(log, text + "z");
  rotate_presentmon_log(log);
  // The newest 524288 bytes remain, with the added "z" at the end.
  EXPECT_EQ(norvane::read_file_bytes(log), (text + "z").substr(text.size() + 1 - 524'288));
  rotate_presentmon_log(dir.path() / "missing.log");
  EXPECT_FALSE(fs::exists(dir.path() / "missing.log"));
}

// ---- Ending sessions: start, quit and the time limit ----------------------------------------

TEST(PresentMonLeftovers, StartAndQuitEndTheirSessionsWithTheTimeLimit) {
  ScriptedRunner runner;
  ScopedRunner scoped(&runner);
  // Two helpers of the program folder, both the release's (the runner only records their starts).
  ScratchDir program;
  const fs::path helper = program.path() / "tools" / "presentmon.exe";
  const fs::path other = program.path() / "tools" / "presentmon-x64.exe";
  write_file(helper, "pm");
  write_file(other, "pm x64");
  norvane::set_app_dir_for_tests(program.path());
  testing::vouch_for(program.path(), {"tools/presentmon.exe", "tools/presentmon-x64.exe"});
  end_presentmon_sessions();
  EXPECT_TRUE(runner.lines().empty()) << "no PresentMon known: nothing to end";
  // The first call keeps the helper's path for the quit and starts a clean-up in the background,
  // which is why the test waits below.
  stop_presentmon_leftovers(helper);
  EXPECT_EQ(presentmon_path_cell(), helper);
  stop_presentmon_leftovers(other);
  EXPECT_EQ(presentmon_path_cell(), helper) << "the first path stays";
  // Two clean-ups with four sessions each make eight commands. Waiting for them keeps the quit's
  // two commands at the end of the list, where the checks expect them.
  for (int i = 0; i < 500 && runner.lines().size() < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  end_presentmon_sessions();
  std::lock_guard g(runner.lock);
  std::vector<std::string> sessions;
  for (std::size_t i = 0; i < runner.seen.size(); ++i) {
    const auto& cmd = runner.seen[i];
    // The start's clean-up has time; the quit's two stops, side by side, wait seconds at most.
    EXPECT_EQ(cmd.timeout_secs, i < 8 ? kStopSessionTimeoutSecs : kQuitStopSessionSecs) << i;
    ASSERT_EQ(cmd.args.size(), 3u);
    EXPECT_EQ(cmd.args[0], "--terminate_existing_session");
    EXPECT_EQ(cmd.args[1], "--session_name");
    sessions.push_back(cmd.args[2]);
  }
  // Also guards the end() - 2 below, which needs at least two entries.
  ASSERT_EQ(sessions.size(), 10u);
  EXPECT_EQ(sessions[0], "TervalunePM") << "the clean-up ends its own session first";
  // The quit ends its two sessions at the same time, so their order is open and a set is compared.
  EXPECT_EQ(std::set<std::string>(sessions.end() - 2, sessions.end()), (std::set<std::string>{"TervalunePM", "TervalunePM_bf6"}));
  for (const char* leftover : {"TervalunePM", "TervalunePM_bf6", "KQPrueba", "KQPrueba3"})
    EXPECT_EQ(std::count(sessions.begin(), sessions.end() - 2, leftover), 2) << leftover;
}

TEST(PresentMonLeftovers, AHungPresentMonIsEndedAfterFifteenSeconds) {
  StandIn standin(Json{{"hang_terminate", true}});
  // The real clock: the limit applies to a real process that hangs.
  const auto t0 = std::chrono::steady_clock::now();
  stop_presentmon_session(standin.exe(), "TervalunePM_hang");
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // It waited for the limit, and then ended the helper that never ends by itself (a generous
  // bound: the helper would hang for ever).
  EXPECT_GE(secs, 14.5);
  EXPECT_LT(secs, 60.0);
  // Only this test's own helpers: other test programs may run stand-ins of their own meanwhile.
  for (const auto& p : norvane::list_processes_nt()) {
    // Compares in lower case, and the parent's id keeps out helpers that other programs started.
    if (!norvane::ascii_lower(p.name).starts_with("presentmon") || p.parent_pid != norvane::current_process_id()) continue;
    // A process may end between the listing and this call. It then has an empty command line and
    // matches nothing.
    const auto line = norvane::process_command_line(p.pid).value_or("");
    EXPECT_EQ(line.find("TervalunePM_hang"), std::string::npos) << "the hung helper is gone: " << line;
  }
}

// The helpers of this process whose command line names one of the start-up clean-up's sessions.
std::vector<std::uint32_t> cleanup_helpers() {
  std::vector<std::uint32_t> pids;
  for (const auto& p : norvane::list_processes_nt()) {
    if (!norvane::ascii_lower(p.name).starts_with("presentmon") || p.parent_pid != norvane::current_process_id()) continue;
    const auto line = norvane::process_command_line(p.pid).value_or("");
    // This option tells the helpers that end a session from those that capture.
    if (line.find("--terminate_existing_session") != std::string::npos) pids.push_back(p.pid);
  }
  return pids;
}

TEST(PresentMonLeftovers, TheQuitStopsTheStartUpCleanUpAndEndsItsHungHelper) {
  StandIn standin(Json{{"hang_terminate", true}});
  // The clean-up ends its sessions one after another and hangs at the first, so at the quit there
  // are more to come that it must not start. The path is copied into the thread.
  std::thread cleanup([exe = standin.exe()] { stop_own_leftover_sessions(exe); });
  const auto t0 = std::chrono::steady_clock::now();
  // A loaded machine (Wine starting a process) may take long to show it; the wait ends with it.
  while (cleanup_helpers().empty() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<std::uint32_t> before_quit = cleanup_helpers();
  // No helper showed up. FAIL returns from the test, and a std::thread that is destroyed before
  // its join ends the whole program, so the clean-up is stopped and joined first.
  if (before_quit.empty()) {
    end_leftover_cleanup(norvane::current_process_id());
    cleanup.join();
    presentmon_reset_for_tests();
    FAIL() << "the first helper hangs";
  }

  // Every helper seen from the quit until the clean-up has ended: a further one would hang for its
  // 15 s and be seen.
  std::atomic<bool> ended{false};
  std::set<std::uint32_t> seen;
  // Only this thread touches `seen` until it is joined, so the set needs no lock.
  std::thread watch([&] {
    while (!ended) {
      for (const auto pid : cleanup_helpers()) seen.insert(pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // The quitting flag comes before the helper is ended. The other way round, the clean-up would be
  // free to go on to its next session as soon as the hung helper is gone.
  stop_presentmon_readers();
  end_leftover_cleanup(norvane::current_process_id());
  cleanup.join();
  // Set after the clean-up has been joined, so the watch covers its whole remaining life.
  ended = true;
  watch.join();
  // What is left after this are helpers that were started later.
  for (const auto pid : before_quit) seen.erase(pid);
  EXPECT_TRUE(seen.empty()) << "the clean-up started a further helper after the quit";
  EXPECT_TRUE(cleanup_helpers().empty()) << "no helper outlives the quit";
  presentmon_reset_for_tests();
}

TEST(PresentMonLeftovers, TerminatingASessionEndsItsRunningStandIn) {
  StandIn standin(Json::object());
  PmRun run;
  // Whether the ended run counts as a good one is not checked here, just that the read returns.
  std::thread reader([&] { run.read(kNameArgs, standin.log()); });
  const auto t0 = std::chrono::steady_clock::now();
  while (frame_store_total_frames(*run.hub) < 5 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A second helper process is started with the same session name, and the running one ends
  // because its session is gone.
  stop_presentmon_session(standin.exe(), "TervalunePM_test");
  reader.join();
  EXPECT_TRUE(log_texts(standin.log()).back().starts_with("PresentMon terminó (código "));
}

TEST(PresentMonQuit, OnlyThePresentMonsThisProgramStartedAreEnded) {
  // Notes the ids instead of ending processes, so the made-up ids below cannot hit real ones.
  struct Killer : norvane::ProcessSystem {
    std::vector<std::uint32_t> killed;
    bool kill(std::uint32_t pid) override {
      killed.push_back(pid);
      return true;
    }
  } fake;
  norvane::set_process_system_for_tests(&fake);
  auto proc = [](const char* name, std::uint32_t pid, std::uint32_t parent) {
    norvane::ProcessInfo p;
    p.name = name;
    p.pid = pid;
    p.parent_pid = parent;
    return p;
  };
  // 100 stands for this program and 11 for a helper known by its id. 10 goes as a PresentMon whose
  // parent is 100, and 11 although its parent is 555. 12 has another parent, and 13 is a child but
  // no PresentMon.
  end_own_presentmon_processes({proc("PresentMon.exe", 10, 100), proc("presentmon-x64.exe", 11, 555),
                                proc("PresentMon.exe", 12, 7), proc("other.exe", 13, 100), proc("System Idle Process", 0, 0)},
                               100, 11);
  EXPECT_EQ(fake.killed, (std::vector<std::uint32_t>{10, 11}));
}

// ---- Rival sessions -------------------------------------------------------------------------

TEST(RivalSessions, Classification) {
  // Some names match anywhere in the text, as in myCapFrameX; OCAT has to stand at the start, so
  // xocat is left out. The program's own Tervalune sessions are no rivals. PresentMonIntT_7 gets
  // its special label and not the general one for PresentMon.
  const auto rivals = classify_etw_sessions({"OCAT_x", "xocat", "myCapFrameX", "PresentMon_Service", "Tervalune-Net",
                                             "TervalunePM_x", "TervaluneCPU", "ExitLag_1", "PresentMonIntT_7",
                                             "PMService", "x_pm_service", "PM2_IGS", "GraphicsPerfMonitor",
                                             "DCA_PMon", "FrameView_1", "Unrelated"});
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : rivals) got.emplace_back(r.name, r.label);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"OCAT_x", "OCAT"},
                     {"myCapFrameX", "CapFrameX"},
                     {"PresentMon_Service", "otro PresentMon"},
                     {"ExitLag_1", "ExitLag"},
                     {"PresentMonIntT_7", "Intel PresentMon (ventana)"},
                     {"PMService", "Intel PresentMon (servicio)"},
                     {"PM2_IGS", "Intel Graphics Software"},
                     {"GraphicsPerfMonitor", "Intel Graphics (monitor de rendimiento)"},
                     {"DCA_PMon", "Intel (monitor de rendimiento)"},
                     {"FrameView_1", "NVIDIA app (estadísticas)"}}));
}

// Reports a fixed list of sessions. Stopping one does not remove it, so each later call sees the
// same list.
struct FakeSessions : norvane::ProcessSystem {
  std::vector<std::string> sessions;
  std::vector<std::string> etw_sessions() override { return sessions; }
};

TEST(RivalSessions, FreeingWithLogman) {
  ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  fs::create_directories(dir.path() / "data");
  FakeSessions fake;
  fake.sessions = {"ExitLag_a", "FrameView_1", "CapFrameX", "ExitLag_b", "OCAT_1", "TervalunePM"};
  norvane::set_process_system_for_tests(&fake);
  ScriptedRunner runner;
  runner.answer = [](const norvane::CommandSpec& c) {
    // The arguments are "stop", the session and "-ets", so the second one is the name. OCAT_1
    // fails with code 5 and a text with blanks and a line end around it.
    return c.args[1] == "OCAT_1" ? norvane::CommandOutput{5, "  Acceso denegado.\r\n"} : norvane::CommandOutput{0, "ok"};
  };
  ScopedRunner scoped(&runner);
  const FreedSessions r = free_rival_etw_sessions();
  // Both ExitLag sessions are stopped, but the label is given once.
  EXPECT_EQ(r.freed, (std::vector<std::string>{"ExitLag", "CapFrameX"}));
  EXPECT_EQ(r.failed, std::vector<std::string>{"OCAT"});
  const auto lines = runner.lines();
  // Six sessions, four commands: FrameView_1 is a rival that is just reported, and TervalunePM is
  // the program's own.
  ASSERT_EQ(lines.size(), 4u) << "FrameView is never stopped";
  EXPECT_EQ(lines[0], norvane::system_tool("logman") + " stop ExitLag_a -ets");
  EXPECT_EQ(runner.seen[0].timeout_secs, 15u);
  const auto log = log_texts(dir.path() / "data" / "tervalune.log");
  // The tool's output is trimmed, so the entry stays on one line.
  EXPECT_NE(std::find(log.begin(), log.end(), "logman stop OCAT_1: código 5 Acceso denegado."), log.end());

  auto_free_rival_sessions(dir.path() / "presentmon.log");
  EXPECT_EQ(log_texts(dir.path() / "presentmon.log").back(),
            "auto-liberar sesiones rivales: liberadas=[\"ExitLag\", \"CapFrameX\"], fallidas=[\"OCAT\"]");
  // The note names every rival label once, FrameView's too, while the log line lists the raw
  // sessions including the program's own.
  EXPECT_EQ(note_rival_sessions(dir.path() / "presentmon.log"),
            (std::vector<std::string>{"ExitLag", "NVIDIA app (estadísticas)", "CapFrameX", "OCAT"}));
  EXPECT_EQ(log_texts(dir.path() / "presentmon.log").back(),
            "sesiones de Windows activas (6): ExitLag_a, FrameView_1, CapFrameX, ExitLag_b, OCAT_1, TervalunePM");
}

TEST(RivalSessions, RouteReplies) {
  ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  auto ctx = testing::make_context();
  ctx->routes = testing::registry_with_modules({attach_presentmon});
  // Nothing to free is still an "ok" reply with an empty list.
  EXPECT_EQ(handle_request(testing::post("/api/pm/free"), *ctx).body,
            R"({"ok":true,"done":[],"msg":"No había sesiones que liberar."})");
  FakeSessions fake;
  fake.sessions = {"CapFrameX", "OCAT_1"};
  norvane::set_process_system_for_tests(&fake);
  ScriptedRunner runner;
  // One session is freed and the other fails.
  runner.answer = [](const norvane::CommandSpec& c) { return norvane::CommandOutput{c.args[1] == "OCAT_1" ? 1 : 0, ""}; };
  ScopedRunner scoped(&runner);
  // As soon as one session was freed the reply speaks of that alone; the failed OCAT is not
  // mentioned.
  EXPECT_EQ(handle_request(testing::post("/api/pm/free"), *ctx).body,
            R"({"ok":true,"done":["CapFrameX"],"msg":"Listo: se liberaron CapFrameX. Los FPS aparecen en unos segundos."})");
}

TEST(RivalSessions, FreeReplyMessages) {
  using Names = std::vector<std::string>;
  Names stopped, failed;
  // The reply built from given lists, on a registry of its own.
  auto ctx = testing::make_context();
  ctx->routes = testing::registry_with([&](RouteRegistry& r) {
    // The handler refers to the two lists, so the loop below changes the reply by filling them,
    // without a new registry for each case.
    r.attach(Method::Post, "/api/pm/free", [&](const RouteCall& c) { return pm_free_reply(c, stopped, failed); });
  }, false);
  struct Case { Names stopped, failed; const char* reply; };
  // The three answers: nothing to do, something freed, which leaves C out, and nothing but
  // failures, which names them.
  const Case cases[] = {
      {{}, {}, R"({"ok":true,"done":[],"msg":"No había sesiones que liberar."})"},
      {{"A", "B"}, {"C"}, R"({"ok":true,"done":["A","B"],"msg":"Listo: se liberaron A, B. Los FPS aparecen en unos segundos."})"},
      {{}, {"C", "D"}, R"({"ok":true,"done":[],"msg":"Windows no dejó cerrar: C, D. Tervalune intentará leer los FPS por otro camino."})"},
  };
  for (const auto& c : cases) {
    stopped = c.stopped;
    failed = c.failed;
    EXPECT_EQ(handle_request(testing::post("/api/pm/free"), *ctx).body, c.reply);
  }
}

}  // namespace
}  // namespace tervalune

// What this module keeps for the whole process is forgotten after every test of the program.
namespace TVN_TEST_NS {
// The variable exists for its initialiser, which registers the reset when the program starts.
// Without the reset, a quitting flag or helper path set by one test would reach the next.
const bool kModuleReset = norvane::testing::register_test_reset([] {
  tervalune::presentmon_reset_for_tests();
});
}  // namespace
