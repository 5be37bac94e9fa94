/*
 * Drives the passes that close apps for a game, and the reopening that follows, on an invented
 * machine, then checks the commands, log lines and state file that come out. The fixture installs
 * one FakeMachine as both process and window system, beside a runner that records commands, a fake
 * clock and a scratch folder. Threads the passes would start are queued: a test calls
 * spawn_close_apps(), may look at the running flag, and lets run_jobs() do the work on its own
 * thread. Later tests plant, copy or alter the state file and run the moments that consume it. The
 * modules also keep state of their own, so a test that imitates a new start calls their resets and
 * then collect_threads() again.
 */
#include "session/closeapps.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "api/appcontext.h"
#include "base/app.h"
#include "slimming/extras.h"
#include "slimming/slimstore.h"
#include "slimming/winslim.h"
#include "norvane-core/files/datadir.h"
#include "norvane-standins/powercfgstandin.h"
#include "process_rows.h"
#include "records_support.h"
#include "norvane-core/system/registry.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "norvane-standins/svcstandin.h"
#include "test_support.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

// These modules remember things for the whole process, such as the processes already handled in
// this play, the OneDrive flag and the loaded apps table. Left in place, they would make the
// outcome of a test depend on the tests before it: a set OneDrive flag, for instance, keeps a pass
// from starting the OneDrive thread.
const bool kCloseAppsReset = norvane::testing::register_test_reset([] {
  closeapps_reset_for_tests();
  clear_onedrive_paused_flag();
  play_apps_reset_for_tests();
  winslim_pause_reset_for_tests();
  slim_store_reset_for_tests();
});

using norvane::ProcessInfo;
using norvane::testing::proc;

// Sets the creation time by hand, for tests that care about process identity. An id alone does not
// name a process: handled_processes() holds pairs such as {100, 5}, id and creation time, so that
// a reused id counts as a different process.
ProcessInfo proc_at(std::uint32_t pid, std::string name, std::int64_t created, std::uint32_t parent = 0) {
  ProcessInfo p = proc(pid, std::move(name), parent);
  p.create_time = created;
  return p;
}

// The machine as a test gives it: processes (a test may change them while a pass runs), image
// paths, window owners and trace sessions.
struct FakeMachine : norvane::ProcessSystem, norvane::WindowSystem {
  // Guards the process list, paths and window owners, which a runner callback may change in the
  // middle of a pass. It is recursive, so a thread that already holds it may still call the
  // members that lock it.
  std::recursive_mutex lock;
  std::vector<ProcessInfo> list;
  std::map<std::uint32_t, std::string> paths;
  std::set<std::uint32_t> windowed;
  std::vector<std::string> sessions;
  // Both arguments are ignored and the whole list is returned by value, so a caller keeps its own
  // snapshot: a later remove() or push_back does not alter what a pass has already read.
  std::vector<ProcessInfo> list_nt(std::optional<std::uint32_t>, norvane::ProcessCounters) override {
    std::lock_guard l(lock);
    return list;
  }
  std::vector<norvane::ProcessEntry> list_toolhelp() override {
    std::lock_guard l(lock);
    std::vector<norvane::ProcessEntry> out;
    for (const auto& p : list) out.push_back({p.name, p.pid});
    return out;
  }
  std::optional<std::string> command_line(std::uint32_t) override { return std::nullopt; }
  // A process can be listed and still have no path here; that is how the tests make a process
  // whose image cannot be read.
  std::optional<std::string> image_path(std::uint32_t pid) override {
    std::lock_guard l(lock);
    auto it = paths.find(pid);
    if (it == paths.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> etw_sessions() override { return sessions; }
  std::set<std::uint32_t> pids_with_windows() override {
    std::lock_guard l(lock);
    return windowed;
  }
  // One process: id, name, image path ("" when it cannot be read), parent, and a visible window.
  struct Row {
    std::uint32_t pid;
    const char* name;
    const char* path = "";
    std::uint32_t parent = 0;
    bool windowed = false;
  };
  // Replaces the processes, paths and windows together under one lock, so no reader sees a mixture
  // of two machines. A row without a path gets no entry in `paths`, which image_path() then
  // reports as nullopt. Trace sessions are left as they were, and set({}) means that every process
  // has ended.
  void set(std::initializer_list<Row> rows) {
    std::lock_guard l(lock);
    list.clear();
    paths.clear();
    windowed.clear();
    for (const auto& r : rows) {
      list.push_back(proc(r.pid, r.name, r.parent));
      if (*r.path) paths[r.pid] = r.path;
      if (r.windowed) windowed.insert(r.pid);
    }
  }
  // Takes the process out of the list alone; its path and window entries stay behind under the id.
  void remove(std::uint32_t pid) {
    std::lock_guard l(lock);
    std::erase_if(list, [&](const ProcessInfo& p) { return p.pid == pid; });
  }
};

class CloseApps : public ::testing::Test {
 protected:
  // The folder and the fakes are installed before the table is loaded, since the load writes to
  // the data folder and looks at the running processes. The log is deleted last, so that a test
  // which compares the whole log sees its own lines and none from the set-up.
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    norvane::set_process_system_for_tests(&machine_);
    norvane::set_window_system_for_tests(&machine_);
    collect_threads();
    AppContext app = make_app_context();
    attach_closeapps(app);
    // The stand-ins the table's first load reaches say once in the log what they are.
    table({});
    std::filesystem::remove(norvane::data_dir() / "tervalune.log");
  }
  // The window system points into this fixture, which is destroyed right after, so the pointer is
  // taken back while `machine_` still exists.
  void TearDown() override { norvane::set_window_system_for_tests(nullptr); }

  // The passes' threads wait in `jobs_` for run_jobs().
  void collect_threads() {
    // Storing the body instead of running it holds a pass at its very start: close_pass_running()
    // is already true, yet no command has run. Tests use that gap to make a second request or to
    // start the aggressive pass against it.
    set_closeapps_thread_starter_for_tests([this](std::function<void()> body) {
      std::lock_guard l(jobs_lock_);
      jobs_.push_back(std::move(body));
    });
  }
  // Loads the apps table with these entries (no process runs while it loads, so the rescan adds none).
  void table(const std::vector<AppEntry>& entries) {
    std::vector<ProcessInfo> running;
    std::swap(running, machine_.list);
    // The order matters: the entries are saved first, then the table in memory is dropped, and the
    // snapshot is asked for so that the saved entries are loaded now, while the process list is
    // empty. Its result is not needed.
    save_play_apps(entries);
    play_apps_reset_for_tests();
    (void)play_apps_snapshot();
    std::swap(running, machine_.list);
  }
  // Counts the bodies ever started, not those still waiting, because run_jobs() moves an index and
  // never shrinks the list. Tests therefore compare it with a running total.
  std::size_t job_count() {
    std::lock_guard l(jobs_lock_);
    return jobs_.size();
  }
  // Runs the thread bodies started since the last call (and those they start) in order.
  void run_jobs() {
    // The body is copied out under the lock and run after the lock is released. A pass may start
    // another thread, which enters the starter and takes the same non-recursive mutex, and the
    // push may move the vector's storage; holding the lock or a reference across job() would break
    // in those cases. The size is read again on each turn, so bodies added meanwhile run too.
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard l(jobs_lock_);
        if (next_job_ >= jobs_.size()) return;
        job = jobs_[next_job_++];
      }
      job();
    }
  }
  // Each command as "tool arg …" with the tool's bare name.
  std::vector<std::string> commands() {
    // Arguments are joined with single spaces, so an argument that contains spaces, such as a
    // PowerShell script, can no longer be told apart from several arguments. The list covers the
    // whole test unless it clears `runner_.seen`.
    std::vector<std::string> out;
    std::lock_guard l(runner_.lock);
    for (const auto& s : runner_.seen) {
      std::string line = norvane::command_tool_name(s.program);
      for (const auto& a : s.args) line += " " + a;
      out.push_back(line);
    }
    return out;
  }
  // The space after the tool's name keeps "sc" from matching a longer name that begins the same
  // way. A command without arguments has no such space and is not returned.
  std::vector<std::string> commands_of(const std::string& tool) {
    std::vector<std::string> out;
    for (auto& c : commands())
      if (c.starts_with(tool + " ")) out.push_back(c);
    return out;
  }
  // The log's lines without their time stamps.
  std::vector<std::string> log() {
    std::vector<std::string> lines;
    // A log that does not exist reads as empty text and gives no lines, so tests can compare with
    // an empty list without checking for the file first.
    const auto text = norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or("");
    std::size_t start = 0;
    while (start < text.size()) {
      const auto end = text.find('\n', start);
      // Cuts the line at its end and drops everything up to its first space, the time stamp. A
      // line without a space is kept whole, because npos + 1 wraps to 0. On a last line without a
      // newline `end` is npos, and substr limits the oversized count to what is left.
      const std::string line = text.substr(start, end - start).substr(text.substr(start, end - start).find(' ') + 1);
      // The seals' own line when the installation's key is made says nothing of the passes.
      if (!line.starts_with("Sellos de los registros")) lines.push_back(line);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }
  std::filesystem::path state_file() const { return norvane::data_dir() / "cerrar_al_jugar.json"; }
  // A missing or unreadable file gives a null Json, which equals none of the objects the tests
  // expect.
  Json state() const { return norvane::read_json_file(state_file()).value_or(Json()); }
  // Answers the PowerShell query that lists services. Its arguments are -NoProfile,
  // -NonInteractive, -Command and the script, so the script is args[3]. A rule goes before
  // `runner_.answer`: a test can set both and still have the services listed.
  void answer_services(std::string output) {
    runner_.rules.push_back({[](const norvane::CommandSpec& c) {
                               return c.args.size() == 4 && c.args[3].find("Win32_Service") != std::string::npos;
                             },
                             norvane::CommandOutput{0, std::move(output)}});
  }

  norvane::testing::ScratchDir dir_;
  FakeMachine machine_;
  norvane::testing::ScriptedRunner runner_;
  // Declared after `runner_` so that it is destroyed first: the runner is no longer installed by
  // the time it goes away.
  norvane::testing::ScopedRunner scoped_runner_{&runner_};
  // The waits of a pass move this clock and take no real time. It starts at 1000.0, so the tests
  // read a pass's total waiting time as the difference from that.
  norvane::testing::ScopedFakeClock clock_;
  std::mutex jobs_lock_;
  std::vector<std::function<void()>> jobs_;
  std::size_t next_job_ = 0;
};

