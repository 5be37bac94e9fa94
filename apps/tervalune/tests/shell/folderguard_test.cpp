#include "shell/folderguard.h"

#include <gtest/gtest.h>

#include "base/records.h"
#include "norvane-core/datadir.h"
#include "norvane-core/files.h"
#include "test_support.h"
#include "norvane-core/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::FolderGuard;
using norvane::testing::write_file;

class ProgramFolderGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(folder_);
    for (const char* f : {"config.json", "ui/index.html", "tools/presentmon.exe", "scripts/a.ps1", "data/ajustes.json",
                          "notas_dev.md"})
      write_file(folder_ / f, "x");
    write_file(folder_ / norvane::executable_file_name("tervalune"), "exe");
  }
  FolderGuardOutcome guard(FolderGuard answer, std::string error = "") {
    return guard_program_folder(folder_, [&, answer, error](const fs::path& folder, std::string* text) {
      asked_.push_back(folder);
      if (text) *text = error;
      return answer;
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
