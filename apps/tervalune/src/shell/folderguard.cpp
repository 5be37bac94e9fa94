// Who may write the program folder.
#include "shell/folderguard.h"

#include <algorithm>

#include "base/records.h"
#include "shell/uninstall.h"
#include "norvane-core/system/setonce.h"
#include "norvane-core/text/text.h"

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

norvane::LatestCell<FolderGuardOutcome>& outcome_cell() {
  static auto* cell = new norvane::LatestCell<FolderGuardOutcome>;  // read by request workers until the end
  return *cell;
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
  norvane::FolderNarrowing narrowed = restrict(out.folder);
  out.guard = narrowed.guard;
  out.error = narrowed.error;
  out.links = narrowed.links;
  const std::string& error = out.error;
  if (out.guard == norvane::FolderGuard::Tightened) {
    norvane::log_line(what + ": solo Administradores y SYSTEM pueden escribir en ella");
    // The reset gave every file the folder's list, the records' key too, which others may now
    // read: the key is judged again, and vouches for nothing already there.
    renew_record_key(program_dir / "data");
  }
  else if (out.guard == norvane::FolderGuard::Failed)
    norvane::log_line(what + ": no se pudo limitar quién escribe en ella: " + error);
  // A link below keeps its own list and is never set through: whatever it leads to stays as it is.
  for (const fs::path& link : out.links)
    norvane::log_line(what + ": " + norvane::path_to_utf8(link) +
                      " es un enlace o una unión a otro lugar: se dejó como está, sin limitar lo que hay detrás");
  // Said at every elevated start: the folder stays open to whoever can write there.
  if (!out.foreign.empty() && out.guard != norvane::FolderGuard::NotElevated && out.guard != norvane::FolderGuard::Unsupported)
    norvane::log_line("Carpeta del programa: tiene archivos que no son de Tervalune (" + norvane::first_names(out.foreign) +
                      "); solo se limitó quién escribe en la carpeta de datos. Deja Tervalune en una carpeta propia "
                      "para proteger también el programa.");
  outcome_cell().set(out);
  return out;
}

std::optional<FolderGuardOutcome> program_folder_guard_outcome() { return outcome_cell().get(); }

std::string folder_guard_failure_words(const FolderGuardOutcome& outcome) {
  if (outcome.guard != norvane::FolderGuard::Failed) return "";
  std::string why = outcome.error;  // the system's texts end with a full stop
  while (!why.empty() && why.back() == '.') why.pop_back();
  return norvane::fill_placeholders("No se pudo limitar quién escribe en {}: {}. Se intentará de nuevo al próximo inicio.",
                                    {norvane::path_to_utf8(outcome.folder), why});
}

void program_folder_guard_reset_for_tests() { outcome_cell().clear_for_tests(); }

}  // namespace tervalune
