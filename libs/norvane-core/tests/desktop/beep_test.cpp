/*
 * Plays seventy tones and checks that the recent list keeps the newest sixty-four, oldest first.
 */
#include "norvane-core/desktop/beep.h"
#include "norvane-core/files/datadir.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace norvane {
namespace TVN_TEST_NS {

TEST(Beep, KeepsTheLatestTones) {
  testing::ScratchDir dir;  // the stand-in's log line lands here
  set_app_dir_for_tests(dir.path());
  clear_recent_beeps();
  for (std::uint32_t i = 1; i <= 70; ++i) play_beep(100 + i, 0);
  const auto tones = recent_beeps();
  // Tones 101 to 170 went in, so 101 to 106 have dropped out.
  ASSERT_EQ(tones.size(), 64u);
  EXPECT_EQ(tones.front().first, 107u);
  EXPECT_EQ(tones.back().first, 170u);
  clear_recent_beeps();
}

}  // namespace
}  // namespace norvane
