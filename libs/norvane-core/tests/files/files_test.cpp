// The install's file operations on the real file system of each target, and their seam.
#include "norvane-core/files/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "norvane-core/files/datadir.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_file;

// A file that cannot be read gives "<missing>", so a comparison fails with a clear value and no
// empty optional is read.
std::string content(const fs::path& p) { return read_file_bytes(p).value_or("<missing>"); }

// Restores the current folder a test changed.
class CurrentFolder {
 public:
  // The old folder is stored before the change. The current folder belongs to the whole process,
  // so without the restore later tests would run in the wrong place.
  explicit CurrentFolder(const fs::path& to) : before_(fs::current_path()) { fs::current_path(to); }
  ~CurrentFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

// Relative text is joined to the current folder, here a, and then folded: b/../../c becomes
// a/b/../../c, and the two .. take away b and a, leaving base/c. missing/x needs no entry on disk.
TEST(FullPathName, FoldsDotsByTheirTextAgainstTheCurrentFolder) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "a" / "b");
  // Taken through full_path_name as well, so both sides of the comparison spell the scratch folder
  // alike.
  const fs::path base = *full_path_name(dir.path());
  // Declared after dir and so destroyed first: the process has left the folder before dir goes
  // away.
  CurrentFolder here(dir.path() / "a");
  struct Case { const char* in; fs::path out; };
  const Case cases[] = {
      {"b", base / "a" / "b"},
      {"./b/", base / "a" / "b"},
      {"b/../../c", base / "c"},
      {"missing/x", base / "a" / "missing" / "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(full_path_name(path_from_utf8(c.in)), c.out) << c.in;
  // An empty name gives nothing; it does not stand for the current folder.
  EXPECT_EQ(full_path_name(""), std::nullopt);
}

TEST(FullPathName, NeverResolvesALink) {
#ifdef _WIN32
  GTEST_SKIP() << "making a link needs a privilege a test run does not have";
#else
  ScratchDir dir;
  fs::create_directories(dir.path() / "real" / "inner");
  // The target is two levels deep, so a resolved link/.. would be real and give real/x, not x.
  fs::create_directory_symlink(dir.path() / "real" / "inner", dir.path() / "link");
  // Through the link, ".." is the link's folder by the text, not the target's parent.
  EXPECT_EQ(full_path_name(dir.path() / "link" / ".." / "x"), dir.path() / "x");
  EXPECT_EQ(full_path_name(dir.path() / "link"), dir.path() / "link");
#endif
}

// These calls return an error_code, which is true on failure, so EXPECT_FALSE means success.
TEST(CopyAndRename, ReplaceAFileOfTheTargetName) {
  ScratchDir dir;
  write_file(dir.path() / "new.bin", "new");
  write_file(dir.path() / "copy.bin", "old copy");
  EXPECT_FALSE(copy_file_replacing(dir.path() / "new.bin", dir.path() / "copy.bin"));
  EXPECT_EQ(content(dir.path() / "copy.bin"), "new");
  EXPECT_EQ(content(dir.path() / "new.bin"), "new");

  write_file(dir.path() / "target.bin", "old");
  EXPECT_FALSE(rename_replacing(dir.path() / "new.bin", dir.path() / "target.bin"));
  EXPECT_EQ(content(dir.path() / "target.bin"), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "new.bin"));

  fs::create_directories(dir.path() / "folder" / "sub");
  write_file(dir.path() / "folder" / "sub" / "f.txt", "f");
  EXPECT_FALSE(rename_replacing(dir.path() / "folder", dir.path() / "moved"));
  EXPECT_EQ(content(dir.path() / "moved" / "sub" / "f.txt"), "f");

  // A missing source has to stay distinct from a refusal, so that a caller can treat the two
  // differently.
  const std::error_code missing = rename_replacing(dir.path() / "nothing", dir.path() / "x");
  EXPECT_TRUE(missing);
  EXPECT_FALSE(is_access_denied(missing));
  EXPECT_TRUE(copy_file_replacing(dir.path() / "nothing", dir.path() / "y"));
  // A failed copy leaves nothing behind.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(path_to_utf8(e.path().filename()));
  // new.bin and folder are gone through their renames; an x or y here would be the remains of a
  // failed call.
  EXPECT_EQ(names, (std::set<std::string>{"copy.bin", "moved", "target.bin"}));
}

TEST(RemoveTree, DeletesFoldersFilesAndReadOnlyEntries) {
  ScratchDir dir;
  write_file(dir.path() / "tree" / "a" / "b" / "c.txt", "c");
  write_file(dir.path() / "tree" / "d.txt", "d");
  write_file(dir.path() / "tree" / "locked.txt", "r");
  // replace drops the other permissions, leaving a file its owner cannot write.
  fs::permissions(dir.path() / "tree" / "locked.txt", fs::perms::owner_read, fs::perm_options::replace);
  write_file(dir.path() / "single.txt", "s");
  EXPECT_FALSE(remove_tree(dir.path() / "tree"));
  EXPECT_FALSE(remove_tree(dir.path() / "single.txt"));
  // Nothing to delete counts as success.
  EXPECT_FALSE(remove_tree(dir.path() / "never-there"));
  EXPECT_FALSE(fs::exists(dir.path() / "tree"));
  EXPECT_FALSE(fs::exists(dir.path() / "single.txt"));
}

