// The install's system pieces: the running image read as it was started, and a new protected
// folder that refuses a name already taken.
#include "norvane-core/files/installfiles.h"

#include <gtest/gtest.h>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folderjudge.h"
#include "norvane-core/process/processes.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

TEST(InstallFiles, OwnExecutableIsTheRunningFile) {
  const auto exe = executable_path();
  ASSERT_TRUE(exe);
  const auto own = read_own_executable();
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(*own, read_file_bytes(*exe).value_or("")) << "nothing was renamed: the image is the file at its name";
}

TEST(InstallFiles, ProtectedFolderIsNewAndOnlyNew) {
  testing::ScratchDir dir;
  const fs::path folder = dir.path() / "Tervalune";
  const auto made = make_protected_folder(folder);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(make_protected_folder(folder)) << "a folder already there is never taken for one made here";
  testing::write_file(dir.path() / "archivo", "x");
  EXPECT_FALSE(make_protected_folder(dir.path() / "archivo"));
  // Where the system keeps lists and the scratch folder is protected, the new folder is too.
  if (system_separates_accounts() && judge_folder(dir.path()).ok()) {
    EXPECT_TRUE(judge_folder(folder).ok());
  }
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
