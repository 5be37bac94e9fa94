// The Windows controller facility on the machine's own libraries (under Wine: present, and no
// controller attached).
#include <gtest/gtest.h>

#include "norvane-sys/pads.h"

namespace norvane {
namespace TVN_TEST_NS {

TEST(PadsWindows, LibrariesLoadAndListNoController) {
  PadSystem& pads = system_pad_system();
  EXPECT_TRUE(pads.hid_present());
  EXPECT_TRUE(pads.xinput_present());
  // Wine has HID devices of its own (keyboard, mouse), none of them a game controller.
  for (const auto& h : pads.hid_devices()) {
    EXPECT_FALSE(h.usage_page == 1 && (h.usage == 4 || h.usage == 5 || h.usage == 8)) << h.path;
    EXPECT_FALSE(h.path.empty());
  }
  for (int slot = 0; slot < 4; ++slot) EXPECT_FALSE(pads.xinput_state(slot)) << slot;
  EXPECT_FALSE(pads.xinput_state(4));
  EXPECT_TRUE(pads.begin_timer_period());
  pads.end_timer_period();
  EXPECT_EQ(pads.open_reader("\\\\?\\hid#vid_0000&pid_0000#0#{4d1e55b2-f16f-11cf-88cb-001111000030}", 64), nullptr);
}

}  // namespace
}  // namespace norvane
