// The real window facilities, one implementation per target; only win.cpp calls these.
#pragma once

#include "win.h"

namespace norvane::native {

std::optional<std::uint32_t> foreground_window_pid();
std::string foreground_window_title();
std::optional<WindowHandle> find_main_window(std::uint32_t pid);
std::optional<std::string> window_monitor_info(WindowHandle window);
std::vector<WindowHandle> visible_windows_of(std::uint32_t pid);
std::set<std::uint32_t> processes_with_visible_windows();
void post_window_close(WindowHandle window);
void message_box(const std::string& text, const std::string& caption);

}  // namespace norvane::native
