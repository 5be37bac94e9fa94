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

  FolderVerdict v = judge_folder(open / "tv");
  EXPECT_EQ(v.trust, FolderTrust::OthersMayChange);
  EXPECT_EQ(v.at, open);
  EXPECT_TRUE(judge_folder(sticky / "tv").ok()) << "others may add to a sticky folder but not rename what is ours";
  ::chmod((sticky / "tv").c_str(), 0775);
  EXPECT_EQ(judge_folder(sticky / "tv").trust, FolderTrust::OthersMayChange) << "its group may write the folder itself";
  v = judge_folder(dir.path() / "enlace");
  EXPECT_EQ(v.trust, FolderTrust::Link);
  EXPECT_EQ(judge_folder(dir.path() / "falta").trust, FolderTrust::Unreadable);
  if (::geteuid() == 0) {
    ::chown((sticky / "tv").c_str(), 4321, 4321);
    v = judge_folder(sticky / "tv");
    EXPECT_EQ(v.trust, FolderTrust::OwnerMayChange);
    EXPECT_EQ(v.who, "uid 4321");
  }
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
