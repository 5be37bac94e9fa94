// The autostart task: a scheduled task named after the product that opens the program in the
// tray (--startup) 20 seconds after the user logs on, with the highest run level. Answers the
// page's switch (GET/POST /api/autostart) and the tray's menu item, and at every start repairs a
// task of this installation that names an older executable. Runs schtasks and PowerShell through
// the command runner; keeps nothing itself: the task held by the system is the only state.
#pragma once

#include <string>

#include "norvane-core/json.h"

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

// GET and POST /api/autostart, and the report's view of the task.
struct AppContext;
void attach_autostart(AppContext& app);

// The tray's menu item.
bool tray_autostart_get_cb();
std::string tray_autostart_set_cb(bool on);

// The PowerShell script that registers the task; every value goes in as a quoted literal.
std::string autostart_register_script(const std::string& exe_path, const std::string& app_folder,
                                      const std::string& task_name);

}  // namespace tervalune
