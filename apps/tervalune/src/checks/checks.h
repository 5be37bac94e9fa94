// What the system checks and the fixes both ask of the machine: the power-plan queries (active
// plan, the four power-saving options of the current plan, the maximum processor state), the
// rule that calls a plan a high-performance plan, the table of power-saving options with the
// value that makes each harmful, the dual-CCD X3D processor test, and the AMD display adapter's
// driver key with the table of the AMD driver switches read there.
// Called by the check run and the fix catalogue. Every query runs powercfg (30 s each) or reads
// the registry; nothing here writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvane-core/system/registry.h"

namespace tervalune {

// The active power plan as powercfg reports it; both present or both absent.
struct ActivePowerScheme {
  std::optional<std::string> guid;  // lower case
  std::optional<std::string> name;  // as printed, may be empty
};

inline constexpr const char* kBalancedPlan = "381b4222-f694-41f0-9685-ff5bb260df2e";
inline constexpr const char* kHighPerformancePlan = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
inline constexpr const char* kUltimatePlan = "e9a42b02-d5df-448d-aa00-03f14749eb61";
inline constexpr const char* kPowerSaverPlan = "a1841308-3541-4fab-bc81-f71556f20b4a";

// One power-saving option of a plan that hurts games.
struct PowerSettingRule {
  const char* sub;
  const char* setting;  // also the key of its reading
  const char* label;
  const char* reason;
  std::uint32_t target;  // what the power-plan fix writes when it is harmful
  bool (*harmful)(std::uint32_t ac_value);
};
// The four options, always in this order: turbo, PCI Express link, USB selective suspend, disk.
const std::vector<PowerSettingRule>& power_saving_settings();

// (setting, AC value) of the current plan.
using PowerSettingReading = std::pair<std::string, std::uint32_t>;

// (AC, DC) from the output of one setting query: the last two "0x" + 8 hex digit numbers.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_powercfg_hex(std::string_view text);
ActivePowerScheme active_power_scheme();
// The options of `power_saving_settings` whose query succeeded, in table order.
std::vector<PowerSettingReading> powercfg_query();
// Maximum processor state on AC and DC power, in percent; both absent when unreadable.
std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> proc_throttle_max();
bool is_high_performance_plan(const std::optional<std::string>& guid, const std::optional<std::string>& name);
// "{first} ({second})" pieces joined by "; ".
std::string format_label_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);
// The rows of the table that a reading list makes harmful, in table order.
std::vector<const PowerSettingRule*> harmful_power_settings(const std::vector<PowerSettingReading>& readings);

// Ryzen X3D processors with two core dies ("7900X3D", "7950X3D", "9900X3D", "9950X3D").
bool is_dual_ccd_x3d(std::string_view cpu_name);

// A registry value as plain text: numbers in decimal, texts as they are, lists bracketed.
std::string reg_value_text(const norvane::RegValue& value);
// The display-adapter class key below HKLM.
inline constexpr const char* kDisplayClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";
// The AMD adapter's driver key (below HKLM): the last adapter whose description holds "rx",
// else the first AMD adapter; nothing when there is none.
std::optional<std::string> read_gpu_driver_registry();

// One AMD driver switch read from (and written to) the driver key.
struct AmdDriverSetting {
  const char* id;
  const char* name;
  const char* value_name;
  const char* recommended;
  std::uint32_t wanted;
  const char* explanation;
};
const std::vector<AmdDriverSetting>& amd_driver_settings();
const AmdDriverSetting* find_amd_driver_setting(std::string_view id);

}  // namespace tervalune
