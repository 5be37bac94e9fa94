// Uninstall.
#include "shell/uninstall.h"

#include <algorithm>

#include "api/appcontext.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/config.h"
#include "base/games.h"
#include "base/records.h"
#include "base/history.h"
#include "base/settings.h"
#include "frames/recorder.h"
#include "matches/matches.h"
#include "session/gamesession.h"
#include "shell/autostart.h"
#include "slimming/winslim.h"
#include "norvane-core/desktop/appwin.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/files/selfremove.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPawnIoFolder = "C:\\Program Files\\PawnIO";
constexpr const char* kTraceSessions[] = {"Tervalune-Net", "TervaluneCPU", "TervalunePM"};

constexpr const char* kShortcutScript =
    "$w = New-Object -ComObject WScript.Shell; foreach ($d in @([Environment]::GetFolderPath('Desktop'), "
    "[Environment]::GetFolderPath('Programs'), [Environment]::GetFolderPath('CommonDesktopDirectory'), "
    "[Environment]::GetFolderPath('CommonPrograms'))) { $l = Join-Path $d 'Tervalune.lnk'; if (Test-Path $l) { "
    "$t = $w.CreateShortcut($l).TargetPath; if ($t -and $t.ToLower().StartsWith(('{}' + '\\').ToLower())) { "
    "Remove-Item $l -Force } } }";

constexpr const char* kPawnIoScript =
    "$k = Get-ItemProperty 'HKLM:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*', "
    "'HKLM:\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*' -ErrorAction SilentlyContinue | "
    "Where-Object { $_.DisplayName -match 'PawnIO' } | Select-Object -First 1; if (-not $k) { exit 3 }; "
    "$u = if ($k.QuietUninstallString) { $k.QuietUninstallString } else { $k.UninstallString }; "
    "Start-Process -FilePath 'cmd.exe' -ArgumentList '/c', $u -Wait; exit 0";

std::string folder_text(const fs::path& folder) {
  std::string f = norvane::path_to_utf8(folder);
  while (f.size() > 1 && (f.back() == '\\' || f.back() == '/')) f.pop_back();
  return f;
}

std::string fill(std::string templ, const std::string& value) {
  norvane::replace_all(templ, "{}", value);
  return templ;
}

void show(const std::string& text) { norvane::message_box(text, kUninstallTitle); }

// The first running process that is a known game, by executable name.
std::optional<std::string> running_game() {
  for (const auto& p : norvane::list_processes_toolhelp())
    if (game_map_table(p.exe_name)) return p.exe_name;
  return std::nullopt;
}

bool pawnio_present() {
  if (norvane::run_output(norvane::system_tool("sc"), {"query", "PawnIO"}).code == 0) return true;
  std::error_code ec;
  return fs::exists(norvane::path_from_utf8(kPawnIoFolder), ec);
}

void end_running_copy() {
  const auto doc = norvane::read_json_file(norvane::data_dir() / "instancia.json");
  if (!doc || !doc->is_object()) return;
  auto it = doc->find("pid");
  if (it == doc->end() || !it->is_number_integer()) return;
  if (!it->is_number_unsigned() && it->get<long long>() < 0) return;
  const unsigned long long pid = it->get<unsigned long long>();
  if (pid > 0xFFFFFFFFULL || pid == norvane::current_process_id()) return;
  // The file may name any process: only a copy of this program is ended.
  if (!norvane::process_runs_own_executable(static_cast<std::uint32_t>(pid))) return;
  norvane::kill_process(static_cast<std::uint32_t>(pid));
}

void end_browser_windows() {
  for (const char* kind : {norvane::kAppProfile, norvane::kOverlayProfile})
    for (const std::string& browser : norvane::removal_browser_names())
      for (std::uint32_t pid : norvane::find_profile_processes(norvane::browser_profile_dir(kind, browser), false))
        norvane::kill_process(pid);
}

