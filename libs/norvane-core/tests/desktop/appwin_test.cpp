/*
 * Checks how the program's browser window is found, launched, shown, hidden and closed, and how
 * the browser's profile folders are kept. Most tests run against two fakes that work together:
 * FakeDesktop starts a browser by adding a process to FakeProcesses, and the code under test
 * recognises that process by the --user-data-dir in its command line. Timing runs on a fake clock,
 * so waits of many seconds pass at once and can be measured exactly. The fixture installs the
 * fakes and sets the title and address before each of its tests. The last test, on Windows, drives
 * real windows instead.
 */
#include "norvane-core/desktop/appwin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "desktop_support.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/registry.h"
#include "test_support.h"
#include "norvane-core/desktop/tray.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace TVN_TEST_NS {

using testing::ScopedFakeClock;
using testing::ScratchDir;

// Browser processes as the process list and the command-line reader give them.
struct FakeProcesses : ProcessSystem {
  struct Proc {
    std::string exe;
    // Empty stands for a process whose command line cannot be read; such a process must never be
    // matched to a profile.
    std::optional<std::string> cmd;
    // True for a process that survives close_windows_of, so that only kill() removes it.
    bool ignores_close = false;
  };
  std::mutex m;
  // Ordered by process id, so list_toolhelp gives processes in the order they were added and tests
  // can compare whole lists.
  std::map<std::uint32_t, Proc> procs;
  // Records calls to kill() alone. A process that went away through close_windows_of is missing
  // here, which lets tests tell a polite close from a forced end.
  std::vector<std::uint32_t> killed;
  std::uint32_t next = 100;

  std::uint32_t add(std::string exe, std::optional<std::string> cmd, bool ignores_close = false) {
    std::lock_guard l(m);
    procs[next] = {std::move(exe), std::move(cmd), ignores_close};
    return next++;
  }
  std::vector<ProcessEntry> list_toolhelp() override {
    std::lock_guard l(m);
    std::vector<ProcessEntry> out;
    for (const auto& [pid, p] : procs) out.push_back({p.exe, pid});
    return out;
  }
  // An unknown id and an unreadable command line give the same empty answer.
  std::optional<std::string> command_line(std::uint32_t pid) override {
    std::lock_guard l(m);
    auto it = procs.find(pid);
    return it == procs.end() ? std::nullopt : it->second.cmd;
  }
  bool kill(std::uint32_t pid) override {
    std::lock_guard l(m);
    killed.push_back(pid);
    return procs.erase(pid) > 0;
  }
  bool is_running(std::uint32_t pid) override {
    std::lock_guard l(m);
    return procs.count(pid) > 0;
  }
};

// Turns a number into a handle that is only compared, never used as a real window. The fake
// desktop passes process ids, so an assertion can tell whose window was acted on.
WindowHandle h(std::uintptr_t n) { return reinterpret_cast<WindowHandle>(n); }

// One installed browser; its windows appear when the test says so.
struct FakeDesktop : AppWindowSystem {
  FakeProcesses& procs;
  Browser browser;
  bool installed = true;
  std::mutex m;
  std::vector<std::vector<std::string>> launches;
  std::vector<std::string> opened;
  // One entry per call, in call order, so repeated requests on the same window can be counted.
  std::vector<WindowHandle> forward, hidden, closed;
  // window_of answers a window once this many more lookups happened (negative: never).
  int window_after = -1;
  // Visibility is separate from existence: window_of can find a window while this is false, as
  // with a hidden or minimised one.
  bool window_shown = true;
  std::string title_seen;

