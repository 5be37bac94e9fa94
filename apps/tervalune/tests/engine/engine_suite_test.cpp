/*
 * Runs the footprint scan over a fake machine and a fake clock and checks how processes are sorted
 * into five programs and their parts, and how load, memory, disk size and rates are worked out. A
 * test changes the machine, moves the clock and scans again. Counters, labels, folder sizes and
 * the record of throttled processes carry over from one scan to the next, so the order of scans
 * and sleeps is part of what is tested.
 */
#include "engine/engine_suite.h"

#include <fstream>

#include <gtest/gtest.h>

#include "norvane-core/desktop/appwin.h"
#include "norvane-core/files/datadir.h"
#include "engine_fakes.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

// A machine without any browser installed: the app window's profile is Edge's.
struct NoBrowser : norvane::AppWindowSystem {
  std::vector<norvane::BrowserCandidate> browser_candidates() override { return {}; }
};

class OwnFootprint : public ::testing::Test {
 protected:
  NoBrowser no_browser;
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  testing::FakeMachine machine;
  EngineState s = testing::test_engine_state(dir.path() / "data");

  void SetUp() override {
    norvane::set_app_window_system_for_tests(&no_browser);
    norvane::set_app_dir_for_tests(dir.path());
    clock->set_unix(1'800'000'000.0);
  }
  norvane::ProcessInfo& add(std::uint32_t pid, const std::string& name, std::uint32_t parent = 0,
                            std::uint64_t private_mb = 10) {
    auto& p = machine.add(pid, name);
    p.parent_pid = parent;
    // The shift turns MiB into bytes: 40 becomes 41943040, which the scan reports as 40.0.
    p.private_bytes = private_mb << 20;
    return p;
  }
  Json scan() {
    // The scan works from the state's own process list, so the machine's list has to be copied in
    // again after each change.
    s.processes.list = machine.processes;
    return own_footprint_scan(s);
  }
  // Returns a reference into the view, so the view must outlive it. A missing group throws with
  // its name, as there is nothing to refer to.
  static const Json& group(const Json& view, const char* app) {
    for (const auto& g : view["apps"])
      if (g["app"] == app) return g;
    throw std::runtime_error(app);
  }
  static Json part_names(const Json& g) {
    Json names = Json::array();
    for (const auto& p : g["parts"]) names.push_back(Json::array({p["name"], p["n"]}));
    return names;
  }
};

TEST_F(OwnFootprint, FiveGroupsAlwaysWithTheProgramFirst) {
  add(100, "tervalune.exe", 1, 40);
  s.cpu_map[100] = 1.26;
  const Json view = scan();
  std::vector<std::string> apps;
  for (const auto& g : view["apps"]) apps.push_back(g["app"].get<std::string>());
  EXPECT_EQ(apps, (std::vector<std::string>{"Tervalune", "Sonmira", "Gardvik", "Lumfor", "Helvano"}));
  const Json& own = view["apps"][0];
  EXPECT_EQ(own["running"], true);
  EXPECT_EQ(own["cpu"], 1.3);
  EXPECT_EQ(own["ram_mb"], 40.0);
  EXPECT_EQ(part_names(own).dump(), R"([["Motor",1]])");
  // A program that is not running carries just its name and the flag, with no zero figures that
  // could pass for measurements.
  for (int i = 1; i < 5; ++i) EXPECT_EQ(view["apps"][i].size(), 2u) << "{app, running: false}";
  EXPECT_EQ(view["t"], 1'800'000'000.0);
}

TEST_F(OwnFootprint, TheAppWindowIsOnePartAndIsThrottledOnce) {
  const std::string profile = norvane::path_to_utf8(norvane::data_dir() / "ventana");
  add(100, "tervalune.exe");
  add(200, "msedge.exe", 100);
  // What ties a browser process to the app window is the profile folder on its command line. The
  // two renderers below carry it too, so three processes form one part.
  machine.command_lines[200] = "msedge.exe --user-data-dir=\"" + profile + "\" --app=http://127.0.0.1:8765";
  for (std::uint32_t pid : {201u, 202u}) {
    add(pid, "msedge.exe", 200);
    machine.command_lines[pid] = "msedge.exe --type=renderer --user-data-dir=\"" + profile + "\"";
  }
  add(300, "notepad.exe", 100);
  add(301, "PresentMon-x64.exe", 999);
  const Json view = scan();
  EXPECT_EQ(part_names(group(view, "Tervalune")).dump(), R"x([["Motor",1],["Ventana (Edge)",3],["notepad",1]])x")
      << "a child of the program is counted; a PresentMon the program did not start is not";
  EXPECT_EQ(machine.lowered, (std::vector<std::uint32_t>{200, 201, 202}));

  add(203, "msedge.exe", 200);
  machine.command_lines[203] = machine.command_lines[201];
  // 20 s after the first look the new process 203 is still unnoticed; 11 s more makes 31 s, past
  // the 30 s spacing.
  clock->sleep_secs(20);
  scan();
  EXPECT_EQ(machine.lowered.size(), 3u) << "the browsers are looked at every 30 s";
  clock->sleep_secs(11);
  scan();
  EXPECT_EQ(machine.lowered, (std::vector<std::uint32_t>{200, 201, 202, 203})) << "each process once";
}

// The app window is the program's window whichever browser shows it: Debian's Chromium on Linux
// ("chromium", its processes named so too) is no part of its own.
TEST_F(OwnFootprint, TheAppWindowIsTheWindowPartInEveryBrowser) {
  const std::string profile = norvane::path_to_utf8(norvane::data_dir() / "ventana");
  for (const char* browser : {"chromium", "chrome", "msedge", "brave", "chrome.exe", "vivaldi.exe"}) {
    machine.processes.clear();
    add(100, "tervalune");
    add(200, browser, 100);
    machine.command_lines[200] = std::string(browser) + " --user-data-dir=" + profile + " --app=http://127.0.0.1:8765";
    add(201, browser, 200);
    machine.command_lines[201] = std::string(browser) + " --type=renderer --user-data-dir=" + profile;
    EXPECT_EQ(part_names(group(scan(), "Tervalune")).dump(), R"x([["Motor",1],["Ventana (Edge)",2]])x") << browser;
  }
}

TEST_F(OwnFootprint, GraphicsAreCappedOnlyForTheGroup) {
  add(100, "tervalune.exe");
  add(101, "ffmpeg.exe", 100);
  // The group adds up 70 + 60 = 130 and is cut to 100, while its parts keep their own figures.
  // Video memory is 312.4, shown as 312.0. The row with id -1 matches no process and must not add
  // its 99.
  s.gpu_rows = {Json{{"pid", 100}, {"gpu", 70.0}, {"vram_mb", 300.0}}, Json{{"pid", 101}, {"gpu", 60.0}, {"vram_mb", 12.4}},
                Json{{"pid", -1}, {"gpu", 99.0}}};
  const Json view = scan();
  const Json& own = group(view, "Tervalune");
  EXPECT_EQ(own["gpu"], 100.0);
  EXPECT_EQ(own["vram_mb"], 312.0);
  EXPECT_EQ(own["parts"][0]["gpu"], 70.0);
  EXPECT_EQ(own["parts"][1]["gpu"], 60.0);
}

TEST_F(OwnFootprint, DiskRatesNeedTheSameProcessOnBothScans) {
  add(100, "tervalune.exe").io_bytes = 10 << 20;
  scan();
  clock->sleep_secs(2);
  // From 10 to 14 MiB in 2 s gives 2.0 MB/s.
  machine.processes[0].io_bytes = 14 << 20;
  EXPECT_EQ(group(scan(), "Tervalune")["io_mbs"], 2.0);
  clock->sleep_secs(2);
  machine.processes[0].io_bytes = 20 << 20;
  // Without the creation time in the comparison, the 6 MiB step over 2 s would show as 3.0 for a
  // process that has just begun.
  machine.processes[0].create_time += 1;  // a new process under the same id
  EXPECT_EQ(group(scan(), "Tervalune")["io_mbs"], 0.0);
}

// From the second scan on, a process's processor use is its processor time over the wall time
// since the last scan, all logical processors together being 100 % (what the footprint benchmark
// measures, there per core); the tick's one-second sample only stands in on the first scan.
TEST_F(OwnFootprint, ProcessorUseIsMeasuredOverTheTimeBetweenScans) {
  machine.processors = 8;
  add(100, "tervalune.exe").cpu_time = 50'000'000;
  s.cpu_map[100] = 0.9;  // the last one-second sample
  EXPECT_EQ(group(scan(), "Tervalune")["cpu"], 0.9);
  clock->sleep_secs(5);
  machine.processes[0].cpu_time += 2'000'000;  // 0.2 s of processor time in 5 s: 4 % of one core
  s.cpu_map[100] = 0.0;  // the sample of a quiet second
  // 4 % of one core shared over 8 processors is 0.5; the sample of 0.0 is passed over.
  EXPECT_EQ(group(scan(), "Tervalune")["cpu"], 0.5);
  clock->sleep_secs(5);
  // The old processor time belongs to another process, so there is nothing to subtract from and
  // the sample stands in again.
  machine.processes[0].create_time += 1;  // a new process under the same id
  s.cpu_map[100] = 0.2;
  EXPECT_EQ(group(scan(), "Tervalune")["cpu"], 0.2);
}

TEST_F(OwnFootprint, SiblingToolsGetTheirFolderFromTheirEngine) {
  add(100, "tervalune.exe");
  add(400, "sonmira.exe");
  add(401, "python.exe");
  machine.command_lines[401] = "python.exe C:\\Tools\\Gardvik\\main.py";
  add(402, "pythonw.exe");
  // This folder merely begins with the tool's name, so a plain prefix search would wrongly count a
  // second engine.
  machine.command_lines[402] = "pythonw.exe C:\\Tools\\gardviko\\main.py";
  add(403, "lumfor.exe");
  // With no readable image path there is no folder to measure, so the size is null (unknown),
  // unlike the 0 of a known folder that cannot be listed.
  machine.unreadable_images = {403};
  const Json view = scan();
  EXPECT_EQ(group(view, "Sonmira")["disk_mb"], 0.0) << "its folder C:\\Juegos cannot be listed here: 0";
  EXPECT_EQ(part_names(group(view, "Gardvik")).dump(), R"([["Motor",1]])") << "only a whole folder name counts";
  EXPECT_TRUE(group(view, "Lumfor")["disk_mb"].is_null());

  // With the command lines gone, process 401 can be recognised only by the label from the first
  // scan.
  machine.command_lines.clear();
  clock->sleep_secs(5);
  EXPECT_EQ(group(scan(), "Gardvik")["running"], true) << "the label stays between app-window scans";
  machine.remove(401);
  EXPECT_EQ(group(scan(), "Gardvik")["running"], false);
}

TEST_F(OwnFootprint, UnknownPartsFollowTheKnownOnesInTheirOrder) {
  add(100, "obs.EXE", 101);
  add(101, "tervalune.exe");
  add(102, "helper.exe", 101);
  // Counted although the program is not its parent, and placed ahead of obs and helper, which come
  // earlier in the process list. Those two keep their list order, and the ending is cut off in
  // either letter case.
  add(103, "LibreHardwareMonitor.exe", 1);
  EXPECT_EQ(part_names(group(scan(), "Tervalune")).dump(),
            R"([["Motor",1],["LibreHardwareMonitor",1],["obs",1],["helper",1]])");
}

TEST_F(OwnFootprint, TheProgramFolderIsMeasuredAgainEveryTwoMinutes) {
  s.program_dir = dir.path() / "prog";
  std::filesystem::create_directories(s.program_dir / "ui");
  std::ofstream(s.program_dir / "tervalune.exe", std::ios::binary) << std::string(2 << 20, 'x');
  add(100, "tervalune.exe");
  EXPECT_EQ(group(scan(), "Tervalune")["disk_mb"], 2.0);
  // Lies in a subfolder, so the later 3.0 also shows that the measurement goes down the tree.
  std::ofstream(s.program_dir / "ui" / "page.bin", std::ios::binary) << std::string(1 << 20, 'y');
  clock->sleep_secs(119);
  EXPECT_EQ(group(scan(), "Tervalune")["disk_mb"], 2.0) << "the kept size is younger than 120 s";
  clock->sleep_secs(2);
  EXPECT_EQ(group(scan(), "Tervalune")["disk_mb"], 3.0);
}

}  // namespace
}  // namespace tervalune