void end_program_processes(const fs::path& folder) {
  const std::uint32_t own = norvane::current_process_id();
  for (const auto& p : norvane::list_processes_toolhelp()) {
    if (p.pid == own) continue;
    if (auto image = norvane::process_image_path(p.pid); image && inside_program_folder(*image, folder))
      norvane::kill_process(p.pid);
  }
}

// Everything the change history recorded, undone through the attached modules' change kinds; the
// reply's message and errors as notes.
void revert_everything(const AppContext& app, std::vector<std::string>& notes) {
  // The record with its recorder (no frame sink: nothing records during an uninstall).
  BackendHandle backend = make_backend_state(app.config, app.engine);
  backend->recorder_cell.set(recorder_new(norvane::data_dir(), config_captures_max_mb(app.config)));
  publish_backend(std::move(backend));
  // The match store, without a frame sink.
  load_matches_for_record(norvane::data_dir());
  const Json reply = revert_history(Json{{"point", 0}}, *app.change_kinds, false);
  const Json msg = reply.is_object() && reply.contains("msg") ? reply["msg"] : Json();
  notes.push_back(msg.is_string() ? msg.get<std::string>() : "");
  if (reply.is_object() && reply.contains("errors") && reply["errors"].is_array())
    for (const Json& e : reply["errors"]) notes.push_back("  · " + (e.is_string() ? e.get<std::string>() : ""));
}

// Entries of the program folder that are not the program's own, judged now.
bool foreign_entries_in(const fs::path& folder) {
  auto names = norvane::list_dir_names(folder);
  if (!names) return false;
  const auto own = program_entries();
  return std::any_of(names->begin(), names->end(), [&](const std::string& n) {
    return std::find(own.begin(), own.end(), n) == own.end();
  });
}

}  // namespace

std::vector<std::string> program_entries() {
  return {norvane::executable_file_name("tervalune"), "config.json", "ui", "tools", "scripts",
          "clave_actualizaciones.pub", "data"};
}

bool inside_program_folder(const std::string& image_path, const fs::path& folder) {
  const std::string prefix = norvane::ascii_lower(folder_text(folder));
  const std::string image = norvane::ascii_lower(image_path);
  if (image.size() <= prefix.size() || !image.starts_with(prefix)) return false;
  const char sep = image[prefix.size()];
  return sep == '\\' || sep == static_cast<char>(fs::path::preferred_separator);
}

