// The Windows tools' workers: the repair jobs' steps, logs and summaries against scripted commands,
// the download cache emptied without following links, the DNS probe against a responder on the
// loopback address and its ping fallback, and the once-per-run battery test.
#include "slimming/wintools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/registry.h"
#include "norvane-standins/powercfgstandin.h"
#include "norvane-standins/psstandin.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-sys/udpquery.h"
#include <tuple>

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::CommandOutput;
using norvane::CommandSpec;
using norvane::testing::ScopedRunner;
using norvane::testing::ScriptedRunner;
using Lines = std::vector<std::string>;

// Being a namespace-scope constant, this registers the reset during static initialisation, before
// a test runs. The battery answer is remembered per process, so without a reset one test's answer
// would reach the next.
const bool kModuleReset = norvane::testing::register_test_reset([] { wintools_reset_for_tests(); });

struct FakeJob : RepairJobSink {
  Lines lines;
  // Stays empty until finish() is called. An empty optional does not equal false, so the checks
  // for a failed job also prove that the worker reported an end.
  std::optional<bool> ok;
  std::string summary;
  void append(const std::string& line) override { lines.push_back(line); }
  void finish(bool result, const std::string& text) override {
    ok = result;
    summary = text;
  }
};

bool is(const CommandSpec& cmd, const std::string& tool, const std::string& first) {
  // The emptiness test has to come before args[0], because a command may carry no arguments.
  return cmd.program == norvane::system_tool(tool) && !cmd.args.empty() && cmd.args[0] == first;
}

TEST(WinToolsRepair, OutputSummariesKeepLinesAsTheyAre) {
  const std::string six = "uno\r\n\n  dos \n   \ntres\ncuatro\ncinco\r\nseis";
  // Blank lines are dropped and line ends cut, but inner and leading spaces stay, hence the extra
  // spaces around "dos". Of the six lines left, the first four are kept here and the last three
  // below, so "cuatro" appears in both.
  EXPECT_EQ(output_first_lines(six), "uno |   dos  | tres | cuatro");
  EXPECT_EQ(output_last_lines(six), "cuatro | cinco | seis");
  // With nothing but blank lines the two summaries differ: the first-lines one says "Listo", while
  // the last-lines one is empty.
  EXPECT_EQ(output_first_lines(" \r\n"), "Listo");
  EXPECT_EQ(output_last_lines(""), "");
}

TEST(WinToolsRepair, NetworkResetRunsEveryStepAndWarnsWhenOneFails) {
  ScriptedRunner runner;
  // The rule catches just the Winsock step and makes it fail with code 1. The other two steps fall
  // through to the general answer and succeed.
  runner.rules.push_back({[](const CommandSpec& c) { return is(c, "netsh", "winsock"); }, CommandOutput{1, "Acceso denegado.\n"}});
  runner.answer = [](const CommandSpec&) { return CommandOutput{0, "a\nb\nc\nd\ne\nf\n"}; };
  FakeJob job;
  {
    ScopedRunner scoped(&runner);
    windows_repair_thread("net_reset", job);
  }
  // Each step logs its title and then an indented summary of its output, cut from six lines to
  // four. The TCP/IP step still runs after Winsock has failed.
  EXPECT_EQ(job.lines, (Lines{"→ Vaciar caché DNS…", "  a | b | c | d", "→ Restablecer catálogo Winsock…",
                              "  Acceso denegado.", "→ Restablecer pila TCP/IP…", "  a | b | c | d"}));
  // One non-zero exit code is enough to make the whole job fail, even though the last step
  // succeeded.
  EXPECT_EQ(job.ok, false);
  EXPECT_EQ(job.summary, "Reset de red terminado con avisos. Revisa el registro y reinicia la PC.");
  for (const auto& spec : runner.seen) EXPECT_EQ(spec.timeout_secs, 20u);
}

