/*
 * Drives the tray menu and its notices, mostly through a fake host, so menu lines, commands and
 * the notice slot are checked without a real tray. tray_start takes a TrayConfig whose callbacks
 * change counters and flags in Calls; tray_run_command then plays the part of a click, and
 * tray_menu gives the resulting lines. Some callbacks run on other threads, so tests poll with
 * `eventually` before reading their counters. Notices pass through a single slot that
 * tray_take_notice empties. The platform tests at the end use no fake: elsewhere balloons go to
 * the log, on Windows a hidden window takes them.
 */
#include "norvane-core/desktop/tray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "norvane-core/files/datadir.h"
#include "desktop_support.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

using namespace std::chrono_literals;

// Up to a minute by default: the tray's thread and window come up slowly under Wine on a loaded machine.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 60s) {
  for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more look after the deadline, so a condition that came true during the last sleep still
  // counts.
  return cond();
}

// Records what reaches the platform side; notices wait in the slot until a test delivers them.
struct FakeHost : TrayHost {
  std::atomic<int> starts{0};
  std::atomic<int> posts{0};
  std::atomic<int> closes{0};
  void start(const TrayConfig&) override { ++starts; }
  bool post_notice() override {
    ++posts;
    return true;
  }
  void close() override { ++closes; }
};

struct Calls {
  std::atomic<int> show{0}, hide{0}, quit{0}, overlay{0}, item_a{0}, item_b{0};
  std::atomic<bool> autostart{false};
  std::atomic<bool> overlay_on{true};
  std::atomic<std::thread::id> hide_thread{};
};

// The callbacks hold a reference to `c`, so the Calls object has to outlive their use by the tray.
TrayConfig config_for(Calls& c, bool with_overlay = true) {
  TrayConfig cfg;
  cfg.app_name = "Tervalune";
  cfg.title_line = "Tervalune v2.3.114";
  cfg.icon_path = "missing.ico";
  // The application's words, one of each line.
  cfg.words.show = "Ver Tervalune";
  cfg.words.hide = "Esconder";
  cfg.words.overlay = "Capa del juego";
  cfg.words.autostart = "Con el sistema";
  cfg.words.quit = "Cerrar Tervalune";
  cfg.show = [&c] { ++c.show; };
  cfg.hide = [&c] {
    // The id is stored before the count goes up, so a test that has seen `hide` reach 1 reads the
    // thread of that very call.
    c.hide_thread = std::this_thread::get_id();
    ++c.hide;
  };
  // Answers false throughout, so when a test sees the window counted as shown, that came from
  // tray_set_window_shown or a command and not from here.
  cfg.window_shown = [] { return false; };
  cfg.autostart_get = [&c] { return c.autostart.load(); };
  cfg.autostart_set = [&c](bool on) {
    c.autostart = on;
    return std::string(on ? "Inicio con Windows activado." : "Inicio con Windows desactivado.");
  };
  cfg.quit = [&c] { ++c.quit; };
  // Without these two callbacks the menu has no overlay line and command 4 does nothing.
  if (with_overlay) {
    cfg.overlay_state = [&c] { return c.overlay_on.load(); };
    cfg.overlay_toggle = [&c] { ++c.overlay; };
  }
  return cfg;
}

std::vector<std::pair<int, std::string>> ids_and_texts(const std::vector<TrayMenuEntry>& menu) {
  std::vector<std::pair<int, std::string>> out;
  // Separators carry id 0 and get a dash as text, so the whole menu can be compared as one list.
  for (const auto& e : menu) out.emplace_back(e.id, e.separator ? "—" : e.text);
  return out;
}

TEST(TrayMenu, ExtraItemsSitBetweenTheOverlayLineAndTheAutostartLine) {
  FakeHost host;
  set_tray_host_for_tests(&host);
  Calls calls;
  // One item is added before the start and one after it. Both must appear, with ids counting up
  // from 100 in the order they were added.
  tray_add_menu_item("Mostrar el overlay en ventana", [&calls] { ++calls.item_a; });
  ASSERT_TRUE(tray_start(config_for(calls)));
  tray_add_menu_item("Encender / apagar mira (Crosshair)", [&calls] { ++calls.item_b; });
  const auto menu = tray_menu();
  const std::vector<std::pair<int, std::string>> want = {
      {1, "Tervalune v2.3.114"},
      {0, "—"},
      {2, "Ver Tervalune"},
      {4, "Capa del juego"},
      {100, "Mostrar el overlay en ventana"},
      {101, "Encender / apagar mira (Crosshair)"},
      {5, "Con el sistema"},
      {0, "—"},
      {9, "Cerrar Tervalune"},
  };
  EXPECT_EQ(ids_and_texts(menu), want);
  EXPECT_TRUE(menu[0].grayed);
  EXPECT_TRUE(menu[3].checked) << "the overlay line is checked while the overlay shows";
  EXPECT_FALSE(menu[6].checked);
  EXPECT_EQ(host.starts.load(), 1);

  tray_run_command(101);
  tray_run_command(100);
  tray_run_command(102);  // past the list: nothing
  tray_run_command(0);
  tray_run_command(1);
  // The added items run on another thread and have to be awaited, unlike the overlay toggle below,
  // which is done when tray_run_command returns.
  EXPECT_TRUE(eventually([&] { return calls.item_a == 1 && calls.item_b == 1; }));
  tray_run_command(4);
  EXPECT_EQ(calls.overlay.load(), 1) << "the overlay toggle runs on the tray thread itself";
  tray_run_command(9);
  EXPECT_TRUE(eventually([&] { return calls.quit == 1; }));

  EXPECT_FALSE(tray_start(config_for(calls))) << "a second start is discarded";
  EXPECT_EQ(host.starts.load(), 1);
}

