// Loopback exchange on Asio: every wait is bounded by running the io_context for the time-out.
#include "norvane-core/net/loopback.h"

#include "norvane-core/process/childsafe.h"

#include <chrono>
#include <mutex>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace norvane {

namespace {
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct ListenerSeam {
  std::mutex lock;
  std::function<std::vector<std::uint32_t>(std::uint16_t)> fake;
};
ListenerSeam& listener_seam() {
  static ListenerSeam seam;
  return seam;
}
}  // namespace

std::vector<std::uint32_t> loopback_listener_pids(std::uint16_t port) {
  // The function is copied under the lock and called after its release, so a fake may itself call
  // the setter without deadlocking on the non-recursive mutex.
  std::function<std::vector<std::uint32_t>(std::uint16_t)> fake;
  {
    std::lock_guard g(listener_seam().lock);
    fake = listener_seam().fake;
  }
  return fake ? fake(port) : system_loopback_listener_pids(port);
}

void set_loopback_listeners_for_tests(std::function<std::vector<std::uint32_t>(std::uint16_t)> fake) {
  std::lock_guard g(listener_seam().lock);
  listener_seam().fake = std::move(fake);
}

std::optional<std::string> loopback_exchange(std::uint16_t port, std::string_view request, int recv_timeout_ms) {
  try {
    net::io_context io;
    tcp::socket socket(io);
    if (!open_private(socket, tcp::v4())) return std::nullopt;
    boost::system::error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
    socket.connect(endpoint, ec);
    if (ec) return std::nullopt;
    net::write(socket, net::buffer(request.data(), request.size()), ec);
    if (ec) return std::nullopt;

    std::string out;
    char buf[4096];
    for (;;) {
      bool done = false;
      boost::system::error_code read_ec;
      std::size_t got = 0;
      socket.async_read_some(net::buffer(buf), [&](boost::system::error_code e, std::size_t n) {
        read_ec = e;
        got = n;
        done = true;
      });
      // A finished run leaves the io_context stopped; without the restart the next run would
      // return at once and look like a time-out.
      io.restart();
      io.run_for(std::chrono::milliseconds(recv_timeout_ms));
      if (!done) {
        // The wait ran out: cancel the read and let its handler finish before returning.
        socket.cancel(ec);
        io.restart();
        io.run();
        break;
      }
      out.append(buf, got);
      if (read_ec == net::error::interrupted || read_ec == net::error::try_again) continue;
      // End of stream and real errors both end here with the bytes so far. An empty string
      // therefore means connected but nothing received, while nullopt means the exchange failed
      // earlier or threw.
      if (read_ec) break;
    }
    socket.close(ec);
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace norvane
