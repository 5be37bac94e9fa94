// Windows has the real service control and process tools: nothing stands in for them.
#include "norvane-standins/svcstandin.h"

namespace norvane {

void install_service_stand_in() {}

void seed_service_stand_in(const std::vector<ServiceSeed>&) {}

}  // namespace norvane
