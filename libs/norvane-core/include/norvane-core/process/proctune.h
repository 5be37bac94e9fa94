// Tuning other processes while a game runs: the priority class read and set, execution-speed
// power throttling switched on and handed back to the system, the default CPU sets read, set and
// cleared, the working set emptied, and the processor's efficiency cores from the system's
// CPU-set records. Every call goes through the `ProcessSystem` seam (processes.h). On Linux the
// changes are kept in a table of the program's own (a stand-in that never touches a real process,
// said once in the log); the CPU-set records come from the online processors and the hybrid
// processor lists of sysfs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace norvane {

// The Windows priority classes the game session reads and sets, and the throttling flag.
inline constexpr std::uint32_t kNormalPriorityClass = 0x20;
inline constexpr std::uint32_t kIdlePriorityClass = 0x40;
inline constexpr std::uint32_t kBelowNormalPriorityClass = 0x4000;
inline constexpr std::uint32_t kPowerThrottlingExecutionSpeed = 0x1;

// The process's priority class; nothing when it cannot be opened or read.
std::optional<std::uint32_t> process_priority_class(std::uint32_t pid);
bool set_process_priority_class(std::uint32_t pid, std::uint32_t priority_class);
// true: execution-speed throttling on; false: throttling back under the system's control.
bool set_process_power_throttling(std::uint32_t pid, bool throttled);
// How many default CPU sets the process has of its own (0: none); nothing when the question
// fails (the process cannot be opened, or the system lacks the call).
std::optional<std::uint32_t> process_default_cpu_set_count(std::uint32_t pid);
// Makes `ids` the process's default CPU sets; an empty list clears them.
bool set_process_default_cpu_sets(std::uint32_t pid, const std::vector<std::uint32_t>& ids);
// Empties the process's working set.
bool empty_process_working_set(std::uint32_t pid);

// The efficiency cores: the CPU-set ids of the lowest efficiency class, in record order, and how
// many sets are of another class. A processor with one kind of core has no ids and counts every
// set as other.
struct EfficiencyCoreSets {
  std::vector<std::uint32_t> ids;
  std::uint32_t e_core_count = 0;
  std::uint32_t other_core_count = 0;
  bool operator==(const EfficiencyCoreSets&) const = default;
};
// Walks CPU-set records (32-bit size at 0, type at 4, id at 8, efficiency class at 18; type 0 is
// a CPU set). Stops at a record of size 0 or when fewer than 19 bytes remain.
EfficiencyCoreSets efficiency_cores_from_records(const std::uint8_t* buf, std::size_t len);
// Computed once per process on first use from the system's records; empty when they cannot be read.
const EfficiencyCoreSets& efficiency_core_sets();

// Linux: one 32-byte record per online processor (ids 256 upward, as Windows numbers them), class
// 0 for the processors of the efficiency list (cpu_atom) and 1 for those of the performance list
// (cpu_core); both 0 when either list is missing.
std::vector<std::uint8_t> cpu_set_records_for(const std::vector<unsigned>& online,
                                              const std::optional<std::string_view>& efficiency_list,
                                              const std::optional<std::string_view>& performance_list);
// A sysfs processor list ("0-3,8,10-11\n"); nothing when it is malformed.
std::optional<std::vector<unsigned>> parse_cpu_list(std::string_view text);

// Tests: forget the efficiency-core table and the Linux stand-in's changes.
void process_tuning_reset_for_tests();

}  // namespace norvane