TEST(TrayMenu, ShowAndHideFlipTheLineAtOnce) {
  FakeHost host;
  set_tray_host_for_tests(&host);
  Calls calls;
  ASSERT_TRUE(tray_start(config_for(calls, false)));
  tray_set_window_shown(true);
  auto menu = tray_menu();
  EXPECT_EQ(menu[2].id, kTrayHide);
  EXPECT_EQ(menu[2].text, "Esconder");
  EXPECT_EQ(menu[3].id, kTrayAutostart) << "no overlay line without an overlay state";
  // Command 3 is the hide line. The menu must already offer "show" when the call returns, although
  // the hide callback itself may still be on its way.
  tray_run_command(3);
  menu = tray_menu();
  EXPECT_EQ(menu[2].text, "Ver Tervalune") << "before the watch's next check";
  EXPECT_TRUE(eventually([&] { return calls.hide == 1; }));
  EXPECT_NE(calls.hide_thread.load(), std::this_thread::get_id());
  // Command 2 marks the window as shown by itself, even though the config's window_shown keeps
  // answering false.
  tray_run_command(2);
  EXPECT_TRUE(tray_window_shown());
  EXPECT_TRUE(eventually([&] { return calls.show == 1; }));
  tray_run_command(4);
  EXPECT_EQ(calls.overlay.load(), 0);
}

TEST(TrayNotices, TwoQuickNoticesShowOnlyTheSecond) {
  FakeHost host;
  set_tray_host_for_tests(&host);
  tray_notify("Uno", "primero");
  tray_notify("Dos", "segundo");
  // Each notice wakes the host, even though the second text has already replaced the first in the
  // slot.
  EXPECT_EQ(host.posts.load(), 2);
  EXPECT_EQ(tray_take_notice(), (std::pair<std::string, std::string>{"Dos", "segundo"}));
  EXPECT_FALSE(tray_take_notice()) << "the second wake finds the slot empty";
}

TEST(TrayNotices, TheAutostartItemTogglesAndSaysWhatHappened) {
  FakeHost host;
  set_tray_host_for_tests(&host);
  Calls calls;
  ASSERT_TRUE(tray_start(config_for(calls)));
  tray_run_command(5);
  // The notice's text is what autostart_set returned, so once the post is seen the flag has been
  // changed and can be read without another wait.
  ASSERT_TRUE(eventually([&] { return host.posts == 1; }));
  EXPECT_TRUE(calls.autostart.load());
  EXPECT_EQ(tray_take_notice(), (std::pair<std::string, std::string>{"Tervalune", "Inicio con Windows activado."}));
  const auto menu = tray_menu();
  const auto line = std::find_if(menu.begin(), menu.end(), [](const auto& e) { return e.id == kTrayAutostart; });
  ASSERT_NE(line, menu.end());
  // The tick follows autostart_get, which now reads the flag that the command switched on.
  EXPECT_TRUE(line->checked);
}

TEST(TrayClassName, BlanksRemoved) { EXPECT_EQ(tray_class_name("Terva lune App"), "TervaluneAppTray"); }

#ifndef _WIN32
TEST(TrayStandIn, BalloonsGoToTheLogUntilTheTrayCloses) {
  testing::ScratchDir dir;
  set_app_dir_for_tests(dir.path());
  Calls calls;
  tray_notify("Antes", "sin bandeja");  // no tray window yet: it waits and is not shown
  ASSERT_TRUE(tray_start(config_for(calls)));
  tray_notify("Tervalune está en la bandeja", "Doble clic en el ícono para abrir la ventana.");
  // Reads the file afresh at each call; a log that cannot be read counts as empty, so polling can
  // start before the first line is written.
  auto log = [&] { return read_file_bytes(log_path()).value_or(""); };
  ASSERT_TRUE(eventually([&] { return log().find("Doble clic") != std::string::npos; }));
  EXPECT_NE(log().find("Bandeja (sustituto), aviso: Tervalune está en la bandeja — Doble clic en el ícono para abrir la ventana.\n"),
            std::string::npos);
  EXPECT_EQ(log().find("sin bandeja"), std::string::npos);
  tray_close();
  tray_notify("Después", "cerrada");
  // Absence cannot be polled for, so the test leaves time for a wrong line to arrive before
  // looking.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log().find("cerrada"), std::string::npos);
}
#else
TEST(TrayWindow, TheHiddenWindowTakesNoticesAndCloses) {
  SKIP_WITHOUT_DESKTOP();
  Calls calls;
  ASSERT_TRUE(tray_start(config_for(calls)));
  HWND hwnd = nullptr;
  // The class name is the one tray_class_name builds: the app name without blanks, then "Tray".
  // The condition also stores the handle for the checks below.
  ASSERT_TRUE(eventually([&] { return (hwnd = FindWindowW(L"TervaluneTray", L"Tervalune")) != nullptr; }));
  EXPECT_FALSE(IsWindowVisible(hwnd));
  // The window can be found a moment before the tray thread keeps its handle, and a notice posted in
  // that moment waits unseen: post again until the window has taken one.
  EXPECT_TRUE(eventually([] {
    tray_notify("Tervalune está en la bandeja", std::string(400, 'x'));  // longer than the balloon field
    // Two seconds for the window to empty the slot; if it has not, the outer wait sends the notice
    // again.
    return eventually([] { return !tray_notice_waiting(); }, 2s);
  })) << "the window takes the notice";
  tray_close();
  EXPECT_TRUE(eventually([&] { return !IsWindow(hwnd); }));
}
#endif

}  // namespace
}  // namespace norvane