std::optional<UninstallOutcome> uninstall_steps(const StartOptions& options, const Json& config) {
  UninstallOutcome out;
  // 1. Elevation.
  if (!options.no_elevate && !norvane::process_is_elevated() && norvane::relaunch_elevated({"--uninstall", "--no-elevate"}))
    return std::nullopt;
  // 2. The settings, and every module attached before step 11 reaches them through their cells.
  //    The record stays out of the context: no system review follows the revert of step 12.
  const EngineHandle engine = load_settings(config);
  AppContext app = make_app_context();
  app.config = config;
  app.engine = engine;
  attach_modules(app);
  // 3. The program must be started from its own folder.
  const fs::path folder = norvane::app_dir();
  const std::string folder_shown = folder_text(folder);
  std::error_code ec;
  if (!fs::exists(folder / norvane::executable_file_name("tervalune"), ec)) {
    show("No encontré tervalune.exe en esta carpeta. Abre el desinstalador desde la carpeta de Tervalune.");
    return out;
  }
  // 3b. Unelevated (the elevation was refused), a program folder that only administrators may
  //     change could not be removed, nor the history's changes undone: nothing is started.
  if (!norvane::process_is_elevated() && !norvane::folder_takes_new_files(folder)) {
    show("Para desinstalar Tervalune hace falta permiso de administrador: solo los administradores pueden cambiar su "
         "carpeta. Abre el desinstalador otra vez y acepta el permiso que pide Windows.");
    return out;
  }
  // 4. The question.
  const norvane::Answer answer = norvane::ask_question(
      fill("¿Desinstalar Tervalune de esta PC?\n\nCarpeta: {}\n\n¿Quieres regresar tu PC como estaba antes de usar "
           "Tervalune (deshacer todos los cambios del historial: Windows, driver de video, archivo del juego, límite "
           "de potencia de la GPU)?\n\n• Sí: regresar todo como estaba y desinstalar.\n• No: desinstalar y dejar las "
           "optimizaciones como están.\n• Cancelar: no hacer nada.",
           folder_shown),
      kUninstallTitle, true);
  if (answer == norvane::Answer::Cancel) return out;
  // 5. Not while a game runs.
  if (auto game = running_game()) {
    show(fill("El juego está abierto ({}). Ciérralo por completo y vuelve a abrir el desinstalador.", *game));
    return out;
  }
  // 6. The sensor driver.
  bool remove_pawnio = false;
  if (pawnio_present())
    remove_pawnio = norvane::ask_question(
                        "¿Quitar también PawnIO?\n\nEs el driver que usa LibreHardwareMonitor para leer temperaturas. "
                        "Otras apps (FanControl, LibreHardwareMonitor u otras de monitoreo) también lo usan: si tienes "
                        "alguna, elige No.",
                        kUninstallTitle, false) == norvane::Answer::Yes;
  // 7–9. Every process of the program.
  end_running_copy();
  end_browser_windows();
  end_program_processes(folder);
  // 10.
  norvane::clock().sleep_secs(1.5);
  // 11. What an unfinished game session holds: the paused services and the slowed applications.
  repair_usosvc();
  resume_leftover_throttled_apps(engine);
  // 12. Everything the history recorded, when asked.
  if (answer == norvane::Answer::Yes) revert_everything(app, out.notes);
  // 13. The autostart task.
  if (const Json r = autostart_set(false); !(r.is_object() && r.contains("ok") && r["ok"] == Json(true))) {
    const Json msg = r.is_object() && r.contains("msg") ? r["msg"] : Json();
    out.notes.push_back(msg.is_string() ? msg.get<std::string>() : "");
  }
  // 14. The shortcuts that point into the program folder.
  std::string quoted = folder_shown;
  norvane::replace_all(quoted, "'", "''");
  (void)norvane::run_powershell_args({"-Command", fill(kShortcutScript, quoted)});
  // 15. The tracing sessions.
  for (const char* session : kTraceSessions) (void)norvane::run_output(norvane::system_tool("logman"), {"stop", session, "-ets"});
  // 16. The sensor driver, when asked.
  if (remove_pawnio) {
    if (norvane::run_powershell_args({"-Command", kPawnIoScript}).code == 0)
      out.notes.push_back("PawnIO se desinstaló.");
    else
      out.notes.push_back("No se pudo quitar PawnIO: quítalo desde Configuración → Aplicaciones.");
  }
  // 17. The removal script; what the administrators' place keeps of this installation goes too.
  forget_installation(norvane::data_dir());
  const bool foreign = foreign_entries_in(folder);
  out.script = norvane::write_removal_script(folder, program_entries());
  // 18–19. The final message.
  std::string msg = "Tervalune se desinstaló.";
  if (!out.notes.empty()) {
    msg += "\n\n";
    for (std::size_t i = 0; i < out.notes.size(); ++i) msg += (i ? "\n" : "") + out.notes[i];
  }
  msg += "\n\nNo se quitó .NET (es de Microsoft y lo usan otras apps). Gracias por usar Tervalune.";
  if (!out.script)
    msg += fill("\n\nBorra a mano la carpeta {}.", folder_shown);
  else if (foreign)
    msg += fill("\n\nLa carpeta {} tiene otros archivos: se dejaron en su lugar.", folder_shown);
  out.final_message = msg;
  out.finished = true;
  norvane::log_line("Desinstalación terminada; se borra la carpeta de la app.");
  show(msg);
  return out;
}

void run_uninstall(const StartOptions& options, const Json& config) {
  const auto out = uninstall_steps(options, config);
  // 20. The script deletes the folder once this process has ended.
  // Started from outside its own folder, which it removes at its end.
  if (out && out->script) (void)norvane::start_removal_script(*out->script, out->script->parent_path().parent_path());
}

}  // namespace tervalune
