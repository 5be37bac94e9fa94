// Linux has no Task Scheduler: the stand-in answers for it.
#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-standins/taskstandin.h"

namespace norvane {

void install_task_scheduler_stand_in() {
  static TaskSchedulerStandIn stand_in;
  static std::once_flag once;
  std::call_once(once, [] {
    set_command_runner(&stand_in);
    log_line("Linux: tareas programadas guardadas por el sustituto en tareas_programadas.json.");
  });
}

void seed_task_stand_in(const std::vector<std::string>& paths) { seed_task_table(paths); }

}  // namespace norvane
