// Linked into every test program: what the program under test keeps where only administrators
// may write goes to memory, never to the machine's registry nor to the user's state folder. The
// place's own tests open the system's place themselves, under a product name of their own.
#include "admin_facts_fake.h"

namespace norvane::testing {

MemoryAdminFacts& test_admin_facts() {
  static MemoryAdminFacts* facts = new MemoryAdminFacts;  // used by threads until the process ends
  return *facts;
}

}  // namespace norvane::testing

namespace TVN_TEST_NS {

const bool g_private_admin_facts = [] {
  norvane::set_admin_facts_for_tests(&norvane::testing::test_admin_facts());
  return true;
}();

}  // namespace
