// Probes and appliers of the fixes: the wireless power-saving setting of the current plan, the
// plugged-in index in powercfg's answer, the machine's power plans, the interrupt mode of the PCI
// display and network devices, the power-saving properties of the network adapters, the game and
// shader-cache folders against Windows Defender's exclusions (and which exclusions the fix can have
// added), and adding exclusions.
// Called by the fix catalogue and the system checks. Each probe runs an outside program on the
// caller's thread (at most 10 s); no state, no lock. Only `add_defender_exclusions` fails with a
// text; the probes give empty or absent results instead.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/checkfix.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// One registry value a fix writes.
struct RegWriteEntry {
  std::string hive, path, name;
  norvane::RegValue value;
};

// The interrupt-mode switch in a device's MessageSignaledInterruptProperties key: the interrupt
// fix writes it on, the device list reads it back.
inline constexpr const char* kMsiSupportedValue = "MSISupported";
inline constexpr std::uint32_t kMsiSupportedOn = 1;

struct MsiDevice {
  std::string name;  // "{FriendlyName} (GPU|Red)"
  std::string key;   // below HKLM: the device's MessageSignaledInterruptProperties key
  bool msi = false;  // the switch holds kMsiSupportedOn
};

struct NetAdapterTweak {
  std::string adapter, key, property, current, target;
};

struct NetAdapterScan {
  std::vector<std::string> adapters;
  std::vector<NetAdapterTweak> tweaks;
};

struct ExclusionScan {
  std::vector<std::string> folders;  // existing game and shader-cache folders, in order found
  std::vector<std::string> missing;  // those no exclusion covers
};


std::optional<std::uint32_t> parse_powercfg_ac_index(std::string_view text);
// The plugged-in index of a setting of the current plan; nothing when powercfg does not give it.
std::optional<std::uint32_t> query_plan_setting(const FixPlanValue& setting);
// The wireless adapter's power-saving mode, where the wireless fix writes it.
std::optional<std::uint32_t> query_wifi_power_saving();
// The plan GUIDs of `powercfg /list`'s answer, in lower case and in its order: the first GUID of
// each line (the header and the rule hold none).
std::vector<std::string> parse_power_plan_list(std::string_view text);
// The power plans of this machine; none when powercfg fails.
std::vector<std::string> power_plans();
// The network adapters' class key below HKLM; each adapter is a four-digit subkey.
inline constexpr const char* kNetClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";
// The power-saving properties the network fix turns off (it turns "*RSS" on).
std::span<const char* const> nic_power_properties();

std::optional<MsiDevice> parse_msi_line(std::string_view line);
std::vector<MsiDevice> list_msi_devices();

// (interface GUID in lower case, adapter name), or nothing for a line without a usable "|".
std::optional<std::pair<std::string, std::string>> parse_adapter_line(std::string_view line);
NetAdapterScan read_net_adapter_props();

// Whether an existing exclusion covers the folder: equal, or the folder lies below it (trimmed,
// trailing backslashes dropped, compared without regard to ASCII case).
bool exclusion_covers(std::string_view exclusion, std::string_view folder);
// The game folders of the review (`installs`.`cod`) that are really a game's: a folder that
// directly holds an executable of the game catalogue, or one an HKLM uninstall entry names
// (other folders are left out with a log line), then the shader caches under LOCALAPPDATA.
// Nothing when Defender's exclusions cannot be read.
std::optional<ExclusionScan> find_game_shader_caches(const Json& review_info, const Json& config);
// Whether the exclusion is one `find_game_shader_caches` can offer: a shader cache below
// LOCALAPPDATA, or a game folder it trusts (compared as `exclusion_covers` compares). The revert
// takes away only such exclusions: the player's own stay.
bool exclusion_the_fix_adds(std::string_view path, const Json& config);
// Adds each folder in order; the first refusal stops with "No se pudo excluir {}: {}".
std::expected<std::vector<std::string>, std::string> add_defender_exclusions(const std::vector<std::string>& folders);

}  // namespace tervalune
