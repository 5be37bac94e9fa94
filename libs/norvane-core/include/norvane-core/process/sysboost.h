// The native calls behind the live boost: the memory-list figures of the native information query
// (class 80) and the request and release of the 0.5-ms timer resolution. Windows resolves both
// entry points in ntdll at run time; Linux has neither, so both answer nothing (the callers skip
// the step). The record parser is shared and pure so it is tested everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

namespace norvane {

// The memory-list record (class 80): 22 pointer-sized page counts.
inline constexpr std::uint32_t kMemoryListClass = 80;
inline constexpr std::size_t kMemoryListRecord = 176;
struct MemoryLists {
  std::uint64_t zeroed = 0, free = 0, modified = 0, modified_no_write = 0, bad = 0;
  std::array<std::uint64_t, 8> standby{};     // by priority 0..7
  std::array<std::uint64_t, 8> repurposed{};  // by priority 0..7
  std::uint64_t modified_page_file = 0;
  bool operator==(const MemoryLists&) const = default;
};
// Nothing when the buffer is shorter than one record.
std::optional<MemoryLists> parse_memory_lists(const std::uint8_t* buf, std::size_t len);

// Pages of 4 KiB: zeroed + free (saturating) and the eight standby lists, in MiB (÷ 256).
std::uint64_t memory_lists_free_mb(const MemoryLists& m);
std::uint64_t memory_lists_standby_pages(const MemoryLists& m);

// The timer resolution the live boost asks for: 5000 units of 100 ns.
inline constexpr std::uint32_t kBoostTimerResolution = 5000;

// Why the standby purge command could not be given.
enum class PurgeRefusal {
  NoPrivilege,  // the token could not be opened, the privilege looked up or adjusted
  NoEntry,      // ntdll or NtSetSystemInformation is missing
};

// The facilities, replaceable by tests. Every method is the real system.
struct BoostSystem {
  virtual ~BoostSystem() = default;
  // One class-80 query; nothing when the entry point is missing or the status is negative.
  virtual std::optional<MemoryLists> memory_lists();
  // NtSetTimerResolution(units, set): its status; nothing when the entry point is missing.
  virtual std::optional<std::int32_t> set_timer_resolution(std::uint32_t units, bool set);
  // NtQueryTimerResolution's current resolution in 100-ns units; nothing when the entry point is
  // missing or the status is negative.
  virtual std::optional<std::uint32_t> timer_resolution();
  // Enables the profiling privilege, then asks the memory manager to empty the standby lists
  // (class 80, command 4): the call's status, or why it could not be made.
  virtual std::expected<std::int32_t, PurgeRefusal> purge_standby();
};
BoostSystem& boost_system();
void set_boost_system_for_tests(BoostSystem* fake);  // nullptr restores the real one

}  // namespace norvane
