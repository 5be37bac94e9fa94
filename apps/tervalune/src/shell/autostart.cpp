// Autostart task through schtasks and the PowerShell scheduled-task cmdlets.
#include "shell/autostart.h"

#include "api/routes.h"
#include "base/app.h"
#include "base/foldergate.h"
#include "base/product.h"
#include "report/report.h"
#include "shell/placement.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folderjudge.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTaskName = kProductName;

std::string schtasks() { return norvane::system_tool("schtasks"); }

std::string executable_text() {
  const auto exe = norvane::executable_path();
  return exe ? norvane::path_to_utf8(*exe) : "";
}

std::string app_folder_text() { return norvane::path_to_utf8(norvane::app_dir()); }

// schtasks writes its XML as UTF-16; read as UTF-8 it carries NULs and replacement characters.
std::string plain_xml_text(std::string text) {
  norvane::replace_all(text, std::string_view("\0", 1), "");
  norvane::replace_all(text, "\xEF\xBF\xBD", "");
  return text;
}

norvane::CommandOutput query_task_xml() { return norvane::run_output(schtasks(), {"/Query", "/TN", kTaskName, "/XML"}); }

// The task's XML as the checks read it: lower case, without what UTF-16 read as UTF-8 leaves.
std::string task_xml_text(const norvane::CommandOutput& out) { return norvane::ascii_lower(plain_xml_text(out.text)); }

// Whether the task's action lies in this installation's folder (its command or working folder).
bool task_of_this_installation(const std::string& xml) {
  std::string folder = norvane::ascii_lower(app_folder_text());
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return xml.find(folder + "\\") != std::string::npos || xml.find(folder + "<") != std::string::npos;
}

// The task runs with the highest level ("HighestAvailable"); the limited one is the default.
bool task_runs_highest(const std::string& xml) {
  return xml.find("<runlevel>highestavailable</runlevel>") != std::string::npos;
}

norvane::CommandOutput register_task(const std::string& exe, const std::string& folder, bool highest) {
  return norvane::run_powershell_args({"-Command", autostart_register_script(exe, folder, kTaskName, highest)});
}

}  // namespace

std::string autostart_register_script(const std::string& exe_path, const std::string& app_folder,
                                      const std::string& task_name, bool highest) {
  // Quotes are doubled (the typographic ones too, which PowerShell also reads as quotes), so a
  // folder name cannot end the literal it sits in.
  const std::string exe = norvane::powershell_quote(exe_path);
  const std::string dir = norvane::powershell_quote(app_folder);
  const std::string name = norvane::powershell_quote(task_name);
  // The task is the player's: the account that owns the desktop (explorer) of this session, which
  // an administrator's elevation over the player's shoulder does not change, else the console's
  // user, else the running account. Its SID alone, checked to be one, goes into the task.
  return "$a = New-ScheduledTaskAction -Execute '" + exe + "' -Argument '--startup' -WorkingDirectory '" + dir +
         "';$n = (Get-Process -Id $PID).SessionId; $u = $null;"
         "foreach ($e in @(Get-CimInstance Win32_Process -Filter (\"Name='explorer.exe' AND SessionId=\" + $n))) {"
         " $o = Invoke-CimMethod -InputObject $e -MethodName GetOwnerSid;"
         " if ($o.ReturnValue -eq 0 -and $o.Sid) { $u = [string]$o.Sid; break } };"
         "if (-not $u) { $c = (Get-CimInstance Win32_ComputerSystem).UserName;"
         " if ($c) { $u = (New-Object System.Security.Principal.NTAccount($c)).Translate("
         "[System.Security.Principal.SecurityIdentifier]).Value } };"
         "if ($u -notmatch '^S-1-[0-9]+(-[0-9]+)+$') { $u = [System.Security.Principal.WindowsIdentity]::GetCurrent().User.Value };"
         "$t = New-ScheduledTaskTrigger -AtLogOn -User $u; $t.Delay = 'PT20S';"
         "$p = New-ScheduledTaskPrincipal -UserId $u -LogonType Interactive -RunLevel " +
         (highest ? "Highest" : "Limited") +
         ";"
         "$s = New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries "
         "-ExecutionTimeLimit ([TimeSpan]::Zero) -MultipleInstances IgnoreNew -StartWhenAvailable;"
         "Register-ScheduledTask -TaskName '" +
         name + "' -Action $a -Trigger $t -Principal $p -Settings $s -Description 'Abre " + name +
         " en la bandeja del sistema al iniciar sesion.' -Force | Out-Null";
}

Json autostart_query() {
  const auto out = norvane::run_output(schtasks(), {"/Query", "/TN", kTaskName});
  return Json{{"supported", true}, {"enabled", out.code == 0}, {"msg", ""}};
}

