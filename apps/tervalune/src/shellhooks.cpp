// Desktop hooks and their log-only fallbacks.
#include "shellhooks.h"

#include "console.h"
#include "datadir.h"

namespace tervalune {

// Built on first use, so a module may fill the hooks during start without depending on the order
// in which globals are initialised.
ShellHooks& shell_hooks() {
  static ShellHooks hooks;
  return hooks;
}

void shell_message_box(const std::string& text, const std::string& title) {
  // An empty std::function would throw if called, hence the test; the return skips the fallback.
  if (shell_hooks().message_box) return shell_hooks().message_box(text, title);
  norvane::log_line(title + ": " + text);
  norvane::write_stderr(title + ": " + text + "\n");
}

void shell_set_app_url(const std::string& url) {
  if (shell_hooks().set_app_url) shell_hooks().set_app_url(url);
}

void shell_show_app_window() {
  if (shell_hooks().show_app_window) return shell_hooks().show_app_window();
  norvane::log_line("Mostrar la ventana: todavía no hay ventana de la aplicación.");
}

}  // namespace tervalune