  // The path is built before `name` is moved from, because braced initialisers are evaluated from
  // left to right.
  explicit FakeDesktop(FakeProcesses& p, std::string name = "chrome.exe")
      : procs(p), browser{fs::path("C:/b") / name, std::move(name)} {}
  std::vector<BrowserCandidate> browser_candidates() override {
    if (!installed) return {};
    return {browser};
  }
  bool is_browser_file(const fs::path&) override { return true; }
  // With window_after at 3, three lookups miss and the fourth finds the window; the count then
  // stays at 0, so later lookups find it too. The prefix is noted before any early return, so a
  // failed lookup records it as well. `pids` must not be empty, since the first id becomes the
  // handle.
  std::optional<WindowHandle> window_of(const std::vector<std::uint32_t>& pids, const std::string& prefix) override {
    std::lock_guard l(m);
    title_seen = prefix;
    if (window_after < 0) return std::nullopt;
    if (window_after > 0) {
      --window_after;
      return std::nullopt;
    }
    return h(pids.front());
  }
  void bring_forward(WindowHandle w) override { forward.push_back(w); }
  void hide(WindowHandle w) override { hidden.push_back(w); }
  bool is_shown(WindowHandle) override { return window_shown; }
  void post_close(WindowHandle w) override { closed.push_back(w); }
  // Takes the lock of the process fake, not this object's own, because it edits that fake's map
  // directly. The process disappears at once unless it ignores the request.
  void close_windows_of(std::uint32_t pid) override {
    std::lock_guard l(procs.m);
    auto it = procs.procs.find(pid);
    if (it != procs.procs.end() && !it->second.ignores_close) procs.procs.erase(it);
  }
  bool start_browser(const fs::path& exe, const std::vector<std::string>& args) override {
    EXPECT_EQ(exe, browser.exe);
    launches.push_back(args);
    // The new browser holds its profile at once; its window takes a while.
    std::string cmd = "\"" + path_to_utf8(exe) + "\"";
    // Arguments are joined without quotes, so a profile path containing spaces relies on the
    // reader taking an unquoted value up to the next switch.
    for (const auto& a : args) cmd += " " + a;
    procs.add(browser.name, cmd);
    return true;
  }
  bool open_default(const std::string& target) override {
    opened.push_back(target);
    return true;
  }
};

// GoogleTest builds a new fixture object for each test, so process lists, launches and recorded
// handles start empty. The setters in SetUp are given pointers to members, which live as long as
// the test body runs.
class AppWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    set_app_dir_for_tests(dir.path());
    set_process_system_for_tests(&procs);
    set_app_window_system_for_tests(&desktop);
    set_app_window_title("Tervalune");
    set_app_url("http://127.0.0.1:8765/");
  }
  // Uses the fake browser's own name, so with the default chrome.exe the two kinds are
  // "ventana_chrome" and "ventana_overlay_chrome".
  fs::path profile(const char* kind = kAppProfile) { return browser_profile_dir(kind, desktop.browser.name); }

  ScratchDir dir;
  // Must be declared before `desktop`, which binds a reference to it during construction.
  FakeProcesses procs;
  FakeDesktop desktop{procs};
  ScopedFakeClock clock;
};

// The added name is the browser's file name without ".exe"; "chromium" has no such ending and is
// used whole. Separate folders keep one browser from opening a profile written by another.
TEST(AppWindowProfiles, EdgeKeepsThePlainFoldersOthersAddTheirName) {
  ScratchDir dir;
  set_app_dir_for_tests(dir.path());
  const fs::path data = data_dir();
  struct Case {
    const char* kind;
    const char* browser;
    fs::path want;
  };
  const Case cases[] = {
      {kAppProfile, "msedge.exe", data / "ventana"},
      {kOverlayProfile, "msedge.exe", data / "ventana_overlay"},
      {kAppProfile, "chrome.exe", data / "ventana_chrome"},
      {kOverlayProfile, "chrome.exe", data / "ventana_overlay_chrome"},
      {kAppProfile, "brave.exe", data / "ventana_brave"},
      {kOverlayProfile, "opera.exe", data / "ventana_overlay_opera"},
      {kAppProfile, "chromium", data / "ventana_chromium"},
      {kOverlayProfile, "chromium", data / "ventana_overlay_chromium"},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_profile_dir(c.kind, c.browser), c.want) << c.kind << " " << c.browser;
}

