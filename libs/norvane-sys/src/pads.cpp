/*
 * Turns the raw byte replies of USB hubs, XInput and HID into plain values, and builds the request
 * buffers that go with them. All fields are read little-endian through bounds-checked helpers, so
 * a short reply gives zeros, defaults or an empty result instead of a read past the end. It also
 * picks the pad system in use: the one set for tests if there is one, otherwise the platform's.
 */
#include "norvane-sys/pads.h"

#include <algorithm>
#include <atomic>

namespace norvane {

namespace {

// Low byte first: 5E 04 gives 0x045E. A field that does not fit gives 0.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 4 > b.size()) return 0;
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Does no bounds check: the buffer must already hold at + 4 bytes.
void put_le32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Not owned; whoever sets it keeps the object alive until it is cleared with null.
std::atomic<PadSystem*> g_fake{nullptr};

}  // namespace

// A missing, short or zero answer falls back to 16 ports, and larger counts stop at 32, so 200
// becomes 32.
int hub_port_count(std::optional<std::span<const std::uint8_t>> reply) {
  if (!reply || reply->size() <= kHubNodeInfoPortsOffset) return 16;
  const int ports = (*reply)[kHubNodeInfoPortsOffset];
  if (ports == 0) return 16;
  return std::min(ports, 32);
}

std::vector<std::uint8_t> connection_info_request(std::uint32_t port) {
  std::vector<std::uint8_t> b(kConnInfoBufferSize, 0);
  put_le32(b, 0, port);
  return b;
}

// Empty unless the port reports a connected device with at least one open pipe.
std::optional<UsbPortDevice> parse_connection_info(std::span<const std::uint8_t> reply) {
  if (reply.size() < kConnInfoBufferSize) return std::nullopt;
  const std::uint32_t pipes = le32(reply, kConnInfoOpenPipesOffset);
  if (le32(reply, kConnInfoStatusOffset) != kUsbDeviceConnected || pipes == 0) return std::nullopt;
  UsbPortDevice d;
  d.vid = le16(reply, kConnInfoVendorOffset);
  d.pid = le16(reply, kConnInfoProductOffset);
  d.speed = reply[kConnInfoSpeedOffset];
  // The pipe count comes from the reply, so it is capped to keep the loop inside the buffer.
  const std::size_t n = std::min<std::size_t>(pipes, kConnInfoMaxPipes);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = kConnInfoHeadSize + i * kConnInfoPipeSize;
    d.endpoints.push_back({reply[at + kPipeAddressOffset], reply[at + kPipeAttributesOffset],
                           reply[at + kPipeIntervalOffset]});
  }
  return d;
}

std::uint32_t xinput_packet_number(std::span<const std::uint8_t> state) { return le32(state, 0); }

XInputIds parse_xinput_caps_ex(std::span<const std::uint8_t> caps) {
  XInputIds ids;
  ids.vid = le16(caps, kXInputCapsVendorOffset);
  ids.pid = le16(caps, kXInputCapsProductOffset);
  ids.wireless = (le16(caps, kXInputCapsFlagsOffset) & kXInputCapsWireless) != 0;
  return ids;
}

std::vector<std::uint8_t> hid_attributes_request() {
  std::vector<std::uint8_t> b(kHidAttributesSize, 0);
  // The structure's first field must state its own size.
  put_le32(b, 0, static_cast<std::uint32_t>(kHidAttributesSize));
  return b;
}

HidIds parse_hid_attributes(std::span<const std::uint8_t> attributes) {
  return {le16(attributes, kHidAttributesVendorOffset), le16(attributes, kHidAttributesProductOffset)};
}

PadSystem& pad_system() {
  if (PadSystem* f = g_fake.load()) return *f;
  return system_pad_system();
}

void set_pad_system_for_tests(PadSystem* fake) { g_fake.store(fake); }

}  // namespace norvane
