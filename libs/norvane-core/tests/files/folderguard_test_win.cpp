// The judgement of an access list behind the program folder's guard, on lists built from their
// text: what the system keeps is not needed (Wine keeps no lists of its own).
#include "norvane-core/files/folderguard_win.h"

#include <gtest/gtest.h>

namespace norvane {
namespace TVN_TEST_NS {

// The owner counts as well as the entries. Rows two and three share a user as owner: with the OW
// entry, which holds the owner to reading, the list passes; without it the owner could rewrite the
// list, so it is too wide. A list also fails if an entry lets anyone but Administrators or SYSTEM
// write, even one that only passes down to new entries.
TEST(FolderGuardList, OnlyAdministratorsAndSystemMayWrite) {
  struct Case {
    const char* what;
    const wchar_t* sddl;
    bool wide;
  };
  const Case cases[] = {
      {"the list the guard gives, owned by Administrators",
       L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;OW)", false},
      {"the same list on a file the user made before: OWNER RIGHTS limits its owner",
       L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;OW)", false},
      {"a user's own file with no OWNER RIGHTS entry: its owner may rewrite the list",
       L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)", true},
      {"owned by SYSTEM, read-only for users", L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)", false},
      {"denials change nothing", L"O:BAD:P(D;;FA;;;WD)(A;;FA;;;BA)", false},
      {"users may write (a folder the user unpacked)", L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", true},
      {"authenticated users may add files", L"O:BAD:(A;;FA;;;BA)(A;;0x100002;;;AU)", true},
      {"everyone may change the list", L"O:BAD:(A;;FA;;;BA)(A;;WD;;;WD)", true},
      {"a user's full control inherited from its profile", L"O:BAD:(A;ID;FA;;;BA)(A;ID;FA;;;S-1-5-21-1-2-3-1001)", true},
      {"CREATOR OWNER over new entries", L"O:BAD:(A;OICIIO;GA;;;CO)(A;;FA;;;BA)", true},
      {"no list at all: anyone may do anything", L"O:BA", true},
  };
  for (const Case& c : cases) {
    const auto wide = sddl_wider_than_wanted(c.sddl);
    // Text that cannot be parsed gives no value, which is not the same as a verdict of false; this
    // is asserted before the verdict is read.
    ASSERT_TRUE(wide.has_value()) << c.what;
    EXPECT_EQ(*wide, c.wide) << c.what;
  }
  // Text that is no descriptor must give no verdict at all, so a caller cannot take it for a
  // narrow list.
  EXPECT_FALSE(sddl_wider_than_wanted(L"not a descriptor"));
}

}  // namespace
}  // namespace norvane