// Whole lists are compared because the order is fixed too; other tests here read the address at
// index 0 and the profile at index 2.
TEST(AppWindowArgs, MainAndOverlayWindows) {
  const fs::path p = "C:/data/ventana_chrome";
  const std::string pd = "--user-data-dir=" + path_to_utf8(p);
  const std::vector<std::string> chrome = {"--app=http://127.0.0.1:8765/", "--window-size=1480,940", pd,
                                           "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                                           "--disable-sync", "--disable-background-networking",
                                           "--disk-cache-size=8388608"};
  EXPECT_EQ(app_window_args("http://127.0.0.1:8765/", p, "chrome.exe", false), chrome) << "no tenth argument";
  // Edge takes Chrome's nine arguments plus one that turns features off.
  auto edge = chrome;
  edge.push_back("--disable-features=Translate,msEdgeSidebarV2");
  EXPECT_EQ(app_window_args("http://127.0.0.1:8765/", p, "msedge.exe", false), edge);

  const auto overlay = app_window_args("http://127.0.0.1:8765/overlay?win=1", p, "msedge.exe", true);
  // Five more than Chrome's nine for the main window. The size is asserted first because the
  // checks below index up to 13.
  ASSERT_EQ(overlay.size(), 14u);
  EXPECT_EQ(overlay[1], "--window-size=360,520");
  EXPECT_EQ(overlay[8], "--disk-cache-size=4194304");
  EXPECT_EQ(overlay[9], "--disable-backgrounding-occluded-windows");
  EXPECT_EQ(overlay[13], "--disable-features=CalculateNativeWinOcclusion,Translate,msEdgeSidebarV2");
  EXPECT_EQ(app_window_args("http://127.0.0.1:8765/overlay?win=1", p, "chrome.exe", true), overlay)
      << "the overlay window's arguments are the same for every browser";
}

TEST(AppWindowProfiles, PathFormsAndTheUserDataDirValue) {
  // Outer quotes and trailing separators go, slashes become backslashes and letters become lower
  // case, so different spellings of one folder compare equal.
  EXPECT_EQ(normalize_path_text(R"("C:/Users/Ana/Tervalune/data/Ventana\\")"), R"(c:\users\ana\tervalune\data\ventana)");
  EXPECT_EQ(normalize_path_text(R"("")"), "");
  struct Case {
    const char* cmd;
    std::optional<std::string> want;
  };
  // A quoted value ends at its closing quote, or at the end of the text if that quote is missing.
  // An unquoted one may hold spaces: in the third case it runs on through "a b" and stops before "
  // --app". Blanks around the value are dropped.
  const Case cases[] = {
      {R"(chrome.exe --user-data-dir="c:\a b\ventana" --app=x)", R"(c:\a b\ventana)"},
      {R"(chrome.exe --user-data-dir="c:\a b\ventana)", R"(c:\a b\ventana)"},
      {R"(chrome.exe --user-data-dir=c:\a b\ventana --app=x)", R"(c:\a b\ventana)"},
      {R"(chrome.exe --user-data-dir=  c:\v   --x)", R"(c:\v)"},
      {"chrome.exe --app=x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(user_data_dir_of(c.cmd), c.want) << c.cmd;
}

TEST_F(AppWindow, ProfileProcessesMatchTheFolderInAnyWrittenForm) {
  const std::string folder = path_to_utf8(profile());
  std::string upper_slashes = folder;
  // Writes the same folder in capitals with forward slashes. The cast to unsigned char is needed
  // because toupper is undefined for negative values, which UTF-8 bytes can be where char is
  // signed.
  for (char& c : upper_slashes) c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto other_case = procs.add("chrome.exe", "chrome.exe --app=x --user-data-dir=" + upper_slashes + " --no-first-run");
  const auto quoted = procs.add("CHROME.EXE", "chrome.exe --user-data-dir=\"" + folder + "\"");
  const auto trailing = procs.add("msedge.exe", "msedge.exe --user-data-dir=" + folder + "\\\\ --x");
  const auto renderer = procs.add("chrome.exe", "chrome.exe --type=renderer --user-data-dir=" + folder);
  // The near misses: a longer folder name sharing the prefix, a program that is no browser, an
  // unreadable command line, and a browser without the switch. The first would match if paths were
  // compared by prefix.
  procs.add("chrome.exe", "chrome.exe --user-data-dir=" + folder + "_other");
  procs.add("notepad.exe", "notepad.exe --user-data-dir=" + folder);
  procs.add("chrome.exe", std::nullopt);
  procs.add("chrome.exe", "chrome.exe --app=x");
  // With false the browser's child processes, those carrying --type=, are included; with true only
  // main processes remain, so `renderer` drops out.
  EXPECT_EQ(find_profile_processes(profile(), false), (std::vector<std::uint32_t>{other_case, quoted, trailing, renderer}));
  EXPECT_EQ(find_profile_processes(profile(), true), (std::vector<std::uint32_t>{other_case, quoted, trailing}));
}

TEST(AppWindowBrowsers, RegistryBeforeInstallFoldersAndEdgeBeforeChrome) {
  ScratchDir dir;
  set_app_dir_for_tests(dir.path());
  const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
  const std::string quoted = "\"" + path_to_utf8(dir.path() / "Chrome" / "chrome.exe") + "\"";
  ASSERT_TRUE(reg_set_value("HKCU", key, "", RegSz{quoted}));
  // The variable is put back and the registry key deleted right after the call, ahead of the
  // assertions on the result, so a failure there cannot leave them behind for later tests.
  const std::optional<std::string> saved = env_var("LOCALAPPDATA");
  testing::set_env("LOCALAPPDATA", path_to_utf8(dir.path()).c_str());
  const auto all = registry_browser_candidates();
  testing::set_env("LOCALAPPDATA", saved ? saved->c_str() : nullptr);
  reg_delete_key_tree("HKCU", key);

  std::vector<BrowserCandidate> chrome;
  for (const auto& c : all)
    if (c.name == "chrome.exe") chrome.push_back(c);
  // At least two, not exactly two, because the machine running the test may have its own Chrome
  // entries between the planted ones.
  ASSERT_GE(chrome.size(), 2u);
  EXPECT_EQ(chrome.front().exe, dir.path() / "Chrome" / "chrome.exe") << "HKCU alone is found, without its quotes";
  // Compared as text because the candidate is written with backslashes, which fs::path treats as
  // separators only on Windows.
  EXPECT_EQ(path_to_utf8(chrome.back().exe), path_to_utf8(dir.path()) + "\\Google\\Chrome\\Application\\chrome.exe");
  // Holds the highest Edge index against the lowest Chrome index. Starting at all.size() lets
  // std::min settle on the first Chrome entry.
  std::size_t last_edge = 0, first_chrome = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].name == "msedge.exe") last_edge = i;
    if (all[i].name == "chrome.exe") first_chrome = std::min(first_chrome, i);
  }
  EXPECT_LT(last_edge, first_chrome) << "every Edge candidate comes before every Chrome candidate";
}

