// Windows has the real repair programs.
#include "repairstandin.h"

namespace norvane {

void install_repair_stand_in() {}

}  // namespace norvane
