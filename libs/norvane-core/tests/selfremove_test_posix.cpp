/*
 * Runs the generated removal script in a real shell against scratch folders and judges it by what
 * is left on disk. Each test fills a program folder, passes it to run_script with the list of the
 * program's own entries, and then checks which paths still exist.
 */
#include <gtest/gtest.h>

#include "command.h"
#include "datadir.h"
#include "selfremove.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using testing::write_file;

// Runs the removal script with a `sleep` that returns at once.
int run_script(const fs::path& scratch, const fs::path& folder, const std::vector<std::string>& entries) {
  const fs::path bin = scratch / "bin";
  write_file(bin / "sleep", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "sleep", fs::perms::owner_all);
  const fs::path script = scratch / removal_script_name();
  write_file(script, removal_script_text(folder, entries));
  // The scratch bin folder comes first in PATH, so the script finds the instant sleep before the
  // system's one; the rest of PATH stays so that its other commands are still found.
  const std::string path = bin.string() + ":" + env_var("PATH").value_or("/usr/bin:/bin");
  return run_capture("/usr/bin/env", {"PATH=" + path, "/bin/sh", script.string()}, 20).code;
}

const std::vector<std::string> kOwn = {"tervalune", "config.json", "ui", "tools", "scripts", "clave_actualizaciones.pub",
                                       "data"};

TEST(RemovalScript, DeletesTheProgramsEntriesThenTheEmptyFolderAndItself) {
  testing::ScratchDir scratch;
  // The quote, the $(x) and the blanks in the folder's name would split the path or run a command
  // if the script did not quote it.
  const fs::path folder = scratch.path() / "Ter'va $(x) lune";
  for (const char* f : {"tervalune", "config.json", "ui/index.html", "data/historial.json", "tools/pm/x.exe"})
    write_file(folder / f, "x");
  EXPECT_EQ(run_script(scratch.path(), folder, kOwn), 0);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(scratch.path() / removal_script_name())) << "the script deletes itself";
}

TEST(RemovalScript, LeavesAForeignFileAndTheFolderHoldingIt) {
  testing::ScratchDir scratch;
  const fs::path folder = scratch.path() / "Tervalune";
  // "mis partidas" and leeme.txt are not in kOwn, so they must survive and keep their folder,
  // while the script still ends with code 0.
  for (const char* f : {"tervalune", "ui/index.html", "data/ajustes.json", "mis partidas/a.txt", "leeme.txt"})
    write_file(folder / f, "x");
  EXPECT_EQ(run_script(scratch.path(), folder, kOwn), 0);
  EXPECT_TRUE(fs::exists(folder / "mis partidas" / "a.txt"));
  EXPECT_TRUE(fs::exists(folder / "leeme.txt"));
  EXPECT_FALSE(fs::exists(folder / "tervalune"));
  EXPECT_FALSE(fs::exists(folder / "data"));
  EXPECT_FALSE(fs::exists(folder / "ui"));
}

}  // namespace
}  // namespace norvane
