// Autostart task through schtasks and the PowerShell scheduled-task cmdlets.
#include "shell/autostart.h"

#include "api/routes.h"
#include "base/app.h"
#include "base/product.h"
#include "report/report.h"
#include "norvane-core/command.h"
#include "norvane-core/datadir.h"
#include "norvane-core/text.h"

namespace tervalune {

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

}  // namespace

std::string autostart_register_script(const std::string& exe_path, const std::string& app_folder,
                                      const std::string& task_name) {
  // Quotes are doubled (the typographic ones too, which PowerShell also reads as quotes), so a
  // folder name cannot end the literal it sits in.
  const std::string exe = norvane::powershell_quote(exe_path);
  const std::string dir = norvane::powershell_quote(app_folder);
  const std::string name = norvane::powershell_quote(task_name);
  return "$a = New-ScheduledTaskAction -Execute '" + exe + "' -Argument '--startup' -WorkingDirectory '" + dir +
         "';$t = New-ScheduledTaskTrigger -AtLogOn -User $env:USERNAME; $t.Delay = 'PT20S';"
         "$p = New-ScheduledTaskPrincipal -UserId $env:USERNAME -LogonType Interactive -RunLevel Highest;"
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

Json autostart_enable() {
  const std::string script = autostart_register_script(executable_text(), app_folder_text(), kTaskName);
  const auto out = norvane::run_powershell_args({"-Command", script});
  if (out.code == 0)
    return Json{{"ok", true}, {"msg", std::string(kTaskName) + " se abrirá en la bandeja del sistema al iniciar Windows."}};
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
  const auto out = norvane::run_output(schtasks(), {"/Query", "/TN", kTaskName, "/XML"});
  if (out.code != 0) return;
  const std::string xml = norvane::ascii_lower(plain_xml_text(out.text));
  std::string folder = norvane::ascii_lower(app_folder_text());
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  const std::string exe = norvane::ascii_lower(executable_text());
  const bool this_installation =
      xml.find(folder + "\\") != std::string::npos || xml.find(folder + "<") != std::string::npos;
  // A task of another installation is left alone; one that names this executable needs nothing.
  if (this_installation && xml.find(exe) == std::string::npos) autostart_enable();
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
