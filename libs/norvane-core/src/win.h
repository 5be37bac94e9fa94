// Top-level windows: the foreground window, the main window of a process, the monitor a window
// is on, the visible windows of one process or of all processes, and the blocking message box.
// Used to find the program's browser windows, the game's window and the windows of processes
// that are closed. Stateless; a lookup that cannot be made gives nothing, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace norvane {

// The system's handle of a top-level window (opaque outside the platform layer).
using WindowHandle = void*;

std::optional<std::uint32_t> foreground_window_pid();
std::string foreground_window_title();
// Among the visible, not minimised windows of the process, the one with the largest area.
std::optional<WindowHandle> find_main_window(std::uint32_t pid);
// The device name of the monitor nearest to the window.
std::optional<std::string> window_monitor_info(WindowHandle window);
// Every visible top-level window of the process (the windows to ask to close).
std::vector<WindowHandle> visible_windows_of(std::uint32_t pid);
// Ids of the processes that show a real window: visible, titled, larger than 1 by 1 pixel.
std::set<std::uint32_t> processes_with_visible_windows();
// Asks the window to close, as its close button would.
void post_window_close(WindowHandle window);
// Shows an information message and blocks until it is closed. Where there is no desktop the
// caption and text go to the log and to standard error instead.
void message_box(const std::string& text, const std::string& caption);

// The window facilities that tests replace; every method is the real system (implemented once
// per target).
struct WindowSystem {
  virtual ~WindowSystem() = default;
  virtual std::optional<std::uint32_t> foreground_pid();
  virtual std::string foreground_title();
  virtual std::optional<WindowHandle> main_window(std::uint32_t pid);
  virtual std::optional<std::string> monitor_info(WindowHandle window);
  virtual std::vector<WindowHandle> visible_windows(std::uint32_t pid);
  virtual std::set<std::uint32_t> pids_with_windows();
  virtual void post_close(WindowHandle window);
  virtual void message_box(const std::string& text, const std::string& caption);
};
WindowSystem& window_system();
void set_window_system_for_tests(WindowSystem* fake);  // nullptr restores the real one

// A candidate window in the choice of the main window; the pure rule is shared by the targets.
struct WindowCandidate {
  WindowHandle window = nullptr;
  bool visible = false;
  bool minimised = false;
  bool has_rect = false;
  long left = 0, top = 0, right = 0, bottom = 0;
};
// The largest visible, not minimised window with a readable rectangle; negative extents count as
// 0, the first of equal windows wins and a window of area 0 is never chosen.
std::optional<WindowHandle> pick_main_window(const std::vector<WindowCandidate>& candidates);

}  // namespace norvane
