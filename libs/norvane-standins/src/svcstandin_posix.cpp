// Linux has no Windows services: the stand-in answers for them and records the process tools.
#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-standins/svcstandin.h"

namespace norvane {

void install_service_stand_in() {
  static std::once_flag once;
  std::call_once(once, [] {
    static ServiceStandIn stand_in(&command_runner());
    set_command_runner(&stand_in);
    register_service_image_paths();
    log_line("Linux: servicios de Windows respondidos por el sustituto (servicios_locales.json); taskkill, wsl, logman y explorer solo se anotan, ningún proceso real se cierra.");
  });
}

void seed_service_stand_in(const std::vector<ServiceSeed>& services) { seed_service_table(services); }

}  // namespace norvane
