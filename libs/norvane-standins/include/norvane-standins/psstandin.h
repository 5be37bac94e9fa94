// A stand-in for PowerShell on systems without it, keyed on the cmdlets a script names. It keeps
// its state in "powershell_estado.json" of the data folder and records every script it answered:
// the system's PCI display and network devices (Get-PnpDevice; their class and MSISupported values
// live in the registry stand-in), the network interfaces that are up (Get-NetAdapter; each given an
// interface GUID and a network-class driver key holding its NetCfgInstanceId), and Windows
// Defender's exclusions (Get-MpPreference, Add-MpPreference, Remove-MpPreference; reading them
// fails while "defender_readable" is false), System Restore points (Get-ComputerRestorePoint,
// Checkpoint-Computer; "restore_fail" makes a creation fail with its text, "restore_silent" makes
// it print nothing), the Delivery Optimization clean (only recorded), the system checks' facts
// script (from the system's own files, pcfacts.h), and the running services and Start-menu apps (from the
// services stand-in's table, svcstandin.h), and the installed Store apps (Get-AppxPackage lists
// "store_packages", Remove-AppxPackage drops one). Scripts it does not know go on to the next runner.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/process/command.h"
#include "norvane-core/text/json.h"

namespace norvane {

class PowerShellStandIn final : public CommandRunner {
 public:
  explicit PowerShellStandIn(CommandRunner* next = nullptr) : next_(next) {}
  CommandOutput run(const CommandSpec& cmd) override;
  bool spawn(const CommandSpec& cmd) override;

 private:
  CommandRunner* next_;
};

// The stand-in's answer to a script, or nothing when no cmdlet it knows is named.
std::optional<CommandOutput> powershell_stand_in_answer(std::string_view script);

// netsh's "interface ipv4|ipv6 set|add dnsservers" on the interfaces' DNS servers (dnsstandin.h),
// for the repair programs' stand-in; nothing for other netsh lines.
std::optional<CommandOutput> powershell_stand_in_netsh_dns(const std::vector<std::string>& args);

// The state the stand-in works on; it is made from the system on first use. Tests write their
// own: {"devices": [{class, name, instance}], "adapters": [{name, guid}], "exclusions": [...],
// "defender_readable": bool, "restore_points": [{desc, time}], "restore_fail": text,
// "restore_silent": bool, "store_packages": [names]}.
Json powershell_stand_in_state();
void set_powershell_stand_in_state(const Json& state);

// The value of the single-quoted literal after "{option} " in a script (a quote written twice
// is one quote of the text, typographic single quotes count), or nothing.
std::optional<std::string> powershell_literal_after(std::string_view script, std::string_view option);

// Where the system has no PowerShell (Linux), puts the stand-in in front of the command runner
// installed so far, once, at start; on Windows it does nothing.
void install_powershell_stand_in();

}  // namespace norvane
