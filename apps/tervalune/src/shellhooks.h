// The desktop side of the shell that the start, the single-instance check, the quit sequence and
// the routes reach: message boxes, the browser app window, the overlay window, links, the tray.
// Those facilities belong to their own modules, which fill these hooks at start; a hook that is
// not filled does nothing visible but a log line (the message box also writes standard error).
#pragma once

#include <functional>
#include <string>

namespace tervalune {

struct ShellHooks {
  std::function<void(const std::string& text, const std::string& title)> message_box;
  std::function<void(const std::string& url)> set_app_url;
  std::function<void()> show_app_window;
  std::function<bool(const std::string& url, bool overlay)> launch_app_window;
  std::function<bool(const std::string& url)> open_url_default;
  std::function<void()> close_app_window;      // close message to the app window when found
  std::function<void()> close_overlay_window;
  std::function<void()> tray_close;
};

// Filled once at start, before any thread reads it.
ShellHooks& shell_hooks();

// Each calls its hook; without one: a log line (and standard error for the message box).
void shell_message_box(const std::string& text, const std::string& title);
void shell_set_app_url(const std::string& url);
void shell_show_app_window();

}  // namespace tervalune
