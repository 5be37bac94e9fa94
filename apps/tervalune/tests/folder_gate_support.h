// Tests of the gates: a process elevated above the machine's other accounts whose program folder
// another account could change, as the start would find one unpacked in the player's Downloads.
#pragma once

#include <filesystem>
#include <string>

#include "norvane-core/datadir.h"
#include "norvane-core/folderjudge.h"
#include "norvane-core/processes.h"
#include "norvane-core/text.h"
#include "seam_reset.h"

namespace tervalune::testing {

struct ElevatedFromAnOpenFolder {
  struct Elevated final : norvane::ProcessSystem {
    bool is_elevated() override { return true; }
    bool separates_accounts() override { return true; }
  } system;
  std::filesystem::path at;
  norvane::ProcessSystem* before = &norvane::process_system();  // a fake of the test, put back after

  explicit ElevatedFromAnOpenFolder(std::filesystem::path folder = "/home/ana/Descargas") : at(std::move(folder)) {
    norvane::set_process_system_for_tests(&system);
    norvane::set_program_folder_verdict({norvane::FolderTrust::OthersMayChange, at, "S-1-5-21-1-2-3-1001"});
  }
  ~ElevatedFromAnOpenFolder() {
    norvane::set_process_system_for_tests(before);
    norvane::testing::trust_program_folder_for_tests();
  }
  ElevatedFromAnOpenFolder(const ElevatedFromAnOpenFolder&) = delete;
  ElevatedFromAnOpenFolder& operator=(const ElevatedFromAnOpenFolder&) = delete;

  // What the player reads of the refusal of `what`.
  std::string refusal(const std::string& what) const {
    return what + " no se inicia: Tervalune corre como administrador desde una carpeta que no está protegida (otra "
                  "cuenta de este equipo puede cambiar " +
           norvane::path_to_utf8(at) + ").";
  }
  // How many times the data folder's log says it.
  static std::size_t times_logged(const std::string& words, const std::filesystem::path& log) {
    const std::string text = norvane::read_file_bytes(log).value_or("");
    std::size_t n = 0;
    for (std::size_t pos = text.find(words); pos != std::string::npos; pos = text.find(words, pos + words.size())) ++n;
    return n;
  }
};

}  // namespace tervalune::testing
