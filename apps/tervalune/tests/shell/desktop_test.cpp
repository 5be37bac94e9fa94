/*
 * Exercises the desktop side of the program's start against fakes: the overlay, its hotkey and the
 * crosshair window, the tray with its menu and balloons, and the browser window. A FakeOverlay is
 * either passed straight to the start function or installed with set_overlay_module, which is how
 * the tray's commands find it. The tray tests share a fixture that swaps the tray host, the
 * application folder, the clock and the command runner before any start call. Several of these
 * replacements are process-wide, so the reset registered at the bottom drops the installed module
 * between tests. On Linux one further test runs the built program with a real Chromium and reads
 * its open pages.
 */
#include "shell/desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "api/http.h"
#include "shell/autostart.h"
#include "norvane-core/desktop/appwin.h"
#include "built_program.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "desktop_support.h"
#include "norvane-core/net/loopback.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/numtext.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/desktop/tray.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using namespace std::chrono_literals;
using norvane::testing::ScopedFakeClock;
using norvane::testing::ScratchDir;

// The overlay module's operations, recorded in the order the start calls them.
struct FakeOverlay : OverlayModule {
  // Held for calls and paints only: the layered window may be painting while the test reads the
  // count.
  std::mutex m;
  std::vector<std::string> calls;
  Json overlay_settings = Json::object();
  Json crosshair_settings = Json::object();
  // The argument exactly as start_crosshair passed it, so a test can tell an object from the null
  // of a missing member.
  Json crosshair_seen;
  // Stays empty until a save happens, so has_value() tells whether the start wrote settings at
  // all.
  std::optional<Json> saved;
  // Three states: empty means no result was reported, false a registration that failed, true one
  // that worked.
  std::optional<bool> hotkey_registered;
  bool on = false;
  bool moving = false;
  bool overlay_exists = false, crosshair_exists = false;
  int toggles = 0, crosshair_toggles = 0, paints = 0;
  std::shared_ptr<norvane::HotkeyBinding> overlay_hotkey, crosshair_hotkey;
  std::optional<norvane::HotkeyResult> crosshair_outcome;
  norvane::LayeredWindowHandle window;

  void note(std::string c) {
    std::lock_guard l(m);
    calls.push_back(std::move(c));
  }
  void publish_overlay_state(const EngineHandle&, std::shared_ptr<norvane::HotkeyBinding> hotkey) override {
    note("publish_overlay_state");
    // Shares ownership of the binding, so the test can read its name, run its callback and stop it
    // after the start has returned.
    overlay_hotkey = hotkey;
    overlay_exists = true;
  }
  bool overlay_state_exists() override { return overlay_exists; }
  Json load_overlay_settings() override {
    note("load_overlay_settings");
    return overlay_settings;
  }
  void save_overlay_settings(const Json& /*loaded*/, const Json& s) override {
    note("save_overlay_settings");
    saved = s;
  }
  void open_overlay_window() override { note("open_overlay_window"); }
  void set_overlay_hotkey_registered(bool r) override {
    note("set_overlay_hotkey_registered");
    hotkey_registered = r;
  }
  void set_overlay_on() override {
    note("set_overlay_on");
    on = true;
  }
  // Either flag is enough; the tray's check mark is tested with each of them alone.
  bool overlay_on_or_moving() override { return on || moving; }
  void toggle_overlay() override { ++toggles; }
  Json read_crosshair_settings(const Json& c) override {
    note("read_crosshair_settings");
    crosshair_seen = c;
    return crosshair_settings;
  }
  void publish_crosshair_state(const EngineHandle&, const Json&) override {
    note("publish_crosshair_state");
    crosshair_exists = true;
  }
  bool crosshair_state_exists() override { return crosshair_exists; }
  void set_crosshair_window(norvane::LayeredWindowHandle w) override {
    note("set_crosshair_window");
    window = w;
  }
  // Counts without calling note(): paints come at times the test does not control, and an entry in
  // calls would upset the exact sequences compared below.
  void paint_crosshair(norvane::LayeredPaintContext&) override {
    std::lock_guard l(m);
    ++paints;
  }
  void set_crosshair_hotkey(std::shared_ptr<norvane::HotkeyBinding> b, const std::optional<norvane::HotkeyResult>& r) override {
    note("set_crosshair_hotkey");
    crosshair_hotkey = b;
    crosshair_outcome = r;
  }
  void toggle_crosshair() override { ++crosshair_toggles; }
  int paint_count() {
    std::lock_guard l(m);
    return paints;
  }
};

