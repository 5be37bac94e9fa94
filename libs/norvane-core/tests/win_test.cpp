/*
 * Checks the choice of a process's main window, the window lookups where no window exists, and the
 * replaceable window layer behind them. The choice is tested on made-up candidates, so it needs no
 * desktop. Where there is none, message boxes are expected in the log file; with a fake installed,
 * they and the main-window lookup go to the fake instead.
 */
#include "win.h"

#include <gtest/gtest.h>

#include "datadir.h"
#include "processes.h"
#include "test_support.h"

namespace norvane {
namespace {

// Makes a distinct handle from a small number; the tests only compare it, and no real window
// stands behind it.
WindowHandle h(int n) { return reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(n)); }

WindowCandidate shown(int id, long l, long t, long r, long b) {
  WindowCandidate c;
  c.window = h(id);
  c.visible = true;
  c.has_rect = true;
  c.left = l;
  c.top = t;
  c.right = r;
  c.bottom = b;
  return c;
}

TEST(PickMainWindow, LargestVisibleNotMinimisedWindow) {
  auto minimised = shown(9, 0, 0, 4000, 4000);
  minimised.minimised = true;
  auto hidden = shown(8, 0, 0, 4000, 4000);
  hidden.visible = false;
  auto no_rect = shown(7, 0, 0, 4000, 4000);
  no_rect.has_rect = false;
  struct Case {
    const char* name;
    std::vector<WindowCandidate> windows;
    std::optional<WindowHandle> want;
  };
  // A 1920 by 1080 window beats one of 200 by 100. For the negative extents, -100 times -100 would
  // give 10000 and beat the 2 by 2 window if the sides were not cut to 0 before multiplying.
  const std::vector<Case> cases = {
      {"tool window and main window", {shown(1, 0, 0, 200, 100), shown(2, 10, 10, 1930, 1090)}, h(2)},
      {"first of equal windows", {shown(1, 0, 0, 100, 100), shown(2, 50, 50, 150, 150)}, h(1)},
      {"only minimised, hidden or unreadable", {minimised, hidden, no_rect}, std::nullopt},
      {"area 0 is never chosen", {shown(1, 5, 5, 5, 500)}, std::nullopt},
      {"negative extents count as 0", {shown(1, 100, 100, 0, 0), shown(2, 0, 0, 2, 2)}, h(2)},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_main_window(c.windows), c.want) << c.name;
}

TEST(WindowLookups, AnswerWithoutFailingWhereThereIsNoWindow) {
  // The test process shows no window on either target (Linux has no desktop; the Windows tests
  // run without one).
  EXPECT_FALSE(find_main_window(current_process_id()));
  EXPECT_TRUE(visible_windows_of(current_process_id()).empty());
  EXPECT_EQ(processes_with_visible_windows().count(current_process_id()), 0u);
  (void)foreground_window_title();
  if (auto pid = foreground_window_pid()) {
    EXPECT_NE(*pid, 0u);
  }
}

#ifndef _WIN32
TEST(MessageBox, WithoutADesktopGoesToTheLog) {
  testing::ScratchDir dir;
  // This has to come before the message, as the log is looked up in the data folder afterwards.
  set_app_dir_for_tests(dir.path());
  message_box("No se pudo abrir el servidor local de Tervalune (puertos ocupados).", "Tervalune");
  const auto log = read_file_bytes(data_dir() / "tervalune.log");
  ASSERT_TRUE(log);
  // Only the part from the caption on is matched, so whatever the log line starts with is left
  // open.
  EXPECT_NE(log->find(" Tervalune: No se pudo abrir el servidor local de Tervalune (puertos ocupados).\n"),
            std::string::npos);
  EXPECT_FALSE(foreground_window_pid());
  EXPECT_EQ(foreground_window_title(), "");
  EXPECT_FALSE(window_monitor_info(nullptr));
}
#endif

TEST(WindowSeam, AFakeAnswersTheLookupsAndTakesTheMessageBox) {
  struct Fake : WindowSystem {
    std::vector<std::pair<std::string, std::string>> boxes;
    std::optional<WindowHandle> main_window(std::uint32_t pid) override { return pid == 42 ? std::optional(h(5)) : std::nullopt; }
    void message_box(const std::string& text, const std::string& caption) override { boxes.emplace_back(text, caption); }
  } fake;
  // The fake is a local object installed by address, so it must be taken out again before the test
  // returns.
  set_window_system_for_tests(&fake);
  EXPECT_EQ(find_main_window(42), h(5));
  EXPECT_FALSE(find_main_window(43));
  message_box("texto", "Tervalune");
  // Removed before the ASSERT below, which leaves the test at once when it fails and would skip
  // any later cleanup.
  set_window_system_for_tests(nullptr);
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].second, "Tervalune");
}

}  // namespace
}  // namespace norvane
