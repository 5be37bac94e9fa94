#include <gtest/gtest.h>

#include <chrono>

#include "norvane-core/desktop/beep.h"
#include "norvane-core/files/datadir.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

// The silent stand-in still takes the tone's time, as the system's beep does.
TEST(BeepStandIn, WaitsTheTonesLength) {
  testing::ScratchDir dir;  // the stand-in's log line lands here
  set_app_dir_for_tests(dir.path());
  const auto start = std::chrono::steady_clock::now();
  play_beep(1320, 90);
  play_beep(880, 160);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  clear_recent_beeps();
}

}  // namespace
}  // namespace norvane
