// The loopback facilities against the real system: which process listens on a port.
#include "norvane-core/net/loopback.h"

#include <gtest/gtest.h>

#include "norvane-core/net/httpserver.h"
#include "norvane-core/process/processes.h"

namespace norvane {
namespace TVN_TEST_NS {

// This process's own server is found as its listener; a port nobody holds any more has none.
TEST(LoopbackListeners, TheOwnServerIsThisProcessAndAClosedPortHasNone) {
  auto server = http_listen_loopback(0);
  ASSERT_TRUE(server);
  const std::uint16_t port = (*server)->port();
  const auto owners = loopback_listener_pids(port);
  if (owners == std::vector<std::uint32_t>{0}) GTEST_SKIP() << "this system lists the listener without its owner (Wine 8)";
  EXPECT_EQ(owners, std::vector<std::uint32_t>{current_process_id()});
  (*server)->stop();
  EXPECT_EQ(loopback_listener_pids(port), std::vector<std::uint32_t>{});
}

}  // namespace
}  // namespace norvane
