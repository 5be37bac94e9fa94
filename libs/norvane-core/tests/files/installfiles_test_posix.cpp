// The install's folders and files on Linux keep the modes they are given whatever mask the
// process was started with (a start with umask 000 must not leave the protected copy writable by
// every account), and a link at a folder's name is never given a mode through.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "norvane-core/files/installfiles.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

std::uint32_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
}

// The process's mask for the life of the object, the one before put back after.
struct Mask {
  mode_t before;
  explicit Mask(mode_t mask) : before(::umask(mask)) {}
  ~Mask() { ::umask(before); }
};

TEST(InstallFiles, ModesWhateverTheMask) {
  testing::ScratchDir dir;
  Mask open_to_all(0);
  const fs::path folder = dir.path() / "Tervalune";
  ASSERT_TRUE(make_protected_folder(folder));
  EXPECT_EQ(mode_of(folder), 0755u);
  ASSERT_TRUE(make_install_folder(folder / "tools"));
  EXPECT_EQ(mode_of(folder / "tools"), 0755u);
  ASSERT_TRUE(write_install_file(folder / "tools" / "presentmon.exe", "pm", true));
  EXPECT_EQ(mode_of(folder / "tools" / "presentmon.exe"), 0755u);
  ASSERT_TRUE(write_install_file(folder / "config.json", "{}", false));
  EXPECT_EQ(mode_of(folder / "config.json"), 0644u);
  EXPECT_FALSE(write_install_file(folder / "config.json", "{}", false)) << "a name already taken is never written";

  // A folder already there (made under the open mask) is given the mode; a link at the name is refused.
  fs::create_directory(folder / "data");
  ASSERT_EQ(mode_of(folder / "data"), 0777u);
  ASSERT_TRUE(make_install_folder(folder / "data"));
  EXPECT_EQ(mode_of(folder / "data"), 0755u);
  fs::create_directory(dir.path() / "ajena");
  ::chmod((dir.path() / "ajena").c_str(), 0777);
  fs::create_directory_symlink(dir.path() / "ajena", folder / "enlace");
  EXPECT_FALSE(make_install_folder(folder / "enlace"));
  EXPECT_EQ(mode_of(dir.path() / "ajena"), 0777u) << "nothing set through the link";

  keep_new_entries_closed_to_others();
  const mode_t now = ::umask(0);
  EXPECT_EQ(now, 022u);
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