std::string autostart_limit_reason(const fs::path& exe) {
  if (!norvane::system_separates_accounts()) return "";
  if (exe.empty() || !exe.has_parent_path()) return "no se pudo saber dónde está el programa";
  if (const auto folder = norvane::judge_folder(exe.parent_path()); !folder.ok()) return folder_verdict_words(folder);
  // The task starts the file itself: one that another account could change is as open as its folder.
  return folder_verdict_words(norvane::judge_entries_below(exe.parent_path(), exe));
}

std::string autostart_limit_reason() {
  const auto exe = norvane::executable_path();
  if (std::string reason = autostart_limit_reason(exe ? *exe : fs::path()); !reason.empty()) return reason;
  // What the start found beyond the folder's own list (a narrowing that failed below it, an
  // executable there that is not the running one) keeps the task at the limited level too.
  const Placement placement = current_placement();
  if (exe && norvane::same_location(norvane::absolute_location(placement.folder), norvane::absolute_location(exe->parent_path())))
    return folder_verdict_words(placement.verdict);
  return "";
}

Json autostart_enable() {
  // Judged at each registration: the task runs at every logon, no prompt, whatever lies there then.
  const std::string limit = autostart_limit_reason();
  const auto out = register_task(executable_text(), app_folder_text(), limit.empty());
  if (out.code == 0 && limit.empty())
    return Json{{"ok", true}, {"msg", std::string(kTaskName) + " se abrirá en la bandeja del sistema al iniciar Windows."}};
  if (out.code == 0)
    return Json{{"ok", true},
                {"msg", norvane::fill_placeholders("{} se abrirá en la bandeja del sistema al iniciar Windows y pedirá "
                                                   "permisos de administrador al abrirse, porque su carpeta no está "
                                                   "protegida: {}.",
                                                   {kTaskName, limit})}};
  return Json{{"ok", false},
              {"msg", "No se pudo activar el inicio con Windows (requiere ejecutar " + std::string(kTaskName) +
                          " como administrador). " + norvane::first_chars(norvane::trim_space(out.text), 200)}};
}

Json autostart_set(bool on) {
  Json reply;
  if (on) {
    reply = autostart_enable();
  } else {
    const auto out = norvane::run_output(schtasks(), {"/Delete", "/TN", kTaskName, "/F"});
    // Deleting a task that is not there is no failure: only a task still present afterwards is.
    if (out.code != 0 && norvane::json_bool(autostart_query(), "enabled"))
      reply = Json{{"ok", false}, {"msg", "No se pudo quitar el inicio con Windows: " + norvane::trim_space(out.text)}};
    else
      reply = Json{{"ok", true}, {"msg", std::string(kTaskName) + " ya no se abrirá al iniciar Windows."}};
  }
  reply["enabled"] = norvane::json_bool(autostart_query(), "enabled");
  return reply;
}

void autostart_check_thread() {
  const auto out = query_task_xml();
  if (out.code != 0) return;
  const std::string xml = task_xml_text(out);
  // A task of another installation is left alone.
  if (!task_of_this_installation(xml)) return;
  const std::string exe = norvane::ascii_lower(executable_text());
  const bool names_exe = xml.find(exe) != std::string::npos;
  const bool highest = task_runs_highest(xml);
  const std::string limit = autostart_limit_reason();
  // One that names this executable needs nothing, unless it runs with the highest level from a
  // folder another account could change: it is lowered.
  const bool lower = highest && !limit.empty();
  if (names_exe && !lower) return;
  const Json reply = autostart_enable();
  if (lower && norvane::json_bool(reply, "ok"))
    norvane::log_line("Inicio con Windows: la tarea ya no abre Tervalune como administrador, porque su carpeta no "
                      "está protegida: " + limit);
}

bool autostart_point_at(const fs::path& exe) {
  const auto out = query_task_xml();
  if (out.code != 0 || !task_of_this_installation(task_xml_text(out))) return false;
  const std::string limit = autostart_limit_reason(exe);
  const std::string exe_text = norvane::path_to_utf8(exe);
  if (register_task(exe_text, norvane::path_to_utf8(exe.parent_path()), limit.empty()).code != 0) return false;
  norvane::log_line("Inicio con Windows: la tarea abre ahora " + exe_text);
  return true;
}

bool tray_autostart_get_cb() { return norvane::json_bool(autostart_query(), "enabled"); }

std::string tray_autostart_set_cb(bool on) { return norvane::json_str(autostart_set(on), "msg"); }

}  // namespace tervalune

namespace tervalune {

void attach_autostart(AppContext& app) {
  report_neighbours().autostart = [] { return autostart_query(); };
  app.routes->attach(Method::Get, "/api/autostart", [](const RouteCall& c) { return c.json(autostart_query()); });
  app.routes->attach(Method::Post, "/api/autostart",
                     [](const RouteCall& c) { return c.json(autostart_set(c.body_on("on"))); });
}

}  // namespace tervalune
