// The Windows handle owner: it closes what it holds exactly once, when it goes or is reset, hands
// a handle over without closing it, and never closes what says "nothing was opened".
#include <windows.h>

#include <gtest/gtest.h>

#include <utility>

#include "norvane-core/system/uniquehandle_win.h"

namespace norvane {
namespace TVN_TEST_NS {

bool is_open(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}

HANDLE new_event() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TEST(UniqueHandle, ClosesWhatItHoldsOnceAndHandsItOverWhole) {
  HANDLE raw = new_event();
  ASSERT_TRUE(is_open(raw));
  {
    UniqueHandle a(raw);
    EXPECT_TRUE(a);
    UniqueHandle b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    EXPECT_TRUE(is_open(raw)) << "a move closes nothing";
  }
  EXPECT_FALSE(is_open(raw)) << "the last owner closed it";

  HANDLE kept = new_event();
  {
    UniqueHandle c(kept);
    EXPECT_EQ(c.release(), kept);
    EXPECT_FALSE(c);
  }
  EXPECT_TRUE(is_open(kept)) << "a released handle stays open";

  HANDLE second = new_event();
  UniqueHandle d(kept);
  d.reset(second);
  EXPECT_FALSE(is_open(kept)) << "a reset closes what was held";
  EXPECT_TRUE(is_open(second));
  UniqueHandle e;
  e = std::move(d);
  EXPECT_TRUE(is_open(second));
  HANDLE* slot = e.put();
  EXPECT_FALSE(is_open(second)) << "a handle about to be filled again is closed first";
  EXPECT_EQ(*slot, nullptr);
}

TEST(UniqueHandle, NothingOpenedIsNeitherTrueNorClosed) {
  for (HANDLE none : {HANDLE(nullptr), INVALID_HANDLE_VALUE}) {
    UniqueHandle h(none);
    EXPECT_FALSE(h);
    h.reset();
    EXPECT_EQ(h.get(), nullptr);
  }
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
