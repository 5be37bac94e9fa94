// Linux: the USB devices and their endpoint descriptors come from sysfs, the game controllers are
// the input event devices that have joystick or game-pad buttons, and a reader waits in poll() on
// the event device and a wake-up descriptor, counting one report per SYN_REPORT. XInput does not
// exist on Linux: an in-house table stands in (empty unless a test fills it). There is no system
// timer resolution to change.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-sys/pads.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

// Guards g_root. pad_root returns a copy, so no caller holds the lock while it reads files.
std::mutex g_root_lock;
fs::path g_root = "/";

fs::path pad_root() {
  std::lock_guard lock(g_root_lock);
  return g_root;
}

// Empty optional if the file cannot be opened or read; an empty file gives an empty string, so
// callers that need a value must check for that too.
std::optional<std::string> read_line(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  if (in.bad()) return std::nullopt;
  return trim_space(line);
}

// The whole line must be hexadecimal digits without a prefix: "045e" gives 1118, while "0x045e" or
// trailing text gives nothing.
std::optional<unsigned long long> read_hex(const fs::path& file) {
  const auto text = read_line(file);
  if (!text || text->empty()) return std::nullopt;
  unsigned long long v = 0;
  const auto* end = text->data() + text->size();
  const auto [p, ec] = std::from_chars(text->data(), end, v, 16);
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

// An unreadable folder gives an empty list rather than an error. The order is by text, so
// "event10" comes before "event2"; hid_devices sorts again by number for that reason.
std::vector<std::string> sorted_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// sysfs writes the bus speed in Mbit/s: "1.5" and "12" are low and full speed, more is high speed
// or faster.
std::optional<std::uint8_t> speed_code(const std::string& text) {
  double mbits = 0;
  // Written as a negated comparison so that NaN is refused along with zero and negative speeds.
  if (!parse_f64(text, mbits) || !(mbits > 0)) return std::nullopt;
  if (mbits <= 1.5) return kUsbLowSpeed;
  if (mbits <= 12) return kUsbFullSpeed;
  return kUsbHighSpeed;
}

// Walks the device's interface folders, such as "1-2:1.0" under "1-2", and reads the "ep_" folders
// inside. The control endpoint sits directly under the device in sysfs and is therefore left out.
std::vector<UsbEndpoint> device_endpoints(const fs::path& dev, const std::string& name) {
  std::vector<UsbEndpoint> eps;
  for (const auto& intf : sorted_names(dev)) {
    if (!intf.starts_with(name + ":")) continue;
    for (const auto& ep : sorted_names(dev / intf)) {
      if (!ep.starts_with("ep_")) continue;
      const fs::path d = dev / intf / ep;
      const auto address = read_hex(d / "bEndpointAddress");
      const auto attributes = read_hex(d / "bmAttributes");
      const auto interval = read_hex(d / "bInterval");
      // An endpoint counts only if all three values can be read.
      if (!address || !attributes || !interval) continue;
      // The same limit that parse_connection_info applies.
      if (eps.size() == kConnInfoMaxPipes) return eps;
      eps.push_back({static_cast<std::uint8_t>(*address), static_cast<std::uint8_t>(*attributes),
                     static_cast<std::uint8_t>(*interval)});
    }
  }
  return eps;
}

// KEY_MAX is itself a valid code, hence the + 1.
constexpr int kKeyBits = KEY_MAX + 1;

struct EventDeviceFacts {
  std::string name;
  input_id id{};
  std::array<bool, kKeyBits> keys{};
};

// Asks the event device itself for its key bits, name and ids. Returns false if the node cannot be
// opened or any query fails, and the caller then turns to sysfs.
bool facts_from_device(const fs::path& node, EventDeviceFacts& f) {
  const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<unsigned char, kKeyBits / 8 + 1> bits{};
  char name[256] = {};
  // One byte less than the buffer is offered for the name, so the zeroed last byte always ends the
  // text.
  const bool ok = ioctl(fd, EVIOCGBIT(EV_KEY, bits.size()), bits.data()) >= 0 &&
                  ioctl(fd, EVIOCGNAME(sizeof name - 1), name) >= 0 && ioctl(fd, EVIOCGID, &f.id) >= 0;
  ::close(fd);
  if (!ok) return false;
  f.name = name;
  // Key 304 is bit 0 of byte 38, since 304 = 38 * 8.
  for (int k = 0; k < kKeyBits; ++k) f.keys[k] = (bits[k / 8] >> (k % 8)) & 1;
  return true;
}

// The same facts as sysfs publishes them, for a device node this process may not open.
bool facts_from_sysfs(const fs::path& class_dir, EventDeviceFacts& f) {
  const fs::path dev = class_dir / "device";
  const auto name = read_line(dev / "name");
  const auto bus = read_hex(dev / "id" / "bustype");
  const auto vendor = read_hex(dev / "id" / "vendor");
  const auto product = read_hex(dev / "id" / "product");
  const auto keys = read_line(dev / "capabilities" / "key");
  if (!name || !bus || !vendor || !product || !keys) return false;
  f.name = *name;
  f.id.bustype = static_cast<std::uint16_t>(*bus);
  f.id.vendor = static_cast<std::uint16_t>(*vendor);
  f.id.product = static_cast<std::uint16_t>(*product);
  // Words of the machine's long, the most significant first.
  std::vector<std::string> words;
  // Splits at spaces and skips empty pieces, so repeated spaces add no words.
  std::size_t i = 0;
  while (i < keys->size()) {
    const std::size_t j = keys->find(' ', i);
    const std::size_t stop = j == std::string::npos ? keys->size() : j;
    if (stop > i) words.push_back(keys->substr(i, stop - i));
    i = stop + 1;
  }
  constexpr int kWordBits = sizeof(unsigned long) * 8;
  for (std::size_t w = 0; w < words.size(); ++w) {
    unsigned long long v = 0;
    // Counts from the end, because the last word holds the lowest keys. With 64-bit words, key 304
    // = 4 * 64 + 48 is bit 48 of the fifth word from the right.
    const auto& t = words[words.size() - 1 - w];
    if (std::from_chars(t.data(), t.data() + t.size(), v, 16).ec != std::errc()) return false;
    for (int b = 0; b < kWordBits; ++b) {
      const std::size_t k = w * kWordBits + b;
      // The top word may reach beyond the last known key, so the index is checked.
      if (k < f.keys.size() && ((v >> b) & 1)) f.keys[k] = true;
    }
  }
  return true;
}

// "event12" gives 12; a bare "event", other names such as "mice" and trailing text give nothing.
std::optional<int> event_number(const std::string& name) {
  if (!name.starts_with("event") || name.size() == 5) return std::nullopt;
  int n = 0;
  const auto* end = name.data() + name.size();
  const auto [p, ec] = std::from_chars(name.data() + 5, end, n);
  if (ec != std::errc() || p != end) return std::nullopt;
  return n;
}

// Owns the device descriptor and the wake-up eventfd, and closes both. One thread blocks in
// read_report while another may call cancel; the reader must not be destroyed until read_report
// has returned.
class EventReader final : public PadReadPort {
 public:
  EventReader(int fd, int wake) : fd_(fd), wake_(wake) {}
  ~EventReader() override {
    ::close(fd_);
    ::close(wake_);
  }
  // Blocks until one full report has arrived and returns true, or returns false on cancel, a
  // device that went away, or an error. Button and axis events are read and dropped, because only
  // the SYN_REPORT that closes a group counts.
  bool read_report() override {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // The wake-up is looked at before the device, so a steady stream of events cannot delay a
      // cancel. The eventfd is never read, so once cancelled, every later call also returns false.
      if (p[1].revents != 0) return false;
      if (p[0].revents & POLLIN) {
        // A short read leaves its bytes in buf_, and the next one continues after them. have_
        // returns to 0 only when a whole event is there.
        const ssize_t n = ::read(fd_, buf_ + have_, sizeof(input_event) - have_);
        // The descriptor is non-blocking: if there is nothing to read after all, go back to poll.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;  // the end of the stream or the device went away
        have_ += static_cast<std::size_t>(n);
        if (have_ < sizeof(input_event)) continue;
        have_ = 0;
        input_event ev;
        std::memcpy(&ev, buf_, sizeof ev);
        if (ev.type == EV_SYN && ev.code == SYN_REPORT) return true;
        continue;
      }
      // Reached only without POLLIN, so events still queued are read before a hang-up ends the
      // reader.
      if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
  }
  void cancel() override {
    const std::uint64_t one = 1;
    // The result can be ignored: this write fails for lack of room only when the counter is
    // already non-zero, and then poll wakes anyway.
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }

 private:
  int fd_;
  int wake_;
  unsigned char buf_[sizeof(input_event)] = {};
  std::size_t have_ = 0;
};

std::mutex g_xinput_lock;
std::array<std::optional<XInputStandInSlot>, 4> g_xinput_slots;

void say_xinput_stand_in() {
  static std::atomic<bool> said{false};
  // exchange lets exactly one caller see false, so the line is logged once even with several
  // threads.
  if (!said.exchange(true)) log_line("Linux: XInput no existe; lo sustituye una tabla propia sin controles.");
}

// Returns a copy made under the lock, so callers use it freely afterwards. Slots outside 0 to 3,
// empty slots and disconnected ones all look the same: no controller.
std::optional<XInputStandInSlot> stand_in_slot(int slot) {
  if (slot < 0 || slot > 3) return std::nullopt;
  std::lock_guard lock(g_xinput_lock);
  const auto& s = g_xinput_slots[static_cast<std::size_t>(slot)];
  if (!s || !s->connected) return std::nullopt;
  return s;
}

// The Linux pad system. Its sysfs and device paths start at pad_root(), so a test can point it at
// a folder tree of its own.
struct PosixPads final : PadSystem {
  std::vector<UsbPortDevice> usb_port_devices() override {
    std::vector<UsbPortDevice> out;
    const fs::path base = pad_root() / "sys" / "bus" / "usb" / "devices";
    for (const auto& name : sorted_names(base)) {
      // Root hubs ("usb1") are the hubs themselves, and "1-2:1.0" is an interface of a device.
      if (name.starts_with("usb") || name.find(':') != std::string::npos) continue;
      const fs::path dev = base / name;
      const auto vid = read_hex(dev / "idVendor");
      const auto pid = read_hex(dev / "idProduct");
      const auto speed_text = read_line(dev / "speed");
      const auto speed = speed_text ? speed_code(*speed_text) : std::nullopt;
      // Devices that vanish during the scan or lack a readable speed are skipped, as are those
      // without usable endpoints below.
      if (!vid || !pid || !speed) continue;
      UsbPortDevice d;
      d.vid = static_cast<std::uint16_t>(*vid);
      d.pid = static_cast<std::uint16_t>(*pid);
      d.speed = *speed;
      d.endpoints = device_endpoints(dev, name);
      if (!d.endpoints.empty()) out.push_back(std::move(d));
    }
    return out;
  }

  bool xinput_present() override {
    say_xinput_stand_in();
    return true;
  }
  std::optional<std::uint32_t> xinput_state(int slot) override {
    const auto s = stand_in_slot(slot);
    if (!s) return std::nullopt;
    return s->packet;
  }
  std::optional<XInputIds> xinput_ids(int slot) override {
    const auto s = stand_in_slot(slot);
    if (!s) return std::nullopt;
    return s->ids;
  }

  bool hid_present() override { return true; }

  std::vector<HidControllerInfo> hid_devices() override {
    const fs::path root = pad_root();
    const fs::path dir = root / "dev" / "input";
    std::vector<std::pair<int, std::string>> nodes;
    for (const auto& name : sorted_names(dir)) {
      if (const auto n = event_number(name)) nodes.emplace_back(*n, name);
    }
    // Pairs compare by number first, which puts event2 before event10.
    std::sort(nodes.begin(), nodes.end());
    std::vector<HidControllerInfo> out;
    for (const auto& [n, name] : nodes) {
      EventDeviceFacts f;
      // The device node is asked first; sysfs serves when this process has no right to open it. A
      // device that neither can describe is left out.
      if (!facts_from_device(dir / name, f) &&
          !facts_from_sysfs(root / "sys" / "class" / "input" / name, f)) {
        continue;
      }
      bool joystick = false, gamepad = false;
      // The kernel numbers joystick buttons directly below the game-pad ones, so BTN_GAMEPAD ends
      // the first range and starts the second. Mice and keyboards normally have none of these keys
      // and are dropped.
      for (int k = BTN_JOYSTICK; k < BTN_GAMEPAD; ++k) joystick = joystick || f.keys[k];
      for (int k = BTN_GAMEPAD; k <= BTN_THUMBR; ++k) gamepad = gamepad || f.keys[k];
      if (!joystick && !gamepad) continue;
      HidControllerInfo info;
      info.path = (dir / name).string();
      info.vid = f.id.vendor;
      info.pid = f.id.product;
      info.usage_page = 1;             // generic desktop
      // A device with buttons from both ranges is reported as a game pad.
      info.usage = gamepad ? 5 : 4;    // game pad or joystick
      info.product = f.name;
      info.bluetooth = f.id.bustype == BUS_BLUETOOTH;
      out.push_back(std::move(info));
    }
    return out;
  }

  // Returns null if either descriptor cannot be opened, closing the first when the second fails.
  // On success the reader owns both. The second argument is not used here.
  std::unique_ptr<PadReadPort> open_reader(const std::string& path, std::uint16_t) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<EventReader>(fd, wake);
  }

  // False tells the caller that no timer period was begun, so the matching end has nothing to
  // undo.
  bool begin_timer_period() override { return false; }
  void end_timer_period() override {}
};

}  // namespace

// One instance for the whole process, built on first use; callers must not delete it.
PadSystem& system_pad_system() {
  static PosixPads pads;
  return pads;
}

void set_pad_root_for_tests(const fs::path& root) {
  std::lock_guard lock(g_root_lock);
  // An empty path restores the real root.
  g_root = root.empty() ? fs::path("/") : root;
}

// An empty value removes the controller from the slot; slot numbers outside 0 to 3 are ignored.
void set_xinput_stand_in_slot(int slot, std::optional<XInputStandInSlot> value) {
  if (slot < 0 || slot > 3) return;
  std::lock_guard lock(g_xinput_lock);
  g_xinput_slots[static_cast<std::size_t>(slot)] = value;
}

// Empties all four slots, so one test's controllers do not show up in the next.
void reset_xinput_stand_in() {
  std::lock_guard lock(g_xinput_lock);
  g_xinput_slots = {};
}

}  // namespace norvane
