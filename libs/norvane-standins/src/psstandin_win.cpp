// Windows has PowerShell: nothing stands in for it.
#include "norvane-standins/psstandin.h"

namespace norvane {

void install_powershell_stand_in() {}

}  // namespace norvane
