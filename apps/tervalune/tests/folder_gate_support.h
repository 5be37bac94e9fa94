// Tests of the gates: a process elevated above the machine's other accounts whose program folder
// another account could change, as the start would find one unpacked in the player's Downloads;
// and the folders' facts as a test wants them, under either system's rule.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folderjudge.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/text.h"
#include "seam_reset.h"

namespace tervalune::testing {

// What the folder judge reads: every folder owned by the administrators (root on Linux) and closed
// to the other accounts, but those a test opens, where every account of the machine may write.
// With `protected_only_toward`, a folder is closed only on the way to that one or below it (as
// Program Files, the rest being the player's), and only folders that exist are read.
struct FakeFolders final : norvane::FolderFactsReader {
  std::set<std::filesystem::path> open;
  std::optional<std::filesystem::path> protected_only_toward;
  std::optional<norvane::FolderFacts> read(const std::filesystem::path& folder) override {
    norvane::FolderFacts f;
    f.owner_sid = "S-1-5-32-544";
    f.entries = std::vector<norvane::AccessEntry>{};
    f.mode = 0755;
    bool closed = !open.contains(folder.lexically_normal());
    if (protected_only_toward) {
      std::error_code ec;
      const auto st = std::filesystem::symlink_status(folder, ec);
      if (ec || !std::filesystem::exists(st)) return std::nullopt;
      f.folder = std::filesystem::is_directory(st);
      const std::string at = norvane::path_to_utf8(folder.lexically_normal());
      const std::string toward = norvane::path_to_utf8(protected_only_toward->lexically_normal());
      closed = closed && (toward.starts_with(at) || at.starts_with(toward));
    }
    if (!closed) {
      f.entries->push_back({true, false, 0x1301bf, "S-1-5-11"});
      f.mode = 0777;
    }
    return f;
  }
};

// A process elevated above the machine's other accounts (or, with `elevated` false, one that is
// not) on a system that keeps them apart, as Windows and Linux do and Wine does not. A test
// installs it with norvane::set_process_system_for_tests; the seam reset puts the system's back.
struct AccountsApart final : norvane::ProcessSystem {
  bool elevated = true;
  bool is_elevated() override { return elevated; }
  bool separates_accounts() override { return true; }
};

struct ElevatedFromAnOpenFolder {
  AccountsApart system;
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