TEST(WinToolsRepair, SystemRepairLogsExitCodesAndLastLines) {
  ScriptedRunner runner;
  runner.rules.push_back({[](const CommandSpec& c) { return c.program == norvane::system_tool("dism"); }, CommandOutput{0, ""}});
  runner.answer = [](const CommandSpec&) { return CommandOutput{-1, "1\n2\n3\n4\n5\n6"}; };
  FakeJob job;
  {
    ScopedRunner scoped(&runner);
    windows_repair_thread("sys_repair", job);
  }
  // Empty output leaves nothing after the colon, since this job logs the last-lines summary, which
  // has no "Listo" fallback.
  EXPECT_EQ(job.lines.at(1), "  DISM (código 0): ");
  EXPECT_EQ(job.lines.at(3), "  SFC (código -1): 4 | 5 | 6");
  EXPECT_EQ(job.ok, false);
  EXPECT_EQ(job.summary, "DISM + SFC terminó con avisos; revisa el registro arriba y reinicia la PC si reparó archivos.");
  EXPECT_EQ(runner.seen.at(1).timeout_secs, 600u);

  // Action names are matched by exact case. An unknown one still calls finish(), so a caller
  // waiting for the end gets one, but it logs no step.
  FakeJob unknown;
  windows_repair_thread("NET_RESET", unknown);
  EXPECT_EQ(unknown.ok, false);
  EXPECT_EQ(unknown.summary, "Acción desconocida.");
  EXPECT_TRUE(unknown.lines.empty());
}

TEST(WinToolsRepair, UpdateResetEmptiesTheCacheAndReportsFailedStarts) {
  norvane::testing::ScratchDir root;
  const auto saved = norvane::env_var("SystemRoot");
  // The worker derives the cache folder from SystemRoot, so it must point at the scratch directory
  // before the job runs, or the job would empty the machine's real cache.
  norvane::testing::set_env("SystemRoot", root.path().string().c_str());
  const auto cache = root.path() / "SoftwareDistribution" / "Download";
  std::filesystem::create_directories(cache);
  // Stopping a service fails with code 5 in both rounds, while starting gives 0 or 2. The job
  // succeeds in the first round, so a failed stop does not count against the result and a failed
  // start does.
  for (const int start_code : {0, 2}) {
    SCOPED_TRACE(start_code);
    ScriptedRunner runner;
    runner.answer = [&](const CommandSpec& c) { return CommandOutput{c.args.at(0) == "start" ? start_code : 5, ""}; };
    FakeJob job;
    {
      ScopedRunner scoped(&runner);
      windows_repair_thread("wu_reset", job);
    }
    EXPECT_EQ(job.lines, (Lines{"→ Deteniendo servicios de Windows Update…",
                                "→ Limpiando caché de descargas (SoftwareDistribution\\Download)…",
                                "  Elementos eliminados: 0", "→ Reiniciando servicios de Windows Update…"}));
    Lines net;
    for (const auto& c : runner.seen) {
      EXPECT_EQ(c.program, norvane::system_tool("net"));
      net.push_back(c.args.at(0) + " " + c.args.at(1));
    }
    // The services start in the reverse of the order in which they were stopped.
    EXPECT_EQ(net, (Lines{"stop wuauserv", "stop bits", "stop cryptsvc", "start cryptsvc", "start bits", "start wuauserv"}));
    EXPECT_EQ(job.ok, start_code == 0);
    EXPECT_EQ(job.summary, start_code == 0 ? "Windows Update reiniciado y caché de descargas limpiada."
                                           : "Windows Update: no se pudieron iniciar todos sus servicios. Revisa el "
                                             "registro y reinicia la PC.");
  }
  // An unexpanded variable and a relative path both give no folder, so the cleaning cannot land
  // somewhere under the current directory.
  norvane::testing::set_env("SystemRoot", "%SystemRoot%");
  EXPECT_FALSE(wu_download_folder());
  norvane::testing::set_env("SystemRoot", "relative");
  EXPECT_FALSE(wu_download_folder());
  // A variable that was unset before the test is handed back as null rather than as an empty
  // string.
  norvane::testing::set_env("SystemRoot", saved ? saved->c_str() : nullptr);
}

TEST(WinToolsRepair, TheDownloadCacheIsEmptiedWithoutFollowingLinks) {
  norvane::testing::ScratchDir dir;
  const auto cache = dir.path() / "Download";
  const auto outside = dir.path() / "outside";
  std::filesystem::create_directories(cache / "sub" / "deeper");
  std::filesystem::create_directories(outside);
  norvane::testing::write_file(outside / "keep.txt", "keep");
  norvane::testing::write_file(cache / "a.cab", "x");
  norvane::testing::write_file(cache / "sub" / "deeper" / "b.cab", "y");
  // Creating links can be refused, for instance to an ordinary Windows account. The error code
  // keeps that from throwing, and the expected count below adapts to it.
  std::error_code ec;
  std::filesystem::create_directory_symlink(outside, cache / "link", ec);
  std::filesystem::create_directory_symlink(outside, cache / "sub" / "inner", ec);
  const bool links = !ec;
  // The count covers the cache's direct entries: a.cab, sub and link make 3, or 2 without links.
  // What lies inside sub is deleted but not counted.
  EXPECT_EQ(clear_download_cache(cache.string()), links ? 3 : 2);
  EXPECT_TRUE(std::filesystem::is_empty(cache));
  // The links went, but what they point to stayed. Following either one would have deleted this
  // file.
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
  // A folder that does not exist counts as nothing deleted, not as an error.
  EXPECT_EQ(clear_download_cache((dir.path() / "missing").string()), 0);
}