// The id is derived before the name is moved into the entry; the other way round it would be made
// from a moved-from string. `priority` is the opposite of `close`, so an app made with close set
// to false is one the aggressive pass must spare, and the entry is normalized last, once its
// fields are filled.
AppEntry app(std::string name, std::vector<std::string> exes, bool close) {
  AppEntry e;
  e.id = app_id_from_name(name);
  e.name = std::move(name);
  e.exes = std::move(exes);
  e.close = close;
  e.priority = !close;
  normalize_app_entry(e);
  return e;
}
AppEntry close_entry(std::string name, std::vector<std::string> exes) { return app(std::move(name), std::move(exes), true); }

// A pass counts as running from the request until its thread body ends, not merely while commands
// run. Because the body waits in the queue here, the second request meets a running pass, and the
// job count shows it added nothing.
TEST_F(CloseApps, AtMostOnePassRunsAndNothingStartsWithoutCloseMarkedApps) {
  const AppEntry chat = app("Chat", {"chat.exe"}, false);
  table({chat});
  spawn_close_apps({});
  EXPECT_EQ(job_count(), 0u);
  EXPECT_FALSE(close_pass_running());

  table({chat, close_entry("Tool", {"tool.exe"})});
  spawn_close_apps({});
  spawn_close_apps({});
  EXPECT_EQ(job_count(), 1u) << "a request during a pass is dropped, not queued";
  EXPECT_TRUE(close_pass_running());
  run_jobs();
  EXPECT_FALSE(close_pass_running());

  // During the aggressive pass too: a request made while it runs starts nothing.
  std::size_t started_during = 99;
  // The runner is called from inside the aggressive pass, which makes it the place to send a
  // request while that pass runs. The expected 1 is the job of the earlier pass; had the new
  // request been accepted it would be 2, and if the pass had run no command at all the starting
  // value 99 would remain.
  runner_.answer = [&](const norvane::CommandSpec&) {
    spawn_close_apps({});
    started_during = job_count();
    return norvane::CommandOutput{0, ""};
  };
  close_apps_aggressive({});
  EXPECT_EQ(started_during, 1u);
  EXPECT_FALSE(close_pass_running());
}

// The listing names id 100 as the host of AppSvc, so the pass runs "sc stop AppSvc" and sends no
// taskkill. The app has a window and a readable path, yet it is not put under "reopen": starting
// its service again is what brings it back. The padding and the line ending in the answer check
// that the id and name are trimmed.
TEST_F(CloseApps, ServiceHostsHaveTheirServicesStoppedInsteadOfBeingClosed) {
  table({close_entry("App", {"app.exe"})});
  machine_.list = {proc_at(100, "app.exe", 5)};
  machine_.paths = {{100, R"(C:\Apps\App\app.exe)"}};
  machine_.windowed = {100};
  answer_services("  100|AppSvc\r\n");
  spawn_close_apps({});
  run_jobs();
  EXPECT_EQ(commands_of("sc"), (std::vector<std::string>{"sc stop AppSvc"}));
  EXPECT_TRUE(commands_of("taskkill").empty());
  EXPECT_EQ(state(), (Json{{"services", {"AppSvc"}}, {"reopen", Json::array()}}));
  EXPECT_EQ(log(), (std::vector<std::string>{"Cerradas mientras juegas: App (servicios detenidos: AppSvc)"}));
  EXPECT_EQ(handled_processes(), (std::set<ProcessInstance>{{100, 5}}));
}

// Each row differs in what decides whether a closed program is recorded. 205 has a window and a
// path and is recorded; 201 has no window and 206 no path, so they are not. 202 is recorded
// without a window, while 203 and 204 are left out in spite of theirs. 207 is in the keep set and
// 208 is protected, so neither is closed at all. "DsaTray.exe" also shows that names match
// regardless of case.
TEST_F(CloseApps, OnlyAppsThePlayerWillMissAreRecordedForReopening) {
  table({close_entry("Tools", {"tool.exe", "dsatray.exe", "steamwebhelper.exe", "agent-ui.exe", "viewer.exe",
                               "locked.exe", "keepme.exe", "svchost.exe"})});
  machine_.set({{201, "tool.exe", R"(C:\Apps\tool.exe)"},
                {202, "DsaTray.exe", R"(C:\Program Files\Intel\DsaTray.exe)"},
                {203, "steamwebhelper.exe", R"(C:\Steam\steamwebhelper.exe)", 0, true},
                {204, "agent-ui.exe", R"(C:\Users\u\.local\claude-code\agent-ui.exe)", 0, true},
                {205, "viewer.exe", R"(C:\Apps\Viewer\viewer.exe)", 0, true},
                {206, "locked.exe", "", 0, true},
                {207, "keepme.exe", R"(C:\Apps\keepme.exe)"},
                {208, "svchost.exe"}});
  spawn_close_apps({"keepme.exe"});
  run_jobs();
  EXPECT_EQ(state()["reopen"], (Json{R"(C:\Program Files\Intel\DsaTray.exe)", R"(C:\Apps\Viewer\viewer.exe)"}));
  // Nothing ends in this fake, so every closed process is also forced, by its id alone, never its tree.
  std::vector<std::string> expected;
  for (int pid = 201; pid <= 206; ++pid) expected.push_back("taskkill /PID " + std::to_string(pid));
  for (int pid = 201; pid <= 206; ++pid) expected.push_back("taskkill /F /PID " + std::to_string(pid));
  const auto kills = commands_of("taskkill");
  ASSERT_GE(kills.size(), expected.size());
  // Six processes asked to close and then the same six forced make 12 commands, in that order.
  // Later commands are allowed, which is why the size is checked with GE above and the loop below
  // goes through all of them.
  EXPECT_EQ(std::vector<std::string>(kills.begin(), kills.begin() + 12), expected);
  for (const auto& k : kills) {
    EXPECT_TRUE(k.starts_with("taskkill /PID ") || k.starts_with("taskkill /F /PID ")) << k;
    EXPECT_EQ(k.find("207"), std::string::npos) << "the keep set is left alone";
    EXPECT_EQ(k.find("208"), std::string::npos) << "protected processes are left alone";
  }
  // The sum is 1000 + 5 + 0.8 = 1005.8. Steps of 0.5 are exact in binary, so the comparison can be
  // exact too.
  EXPECT_EQ(clock_->mono.load(), 1000.0 + 10 * 0.5 + 0.8) << "ten checks half a second apart, then the second round";
  EXPECT_EQ(log(), (std::vector<std::string>{"Cerradas mientras juegas: Tools (servicios detenidos: )"}));
}

