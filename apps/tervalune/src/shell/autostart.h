// The autostart task: a scheduled task named after the product that opens the program in the
// tray (--startup) 20 seconds after the user logs on, with the highest run level only when no
// other account could replace the executable it starts (else with the limited one: the program
// then asks for elevation as any start does). Answers the page's switch (GET/POST /api/autostart)
// and the tray's menu item, at every start repairs a task of this installation that names an
// older executable or runs with a level its folder does not allow, and points the task at an
// installed copy. Runs schtasks and PowerShell through the command runner; keeps nothing itself:
// the task held by the system is the only state.
#pragma once

#include <filesystem>
#include <string>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// {"supported": true, "enabled": <the task exists>, "msg": ""}.
Json autostart_query();
// Registers (or replaces) the task: {"ok", "msg"}.
Json autostart_enable();
// Registers or removes the task: {"ok", "msg", "enabled"} with the state seen afterwards.
Json autostart_set(bool on);
// Body of the start-up repair thread: runs once and ends.
void autostart_check_thread();
// Re-registers an existing task of this installation so that it starts `exe` (in `exe`'s own
// folder, with the run level that folder allows): true when it did. Called once the program has
// been copied into a folder only administrators can change.
bool autostart_point_at(const std::filesystem::path& exe);

// Why a task that starts `exe` runs without the highest level, in the player's words ("" when it
// gets the highest): the executable's folder, judged now, is one another account could change.
std::string autostart_limit_reason(const std::filesystem::path& exe);
// The same for this program's own executable.
std::string autostart_limit_reason();

// GET and POST /api/autostart, and the report's view of the task.
struct AppContext;
void attach_autostart(AppContext& app);

// The tray's menu item.
bool tray_autostart_get_cb();
std::string tray_autostart_set_cb(bool on);

// The PowerShell script that registers the task; every value goes in as a quoted literal.
// `highest`: the run level Highest, else Limited.
std::string autostart_register_script(const std::string& exe_path, const std::string& app_folder,
                                      const std::string& task_name, bool highest = true);

}  // namespace tervalune
