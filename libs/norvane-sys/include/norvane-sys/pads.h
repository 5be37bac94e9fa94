// Game controllers as the operating system shows them: the devices on the USB hubs with their
// endpoint descriptors, the XInput slots, the HID game controllers and a blocking reader of one
// controller's input reports, plus the 1 ms system timer resolution.
// Called by the controller test (padtest) on request workers and its reader threads. Nothing here
// logs a device failure or throws: what cannot be read is left out.
//
// The byte records the Windows calls fill are read by the pure functions below, so their layout is
// checked on every target; the Windows side checks the offsets against the system headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace norvane {

// ---- byte records --------------------------------------------------------------------------------

// The hub's node information: the request buffer is 80 bytes (the record itself is 76); the hub
// descriptor's port count stands at byte 6.
inline constexpr std::size_t kHubNodeInfoBufferSize = 80;
inline constexpr std::size_t kHubNodeInfoRecordSize = 76;
inline constexpr std::size_t kHubNodeInfoPortsOffset = 6;
// One port's connection record: a packed head of 35 bytes and 32 pipe records of 11 bytes.
inline constexpr std::size_t kConnInfoHeadSize = 35;
inline constexpr std::size_t kConnInfoPipeSize = 11;
inline constexpr std::size_t kConnInfoMaxPipes = 32;
inline constexpr std::size_t kConnInfoBufferSize = kConnInfoHeadSize + kConnInfoMaxPipes * kConnInfoPipeSize;
inline constexpr std::size_t kConnInfoVendorOffset = 12;    // device descriptor's idVendor
inline constexpr std::size_t kConnInfoProductOffset = 14;   // device descriptor's idProduct
inline constexpr std::size_t kConnInfoSpeedOffset = 23;
inline constexpr std::size_t kConnInfoOpenPipesOffset = 27;
inline constexpr std::size_t kConnInfoStatusOffset = 31;
inline constexpr std::size_t kPipeAddressOffset = 2;        // within a pipe record
inline constexpr std::size_t kPipeAttributesOffset = 3;
inline constexpr std::size_t kPipeIntervalOffset = 6;
inline constexpr std::uint32_t kUsbDeviceConnected = 1;
// XInput's state (packet number first) and its extended capabilities record: the standard 20-byte
// record (flags at byte 2), then vendor id, product id, product version and 6 more bytes.
inline constexpr std::size_t kXInputStateSize = 16;
inline constexpr std::size_t kXInputCapsSize = 20;
inline constexpr std::size_t kXInputCapsExSize = 32;
inline constexpr std::size_t kXInputCapsFlagsOffset = 2;
inline constexpr std::size_t kXInputCapsVendorOffset = 20;
inline constexpr std::size_t kXInputCapsProductOffset = 22;
inline constexpr std::uint16_t kXInputCapsWireless = 0x0002;
// The HID attributes: size field, vendor id, product id, version, padding.
inline constexpr std::size_t kHidAttributesSize = 12;
inline constexpr std::size_t kHidAttributesVendorOffset = 4;
inline constexpr std::size_t kHidAttributesProductOffset = 6;

// One endpoint descriptor's fields that say how often a device asks to be polled.
struct UsbEndpoint {
  std::uint8_t address = 0;     // bit 7: IN
  std::uint8_t attributes = 0;  // low two bits 3: interrupt
  std::uint8_t interval = 0;    // bInterval
  bool operator==(const UsbEndpoint&) const = default;
};

// Bus speeds in the hub's numbering.
inline constexpr std::uint8_t kUsbLowSpeed = 0;
inline constexpr std::uint8_t kUsbFullSpeed = 1;
inline constexpr std::uint8_t kUsbHighSpeed = 2;

// A device connected to a hub port, with the endpoints of its open pipes.
struct UsbPortDevice {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint8_t speed = 0;
  std::vector<UsbEndpoint> endpoints;
  bool operator==(const UsbPortDevice&) const = default;
};

