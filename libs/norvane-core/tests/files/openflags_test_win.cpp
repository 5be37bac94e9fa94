// The opens that decide what an elevated program trusts ask only to identify it: a name that turns
// out to be a named pipe's never lets its server act as this process.
#include <gtest/gtest.h>

#include "norvane-core/files/openflags_win.h"

namespace norvane {
namespace TVN_TEST_NS {

TEST(OpenFlags, TheJudgeTheNarrowingAndTheImageReadIdentifyOnly) {
  struct Case {
    const char* open;
    DWORD flags;
    bool reparse_point;  // opens a link as itself
  };
  const Case cases[] = {{"the judge's reader", folder_facts_open_flags(), true},
                        {"the narrowing's top folder", narrowing_top_open_flags(), true},
                        {"the running image's read", own_image_open_flags(), false}};
  for (const Case& c : cases) {
    EXPECT_TRUE(c.flags & SECURITY_SQOS_PRESENT) << c.open;
    // The level is two bits: identification, never impersonation or delegation.
    EXPECT_EQ(c.flags & (SECURITY_IDENTIFICATION | SECURITY_IMPERSONATION | SECURITY_DELEGATION), SECURITY_IDENTIFICATION)
        << c.open;
    EXPECT_EQ((c.flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0, c.reparse_point) << c.open;
  }
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
