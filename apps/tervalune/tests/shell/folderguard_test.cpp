#include "shell/folderguard.h"

#include <gtest/gtest.h>

#include "base/records.h"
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
  FolderGuardOutcome guard(FolderGuard answer, std::string error = "", std::vector<fs::path> links = {}) {
    return guard_program_folder(folder_, [&, answer, error, links](const fs::path& folder) {
      asked_.push_back(folder);
      return norvane::FolderNarrowing{answer, error, error.empty() ? 0u : 1u, links, {}};
    });
  }
  std::string log() const { return norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or(""); }

  norvane::testing::ScratchDir dir_;
  fs::path folder_ = dir_.path() / "Tervalune";
  std::vector<fs::path> asked_;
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

}  // namespace
}  // namespace tervalune