// A DNS responder on the loopback address: answers each query after moving the fake clock by the
// next delay, with the query's ID or a wrong one; nothing for a missing delay.
class Responder {
 public:
  struct Reply {
    // Milliseconds on the fake clock, not a real wait. Empty means the query is received but gets
    // no answer.
    std::optional<double> delay_ms;
    bool wrong_id = false;
  };
  Responder(norvane::testing::FakeClock& clock, std::vector<Reply> replies) : clock_(clock), replies_(std::move(replies)) {
    server_ = norvane::udp_serve_loopback(100);
    // The thread starts last, once server_ is set, because serve() reads it without a lock.
    // Declaring thread_ after the other members also means they are all initialised by then.
    thread_ = std::thread([this] { serve(); });
  }
  ~Responder() {
    // The flag must be set before the join, or serve() would loop for ever. The join in turn must
    // finish before the members that the thread uses are destroyed.
    stop_ = true;
    thread_.join();
  }
  // If the server could not be opened there is no port to report, so a fixed one avoids reading
  // through a null pointer.
  std::uint16_t port() const { return server_ ? server_->port() : 9; }
  int queries() const { return queries_; }

 private:
  void serve() {
    std::size_t next = 0;
    while (!stop_) {
      if (!server_) return;
      auto got = server_->receive();
      // A receive that brings nothing goes back to the loop's condition, which is how the thread
      // notices stop_ when no query arrives.
      if (!got) continue;
      ++queries_;
      // Queries beyond the end of the list get a default Reply, which has no delay and so means
      // silence. An empty list therefore gives a fully silent server.
      const Reply r = next < replies_.size() ? replies_[next] : Reply{};
      ++next;
      if (!r.delay_ms) continue;
      // The clock moves before the answer is sent, so the probe already sees the later time when
      // it receives it. The clock counts seconds: a delay of 20.0 adds 0.020.
      clock_.mono = clock_.mono.load() + *r.delay_ms / 1000.0;
      auto answer = got->data;
      // The message ID is in the first two bytes. Flipping one bit of the second gives an ID that
      // is certain to differ from the query's.
      if (r.wrong_id) answer[1] ^= 0x40;
      // Sets the DNS response bit, turning the echoed query into an answer.
      answer[2] |= 0x80;
      (void)server_->send_to(got->sender, answer);
    }
  }
  // Held by reference and written from the thread, so the clock must outlive the responder. The
  // tests declare it first for that reason.
  norvane::testing::FakeClock& clock_;
  std::vector<Reply> replies_;
  std::unique_ptr<norvane::UdpLoopbackServer> server_;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

TEST(WinToolsDns, TheQueryIsAnRecursiveARecordQuestion) {
  const auto m = dns_query_message(0xabcd);
  // Twelve header bytes plus the five closing bytes checked below are the least that the following
  // reads need.
  ASSERT_GE(m.size(), 17u);
  // The ID goes out high byte first, then the flags with just "recursion desired" set, then a
  // count of one question and three empty record counts.
  EXPECT_EQ(std::vector<std::uint8_t>(m.begin(), m.begin() + 12),
            (std::vector<std::uint8_t>{0xab, 0xcd, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0}));
  // The zero that ends the name, then type 1 (A) and class 1 (IN), each in two bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(m.end() - 5, m.end()), (std::vector<std::uint8_t>{0, 0, 1, 0, 1}));
  // The name is length-prefixed labels.
  std::size_t at = 12;
  while (m[at] != 0) at += m[at] + 1;
  // Each jump skips a length byte and its label. Landing on the zero five bytes from the end
  // proves that the lengths fit the name exactly.
  EXPECT_EQ(at, m.size() - 5);
}

TEST(WinToolsDns, ProbeTimesAnswersWithTheQueryIdOnly) {
  struct Case {
    const char* name;
    std::vector<Responder::Reply> replies;
    std::optional<double> expected;
  };
  // A query that times out is left out of the mean, so 20.0 alone stays 20.0. For 11.0 and 12.5
  // the mean 11.75 is rounded to 11.8. The answer with a wrong ID is discarded, and the second
  // query's 30.0 is all that counts.
  const Case cases[] = {
      {"one answer, one time-out", {{20.0}, {}}, 20.0},
      {"two answers", {{11.0}, {12.5}}, 11.8},
      {"another id", {{5.0, true}, {30.0}}, 30.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    norvane::testing::ScopedFakeClock clock;
    Responder responder(*clock, c.replies);
    ScriptedRunner runner;  // the ping fallback must not run
    runner.answer = [](const CommandSpec&) { return CommandOutput{1, ""}; };
    ScopedRunner scoped(&runner);
    const auto got = latency_probe_thread("cloudflare", "127.0.0.1", responder.port());
    EXPECT_EQ(got.id, "cloudflare");
    EXPECT_EQ(got.ms, c.expected);
    EXPECT_TRUE(runner.seen.empty());
  }
}

TEST(WinToolsDns, EmptyPrimarySendsNothingAndSilenceFallsBackToPing) {
  ScriptedRunner runner;
  ScopedRunner scoped(&runner);
  // An empty address means there is no server to measure: no time comes back and no ping is
  // started either.
  EXPECT_EQ(latency_probe_thread("auto", "").ms, std::nullopt);
  EXPECT_TRUE(runner.seen.empty());

  norvane::testing::ScopedFakeClock clock;
  Responder silent(*clock, {});
  // The three lines give 14, then 0.5 for "<1", then nothing, as the last has no number. The mean
  // of 7.25 is rounded to 7.3.
  runner.answer = [](const CommandSpec&) {
    return CommandOutput{0, "Respuesta desde 127.0.0.1: bytes=32 tiempo=14ms TTL=128\r\n"
                            "Respuesta desde 127.0.0.1: bytes=32 tiempo<1m TTL=128\r\n"
                            "Reply from 1.1.1.1: time=..ms\r\n"};
  };
  EXPECT_EQ(latency_probe_thread("google", "127.0.0.1", silent.port()).ms, 7.3);
  EXPECT_EQ(runner.seen.at(0).program, norvane::system_tool("ping"));
  EXPECT_EQ(runner.seen.at(0).args, norvane::ping_twice_args("127.0.0.1"));
  EXPECT_EQ(runner.seen.at(0).timeout_secs, 4u);
  // The text holds a readable time, but the failed exit code makes the probe ignore it.
  runner.answer = [](const CommandSpec&) { return CommandOutput{1, "time=3ms"}; };
  EXPECT_EQ(latency_probe_thread("google", "127.0.0.1", silent.port()).ms, std::nullopt);
}

TEST(WinToolsDns, PingLinesInEitherLanguage) {
  // Upper case is accepted and "<1" counts as half a millisecond. A missing number, a number with
  // two points and a word in a third language are skipped without spoiling the other samples.
  EXPECT_EQ(ping_samples("TIEMPO=3.5ms\ntime<1ms\ntime=ms\ntime=1.2.3ms\nzeit=4ms"), (std::vector<double>{3.5, 0.5}));
  EXPECT_EQ(mean_latency_ms({11.0, 12.5}), 11.8);
  // No samples means no mean, which avoids a division by zero and keeps "unknown" apart from a
  // time of 0.
  EXPECT_EQ(mean_latency_ms({}), std::nullopt);
}

TEST(WinToolsBattery, AskedOncePerRunAndFalseOnAnyFailure) {
  struct Case {
    const char* name;
    CommandOutput out;
    bool expected;
  };
  // Nothing but a JSON true counts as a battery. The number 1 and a command that gave no output
  // both mean false.
  const Case cases[] = {{"laptop", {0, "{\"bat\":true}"}, true},
                        {"desktop", {0, "{\"bat\":false}"}, false},
                        {"time-out", {-1, ""}, false},
                        {"not a boolean", {0, "{\"bat\":1}"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is remembered, so each case has to forget the previous one before asking.
    wintools_reset_for_tests();
    ScriptedRunner runner;
    runner.answer = [&](const CommandSpec&) { return c.out; };
    ScopedRunner scoped(&runner);
    EXPECT_EQ(has_battery(), c.expected);
    // The command would now say true, yet the first answer stands. This holds for the time-out
    // case too: a failure is remembered as false and not tried again.
    runner.answer = [](const CommandSpec&) { return CommandOutput{0, "{\"bat\":true}"}; };
    EXPECT_EQ(has_battery(), c.expected);
    ASSERT_EQ(runner.seen.size(), 1u);
    EXPECT_EQ(runner.seen[0].timeout_secs, 4u);
  }

  wintools_reset_for_tests();
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  ScriptedRunner slow;
  slow.answer = [&](const CommandSpec&) {
    ++runs;
    // Holds the command open until the test releases it. The limit of 3000 waits of 10 ms, about
    // 30 seconds, lets a broken run end instead of hanging.
    for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return CommandOutput{0, "{\"bat\":true}"};
  };
  ScopedRunner scoped(&slow);
  std::atomic<int> trues{0};
  std::thread a([&] { trues += has_battery(); });
  std::thread b([&] { trues += has_battery(); });
  // Waits until one thread is inside the command. The pause that follows gives the other time to
  // call has_battery() while the answer is still pending.
  for (int i = 0; i < 3000 && runs == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  a.join();
  b.join();
  // One command served both callers, and both saw true, so the second waited for the result rather
  // than taking an early false.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(trues, 2);
}

}  // namespace
}  // namespace tervalune

namespace tervalune {
namespace TVN_TEST_NS {

constexpr const char* kWuKey = "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate";
constexpr const char* kStickyKey = "Control Panel\\Accessibility\\StickyKeys";

// The settings' keys are put back as they were after each test.
class WinToolsTab : public ::testing::Test {
 protected:
  void SetUp() override {
    // Entries are saved in the order of values_, so the same index pairs them in TearDown. A value
    // that was absent is saved as empty.
    for (const auto& [root, key, name] : values_) saved_.push_back(norvane::reg_get_value(root, key, name));
    battery_.answer = [](const CommandSpec&) { return CommandOutput{0, "{\"bat\":false}"}; };
  }
  void TearDown() override {
    // Access has to be restored first, because a test may end with HKLM still denied and the
    // writes below would then fail.
    norvane::reg_deny_root_for_tests("HKLM", false);
    for (std::size_t i = 0; i < values_.size(); ++i) {
      const auto& [root, key, name] = values_[i];
      // A value that existed is written back. One that did not is deleted, so that a test leaves
      // no new value behind.
      if (saved_[i]) (void)norvane::reg_set_value(root, key, name, *saved_[i]);
      else norvane::reg_delete_value(root, key, name);
    }
  }
  std::vector<std::tuple<const char*, std::string, const char*>> values_ = {
      {"HKLM", kWuKey, "DeferFeatureUpdates"},
      {"HKLM", kWuKey, "DeferFeatureUpdatesPeriodInDays"},
      {"HKCU", kStickyKey, "Flags"},
      {"HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", "HideFileExt"},
      {"HKLM", "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI", "DisableAIDataAnalysis"},
      {"HKCU", "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI", "DisableAIDataAnalysis"},
      {"HKLM", "SYSTEM\\CurrentControlSet\\Control\\Power", "HibernateEnabled"}};
  std::vector<std::optional<norvane::RegValue>> saved_;
  ScriptedRunner battery_;
};

TEST_F(WinToolsTab, StateReadsTheSettings) {
  ScopedRunner scoped(&battery_);
  // Without the registry value, the state of hibernation follows from the size of its file: no
  // file means it is off, and a size, as set further down, means it is on.
  norvane::reg_delete_value("HKLM", "SYSTEM\\CurrentControlSet\\Control\\Power", "HibernateEnabled");
  set_hiberfil_size_for_tests(std::optional<std::uint64_t>());
  Json state = windows_options_state();
  EXPECT_EQ(state["tweaks"]["hibernate_off"], true);
  EXPECT_EQ(state["hiberfil_gb"], 0.0);
  // The size stays a floating-point number even when it is zero, so the reader of the JSON gets
  // one type.
  EXPECT_TRUE(state["hiberfil_gb"].is_number_float());
  std::vector<std::string> keys;
  for (const auto& [k, v] : state.items()) keys.push_back(k);
  // The comparison covers order as well as names: the keys come out as they were inserted, not
  // sorted.
  EXPECT_EQ(keys, (Lines{"ok", "laptop", "wu_defer_days", "hiberfil_gb", "tweaks"}));
  std::vector<std::string> tweaks;
  for (const auto& [k, v] : state["tweaks"].items()) tweaks.push_back(k);
  EXPECT_EQ(tweaks, (Lines{"hibernate_off", "sticky_keys_off", "recall_off", "classic_menu", "show_ext"}));

  // Divided by 2^30 this is just over 6.4, so the result shows both the unit and the rounding.
  set_hiberfil_size_for_tests(std::optional<std::uint64_t>(6'871'947'674ULL));
  EXPECT_EQ(windows_options_state()["hiberfil_gb"], 6.4);
  EXPECT_EQ(windows_options_state()["tweaks"]["hibernate_off"], false);

  // 510 and 506 differ only in the bit worth 4. A leading plus is accepted, but text that is no
  // number and a DWORD holding 506 are not. 4294967298 is 2^32 + 2, and cutting it to 32 bits
  // would leave 2, so it must be refused as too large.
  const std::pair<norvane::RegValue, bool> flags[] = {{norvane::RegSz{"510"}, false}, {norvane::RegSz{"506"}, true},
                                                      {norvane::RegSz{"+506"}, true}, {norvane::RegSz{"abc"}, false},
                                                      {norvane::RegDword{506}, false}, {norvane::RegSz{"4294967298"}, false}};
  for (const auto& [value, off] : flags) {
    ASSERT_TRUE(norvane::reg_set_value("HKCU", kStickyKey, "Flags", value));
    EXPECT_EQ(windows_options_state()["tweaks"]["sticky_keys_off"], off);
  }
  // The switch is accepted as a QWORD as well, while the number of days is a DWORD here.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kWuKey, "DeferFeatureUpdates", norvane::RegQword{1}));
  ASSERT_TRUE(norvane::reg_set_value("HKLM", kWuKey, "DeferFeatureUpdatesPeriodInDays", norvane::RegDword{180}));
  EXPECT_EQ(windows_options_state()["wu_defer_days"], 180);
  // Ten state reads came before this line, and all of them shared one command.
  EXPECT_EQ(battery_.seen.size(), 1u) << "the battery is asked once per run";
}

TEST_F(WinToolsTab, DeferralAndOtherSettings) {
  ScopedRunner scoped(&battery_);
  auto apply = [](Json body) { return apply_windows_options(body, false); };
  Json r = apply({{"id", "wu_defer"}, {"days", 30}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["msg"], "Actualizaciones grandes de Windows aplazadas por 1 mes (30 días). Los parches de seguridad siguen "
                      "llegando normalmente.");
  EXPECT_EQ(r["wu_defer_days"], 30);
  // A whole number that is not on offer is refused, and the 30 days stored before stay in force.
  r = apply({{"id", "wu_defer"}, {"days", 14}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["msg"], "Plazo no válido. Elige: Desactivado, 7 días, 1 mes, 6 meses o 1 año.");
  EXPECT_EQ(r["wu_defer_days"], 30);
  // A missing, fractional, floating-point or negative value is taken as 0 and switches the
  // deferral off, unlike 14, which is refused. Each round first sets 30 again so that the change
  // to 0 can be seen.
  for (const Json& days : {Json(), Json(7.5), Json(7.0), Json(-7)}) {
    (void)apply({{"id", "wu_defer"}, {"days", 30}});
    Json body = {{"id", "wu_defer"}};
    if (!days.is_null()) body["days"] = days;
    r = apply(body);
    EXPECT_EQ(r["msg"], "Aplazamiento desactivado: Windows Update volvió a su comportamiento normal.") << days;
    EXPECT_EQ(r["wu_defer_days"], 0);
  }
  norvane::reg_deny_root_for_tests("HKLM", true);
  EXPECT_EQ(apply({{"id", "wu_defer"}, {"days", 7}})["msg"], "No se pudo guardar la política de Windows Update (Denied).");
  // With HKLM denied this still succeeds and reads back as on, so the per-user policy value is
  // enough for it.
  r = apply({{"id", "recall_off"}, {"on", true}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["tweaks"]["recall_off"], true);
  norvane::reg_deny_root_for_tests("HKLM", false);

  // A missing "on" counts as false, so the extensions are hidden and HideFileExt becomes 1.
  r = apply({{"id", "show_ext"}});
  EXPECT_EQ(r["msg"], "Extensiones de archivos ocultas (valor por defecto de Windows).");
  EXPECT_EQ(norvane::reg_get_value("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", "HideFileExt"),
            norvane::RegValue(norvane::RegDword{1}));
  EXPECT_EQ(apply({{"id", "classic_menu"}, {"on", false}})["ok"], true);
  r = apply({{"id", "nope"}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["msg"], "Ajuste opcional desconocido.");
  // An unknown setting still returns the current state, whereas the refusal while the game runs,
  // compared whole below, holds just "ok" and "msg".
  EXPECT_TRUE(r.contains("tweaks"));
  EXPECT_EQ(apply_windows_options({{"id", "show_ext"}}, true),
            (Json{{"ok", false}, {"msg", "Cierra el juego antes de aplicar ajustes opcionales de Windows."}}));

  ScriptedRunner powercfg;
  powercfg.answer = [](const CommandSpec& c) {
    // Other commands get a valid battery answer, so the failure comes from powercfg alone. Its
    // output is trimmed before it goes into the message.
    return c.program == norvane::system_tool("powercfg") ? CommandOutput{1, " acceso denegado \n"}
                                                          : CommandOutput{0, "{\"bat\":false}"};
  };
  ScopedRunner over(&powercfg);
  EXPECT_EQ(apply({{"id", "hibernate_off"}, {"on", true}})["msg"], "No se pudo cambiar la hibernación: acceso denegado");
}

TEST_F(WinToolsTab, StoreAppsAreListedAndRemovedFromTheCatalogueOnly) {
  ScriptedRunner runner;
  // One package appears twice in different case and one is not in the catalogue, so four entries
  // give a count of two.
  std::vector<std::string> installed = {"microsoft.bingnews", "MICROSOFT.BINGNEWS", "Microsoft.ZuneVideo", "Other.App"};
  runner.answer = [&](const CommandSpec& c) {
    // Removals are told apart by "-Command" in the fifth place, with the script after it. The size
    // test guards both reads, and any other command gets the installed list.
    if (c.args.size() > 5 && c.args[4] == "-Command") {
      const bool fails = c.args[5].find("'Microsoft.ZuneVideo'") != std::string::npos;
      return CommandOutput{fails ? 1 : 0, ""};
    }
    return CommandOutput{0, Json(installed).dump()};
  };
  ScopedRunner scoped(&runner);
  Json list = list_store_apps();
  EXPECT_EQ(list["installed_count"], 2);
  // The entry carries the catalogue's spelling of the package, not the lower-case one reported as
  // installed.
  EXPECT_EQ(list["items"][0], (Json{{"pkg", "Microsoft.BingNews"}, {"name", "Microsoft News (Noticias)"},
                                    {"desc", "App de noticias con notificaciones y actualización en segundo plano."},
                                    {"cat", "Noticias y clima"}}));
  // Names outside the catalogue and values that are not text are dropped, appearing neither as
  // removed nor as failed. Matching ignores case, but the answer repeats the caller's spelling.
  Json r = remove_store_apps({{"packages", {"microsoft.bingnews", "Microsoft.ZuneVideo", "Nope", 3}}}, false);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["removed"], Json{"microsoft.bingnews"});
  EXPECT_EQ(r["failed"], Json{"Microsoft.ZuneVideo"});
  EXPECT_EQ(r["msg"], "Se desinstalaron 1, pero 1 no se pudieron quitar (pueden estar en uso).");
  EXPECT_EQ(remove_store_apps({{"packages", {"Nope", 5, Json::object()}}}, false),
            (Json{{"ok", false}, {"msg", "Marca al menos una aplicación de la lista para desinstalar."}}));
  // A package given twice is handled twice; the request is not freed of duplicates.
  EXPECT_EQ(remove_store_apps({{"packages", {"Microsoft.Todos", "Microsoft.Todos"}}}, false)["removed"].size(), 2u);

  // A failed listing is answered as an empty list with "ok" true, and a bare JSON string instead
  // of an array also counts as nothing installed.
  runner.answer = [](const CommandSpec&) { return CommandOutput{-1, ""}; };
  EXPECT_EQ(list_store_apps(), (Json{{"ok", true}, {"installed_count", 0}, {"items", Json::array()}}));
  runner.answer = [](const CommandSpec&) { return CommandOutput{0, "\"Microsoft.BingNews\""}; };
  EXPECT_EQ(list_store_apps()["installed_count"], 0);
}

// Where the system has neither tool (Linux), the stand-ins answer the tab's own commands.
TEST_F(WinToolsTab, StandInsAnswerHibernationAndStoreApps) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  norvane::set_powershell_stand_in_state(
      Json{{"devices", Json::array()},
           {"adapters", Json::array()},
           {"store_packages", {"Microsoft.BingNews", "clipchamp.clipchamp", "Other.App"}}});
  // The runners are chained, each holding a pointer to the one before. Declared in this order, the
  // outer ones are destroyed first.
  norvane::PowerShellStandIn powershell(&battery_);
  norvane::PowercfgStandIn powercfg(&powershell);
  ScopedRunner scoped(&powercfg);
  // With no hibernation file, a reading of "on" below can come only from the registry value, which
  // therefore takes precedence over the file.
  set_hiberfil_size_for_tests(std::optional<std::uint64_t>());

  // The switch is for turning hibernation off, so "on": false turns hibernation back on.
  Json r = apply_windows_options({{"id", "hibernate_off"}, {"on", false}}, false);
  EXPECT_EQ(r["msg"], "Hibernación reactivada.");
  EXPECT_EQ(r["tweaks"]["hibernate_off"], false);
  r = apply_windows_options({{"id", "hibernate_off"}, {"on", true}}, false);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["tweaks"]["hibernate_off"], true);
  EXPECT_EQ(norvane::reg_get_value("HKLM", "SYSTEM\\CurrentControlSet\\Control\\Power", "HibernateEnabled"),
            norvane::RegValue(norvane::RegDword{0}));

  const auto pkgs = [](const Json& answer) {
    Lines out;
    for (const auto& item : answer["items"]) out.push_back(item["pkg"].get<std::string>());
    return out;
  };
  EXPECT_EQ(pkgs(list_store_apps()), (Lines{"Microsoft.BingNews", "Clipchamp.Clipchamp"}));
  r = remove_store_apps({{"packages", {"Microsoft.BingNews", "Microsoft.People"}}}, false);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["removed"], (Json{"Microsoft.BingNews", "Microsoft.People"}));
  // The answer to a removal carries the list as it is afterwards, so no second request is needed.
  EXPECT_EQ(pkgs(r), (Lines{"Clipchamp.Clipchamp"}));
  EXPECT_EQ(r["msg"], "Se desinstalaron 2 aplicaciones correctamente.");
}

TEST_F(WinToolsTab, OneRepairJobAtATime) {
  EXPECT_EQ(repair_job_status(), (Json{{"ok", true}, {"running", false}, {"action", ""}, {"label", ""}, {"result_ok", nullptr},
                                       {"summary", ""}, {"log", ""}, {"started_at", 0}}));
  std::vector<std::function<void()>> threads;
  // Keeps the job's body instead of running it, which holds the job in its running state until the
  // test calls it.
  set_repair_thread_starter_for_tests([&](std::function<void()> body) { threads.push_back(std::move(body)); });
  for (const Json& body : {Json{{"action", "NET_RESET"}}, Json::object()})
    EXPECT_EQ(start_repair_job(body, false), (Json{{"ok", false}, {"msg", "Acción de reparación desconocida."}}));
  std::atomic<int> started{0};
  auto start = [&] { started += start_repair_job({{"action", "sys_repair"}}, false)["ok"] == Json(true); };
  // Two starts race for the same job. Exactly one may be accepted, and just that one hands over a
  // body.
  std::thread a(start), b(start);
  a.join();
  b.join();
  EXPECT_EQ(started, 1);
  ASSERT_EQ(threads.size(), 1u);
  Json s = repair_job_status();
  // The job counts as running as soon as the start is accepted, before its body has done anything.
  // That is what shuts out a second start in between.
  EXPECT_EQ(s["running"], true);
  EXPECT_EQ(s["summary"], "Ejecutando Reparación de Windows (DISM + SFC)…");
  EXPECT_EQ(s["log"], "[Inicio] Reparación de Windows (DISM + SFC)");
  EXPECT_EQ(start_repair_job({{"action", "net_reset"}}, false)["msg"],
            "Ya hay una reparación en curso: Reparación de Windows (DISM + SFC).");
  ScriptedRunner runner;
  ScopedRunner scoped(&runner);
  // Runs the body on the test's own thread, so the job has finished when the status is read next.
  threads[0]();
  s = repair_job_status();
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["result_ok"], true);
  EXPECT_EQ(s["log"], "[Inicio] Reparación de Windows (DISM + SFC)\n→ Paso 1/2: DISM /Online /Cleanup-Image /RestoreHealth "
                      "(puede tardar varios minutos)…\n  DISM (código 0): \n→ Paso 2/2: sfc /scannow (verificando archivos "
                      "protegidos de Windows)…\n  SFC (código 0): ");
  // No job is running any more, so this refusal comes from the running game alone.
  EXPECT_EQ(start_repair_job({{"action", "net_reset"}}, true),
            (Json{{"ok", false}, {"msg", "Cierra el juego antes de ejecutar una reparación del sistema o de red."}}));
}

}  // namespace
}  // namespace tervalune