// Only the settings are filled in; everything else in the engine keeps its default.
EngineHandle engine_with(Json settings) {
  auto e = std::make_shared<EngineShared>();
  e->settings = std::move(settings);
  return e;
}

TEST(OverlayStart, AnOldCtrlShiftOHotkeyMovesToCtrlShiftLUnlessConfirmed) {
  struct Case {
    const char* name;
    Json hotkey;
    Json settings;
    // The hotkey expected to be written back, or nothing when the start must leave the settings
    // unsaved.
    std::optional<std::string> saved;
  };
  // The confirmation counts only as the boolean true: in the lower-case row ov_hk_o_ok is the
  // number 1, so the hotkey still moves to Ctrl+Shift+L, while the row with true keeps Ctrl +
  // Shift + O.
  const Case cases[] = {
      {"blanks and any case", "Ctrl + Shift + O", Json::object(), "Ctrl+Shift+L"},
      {"lower case", "ctrl+shift+o", Json{{"ov_hk_o_ok", 1}}, "Ctrl+Shift+L"},
      {"confirmed by the player", "Ctrl + Shift + O", Json{{"ov_hk_o_ok", true}}, std::nullopt},
      {"another key", "Ctrl+Shift+P", Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    FakeOverlay overlay;
    // enabled is false in every case, so the check at the end of the loop also shows that moving
    // the hotkey does not switch the overlay on.
    overlay.overlay_settings = Json{{"hotkey", c.hotkey}, {"enabled", false}};
    start_overlay(overlay, engine_with(c.settings));
    EXPECT_EQ(overlay.saved.has_value(), c.saved.has_value()) << c.name;
    if (c.saved) {
      EXPECT_EQ((*overlay.saved)["hotkey"], *c.saved) << c.name;
    }
    ASSERT_TRUE(overlay.overlay_hotkey) << c.name;
    EXPECT_EQ(overlay.overlay_hotkey->name, "overlay");
    EXPECT_TRUE(overlay.hotkey_registered.has_value()) << c.name;
    // Without a desktop the test asks only that some result was reported; that the registration
    // succeeded is checked just where one exists.
    if (!*norvane::testing::no_desktop_reason()) {
      EXPECT_EQ(overlay.hotkey_registered, true) << c.name;
      // The live combination must be the replacement when one was saved and otherwise the
      // original. Both sides are compared in display form, so the blanks in "Ctrl + Shift + O"
      // make no difference.
      EXPECT_EQ(norvane::hotkey_current(*overlay.overlay_hotkey),
                norvane::hotkey_display_form(c.saved.value_or(c.hotkey.get<std::string>())))
          << c.name;
    }
    // The first two cases both end on Ctrl+Shift+L, so each binding has to be released before the
    // next case registers its own.
    norvane::hotkey_stop(*overlay.overlay_hotkey);
    std::this_thread::sleep_for(200ms);  // the registration thread lets the combination go
    EXPECT_FALSE(overlay.on);
  }
}

TEST(OverlayStart, PublishedFirstEmptyHotkeyRegistersNothingEnabledSwitchesOn) {
  FakeOverlay overlay;
  overlay.overlay_settings = Json{{"hotkey", ""}, {"enabled", true}};
  start_overlay(overlay, engine_with(Json::object()));
  // The whole list is compared, so it also proves what is absent: with an empty hotkey there is
  // neither a save nor a set_overlay_hotkey_registered call.
  EXPECT_EQ(overlay.calls, (std::vector<std::string>{"publish_overlay_state", "load_overlay_settings",
                                                     "open_overlay_window", "set_overlay_on"}));
  EXPECT_TRUE(overlay.on);
  // The binding's callback is the overlay's toggle.
  overlay.overlay_hotkey->callback();
  EXPECT_EQ(overlay.toggles, 1);
}

TEST(CrosshairStart, ADisabledCrosshairGetsItsWindowButNoWake) {
  for (bool enabled : {false, true}) {
    // A layered window paints for the rest of the process, so its owner must live as long.
    auto& overlay = *new FakeOverlay;
    overlay.crosshair_settings = Json{{"enabled", enabled}, {"hotkey", ""}};
    // Only the crosshair member should reach read_crosshair_settings, so the size of 12 has to
    // come back without the settings around it.
    auto engine = engine_with(Json{{"crosshair", {{"size", 12}}}});
    start_crosshair(overlay, engine);
    EXPECT_EQ(overlay.crosshair_seen, (Json{{"size", 12}}));
    EXPECT_EQ(overlay.calls, (std::vector<std::string>{"read_crosshair_settings", "publish_crosshair_state",
                                                       "set_crosshair_window", "set_crosshair_hotkey"}));
    ASSERT_TRUE(overlay.window);
    ASSERT_TRUE(overlay.crosshair_hotkey);
    EXPECT_EQ(overlay.crosshair_hotkey->name, "mira");
    EXPECT_FALSE(overlay.crosshair_outcome) << "an empty hotkey registers nothing";
    if (!overlay.window->hwnd.load()) continue;  // no desktop to make the window on
    std::this_thread::sleep_for(250ms);  // well before the 500 ms timer
    // At 250 ms the timer has not fired yet, so a paint counted here can only come from an
    // explicit wake, which an enabled crosshair gets and a disabled one does not.
    EXPECT_EQ(overlay.paint_count() > 0, enabled) << (enabled ? "enabled: woken at once" : "disabled: no wake");
  }
  // Left allocated for the same reason as the ones in the loop: its window may go on painting
  // after the test ends.
  auto& none = *new FakeOverlay;
  start_crosshair(none, engine_with(Json::object()));
  EXPECT_EQ(none.crosshair_seen, Json(nullptr)) << "no crosshair member reads as nothing";
}

// Stands in for the system tray. Starting it only counts, and posting moves the pending notice
// into balloons, so tests read the text a user would have seen; a post with nothing pending
// records nothing and still reports success.
struct FakeTray : norvane::TrayHost {
  std::mutex m;
  int starts = 0;
  std::vector<std::pair<std::string, std::string>> balloons;
  void start(const norvane::TrayConfig&) override { ++starts; }
  bool post_notice() override {
    std::lock_guard l(m);
    if (auto n = norvane::tray_take_notice()) balloons.push_back(*n);
    return true;
  }
  void close() override {}
};

// Gives each tray test a scratch application folder, a fake tray, a fake clock and scripted
// command results. The scoped runner is declared after the runner it points to, so it is destroyed
// first and never refers to a dead object.
class TrayStart : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir.path());
    norvane::set_tray_host_for_tests(&tray);
    // The menu's "start with Windows" line asks the task scheduler: no task unless a test says so.
    runner.rules.push_back({[](const norvane::CommandSpec& c) { return c.program == norvane::system_tool("schtasks"); },
                            norvane::CommandOutput{1, "ERROR: The system cannot find the file specified."}});
  }
  ScratchDir dir;
  FakeTray tray;
  ScopedFakeClock clock;
  norvane::testing::ScriptedRunner runner;
  norvane::testing::ScopedRunner scoped{&runner};
};

