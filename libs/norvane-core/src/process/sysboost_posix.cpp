// Linux has no memory-list query, no timer-resolution call and no standby purge: those steps are
// skipped, and a purge answers that the native entry point is missing.
#include "norvane-core/process/sysboost.h"

namespace norvane {

std::optional<MemoryLists> BoostSystem::memory_lists() { return std::nullopt; }

std::optional<std::int32_t> BoostSystem::set_timer_resolution(std::uint32_t, bool) { return std::nullopt; }

std::optional<std::uint32_t> BoostSystem::timer_resolution() { return std::nullopt; }

std::expected<std::int32_t, PurgeRefusal> BoostSystem::purge_standby() { return std::unexpected(PurgeRefusal::NoEntry); }

}  // namespace norvane
