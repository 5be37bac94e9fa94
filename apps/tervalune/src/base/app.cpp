// The application context.
#include "base/app.h"

#include "base/engine.h"
#include "base/history.h"

namespace tervalune {

AppContext::AppContext() : engine(std::make_shared<EngineShared>()), change_kinds(std::make_shared<ChangeKinds>()) {}

}  // namespace tervalune
