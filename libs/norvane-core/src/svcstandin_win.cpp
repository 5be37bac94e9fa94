// Windows has the real service control and process tools: nothing stands in for them.
#include "svcstandin.h"

namespace norvane {

void install_service_stand_in() {}

}  // namespace norvane
