// The byte records of the controller facility, built by hand at their documented offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "norvane-sys/pads.h"

namespace norvane {
namespace TVN_TEST_NS {

// Writes the low byte first, as the records store it; the caller must make sure that the bytes
// from the offset on exist.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A filled connection record: device descriptor at byte 4, speed at 23, open pipes at 27, status at
// 31, pipes of 11 bytes from byte 35 (endpoint address, attributes and interval at +2, +3, +6).
std::vector<std::uint8_t> connection_record(std::uint32_t status, std::uint32_t pipes, std::size_t filled) {
  // 387 bytes are the 35 before the pipes plus room for 32 pipes of 11 bytes, so filled must not
  // exceed 32.
  std::vector<std::uint8_t> b(387, 0);
  put32(b, 0, 3);
  b[4] = 18;
  b[5] = 1;
  // Vendor and product sit 8 and 10 bytes into a USB device descriptor, which starts at byte 4
  // here, giving 12 and 14.
  put16(b, 12, 0x054C);
  put16(b, 14, 0x0CE6);
  b[23] = 1;
  // Kept apart from the number of pipes actually filled, so that a record can claim fewer or more
  // than it holds.
  put32(b, 27, pipes);
  put32(b, 31, status);
  for (std::size_t i = 0; i < filled; ++i) {
    const std::size_t at = 35 + i * 11;
    b[at] = 7;
    b[at + 1] = 5;
    // The top bit marks an input endpoint and numbering starts at 1, so the first pipe is 0x81,
    // with interval 4 set below.
    b[at + 2] = static_cast<std::uint8_t>(0x80 | (i + 1));
    b[at + 3] = 3;
    b[at + 6] = static_cast<std::uint8_t>(i + 4);
    put32(b, at + 7, 0xFFFFFFFF);  // schedule offset, not an endpoint field
  }
  return b;
}

TEST(PadBytes, HubPortCountCapsAndFallsBack) {
  struct Case {
    std::optional<std::uint8_t> ports;  // nothing: the request failed
    int want;
  };
  // A failed request and a count of 0 both fall back to 16, and counts above 32 are cut to 32.
  for (const Case c : {Case{std::nullopt, 16}, Case{0, 16}, Case{4, 4}, Case{32, 32}, Case{40, 32}}) {
    // The filler is not zero, so reading the wrong byte shows: with 4 ports it would give 238, cut
    // to 32, instead of 4.
    std::vector<std::uint8_t> reply(80, 0xEE);
    if (c.ports) reply[6] = *c.ports;
    const int got = c.ports ? hub_port_count(std::span<const std::uint8_t>(reply)) : hub_port_count(std::nullopt);
    EXPECT_EQ(got, c.want) << (c.ports ? int(*c.ports) : -1);
  }
}

TEST(PadBytes, ConnectionRecordGivesTheDeviceAndItsOpenPipes) {
  const auto request = connection_info_request(7);
  ASSERT_EQ(request.size(), 387u);
  EXPECT_EQ(request[0], 7);
  EXPECT_EQ(std::count(request.begin() + 1, request.end(), 0), 386);

  // Three pipes are filled but two are open, so the third, 0x83, must not be in the result.
  const auto d = parse_connection_info(connection_record(1, 2, 3));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->vid, 0x054C);
  EXPECT_EQ(d->pid, 0x0CE6);
  EXPECT_EQ(d->speed, kUsbFullSpeed);
  EXPECT_EQ(d->endpoints, (std::vector<UsbEndpoint>{{0x81, 3, 4}, {0x82, 3, 5}}));  // only the open pipes

  // The record claims 40 pipes but has room for 32, so parsing has to stop at the end of the
  // record.
  EXPECT_EQ(parse_connection_info(connection_record(1, 40, 32))->endpoints.size(), 32u);
  EXPECT_FALSE(parse_connection_info(connection_record(0, 2, 2)));  // nothing connected
  EXPECT_FALSE(parse_connection_info(connection_record(1, 0, 0)));  // no open pipes
  auto short_reply = connection_record(1, 2, 2);
  // 100 bytes still cover the header and both pipes, which end at byte 57; the reply is refused
  // for being shorter than a full record.
  short_reply.resize(100);
  EXPECT_FALSE(parse_connection_info(short_reply));
}

TEST(PadBytes, XInputAndHidRecords) {
  std::vector<std::uint8_t> state(16, 0);
  // Four different bytes, so a wrong byte order would show as 0x04030201.
  put32(state, 0, 0x01020304);
  EXPECT_EQ(xinput_packet_number(state), 0x01020304u);

  std::vector<std::uint8_t> caps(32, 0);
  put16(caps, 2, 0x0006);
  put16(caps, 20, 0x045E);
  put16(caps, 22, 0x0B13);
  put16(caps, 24, 0x0501);
  EXPECT_EQ(parse_xinput_caps_ex(caps), (XInputIds{0x045E, 0x0B13, true}));
  // Clearing bit 0x0002 alone turns wireless off, so the 0x0004 that stays set must not count.
  put16(caps, 2, 0x0004);
  EXPECT_FALSE(parse_xinput_caps_ex(caps).wireless);

  auto attributes = hid_attributes_request();
  // The request carries its own size, 12, in the first field and zeros elsewhere; the reply is
  // then written over the same buffer.
  ASSERT_EQ(attributes, (std::vector<std::uint8_t>{12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  put16(attributes, 4, 0x2DC8);
  put16(attributes, 6, 0x3106);
  put16(attributes, 8, 0x0100);
  const HidIds ids = parse_hid_attributes(attributes);
  EXPECT_EQ(ids.vid, 0x2DC8);
  EXPECT_EQ(ids.pid, 0x3106);
}

}  // namespace
}  // namespace norvane
