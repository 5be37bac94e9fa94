// Windows has the real repair programs.
#include "norvane-standins/repairstandin.h"

namespace norvane {

void install_repair_stand_in() {}

}  // namespace norvane