TEST_F(TrayStart, ItemsThenTheTrayThenTheBalloon300msLater) {
  FakeOverlay overlay;
  overlay.overlay_exists = overlay.crosshair_exists = true;
  // start_tray takes no overlay argument, so the menu's commands and check marks reach the fake
  // through this global.
  set_overlay_module(&overlay);
  // The delay before the balloon runs on the fake clock: its reading grows by 0.3 s during
  // start_tray, and the balloon is already there when the call returns.
  const double before = clock->monotonic_secs();
  ASSERT_TRUE(start_tray(StartOptions{}, Json{{"tray", true}}, 8766));
  EXPECT_NEAR(clock->monotonic_secs() - before, 0.3, 1e-9);
  EXPECT_EQ(tray.starts, 1);
  ASSERT_EQ(tray.balloons.size(), 1u);
  EXPECT_EQ(tray.balloons[0], (std::pair<std::string, std::string>{
                                  "Tervalune está en la bandeja",
                                  "Doble clic en el ícono para abrir la ventana. Clic derecho para el menú y salir."}));
  const auto menu = norvane::tray_menu();
  // Separators are left out, so this list fixes the id, text and order of the entries but not
  // where the dividing lines fall.
  std::vector<std::pair<int, std::string>> lines;
  for (const auto& e : menu)
    if (!e.separator) lines.emplace_back(e.id, e.text);
  EXPECT_EQ(lines, (std::vector<std::pair<int, std::string>>{{1, "Tervalune v2.3.114"},
                                                            {2, "Mostrar Tervalune"},
                                                            {4, "Overlay en el juego"},
                                                            {100, "Mostrar el overlay en ventana"},
                                                            {101, "Encender / apagar mira (Crosshair)"},
                                                            {5, "Abrir al iniciar Windows"},
                                                            {9, "Salir de Tervalune"}}));
  norvane::tray_run_command(4);
  EXPECT_EQ(overlay.toggles, 1);
  norvane::tray_run_command(101);
  // Command 4 has taken effect by the time it returns, but this one is polled for, up to 3000
  // waits of 10 ms, or about 30 seconds.
  for (int i = 0; i < 3000 && overlay.crosshair_toggles == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(overlay.crosshair_toggles, 1);
  // The fake's toggle only counts and leaves on false, so the check mark comes from moving alone.
  // The index used next counts separators, unlike the list above.
  overlay.moving = true;
  EXPECT_TRUE(norvane::tray_menu()[3].checked);
}

TEST_F(TrayStart, AStartWithWindowsHasItsOwnBalloon) {
  StartOptions startup;
  startup.startup = true;
  ASSERT_TRUE(start_tray(startup, Json::object(), 8766));
  ASSERT_EQ(tray.balloons.size(), 1u);
  EXPECT_EQ(tray.balloons[0].first, "Tervalune está listo");
  EXPECT_EQ(tray.balloons[0].second,
            "Se abrió con Windows y espera en la bandeja. Doble clic en el ícono para ver la ventana.");
  EXPECT_FALSE(norvane::tray_menu()[3].checked) << "no overlay state: the line shows unchecked";
  // Builds the menu anew on each call, so a changed answer from the scheduler shows up; a missing
  // line comes back as a blank entry.
  auto autostart_line = [] {
    for (const auto& e : norvane::tray_menu())
      if (e.id == norvane::kTrayAutostart) return e;
    return norvane::TrayMenuEntry{};
  };
  EXPECT_EQ(autostart_line().text, "Abrir al iniciar Windows");
  EXPECT_FALSE(autostart_line().checked) << "no scheduled task";
  // Placed in front because the rule from SetUp matches every schtasks call and would otherwise
  // answer the query first with exit code 1.
  runner.rules.insert(runner.rules.begin(), {[](const norvane::CommandSpec& c) {
                        return c.program == norvane::system_tool("schtasks") && !c.args.empty() && c.args[0] == "/Query";
                      }, norvane::CommandOutput{0, ""}});
  EXPECT_TRUE(autostart_line().checked) << "the task is there";
  // No overlay module is installed in this test, so the command has nothing to toggle and must
  // simply return.
  norvane::tray_run_command(4);  // and does nothing
}

TEST_F(TrayStart, NoTrayMeansNoItemsNoBalloonNoThread) {
  StartOptions no_tray;
  no_tray.no_tray = true;
  EXPECT_FALSE(start_tray(no_tray, Json::object(), 8766));
  EXPECT_FALSE(start_tray(StartOptions{}, Json{{"tray", false}}, 8766));
  EXPECT_EQ(tray.starts, 0);
  EXPECT_TRUE(tray.balloons.empty());
  EXPECT_TRUE(norvane::tray_menu().empty());
  // Comes last because this start succeeds: run earlier, it would fill the menu and the counters
  // that the checks above expect to be empty. The 0 is a number, not a boolean, so the tray stays
  // on.
  EXPECT_TRUE(start_tray(StartOptions{}, Json{{"tray", 0}}, 8766)) << "only the boolean false switches it off";
}

// Offers one browser whose file is accepted without looking at the disk, and whose start fails
// until can_start is set.
struct Browserless : norvane::AppWindowSystem {
  bool can_start = false;
  std::vector<std::vector<std::string>> started;
  std::vector<norvane::BrowserCandidate> browser_candidates() override {
    return {{std::filesystem::path("C:/b/chrome.exe"), "chrome.exe"}};
  }
  bool is_browser_file(const std::filesystem::path&) override { return true; }
  bool start_browser(const std::filesystem::path&, const std::vector<std::string>& args) override {
    // Recorded before the result is returned, so the arguments of a failed start can be checked
    // too.
    started.push_back(args);
    return can_start;
  }
};

TEST_F(TrayStart, TheOverlayWindowItemSaysWhenNoBrowserStarts) {
  Browserless desktop;
  norvane::set_app_window_system_for_tests(&desktop);
  open_overlay_window_cb(8766);
  ASSERT_EQ(desktop.started.size(), 1u);
  // The port given to the callback ends up in the address, and the overlay window gets a profile
  // folder of its own under the data folder.
  EXPECT_EQ(desktop.started[0][0], "--app=http://127.0.0.1:8766/overlay?win=1");
  EXPECT_EQ(desktop.started[0][2], "--user-data-dir=" + norvane::path_to_utf8(norvane::data_dir() / "ventana_overlay_chrome"));
  ASSERT_EQ(tray.balloons.size(), 1u);
  EXPECT_EQ(tray.balloons[0], (std::pair<std::string, std::string>{"Tervalune", "No se pudo abrir la ventana del overlay."}));
  desktop.can_start = true;
  open_overlay_window_cb(8766);
  // Still the single balloon from the failed attempt: a start that works adds none.
  EXPECT_EQ(tray.balloons.size(), 1u);
}

TEST(TrayCallbacks, OverlayCheckedOnlyWithAStateThatShows) {
  // Asked before any module is installed, so the callback has to cope with having none and answer
  // unchecked.
  EXPECT_FALSE(tray_overlay_checked_cb());
  FakeOverlay overlay;
  set_overlay_module(&overlay);
  overlay.on = true;
  EXPECT_FALSE(tray_overlay_checked_cb()) << "no state published yet";
  overlay.overlay_exists = true;
  EXPECT_TRUE(tray_overlay_checked_cb());
  // With the state still published, switching the overlay off is enough to clear the mark.
  overlay.on = false;
  EXPECT_FALSE(tray_overlay_checked_cb());
}

#ifndef _WIN32
// The program as a new user would start it on Linux, with Debian's chromium behind a wrapper that
// runs it headless with a debugging port: the app window is one page of the program's address,
// titled after the product, in a profile of the program's own.
TEST(DesktopProgram, ChromiumShowsThePagesInItsOwnProfile) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed";
  const auto built = testing::built_program();
  ASSERT_TRUE(built) << "the program is not in the program folder: build the tervalune target";
  ScratchDir dir;
  // The program is placed in a scratch folder because its ui and data folders sit beside the
  // executable, so the run leaves the real program folder alone.
  const auto exe = dir.path() / "program" / built->filename();
  std::filesystem::create_directories(exe.parent_path());
  testing::place_program(*built, exe);
  norvane::testing::write_file(exe.parent_path() / "ui" / "index.html",
                               "<!doctype html><title>Tervalune</title><p>__VERSION__</p>");
  // Binding port 0 lets the system choose a free port; the server is then stopped so that the
  // program or the browser can listen there itself.
  auto port_of = [] {
    auto s = bind_http_server(0);
    const auto p = s->port();
    s->stop();
    return p;
  };
  const std::uint16_t devtools = port_of();
  const std::uint16_t port = port_of();
  const auto wrapper = dir.path() / "bin" / "chromium";
  // "$@" hands on the program's own arguments unchanged, including those with blanks, and exec
  // replaces the shell, so no extra process stays between the program and the browser.
  norvane::testing::write_file(wrapper, "#!/bin/sh\nexec /usr/bin/chromium --headless=new --remote-debugging-port=" +
                                            std::to_string(devtools) + " \"$@\"\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  // The wrapper's folder comes first so that a search for chromium finds it before the installed
  // one.
  const std::string path = norvane::path_to_utf8(wrapper.parent_path()) + ":" + norvane::env_var("PATH").value_or("/usr/bin:/bin");
  auto child = testing::start_with_own_processes(exe, {"--no-elevate", "--port", std::to_string(port)}, {"PATH=" + path});
  ASSERT_TRUE(child.started());

  const auto profile = exe.parent_path() / "data" / "ventana_chromium";
  Json pages = Json::array();
  // Asks the debugging port for its list every half second, for up to 40 seconds, and stops early
  // once a single page carries the expected title. A reply that is missing, incomplete or not an
  // array just means another try.
  for (auto end = std::chrono::steady_clock::now() + 40s; std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(500ms);
    auto raw = norvane::loopback_exchange(devtools, "GET /json/list HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 2000);
    if (!raw || raw->find("\r\n\r\n") == std::string::npos) continue;
    auto doc = norvane::parse_json_text(raw->substr(raw->find("\r\n\r\n") + 4));
    if (!doc || !doc->is_array()) continue;
    // Emptied for each good reply, so pages holds the latest list rather than a sum of them; after
    // a timeout, that last list is what the checks below judge and print.
    pages = Json::array();
    for (const auto& t : *doc)
      if (t.value("type", "") == "page") pages.push_back(t);
    if (pages.size() == 1 && pages[0].value("title", "") == "Tervalune") break;
  }
  // Collected while the browser still runs, and everything is ended before the first ASSERT,
  // because a failing ASSERT leaves the test at once and would skip the clean-up.
  const auto browsers = norvane::find_profile_processes(profile, false);
  // The browser outlives the program by design: this test ends both.
  child.kill();
  for (auto pid : browsers) norvane::kill_process(pid);

  ASSERT_EQ(pages.size(), 1u) << pages.dump();
  EXPECT_EQ(pages[0].value("url", ""), "http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(pages[0].value("title", ""), "Tervalune");
  EXPECT_TRUE(std::filesystem::is_directory(profile));
  EXPECT_FALSE(browsers.empty()) << "the browser's processes use the program's profile folder";
}
#endif

}  // namespace
}  // namespace tervalune

// What this module keeps for the whole process is forgotten after every test of the program.
namespace TVN_TEST_NS {
// Initialising this constant registers the reset before any test runs. It matters because tests
// install a FakeOverlay from their own stack, and the module pointer would otherwise outlive it.
const bool kModuleReset = norvane::testing::register_test_reset([] {
  tervalune::set_overlay_module(nullptr);
});
}  // namespace
