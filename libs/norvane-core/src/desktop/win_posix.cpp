// Window lookups on Linux: the program runs without a desktop there, so no window is ever found,
// and a message box goes to the log and to standard error.
#include "norvane-core/desktop/win.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/console.h"

namespace norvane {

std::optional<std::uint32_t> WindowSystem::foreground_pid() { return std::nullopt; }
std::string WindowSystem::foreground_title() { return ""; }
std::optional<WindowHandle> WindowSystem::main_window(std::uint32_t) { return std::nullopt; }
std::optional<std::string> WindowSystem::monitor_info(WindowHandle) { return std::nullopt; }
std::vector<WindowHandle> WindowSystem::visible_windows(std::uint32_t) { return {}; }
std::set<std::uint32_t> WindowSystem::pids_with_windows() { return {}; }
void WindowSystem::post_close(WindowHandle) {}

void WindowSystem::message_box(const std::string& text, const std::string& caption) {
  log_line(caption + ": " + text);
  write_stderr(caption + ": " + text + "\n");
}

}  // namespace norvane
