#include "shell/folderguard.h"

#include <gtest/gtest.h>

#include "base/config.h"
#include "base/records.h"
#include "folder_gate_support.h"
#include "release_support.h"
#include "shell/placement.h"
#include "shell/selfinstall.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::FolderGuard;
using norvane::testing::write_file;

class ProgramFolderGuard : public ::testing::Test {
 protected:
  void TearDown() override { program_folder_guard_reset_for_tests(); }
  void SetUp() override {
    norvane::set_app_dir_for_tests(folder_);
    for (const char* f : {"config.json", "ui/index.html", "tools/presentmon.exe", "scripts/a.ps1", "data/ajustes.json",
                          "notas_dev.md"})
      write_file(folder_ / f, "x");
    write_file(folder_ / norvane::executable_file_name("tervalune"), "exe");
  }
  FolderGuardOutcome guard(FolderGuard answer, std::string error = "", std::vector<fs::path> links = {},
                           std::vector<fs::path> failed = {}) {
    return guard_program_folder(
        folder_,
        [&, answer, error, links, failed](const fs::path& folder) {
          asked_.push_back(folder);
          return norvane::FolderNarrowing{answer, error, error.empty() ? 0u : 1u, links, failed};
        },
        [this]() -> std::expected<std::string, std::string> { return running_; });
  }
  std::string log() const { return norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or(""); }

  norvane::testing::ScratchDir dir_;
  fs::path folder_ = dir_.path() / "Tervalune";
  std::vector<fs::path> asked_;
  std::string running_ = "exe";  // the running program's bytes, as the file at its name holds them
};

// A folder of the program's own takes the list as a whole, data/ with it, and the log says so.
TEST_F(ProgramFolderGuard, TheWholeFolderOfTheProgramsOwnEntries) {
  const auto out = guard(FolderGuard::Tightened);
  EXPECT_EQ(asked_, std::vector<fs::path>{folder_});
  EXPECT_TRUE(out.foreign.empty());
  EXPECT_NE(log().find("Carpeta del programa: solo Administradores y SYSTEM pueden escribir en ella"), std::string::npos);
  guard(FolderGuard::Failed, "Acceso denegado.");
  EXPECT_NE(log().find("Carpeta del programa: no se pudo limitar quién escribe en ella: Acceso denegado."), std::string::npos);
}

// A narrowing that failed is told in the player's words (and tried again at the next start: the
// walk judges every entry again); each link found below is named in the log and left as it is,
// and the outcome is kept for the placement's words.
TEST_F(ProgramFolderGuard, AFailureAndTheLinksLeftAreToldAndKept) {
  EXPECT_FALSE(program_folder_guard_outcome());
  const fs::path link = folder_ / "data" / "capturas";
  const std::string error = norvane::path_to_utf8(folder_ / "tools" / "x.dll") + ": Acceso denegado.";
  guard(FolderGuard::Failed, error, {link});
  EXPECT_NE(log().find("Carpeta del programa: " + norvane::path_to_utf8(link) +
                       " es un enlace o una unión a otro lugar: se dejó como está, sin limitar lo que hay detrás"),
            std::string::npos)
      << log();
  const auto kept = program_folder_guard_outcome();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->guard, FolderGuard::Failed);
  EXPECT_EQ(kept->links, std::vector<fs::path>{link});
  EXPECT_EQ(folder_guard_failure_words(*kept), "No se pudo limitar quién escribe en " + norvane::path_to_utf8(folder_) +
                                                   ": " + error.substr(0, error.size() - 1) +
                                                   ". Se intentará de nuevo al próximo inicio.");
  EXPECT_EQ(folder_guard_failure_words(guard(FolderGuard::Tightened)), "");
}

