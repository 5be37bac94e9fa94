// The Windows reader of folder facts on real folders: it reads the owner and the list, and sees a
// directory link as a link instead of following it.
#include <windows.h>

#include <gtest/gtest.h>

#include "norvane-core/files/folderjudge.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

TEST(FolderJudgeOnDisk, ReaderTellsOwnerListAndLinks) {
  wchar_t windows[MAX_PATH] = {};
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  const auto facts = system_folder_facts_reader().read(windows);
  ASSERT_TRUE(facts);
  EXPECT_TRUE(facts->folder);
  EXPECT_FALSE(facts->link);
  EXPECT_TRUE(facts->owner_sid.starts_with("S-1-")) << facts->owner_sid;
  ASSERT_TRUE(facts->entries);
  EXPECT_FALSE(facts->entries->empty());

  testing::ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "destino");
  const auto link = dir.path() / "enlace";
  EXPECT_FALSE(system_folder_facts_reader().read(dir.path() / "falta"));
  // Wine answers that it made the link, and then nothing stands at its name.
  if (!CreateSymbolicLinkW(link.c_str(), (dir.path() / "destino").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "this system made no directory link";
  const auto at_link = system_folder_facts_reader().read(link);
  ASSERT_TRUE(at_link);
  EXPECT_TRUE(at_link->link);
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