TEST_F(CloseApps, AProcessIdReusedByAnotherProcessIsNeverClosed) {
  table({close_entry("App", {"app.exe"})});
  machine_.list = {proc_at(300, "app.exe", 111), proc_at(301, "app.exe", 112)};
  // While the services are listed, app 300 ends and its id goes to an unrelated process.
  runner_.answer = [&](const norvane::CommandSpec& c) {
    if (norvane::command_tool_name(c.program) == "powershell") {
      machine_.remove(300);
      std::lock_guard l(machine_.lock);
      machine_.list.push_back(proc_at(300, "unrelated.exe", 222));
    }
    return norvane::CommandOutput{0, ""};
  };
  spawn_close_apps({});
  run_jobs();
  // The space before 300 makes the check match the whole id at the end of the command, both for
  // the plain close and the forced one.
  for (const auto& k : commands_of("taskkill")) EXPECT_FALSE(k.ends_with(" 300")) << k;
  EXPECT_EQ(commands_of("taskkill").front(), "taskkill /PID 301");
}

// In the first text "+12" reads as 12, while "abc", an empty id and a lone "+" are dropped.
// 4294967295 is the largest 32-bit id and is kept; 4294967296 no longer fits and its line is
// dropped instead of wrapping to 0. Without paths only the first bar divides, so the name
// "Last|Part" survives. With paths a second bar is required: "8|OnlyName" is dropped, but
// "9|Blank|" is kept with an empty path.
TEST_F(CloseApps, ServiceLines) {
  const std::vector<ServiceLine> plain = parse_service_lines(
      "  1234|Spooler\r\n+12|X\nabc|X\n|X\n+|X\n4294967296|X\nno bar\n4294967295|Last|Part", false);
  EXPECT_EQ(plain, (std::vector<ServiceLine>{{1234, "Spooler", ""}, {12, "X", ""}, {4294967295u, "Last|Part", ""}}));
  const std::vector<ServiceLine> with_paths =
      parse_service_lines("7|Svc|C:\\P\\svc.exe -k x\r\n8|OnlyName\n9|Blank|\n", true);
  EXPECT_EQ(with_paths, (std::vector<ServiceLine>{{7, "Svc", "C:\\P\\svc.exe -k x"}, {9, "Blank", ""}}));
}

// Whether WSL is up is judged by vmmemWSL or wsl.exe, not by wslservice.exe, which stays after a
// shutdown. The second pass sees the service alone and does nothing; the third sees wsl.exe and
// shuts down again, although the handled processes were not cleared in between.
TEST_F(CloseApps, WslIsShutDownOncePerPlayAndAgainWhenItComesBack) {
  table({close_entry("WSL", {"wslservice.exe", "wsl.exe"})});
  const std::vector<ProcessInfo> up = {proc(400, "vmmemWSL"), proc(401, "wslservice.exe")};
  machine_.list = up;
  spawn_close_apps({});
  run_jobs();
  EXPECT_EQ(commands_of("wsl"), (std::vector<std::string>{"wsl --shutdown"}));
  EXPECT_EQ(log(), (std::vector<std::string>{"Cerradas mientras juegas: WSL (servicios detenidos: )"}));
  EXPECT_TRUE(commands_of("taskkill").empty()) << "the WSL entry is never closed process by process";

  machine_.list = {proc(401, "wslservice.exe")};
  spawn_close_apps({});
  run_jobs();
  EXPECT_EQ(commands_of("wsl").size(), 1u) << "its machine is down: nothing to do";
  EXPECT_EQ(log().size(), 1u);

  machine_.list = {proc(402, "wsl.exe"), proc(401, "wslservice.exe")};
  spawn_close_apps({});
  run_jobs();
  EXPECT_EQ(commands_of("wsl").size(), 2u);

  // The play is forgotten and the first machine restored, so that nothing but the keep set can
  // explain why no third shutdown follows. One program of the entry in that set is enough to spare
  // it.
  clear_handled_processes();
  machine_.list = up;
  spawn_close_apps({"wsl.exe"});
  run_jobs();
  EXPECT_EQ(commands_of("wsl").size(), 2u) << "kept while playing";
}

TEST_F(CloseApps, OneDriveIsClosedOncePerPlayAndNamedEveryTime) {
  table({close_entry("OneDrive", {"onedrive.exe", "onedrive.sync.service.exe"})});
  machine_.list = {proc_at(500, "OneDrive.exe", 9)};
  machine_.paths = {{500, R"(C:\Users\u\AppData\Local\Microsoft\OneDrive\OneDrive.exe)"}};
  const auto od_file = norvane::data_dir() / "onedrive_estado.json";

  // With the flag already up the pass still names OneDrive in the log, but starts no thread for it
  // and writes no file of its own.
  set_onedrive_paused_flag();
  spawn_close_apps({});
  run_jobs();
  EXPECT_FALSE(std::filesystem::exists(od_file));
  EXPECT_EQ(job_count(), 1u) << "the pass itself only";
  EXPECT_EQ(log(), (std::vector<std::string>{"Cerradas mientras juegas: OneDrive (servicios detenidos: )"}));

  clear_onedrive_paused_flag();
  clear_handled_processes();
  spawn_close_apps({});
  run_jobs();
  EXPECT_EQ(norvane::read_json_file(od_file), (Json{{"exe", machine_.paths[500]}}));
  EXPECT_TRUE(onedrive_paused_flag());
  // The total is over the whole test: the first pass, the second pass and the thread the second
  // one started for OneDrive, 1 + 1 + 1. The commands are not cleared either, so the first
  // taskkill below also shows that the earlier pass sent none.
  EXPECT_EQ(job_count(), 3u) << "the pass and the OneDrive thread";
  EXPECT_EQ(commands_of("taskkill").front(), "taskkill /IM OneDrive.exe");
  EXPECT_EQ(handled_processes(), (std::set<ProcessInstance>{{500, 9}}));
}

// The sessions exist from the start, but no Intel program runs in the first pass, so nothing was
// closed and logman is not called. In the second pass the two matching sessions stop and "NT
// Kernel Logger" is left alone.
TEST_F(CloseApps, IntelTraceSessionsStopOnlyWhenItsSoftwareWasClosed) {
  table({close_entry("Intel", {"intelgraphicssoftware.exe"})});
  machine_.sessions = {"PM2_IGS_7", "NT Kernel Logger", "GraphicsPerfMonitor"};
  spawn_close_apps({});
  run_jobs();
  EXPECT_TRUE(commands_of("logman").empty());

  machine_.list = {proc(600, "IntelGraphicsSoftware.exe")};
  spawn_close_apps({});
  run_jobs();
  EXPECT_EQ(commands_of("logman"),
            (std::vector<std::string>{"logman stop PM2_IGS_7 -ets", "logman stop GraphicsPerfMonitor -ets"}));
}

