// Who may write the program folder.
#include "shell/folderguard.h"

#include <algorithm>

#include "base/records.h"
#include "shell/uninstall.h"
#include "norvane-core/text.h"

namespace tervalune {

namespace fs = std::filesystem;

namespace {

// The program's own entries: what the removal deletes, and the developer notes an update keeps.
bool own_entry(const std::string& name) {
  const auto own = program_entries();
  const std::string lower = norvane::ascii_lower(name);
  return lower == "notas_dev.md" || std::any_of(own.begin(), own.end(), [&](const std::string& o) {
           return norvane::ascii_lower(o) == lower;
         });
}

std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < 3; ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > 3) text += ", …";
  return text;
}

}  // namespace

FolderGuardOutcome guard_program_folder(const fs::path& program_dir, const FolderRestrict& restrict) {
  FolderGuardOutcome out;
  if (auto names = norvane::list_dir_names(program_dir)) {
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names)
      if (!own_entry(name)) out.foreign.push_back(name);
  }
  out.folder = out.foreign.empty() ? program_dir : program_dir / "data";
  const std::string what = out.foreign.empty() ? "Carpeta del programa" : "Carpeta de datos";
  std::string error;
  out.guard = restrict(out.folder, &error);
  if (out.guard == norvane::FolderGuard::Tightened) {
    norvane::log_line(what + ": solo Administradores y SYSTEM pueden escribir en ella");
    // The reset gave every file the folder's list, the records' key too, which others may now
    // read: the key is judged again, and vouches for nothing already there.
    renew_record_key(program_dir / "data");
  }
  else if (out.guard == norvane::FolderGuard::Failed)
    norvane::log_line(what + ": no se pudo limitar quién escribe en ella: " + error);
  // Said at every elevated start: the folder stays open to whoever can write there.
  if (!out.foreign.empty() && out.guard != norvane::FolderGuard::NotElevated && out.guard != norvane::FolderGuard::Unsupported)
    norvane::log_line("Carpeta del programa: tiene archivos que no son de Tervalune (" + listed(out.foreign) +
                      "); solo se limitó quién escribe en la carpeta de datos. Deja Tervalune en una carpeta propia "
                      "para proteger también el programa.");
  return out;
}

}  // namespace tervalune
