// The quit sequence.
#include "quit.h"

#include <cstdio>
#include <cstdlib>

#include "clock.h"
#include "instance.h"
#include "shellhooks.h"

namespace tervalune {

namespace {

void run_step(const std::function<void()>& step) {
  if (!step) return;
  try {
    step();
  } catch (...) {
    // A failed step is not reported; the sequence goes on.
  }
}

}  // namespace

QuitHooks& quit_hooks() {
  static QuitHooks hooks;
  return hooks;
}

void run_quit_steps(bool close_app_window) {
  const QuitHooks& q = quit_hooks();
  run_step(q.restore_timer_resolution);
  run_step(q.restore_stream_affinity);
  run_step(delete_own_instance_file);
  run_step(q.restore_game_session);
  run_step(q.repair_usosvc);
  run_step(q.stop_presentmon_readers);
  run_step(q.end_presentmon);
  run_step(q.close_lhm);
  run_step(q.etw_stop_cpu_session);
  if (close_app_window) run_step(shell_hooks().close_app_window);
  run_step(shell_hooks().close_overlay_window);
  run_step(shell_hooks().tray_close);
  norvane::clock().sleep_secs(0.4);
}

void quit_app(bool close_app_window) {
  run_quit_steps(close_app_window);
  std::fflush(nullptr);
  // Other threads still run: no static destructors, the process simply ends.
  std::_Exit(0);
}

}  // namespace tervalune
