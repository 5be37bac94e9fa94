// The stand-in LibreHardwareMonitor of the Linux program folder, run for real: it serves the tree
// beside it on the port of its configuration, and the engine's fetch reads it.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "engine/sensors.h"
#include "norvane-core/process/child.h"
#include "norvane-sys/lhm.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

// Asking for port 0 lets the system choose an unused loopback port. The acceptor closes on return,
// which the child needs before it can bind the same number.
std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

TEST(LhmStandIn, ServesTheTreeBesideItOnTheConfiguredPort) {
  norvane::testing::ScratchDir dir;
  const fs::path exe = dir.path() / "LibreHardwareMonitor.exe";
  fs::copy_file(TERVALUNE_LHM_STANDIN_EXE, exe);
  fs::copy_file(fs::path(TERVALUNE_LHM_FIXTURES) / "data-0.9.x-localized.json", dir.path() / "data.json");
  const std::uint16_t port = free_port();
  std::string config = lhm_config_text();
  // The text must match the configuration's attribute exactly. Otherwise nothing is replaced and
  // the child listens on another port than the one polled below.
  norvane::replace_all(config, R"("listenerPort" value="8085")", "\"listenerPort\" value=\"" + std::to_string(port) + "\"");
  norvane::testing::write_file(dir.path() / "LibreHardwareMonitor.config", config);

  auto started = norvane::start_child({norvane::path_to_utf8(exe), {}, false, nullptr});
  ASSERT_TRUE(started) << started.error();
  std::optional<Json> reading;
  // The child needs a moment before it listens, so the fetch is tried up to 50 times with 100 ms
  // pauses, and stops at the first reading.
  for (int i = 0; i < 50 && !reading; ++i) {
    reading = norvane::lhm_fetch_reading("http://127.0.0.1:" + std::to_string(port) + "/data.json");
    if (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The child is stopped before the reading is asserted, because a failed ASSERT leaves the test
  // at once and would skip these two calls.
  started->child.terminate(0);
  started->child.wait();
  ASSERT_TRUE(reading);
  EXPECT_EQ((*reading)["cpu_temp"], 40.0);
  EXPECT_EQ((*reading)["gpu"]["name"], "NVIDIA GeForce RTX 4080 SUPER");
}

}  // namespace
}  // namespace tervalune
