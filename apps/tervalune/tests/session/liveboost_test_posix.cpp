#include <gtest/gtest.h>

#include "session/liveboost.h"
#include "norvane-core/files/datadir.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// Linux has no standby list to purge: the route says the native entry point is missing.
TEST(LiveBoostPlatform, PurgeWithoutNtdll) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  EXPECT_EQ(liveboost_purge(), (Json{{"ok", false}, {"msg", "No se pudo limpiar Standby RAM: ntdll no disponible"}}));
  EXPECT_EQ(liveboost_state()["timer_ms"], nullptr);
}

}  // namespace
}  // namespace tervalune