TEST(AppWindowBrowsers, LinuxLaunchersInOrderWithTheirRules) {
  // The empty entry between the two colons is skipped, leaving two folders; eight launchers in
  // each make 16. The launcher is the outer order and the folder the inner one, so index 5 is the
  // third launcher in the second folder.
  const auto c = path_browser_candidates("/opt/b::/usr/bin");
  ASSERT_EQ(c.size(), 16u);
  EXPECT_EQ(c[0], (Browser{fs::path("/opt/b") / "chromium", "chromium"}));
  EXPECT_EQ(c[1], (Browser{fs::path("/usr/bin") / "chromium", "chromium"}));
  EXPECT_EQ(c[2].name, "chrome.exe");
  EXPECT_EQ(c[5].exe, fs::path("/usr/bin") / "google-chrome-stable");
  EXPECT_EQ(c[6], (Browser{fs::path("/opt/b") / "microsoft-edge", "msedge.exe"}));
  EXPECT_EQ(c[10].name, "brave.exe");
  EXPECT_EQ(c[15], (Browser{fs::path("/usr/bin") / "opera", "opera.exe"}));
  // A running process can bear a different name from its launcher, so both Linux and Windows forms
  // must be recognised.
  for (const char* n : {"chromium", "chrome", "msedge", "brave", "vivaldi-bin", "opera", "google-chrome", "chrome.exe"}) {
    const auto names = browser_process_names();
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  }
}

