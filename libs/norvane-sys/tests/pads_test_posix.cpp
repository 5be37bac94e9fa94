// The Linux controller facility over a sysfs tree and input event streams in a scratch folder.
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "norvane-sys/pads.h"
#include "seam_reset.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_file;

const bool kReset = testing::register_test_reset([] {
  set_pad_root_for_tests({});
  reset_xinput_stand_in();
});

// Values are written as text with a closing newline, the way sysfs shows attributes. An endpoint
// is {address, attributes, interval} in hexadecimal digits without a prefix, while speed is a
// decimal number of megabits per second and may be empty.
void usb_device(const fs::path& root, const std::string& name, const std::string& vid, const std::string& pid,
                const std::string& speed, const std::vector<std::array<const char*, 3>>& endpoints) {
  const fs::path dev = root / "sys/bus/usb/devices" / name;
  write_file(dev / "idVendor", vid + "\n");
  write_file(dev / "idProduct", pid + "\n");
  write_file(dev / "speed", speed + "\n");
  write_file(dev / "ep_00" / "bEndpointAddress", "00\n");  // the control endpoint of the device itself
  int n = 0;
  for (const auto& [address, attributes, interval] : endpoints) {
    // Endpoints get an interface folder apiece, numbered from 0: the second endpoint of device 1-2
    // lands in 1-2/1-2:1.1/ep_03.
    const fs::path ep = dev / (name + ":1." + std::to_string(n++)) / (std::string("ep_") + address);
    write_file(ep / "bEndpointAddress", std::string(address) + "\n");
    write_file(ep / "bmAttributes", std::string(attributes) + "\n");
    write_file(ep / "bInterval", std::string(interval) + "\n");
  }
}

// An input device: its node under dev/input and its facts under sys/class/input.
void input_device(const fs::path& root, const std::string& node, const std::string& name, const std::string& bus,
                  const std::string& vid, const std::string& pid, const std::string& keys) {
  write_file(root / "dev/input" / node, "");
  const fs::path dev = root / "sys/class/input" / node / "device";
  write_file(dev / "name", name + "\n");
  write_file(dev / "id/bustype", bus + "\n");
  write_file(dev / "id/vendor", vid + "\n");
  write_file(dev / "id/product", pid + "\n");
  write_file(dev / "capabilities/key", keys + "\n");
}

// Five devices go in and three come out: the root hub and the device with a blank speed are left
// out. The others must come in the order 1-2, 1-3, 1-4, without endpoint 00, and with hexadecimal
// text turned into numbers, so interval 0a becomes 10.
TEST(PadsLinux, UsbDevicesFromSysfs) {
  ScratchDir dir;
  usb_device(dir.path(), "usb1", "1d6b", "0002", "480", {{"81", "03", "0c"}});  // a root hub
  usb_device(dir.path(), "1-2", "054c", "0ce6", "12", {{"84", "03", "04"}, {"03", "03", "04"}});
  usb_device(dir.path(), "1-3", "045e", "0b12", "480", {{"81", "03", "01"}});
  usb_device(dir.path(), "1-4", "046d", "c52b", "1.5", {{"81", "03", "0a"}});
  usb_device(dir.path(), "1-5", "1234", "5678", "", {{"81", "03", "0a"}});  // speed unknown
  set_pad_root_for_tests(dir.path());

  const auto devices = system_pad_system().usb_port_devices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0], (UsbPortDevice{0x054C, 0x0CE6, kUsbFullSpeed, {{0x84, 3, 4}, {0x03, 3, 4}}}));
  EXPECT_EQ(devices[1], (UsbPortDevice{0x045E, 0x0B12, kUsbHighSpeed, {{0x81, 3, 1}}}));
  EXPECT_EQ(devices[2], (UsbPortDevice{0x046D, 0xC52B, kUsbLowSpeed, {{0x81, 3, 10}}}));
}

TEST(PadsLinux, GameControllersAreTheEventDevicesWithPadButtons) {
  ScratchDir dir;
  // Key bitmaps in 64-bit words, the highest first: BTN_SOUTH (0x130) is bit 48 of word 4,
  // BTN_TRIGGER (0x120) bit 32 of word 4, KEY_A (30) bit 30 of word 0.
  input_device(dir.path(), "event10", "Wireless Controller", "0005", "054c", "09cc",
               "7fdb000000000000 0 0 0 0");
  // Hexadecimal 100000000 is 2^32 and stands in word 4, so the button is 4 * 64 + 32 = 288, or
  // 0x120. That yields usage 4, a joystick, while the BTN_SOUTH device yields usage 5, a gamepad.
  // The spaces around the name must be trimmed.
  input_device(dir.path(), "event2", "  Flight Stick ", "0003", "044f", "b10a", "100000000 0 0 0 0");
  input_device(dir.path(), "event3", "AT Keyboard", "0011", "0001", "0001", "40000000");
  // This one has the BTN_SOUTH bit, so its buttons would qualify it; what keeps it out is the
  // vendor id zz, which is not a hexadecimal number.
  input_device(dir.path(), "event4", "Broken", "0003", "zz", "0001", "1000000000000 0 0 0 0");
  write_file(dir.path() / "dev/input/mouse0", "");
  set_pad_root_for_tests(dir.path());

  const auto pads = system_pad_system().hid_devices();
  ASSERT_EQ(pads.size(), 2u);
  // Order follows the event number: 2 comes before 10, although event10 would sort first as text.
  EXPECT_EQ(pads[0].path, (dir.path() / "dev/input/event2").string());
  EXPECT_EQ(pads[0].product, "Flight Stick");
  EXPECT_EQ(pads[0].usage, 4);
  EXPECT_FALSE(pads[0].bluetooth);
  EXPECT_EQ(pads[1].path, (dir.path() / "dev/input/event10").string());
  EXPECT_EQ(pads[1].vid, 0x054C);
  EXPECT_EQ(pads[1].pid, 0x09CC);
  EXPECT_EQ(pads[1].usage_page, 1);
  EXPECT_EQ(pads[1].usage, 5);
  // The bus type decides this: 0005 is Bluetooth, 0003 on the flight stick is USB.
  EXPECT_TRUE(pads[1].bluetooth);
}