// The list of a folder just narrowed reached the records' key too: the key is judged again
// (records_test_posix.cpp holds one that others may read from then on), and what it sealed is
// never taken for an earlier version's records. A key the reset left private keeps vouching.
TEST_F(ProgramFolderGuard, ANarrowedFolderJudgesTheKeyAgain) {
  const fs::path record = norvane::data_dir() / "cerrar_al_jugar.json";
  ASSERT_TRUE(save_record_json(record, Json{{"services", {"Spooler"}}}));
  guard(FolderGuard::AlreadyTight);
  EXPECT_EQ(read_record(record).trust, RecordTrust::Own);
  guard(FolderGuard::Tightened);
  EXPECT_EQ(read_record(record).trust, RecordTrust::Own) << "the key kept its own list";
  ASSERT_TRUE(save_record_json(record, Json{{"services", Json::array()}}));
  EXPECT_EQ(read_record(record).trust, RecordTrust::Own);
}

// Unpacked straight into a folder of the player's (Downloads), the program never takes the
// player's files away from them: only data/ is narrowed, and the log says why at each start.
TEST_F(ProgramFolderGuard, AFolderThatHoldsThePlayersFilesKeepsItsList) {
  write_file(folder_ / "mis fotos" / "a.png", "x");
  write_file(folder_ / "otro.zip", "x");
  const auto out = guard(FolderGuard::AlreadyTight);
  EXPECT_EQ(asked_, std::vector<fs::path>{folder_ / "data"});
  EXPECT_EQ(out.foreign, (std::vector<std::string>{"mis fotos", "otro.zip"}));
  EXPECT_NE(log().find("Carpeta del programa: tiene archivos que no son de Tervalune (mis fotos, otro.zip); solo se "
                       "limitó quién escribe en la carpeta de datos."),
            std::string::npos)
      << log();
  // Not elevated (or on Linux) nothing is narrowed, and nothing is said.
  fs::remove(norvane::data_dir() / "tervalune.log");
  guard(FolderGuard::NotElevated);
  guard(FolderGuard::Unsupported);
  EXPECT_EQ(log(), "");
}

// What another account put into the whole folder while it was open does not survive its narrowing:
// every file of ui/, scripts/ and tools/ the executable does not vouch for goes (a link itself,
// never what it leads to), config.json is set back to the release's with only its plain settings,
// and the log names each. The release's files, the player's data and the notes stay.
TEST_F(ProgramFolderGuard, WhatWasPlantedWhileOpenGoesAtTheNarrowing) {
  write_file(folder_ / "ui" / "img" / "logo.png", "png");
  testing::vouch_for(folder_, {"ui/index.html", "ui/img/logo.png", "tools/presentmon.exe"});
  write_file(folder_ / "tools" / "presentmon.exe", "#!/bin/sh\nid -u\n");
  write_file(folder_ / "tools" / "presentmon.real", "x");
  write_file(folder_ / "tools" / "LibreHardwareMonitor" / "HidSharp.dll", "dll");
  write_file(dir_.path() / "ajena" / "keep.txt", "someone else's");
  std::error_code no_links;  // Wine makes none
  fs::create_directory_symlink(dir_.path() / "ajena", folder_ / "ui" / "planted-link", no_links);
  // A system that keeps accounts apart (Wine keeps none, and there nothing is taken away).
  struct Apart final : norvane::ProcessSystem {
    bool separates_accounts() override { return true; }
  } apart;
  norvane::set_process_system_for_tests(&apart);
  write_file(folder_ / "config.json", R"({"port": 9001, "platform": "custom", "custom_command": "sh -c id"})");

  const auto out = guard(FolderGuard::Tightened);
  std::vector<std::string> words;
  for (const LeftOut& l : out.removed) words.push_back(left_out_words(l));
  const auto at = [](const char* relative) { return norvane::path_to_utf8(norvane::path_from_utf8(relative).make_preferred()); };
  std::vector<std::string> want = {
      "Se quitó " + at("ui/planted-link") + ": es un enlace o una unión a otro lugar.",
      "Se quitó " + at("scripts/a.ps1") + ": no es un archivo de esta versión de Tervalune.",
      "Se quitó " + at("tools/LibreHardwareMonitor/HidSharp.dll") + ": no es un archivo de esta versión de Tervalune.",
      "Se quitó " + at("tools/presentmon.exe") + ": no es el de esta versión de Tervalune.",
      "Se quitó " + at("tools/presentmon.real") + ": no es un archivo de esta versión de Tervalune.",
      "Se quitó config.json: platform: de config.json solo se conservan los ajustes sencillos, sin comandos, programas, "
      "rutas ni direcciones.",
      "Se quitó config.json: custom_command: de config.json solo se conservan los ajustes sencillos, sin comandos, "
      "programas, rutas ni direcciones.",
  };
  if (no_links) want.erase(want.begin());
  EXPECT_EQ(words, want);
  for (const std::string& w : want) EXPECT_NE(log().find("Carpeta del programa: " + w), std::string::npos) << w;
  for (const char* gone : {"ui/planted-link", "scripts/a.ps1", "tools/presentmon.exe", "tools/presentmon.real",
                           "tools/LibreHardwareMonitor/HidSharp.dll"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / gone))) << gone;
  EXPECT_EQ(norvane::read_file_bytes(dir_.path() / "ajena" / "keep.txt"), "someone else's") << "nothing behind the link";
  for (const char* kept : {"ui/index.html", "ui/img/logo.png", "data/ajustes.json", "notas_dev.md"})
    EXPECT_TRUE(fs::exists(folder_ / kept)) << kept;
  EXPECT_TRUE(out.config_reset);
  EXPECT_EQ(Json::parse(norvane::read_file_bytes(folder_ / "config.json").value_or("{}")),
            Json::parse(protected_config_text(testing::kReleaseConfig, Json{{"port", 9001}})));
  EXPECT_FALSE(out.replaced_executable);

  // Already narrowed before, nothing is taken away.
  write_file(folder_ / "tools" / "presentmon.real", "x");
  EXPECT_TRUE(guard(FolderGuard::AlreadyTight).removed.empty());
  EXPECT_TRUE(fs::exists(folder_ / "tools" / "presentmon.real"));
  norvane::set_process_system_for_tests(nullptr);
}

