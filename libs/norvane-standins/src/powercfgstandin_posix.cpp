// Linux has no powercfg: the stand-in answers for it.
#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-standins/powercfgstandin.h"

namespace norvane {

void install_powercfg_stand_in() {
  static std::once_flag once;
  std::call_once(once, [] {
    static PowercfgStandIn stand_in(&command_runner());
    set_command_runner(&stand_in);
    log_line("Linux: planes de energía guardados por el sustituto de powercfg en powercfg_estado.json.");
  });
}

}  // namespace norvane
