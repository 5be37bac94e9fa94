/*
 * Checks over a loopback connection that sockets from open_private and accept_private are not
 * inherited by child processes. The listener is non-blocking, so accept_private reports
 * operation_would_block until a connection is waiting.
 */
#include "norvane-core/process/childsafe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

namespace TVN_TEST_NS {

namespace net = boost::asio;
using tcp = net::ip::tcp;

TEST(PrivateSockets, OpenedAndAcceptedSocketsAreNotInherited) {
  net::io_context io;
  tcp::acceptor listener(io);
  ASSERT_TRUE(norvane::open_private(listener, tcp::v4()));
  EXPECT_FALSE(norvane::inherited_by_children(listener.native_handle()));
  boost::system::error_code ec;
  listener.bind(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0), ec);
  ASSERT_FALSE(ec) << ec.message();
  listener.listen(4, ec);
  listener.non_blocking(true, ec);
  ASSERT_FALSE(ec) << ec.message();
  const auto none = norvane::accept_private(listener.native_handle());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), std::errc::operation_would_block);

  tcp::socket client(io);
  ASSERT_TRUE(norvane::open_private(client, tcp::v4()));
  EXPECT_FALSE(norvane::inherited_by_children(client.native_handle()));
  client.connect(listener.local_endpoint(), ec);
  ASSERT_FALSE(ec) << ec.message();
  std::expected<norvane::NativeSocket, std::error_code> taken =
      std::unexpected(std::make_error_code(std::errc::operation_would_block));
  // Polls up to 100 times, 10 ms apart, because the connection may not be ready to accept the
  // moment connect returns.
  for (int i = 0; i < 100 && !(taken = norvane::accept_private(listener.native_handle())); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_FALSE(norvane::inherited_by_children(*taken));
  // The accepted socket is a bare handle that no asio object owns, so it is closed by hand.
  norvane::close_private_socket(*taken);
}

}  // namespace TVN_TEST_NS