#ifndef _WIN32
TEST(AppWindowBrowsers, OnLinuxTheFirstExecutableLauncherOnThePathWins) {
  ScratchDir dir;
  testing::write_file(dir.path() / "a" / "google-chrome", "#!/bin/sh\n");
  fs::permissions(dir.path() / "a" / "google-chrome", fs::perms::owner_all);
  testing::write_file(dir.path() / "b" / "chromium-real", "#!/bin/sh\n");
  fs::permissions(dir.path() / "b" / "chromium-real", fs::perms::owner_all);
  fs::create_symlink(dir.path() / "b" / "chromium-real", dir.path() / "b" / "chromium");
  fs::create_directories(dir.path() / "c" / "chromium");  // a folder is no browser
  testing::write_file(dir.path() / "c" / "opera", "not executable");
  const std::optional<std::string> saved = env_var("PATH");
  // The folder order favours google-chrome in "a" over chromium in "b", yet chromium wins because
  // the launcher order ranks first. The unusable entries in "c" come earliest and must be passed
  // over. The result keeps the link's own path, not that of its target.
  const std::string path = path_to_utf8(dir.path() / "c") + ":" + path_to_utf8(dir.path() / "a") + ":" +
                           path_to_utf8(dir.path() / "b");
  testing::set_env("PATH", path.c_str());
  const auto found = find_browser();
  testing::set_env("PATH", saved ? saved->c_str() : nullptr);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->exe, dir.path() / "b" / "chromium") << "links are followed";
  EXPECT_EQ(found->name, "chromium");
}
#endif

// Each request opens its own address: the launch passes on the overlay's, and show_app_window uses
// the one set in SetUp. Finding and closing must simply do nothing.
TEST_F(AppWindow, WithoutABrowserAddressesGoToTheDefaultBrowser) {
  desktop.installed = false;
  EXPECT_TRUE(launch_app_window("http://127.0.0.1:8765/overlay?win=1", true));
  show_app_window();
  EXPECT_EQ(desktop.opened, (std::vector<std::string>{"http://127.0.0.1:8765/overlay?win=1", "http://127.0.0.1:8765/"}));
  EXPECT_FALSE(find_app_window());
  close_overlay_window();
  EXPECT_TRUE(desktop.launches.empty());
}

// The entries of the data folder whose names begin with `prefix`.
std::vector<fs::path> entries_starting(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (path_to_utf8(e.path().filename()).starts_with(prefix)) found.push_back(e.path());
  return found;
}

// Something that is no folder at a profile's name (a file here) is never handed to the browser: it
// is set aside, said in the log, and the browser gets a folder made for it.
TEST_F(AppWindow, AProfileThatIsNoFolderIsSetAsideAndANewOneMade) {
  testing::write_file(profile(), "not a folder");
  show_app_window();
  ASSERT_EQ(desktop.launches.size(), 1u);
  EXPECT_EQ(desktop.launches[0][2], "--user-data-dir=" + path_to_utf8(profile()));
  // symlink_status does not follow links, so a link to a folder would fail here where a plain
  // is_directory would accept it.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(profile())));
  // Only the start of the new name is checked; what follows ".ajeno-" is left open.
  const auto aside = entries_starting(data_dir(), path_to_utf8(profile().filename()) + ".ajeno-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file_bytes(aside[0]), "not a folder");
  const std::string log = read_file_bytes(log_path()).value_or("");
  EXPECT_NE(log.find("Ensayo no usó " + path_to_utf8(profile()) + " como perfil del navegador"), std::string::npos)
      << "named by the product's display name: " << log;
}

#ifndef _WIN32
// A link planted at the overlay's profile folder (to a folder of someone else's, or to one not
// made yet): the link is set aside as it is, its target is never written, and the browser gets a
// folder of the data folder's own.
TEST_F(AppWindow, APlantedLinkAtAProfileFolderIsNeverUsed) {
  ScratchDir outside;
  testing::write_file(outside.path() / "keep.txt", "someone else's");
  // The links are created inside the data folder, so it has to exist first.
  fs::create_directories(data_dir());
  fs::create_directory_symlink(outside.path(), profile(kOverlayProfile));
  // A dangling link: a browser given this path could create "nuevo" inside the outside folder.
  fs::create_directory_symlink(outside.path() / "nuevo", profile(kAppProfile));
  EXPECT_TRUE(launch_app_window("http://127.0.0.1:8765/overlay?win=1", true));
  EXPECT_TRUE(launch_app_window("http://127.0.0.1:8765/", false));
  ASSERT_EQ(desktop.launches.size(), 2u);
  EXPECT_EQ(desktop.launches[0][2], "--user-data-dir=" + path_to_utf8(profile(kOverlayProfile)));
  for (const char* kind : {kOverlayProfile, kAppProfile}) {
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(profile(kind)))) << kind;
    const auto aside = entries_starting(data_dir(), path_to_utf8(profile(kind).filename()) + ".ajeno-");
    ASSERT_EQ(aside.size(), 1u) << kind;
    EXPECT_TRUE(fs::is_symlink(aside[0])) << kind;
  }
  EXPECT_EQ(fs::read_symlink(entries_starting(data_dir(), path_to_utf8(profile(kOverlayProfile).filename()) + ".ajeno-")[0]),
            outside.path());
  std::vector<std::string> there;
  for (const auto& e : fs::directory_iterator(outside.path())) there.push_back(path_to_utf8(e.path().filename()));
  // Neither "nuevo" nor any profile file has appeared beside the original one.
  EXPECT_EQ(there, std::vector<std::string>{"keep.txt"});
}
#endif