TEST(RemoveTree, RemovesALinkAndNeverWhatItPointsTo) {
#ifdef _WIN32
  GTEST_SKIP() << "making a link needs a privilege a test run does not have";
#else
  ScratchDir dir;
  write_file(dir.path() / "precious" / "keep.txt", "keep");
  write_file(dir.path() / "tree" / "file.txt", "x");
  fs::create_directory_symlink(dir.path() / "precious", dir.path() / "tree" / "folder-link");
  // Both kinds of link are tried: following folder-link could empty precious, following file-link
  // could delete keep.txt.
  fs::create_symlink(dir.path() / "precious" / "keep.txt", dir.path() / "tree" / "file-link");
  EXPECT_FALSE(remove_tree(dir.path() / "tree"));
  EXPECT_FALSE(fs::exists(dir.path() / "tree"));
  EXPECT_EQ(content(dir.path() / "precious" / "keep.txt"), "keep");
#endif
}

TEST(AccessDenied, IsTheSystemsOwnCode) {
  EXPECT_TRUE(is_access_denied(access_denied_error()));
  // A default error_code means no error and must not read as a refusal.
  EXPECT_FALSE(is_access_denied(std::error_code()));
  EXPECT_FALSE(is_access_denied(std::make_error_code(std::errc::no_such_file_or_directory)));
}

TEST(ExecutableFileName, FollowsTheSystem) {
#ifdef _WIN32
  EXPECT_EQ(executable_file_name("tervalune"), "tervalune.exe");
#else
  EXPECT_EQ(executable_file_name("tervalune"), "tervalune");
#endif
}

// A file put in place of another with the same size and last write, by a rename over it or by
// writing into it, never has the other's stamp; an untouched file keeps its stamp.
TEST(FileStamp, TellsAFileFromOneOfTheSameSizeAndTimePutInItsPlace) {
  enum class Way { Untouched, RenamedOver, RewrittenInPlace };
  const std::pair<const char*, Way> cases[] = {
      {"untouched", Way::Untouched}, {"renamed over", Way::RenamedOver}, {"rewritten in place", Way::RewrittenInPlace}};
  for (const auto& [name, way] : cases) {
    ScratchDir dir;
    const fs::path file = dir.path() / "captura.json.gz";
    // Both contents are 13 bytes long, so the size cannot tell them apart.
    write_file(file, "first content");
    // In whole seconds, which every way of setting a file's time keeps.
    const auto written = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(file)) - std::chrono::hours(1);
    fs::last_write_time(file, written);
    const auto before = file_stamp(file);
    ASSERT_TRUE(before) << name;
    EXPECT_EQ(before->size, 13u) << name;
    // File times move in clock ticks: the replacement comes a little later, as a restore does.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (way == Way::RenamedOver) {
      // Prepared under another name with its time already set, so the rename brings a different
      // file of equal size and time.
      write_file(dir.path() / "restored", "other content");
      fs::last_write_time(dir.path() / "restored", written);
      ASSERT_FALSE(rename_replacing(dir.path() / "restored", file)) << name;
    } else if (way == Way::RewrittenInPlace) {
      // in together with out opens the file without cutting it to zero, so the same file takes 13
      // new bytes. The temporary stream closes at the end of the statement, before the time is
      // set; a later write would move the time again.
      std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << "other content";
      fs::last_write_time(file, written);
    }
    // Guards the premise: had the system kept another time, the stamps would differ for the wrong
    // reason.
    ASSERT_EQ(fs::last_write_time(file), written) << name;
    const auto after = file_stamp(file);
    ASSERT_TRUE(after) << name;
    EXPECT_EQ(after->size, before->size) << name;
    EXPECT_EQ(after->written, before->written) << name;
    EXPECT_EQ(*after == *before, way == Way::Untouched) << name;
    // changed is what separates the stamps, as size and written are equal in all three cases.
    EXPECT_EQ(after->changed == before->changed, way == Way::Untouched) << name;
  }
  ScratchDir dir;
  EXPECT_EQ(file_stamp(dir.path() / "missing"), std::nullopt);
}

// While a fake is set, file_mover() leads to it: rename is refused and remove claims success, yet
// a is still on disk. After nullptr the same rename reaches the real files.
TEST(FileMoverSeam, AFakeTakesTheRenamesAndDeletes) {
  struct Fake : FileMover {
    int calls = 0;
    std::error_code rename(const fs::path&, const fs::path&) override {
      ++calls;
      return access_denied_error();
    }
    std::error_code remove(const fs::path&) override {
      ++calls;
      return {};
    }
  } fake;
  ScratchDir dir;
  write_file(dir.path() / "a", "a");
  set_file_mover_for_tests(&fake);
  EXPECT_TRUE(is_access_denied(file_mover().rename(dir.path() / "a", dir.path() / "b")));
  EXPECT_FALSE(file_mover().remove(dir.path() / "a"));
  EXPECT_EQ(fake.calls, 2);
  EXPECT_TRUE(fs::exists(dir.path() / "a"));
  // fake is a local, so it must be taken out before the test returns.
  set_file_mover_for_tests(nullptr);
  EXPECT_FALSE(file_mover().rename(dir.path() / "a", dir.path() / "b"));
  EXPECT_TRUE(fs::exists(dir.path() / "b"));
}

}  // namespace
}  // namespace norvane
