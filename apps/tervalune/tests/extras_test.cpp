/*
 * Checks the measuring and emptying of cache folders on real files in a scratch folder. One walker
 * is replaced so that a chosen file refuses deletion, which shows what is kept and how the two
 * counters move. The rest covers links, missing folders and the rows that report each cache's
 * size.
 */
#include "extras.h"

#include <gtest/gtest.h>

#include <fstream>

#include "dirwalk.h"
#include "test_support.h"
#include "text.h"

namespace tervalune {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

std::string text(const fs::path& p) { return norvane::path_to_utf8(p); }

// The real walker, except that deleting one named file fails as a file in use would.
struct RefuseOne final : norvane::FolderWalker {
  // The walker stays installed for this object's lifetime, and the destructor restores the
  // default.
  explicit RefuseOne(std::string name) : refused(std::move(name)) { norvane::set_folder_walker_for_tests(this); }
  ~RefuseOne() override { norvane::set_folder_walker_for_tests(nullptr); }
  std::optional<std::vector<norvane::WalkEntry>> list(std::string_view f) override { return real.list(f); }
  bool delete_entry(std::string_view path, const norvane::WalkEntry& e) override {
    return e.name != refused && real.delete_entry(path, e);
  }
  bool remove_folder(std::string_view path) override { return real.remove_folder(path); }
  // Bound before the constructor's body installs this object, so it refers to the previous walker.
  // Fetched any later, it would be this object and every call would go round in circles.
  norvane::FolderWalker& real = norvane::folder_walker();
  std::string refused;
};

TEST(Extras, DeleteKeepsTheFileInUseAndEveryFolderAboveIt) {
  norvane::testing::ScratchDir dir;
  const fs::path cache = dir.path() / "cache";
  write_file(cache / "top.bin", 1000);
  write_file(cache / "a" / "b" / "held.bin", 7);
  write_file(cache / "a" / "b" / "gone.bin", 20);
  write_file(cache / "a" / "other.bin", 300);
  write_file(cache / "c" / "d" / "e.bin", 4000);

  std::uint64_t freed = 5, failed = 1;  // counters are added to
  {
    // The inner block ends the refusal before the checks run.
    RefuseOne walker("held.bin");
    delete_folder_tree_counting(text(cache), freed, failed);
  }
  // The 7 bytes of the held file are not counted as freed. It adds the one failure (1 to 2); the
  // folders `a` and `b`, which must stay because of it, add none.
  EXPECT_EQ(freed, 5u + 1000 + 20 + 300 + 4000);
  EXPECT_EQ(failed, 2u);
  EXPECT_TRUE(fs::exists(cache / "a" / "b" / "held.bin"));
  EXPECT_FALSE(fs::exists(cache / "a" / "b" / "gone.bin"));
  EXPECT_FALSE(fs::exists(cache / "a" / "other.bin"));
  EXPECT_FALSE(fs::exists(cache / "c"));
  EXPECT_FALSE(fs::exists(cache / "top.bin"));
  EXPECT_TRUE(fs::exists(cache));
}

TEST(Extras, ALinkInACacheGoesAndItsTargetKeepsItsFiles) {
  norvane::testing::ScratchDir dir;
  const fs::path cache = dir.path() / "cache";
  write_file(cache / "x.bin", 10);
  write_file(dir.path() / "keep" / "precious.bin", 5000);
  std::error_code ec;
  fs::create_directory_symlink(dir.path() / "keep", cache / "link", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();

  // The link is an entry of its own (a few bytes at most); nothing behind it is counted.
  const std::uint64_t size = dir_size_recursive(text(cache));
  EXPECT_GE(size, 10u);
  EXPECT_LT(size, 5000u);

  std::uint64_t freed = 0, failed = 0;
  delete_folder_tree_counting(text(cache), freed, failed);
  EXPECT_EQ(failed, 0u);
  // symlink_status looks at the link itself. A plain exists() would follow it, and would also
  // report a link left dangling as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "link")));
  EXPECT_TRUE(fs::exists(dir.path() / "keep" / "precious.bin"));
  EXPECT_LT(freed, 5000u);
}

TEST(Extras, MissingFoldersChangeNothing) {
  norvane::testing::ScratchDir dir;
  std::uint64_t freed = 3, failed = 4;
  delete_folder_tree_counting(text(dir.path() / "missing"), freed, failed);
  EXPECT_EQ(freed, 3u);
  EXPECT_EQ(failed, 4u);
  EXPECT_EQ(dir_size_recursive(text(dir.path() / "missing")), 0u);
}

// 1.5 MiB rounds to 2.0 and 400 KiB, about 0.39 MiB, to 0.0. A missing path gives no row, while an
// empty folder gives one with 0.0, and so does a path that is a plain file, whatever its size.
TEST(Extras, ShaderCacheRowsRoundMebibytesHalfAwayFromZero) {
  norvane::testing::ScratchDir dir;
  write_file(dir.path() / "one_and_half" / "a", 1024 * 1024);
  write_file(dir.path() / "one_and_half" / "sub" / "b", 512 * 1024);
  write_file(dir.path() / "small" / "a", 400 * 1024);
  fs::create_directories(dir.path() / "empty");
  write_file(dir.path() / "plain_file", 3 * 1024 * 1024);
  const std::vector<ShaderCacheSource> sources = {
      {"A", text(dir.path() / "one_and_half")}, {"Missing", text(dir.path() / "missing")},
      {"B", text(dir.path() / "small")},        {"C", text(dir.path() / "empty")},
      {"D", text(dir.path() / "plain_file")},
  };
  Json rows = Json::array();
  shader_cache_row(sources, [&](Json row) { rows.push_back(std::move(row)); });
  EXPECT_EQ(norvane::dump_compact(rows),
            R"([{"name":"A","mb":2.0},{"name":"B","mb":0.0},{"name":"C","mb":0.0},{"name":"D","mb":0.0}])");
}

}  // namespace
}  // namespace tervalune
