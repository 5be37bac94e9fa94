// The Linux rule on real folders: modes, a sticky folder and a link, as the kernel keeps them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "norvane-core/files/folderjudge.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

TEST(FolderJudgeOnDisk, ModesStickyFoldersAndLinks) {
  testing::ScratchDir dir;
  ::chmod(dir.path().c_str(), 0755);
  // The scratch folder is judged first because a verdict also depends on the folders above: if
  // this one failed, the later ok() checks would fail for reasons outside the test.
  const FolderVerdict base = judge_folder(dir.path());
  if (!base.ok()) GTEST_SKIP() << "the temporary folder is open to others here: " << base.at;

  const fs::path open = dir.path() / "abierta";
  const fs::path sticky = dir.path() / "pegajosa";
  fs::create_directories(open / "tv");
  fs::create_directories(sticky / "tv");
  ::chmod(open.c_str(), 0777);
  ::chmod(sticky.c_str(), 01777);
  ::chmod((open / "tv").c_str(), 0755);
  ::chmod((sticky / "tv").c_str(), 0755);
  fs::create_directory_symlink(sticky / "tv", dir.path() / "enlace");

  // tv itself is 0755, so the failure has to come from its parent: 0777 without the sticky bit
  // lets any account rename tv away, and at names that parent.
  FolderVerdict v = judge_folder(open / "tv");
  EXPECT_EQ(v.trust, FolderTrust::OthersMayChange);
  EXPECT_EQ(v.at, open);
  EXPECT_TRUE(judge_folder(sticky / "tv").ok()) << "others may add to a sticky folder but not rename what is ours";
  ::chmod((sticky / "tv").c_str(), 0775);
  EXPECT_EQ(judge_folder(sticky / "tv").trust, FolderTrust::OthersMayChange) << "its group may write the folder itself";
  // The link's target is 0775 by now and fails by itself, yet the verdict is Link: the name is
  // judged before what it leads to.
  v = judge_folder(dir.path() / "enlace");
  EXPECT_EQ(v.trust, FolderTrust::Link);
  EXPECT_EQ(judge_folder(dir.path() / "falta").trust, FolderTrust::Unreadable);
  // Only root may give a folder away. The mode is still 0775, so this also shows a foreign owner
  // being told ahead of the group's write bit.
  if (::geteuid() == 0) {
    ::chown((sticky / "tv").c_str(), 4321, 4321);
    v = judge_folder(sticky / "tv");
    EXPECT_EQ(v.trust, FolderTrust::OwnerMayChange);
    EXPECT_EQ(v.who, "uid 4321");
  }
}

// Below a program folder the judge passes, the kernel's own facts of what lies on the way to a
// helper: a tools/ folder every account may write, or a helper another account owns, fails.
TEST(FolderJudgeOnDisk, WhatLiesBelowAProtectedFolder) {
  testing::ScratchDir dir;
  const fs::path folder = dir.path() / "Tervalune";
  const fs::path helper = folder / "tools" / "presentmon.exe";
  testing::write_file(helper, "pm");
  ::chmod(dir.path().c_str(), 0755);
  // Modes are set outright so the process's mask decides nothing; under mask 002 new folders would
  // be 0775 and fail.
  for (const fs::path& p : {folder, folder / "tools", helper}) ::chmod(p.c_str(), 0755);
  if (!judge_folder(folder).ok()) GTEST_SKIP() << "the temporary folder is open to others here";
  EXPECT_TRUE(judge_entries_below(folder, helper).ok());

  ::chmod((folder / "tools").c_str(), 0777);
  FolderVerdict v = judge_entries_below(folder, helper);
  EXPECT_EQ(v.trust, FolderTrust::OthersMayChange);
  EXPECT_EQ(v.at, folder / "tools");
  ::chmod((folder / "tools").c_str(), 0755);

  ::chmod(helper.c_str(), 0757);
  // 0757 opens the file to others but not to its group, and tools/ is 0755 again, so the helper
  // alone fails.
  EXPECT_EQ(judge_entries_below(folder, helper).trust, FolderTrust::OthersMayChange);
  ::chmod(helper.c_str(), 0755);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(helper.c_str(), 65534, 65534), 0);
    v = judge_entries_below(folder, helper);
    EXPECT_EQ(v.trust, FolderTrust::OwnerMayChange);
    EXPECT_EQ(v.who, "uid 65534");
    ASSERT_EQ(::chown(helper.c_str(), 0, 0), 0);
  }
  fs::remove(helper);
  // The link leads to a folder that exists, so the verdict comes from the link itself and not from
  // a missing target.
  fs::create_symlink(dir.path(), helper);
  EXPECT_EQ(judge_entries_below(folder, helper).trust, FolderTrust::Link);
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
