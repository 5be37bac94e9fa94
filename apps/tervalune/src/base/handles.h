// The names of base/'s shared records for the headers that only hold or pass them: the engine's
// shared block, the backend record and the change kinds of the history, each behind its handle.
// A header that reaches into one of them includes its own header (engine.h, backend.h,
// history.h); the rest include only this, so a change to a record rebuilds only its readers.
#pragma once

#include <memory>

namespace tervalune {

struct EngineShared;
using EngineHandle = std::shared_ptr<EngineShared>;

struct BackendState;
using BackendHandle = std::shared_ptr<BackendState>;

class ChangeKinds;

}  // namespace tervalune