TEST_F(AppWindow, TwoShowRequestsWithinASecondOfALaunchStartOneBrowser) {
  show_app_window();
  ASSERT_EQ(desktop.launches.size(), 1u);
  EXPECT_EQ(desktop.launches[0][0], "--app=http://127.0.0.1:8765/");
  EXPECT_EQ(desktop.launches[0][2], "--user-data-dir=" + path_to_utf8(profile()));
  // Moves the fake clock only; no real time passes.
  clock->sleep_secs(0.8);
  desktop.window_after = 3;  // the window shows while the second request polls
  show_app_window();
  EXPECT_EQ(desktop.launches.size(), 1u);
  ASSERT_EQ(desktop.forward.size(), 1u);
  // The first browser holds the profile without a window yet, and so soon after its launch it must
  // be waited for, not ended.
  EXPECT_TRUE(procs.killed.empty());
  EXPECT_EQ(desktop.title_seen, "Tervalune");
  show_app_window();  // the window exists: brought forward at once
  EXPECT_EQ(desktop.forward.size(), 2u);
}

TEST_F(AppWindow, AShowLongAfterALaunchWithoutWindowStartsAgain) {
  show_app_window();
  ASSERT_EQ(desktop.launches.size(), 1u);
  // Noted before the second request, because ending a process erases it from the fake.
  const auto held = find_profile_processes(profile(), false);
  ASSERT_EQ(held.size(), 1u);
  clock->sleep_secs(12);
  show_app_window();
  EXPECT_EQ(procs.killed, held) << "the processes that held the profile without a window are ended";
  EXPECT_EQ(desktop.launches.size(), 2u);
  // Within 12 s of that launch, a request that finds no window polls 48 times before launching.
  const double before = clock->monotonic_secs();
  show_app_window();
  // 48 polls over 12 s are 0.25 s apart, a step that binary floating point adds up exactly. The
  // window still never appears, so the wait ends in a third launch.
  EXPECT_DOUBLE_EQ(clock->monotonic_secs() - before, 12.0);
  EXPECT_EQ(desktop.launches.size(), 3u);
}

struct Notices : TrayHost {
  std::vector<std::pair<std::string, std::string>> shown;
  void start(const TrayConfig&) override {}
  bool post_notice() override {
    // Takes the waiting notice out of the tray's store, so each posted notice is recorded once.
    if (auto n = tray_take_notice()) shown.push_back(*n);
    return true;
  }
  void close() override {}
};

