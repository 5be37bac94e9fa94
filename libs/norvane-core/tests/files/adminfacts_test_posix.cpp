// Facts on Linux: the state folder made private (0700) and the files owner-only (0600), written
// through a temporary file; a folder or a file at the name that is a link, or that others may
// reach, is refused and never followed; where the folder is when no variable names one.
#include "norvane-core/files/adminfacts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/text/text.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

class AdminFactsOnLinux : public ::testing::Test {
 protected:
  void SetUp() override { testing::set_env(kVariable, path_to_utf8(folder_).c_str()); }
  void TearDown() override { testing::set_env(kVariable, nullptr); }
  std::unique_ptr<AdminFacts> open() const { return open_admin_facts({"NorvaneTests", kVariable}); }
  static fs::perms mode(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }

  static constexpr const char* kVariable = "NORVANE_TEST_STATE_DIR";
  testing::ScratchDir scratch_;
  fs::path folder_ = scratch_.path() / "estado";
};

TEST_F(AdminFactsOnLinux, TheFolderAndItsFilesAreTheOwnersAlone) {
  ASSERT_TRUE(open()->write("abc", {{"huella", "f"}}));
  EXPECT_EQ(mode(folder_), fs::perms::owner_all);
  EXPECT_EQ(mode(folder_ / "abc.json"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file_bytes(folder_ / "abc.json"), R"({"huella":"f"})");
  ASSERT_TRUE(open()->write("abc", {{"gen:a", "2"}}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder_)) names.push_back(path_to_utf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"abc.escritura.lock", "abc.json"}))
      << "no temporary file is left, only the hold's file of the writes";
}

// Each row leaves something at the folder's or the file's name that is not this user's private
// one: reads and writes are refused, and what a link names is never touched.
TEST_F(AdminFactsOnLinux, ALinkOrAnOpenFolderOrFileIsRefused) {
  const fs::path elsewhere = scratch_.path() / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"the folder is a link",
       [&] {
         fs::create_directories(elsewhere);
         fs::permissions(elsewhere, fs::perms::owner_all);
         fs::create_directory_symlink(elsewhere, folder_);
       }},
      {"others may enter the folder",
       [&] {
         fs::create_directories(folder_);
         fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
       }},
      {"the file is a link",
       [&] {
         fs::create_directories(folder_);
         fs::permissions(folder_, fs::perms::owner_all);
         testing::write_file(elsewhere / "abc.json", R"({"huella":"planted"})");
         fs::create_symlink(elsewhere / "abc.json", folder_ / "abc.json");
       }},
      {"others may read the file",
       [&] {
         fs::create_directories(folder_);
         fs::permissions(folder_, fs::perms::owner_all);
         testing::write_file(folder_ / "abc.json", R"({"huella":"f"})");
         fs::permissions(folder_ / "abc.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::remove_all(elsewhere);
    c.make();
    EXPECT_FALSE(open()->read("abc"));
    EXPECT_FALSE(open()->write("abc", {{"huella", "mine"}}));
    EXPECT_FALSE(fs::exists(elsewhere / "abc.json") && read_file_bytes(elsewhere / "abc.json") != R"({"huella":"planted"})");
  }
}

// A hold is an flock of an owner-only file of the private state folder. A link at its name, or a
// file there that others may open, is refused and never followed: no other account may hold it.
TEST_F(AdminFactsOnLinux, TheHoldFileIsTheOwnersAloneAndALinkOrAnOpenFileThereIsRefused) {
  {
    auto h = open()->hold("abc", HoldUse::Program, false);
    ASSERT_TRUE(h && h->held()) << (h ? "" : h.error());
    EXPECT_EQ(mode(folder_), fs::perms::owner_all);
    EXPECT_EQ(mode(folder_ / "abc.programa.lock"), fs::perms::owner_read | fs::perms::owner_write);
  }
  const fs::path elsewhere = scratch_.path() / "elsewhere.lock";
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link at the name" : "a file others may open");
    fs::remove(folder_ / "abc.programa.lock");
    testing::write_file(elsewhere, "");
    if (link) {
      fs::create_symlink(elsewhere, folder_ / "abc.programa.lock");
    } else {
      testing::write_file(folder_ / "abc.programa.lock", "");
      fs::permissions(folder_ / "abc.programa.lock", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    }
    EXPECT_FALSE(open()->hold("abc", HoldUse::Program, false));
  }
  fs::remove(folder_ / "abc.programa.lock");
  testing::write_file(folder_ / "abc.escritura.lock", "");
  fs::permissions(folder_ / "abc.escritura.lock", fs::perms::owner_all | fs::perms::group_all);
  EXPECT_FALSE(open()->write("abc", {{"huella", "f"}})) << "a write happens only under its own hold";
}

TEST_F(AdminFactsOnLinux, WithoutTheVariableTheUsersStateFolderIsUsed) {
  const auto saved_xdg = env_var("XDG_STATE_HOME");
  const auto saved_home = env_var("HOME");
  testing::set_env(kVariable, nullptr);
  testing::set_env("XDG_STATE_HOME", path_to_utf8(scratch_.path() / "xdg").c_str());
  ASSERT_TRUE(open()->write("abc", {{"n", "1"}}));
  EXPECT_TRUE(fs::exists(scratch_.path() / "xdg" / "norvanetests" / "abc.json"));
  testing::set_env("XDG_STATE_HOME", "relative/state");  // not a full path: ignored
  testing::set_env("HOME", path_to_utf8(scratch_.path() / "home").c_str());
  ASSERT_TRUE(open()->write("abc", {{"n", "2"}}));
  EXPECT_TRUE(fs::exists(scratch_.path() / "home" / ".local" / "state" / "norvanetests" / "abc.json"));
  testing::set_env(kVariable, "relative/folder");
  EXPECT_FALSE(open()->read("abc")) << "a folder the variable names must be a full path";
  testing::set_env("XDG_STATE_HOME", saved_xdg ? saved_xdg->c_str() : nullptr);
  testing::set_env("HOME", saved_home ? saved_home->c_str() : nullptr);
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
