/*
 * Checks the folder walker on real folders, and its link and path rules on plain values. The disk
 * tests build a small tree in a scratch folder, list it, look entries up by name and hand a found
 * entry back for deletion. The link checks run only where make_folder_link managed to make a link.
 * The other tests touch no disk, so Windows attributes and paths are checked on either system.
 */
#include "norvane-core/files/dirwalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "test_support.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace testing {
bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link);
}  // namespace testing
namespace TVN_TEST_NS {

// Creates the parent folders first, since an ofstream makes none. The stream is a temporary,
// closed at the end of the statement, so the n bytes are in the file before a listing reads its
// size.
void write_bytes(const std::filesystem::path& p, std::size_t n) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

// Null if no entry has that name, so the tests assert on it before reading through it. The pointer
// leads into the given vector and lasts no longer than its elements.
const WalkEntry* find(const std::vector<WalkEntry>& entries, std::string_view name) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const WalkEntry& e) { return e.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

TEST(DirWalk, ListsSizesFromTheListingAndNeverDescendsIntoLinks) {
  testing::ScratchDir dir;
  write_bytes(dir.path() / "a.bin", 1234);
  write_bytes(dir.path() / "sub" / "b.bin", 10);
  write_bytes(dir.path() / "elsewhere" / "c.bin", 99);
  const bool have_link = testing::make_folder_link(dir.path() / "elsewhere", dir.path() / "link");

  const auto entries = folder_walker().list(path_to_utf8(dir.path()));
  ASSERT_TRUE(entries);
  // One level only: a.bin, sub and elsewhere make 3, the link makes 4; b.bin and c.bin lie inside
  // folders and are not counted.
  EXPECT_EQ(entries->size(), have_link ? 4u : 3u);
  ASSERT_TRUE(find(*entries, "a.bin"));
  EXPECT_EQ(find(*entries, "a.bin")->size, 1234u);
  EXPECT_FALSE(find(*entries, "a.bin")->folder);
  ASSERT_TRUE(find(*entries, "sub"));
  EXPECT_TRUE(find(*entries, "sub")->folder);
  if (have_link) {
    ASSERT_TRUE(find(*entries, "link"));
    EXPECT_FALSE(find(*entries, "link")->folder);
    // Deleting the link leaves what it led to.
    EXPECT_TRUE(folder_walker().delete_entry(path_to_utf8(dir.path() / "link"), *find(*entries, "link")));
    // symlink_status looks at the link itself and does not follow it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / "link")));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "elsewhere" / "c.bin"));
  }
}

TEST(DirWalk, AMissingFolderCannotBeListedAndAFullOneCannotBeRemoved) {
  testing::ScratchDir dir;
  EXPECT_FALSE(folder_walker().list(path_to_utf8(dir.path() / "missing")));
  write_bytes(dir.path() / "full" / "x", 1);
  EXPECT_FALSE(folder_walker().remove_folder(path_to_utf8(dir.path() / "full")));
  std::filesystem::create_directories(dir.path() / "empty");
  EXPECT_TRUE(folder_walker().remove_folder(path_to_utf8(dir.path() / "empty")));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "empty"));
}

// A link needs both the reparse attribute and a tag with bit 0x20000000: 0xA0000003 has it,
// 0x9000601A does not. The walk descends where the folder attribute is set and the entry is no
// link.
TEST(DirWalk, NameSurrogateTagsMakeLinks) {
  struct Case {
    std::uint32_t attributes, tag;
    bool link, descends;
  };
  constexpr std::uint32_t dir = 0x10, reparse = 0x400, archive = 0x20;
  const Case cases[] = {
      {dir, 0, false, true},
      {archive, 0, false, false},
      {dir | reparse, 0xA0000003, true, false},   // junction (mount point)
      {dir | reparse, 0xA000000C, true, false},   // directory symbolic link
      {archive | reparse, 0xA000000C, true, false},  // file symbolic link
      {dir | reparse, 0x9000601A, false, true},   // cloud placeholder folder: not a name surrogate
      {archive | reparse, 0x80000017, false, false},  // a file with another reparse tag
      {dir, 0xA000000C, false, true},             // a tag without the reparse attribute means nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_name_surrogate_link(c.attributes, c.tag), c.link) << std::hex << c.attributes << " " << c.tag;
    EXPECT_EQ(descends_into(c.attributes, c.tag), c.descends) << std::hex << c.attributes << " " << c.tag;
  }
}

// A separator already at the end is not doubled, and a forward slash stays as it is.
TEST(DirWalk, ChildPathsJoinWithOneSeparator) {
  EXPECT_EQ(walk_child_path("C:\\cache", "a"), "C:\\cache\\a");
  EXPECT_EQ(walk_child_path("C:\\cache\\", "a"), "C:\\cache\\a");
  EXPECT_EQ(walk_child_path("/tmp/x/", "a"), "/tmp/x/a");
}

}  // namespace
}  // namespace norvane
