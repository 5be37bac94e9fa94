// The quit sequence: the program's one way to end while it runs. It undoes what was changed for a
// game session, ends the outside tools the program started, closes its windows and exits with 0.
// Called from the tray's exit item, POST /api/quit and the end of an update install, always on a
// thread of its own. Each step calls its owning module; no step's failure stops the next.
#pragma once

namespace tervalune {

// Every step but the exit, in order.
void run_quit_steps(bool close_app_window);
// The whole sequence; does not return (exit code 0).
[[noreturn]] void quit_app(bool close_app_window);

}  // namespace tervalune
