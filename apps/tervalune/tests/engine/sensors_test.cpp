/*
 * Covers the two sources of temperatures: the LibreHardwareMonitor copy under tools/ and a
 * PowerShell query used while that program gives no answer. For the first, start_lhm finds the
 * program, looks at the running instances and at the configuration on disk, and then adopts,
 * closes or starts; lhm_pid tells which instance it kept, or 0. A fake desktop records what was
 * closed, ended or given a new priority. For the second, scripted command output drives single
 * turns of the reader and its thread function.
 */
#include "engine/sensors.h"

#include <gtest/gtest.h>

#include <set>

#include "base/foldergate.h"
#include "folder_gate_support.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folderjudge.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "release_support.h"
#include "test_support.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::testing::ScratchDir;
using norvane::testing::write_file;

// Exists for its initialiser, which registers the reset: the sensors keep state outside any
// fixture, and one test's instance id must not reach the next.
const bool kSensorsReset = norvane::testing::register_test_reset([] { sensors_reset_for_tests(); });

// The search goes four folders below the LibreHardwareMonitor folder: a/b/c/d is found, a/b/c/d/e
// is not and gives no path.
TEST(LhmLauncher, SearchDepthCaseAndFolders) {
  ScratchDir dir;
  const fs::path tools = dir.path() / "tools" / "LibreHardwareMonitor";
  write_file(tools / "a" / "b" / "c" / "d" / "LibreHardwareMonitor.exe", "x");
  EXPECT_EQ(find_lhm_folder(dir.path()), tools / "a" / "b" / "c" / "d" / "LibreHardwareMonitor.exe");

  ScratchDir deeper;
  write_file(deeper.path() / "tools" / "LibreHardwareMonitor" / "a" / "b" / "c" / "d" / "e" / "LibreHardwareMonitor.exe", "x");
  EXPECT_EQ(find_lhm_folder(deeper.path()), std::nullopt);

  ScratchDir cased;
  const fs::path root = cased.path() / "tools" / "LibreHardwareMonitor";
  fs::create_directories(root / "LibreHardwareMonitor.exe");  // a folder of that name is searched into
  // The file name is matched without regard to case, and the returned path keeps the spelling
  // found on disk.
  write_file(root / "LibreHardwareMonitor.exe" / "librehardwaremonitor.EXE", "x");
  EXPECT_EQ(find_lhm_folder(cased.path()), root / "LibreHardwareMonitor.exe" / "librehardwaremonitor.EXE");
}

