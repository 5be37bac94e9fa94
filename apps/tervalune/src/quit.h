// The quit sequence: the program's one way to end while it runs. It undoes what was changed for a
// game session, ends the outside tools the program started, closes its windows and exits with 0.
// Called from the tray's exit item, POST /api/quit and the end of an update install, always on a
// thread of its own. The steps of other subsystems are hooks they fill at start; an empty hook is
// skipped.
#pragma once

#include <functional>

namespace tervalune {

struct QuitHooks {
  std::function<void()> restore_timer_resolution;   // 1
  std::function<void()> restore_stream_affinity;    // 2
  std::function<void()> restore_game_session;       // 4: slowed processes back, "apps_frenadas.json" gone
  std::function<void()> repair_usosvc;              // 5
  std::function<void()> stop_presentmon_readers;    // 6
  std::function<void()> end_presentmon;             // 7–9: capture sessions and own PresentMon processes
  std::function<void()> close_lhm;                  // 10
  std::function<void()> etw_stop_cpu_session;       // 11
};

// Filled once at start, before any thread can quit.
QuitHooks& quit_hooks();

// Every step but the exit, in order; no step's failure stops the next.
void run_quit_steps(bool close_app_window);
// The whole sequence; does not return (exit code 0).
[[noreturn]] void quit_app(bool close_app_window);

}  // namespace tervalune