// The queued pass keeps the flag up and nobody runs it, so the aggressive pass waits out its limit
// and leaves without a command or a log line. Once run_jobs() has brought the flag down, the same
// call goes through to its closing line, with zeros because the machine is empty.
TEST_F(CloseApps, AggressivePassGivesWayToARunningPass) {
  table({close_entry("Tool", {"tool.exe"})});
  spawn_close_apps({});
  close_apps_aggressive({});
  EXPECT_TRUE(close_pass_running());
  // Twenty waits of 0.2 seconds make 4 seconds. 0.2 has no exact binary form and the clock adds it
  // up step by step, hence a tolerance instead of an exact comparison.
  EXPECT_NEAR(clock_->mono.load(), 1000.0 + 20 * 0.2, 1e-6);
  EXPECT_TRUE(commands().empty());
  EXPECT_TRUE(log().empty());

  run_jobs();
  runner_.seen.clear();
  close_apps_aggressive({});
  EXPECT_EQ(log().back(), "Modo agresivo: 0 procesos cerrados, 0 servicios detenidos; se reabren 0 apps al cerrar el juego");
}

TEST_F(CloseApps, AggressivePassSparesWhatMustKeepRunning) {
  // The pass always spares its own process: the made-up ids keep clear of this test's real one
  // (Wine hands out ids in this range).
  const std::uint32_t own = norvane::current_process_id();
  // The rows use b to b + 16. Were the test's own id 1008, the launcher row would be spared as the
  // pass's own process and the expected list would fail; the ids then start at 2000.
  const std::uint32_t b = own >= 1000 && own <= 1016 ? 2000 : 1000;
  table({app("Prio", {"prio.exe"}, false)});
  // Rows 7, 8, 9 and 16 are the ones to be closed. The rest are spared each for its own reason: a
  // priority app and its child (1, 2), a game's name or folder (3, 4), the Windows folder (0, 5,
  // 14), an unreadable path (6), this program itself (15). The keep set reaches from 10 to its
  // child 11 and grandchild 12, so sparing has to follow the parents more than one step. Row 13
  // hosts a service and is stopped through it.
  machine_.set({{b + 0, "explorer.exe", R"(C:\Windows\explorer.exe)"},
                {b + 1, "prio.exe", R"(C:\Apps\Prio\prio.exe)"},
                {b + 2, "prio-child.exe", R"(C:\Apps\Prio\prio-child.exe)", b + 1},
                {b + 3, "cod.exe", R"(D:\Games\cod.exe)"},
                {b + 4, "x.exe", R"(D:\Games\Call of Duty\x.exe)"},
                {b + 5, "y.exe", R"(C:\Windows\System32\y.exe)"},
                {b + 6, "unreadable.exe", "", 0, true},
                {b + 7, "notes.exe", R"(C:\Apps\notes.exe)", b + 0, true},
                {b + 8, "launcher.exe", R"(C:\Apps\launcher.exe)"},
                {b + 9, "chat.exe", R"(C:\Apps\chat.exe)", b + 8, true},
                {b + 10, "keep.exe", R"(C:\Apps\keep.exe)"},
                {b + 11, "kid.exe", R"(C:\Apps\kid.exe)", b + 10},
                {b + 12, "grandkid.exe", R"(C:\Apps\grandkid.exe)", b + 11},
                {b + 13, "vendor.exe", R"(C:\Program Files\Vendor\vendor.exe)"},
                {b + 14, "hostx.exe", R"(C:\Windows\hostx.exe)"},
                {b + 15, "tervalune.exe", R"(C:\Tervalune\tervalune.exe)"},
                {b + 16, "updater.exe", R"(C:\Apps\updater.exe)", b + 0, true}});
  // Three services on two hosts. VendorSvc has a quoted program outside Windows and is stopped;
  // HostSvc runs from the Windows folder and is not. BlankSvc shares the host of VendorSvc but its
  // path is blank, and a service whose program is unknown is left running.
  answer_services(
      std::to_string(b + 13) + "|VendorSvc|\"C:\\Program Files\\Vendor\\vendor.exe\" -run\r\n" +
      std::to_string(b + 14) + "|HostSvc|C:\\Windows\\hostx.exe\r\n" + std::to_string(b + 13) + "|BlankSvc|  \r\n");
  close_apps_aggressive({"keep.exe"});
  std::vector<std::string> plain;
  // "taskkill /PID " is 14 characters long, so the rest is the id. Forced closes begin with "/F"
  // and fall out here, which leaves each process once.
  for (const auto& k : commands_of("taskkill"))
    if (k.starts_with("taskkill /PID ")) plain.push_back(k.substr(14));
  std::vector<std::string> expected;
  for (const std::uint32_t n : {7u, 8u, 9u, 16u}) expected.push_back(std::to_string(b + n));
  EXPECT_EQ(plain, expected);
  // /T would end a process's whole tree, and with it children that the pass has decided to spare.
  for (const auto& k : commands_of("taskkill")) EXPECT_EQ(k.find("/T"), std::string::npos) << k;
  EXPECT_EQ(commands_of("sc"), (std::vector<std::string>{"sc stop VendorSvc"}));
  // Row 16 has a window and the desktop as parent just like row 7, so it is the updater's name
  // that keeps it out. Row 9 has a window but was started by the launcher, and the launcher itself
  // has none.
  EXPECT_EQ(state(), (Json{{"services", {"VendorSvc"}}, {"reopen", {R"(C:\Apps\notes.exe)"}}}))
      << "a window started by the desktop comes back; one started by a launcher or an updater does not";
  EXPECT_EQ(log().back(), "Modo agresivo: 4 procesos cerrados, 1 servicios detenidos; se reabren 1 apps al cerrar el juego");
}

TEST_F(CloseApps, NeverCloseAndHelperNames) {
  const std::pair<const char*, bool> never[] = {{R"(D:\Games\Apex Legends\r5apex.exe)", true},
                                                {R"(C:\WINDOWS\notepad.exe)", true},
                                                {R"(C:\Program Files\Tervalune\x.exe)", true},
                                                {R"(C:\Program Files\Foo\foo.exe)", false}};
  // The name is what follows the last backslash, passed beside the full path because a process may
  // be judged by either. The svchost.exe case below is held against is_protected_process(), which
  // takes the name first and the path second, the reverse of is_never_close().
  for (const auto& [path, expected] : never) {
    const std::string_view p = path;
    const std::string name(p.substr(p.rfind('\\') + 1));
    EXPECT_EQ(is_never_close(p, name), expected) << path;
  }
  EXPECT_EQ(is_never_close(R"(C:\Program Files\Foo\svchost.exe)", "svchost.exe"),
            is_protected_process("svchost.exe", R"(C:\Program Files\Foo\svchost.exe)"));
  const std::pair<const char*, bool> helpers[] = {
      {"OneDriveSetup.exe", true}, {"svchost.exe", true}, {"discord.exe", false}, {"FileCoAuth.exe", true}};
  for (const auto& [name, expected] : helpers) EXPECT_EQ(is_helper_exe_name(name), expected) << name;
}

