// Windows has the real powercfg: nothing stands in for it.
#include "norvane-standins/powercfgstandin.h"

namespace norvane {

void install_powercfg_stand_in() {}

}  // namespace norvane