TEST_F(AppWindow, TheWatchSaysOncePerRunThatTheProgramGoesOn) {
  Notices notices;
  set_tray_host_for_tests(&notices);
  // Keeps a process on the profile throughout, so whether a window is found depends on
  // window_after alone.
  procs.add("chrome.exe", "chrome.exe --user-data-dir=" + path_to_utf8(profile()));
  // Two switches drive the turns: this one says whether the window is visible, and window_after
  // whether it exists. Invisible but existing means minimised; neither means closed.
  bool shown = false;
  auto shown_cb = [&] { return shown; };
  // Carries the state from turn to turn. A notice needs a window that was seen shown earlier, and
  // once given it is not repeated.
  AppWindowWatch watch;
  const ClosedWindowNotice notice{"Ensayo sigue", "La ventana se cerró; el programa sigue."};
  auto turn = [&] { app_window_watch_turn(watch, notice, shown_cb); };

  turn();  // not shown yet at start: nothing
  EXPECT_TRUE(notices.shown.empty());
  shown = true;
  turn();
  EXPECT_TRUE(tray_window_shown());
  shown = false;
  desktop.window_after = 0;  // minimised: the window still exists
  turn();
  turn();
  EXPECT_TRUE(notices.shown.empty());
  EXPECT_FALSE(tray_window_shown());
  desktop.window_after = -1;  // closed
  turn();
  ASSERT_EQ(notices.shown.size(), 1u);
  EXPECT_EQ(notices.shown[0].first, "Ensayo sigue");
  EXPECT_EQ(notices.shown[0].second, "La ventana se cerró; el programa sigue.");
  // Further turns with the window closed, then a second showing and closing, must add nothing to
  // the one notice.
  turn();
  shown = true;
  turn();
  shown = false;
  turn();
  turn();
  EXPECT_EQ(notices.shown.size(), 1u) << "closing it again later says nothing";
}

// A loaded machine may start the watch's thread after the test that made it has ended: the loop
// must end with that test's reset, not run on into the next test's fakes.
TEST(AppWindowWatchLoop, ALoopWhoseThreadStartsAfterTheResetEnds) {
  // The loop is made before the reset and run after it, which forces the late order that a busy
  // machine would produce only now and then.
  auto loop = app_window_watch_loop({"Ensayo sigue", "texto"}, [] { return false; });
  app_window_reset_for_tests();
  // Shared ownership, because the detached thread may still store to the flag after this test has
  // returned.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread([loop, ended] {
    loop();
    ended->store(true);
  }).detach();
  // Waits at most 500 times 10 ms, about five real seconds. With a join, a loop that never ended
  // would hang the whole run instead of failing this test.
  for (int i = 0; i < 500 && !ended->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended->load()) << "the loop still runs after its reset";
  app_window_reset_for_tests();  // ends it in any case
}

TEST_F(AppWindow, TheOverlayBrowserIsAskedToCloseThenEnded) {
  const std::string overlay = path_to_utf8(profile(kOverlayProfile));
  // Leaves as soon as its windows are asked to close, so nothing may be killed.
  const auto polite = procs.add("chrome.exe", "chrome.exe --user-data-dir=" + overlay);
  close_overlay_window();
  EXPECT_FALSE(procs.is_running(polite));
  EXPECT_TRUE(procs.killed.empty());

  // Both processes on the overlay's profile ignore the request and must be ended, the child
  // process included. The third holds the main window's profile and must survive.
  const auto stubborn = procs.add("chrome.exe", "chrome.exe --user-data-dir=" + overlay, true);
  const auto helper = procs.add("chrome.exe", "chrome.exe --type=gpu-process --user-data-dir=" + overlay, true);
  const auto app = procs.add("chrome.exe", "chrome.exe --user-data-dir=" + path_to_utf8(profile()), true);
  const double before = clock->monotonic_secs();
  close_overlay_window();
  // The browser gets three seconds of fake time to close by itself before it is ended; the upper
  // bound shows that the wait does not run on.
  EXPECT_GE(clock->monotonic_secs() - before, 3.0);
  EXPECT_LT(clock->monotonic_secs() - before, 3.3);
  EXPECT_EQ(procs.killed, (std::vector<std::uint32_t>{stubborn, helper}));
  EXPECT_TRUE(procs.is_running(app));
}

TEST_F(AppWindow, TheTrayAndQuitPiecesReachTheFoundWindow) {
  const auto pid = procs.add("chrome.exe", "chrome.exe --user-data-dir=" + path_to_utf8(profile()));
  // The process exists but has no window yet, so hiding and closing find nothing to act on.
  EXPECT_FALSE(app_window_shown());
  hide_app_window();
  close_app_window();
  EXPECT_TRUE(desktop.hidden.empty());
  desktop.window_after = 0;
  EXPECT_TRUE(app_window_shown());
  desktop.window_shown = false;
  EXPECT_FALSE(app_window_shown());
  // Hiding and closing depend on the window being found, not on its being visible, so both still
  // reach it here.
  hide_app_window();
  close_app_window();
  EXPECT_EQ(desktop.hidden, std::vector<WindowHandle>{h(pid)});
  EXPECT_EQ(desktop.closed, std::vector<WindowHandle>{h(pid)});
}

