// The Windows network sources against the system (under Wine, where they mostly refuse): every
// refusal is a value, never a crash or a hang.
#include <gtest/gtest.h>

#include "norvane-sys/net.h"

namespace norvane {
namespace TVN_TEST_NS {

TEST(NetWindows, EchoesEndWithAnAnswerOrNothing) {
  auto icmp = icmp_open();
  if (!icmp) GTEST_SKIP() << "no ICMP handle here";
  const auto loopback = icmp_ping(*icmp, "127.0.0.1", 1000);
  if (loopback) { EXPECT_GE(*loopback, 0.5); }
  EXPECT_EQ(icmp_trace_hop(*icmp, "localhost", 64, 1000), std::nullopt);
  EXPECT_EQ(icmp_ping(*icmp, "no-such-host.invalid", 1000), std::nullopt);
}

TEST(NetWindows, CaptureRefusalsNameTheirStep) {
  auto capture = capture_open(0x7F000001);
  if (capture) GTEST_SKIP() << "the capture opened: this runs with administrator rights";
  const std::string& reason = capture.error();
  EXPECT_TRUE(reason.starts_with("socket ") || reason.starts_with("bind ") || reason.starts_with("SIO_RCVALL "))
      << reason;
}

TEST(NetWindows, TraceStartEndsRunningOrNot) {
  auto session = etw_net_start(0);
  if (session.runs()) etw_net_stop();
  EXPECT_EQ(trace_target_pid.load(), 0u);
  EXPECT_NO_THROW(udp_ports_of_process(0));
}

}  // namespace
}  // namespace norvane