// Sends one whole input_event per write, with its timestamp left at zero. A failed ASSERT in here
// returns from this helper, not from the test that called it.
void write_event(int fd, std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event ev{};
  ev.type = type;
  ev.code = code;
  ev.value = value;
  ASSERT_EQ(::write(fd, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
}

// A pipe standing for an event device, held open for writing by the test.
struct EventStream {
  explicit EventStream(const fs::path& p) : path(p) {
    fs::create_directories(p.parent_path());
    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
    // Opening a FIFO for both reading and writing does not wait for a peer on Linux, so the test
    // can create the stream before the reader exists. It also keeps a writer attached, so an empty
    // pipe blocks the reader instead of looking like an unplugged device.
    fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  }
  // Closing the last writing end is what the reader experiences as the unplug.
  ~EventStream() {
    if (fd >= 0) ::close(fd);
  }
  fs::path path;
  int fd = -1;
};

TEST(PadsLinux, ReaderCountsReportsAndEndsOnCancelOrUnplug) {
  ScratchDir dir;
  {
    EventStream stream(dir.path() / "event0");
    auto port = system_pad_system().open_reader(stream.path.string(), 0);
    ASSERT_TRUE(port);
    for (int i = 0; i < 2; ++i) {
      write_event(stream.fd, EV_ABS, ABS_X, 100 + i);
      write_event(stream.fd, EV_KEY, BTN_SOUTH, 1);
      write_event(stream.fd, EV_SYN, SYN_REPORT, 0);
    }
    // Six events were written but they form two reports, as a report ends at SYN_REPORT; hence two
    // successful reads and not six.
    EXPECT_TRUE(port->read_report());
    EXPECT_TRUE(port->read_report());
    // Nothing more is queued: the read blocks until it is cancelled from another thread.
    auto blocked = std::async(std::launch::async, [&] { return port->read_report(); });
    // Still waiting after 50 ms shows that the read really blocks, so the false result further
    // down comes from cancel() and not from an empty pipe.
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    port->cancel();
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(blocked.get());
    EXPECT_FALSE(port->read_report());  // a cancelled port stays cancelled
  }
  {
    // Held by pointer so that the stream can be destroyed while the port is still open.
    auto stream = std::make_unique<EventStream>(dir.path() / "event1");
    auto port = system_pad_system().open_reader(stream->path.string(), 0);
    ASSERT_TRUE(port);
    write_event(stream->fd, EV_SYN, SYN_REPORT, 0);
    stream.reset();  // the device goes away with one report still queued
    // Bytes already in a pipe survive the closing of its writer, so the queued report is delivered
    // first and the end of the stream shows on the next read.
    EXPECT_TRUE(port->read_report());
    EXPECT_FALSE(port->read_report());
  }
  EXPECT_EQ(system_pad_system().open_reader((dir.path() / "event9").string(), 0), nullptr);
}

TEST(PadsLinux, XInputStandInHasOnlyInstalledSlots) {
  PadSystem& pads = system_pad_system();
  EXPECT_TRUE(pads.xinput_present());
  // Relies on the slots being empty at the start, which the reset hook takes care of.
  for (int slot = 0; slot < 4; ++slot) EXPECT_FALSE(pads.xinput_state(slot));
  set_xinput_stand_in_slot(1, XInputStandInSlot{true, XInputIds{0x045E, 0x0B13, true}, 42});
  set_xinput_stand_in_slot(2, XInputStandInSlot{true, std::nullopt, 7});
  // The leading false makes the slot read as empty although it has ids and the number 9. Slot 2 is
  // the opposite case: it has a state but no ids.
  set_xinput_stand_in_slot(3, XInputStandInSlot{false, XInputIds{0x045E, 0x0B13, false}, 9});
  EXPECT_EQ(pads.xinput_state(1), 42u);
  EXPECT_EQ(pads.xinput_ids(1), (XInputIds{0x045E, 0x0B13, true}));
  EXPECT_EQ(pads.xinput_state(2), 7u);
  EXPECT_FALSE(pads.xinput_ids(2));
  EXPECT_FALSE(pads.xinput_state(3));
  EXPECT_FALSE(pads.begin_timer_period());
}

}  // namespace
}  // namespace norvane