#ifdef _WIN32
// The real window functions against a stand-in browser installed under LOCALAPPDATA: it logs its
// arguments and shows a "Chrome_WidgetWin_1" window titled "Tervalune".
TEST(AppWindowDesktop, ShowFindCloseAgainstAStandInBrowser) {
  SKIP_WITHOUT_DESKTOP();
  auto stub = executable_path()->parent_path() / "test_browser.exe";
  ASSERT_TRUE(fs::exists(stub)) << "test_browser.exe is built with the Windows tests";
  ScratchDir local, app;
  // The place where the browser search looks for Chrome under LOCALAPPDATA, so the copy is found
  // like an installed one.
  const fs::path chrome = local.path() / "Google" / "Chrome" / "Application" / "chrome.exe";
  fs::create_directories(chrome.parent_path());
  fs::copy_file(stub, chrome);
  const std::optional<std::string> saved = env_var("LOCALAPPDATA");
  testing::set_env("LOCALAPPDATA", path_to_utf8(local.path()).c_str());
  set_app_dir_for_tests(app.path());
  set_app_window_title("Tervalune");
  set_app_url("http://127.0.0.1:8765/");
  auto restore = [&] { testing::set_env("LOCALAPPDATA", saved ? saved->c_str() : nullptr); };

  const auto browser = find_browser();
  ASSERT_TRUE(browser);
  show_app_window();
  show_app_window();  // within a second of the launch: waits for the window instead of starting again
  auto log = [&] { return read_file_bytes(chrome.parent_path() / "args.log").value_or(""); };
  const std::string first = log();
  // One line in the log means one start, although the window was asked for twice.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << first;
  EXPECT_NE(first.find("--app=http://127.0.0.1:8765/"), std::string::npos);
  EXPECT_NE(first.find("ventana_chrome"), std::string::npos);
  EXPECT_EQ(first.find("msEdgeSidebarV2"), std::string::npos);

  // The stand-in browser's window comes up a moment after show_app_window returns on a loaded machine.
  auto window = find_app_window();
  // Up to 200 tries 50 ms apart, about ten seconds of real time.
  for (int i = 0; i < 200 && !window; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    window = find_app_window();
  }
  ASSERT_TRUE(window);
  EXPECT_TRUE(app_window_shown());
  wchar_t cls[64] = {};
  GetClassNameW(static_cast<HWND>(*window), cls, 64);
  EXPECT_EQ(std::wstring(cls), L"Chrome_WidgetWin_1");

  ASSERT_TRUE(launch_app_window("http://127.0.0.1:8765/overlay?win=1", true));
  std::vector<std::uint32_t> overlay;
  // The launch can return before the new process shows up in the process list, so this polls until
  // its main process holds the overlay profile.
  for (int i = 0; i < 300 && overlay.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    overlay = find_profile_processes(browser_profile_dir(kOverlayProfile, "chrome.exe"), true);
  }
  ASSERT_EQ(overlay.size(), 1u);
  // A close message needs a window to arrive at, so the overlay's window must be up before it is
  // asked to close.
  for (int i = 0; i < 300 && visible_windows_of(overlay[0]).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  close_overlay_window();
  EXPECT_FALSE(process_is_running(overlay[0])) << "the overlay browser closed on its WM_CLOSE";

  // The id is taken before closing; afterwards the process could no longer be found by its
  // profile.
  const auto main = find_profile_processes(browser_profile_dir(kAppProfile, "chrome.exe"), true);
  ASSERT_EQ(main.size(), 1u);
  close_app_window();
  // close_app_window does not wait for the browser to exit, so the test polls here;
  // close_overlay_window waits by itself and was checked at once.
  for (int i = 0; i < 300 && process_is_running(main[0]); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(process_is_running(main[0]));
  EXPECT_FALSE(find_app_window());
  restore();
}
#endif

}  // namespace
}  // namespace norvane
