// Linux has no memory-list query and no timer-resolution call: both steps are skipped.
#include "sysboost.h"

namespace norvane {

std::optional<MemoryLists> BoostSystem::memory_lists() { return std::nullopt; }

std::optional<std::int32_t> BoostSystem::set_timer_resolution(std::uint32_t, bool) { return std::nullopt; }

}  // namespace norvane
