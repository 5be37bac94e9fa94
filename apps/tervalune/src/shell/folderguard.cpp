// Who may write the program folder.
#include "shell/folderguard.h"

#include <algorithm>

#include "base/config.h"
#include "base/records.h"
#include "base/release.h"
#include "shell/uninstall.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/files/installfiles.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/setonce.h"
#include "norvane-core/text/json.h"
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

// Deeper than any folder the program ships.
constexpr int kMaxDepth = 16;

void remove_unvouched(const fs::path& program_dir, const fs::path& at, const std::string& relative, FolderGuardOutcome& out,
                      int depth) {
  std::error_code ec;
  const auto st = fs::symlink_status(at, ec);
  if (ec || !fs::exists(st)) return;
  const auto take_away = [&](LeftWhy why) {
    // A link goes itself, never what it leads to.
    if (const auto failed = norvane::remove_tree(at)) {
      out.removed.push_back({relative, LeftWhy::Unreadable, true});
      out.failed.push_back(at);
      return;
    }
    out.removed.push_back({relative, why, true});
  };
  if (fs::is_symlink(st)) return take_away(LeftWhy::Link);
  if (fs::is_directory(st) && depth <= kMaxDepth) {
    auto names = norvane::list_dir_names(at);
    if (!names) return;
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names)
      remove_unvouched(program_dir, at / norvane::path_from_utf8(name), relative + "/" + name, out, depth + 1);
    return;
  }
  const Vouch vouch = vouch_file(program_dir, at);
  if (vouch != Vouch::Vouched) take_away(vouch == Vouch::Changed ? LeftWhy::Changed : LeftWhy::Foreign);
}

// config.json set back to the release's, with the plain settings of the one found.
void reset_config(const fs::path& program_dir, FolderGuardOutcome& out) {
  const fs::path file = program_dir / "config.json";
  const auto bytes = norvane::read_plain_file(file);
  const Json found = bytes ? norvane::parse_json_text(*bytes).value_or(Json::object()) : Json::object();
  std::vector<std::string> left;
  const std::string text = protected_config_text(release_files()->default_config, found, &left);
  if (bytes && *bytes == text) return;
  if (auto saved = norvane::save_text_atomic(file, text, norvane::temp_path_for(file)); !saved) {
    out.removed.push_back({"config.json", LeftWhy::Unreadable, true});
    out.failed.push_back(file);
    return;
  }
  out.config_reset = true;
  for (const std::string& member : left) out.removed.push_back({"config.json: " + member, LeftWhy::Setting, true});
}

// What another account may have put into the whole program folder while it was open.
void take_away_what_was_planted(const fs::path& program_dir, const RunningImage& running_image, FolderGuardOutcome& out) {
  for (const char* top : {"ui", "scripts", "tools"}) remove_unvouched(program_dir, program_dir / top, top, out, 0);
  reset_config(program_dir, out);
  // The file at the executable's name must be the running program itself (never read through a link).
  const fs::path exe = program_dir / norvane::executable_file_name("tervalune");
  std::error_code ec;
  const bool plain = fs::is_regular_file(fs::symlink_status(exe, ec));
  const auto on_disk = plain ? norvane::read_file_bytes(exe) : std::nullopt;
  const auto running = running_image();
  out.replaced_executable = !running || !on_disk || *running != *on_disk;
}

norvane::LatestCell<FolderGuardOutcome>& outcome_cell() {
  static auto* cell = new norvane::LatestCell<FolderGuardOutcome>;  // read by request workers until the end
  return *cell;
}

}  // namespace

FolderGuardOutcome guard_program_folder(const fs::path& program_dir, const FolderRestrict& restrict,
                                        const RunningImage& running_image) {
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
  out.failed = narrowed.failed;
  const std::string& error = out.error;
  // The whole folder was open until now (or still is in part): nothing planted meanwhile stays.
  // Where the system keeps no accounts apart (Wine), elevation guards against nobody.
  const bool was_open = out.guard == norvane::FolderGuard::Tightened || out.guard == norvane::FolderGuard::Failed;
  if (was_open && out.foreign.empty() && norvane::system_separates_accounts())
    take_away_what_was_planted(program_dir, running_image, out);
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
  for (const LeftOut& left : out.removed) norvane::log_line(what + ": " + left_out_words(left));
  if (out.replaced_executable)
    norvane::log_line(what + ": " +
                      folder_verdict_words({norvane::FolderTrust::Replaced,
                                            program_dir / norvane::executable_file_name("tervalune"), {}}) +
                      "; Tervalune no usa sus herramientas con permisos de administrador. Descarga Tervalune de nuevo.");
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