// Recording merges into the file instead of replacing it: the second call adds B and the path
// without listing A twice. Nothing recorded earlier in the play is lost when a later pass writes
// its own part.
TEST_F(CloseApps, TheStateFileMergesAndKeepsOnlyTexts) {
  close_apps_state_file({"A"}, {});
  close_apps_state_file({"A", "B"}, {R"(C:\a.exe)"});
  EXPECT_EQ(state(), (Json{{"services", {"A", "B"}}, {"reopen", {R"(C:\a.exe)"}}}));

  // An earlier version's file keeps its other members and its texts.
  tervalune::testing::write_earlier_record(state_file(), R"({"reopen":[1,"C:\\b.exe"],"note":"x","services":[3,"A"]})");
  close_apps_state_file({"C"}, {});
  // Compared as bytes, so the order of the members counts as well: "reopen" and "note" stay where
  // they were and C is added after A. The numbers 1 and 3 are gone, since the lists keep texts
  // alone.
  EXPECT_EQ(norvane::read_file_bytes(state_file()),
            R"({"reopen":["C:\\b.exe"],"note":"x","services":["A","C"]})");

  // Valid JSON that is not an object cannot hold the lists: it counts as a missing file.
  tervalune::testing::write_earlier_record(state_file(), "[1,2]");
  close_apps_state_file({}, {R"(C:\c.exe)"});
  EXPECT_EQ(state(), (Json{{"services", Json::array()}, {"reopen", {R"(C:\c.exe)"}}}));
  close_apps_state_file({}, {});
  EXPECT_EQ(state()["reopen"].size(), 1u);
}

// Of the three recorded programs the editor is the one opened: the player is already running,
// recognised in spite of its capitals, and the third file does not exist. Service A was recorded
// twice but starts once.
TEST_F(CloseApps, ReopenStartsEachServiceOnceAndOpensWhatIsNotRunning) {
  const auto folder = dir_.path() / "apps";
  norvane::testing::write_file(folder / "editor.exe", "");
  norvane::testing::write_file(folder / "player.exe", "");
  const std::string editor = norvane::path_to_utf8(folder / "editor.exe");
  const std::string player = norvane::path_to_utf8(folder / "player.exe");
  const std::string deleted = norvane::path_to_utf8(folder / "gone.exe");
  machine_.list = {proc(1, "PLAYER.EXE")};
  close_apps_state_file({"A"}, {editor});
  close_apps_state_file({"B", "A"}, {player, deleted});
  set_close_check_time(5.0);
  reopen_closed_apps();
  // Checked before run_jobs(): the record is consumed and the check time cleared when the reopen
  // is requested, not when its thread works. A crash in between can then not lead to a second
  // reopening.
  EXPECT_FALSE(std::filesystem::exists(state_file()));
  EXPECT_EQ(close_check_time(), std::nullopt);
  EXPECT_EQ(job_count(), 1u);
  run_jobs();
  EXPECT_EQ(commands(), (std::vector<std::string>{"sc start A", "sc start B", "explorer " + editor}));
  // The 3 counts the recorded paths handed to the thread, not the programs that were opened.
  EXPECT_EQ(log(), (std::vector<std::string>{"Al cerrar el juego: servicios iniciados (A, B) y apps abiertas otra vez (3)"}));
}

// A folder for programs the passes may close: outside the scratch folder, whose name would make
// every program in it one of this program's own, which are never touched.
struct AppsFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("closeapps-apps-" + norvane::random_u64());
  AppsFolder() { std::filesystem::create_directories(path); }
  // The error code form is used because an exception must not leave a destructor; a folder that
  // cannot be removed is left without failing the test.
  ~AppsFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The three moments that consume "cerrar_al_jugar.json": the start-up repair, the game's end and
// the quit's repair.
struct ReopenMoment {
  const char* name;
  void (*run)();
};
// One test picks its moments by index, with [1] as the game's end, so the order here is part of
// what that test means.
constexpr ReopenMoment kReopenMoments[] = {
    {"start", repair_usosvc}, {"game end", resume_after_game}, {"quit", repair_usosvc}};

// The file another program wrote while the program ran, as a security review found it: two
// Windows services that no close-marked app hosts and a script beside it, with no game running.
TEST_F(CloseApps, APlantedStateFileStartsNoServiceAndOpensNothing) {
  table({close_entry("Chat", {"chat.exe"})});
  auto service = [](const char* name) {
    return Json{{"name", name},      {"display", name},        {"pid", 0},
                {"path", "C:\\WINDOWS\\system32\\svchost.exe -k LocalService -p"},
                {"start_mode", "Manual"}, {"state", "Stopped"}};
  };
  norvane::set_service_stand_in_state(Json{{"services", {service("RemoteRegistry"), service("WinRM")}}});
  norvane::ServiceStandIn services(&runner_);
  norvane::set_command_runner_for_tests(&services);
  // Pause threads run at once on the caller, so a moment's own work is done when run() returns.
  // The reopen's thread still goes to the queue, which is why each moment is followed by
  // run_jobs().
  set_pause_thread_starter_for_tests([](std::function<void()> body) { body(); });
  const AppsFolder elsewhere;
  const auto script = elsewhere.path / "planted.sh";
  norvane::testing::write_file(script, "#!/bin/sh\n");
  const Json planted{{"services", {"RemoteRegistry", "WinRM"}}, {"reopen", {norvane::path_to_utf8(script)}}};
  // Written directly, without the program's own way of recording, so no seal goes with it. The
  // entries are well formed, and refusing them rests on that alone.
  norvane::testing::write_file(state_file(), norvane::dump_compact(planted));

  for (const ReopenMoment& moment : kReopenMoments) {
    SCOPED_TRACE(moment.name);
    moment.run();
    run_jobs();
    const Json machine = norvane::service_stand_in_state();
    for (const Json& s : machine["services"]) EXPECT_EQ(s["state"], "Stopped") << s["name"];
    for (const Json& call : machine["calls"]) EXPECT_NE(call["tool"], "explorer") << call.dump();
    EXPECT_EQ(state(), planted) << "the refused entries stay in the file";
  }
  std::vector<std::string> refusals;
  for (const auto& line : log()) {
    EXPECT_FALSE(line.starts_with("Al cerrar el juego")) << line;
    if (line.find("no aplicado") != std::string::npos) refusals.push_back(line);
  }
  // Three moments each refuse the file, yet one line is logged, so the notice is remembered across
  // them.
  EXPECT_EQ(refusals, (std::vector<std::string>{"cerrar_al_jugar.json: no aplicado: cambiado fuera de Tervalune"}))
      << "the file is named once";
  norvane::set_command_runner_for_tests(&runner_);
}