// The number of ports to ask about: the descriptor's count capped at 32; 16 when the request
// failed (no reply) or the count is 0.
int hub_port_count(std::optional<std::span<const std::uint8_t>> reply);
// A zeroed connection record asking about one port.
std::vector<std::uint8_t> connection_info_request(std::uint32_t port);
// The device of a filled connection record: only a connected device with open pipes, with the
// endpoints of its first min(open pipes, 32) pipes.
std::optional<UsbPortDevice> parse_connection_info(std::span<const std::uint8_t> reply);
// The packet number of an XInput state record.
std::uint32_t xinput_packet_number(std::span<const std::uint8_t> state);

struct XInputIds {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  bool wireless = false;
  bool operator==(const XInputIds&) const = default;
};
XInputIds parse_xinput_caps_ex(std::span<const std::uint8_t> caps);
// An attributes record with its size field set, ready for the query.
std::vector<std::uint8_t> hid_attributes_request();
struct HidIds {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
};
HidIds parse_hid_attributes(std::span<const std::uint8_t> attributes);

// ---- the facility ----------------------------------------------------------------------------------

// A HID device that the system lists, with what its descriptor and strings say.
struct HidControllerInfo {
  std::string path;         // the path to open for reading
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  std::uint16_t input_report_len = 0;
  std::string product;      // as the device gives it (not trimmed); empty when it gives none
  bool bluetooth = false;   // the bus itself says Bluetooth (otherwise only the path can tell)
};

// One controller opened for reading its input reports.
struct PadReadPort {
  virtual ~PadReadPort() = default;  // closes the device
  // Blocks until the next input report has arrived; false when the read failed, the device went
  // away or the read was cancelled.
  virtual bool read_report() = 0;
  // From any thread: makes a blocked read return false (and, where the system allows, later
  // reads too).
  virtual void cancel() = 0;
};

struct PadSystem {
  virtual ~PadSystem() = default;
  // The devices on every USB hub's ports, in hub and port order.
  virtual std::vector<UsbPortDevice> usb_port_devices() = 0;
  // Whether XInput is there at all.
  virtual bool xinput_present() = 0;
  // The packet number of the controller in a slot (0–3); nothing when no controller is there.
  virtual std::optional<std::uint32_t> xinput_state(int slot) = 0;
  // The ids of the controller in a slot; nothing when the system cannot tell.
  virtual std::optional<XInputIds> xinput_ids(int slot) = 0;
  // Whether HID devices can be listed.
  virtual bool hid_present() = 0;
  virtual std::vector<HidControllerInfo> hid_devices() = 0;
  // Opens a device for reading (asking the driver to queue 512 reports where it can); null when
  // it cannot be opened, for instance because another program holds it exclusively.
  virtual std::unique_ptr<PadReadPort> open_reader(const std::string& path, std::uint16_t input_report_len) = 0;
  // Asks for a 1 ms system timer resolution; false when the system has no such call.
  virtual bool begin_timer_period() = 0;
  virtual void end_timer_period() = 0;
};
PadSystem& pad_system();
void set_pad_system_for_tests(PadSystem* fake);  // nullptr restores the real one
// The real facility of this target.
PadSystem& system_pad_system();

// ---- Linux ---------------------------------------------------------------------------------------
// Linux reads the USB devices and input devices from the folders under one root ("/" normally):
// sys/bus/usb/devices, sys/class/input and dev/input. XInput does not exist there: an in-house
// table stands in, with no slots unless a test installs some. Defined on Linux only.

void set_pad_root_for_tests(const std::filesystem::path& root);  // empty restores "/"
struct XInputStandInSlot {
  bool connected = true;
  std::optional<XInputIds> ids;  // nothing: the ids cannot be asked
  std::uint32_t packet = 0;
};
void set_xinput_stand_in_slot(int slot, std::optional<XInputStandInSlot> value);
void reset_xinput_stand_in();

}  // namespace norvane
