// What may run from the program folder.
#include "base/foldergate.h"

#include <mutex>
#include <set>

#include "norvane-core/files/datadir.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

struct RefusalsSaid {
  std::mutex lock;
  std::set<std::string, std::less<>> said;
};

RefusalsSaid& refusals_said() {
  static RefusalsSaid* cell = new RefusalsSaid;  // read by threads until the process ends
  return *cell;
}

}  // namespace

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
  }
  return "";
}

std::string program_folder_limit_reason() {
  if (norvane::may_run_from_program_folder()) return "";
  const auto verdict = norvane::program_folder_verdict();
  if (!verdict) return "todavía no se comprobó quién puede cambiar la carpeta del programa";
  return folder_verdict_words(*verdict);
}

std::optional<std::string> program_folder_refusal_text(std::string_view what) {
  const std::string reason = program_folder_limit_reason();
  if (reason.empty()) return std::nullopt;
  return norvane::fill_placeholders(
      "{} no se inicia: Tervalune corre como administrador desde una carpeta que no está protegida ({}).", {what, reason});
}

std::optional<std::string> program_folder_refusal(std::string_view what) {
  auto words = program_folder_refusal_text(what);
  if (!words) return std::nullopt;
  RefusalsSaid& cell = refusals_said();
  bool first = false;
  {
    std::lock_guard hold(cell.lock);
    first = cell.said.emplace(what).second;
  }
  if (first) norvane::log_line(*words);
  return words;
}

void program_folder_refusals_reset_for_tests() {
  RefusalsSaid& cell = refusals_said();
  std::lock_guard hold(cell.lock);
  cell.said.clear();
}

}  // namespace tervalune