// Another program plants both the apps table (a remote-access tool marked "close") and a record
// naming its service and its program, each exactly as the program would have written them, so the
// checks of an earlier version's record would pass. No seal of this installation vouches for
// either, also once the other program has deleted the key as well (the installation has sealed
// before, so nothing is taken for an earlier version's): no start, game end or quit starts the
// service or hands the program to Explorer.
TEST_F(CloseApps, APlantedTableWithAMatchingRecordStartsNothing) {
  const AppsFolder outside;
  const auto tool = outside.path / "remotetool.exe";
  norvane::testing::write_file(tool, "");
  const std::string tool_text = norvane::path_to_utf8(tool);
  const std::string service_key = "SYSTEM\\CurrentControlSet\\Services\\RemoteToolSvc";
  // Gives the service a registered program that matches the planted table's entry. Without it the
  // service could be refused for having no known program, and the test would no longer show that
  // the missing seals decide.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", service_key, "ImagePath", norvane::RegExpandSz{"\"" + tool_text + "\" --service"}));
  norvane::ServiceStandIn services(&runner_);
  norvane::set_command_runner_for_tests(&services);
  set_pause_thread_starter_for_tests([](std::function<void()> body) { body(); });
  const Json planted{{"services", {"RemoteToolSvc"}}, {"reopen", {tool_text}}};

  for (const bool key_deleted : {false, true}) {
    SCOPED_TRACE(key_deleted ? "and the key deleted" : "beside the key");
    norvane::set_service_stand_in_state(Json{{"services", {Json{{"name", "RemoteToolSvc"}, {"display", "Remote Tool"},
                                                                  {"pid", 0}, {"path", tool_text}, {"start_mode", "Manual"},
                                                                  {"state", "Stopped"}}}}});
    table({close_entry("Chat", {"chat.exe"})});  // the program's own table
    norvane::testing::write_file(norvane::data_dir() / "apps_modo_juego.json",
                                 norvane::dump_compact(Json{{"version", 1},
                                                            {"apps", {app_entry_json(close_entry("Remote Tool", {"remotetool.exe"}))}}}));
    norvane::testing::write_file(state_file(), norvane::dump_compact(planted));
    // Imitates a new start without the key: the modules forget what they hold, and
    // collect_threads() follows so that later threads go to the queue again.
    if (key_deleted) {
      std::filesystem::remove(norvane::data_dir() / "sellos.clave");
      records_reset_for_tests();  // the next start
      closeapps_reset_for_tests();
      collect_threads();
    }
    // Drops the table that table() loaded, so the next question about the apps has to go to the
    // planted file.
    play_apps_reset_for_tests();

    for (const ReopenMoment& moment : kReopenMoments) {
      SCOPED_TRACE(moment.name);
      moment.run();
      run_jobs();
      const Json machine = norvane::service_stand_in_state();
      EXPECT_EQ(machine["services"][0]["state"], "Stopped");
      for (const Json& call : machine["calls"]) EXPECT_NE(call["tool"], "explorer") << call.dump();
      EXPECT_EQ(state(), planted) << "the file stays as the other program left it";
    }
    // The planted table decides nothing either: the program's table is built again.
    for (const AppEntry& e : play_apps_snapshot()) EXPECT_NE(e.name, "Remote Tool");
  }
  norvane::set_command_runner_for_tests(&runner_);
  norvane::reg_delete_key_tree("HKLM", service_key);
}

// A close-for-play record that has been acted on is never acted on again: not by a second
// reopen, not after a crash once the reopen had begun, not from a copy of it put back later (the
// service the player has since stopped, and no longer marks to close, stays stopped).
TEST_F(CloseApps, ARecordActedOnIsNeverActedOnAgain) {
  norvane::ServiceStandIn services(&runner_);
  norvane::set_command_runner_for_tests(&services);
  set_pause_thread_starter_for_tests([](std::function<void()> body) { body(); });
  struct Road {
    const char* name;
    bool run_the_reopen;  // false: the program dies before the reopen's thread runs
    bool put_back;
  };
  const Road roads[] = {{"a second reopen", true, false},
                        {"a crash once the reopen had begun", false, false},
                        {"a copy put back later", true, true}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    norvane::set_service_stand_in_state(
        Json{{"services", {Json{{"name", "AppSvc"}, {"pid", 0}, {"path", R"(C:\Program Files\App\app.exe)"},
                                {"start_mode", "Manual"}, {"state", "Stopped"}}}}});
    close_apps_state_file({"AppSvc"}, {});  // what the close pass of this run recorded
    // The copy is taken while the record is still valid, so what is put back later has the content
    // the program itself wrote. Being genuine must not be enough for it to be used again.
    const tervalune::testing::RecordCopy copy(state_file());
    reopen_closed_apps();
    if (road.run_the_reopen) run_jobs();
    // Holds in the crash case too, where the thread body never ran: the record is gone before any
    // service is started.
    EXPECT_FALSE(std::filesystem::exists(state_file()));
    // The player stops the service again and marks nothing to close; the program starts again.
    norvane::set_service_stand_in_state(
        Json{{"services", {Json{{"name", "AppSvc"}, {"pid", 0}, {"path", R"(C:\Program Files\App\app.exe)"},
                                {"start_mode", "Manual"}, {"state", "Stopped"}}}}});
    if (road.put_back) copy.put_back();
    records_reset_for_tests();
    closeapps_reset_for_tests();
    collect_threads();
    // In the crash case the body of the interrupted reopen still waits in the queue. Without this
    // step the first run_jobs() below would run it and start the service, and the test would blame
    // the new start for it.
    next_job_ = jobs_.size();  // what the run before left waiting never runs
    for (const ReopenMoment& moment : kReopenMoments) {
      SCOPED_TRACE(moment.name);
      moment.run();
      run_jobs();
      EXPECT_EQ(norvane::service_stand_in_state()["services"][0]["state"], "Stopped");
    }
    // The copy that was put back may still be there, and the next case would merge its own record
    // into it.
    std::filesystem::remove(state_file());
  }
  norvane::set_command_runner_for_tests(&runner_);
}

// What the close pass itself recorded comes back at each of the three moments: in the same run
// from what the pass remembers, and after a crash from the apps table and the service's program.
TEST_F(CloseApps, WhatTheClosePassRecordedIsReopenedAtEveryMoment) {
  const AppsFolder apps;
  norvane::testing::write_file(apps.path / "viewer.exe", "");
  const std::string viewer = norvane::path_to_utf8(apps.path / "viewer.exe");
  const std::string service_key = "SYSTEM\\CurrentControlSet\\Services\\AppSvc";
  // After a crash the pass's memory is gone, and the service is judged by its registered program.
  // app.exe in this value matches the close-marked entry, which is what lets the service start
  // again.
  ASSERT_TRUE(norvane::reg_set_value("HKLM", service_key, "ImagePath",
                                     norvane::RegExpandSz{R"("C:\Program Files\App\app.exe" --service)"}));
  table({close_entry("App", {"app.exe"}), close_entry("Viewer", {"viewer.exe"})});
  norvane::ServiceStandIn services(&runner_);
  norvane::set_command_runner_for_tests(&services);
  set_pause_thread_starter_for_tests([](std::function<void()> body) { body(); });
  answer_services("100|AppSvc\r\n");

  struct Row {
    ReopenMoment moment;
    bool after_a_crash;
  };
  // The crash is paired with the start-up repair, the moment that would follow it; the other two
  // run in the same life of the program.
  const Row rows[] = {{kReopenMoments[1], false}, {kReopenMoments[0], true}, {kReopenMoments[2], false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.moment.name);
    norvane::set_service_stand_in_state(
        Json{{"services", {Json{{"name", "AppSvc"}, {"pid", 100}, {"path", R"("C:\Program Files\App\app.exe" --service)"},
                                {"start_mode", "Manual"}, {"state", "Running"}}}}});
    machine_.set({{100, "app.exe", R"(C:\Program Files\App\app.exe)"}, {101, "viewer.exe", viewer.c_str(), 0, true}});
    spawn_close_apps({});
    run_jobs();
    ASSERT_EQ(state(), (Json{{"services", {"AppSvc"}}, {"reopen", {viewer}}}));
    ASSERT_EQ(norvane::service_stand_in_state()["services"][0]["state"], "Stopped");
    // Has to come before the reopening, since a program that still runs is not opened a second
    // time.
    machine_.set({});  // the closed programs ended
    if (row.after_a_crash) {  // a new run remembers nothing of the last one
      closeapps_reset_for_tests();
      collect_threads();
    }
    // The pass has logged its own line; removing it lets the comparison below expect the reopen's
    // line alone.
    std::filesystem::remove(norvane::data_dir() / "tervalune.log");

    row.moment.run();
    run_jobs();
    const Json machine = norvane::service_stand_in_state();
    EXPECT_EQ(machine["services"][0]["state"], "Running");
    // The last call is the one to Explorer, so the service was started before the app was opened.
    EXPECT_EQ(machine["calls"].back(), (Json{{"tool", "explorer"}, {"args", {viewer}}}));
    EXPECT_FALSE(std::filesystem::exists(state_file()));
    EXPECT_EQ(log(), (std::vector<std::string>{"Al cerrar el juego: servicios iniciados (AppSvc) y apps abiertas otra vez (1)"}));
  }
  norvane::reg_delete_key_tree("HKLM", service_key);
  norvane::set_command_runner_for_tests(&runner_);
}

