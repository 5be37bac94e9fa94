// Windows has PowerShell: nothing stands in for it.
#include "norvane-core/psstandin.h"

namespace norvane {

void install_powershell_stand_in() {}

}  // namespace norvane
