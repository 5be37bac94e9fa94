// A stand-in for Windows' service control and the process tools the close-apps passes run, on
// systems without them: it keeps a table of services in "servicios_locales.json" of the data folder
// (name, hosting process id, executable path, state), answers "sc stop", "sc start" and "sc query"
// from it (and "net stop|start" the same way), and "sc config … start= …" (keeping the service's
// `Start` and `DelayedAutostart` in the registry stand-in), and gives the PowerShell stand-in its answers to the running-services script
// and the slimming page's services-and-tasks query (Get-CimInstance Win32_Service, the tasks from
// the Task Scheduler stand-in) and the Start-menu lookup (Get-StartApps). taskkill, wsl, logman
// and explorer are only recorded in the same file: no real process is ever signalled or started.
// Every other command goes on to the next runner.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/process/command.h"
#include "norvane-core/text/json.h"

namespace norvane {

class ServiceStandIn final : public CommandRunner {
 public:
  explicit ServiceStandIn(CommandRunner* next = nullptr) : next_(next) {}
  CommandOutput run(const CommandSpec& cmd) override;
  bool spawn(const CommandSpec& cmd) override;

 private:
  CommandRunner* next_;
};

// The answer to a PowerShell script about services or Start-menu apps, or nothing for any other.
std::optional<CommandOutput> service_stand_in_script_answer(std::string_view script);

// The state: {"services": [{name, display, pid, path, start_mode: "Auto"|"Manual"|"Disabled",
// state: "Running"|"Stopped"|"Start Pending", start_wait}], "start_apps": [AppID …], "calls":
// [{tool, args}]}; an empty table when the file is missing or damaged. A missing start mode reads
// "Auto". `start_wait` (seconds, at most 60, optional) is how long `sc start` of that service takes
// to answer, as a slow service's start may on Windows.
Json service_stand_in_state();
void set_service_stand_in_state(const Json& state);

// A service the stand-in's table starts with: key name and display name.
struct ServiceSeed {
  std::string name;
  std::string display;
};
// Where the system has no service control (Linux), adds the services once (the first time the
// table is seeded), each with the start mode its `Start` in the registry gives (2 automatic, 3
// manual, 4 disabled), running unless disabled; a service with no `Start` there is automatic and
// running, and gets `Start` 2. On Windows nothing.
void seed_service_stand_in(const std::vector<ServiceSeed>& services);
// The same on every system (the stand-in's file).
void seed_service_table(const std::vector<ServiceSeed>& services);

// Windows keeps every service's command line as its registered ImagePath: each service of the
// table with a path and no ImagePath in the registry gets that path as its ImagePath.
void register_service_image_paths();

// Where the system has no service control (Linux), puts the stand-in in front of the command runner
// installed so far and registers the table's ImagePaths, once, at start; on Windows it does nothing.
void install_service_stand_in();

}  // namespace norvane
