// The quit sequence.
#include "shell/quit.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/engine_tick.h"
#include "engine/sensors.h"
#include "frames/presentmon.h"
#include "session/gamesession.h"
#include "session/liveboost.h"
#include "session/streamprio.h"
#include "shell/instance.h"
#include "slimming/winslim.h"
#include "norvane-core/desktop/appwin.h"
#include "norvane-core/desktop/tray.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"

namespace tervalune {

namespace {

// A failed step is not reported; the sequence goes on.
template <class Step>
void run_step(Step step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

void run_quit_steps(bool close_app_window) {
  // 1. The timer resolution, 2. the stream programs' affinity masks go back.
  run_step(restore_timer_resolution);
  run_step(restore_stream_affinity);
  // 3. The instance file, when it is this process's.
  run_step(delete_own_instance_file);
  // 4. Slowed applications come back and "apps_frenadas.json" goes.
  run_step(restore_game_session);
  // 5. Paused services and the Windows Update services.
  run_step(repair_usosvc);
  // Before the captures end, the engine thread finishes its tick and starts no capture any more.
  run_step(stop_engine);
  // 6. The PresentMon readers stop and start no new run; the start-up clean-up starts no new
  //    helper and the one it runs ends.
  const std::uint32_t own_pid = norvane::current_process_id();
  run_step(stop_presentmon_readers);
  run_step([&] { end_leftover_cleanup(own_pid); });
  // 7. The PresentMon this program started and the process list (the LibreHardwareMonitor this
  //    program started is read at step 10).
  const std::uint32_t presentmon_pid = presentmon_process_id();
  std::vector<norvane::ProcessInfo> processes;
  run_step([&] { processes = norvane::list_processes_nt(); });
  // 8. The capture sessions end.
  run_step(end_presentmon_sessions);
  // 9. The PresentMon processes this program started end.
  run_step([&] { end_own_presentmon_processes(processes, own_pid, presentmon_pid); });
  // 10. LibreHardwareMonitor started by this program closes.
  run_step([&] { close_own_lhm(processes); });
  // 11. The processor-sampling event-tracing session.
  run_step([] { norvane::etw_stop_cpu_session(); });
  // 12. The app window's close message (only when asked; POST /api/quit leaves it to the page).
  if (close_app_window) run_step(norvane::close_app_window);
  // 13. The overlay window, 14. the tray icon.
  run_step(norvane::close_overlay_window);
  run_step(norvane::tray_close);
  norvane::clock().sleep_secs(0.4);
}

void quit_app(bool close_app_window) {
  run_quit_steps(close_app_window);
  std::fflush(nullptr);
  // Other threads still run: no static destructors, the process simply ends.
  std::_Exit(0);
}

}  // namespace tervalune
