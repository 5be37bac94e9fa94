/*
 * Checks listing, entry facts and whole-file reads against real entries in a scratch folder. Paths
 * are built as fs::path and handed over as UTF-8 text. entry_info tells of the name itself and
 * target_info of what it leads to, so the two agree on a plain file and differ on a link.
 * set_mtime_ticks is only declared here; the definition for the target system has to be linked in.
 */
#include "norvane-core/files/folders.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace testing {
// Sets a file's last write to 100-ns ticks since 1970 (folders_test_posix.cpp, folders_test_win.cpp).
bool set_mtime_ticks(const std::filesystem::path& file, std::int64_t unix_ticks);
}  // namespace testing

namespace TVN_TEST_NS {

using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;

std::string text_of(const fs::path& p) { return path_to_utf8(p); }

// Links need rights Windows does not always grant; a test that needs one skips without it.
bool make_folder_link(const fs::path& target, const fs::path& link) {
  // With an error_code a refused link gives false instead of throwing, so the caller can skip or
  // expect less.
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  return !ec;
}

TEST(Folders, ListsEveryEntryWithItsOwnKind) {
  ScratchDir dir;
  write_file(dir.path() / "a.txt", "abc");
  fs::create_directories(dir.path() / "sub");
  const bool linked = make_folder_link(dir.path() / "sub", dir.path() / "link");
  const auto entries = list_folder_entries(text_of(dir.path()));
  ASSERT_TRUE(entries);
  std::vector<std::pair<std::string, EntryKind>> got;
  for (const auto& e : *entries) {
    ASSERT_TRUE(e.kind) << e.name;
    got.emplace_back(e.name, *e.kind);
  }
  // Folder order is up to the system, so the result is sorted; "link" falls between "a.txt" and
  // "sub", which is why it is inserted at index 1.
  std::sort(got.begin(), got.end());
  std::vector<std::pair<std::string, EntryKind>> want = {{"a.txt", EntryKind::File}, {"sub", EntryKind::Folder}};
  if (linked) want.insert(want.begin() + 1, {"link", EntryKind::Link});
  EXPECT_EQ(got, want);
  // A missing folder, an empty path and a plain file are errors, not empty lists.
  EXPECT_FALSE(list_folder_entries(text_of(dir.path() / "missing")));
  EXPECT_FALSE(list_folder_entries(""));
  EXPECT_FALSE(list_folder_entries(text_of(dir.path() / "a.txt")));
}

TEST(Folders, BackslashSeparatesComponentsOnEveryTarget) {
  ScratchDir dir;
  write_file(dir.path() / "x" / "y" / "z.txt", "12345");
  // On Linux a backslash is an ordinary name character, so this path is found only if the reader
  // turns it into a separator.
  const std::string path = text_of(dir.path()) + "\\x\\y\\z.txt";
  const auto info = entry_info(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, EntryKind::File);
  EXPECT_EQ(info->size, 5u);
  EXPECT_EQ(entry_info(text_of(dir.path()) + "\\x")->kind, EntryKind::Folder);
  EXPECT_EQ(*read_whole_file(path), "12345");
}

TEST(Folders, LastWriteKeepsHundredNanosecondsAndTimesBefore1970) {
  ScratchDir dir;
  const fs::path file = dir.path() / "s.txt";
  write_file(file, "x");
  // The fraction counts forward even before 1970: the last case is -1'577'663'995'000'000 ticks,
  // half a second after its whole second.
  const struct {
    std::int64_t secs;
    std::int64_t ticks;
  } cases[] = {{1'700'000'000, 1'234'567}, {0, 1}, {-157'766'400, 5'000'000}};  // the last: 1965
  for (const auto& c : cases) {
    ASSERT_TRUE(testing::set_mtime_ticks(file, c.secs * 10'000'000 + c.ticks));
    const auto info = target_info(text_of(file));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mtime_ticks, c.secs * 10'000'000 + c.ticks) << c.secs;
    EXPECT_EQ(entry_info(text_of(file))->mtime_ticks, info->mtime_ticks);
  }
}

TEST(Folders, LinkItselfOrWhatItLeadsTo) {
  ScratchDir dir;
  write_file(dir.path() / "real" / "f.txt", "abc");
  if (!make_folder_link(dir.path() / "real", dir.path() / "link")) GTEST_SKIP() << "links cannot be made here";
  EXPECT_EQ(entry_info(text_of(dir.path() / "link"))->kind, EntryKind::Link);
  EXPECT_EQ(target_info(text_of(dir.path() / "link"))->kind, EntryKind::Folder);
  // A link in the middle of a path is followed to the 3 bytes of "abc".
  EXPECT_EQ(target_info(text_of(dir.path() / "link" / "f.txt"))->size, 3u);
  EXPECT_FALSE(entry_info(text_of(dir.path() / "none")));
  EXPECT_FALSE(target_info(text_of(dir.path() / "none")));
}

TEST(Folders, ReadErrorsCarryTheSystemText) {
  ScratchDir dir;
  const auto missing = read_whole_file(text_of(dir.path() / "none.txt"));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  EXPECT_FALSE(read_whole_file(text_of(dir.path())));  // a folder is no file
  std::string big(200'000, '\0');
  // Since 7 is odd, the bytes run through all 256 values before repeating, zeros and line ends
  // included (i = 38 gives 10), so a read that stops at a zero or translates line ends fails.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  write_file(dir.path() / "big.bin", big);
  EXPECT_EQ(*read_whole_file(text_of(dir.path() / "big.bin")), big);
}

#ifndef _WIN32
// Linux names are bytes; one that is not UTF-8 cannot be a path text and is left out.
TEST(Folders, NamesThatAreNotTextAreSkipped) {
  ScratchDir dir;
  write_file(dir.path() / "ok.txt", "");
  write_file(dir.path() / fs::path(std::string("bad\xFF.txt")), "");
  const auto entries = list_folder_entries(text_of(dir.path()));
  // The bad name costs only its own entry; the listing still succeeds.
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "ok.txt");
}
#endif

}  // namespace
}  // namespace norvane
