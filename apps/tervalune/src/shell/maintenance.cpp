// Start-up maintenance threads.
#include "shell/maintenance.h"

#include "base/foldergate.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/process/command.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace fs = std::filesystem;

namespace {

// Start-up housekeeping in two independent threads that share no state. One runs the shortcut
// script once for each marker text and then records that text, so a later start returns at the
// comparison. The other deletes fixed leftover names from the program and data folders, then
// filters the update folder by name, sending each path through one removal function.
constexpr const char* kMarkerFile = "accesos_icono.txt";

constexpr const char* kProgramLeftovers[] = {"kq", "app.py", "Tervalune.vbs", "Iniciar con consola (diagnostico).bat",
                                             "__pycache__"};
constexpr const char* kDataLeftovers[] = {"dlss.log", "ventana_dash", "__pycache__"};

bool old_update_leftover(const std::string& name) {
  const std::string lower = norvane::ascii_lower(name);
  return lower.ends_with(".py") || lower.ends_with(".zip") || lower == "__pycache__";
}

}  // namespace

void shortcuts_thread() {
  const fs::path data = norvane::data_dir();
  // Compared trimmed, so a trailing newline in the file still matches; another text, or an
  // unreadable file, lets the script run again.
  if (auto marker = norvane::read_file_bytes(data / kMarkerFile); marker && norvane::trim_space(*marker) == kShortcutsMarker)
    return;
  const fs::path script = norvane::app_dir() / "scripts" / "descargar_herramientas.ps1";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(script, ec))) return;
  // Refused, the marker stays unwritten: a start that may run the script runs it.
  if (program_file_refusal(kGateShortcuts, script)) return;
  (void)norvane::run_powershell_args({"-File", norvane::path_to_utf8(script), "-Accesos", "-SoloExistentes"});
  (void)norvane::save_text_atomic(data / kMarkerFile, kShortcutsMarker, norvane::temp_path_for(data / kMarkerFile));
}

bool legacy_cleanup_message(const fs::path& path) {
  std::error_code ec;
  // Looks at the entry without following links: a link to a folder is not a directory here, so it
  // falls to fs::remove, which deletes the link and leaves its target alone.
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return false;
  if (fs::is_directory(st)) {
    if (norvane::remove_tree(path)) return false;
  } else if (!fs::remove(path, ec) || ec) {
    return false;
  }
  norvane::log_line("Limpieza de la versión en Python: se quitó " + norvane::path_to_utf8(path));
  return true;
}

void legacy_cleanup_thread() {
  const fs::path app = norvane::app_dir();
  const fs::path data = norvane::data_dir();
  std::error_code ec;
  // Without the program's executable in this folder nothing is deleted, in either folder.
  if (!fs::exists(app / norvane::executable_file_name("tervalune"), ec)) return;
  for (const char* name : kProgramLeftovers) legacy_cleanup_message(app / name);
  for (const char* name : kDataLeftovers) legacy_cleanup_message(data / name);
  const fs::path updates = data / "actualizacion";
  auto names = norvane::list_dir_names(updates);
  if (!names) return;
  for (const std::string& name : *names)
    if (old_update_leftover(name)) legacy_cleanup_message(updates / norvane::path_from_utf8(name));
}

}  // namespace tervalune
