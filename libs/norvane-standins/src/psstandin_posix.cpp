// Linux has no PowerShell: the stand-in answers the scripts it knows.
#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-standins/psstandin.h"

namespace norvane {

void install_powershell_stand_in() {
  static std::once_flag once;
  std::call_once(once, [] {
    static PowerShellStandIn stand_in(&command_runner());
    set_command_runner(&stand_in);
    log_line("Linux: dispositivos, adaptadores, exclusiones de Windows Defender e inventario del equipo (leído de /proc y /sys) respondidos por el sustituto de PowerShell (powershell_estado.json).");
  });
}

}  // namespace norvane
