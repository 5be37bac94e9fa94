#include <gtest/gtest.h>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/selfremove.h"
#include "norvane-core/process/command.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using testing::write_file;

// Runs the removal script, written where the uninstaller writes it (under the scratch folder's
// "tmp"), with a `sleep` that returns at once; `script` gets its path.
int run_script(const fs::path& scratch, const fs::path& folder, const std::vector<std::string>& entries,
               fs::path* script = nullptr) {
  const fs::path bin = scratch / "bin";
  write_file(bin / "sleep", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "sleep", fs::perms::owner_all);
  fs::create_directories(scratch / "tmp");
  testing::set_env("TMPDIR", (scratch / "tmp").c_str());
  const auto written = write_removal_script(folder, entries);
  testing::set_env("TMPDIR", nullptr);
  EXPECT_TRUE(written);
  if (!written) return -1;
  if (script) *script = *written;
  const std::string path = bin.string() + ":" + env_var("PATH").value_or("/usr/bin:/bin");
  return run_capture("/usr/bin/env", {"PATH=" + path, "/bin/sh", written->string()}, 20).code;
}

const std::vector<std::string> kOwn = {"tervalune", "config.json", "ui", "tools", "scripts", "clave_actualizaciones.pub",
                                       "data"};

TEST(RemovalScript, DeletesTheProgramsEntriesThenTheEmptyFolderAndItself) {
  testing::ScratchDir scratch;
  const fs::path folder = scratch.path() / "Ter'va $(x) lune";
  for (const char* f : {"tervalune", "config.json", "ui/index.html", "data/historial.json", "tools/pm/x.exe"})
    write_file(folder / f, "x");
  fs::path script;
  EXPECT_EQ(run_script(scratch.path(), folder, kOwn, &script), 0);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(script)) << "the script deletes itself";
  EXPECT_FALSE(fs::exists(script.parent_path())) << "and then its own folder";
  EXPECT_TRUE(fs::exists(scratch.path() / "tmp")) << "never the temporary folder";
}

// The script goes into a new folder of its own, mode 0700 under a name nobody can guess, as a new
// file: whatever sits at the name it had before in the temporary folder (a link to a file of
// someone else's) is never written through, nor started in its place.
TEST(RemovalScript, IsANewFileInAFolderNoOtherAccountMayWrite) {
  testing::ScratchDir scratch;
  const fs::path temp = scratch.path() / "tmp";
  write_file(scratch.path() / "ajeno.txt", "someone else's");
  fs::create_directories(temp);
  fs::create_symlink(scratch.path() / "ajeno.txt", temp / removal_script_name());
  testing::set_env("TMPDIR", temp.c_str());
  const auto first = write_removal_script(scratch.path() / "Tervalune", kOwn);
  const auto second = write_removal_script(scratch.path() / "Tervalune", kOwn);
  testing::set_env("TMPDIR", nullptr);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), removal_script_name());
  EXPECT_EQ(removal_script_name(), "ensayo_quitar.sh") << "the product's name for it";
  EXPECT_EQ(first->parent_path().parent_path(), temp);
  EXPECT_TRUE(first->parent_path().filename().string().starts_with("ensayo-"));
  EXPECT_NE(first->parent_path(), second->parent_path());
  EXPECT_EQ(fs::status(first->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(read_file_bytes(*first), removal_script_text(scratch.path() / "Tervalune", kOwn));
  EXPECT_EQ(read_file_bytes(scratch.path() / "ajeno.txt"), "someone else's");
}

TEST(RemovalScript, LeavesAForeignFileAndTheFolderHoldingIt) {
  testing::ScratchDir scratch;
  const fs::path folder = scratch.path() / "Tervalune";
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
