// Window lookups on Linux: the program runs without a desktop there, so no window is ever found,
// and a message box goes to the log and to standard error.
#include "console.h"
#include "datadir.h"
#include "win_native.h"

namespace norvane::native {

std::optional<std::uint32_t> foreground_window_pid() { return std::nullopt; }
std::string foreground_window_title() { return ""; }
std::optional<WindowHandle> find_main_window(std::uint32_t) { return std::nullopt; }
std::optional<std::string> window_monitor_info(WindowHandle) { return std::nullopt; }
std::vector<WindowHandle> visible_windows_of(std::uint32_t) { return {}; }
std::set<std::uint32_t> processes_with_visible_windows() { return {}; }
void post_window_close(WindowHandle) {}

void message_box(const std::string& text, const std::string& caption) {
  log_line(caption + ": " + text);
  write_stderr(caption + ": " + text + "\n");
}

}  // namespace norvane::native