// The gate after the narrowing: open once the whole folder took the list, closed when the
// narrowing failed on any entry below the top (the top's own list says nothing of those), and when
// the file at the executable's name is not the running program.
TEST_F(ProgramFolderGuard, TheGateOpensOnlyOnceAllOfTheFolderIsProtected) {
  testing::AccountsApart elevated;
  testing::FakeFolders folders;  // every folder the administrators' own
  norvane::set_process_system_for_tests(&elevated);
  norvane::set_folder_facts_reader_for_tests(&folders);
  const fs::path dll = folder_ / "tools" / "LibreHardwareMonitor" / "x.dll";
  struct Case {
    const char* what;
    FolderGuard answer;
    std::vector<fs::path> failed;
    std::string running;
    std::optional<norvane::FolderTrust> refused;  // nothing: the gate opens
    fs::path at;
  };
  const std::vector<Case> cases = {
      {"narrowed whole", FolderGuard::Tightened, {}, "exe", std::nullopt, {}},
      {"an entry below the top kept its list", FolderGuard::Failed, {dll}, "exe", norvane::FolderTrust::OthersMayChange, dll},
      {"the top itself failed", FolderGuard::Failed, {}, "exe", norvane::FolderTrust::OthersMayChange, folder_},
      {"the executable there is another", FolderGuard::Tightened, {}, "the running one",
       norvane::FolderTrust::Replaced, folder_ / norvane::executable_file_name("tervalune")},
  };
  for (const Case& c : cases) {
    running_ = c.running;
    guard(c.answer, c.answer == FolderGuard::Failed ? "Acceso denegado." : "", {}, c.failed);
    judge_program_folder_again(folder_);
    const auto verdict = norvane::program_folder_verdict();
    ASSERT_TRUE(verdict) << c.what;
    EXPECT_EQ(norvane::may_run_from_program_folder(), !c.refused) << c.what;
    if (c.refused) {
      EXPECT_EQ(verdict->trust, *c.refused) << c.what;
      EXPECT_EQ(verdict->at, c.at) << c.what;
      EXPECT_EQ(placement_view()["protected"], false) << c.what;
    }
  }
  placement_reset_for_tests();
}

}  // namespace
}  // namespace tervalune
