// Linux has no Windows repair programs: the stand-in answers them.
#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-standins/repairstandin.h"

namespace norvane {

void install_repair_stand_in() {
  static std::once_flag once;
  std::call_once(once, [] {
    static RepairStandIn stand_in(&command_runner());
    set_command_runner(&stand_in);
    log_line("Linux: ipconfig, netsh, dism y sfc respondidos por el sustituto (reparacion_local.json); no se cambia nada del equipo.");
  });
}

}  // namespace norvane
