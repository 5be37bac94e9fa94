// Windows has the real Task Scheduler: nothing stands in for it.
#include "norvane-standins/taskstandin.h"

namespace norvane {

void install_task_scheduler_stand_in() {}

void seed_task_stand_in(const std::vector<std::string>&) {}

}  // namespace norvane