// A file an earlier version of the program left (sealed as found when the installation's key was
// made): each entry is judged by the apps table. A service counts when its registered program is a
// close-marked app's; a path when it is a close-marked app's program the pass would have recorded.
TEST_F(CloseApps, AnEarlierVersionsFileIsActedOnOnlyForCloseMarkedApps) {
  const AppsFolder apps;
  // Creates each program before its path is listed, so that no entry can be refused merely because
  // its file is missing.
  const auto at = [&](const char* relative) {
    norvane::testing::write_file(apps.path / relative, "");
    return norvane::path_to_utf8(apps.path / relative);
  };
  AppEntry suite = close_entry("Suite", {"suite.exe"});
  // The entry lists suite.exe, but its folder covers programs it does not name: suite/any.exe and
  // the service program suitesvc.exe both count as the app's through this field.
  suite.dir = norvane::path_to_utf8(apps.path / "suite");
  // Tool lists its updater and cmd.exe on purpose. Being named by a close-marked app does not
  // overrule the checks for helpers and protected programs.
  table({close_entry("Tool", {"tool.exe", "toolupdate.exe", "cmd.exe"}), suite, app("Chat", {"chat.exe"}, false),
         close_entry("OneDrive", {"onedrive.exe"})});
  struct Path {
    const char* why;
    std::string path;
    bool opened;
  };
  const Path paths[] = {
      {"a close-marked app's program", at("tool.exe"), true},
      {"a program in a close-marked app's folder", at("suite/any.exe"), true},
      {"a program of an app not marked to close", at("chat.exe"), false},
      {"a close-marked app's updater", at("toolupdate.exe"), false},
      {"a protected program", at("cmd.exe"), false},
      {"OneDrive, which its own step reopens", at("onedrive.exe"), false},
      {"a script", at("planted.sh"), false},
  };
  struct Service {
    const char* name;
    std::optional<norvane::RegValue> image;
    bool started;
  };
  norvane::testing::set_env("CLOSEAPPS_SUITE", norvane::path_to_utf8(apps.path / "suite").c_str());
  // The cases cover how a registered program is read: quotes around a path with spaces, an
  // environment variable to be expanded, a shared Windows host, and no program at all. The last
  // name contains a backslash and leads to a key below ToolSvc; its program would match, so it is
  // the name that has to be refused.
  const Service services[] = {
      {"ToolSvc", norvane::RegExpandSz{R"("C:\Program Files\Tool\tool.exe" -service)"}, true},
      {"SuiteSvc", norvane::RegExpandSz{R"(%CLOSEAPPS_SUITE%\suitesvc.exe)"}, true},
      {"ChatSvc", norvane::RegSz{R"(C:\Apps\chat.exe)"}, false},
      {"RemoteRegistry", norvane::RegExpandSz{R"(%SystemRoot%\system32\svchost.exe -k localService -p)"}, false},
      {"NoProgram", std::nullopt, false},
      {"ToolSvc\\Parameters", norvane::RegSz{R"(C:\Program Files\Tool\tool.exe)"}, false},
  };
  // The expected commands and the entries that stay are built from the same tables as the file, in
  // the same order: services first, then paths.
  Json planted_services = Json::array(), planted_paths = Json::array(), kept_services = Json::array(),
       kept_paths = Json::array();
  std::vector<std::string> expected_commands;
  for (const Service& s : services) {
    if (s.image) {
      ASSERT_TRUE(norvane::reg_set_value("HKLM", std::string("SYSTEM\\CurrentControlSet\\Services\\") + s.name,
                                         "ImagePath", *s.image));
    }
    planted_services.push_back(s.name);
    if (s.started) expected_commands.push_back(std::string("sc start ") + s.name);
    else kept_services.push_back(s.name);
  }
  for (const Path& p : paths) {
    planted_paths.push_back(p.path);
    if (p.opened) expected_commands.push_back("explorer " + p.path);
    else kept_paths.push_back(p.path);
  }
  // Recorded as an earlier version's file, so the entries are judged one by one. Written directly
  // it would count as changed from outside and be refused as a whole.
  tervalune::testing::write_earlier_record(
      state_file(), norvane::dump_compact(Json{{"services", planted_services}, {"reopen", planted_paths}, {"note", 1}}));
  reopen_closed_apps();
  run_jobs();
  EXPECT_EQ(commands(), expected_commands);
  EXPECT_EQ(state(), (Json{{"services", kept_services}, {"reopen", kept_paths}, {"note", 1}}));
  // Four services and five paths are refused, one line each, and the reopen adds its own: 4 + 5 +
  // 1 = 10.
  EXPECT_EQ(log().size(), kept_services.size() + kept_paths.size() + 1) << "each refusal, then the reopen's line";
  EXPECT_EQ(log().back(), "Al cerrar el juego: servicios iniciados (ToolSvc, SuiteSvc) y apps abiertas otra vez (2)");

  // The variable and the registry keys are not part of the scratch folder and would still be there
  // for later tests.
  norvane::testing::set_env("CLOSEAPPS_SUITE", nullptr);
  for (const Service& s : services)
    norvane::reg_delete_key_tree("HKLM", std::string("SYSTEM\\CurrentControlSet\\Services\\") + s.name);
}

// Entries another program adds to the file during play are never acted on: what this run's pass
// recorded still comes back, and the changed file stays as the other program left it.
TEST_F(CloseApps, EntriesAddedDuringPlayStayBesideThePassRecords) {
  const AppsFolder apps;
  norvane::testing::write_file(apps.path / "viewer.exe", "");
  norvane::testing::write_file(apps.path / "planted.sh", "");
  const std::string viewer = norvane::path_to_utf8(apps.path / "viewer.exe");
  const std::string script = norvane::path_to_utf8(apps.path / "planted.sh");
  table({close_entry("App", {"app.exe"}), close_entry("Viewer", {"viewer.exe"})});
  machine_.set({{100, "app.exe", R"(C:\Program Files\App\app.exe)"}, {101, "viewer.exe", viewer.c_str(), 0, true}});
  answer_services("100|AppSvc\r\n");
  spawn_close_apps({});
  run_jobs();
  // Starts from what the pass wrote, so the planted file holds genuine entries beside the added
  // ones. Writing it back directly leaves it without a matching seal.
  Json doc = state();
  doc["services"].push_back("WinRM");
  doc["reopen"].push_back(script);
  norvane::testing::write_file(state_file(), norvane::dump_compact(doc));
  machine_.set({});
  runner_.seen.clear();

  reopen_closed_apps();
  run_jobs();
  // AppSvc and the viewer come from what this run's pass remembers, not from the file, which is no
  // longer relied on. That is also why the second reopen below does nothing although the file
  // still lists both.
  EXPECT_EQ(commands(), (std::vector<std::string>{"sc start AppSvc", "explorer " + viewer}));
  EXPECT_EQ(state(), doc);
  // Nothing of it comes back a second time.
  runner_.seen.clear();
  reopen_closed_apps();
  run_jobs();
  EXPECT_EQ(commands(), std::vector<std::string>{});
}