TEST(LhmLauncher, ConfigurationText) {
  const std::string t = lhm_config_text();
  std::size_t lines = 0, adds = 0;
  // Steps over both characters of each line ending, so every CRLF pair is counted once.
  for (std::size_t p = 0; (p = t.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
  for (std::size_t p = 0; (p = t.find("<add ", p)) != std::string::npos; ++p) ++adds;
  EXPECT_EQ(lines, 22u);
  EXPECT_EQ(adds, 17u);
  // The first line feed in the text belongs to a CRLF pair, so the first line does not end in a
  // bare one.
  EXPECT_EQ(t.find('\n'), t.find("\r\n") + 1);
  EXPECT_NE(t.find("    <add key=\"listenerPort\" value=\"8085\" />\r\n"), std::string::npos);
  EXPECT_TRUE(t.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n  <appSettings>\r\n"));
  EXPECT_TRUE(t.ends_with("  </appSettings>\r\n</configuration>\r\n"));
}

// Processes and windows of a machine where LibreHardwareMonitor instances run.
struct FakeDesk final : norvane::ProcessSystem, norvane::WindowSystem {
  std::vector<norvane::ProcessInfo> procs;
  std::map<std::uint32_t, std::string> paths;
  // A pid in ignores_close stays running after its window is told to close, which forces the
  // caller to go further.
  std::set<std::uint32_t> running, ignores_close;
  std::vector<std::uint32_t> closed_windows, killed, cheap;
  int running_checks = 0;

  // The object installs itself as the process-wide system for both roles. The destructor has to
  // take it out again, or later calls would reach a destroyed object.
  FakeDesk() {
    norvane::set_process_system_for_tests(this);
    norvane::set_window_system_for_tests(this);
  }
  ~FakeDesk() override {
    norvane::set_process_system_for_tests(nullptr);
    norvane::set_window_system_for_tests(nullptr);
  }
  void add(std::uint32_t pid, const std::string& path) {
    norvane::ProcessInfo p;
    p.pid = pid;
    p.name = "LibreHardwareMonitor.exe";
    procs.push_back(p);
    paths[pid] = path;
    running.insert(pid);
  }
  bool elevated = false;
  bool is_elevated() override { return elevated; }
  bool separates_accounts() override { return true; }
  // Returns the whole list whatever is asked, and closing or killing a process does not remove it
  // from there, only from running.
  std::vector<norvane::ProcessInfo> list_nt(std::optional<std::uint32_t>, norvane::ProcessCounters) override { return procs; }
  std::optional<std::string> image_path(std::uint32_t pid) override {
    auto it = paths.find(pid);
    return it == paths.end() ? std::nullopt : std::optional(it->second);
  }
  // Counting the questions lets a test see how many times the caller looked before giving up.
  bool is_running(std::uint32_t pid) override {
    ++running_checks;
    return running.contains(pid);
  }
  bool kill(std::uint32_t pid) override {
    killed.push_back(pid);
    running.erase(pid);
    return true;
  }
  void set_priority(std::uint32_t pid, bool) override { cheap.push_back(pid); }
  // Each process has one window, whose handle is simply its pid, so post_close can turn the handle
  // back into the process it belongs to.
  std::vector<norvane::WindowHandle> visible_windows(std::uint32_t pid) override {
    return {reinterpret_cast<norvane::WindowHandle>(static_cast<std::uintptr_t>(pid))};
  }
  void post_close(norvane::WindowHandle w) override {
    const auto pid = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(w));
    closed_windows.push_back(pid);
    if (!ignores_close.contains(pid)) running.erase(pid);
  }
};

class LhmStart : public ::testing::Test {
 protected:
  ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  FakeDesk desk;
  fs::path exe = dir.path() / "tools" / "LibreHardwareMonitor" / "LibreHardwareMonitor.exe";
  fs::path config = exe.parent_path() / "LibreHardwareMonitor.config";
  std::string exe_text = norvane::path_to_utf8(exe);
  // The file has the right name but cannot be run, so the search succeeds while an actual launch
  // does not.
  void SetUp() override { write_file(exe, "not a program"); }
};

TEST_F(LhmStart, AdoptsTheFirstOwnInstanceAndClosesTheOthers) {
  // The matching configuration is what permits adoption; without it the running instance would be
  // closed, as the tests below show.
  write_file(config, lhm_config_text());
  desk.add(41, exe_text);
  // The same path in lower case is still an own instance: paths are compared without case, so 42
  // is an extra to close and not a stranger.
  desk.add(42, norvane::ascii_lower(exe_text));
  start_lhm(dir.path());
  EXPECT_EQ(lhm_pid(), 41u);
  EXPECT_EQ(desk.closed_windows, std::vector<std::uint32_t>{42});
  EXPECT_EQ(desk.cheap, std::vector<std::uint32_t>{41});
}

TEST_F(LhmStart, ForeignOrOversizedConfigurationIsClosedAndRewritten) {
  // Two ways to differ. The first swaps "false" for "true" and a space, 26 characters either way,
  // so the size is equal and only the content tells. The second is the right text padded with
  // spaces to 65,537 bytes, one more than 64 KiB.
  for (const std::string& text : {std::string(lhm_config_text()).replace(lhm_config_text().find(R"(ramMenuItem" value="false")"), 26,
                                                                          R"(ramMenuItem" value="true" )"),
                                  lhm_config_text() + std::string(65537 - lhm_config_text().size(), ' ')}) {
    write_file(config, text);
    // The desk still lists the instance closed in the previous round, so both lists are emptied
    // before it is added again.
    desk.procs.clear();
    desk.closed_windows.clear();
    desk.add(41, exe_text);
    start_lhm(dir.path());
    EXPECT_EQ(desk.closed_windows, std::vector<std::uint32_t>{41});
    EXPECT_EQ(norvane::read_file_bytes(config), lhm_config_text());
    // The copy here is no program, so nothing new runs and no id is stored.
    EXPECT_EQ(lhm_pid(), 0u);
  }
}

// With a foreign instance running, the launcher does not start or configure its own: 51 is closed,
// no configuration is written and no id is kept.
TEST_F(LhmStart, AnInstanceFromAnotherFolderIsLeftAlone) {
  desk.add(50, "C:\\Otro\\LibreHardwareMonitor.exe");
  desk.add(51, exe_text);
  start_lhm(dir.path());
  EXPECT_EQ(desk.closed_windows, std::vector<std::uint32_t>{51});  // only the extra instance
  EXPECT_FALSE(fs::exists(config));
  EXPECT_EQ(lhm_pid(), 0u);
}

// Elevated from a program folder another account could change, the copy of tools/ is neither
// started, nor adopted, nor given its configuration; the log says why once.
TEST_F(LhmStart, NothingOfToolsRunsElevatedFromAnOpenFolder) {
  norvane::set_app_dir_for_tests(dir.path());
  desk.elevated = true;
  norvane::set_program_folder_verdict({norvane::FolderTrust::OthersMayChange, dir.path(), "S-1-5-21-1-2-3-1001"});
  desk.add(41, exe_text);
  start_lhm(dir.path());
  // The second start is there for the log: the refusal must repeat without its message being
  // written again.
  start_lhm(dir.path());
  EXPECT_FALSE(fs::exists(config));
  EXPECT_TRUE(desk.closed_windows.empty());
  EXPECT_EQ(lhm_pid(), 0u);
  const std::string words = std::string(kGateSensors) +
                            " no se inicia: Tervalune corre como administrador desde una carpeta que no está protegida "
                            "(otra cuenta de este equipo puede cambiar " + norvane::path_to_utf8(dir.path()) + ").";
  const std::string log = norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or("");
  EXPECT_NE(log.find(words), std::string::npos) << log;
  // The first and last places found are the same, so the sentence occurs exactly once.
  EXPECT_EQ(log.find(words), log.rfind(words)) << "said once";
  // Protected, the same start goes ahead with the release's own helper.
  norvane::set_program_folder_verdict({norvane::FolderTrust::Protected, dir.path(), ""});
  testing::vouch_for(dir.path(), {"tools/LibreHardwareMonitor/LibreHardwareMonitor.exe"});
  testing::FakeFolders folders;  // the way down to it the administrators' own (Wine keeps no lists)
  norvane::set_folder_facts_reader_for_tests(&folders);
  start_lhm(dir.path());
  // The written configuration is the sign that the start got past the folder check, since the file
  // itself cannot run.
  EXPECT_EQ(norvane::read_file_bytes(config), lhm_config_text());
}

TEST_F(LhmStart, AWindowIgnoringTheCloseIsEndedAfterTenWaits) {
  desk.add(60, exe_text);
  desk.ignores_close.insert(60);
  const double before = clock->mono.load();
  // Ten checks with 0.1 seconds between them make the 1.0 second measured below; only then is the
  // process ended by force. The tolerance allows for rounding in the added waits.
  close_process_gently(60);
  EXPECT_EQ(desk.running_checks, 10);
  EXPECT_NEAR(clock->mono.load() - before, 1.0, 1e-9);
  EXPECT_EQ(desk.killed, std::vector<std::uint32_t>{60});
}

TEST(ThermalReader, Turns) {
  norvane::testing::ScriptedRunner runner;
  norvane::testing::ScopedRunner scoped(&runner);
  SharedCell<std::optional<double>> acpi;
  SharedCell<bool> answered;

  runner.answer = [](const norvane::CommandSpec&) { return norvane::CommandOutput{0, "{\"t\":3131}\r\n"}; };
  EXPECT_TRUE(thermal_turn(acpi, answered));
  // The answer is in tenths of a kelvin: 3131 is 313.1 K, and less 273.15 that is 39.95 °C.
  EXPECT_EQ(acpi.get(), 313.1 - 273.15);
  // The literal is the unrounded double, so it also pins the order of the arithmetic: divide by
  // ten first, then subtract.
  EXPECT_EQ(acpi.get(), 39.950000000000045);
  ASSERT_EQ(runner.seen.size(), 1u);
  EXPECT_EQ(runner.seen[0].program, norvane::system_tool("powershell"));
  EXPECT_EQ(runner.seen[0].timeout_secs, 30u);
  EXPECT_EQ(runner.seen[0].args.at(3), "-Command");

  // A later failure keeps the value and the thread.
  runner.answer = [](const norvane::CommandSpec&) { return norvane::CommandOutput{-1, ""}; };
  EXPECT_TRUE(thermal_turn(acpi, answered));
  EXPECT_EQ(acpi.get(), 39.950000000000045);

  // While LibreHardwareMonitor answers nothing runs.
  answered.set(true);
  EXPECT_TRUE(thermal_turn(acpi, answered));
  // The two runs are the success and the failure above; the third turn returned true without
  // starting a command.
  EXPECT_EQ(runner.seen.size(), 2u);
}

TEST(ThermalReader, AFailingFirstQueryEndsTheThread) {
  norvane::testing::ScriptedRunner runner;
  norvane::testing::ScopedRunner scoped(&runner);
  norvane::testing::ScopedFakeClock clock;
  // Exit code 0 is not enough: a null temperature is a failed query, and as the first one it ends
  // the reader.
  runner.answer = [](const norvane::CommandSpec&) { return norvane::CommandOutput{0, "{\"t\":null}"}; };
  auto acpi = std::make_shared<SharedCell<std::optional<double>>>();
  // Called directly and not on a thread of its own, so a reader that kept looping would hang the
  // test here.
  thermal_wmi_thread(acpi, std::make_shared<SharedCell<bool>>());  // returns: the thread ends
  EXPECT_FALSE(acpi->get());
  // One command and no second attempt, with the shared value still empty.
  EXPECT_EQ(runner.seen.size(), 1u);
}

}  // namespace
}  // namespace tervalune
