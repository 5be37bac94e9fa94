// Where the applications keep their acceleration setting, and the copies taken before a change.
#include "slimming/hwaccel.h"

#include <gtest/gtest.h>

#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

// Both application data folders point into the scratch folder, so settings of programs installed
// on the machine cannot affect the results.
class HwaccelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    norvane::testing::set_env("LOCALAPPDATA", local().c_str());
    norvane::testing::set_env("APPDATA", norvane::path_to_utf8(scratch_.path() / "roaming").c_str());
  }
  void TearDown() override {
    norvane::testing::set_env("LOCALAPPDATA", nullptr);
    norvane::testing::set_env("APPDATA", nullptr);
  }
  std::string local() const { return norvane::path_to_utf8(scratch_.path() / "local"); }
  norvane::testing::ScratchDir scratch_;
};

// Nothing is ever written to the roaming folder, so no desktop prefs exist. The target is empty at
// first and becomes the Store path once that file is there.
TEST_F(HwaccelTest, StoreSpotifyWhenTheDesktopPrefsAreMissing) {
  EXPECT_EQ(hwacc_targets("hwacc_spotify"), std::nullopt);
  const std::string store = norvane::join_subfolders(local(), "Packages\\SpotifyAB.SpotifyMusic_zpdnekdrzrea0\\LocalState\\Spotify\\prefs");
  norvane::testing::write_file(norvane::path_from_utf8(store), "a=1\n");
  EXPECT_EQ(hwacc_targets("hwacc_spotify"), store);
  EXPECT_EQ(hwacc_targets("hwacc_opera"), std::nullopt);
  EXPECT_EQ(hwacc_target("hwacc_opera"), nullptr);
}

TEST_F(HwaccelTest, CopiesOfTheSameSecondGetNamesOfTheirOwn) {
  norvane::testing::ScopedFakeClock clock;
  // The clock stands still, so both copies fall in the same second. The half second is dropped
  // from the name, which gives 1700000000, and the second copy gets "_1" after it.
  clock->set_unix(1'700'000'000.5);
  const fs::path file = scratch_.path() / "prefs";
  norvane::testing::write_file(file, "uno");
  const auto first = backup_app_file(norvane::path_to_utf8(file), "hwacc_spotify");
  norvane::testing::write_file(file, "dos");
  const auto second = backup_app_file(norvane::path_to_utf8(file), "hwacc_spotify");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(norvane::path_from_utf8(*first).filename(), "hwacc_spotify_1700000000.bak");
  EXPECT_EQ(norvane::path_from_utf8(*second).filename(), "hwacc_spotify_1700000000_1.bak");
  // The first copy still holds "uno" after the second was taken, so it was not overwritten.
  EXPECT_EQ(norvane::read_file_bytes(norvane::path_from_utf8(*first)), std::optional<std::string>("uno"));
  // With no file to copy, the result is empty and not a name.
  EXPECT_FALSE(backup_app_file(norvane::path_to_utf8(scratch_.path() / "missing"), "x"));
}

}  // namespace
}  // namespace tervalune