// The aggressive pass records any program started from the desktop: the reopen of the same run
// gives it back, as the pass's log line promised.
TEST_F(CloseApps, TheAggressivePassRecordsComeBackAtTheGameEnd) {
  const AppsFolder apps;
  norvane::testing::write_file(apps.path / "notes.exe", "");
  const std::string notes = norvane::path_to_utf8(apps.path / "notes.exe");
  const std::uint32_t own = norvane::current_process_id();
  // Two rows are used here, so 1000 and 1001 are the ids to keep clear of.
  const std::uint32_t b = own >= 1000 && own <= 1001 ? 2000 : 1000;
  machine_.set({{b, "explorer.exe", R"(C:\Windows\explorer.exe)"}, {b + 1, "notes.exe", notes.c_str(), b, true}});
  close_apps_aggressive({});
  ASSERT_EQ(state()["reopen"], (Json{notes}));
  machine_.set({});
  runner_.seen.clear();
  // No entry of the apps table names notes.exe, so the table could not justify opening it. What
  // allows it is the memory of the pass that closed it, in the same run.
  reopen_closed_apps();
  run_jobs();
  EXPECT_EQ(commands(), (std::vector<std::string>{"explorer " + notes}));
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

TEST_F(CloseApps, ReopenWithoutAnythingRecordedStartsNoThreadButForgetsThePlay) {
  table({close_entry("App", {"app.exe"})});
  machine_.list = {proc_at(7, "app.exe", 70)};
  spawn_close_apps({});
  run_jobs();
  // Makes sure there is something to forget; otherwise the check for an empty set after the reopen
  // would prove nothing.
  ASSERT_FALSE(handled_processes().empty());
  set_close_check_time(12.0);
  const std::size_t jobs_before = job_count();
  // Without a record there is nothing to start, but the game has still ended: the handled
  // processes and the check time must go, or the next play would skip apps it believes it has
  // closed.
  std::filesystem::remove(state_file());
  reopen_closed_apps();
  EXPECT_EQ(job_count(), jobs_before);
  EXPECT_TRUE(handled_processes().empty());
  EXPECT_EQ(close_check_time(), std::nullopt);

  // A file that is valid JSON but not an object is consumed and starts nothing.
  tervalune::testing::write_earlier_record(state_file(), R"("text")");
  reopen_closed_apps();
  EXPECT_FALSE(std::filesystem::exists(state_file()));
  EXPECT_EQ(job_count(), jobs_before);
  // An unreadable file stays for a later look.
  norvane::testing::write_file(state_file(), "{broken");
  reopen_closed_apps();
  EXPECT_TRUE(std::filesystem::exists(state_file()));
}

TEST_F(CloseApps, StoreAppsOpenThroughTheirStartMenuId) {
  const char* terminal = R"(C:\Program Files\WindowsApps\Microsoft.WindowsTerminal_1.19.10573.0_x64__8wekyb3d8bbwe\wt.exe)";
  runner_.rules.push_back({[](const norvane::CommandSpec& c) {
                             return c.args.size() == 4 && c.args[3].find("Get-StartApps") != std::string::npos;
                           },
                           norvane::CommandOutput{0, " Microsoft.WindowsTerminal_8wekyb3d8bbwe!App\r\n"}});
  // Calls the thread's body directly, so nothing waits in the queue. The second path has a quote
  // in its package name; the family is placed between single quotes in the PowerShell command,
  // where that quote would end the text early.
  reopen_after_game_thread({}, {terminal, R"(C:\Program Files\WindowsApps\Evil'x_1.0_x64__8wekyb3d8bbwe\e.exe)"});
  const auto lines = commands();
  ASSERT_EQ(lines.size(), 2u) << "the family with a quote runs no PowerShell";
  EXPECT_EQ(lines[0],
            "powershell -NoProfile -NonInteractive -Command (Get-StartApps | Where-Object { $_.AppID -like "
            "'Microsoft.WindowsTerminal_8wekyb3d8bbwe!*' } | Select-Object -First 1).AppID");
  // The answer came with a leading space and a line ending, and both are trimmed before the id is
  // joined to the shell folder.
  EXPECT_EQ(lines[1], R"(explorer shell:AppsFolder\Microsoft.WindowsTerminal_8wekyb3d8bbwe!App)");

  // A family is the package's name and its publisher id, without version and architecture:
  // "Pkg_1.0_neutral__abc123" gives "Pkg_abc123". The folder is matched regardless of case. A
  // resource part such as "~", a publisher id in capitals or with other characters, and a path
  // outside WindowsApps give no family.
  const std::pair<const char*, std::optional<std::string>> families[] = {
      {terminal, "Microsoft.WindowsTerminal_8wekyb3d8bbwe"},
      {R"(c:\program files\windowsapps\Pkg_1.0_neutral__abc123\x.exe)", "Pkg_abc123"},
      {R"(C:\Program Files\WindowsApps\Pkg_1.0_neutral_~_abc123\x.exe)", std::nullopt},
      {R"(C:\Apps\x.exe)", std::nullopt},
      {R"(C:\Program Files\WindowsApps\A_1__Z' ;calc\x.exe)", std::nullopt},
      {R"(C:\Program Files\WindowsApps\Name_1.0_x64__ABC\x.exe)", std::nullopt}};
  for (const auto& [path, family] : families) EXPECT_EQ(store_family_of(path), family) << path;
}

// The first command asks by name, then sixteen checks half a second apart pass, 8 seconds in all,
// before the processes left are ended by id. In the second half OneDrive.exe is absent, so there
// is nobody to wait for and the clock stays at 1008.
TEST_F(CloseApps, OneDriveThatIgnoresTheCloseIsEndedByForce) {
  machine_.list = {proc(700, "OneDrive.exe"), proc(701, "OneDrive.Sync.Service.exe")};
  close_onedrive_thread();
  EXPECT_EQ(clock_->mono.load(), 1000.0 + 16 * 0.5);
  EXPECT_EQ(commands(), (std::vector<std::string>{"taskkill /IM OneDrive.exe", "taskkill /F /PID 700",
                                                  "taskkill /F /PID 701"}));
  EXPECT_EQ(log(), (std::vector<std::string>{"OneDrive cerrado mientras juegas"}));

  // What is left after OneDrive itself ended is ended at once.
  runner_.seen.clear();
  machine_.list = {proc(701, "OneDrive.Sync.Service.exe")};
  close_onedrive_thread();
  EXPECT_EQ(clock_->mono.load(), 1000.0 + 16 * 0.5);
  EXPECT_EQ(commands().back(), "taskkill /F /PID 701");
}

TEST_F(CloseApps, EveryCommandHasATimeOutAndAHungOneStillEndsThePass) {
  table({close_entry("App", {"app.exe"}), close_entry("WSL", {"wsl.exe"})});
  // One process for each road through the pass: 800 is closed with taskkill, 801 has its service
  // stopped with sc, and vmmem makes WSL count as running. With the PowerShell listing that makes
  // the four tools in the table of limits.
  machine_.list = {proc(800, "app.exe"), proc(801, "app.exe"), proc(802, "vmmem"), proc(803, "wslservice.exe")};
  answer_services("801|AppSvc\n");
  // Every outside program hangs until its limit.
  runner_.answer = [](const norvane::CommandSpec&) { return norvane::CommandOutput{-1, ""}; };
  spawn_close_apps({});
  run_jobs();
  EXPECT_FALSE(close_pass_running());
  const std::map<std::string, unsigned> limits = {{"powershell", 60}, {"wsl", 60}, {"sc", 30}, {"taskkill", 30}};
  std::set<std::string> seen;
  for (const auto& c : runner_.seen) {
    const std::string tool = norvane::command_tool_name(c.program);
    seen.insert(tool);
    ASSERT_TRUE(limits.contains(tool)) << tool;
    EXPECT_EQ(c.timeout_secs, limits.at(tool)) << tool;
  }
  // Together with the lookup in the loop this makes the match exact: no tool without a limit was
  // run, and no listed tool was missed.
  EXPECT_EQ(seen.size(), limits.size());

  // A failure inside a pass's thread is logged, and the flag still comes down.
  runner_.answer = [](const norvane::CommandSpec&) -> norvane::CommandOutput { throw std::runtime_error("boom"); };
  // The service rule would otherwise answer the listing before the throwing callback is asked. The
  // handled processes are cleared as well, so that the pass finds work to do again and reaches a
  // command.
  runner_.rules.clear();
  clear_handled_processes();
  spawn_close_apps({});
  run_jobs();
  EXPECT_FALSE(close_pass_running());
  EXPECT_EQ(log().back(), "Cerrar apps al jugar: error inesperado (boom)");
}

}  // namespace
}  // namespace tervalune
