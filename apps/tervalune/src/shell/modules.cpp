// Calls the attach function of every module of modules.list.
#include "base/app.h"

namespace tervalune {

#define MODULE(name) void attach_##name(AppContext& app);
#include "modules.list"
#undef MODULE

void attach_modules(AppContext& app) {
#define MODULE(name) attach_##name(app);
#include "modules.list"
#undef MODULE
}

}  // namespace tervalune
