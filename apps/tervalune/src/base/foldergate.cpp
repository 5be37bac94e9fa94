// What may run from the program folder.
#include "base/foldergate.h"

#include <mutex>
#include <set>

#include "base/release.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace fs = std::filesystem;

namespace {

// Decides whether an elevated process may start something from the program folder, or serve a page
// of it, and words the refusal in Spanish. Each file or path request goes through one chain of
// checks that stops at the first failure, so the player reads a single reason. The logging
// variants then pass the words through a shared set, filled under its lock, while the text
// variants return them directly. Pages take a shorter route that compares bytes alone. When the
// process is not elevated, or the system does not separate accounts, nothing is refused.
struct RefusalsSaid {
  std::mutex lock;
  std::set<std::string, std::less<>> said;
};

RefusalsSaid& refusals_said() {
  static RefusalsSaid* cell = new RefusalsSaid;  // read by threads until the process ends
  return *cell;
}

// The path of `file` as the player reads it: from the program folder down, or whole outside it.
std::string shown_path(const fs::path& folder, const fs::path& file) {
  // The relative path is switched to the system's own separators for display, so on Windows
  // "tools/x.exe" reads "tools\x.exe".
  if (const auto relative = path_in_folder(folder, file)) return norvane::path_to_utf8(norvane::path_from_utf8(*relative).make_preferred());
  return norvane::path_to_utf8(file);
}

// Why `what`, the file (or the entry that names it) `file`, may not run now; nothing when it may.
std::optional<std::string> refusal_words(std::string_view what, const fs::path& file, bool bytes) {
  if (!norvane::process_is_elevated() || !norvane::system_separates_accounts()) return std::nullopt;
  // The folder comes before the file: its limit holds for everything inside, and an empty reason
  // means there is none.
  const std::string reason = program_folder_limit_reason();
  if (!reason.empty())
    return norvane::fill_placeholders(
        "{} no se inicia: Tervalune corre como administrador desde una carpeta que no está protegida ({}).", {what, reason});
  const fs::path folder = norvane::app_dir();
  const std::string shown = shown_path(folder, file);
  if (!path_in_folder(folder, file))
    return norvane::fill_placeholders("{} no se inicia: {} no está en la carpeta de Tervalune.", {what, shown});
  std::error_code ec;
  // symlink_status does not follow a link, so a link counts as present here and is left to the
  // judge below. When `bytes` is false a missing entry passes this step.
  const auto st = fs::symlink_status(file, ec);
  if (bytes && (ec || !fs::exists(st)))
    return norvane::fill_placeholders("{} no se inicia: falta {} en esta copia de Tervalune. Descarga Tervalune de nuevo.",
                                      {what, shown});
  // Judges each request, with or without `bytes`, since an entry that only names a command still
  // decides what gets started.
  if (const auto below = norvane::judge_entries_below(folder, file); !below.ok())
    return norvane::fill_placeholders(
        "{} no se inicia: Tervalune corre como administrador y {}. Solo los administradores deben poder cambiarlo.",
        {what, folder_verdict_words(below)});
  // Bytes are compared last, once the path has passed: on a path another account could change, a
  // match would say nothing about the file started a moment later.
  if (bytes && vouch_file(folder, file) != Vouch::Vouched)
    return norvane::fill_placeholders(
        "{} no se inicia: {} no es el de esta versión de Tervalune. Descarga Tervalune de nuevo.", {what, shown});
  return std::nullopt;
}

// The whole sentence is the key, so the same file refused for a second reason is logged again. The
// words are returned whether or not they were logged.
std::optional<std::string> logged_once(std::optional<std::string> words) {
  if (!words) return std::nullopt;
  RefusalsSaid& cell = refusals_said();
  bool first = false;
  {
    // The lock covers just the insertion, and the log is written after its release. Of two threads
    // arriving with the same words, one gets true from emplace and logs.
    std::lock_guard hold(cell.lock);
    first = cell.said.emplace(*words).second;
  }
  if (first) norvane::log_line(*words);
  return words;
}

}  // namespace

// An empty result means protected to the callers. A new trust value therefore needs a case of its
// own, or it would fall through to "" and be read as no limit.
std::string folder_verdict_words(const norvane::FolderVerdict& verdict) {
  const std::string at = norvane::path_to_utf8(verdict.at);
  switch (verdict.trust) {
    case norvane::FolderTrust::Protected:
      return "";
    case norvane::FolderTrust::Unreadable:
      return norvane::fill_placeholders("no se pudo leer quién puede cambiar {}", {at});
    case norvane::FolderTrust::NotAFolder:
      return norvane::fill_placeholders("{} no es una carpeta", {at});
    case norvane::FolderTrust::Link:
      return norvane::fill_placeholders("{} lleva a otro lugar: es un enlace o una unión", {at});
    case norvane::FolderTrust::Remote:
      return norvane::fill_placeholders("{} está en otro equipo de la red", {at});
    case norvane::FolderTrust::NoList:
      return norvane::fill_placeholders("{} no tiene lista de acceso: cualquiera puede cambiarla", {at});
    case norvane::FolderTrust::OwnerMayChange:
      return norvane::fill_placeholders("{} pertenece a una cuenta que no es de administrador, que puede cambiarla", {at});
    case norvane::FolderTrust::OthersMayChange:
      return norvane::fill_placeholders("otra cuenta de este equipo puede cambiar {}", {at});
    case norvane::FolderTrust::Replaced:
      return norvane::fill_placeholders("{} no es el programa que está en marcha: otra cuenta pudo cambiarlo", {at});
  }
  return "";
}

// Until a verdict exists the answer is a reason, not "", so an elevated start that comes too early
// is refused.
std::string program_folder_limit_reason() {
  if (norvane::may_run_from_program_folder()) return "";
  const auto verdict = norvane::program_folder_verdict();
  if (!verdict) return "todavía no se comprobó quién puede cambiar la carpeta del programa";
  return folder_verdict_words(*verdict);
}

std::optional<std::string> program_file_refusal_text(std::string_view what, const fs::path& file) {
  return refusal_words(what, file, true);
}

std::optional<std::string> program_file_refusal(std::string_view what, const fs::path& file) {
  return logged_once(refusal_words(what, file, true));
}

// Without the byte comparison, a missing entry is not refused for being absent; the folder and the
// path still have to pass.
std::optional<std::string> program_path_refusal_text(std::string_view what, const fs::path& entry) {
  return refusal_words(what, entry, false);
}

std::optional<std::string> program_path_refusal(std::string_view what, const fs::path& entry) {
  return logged_once(refusal_words(what, entry, false));
}

// The check uses `relative` exactly as given; separators are changed for the message alone.
std::optional<std::string> program_page_refusal(std::string_view relative, std::string_view bytes) {
  if (!norvane::process_is_elevated() || !norvane::system_separates_accounts()) return std::nullopt;
  if (vouch_bytes(relative, bytes) == Vouch::Vouched) return std::nullopt;
  return logged_once(norvane::fill_placeholders(
      "{} no se muestra: no es el de esta versión de Tervalune. Descarga Tervalune de nuevo.",
      {norvane::path_to_utf8(norvane::path_from_utf8(std::string(relative)).make_preferred())}));
}

// Clears what was logged, not any decision: refusals are worked out again at each call.
void program_folder_refusals_reset_for_tests() {
  RefusalsSaid& cell = refusals_said();
  std::lock_guard hold(cell.lock);
  cell.said.clear();
}

}  // namespace tervalune
