// The controller scan and the polling-rate test over a scripted controller facility and clock.
#include "devices/padtest.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/engine.h"
#include "norvane-core/files/datadir.h"
#include "norvane-sys/display.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::HidControllerInfo;
using norvane::PadReadPort;
using norvane::UsbEndpoint;
using norvane::UsbPortDevice;
using norvane::XInputIds;

// The callback puts the pad system pointer back to null, so code under test cannot keep using a
// FakePads that lived on the stack of a finished test.
const bool kReset = norvane::testing::register_test_reset([] { norvane::set_pad_system_for_tests(nullptr); });

// A read port that blocks until it has been cancelled more than `missed` times (a cancel that
// arrives before the read starts is lost, as on Windows), and says when it is closed.
struct PortLog {
  // Guards cancels, which the thread blocked in read_report and the caller of cancel both touch.
  // closed is set without this lock, which is why it is atomic.
  std::mutex m;
  std::condition_variable cv;
  int cancels = 0;
  std::atomic<bool> closed{false};
};
// The log is held by shared_ptr because the test reads cancels and closed after the port itself
// has been destroyed. closed turning true is the proof that the owner of the port let go of it.
struct BlockingPort final : PadReadPort {
  BlockingPort(std::shared_ptr<PortLog> l, int missed) : log(std::move(l)), missed(missed) {}
  ~BlockingPort() override { log->closed = true; }
  bool read_report() override {
    std::unique_lock lock(log->m);
    // The count is kept rather than a one-shot signal, and the comparison is strict. With missed =
    // 1 the first cancel gives 1 > 1, so the read goes on blocking; the second gives 2 > 1 and
    // releases it. If enough cancels came before the read, the predicate is already true and the
    // wait returns at once.
    log->cv.wait(lock, [&] { return log->cancels > missed; });
    // The port never yields a report, so a test using it ends with no stamps at all.
    return false;
  }
  void cancel() override {
    std::lock_guard lock(log->m);
    // Counting under the lock keeps the increment from falling between the reader's check of the
    // predicate and its going to sleep, where the notification would be lost.
    ++log->cancels;
    log->cv.notify_all();
  }
  std::shared_ptr<PortLog> log;
  int missed;
};

// Constructing one installs it as the process-wide pad system and destroying it sets the pointer
// to null, so tests hold one at a time. The public fields are the script: a test fills them in
// before calling the code under test, and the overrides only hand them back.
struct FakePads final : norvane::PadSystem {
  std::vector<UsbPortDevice> usb;
  bool xinput = true;
  // Indexed by the zero-based slot, while the entries under test show slot + 1. An empty optional
  // means no controller there; a value is the packet number, and 0 is a valid one. The index is
  // not checked, so a slot must be 0 to 3.
  std::array<std::optional<std::uint32_t>, 4> packets{};
  std::array<std::optional<XInputIds>, 4> ids{};
  // Because it runs before packets is read, it may change the packet number and the clock, and the
  // same query already sees the change.
  std::function<void(int)> on_poll;  // called on every state query, before the answer
  bool hid = true;
  std::vector<HidControllerInfo> hids;
  // Left empty, open_reader returns a null port, which is how a test plays a controller that
  // cannot be opened.
  std::function<std::unique_ptr<PadReadPort>(const std::string&)> open;
  bool timer = true;
  // timer_begun counts only the begins that succeeded, while timer_ended counts each end. Equal
  // counts show that the code under test pairs them, and with timer = false both must stay 0.
  std::atomic<int> timer_begun{0}, timer_ended{0};

  FakePads() { norvane::set_pad_system_for_tests(this); }
  ~FakePads() override { norvane::set_pad_system_for_tests(nullptr); }
  std::vector<UsbPortDevice> usb_port_devices() override { return usb; }
  bool xinput_present() override { return xinput; }
  std::optional<std::uint32_t> xinput_state(int slot) override {
    if (on_poll) on_poll(slot);
    return packets[slot];
  }
  std::optional<XInputIds> xinput_ids(int slot) override { return ids[slot]; }
  bool hid_present() override { return hid; }
  std::vector<HidControllerInfo> hid_devices() override { return hids; }
  std::atomic<int> opened{0};  // open attempts
  std::unique_ptr<PadReadPort> open_reader(const std::string& path, std::uint16_t) override {
    auto port = open ? open(path) : nullptr;
    // Counted after the open function has returned, so a ready condition that sees the number
    // knows that the attempt has been made and not just started. A failed attempt counts too.
    ++opened;
    return port;
  }
  bool begin_timer_period() override {
    if (timer) ++timer_begun;
    return timer;
  }
  void end_timer_period() override { ++timer_ended; }
};

// A test clock whose sleeps move it and also give the reader threads a moment of real time; a
// sleep first waits (in real time, 10 s at most) until `ready` says the readers have got going.
struct SteppingClock final : norvane::Clock {
  // Atomic because the test thread moves the time while reader threads may be asking for it.
  std::atomic<double> mono{1000.0};
  std::function<bool()> ready;
  // The wall time stands still; only the monotonic time moves, through sleeps or through a test
  // that writes mono.
  std::uint64_t system_ticks() override { return norvane::kUnixEpochTicks + 17'000'000'000'000'000ULL; }
  double monotonic_secs() override { return mono.load(); }
  void sleep_secs(double secs) override {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The limit is measured on the real steady clock, since the simulated one stands still during
    // this loop. When it runs out the sleep goes on, so a reader that never starts shows up as a
    // failed expectation and not as a hang. An empty ready skips the loop.
    while (ready && !ready() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    mono = mono.load() + secs;
    const auto pause = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    while (std::chrono::steady_clock::now() < pause) std::this_thread::yield();
  }
};
struct ScopedSteppingClock {
  // The member is already constructed when this body runs, so the installed pointer is valid. The
  // destructor uninstalls it before the member goes away.
  ScopedSteppingClock() { norvane::set_clock_for_tests(&clock); }
  ~ScopedSteppingClock() { norvane::set_clock_for_tests(nullptr); }
  SteppingClock clock;
};

// The defaults describe a USB HID game pad: usage page 1 is Generic Desktop and usage 5 is Game
// Pad. Tests pass another usage to check the filter, such as 8 (multi-axis controller), which is
// listed, or 6 (keyboard), which is not.
HidControllerInfo hid_info(std::string path, std::uint16_t vid, std::uint16_t pid, std::string product,
                           std::uint16_t usage = 5) {
  HidControllerInfo h;
  h.path = std::move(path);
  h.vid = vid;
  h.pid = pid;
  h.usage_page = 1;
  h.usage = usage;
  h.input_report_len = 64;
  h.product = std::move(product);
  return h;
}

// Keeps only the JSON the user interface gets, in scan order, so one comparison covers members,
// values and order; source and the zero-based slot are dropped.
Json entries(const PadScan& scan) {
  Json out = Json::array();
  for (const auto& d : scan.devices) out.push_back(d.entry);
  return out;
}

// ---- scan ---------------------------------------------------------------------------------------

TEST(PadScanTest, DeviceKeys) {
  // The key is method, vid and pid in hex, and slot, joined by colons: 1356 and 3302 become 054c
  // and 0ce6. Four digits are a minimum, so 0x12345 stays 12345. The slot appears only for XInput
  // and only when it is not 0. Numbers are read as signed 64-bit integers: -1 prints as sixteen f
  // digits, while a float or a value beyond that range counts as 0. Anything that is not an object
  // gives the None key.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"method", "XInput"}, {"vid", nullptr}, {"pid", nullptr}, {"slot", 2}}, "XInput:0000:0000:2"},
      {{{"method", "HID"}, {"vid", 1356}, {"pid", 3302}}, "HID:054c:0ce6:"},
      {Json::array({1, 2}), "None:0000:0000:"},
      {"XInput", "None:0000:0000:"},
      {{{"method", "XInput"}, {"vid", 0x45E}, {"pid", 0xB13}, {"slot", 1}}, "XInput:045e:0b13:1"},
      {{{"method", "XInput"}, {"vid", 1}, {"pid", 1}, {"slot", 0}}, "XInput:0001:0001:"},
      {{{"method", "HID"}, {"vid", 1}, {"pid", 1}, {"slot", 3}}, "HID:0001:0001:"},
      {{{"method", nullptr}, {"vid", -1}, {"pid", 1118.0}}, "None:ffffffffffffffff:0000:"},
      {{{"method", 7}, {"vid", 18446744073709551615ULL}, {"pid", 0x12345}}, "7:0000:12345:"},
  };
  for (const auto& [entry, key] : cases) EXPECT_EQ(pad_device_key(entry), key) << entry.dump();
}

TEST(PadScanTest, DeclaredRateOfTheFastestInterruptInEndpoint) {
  struct Case {
    std::uint8_t speed;
    std::uint8_t interval;
    std::optional<long long> hz;
  };
  // At speeds 0 and 1 the interval is in milliseconds, lowered to a power of two and capped at 32:
  // 10 becomes 8 and gives 1000 / 8 = 125, and 200 becomes 32 and gives 31.25, so 31. At speeds 2
  // and 3 it is an exponent over 8000 per second: 4 gives 8000 / 2^3 = 1000, and 20 is so slow
  // that it rounds to 0, which differs from the empty result for interval 0.
  const Case cases[] = {{1, 16, 62},   {1, 10, 125}, {1, 1, 1000}, {0, 4, 250},  {1, 200, 31},
                        {2, 1, 8000},  {2, 4, 1000}, {3, 2, 4000}, {2, 5, 500}, {2, 20, 0},   {2, 0, std::nullopt}};
  for (const auto& c : cases) {
    const std::vector<UsbEndpoint> eps = {{0x81, 3, c.interval}};
    EXPECT_EQ(declared_rate_hz(c.speed, eps), c.hz) << int(c.speed) << " " << int(c.interval);
  }
  // OUT, bulk and zero-interval endpoints do not count; the smallest interval wins.
  const std::vector<UsbEndpoint> mixed = {{0x02, 3, 1}, {0x83, 2, 1}, {0x84, 3, 0}, {0x85, 3, 8}, {0x86, 7, 4}};
  // The fields are address, attributes and interval. Bit 7 of the address marks IN, so 0x02 is
  // out. The low two bits of the attributes hold the type, 3 being interrupt: 0x83 is bulk, but
  // attributes 7 on 0x86 still count as interrupt. That leaves intervals 8 and 4, and 1000 / 4 =
  // 250.
  EXPECT_EQ(declared_rate_hz(1, mixed), 250);
  EXPECT_EQ(declared_rate_hz(1, std::vector<UsbEndpoint>{{0x02, 3, 1}}), std::nullopt);

  // The same vid and pid appear twice, at 62 and 250 Hz, and end up as one entry with the faster
  // rate. The device in between has only a bulk OUT endpoint, so it gets no entry at all instead
  // of a zero.
  const DeclaredRates rates = declared_rates_of({{0x054C, 0x0CE6, 1, {{0x81, 3, 16}}},
                                                 {0x045E, 0x0B12, 1, {{0x02, 2, 0}}},
                                                 {0x054C, 0x0CE6, 1, {{0x81, 3, 4}}}});
  EXPECT_EQ(rates, (DeclaredRates{{{0x054C, 0x0CE6}, 250}}));
}

TEST(PadScanTest, XInputSlotPairedWithItsHidSide) {
  FakePads pads;
  // The XInput side gives no ids here, so vid, pid and name must come from the HID device whose
  // path carries the IG_ mark. That device is used up by the pairing and not listed a second time,
  // its name loses the outer blanks, and slot 0 is shown as 1.
  pads.packets[0] = 5;
  pads.hids = {hid_info(R"(\\?\HID#VID_045E&PID_0B12&IG_00#7&1a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})", 0x045E,
                        0x0B12, " Xbox Wireless Controller ")};
  const PadScan scan = enumerate_controllers();
  EXPECT_TRUE(scan.xinput);
  ASSERT_EQ(scan.devices.size(), 1u);
  EXPECT_EQ(scan.devices[0].source, PadDevice::Source::XInput);
  EXPECT_EQ(scan.devices[0].slot, 0);
  EXPECT_EQ(scan.devices[0].entry, Json::parse(R"({"name":"Xbox Wireless Controller","brand":"Microsoft","vid":1118,
      "pid":2834,"method":"XInput","slot":1,"conn":"usb","key":"XInput:045e:0b12:1"})"));
}

TEST(PadScanTest, BluetoothPathMakesThePairBluetooth) {
  FakePads pads;
  pads.packets[0] = 1;
  pads.ids[0] = XInputIds{0x045E, 0x0B13, true};
  // The first two paths carry the Bluetooth service ids of classic HID (1124) and HID over GATT
  // (1812), which is what turns conn into bt. The second is the HID side of slot 0 and has no
  // product name, so the name is built from brand and slot. The keyboard is dropped by its usage.
  // The XInput entry comes first although its HID side is second in the list.
  pads.hids = {
      hid_info(R"(\\?\hid#{00001124-0000-1000-8000-00805f9b34fb}_vid&0002054c_pid&0ce6#8&1)", 0x054C, 0x0CE6, "DualSense"),
      hid_info(R"(\\?\hid#{00001812-0000-1000-8000-00805f9b34fb}_vid&0002045e_pid&0b13&ig_00#9&2)", 0x045E, 0x0B13, ""),
      hid_info(R"(\\?\hid#vid_2dc8&pid_3106#1)", 0x2DC8, 0x3106, "Pro 2", 8),
      hid_info(R"(\\?\hid#vid_046d&pid_c52b#2)", 0x046D, 0xC52B, "Keyboard", 6),
  };
  const Json got = entries(enumerate_controllers());
  EXPECT_EQ(got, Json::parse(R"j([
    {"name":"Control Microsoft (XInput 1)","brand":"Microsoft","vid":1118,"pid":2835,"method":"XInput","slot":1,
     "conn":"bt","key":"XInput:045e:0b13:1"},
    {"name":"DualSense","brand":"Sony","vid":1356,"pid":3302,"method":"HID","conn":"bt","key":"HID:054c:0ce6:"},
    {"name":"Pro 2","brand":"8BitDo","vid":11720,"pid":12550,"method":"HID","conn":"usb","key":"HID:2dc8:3106:"}])j"));
}

TEST(PadScanTest, WithoutXInputSlotsEveryHidControllerIsListed) {
  FakePads pads;
  // The first path has the ig_ mark, yet with no occupied slot to pair it with it must still be
  // listed, as plain HID. The second product name is only white space, which counts as no name and
  // gives the generic one.
  pads.hids = {hid_info(R"(\\?\hid#vid_045e&pid_0b12&ig_00#1)", 0x045E, 0x0B12, "Xbox Controller"),
               hid_info(R"(\\?\hid#vid_1234&pid_0001#2)", 0x1234, 0x0001, " \t ")};
  EXPECT_EQ(entries(enumerate_controllers()), Json::parse(R"j([
    {"name":"Xbox Controller","brand":"Microsoft","vid":1118,"pid":2834,"method":"HID","conn":"usb","key":"HID:045e:0b12:"},
    {"name":"Control HID","brand":"","vid":4660,"pid":1,"method":"HID","conn":"usb","key":"HID:1234:0001:"}])j"));
  pads.xinput = false;
  pads.packets[0] = 1;  // no XInput: its slots are not asked
  EXPECT_EQ(enumerate_controllers().devices.size(), 2u);
  EXPECT_FALSE(enumerate_controllers().xinput);
}

TEST(PadScanTest, UnpairedSlotsAndSlotsBeyondTheHidSides) {
  FakePads pads;
  pads.packets[0] = 1;
  pads.packets[1] = 1;
  pads.packets[3] = 1;
  // The pid of 0 is unknown and not a value: the entry shows null and the key 0000, while the vid
  // alone still supplies the brand. The single HID side goes to the first occupied slot, so slots
  // 2 and 4 have to do without one, and the empty slot 3 leaves a gap in the numbering.
  pads.ids[3] = XInputIds{0x054C, 0, false};
  pads.hids = {hid_info(R"(\\?\hid#vid_0e6f&pid_02a4&ig_00#1)", 0x0E6F, 0x02A4, "PDP Wired")};
  EXPECT_EQ(entries(enumerate_controllers()), Json::parse(R"j([
    {"name":"PDP Wired","brand":"PDP","vid":3695,"pid":676,"method":"XInput","slot":1,"conn":"usb","key":"XInput:0e6f:02a4:1"},
    {"name":"Control Xbox (XInput 2)","brand":"","vid":null,"pid":null,"method":"XInput","slot":2,"conn":"usb",
     "key":"XInput:0000:0000:2"},
    {"name":"Control Sony (XInput 4)","brand":"Sony","vid":1356,"pid":null,"method":"XInput","slot":4,"conn":"usb",
     "key":"XInput:054c:0000:4"}])j"));
}

// ---- estimate -------------------------------------------------------------------------------------

// n + 1 stamps spread evenly over `span` seconds from 0.
std::vector<double> even(int n, double span) {
  std::vector<double> t;
  // Computed from i each time rather than by adding up steps, so rounding errors do not pile up:
  // even(1400, 2.0) gives 1401 stamps about 1.43 ms apart, which is 700 Hz.
  for (int i = 0; i <= n; ++i) t.push_back(i * span / n);
  return t;
}

// Intervals in ms, in order, from 100 s.
std::vector<double> from_intervals(const std::vector<double>& ms) {
  // The start stamp makes one stamp more than there are intervals: 39 intervals give the 40 stamps
  // that are the smallest number accepted.
  std::vector<double> t = {100.0};
  for (const double d : ms) t.push_back(t.back() + d / 1000.0);
  return t;
}

// The split decides which estimate applies to HID. With 98 + 2 the 100 intervals last 98 + 80 =
// 178 ms, and the mean gives 100 / 0.178 = 562 Hz. With 90 + 10 they last 490 ms, and the mean
// would be 204 Hz, but the median interval is still 1 ms and gives 1000.
std::vector<double> gaps(int short_ones, int long_ones) {
  std::vector<double> ms(static_cast<std::size_t>(short_ones), 1.0);
  ms.insert(ms.end(), static_cast<std::size_t>(long_ones), 40.0);
  return from_intervals(ms);
}

TEST(PollingEstimateTest, RatesFromStamps) {
  struct Case {
    const char* what;
    std::vector<double> stamps;
    bool hid;
    bool found;
    long long hz;
  };
  // 1.04 ms is 961.5 Hz and is expected as the nearby standard rate of 1000, while 700 is near
  // none and stays. Halves round to even: 187.5 becomes 188 and 62.5 becomes 62. The case with 29
  // short intervals has 41 stamps, but the 35 ms ones do not count as usable and 29 are too few.
  // Equal stamps have intervals of zero and must give 0 Hz, not a division by zero.
  const std::vector<Case> cases = {
      {"39 stamps", from_intervals(std::vector<double>(38, 1.0)), false, false, 0},
      {"40 stamps 1 ms apart", from_intervals(std::vector<double>(39, 1.0)), false, true, 1000},
      {"40 HID stamps 1 ms apart", from_intervals(std::vector<double>(39, 1.0)), true, true, 1000},
      {"1.04 ms apart", from_intervals(std::vector<double>(60, 1.04)), false, true, 1000},
      {"700 Hz", even(1400, 2.0), true, true, 700},
      {"700 Hz by the median", even(1400, 2.0), false, true, 700},
      {"187.5 Hz", even(375, 2.0), true, true, 188},
      {"62.5 Hz", even(125, 2.0), true, true, 62},
      {"2 % long gaps: mean over the span", gaps(98, 2), true, true, 562},
      {"10 % long gaps: median", gaps(90, 10), true, true, 1000},
      {"XInput ignores the gaps", gaps(98, 2), false, true, 1000},
      {"29 short intervals", from_intervals([] {
         std::vector<double> ms(29, 1.0);
         ms.insert(ms.end(), 11, 35.0);
         return ms;
       }()), false, false, 0},
      {"41 equal stamps", std::vector<double>(41, 5.0), false, true, 0},
      {"41 equal HID stamps", std::vector<double>(41, 5.0), true, true, 0},
  };
  for (const auto& c : cases) {
    const PollingEstimate e = estimate_polling_rate(c.stamps, c.hid);
    EXPECT_EQ(e.found, c.found) << c.what;
    // The rate is only checked for a found estimate; the number of reports is checked in both
    // cases, since rows show it even without a rate.
    if (c.found) {
      EXPECT_EQ(e.hz, c.hz) << c.what;
    }
    EXPECT_EQ(e.reports, c.stamps.size()) << c.what;
  }
}

// ---- rows -------------------------------------------------------------------------------------------

Json row_of(Json measured, Json declared, const char* conn, Json err = Json()) {
  Json row = {{"name", "Pad"}, {"brand", ""}, {"vid", 1}, {"pid", 2}, {"method", "HID"}, {"conn", conn},
              {"key", "HID:0001:0002:"}, {"declared_hz", declared}, {"measured_hz", measured}, {"reports", 0}};
  // Without an error the member is left out altogether, so the rating is also exercised on rows
  // that lack it.
  if (!err.is_null()) row["err"] = err;
  return row;
}

TEST(PadRowTest, RatingNoteAndWait) {
  const std::string excellent = "Muestreo excelente: la espera del control es de ~0.5 ms en promedio.";
  const std::string very_good = "Muestreo muy bueno.";
  const std::string normal = "Muestreo normal para un control (≈2 ms de espera promedio). Si tu control permite elegir "
                             "el polling en la app del fabricante, súbelo a 1000 Hz.";
  const std::string low_bt = "Muestreo bajo (≈4 ms o más de espera promedio), habitual por Bluetooth: con cable USB el "
                             "mismo control suele muestrear más rápido.";
  const std::string low = "Muestreo bajo (≈4 ms o más de espera promedio). Prueba otro cable o puerto USB directo a la "
                          "placa, y si la app del fabricante lo permite, sube el polling a 500–1000 Hz.";
  const std::string few = "No se recibieron suficientes reportes: repite la prueba moviendo los dos sticks en círculos "
                          "sin parar.";
  // This sentence and the receiver one are added after the rating, with a blank between, and the
  // Bluetooth one appears even when there is no rate to rate.
  const std::string bt = "Por Bluetooth se suma un retraso de radio que no se puede medir desde el PC; con cable o el "
                         "receptor del fabricante suele ser menor.";
  const std::string receiver = "Inalámbrico con receptor: la cifra es la del receptor USB; la radio añade un retraso que "
                               "no se mide aquí.";
  // An error text takes the place of the whole note. The status still follows the declared rate if
  // there is one: 500 Hz declared with an error is green, with nothing declared it is gray.
  const std::string err = "No se pudo abrir el control para leerlo (otra app lo tiene en exclusiva).";
  struct Case {
    Json row;
    Json hz;
    const char* status;
    std::string note;
    Json wait;
  };
  // The limits are 900, 480 and 230 Hz, each tested on both sides. The wait is half an interval,
  // 500 / hz, with two decimals: 500 / 229 = 2.18. A null measured rate falls back to the declared
  // one. The warning about a shortfall appears for 700 of 1000 but not for 750 of 1000. A measured
  // 0 with nothing declared counts as no rate.
  const std::vector<Case> cases = {
      {row_of(900, nullptr, "usb"), 900, "green", excellent, 0.56},
      {row_of(899, nullptr, "usb"), 899, "green", very_good, 0.56},
      {row_of(480, nullptr, "usb"), 480, "green", very_good, 1.04},
      {row_of(479, nullptr, "usb"), 479, "yellow", normal, 1.04},
      {row_of(230, nullptr, "usb"), 230, "yellow", normal, 2.17},
      {row_of(229, nullptr, "usb"), 229, "red", low, 2.18},
      {row_of(62, nullptr, "usb"), 62, "red", low, 8.06},
      {row_of(1000, nullptr, "usb"), 1000, "green", excellent, 0.5},
      {row_of(125, nullptr, "usb"), 125, "red", low, 4.0},
      {row_of(700, 1000, "usb"), 700, "green",
       very_good + " El control pide 1000 Hz pero solo llegaron 700 Hz: mueve los sticks más rápido al medir o revisa "
                   "el hub/cable.",
       0.71},
      {row_of(750, 1000, "usb"), 750, "green", very_good, 0.67},
      {row_of(nullptr, 1000, "usb"), 1000, "green", excellent, 0.5},
      {row_of(0, nullptr, "usb"), nullptr, "gray", few, nullptr},
      {row_of(nullptr, nullptr, "usb"), nullptr, "gray", few, nullptr},
      {row_of(125, nullptr, "bt"), 125, "red", low_bt + " " + bt, 4.0},
      {row_of(nullptr, nullptr, "bt"), nullptr, "gray", few + " " + bt, nullptr},
      {row_of(250, 1000, "wireless"), 250, "yellow",
       normal + " El control pide 1000 Hz pero solo llegaron 250 Hz: mueve los sticks más rápido al medir o revisa el "
                "hub/cable. " + receiver,
       2.0},
      {row_of(nullptr, 500, "usb", err), 500, "green", err, 1.0},
      {row_of(nullptr, nullptr, "usb", err), nullptr, "gray", err, nullptr},
  };
  for (const auto& c : cases) {
    // Decorating writes into the row, so it works on a copy and the failure messages can still
    // print the input.
    Json row = c.row;
    decorate_test_row(row, "2026-12-16 14:30");
    EXPECT_EQ(row["hz"], c.hz) << c.row.dump();
    EXPECT_EQ(row["status"], c.status) << c.row.dump();
    EXPECT_EQ(row["note"], c.note) << c.row.dump();
    // Compared as text because JSON numbers compare equal across types: 4 and 4.0 would pass as
    // values, but only 4.0 is the expected output.
    EXPECT_EQ(row["wait_ms"].dump(), c.wait.dump()) << c.row.dump();
    EXPECT_EQ(row["date"], "2026-12-16 14:30");
  }
  // The keys follow the row's own, in order; a row without a key gets one.
  Json bare = {{"method", "XInput"}, {"vid", nullptr}, {"pid", nullptr}, {"slot", 2}, {"measured_hz", 1000}};
  decorate_test_row(bare, "d");
  std::vector<std::string> keys;
  for (const auto& [k, v] : bare.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"method", "vid", "pid", "slot", "measured_hz", "key", "hz", "status", "note",
                                            "wait_ms", "date"}));
  EXPECT_EQ(bare["key"], "XInput:0000:0000:2");
}

TEST(PadRowTest, OrderPutsRatedRowsFirstThenWiredUsb) {
  // An empty optional leaves hz out and a JSON null stores it as null. These are two different
  // rows, and both must count as unrated.
  const auto row = [](const char* name, std::optional<Json> hz, const char* conn) {
    Json r = {{"name", name}, {"conn", conn}};
    if (hz) r["hz"] = *hz;
    return r;
  };
  Json rows = Json::array({row("x-none", std::nullopt, "usb"), row("x-bt", 125, "bt"),
                           row("x-null", nullptr, "usb"), row("x-wireless", 1000, "wireless"), row("x-usb", 0, "usb"),
                           row("h-bt", 250, "bt"), row("h-usb", 1000, "usb")});
  // device_order treats many rows as equal, and only a stable sort keeps those in their earlier
  // order, which the expected list relies on.
  std::stable_sort(rows.begin(), rows.end(), device_order);
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r["name"]);
  // Only the presence of a rate counts, not its size: x-usb with 0 Hz stays ahead of h-usb with
  // 1000. Within the rated rows usb goes first, while bt and wireless are equal and keep their
  // input order, as do the two unrated rows.
  EXPECT_EQ(names, (std::vector<std::string>{"x-usb", "h-usb", "x-bt", "x-wireless", "h-bt", "x-none", "x-null"}));
}

TEST(PadRowTest, DeclaredRateLookups) {
  const DeclaredRates rates = {{{0x045E, 0x0B12}, 1000}, {{0x054C, 0x0CE6}, 250}};
  PadDevice x;
  x.source = PadDevice::Source::XInput;
  x.entry = {{"name", "X"}, {"brand", "Microsoft"}, {"vid", 0x045E}, {"pid", 0x0B12}, {"method", "XInput"},
             {"slot", 1}, {"conn", "wireless"}, {"key", "k"}};
  const std::vector<double> none;
  EXPECT_EQ(xinput_test_row(x, none, rates)["declared_hz"], 1000);
  x.entry["vid"] = 0x1045E;  // cut to 16 bits
  EXPECT_EQ(xinput_test_row(x, none, rates)["declared_hz"], 1000);
  // 1118.0 equals 0x045E as a number, but a vid stored as a float is not accepted for the lookup.
  for (const Json& vid : {Json(nullptr), Json(0), Json(-1), Json(1118.0)}) {
    x.entry["vid"] = vid;
    EXPECT_TRUE(xinput_test_row(x, none, rates)["declared_hz"].is_null()) << vid.dump();
  }
  x.entry["vid"] = 0x045E;
  // The ids still match a declared rate, but that rate belongs to the USB connection and says
  // nothing about Bluetooth, so it is left out.
  x.entry["conn"] = "bt";
  EXPECT_TRUE(xinput_test_row(x, none, rates)["declared_hz"].is_null());

  PadDevice h;
  h.entry = {{"name", "P"}, {"brand", "Sony"}, {"vid", 0x054C}, {"pid", 0x0CE6}, {"method", "HID"}, {"conn", "usb"},
             {"key", "k"}};
  HidReaderState state;
  // Stamps 0.6 s or less after the start are the warm-up.
  for (int i = 0; i <= 590; ++i) state.stamps.push_back(1000.0 + i * 0.001);
  for (int i = 1; i <= 250; ++i) state.stamps.push_back(1000.6 + i * 0.004);
  const Json row = hid_test_row(h, state, 1000.0, rates);
  EXPECT_EQ(row["declared_hz"], 250);
  EXPECT_EQ(row["measured_hz"], 250);
  EXPECT_EQ(row["reports"], 250);
  EXPECT_TRUE(row["err"].is_null());
  h.entry["conn"] = "bt";
  state.error = "x";
  const Json bt = hid_test_row(h, state, 1000.0, rates);
  EXPECT_TRUE(bt["declared_hz"].is_null());
  EXPECT_EQ(bt["err"], "x");
}

// ---- the test run ------------------------------------------------------------------------------------

TEST(PadTestWorker, UnknownKeyAnswersAtOnce) {
  FakePads pads;
  norvane::testing::ScopedFakeClock clock;
  pads.hids = {hid_info(R"(\\?\hid#vid_054c&pid_0ce6#1)", 0x054C, 0x0CE6, "DualSense")};
  const double before = clock->monotonic_secs();
  EXPECT_EQ(pad_test_worker(std::string("K")),
            Json::parse(R"({"devices":[],"error":"El control elegido no está conectado. Conéctalo o elige otro de la lista."})"));
  // Exact equality of the time shows that no sleep took place. The key is checked before the
  // measuring window opens and before the timer period is raised, so an unknown key costs nothing.
  EXPECT_EQ(clock->monotonic_secs(), before);
  EXPECT_EQ(pads.timer_begun, 0);
}

TEST(PadTestWorker, XInputControllerPolledForTheWindow) {
  FakePads pads;
  ScopedSteppingClock clock;
  pads.packets[1] = 0;
  pads.ids[1] = XInputIds{0x045E, 0x0B12, false};
  pads.usb = {{0x045E, 0x0B12, 1, {{0x81, 3, 4}}}};
  // Every poll is 1 ms later and sees a new packet: a controller at 1000 Hz.
  pads.on_poll = [&](int slot) {
    clock.clock.mono = clock.clock.mono.load() + 0.001;
    // Only occupied slots get a new packet number. Empty ones must stay empty, or the scan would
    // find controllers in all four slots.
    if (pads.packets[slot]) ++*pads.packets[slot];
  };
  const Json result = pad_test_worker(std::nullopt);
  ASSERT_EQ(result["devices"].size(), 1u);
  const Json& row = result["devices"][0];
  EXPECT_EQ(row["key"], "XInput:045e:0b12:2");
  EXPECT_EQ(row["declared_hz"], 250);
  EXPECT_EQ(row["measured_hz"], 1000);
  // The window lasts 5.6 s and its first 0.6 s are warm-up, which leaves 5.0 s at one packet per
  // ms. The tolerance of 2 allows for the stamps at the edges.
  EXPECT_NEAR(row["reports"].get<double>(), 5000, 2);
  EXPECT_EQ(row["status"], "green");
  EXPECT_EQ(row["wait_ms"], 0.5);
  EXPECT_EQ(row["date"], result["date"]);
  EXPECT_FALSE(result.contains("error"));
  EXPECT_TRUE(result["t"].is_number_float());
  EXPECT_EQ(pads.timer_begun, 1);
  EXPECT_EQ(pads.timer_ended, 1);
}

TEST(PadTestWorker, UnopenableHidControllersShareAKeyAndAreBothTested) {
  FakePads pads;
  ScopedSteppingClock clock;
  pads.usb = {{0x054C, 0x0CE6, 1, {{0x84, 3, 1}}}};
  pads.hids = {hid_info(R"(\\?\hid#vid_054c&pid_0ce6#1)", 0x054C, 0x0CE6, "DualSense"),
               hid_info(R"(\\?\hid#vid_054c&pid_0ce6#2)", 0x054C, 0x0CE6, "DualSense"),
               hid_info(R"(\\?\hid#vid_2dc8&pid_3106#3)", 0x2DC8, 0x3106, "Other")};
  // Holds the simulated time still until both open attempts are over. Otherwise the window could
  // pass before the reader threads had run, and the errors would be missing from the rows.
  clock.clock.ready = [&] { return pads.opened == 2; };
  // HID keys have no slot, so two controllers of the same model share one key and choosing it
  // selects both; the third, with another vid, is left out.
  const Json result = pad_test_worker(std::string("HID:054c:0ce6:"));
  ASSERT_EQ(result["devices"].size(), 2u);
  for (const auto& row : result["devices"]) {
    EXPECT_EQ(row["err"], "No se pudo abrir el control para leerlo (otra app lo tiene en exclusiva).");
    EXPECT_EQ(row["note"], row["err"]);
    EXPECT_EQ(row["reports"], 0);
    EXPECT_TRUE(row["measured_hz"].is_null());
    // Nothing was measured, so the rate is the declared one: interval 1 at speed 1 gives 1000 Hz.
    EXPECT_EQ(row["hz"], 1000);
    EXPECT_EQ(row["status"], "green");
  }
  EXPECT_EQ(pads.timer_begun, 1);
  EXPECT_EQ(pads.timer_ended, 1);
}

TEST(PadTestWorker, ReaderThatMissedTheCancelStillEndsWithinTheWait) {
  FakePads pads;
  ScopedSteppingClock clock;
  auto log = std::make_shared<PortLog>();
  // With missed = 1 the first cancel has no effect, so the test only ends well if the worker
  // cancels again while it waits for the reader.
  pads.open = [&](const std::string&) { return std::make_unique<BlockingPort>(log, 1); };
  pads.hids = {hid_info(R"(\\?\hid#vid_054c&pid_0ce6#1)", 0x054C, 0x0CE6, "DualSense")};
  // Sleeps wait for the reader to open, and once it has been cancelled twice, for it to close.
  clock.clock.ready = [&] {
    std::lock_guard lock(log->m);
    // Three stages: time stands still until the port is open, runs freely while fewer than two
    // cancels have come, and then waits for the port to close. The last stage keeps a slow thread
    // from using up the worker's simulated wait while the reader is on its way out.
    return pads.opened == 1 && (log->cancels < 2 || log->closed);
  };
  const double before = clock.clock.monotonic_secs();
  const Json result = pad_test_worker(std::nullopt);
  EXPECT_GE(log->cancels, 2);
  EXPECT_TRUE(log->closed);
  // 5.6 s is the measuring window and 1.0 s the most the worker may add while waiting for its
  // readers to finish.
  EXPECT_LT(clock.clock.monotonic_secs() - before, 5.6 + 1.0);
  ASSERT_EQ(result["devices"].size(), 1u);
  // The open succeeded, so there is no error. The row is gray because no report arrived and
  // pads.usb declares no rate.
  EXPECT_TRUE(result["devices"][0]["err"].is_null());
  EXPECT_EQ(result["devices"][0]["status"], "gray");
  EXPECT_EQ(pads.timer_ended, 1);
}

TEST(PadTestWorker, NoControllerRunsTheWindowAndAnswersAnEmptyList) {
  FakePads pads;
  pads.timer = false;
  norvane::testing::ScopedFakeClock clock;
  const double before = clock->monotonic_secs();
  const Json result = pad_test_worker(std::nullopt);
  EXPECT_GT(clock->monotonic_secs() - before, 5.6);
  EXPECT_EQ(result["devices"], Json::array());
  EXPECT_FALSE(result.contains("error"));
  // The begin failed because timer is false, so there must be no matching end.
  EXPECT_EQ(pads.timer_ended, 0);
}

}  // namespace
}  // namespace tervalune

// ---- test state and routes ----------------------------------------------------------------------

namespace tervalune {
namespace TVN_TEST_NS {

// The state is published process-wide by one test below, and another asserts that nothing is
// published. This reset keeps the first from leaking into the second.
const bool kStateReset = norvane::testing::register_test_reset([] { reset_pad_state_for_tests(); });

// A state over a scratch "control.json" whose scan and test answer what the test sets.
struct StateFixture : ::testing::Test {
  norvane::testing::ScratchDir dir;
  std::shared_ptr<PadState> state = std::make_shared<PadState>();
  // Read through the fixture at each scan, so a test can change it between two requests.
  std::vector<Json> scanned;
  // Must be set before a request that runs a test; calling an empty std::function throws.
  std::function<Json(const std::optional<std::string>&)> test;
  std::vector<std::optional<std::string>> tested;
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir.path());
    state->document_path = dir.path() / "data" / "control.json";
    // This closure and the next hold a plain pointer to the fixture. A state handed to
    // publish_pad_state shares them, so it must not scan or test once the fixture is gone.
    state->scan = [this] { return scanned; };
    state->test = [this](const std::optional<std::string>& key) {
      // Recorded before the scripted test runs, so the call is on the list even when that test
      // throws.
      tested.push_back(key);
      return test(key);
    };
    state->engine = std::make_shared<EngineShared>();
    state->engine->settings_path = (dir.path() / "ajustes.json").string();
  }
  void write_document(const Json& doc) {
    // The data directory does not exist in a new scratch directory, and opening an output file
    // does not create it. The stream on the next line is a temporary, so the text is flushed and
    // closed before a handler reads it.
    std::filesystem::create_directories(state->document_path.parent_path());
    std::ofstream(state->document_path) << doc.dump();
  }
  std::optional<Json> saved() const { return norvane::read_json_file(state->document_path); }
};

Json row(const std::string& key, Json hz, const std::string& name = "Pad", const std::string& conn = "usb") {
  return Json{{"key", key}, {"name", name}, {"brand", "Sony"}, {"method", "HID"}, {"conn", conn},
              {"hz", hz},   {"measured_hz", hz}};
}

TEST_F(StateFixture, FreshGetHasNoDocumentAndNoDetectedList) {
  // Compared as text, so the order of the members counts too. Before the first scan the detected
  // member is absent, which tells a client something other than an empty list would.
  EXPECT_EQ(handle_pad_get(*state, false).dump(), R"({"last":null,"running":false,"selected":null})");
}

TEST_F(StateFixture, ScanListsConnectedEntriesThenSavedOnesReduced) {
  Json other = row("HID:054c:0ce6:", 1000, "DualSense");
  // The reduced entry of an unconnected controller keeps slot even when it is null, but not hz or
  // measured_hz. The saved Xbox row has the key of a connected one, so it is not listed again.
  other["slot"] = nullptr;
  write_document({{"devices", Json::array({row("XInput:045e:0b13:0", 250, "Xbox"), other})}, {"selected", nullptr}});
  scanned = {Json{{"name", "Xbox"}, {"brand", "Microsoft"}, {"vid", 0x45e}, {"pid", 0xb13}, {"method", "XInput"},
                  {"slot", 0}, {"conn", "usb"}, {"key", "XInput:045e:0b13:0"}}};
  const Json got = handle_pad_get(*state, true);
  ASSERT_EQ(got["detected"].size(), 2u);
  EXPECT_EQ(got["detected"][0]["connected"], true);
  EXPECT_EQ(got["detected"][0]["vid"], 0x45e);
  EXPECT_EQ(got["detected"][1].dump(),
            R"({"key":"HID:054c:0ce6:","name":"DualSense","brand":"Sony","method":"HID","conn":"usb","slot":null,)"
            R"("connected":false})");
  // Later GETs without a scan keep the list of the last scan.
  scanned.clear();
  // scanned is empty by now, so a new scan could not have returned the connected Xbox entry; two
  // entries mean the stored list was used.
  EXPECT_EQ(handle_pad_get(*state, false)["detected"].size(), 2u);
}

TEST_F(StateFixture, TestMergesFreshRowsFirstAndKeepsExactlyFourMembers) {
  // The old K row must be replaced by the new one, A must survive behind it, and extra must vanish
  // from the file. The choice moves from A to K because the request names K.
  write_document({{"devices", Json::array({row("A", 125), row("K", 250)})}, {"selected", "A"}, {"extra", 1}});
  test = [](const std::optional<std::string>&) {
    return Json{{"devices", Json::array({row("K", 1000)})}, {"date", "2026-12-16 15:30"}, {"t", 1.5}};
  };
  const Json got = handle_pad_test_post(*state, {{"key", "K"}});
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["selected"], "K");
  const Json doc = *saved();
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"devices", "date", "t", "selected"}));
  ASSERT_EQ(doc["devices"].size(), 2u);
  EXPECT_EQ(doc["devices"][0]["key"], "K");
  EXPECT_EQ(doc["devices"][0]["hz"], 1000);
  EXPECT_EQ(doc["devices"][1]["key"], "A");
  EXPECT_EQ(doc, got["last"]);
  EXPECT_FALSE(state->running.load());
  // One blank per level, a blank after each colon, UTF-8 as it is.
  std::ifstream in(state->document_path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // rfind with position 0 can only match at the very start, so this checks the prefix of the text.
  EXPECT_EQ(text.rfind("{\n \"devices\": [\n  {\n   \"key\": \"K\",", 0), 0u) << text;

  // A test without a key keeps the choice.
  EXPECT_EQ(handle_pad_test_post(*state, Json::object())["selected"], "K");
  EXPECT_EQ(tested.back(), std::nullopt);
}

TEST_F(StateFixture, FailedTestsChangeNothing) {
  write_document({{"devices", Json::array({row("A", 125)})}, {"selected", "A"}});
  const auto before = saved();
  // No devices and no error member: the handler has to supply its own message. The second case
  // below brings an error, and that text is passed on.
  test = [](const std::optional<std::string>&) { return Json{{"devices", Json::array()}}; };
  EXPECT_EQ(handle_pad_test_post(*state, {{"key", ""}}).dump(),
            R"({"ok":false,"msg":"No se detectó ningún control conectado.","last":)" + before->dump() + "}");
  EXPECT_EQ(tested.back(), std::nullopt);  // an empty key tests every controller
  test = [](const std::optional<std::string>&) {
    return Json{{"devices", Json::array()}, {"error", "El control elegido no está conectado."}};
  };
  EXPECT_EQ(handle_pad_test_post(*state, {{"key", "Z"}})["msg"], "El control elegido no está conectado.");
  // The whole document is the same, so the failed request for Z did not replace the choice of A
  // either.
  EXPECT_EQ(saved(), before);
  EXPECT_FALSE(state->running.load());
}

TEST_F(StateFixture, SecondTestWhileOneRunsIsRefusedAndAThrowingTestFreesTheFlag) {
  state->running = true;
  EXPECT_EQ(handle_pad_test_post(*state, Json::object()).dump(), R"({"ok":false,"msg":"Ya hay una prueba en curso."})");
  EXPECT_TRUE(tested.empty());
  state->running = false;
  test = [](const std::optional<std::string>&) -> Json { throw std::runtime_error("reader failed"); };
  // The exception must reach the caller, but the flag has to be cleared on the way out; otherwise
  // each later request would be refused as already running.
  EXPECT_THROW(handle_pad_test_post(*state, Json::object()), std::runtime_error);
  EXPECT_FALSE(state->running.load());
}

TEST_F(StateFixture, SelectAnswersWithTheChosenRate) {
  write_document({{"devices", Json::array({row("K", 1000), row("N", nullptr, "Otro"), row("M", 500, "Tercero")})}});
  struct Case {
    Json key;
    Json selected;
    const char* msg;
  };
  // The cases run in order on one state, so each choice replaces the one before. N is chosen but
  // has no rate, and the answer asks for a measurement instead of borrowing the rate of K. With no
  // choice K is used, as it comes before M.
  const std::vector<Case> cases = {
      {"K", "K", "Input lag con Pad (1000 Hz)."},
      {"N", "N", "Control elegido: mídelo para que el input lag use su frecuencia real."},
      {"", nullptr, "Input lag con Pad (1000 Hz)."},  // nothing chosen: the first row with a rate
  };
  for (const auto& c : cases) {
    const Json got = handle_pad_select_post(*state, {{"key", c.key}});
    EXPECT_EQ(got["selected"], c.selected) << c.key;
    EXPECT_EQ(got["msg"], c.msg) << c.key;
    EXPECT_EQ((*saved())["selected"], c.selected);
  }
}

TEST_F(StateFixture, RowsWithoutKeysGetThemAtFirstLoad) {
  write_document({{"devices", Json::array({Json{{"method", "HID"}, {"vid", 0x54c}, {"pid", 0xce6}}})}});
  EXPECT_EQ(pad_devices_json(*state)["devices"][0]["key"], "HID:054c:0ce6:");
  // The file now holds no devices, so the one device still returned can only come from memory.
  write_document(Json::object());  // the file is read once
  EXPECT_EQ(pad_devices_json(*state)["devices"].size(), 1u);
}

TEST(PadResultText, BreakdownOfPcControllerAndDisplay) {
  const Json assumed = *pad_result_text(10, Json::object(), 144, Json::object());
  EXPECT_DOUBLE_EQ(assumed["device"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(assumed["display"].get<double>(), 6.57);
  // The total is the sum of the parts: 10 for the PC, 500 / 250 = 2 for the assumed controller and
  // 6.57 for the display.
  EXPECT_DOUBLE_EQ(assumed["value"].get<double>(), 18.57);
  EXPECT_EQ(assumed["device_txt"], "supuesto 250 Hz (mide tu control en Inicio)");
  EXPECT_EQ(assumed["device_measured"], false);

  const Json bt_doc = {{"devices", Json::array({row("B", 125, "Mando", "bt")})}, {"selected", "B"}};
  const Json bt = *pad_result_text(10, bt_doc, std::nullopt, Json{{"ms", 3.0}, {"txt", "OLED"}});
  // Half an interval at 125 Hz is 4 ms. The extra radio delay is only mentioned in the text and
  // not added, so the total is 10 + 4 + 3 = 17.
  EXPECT_DOUBLE_EQ(bt["device"].get<double>(), 4.0);
  EXPECT_EQ(bt["device_txt"], "Mando a 125 Hz (medido) · Bluetooth: la radio suma más");
  EXPECT_DOUBLE_EQ(bt["value"].get<double>(), 17.0);
  EXPECT_EQ(bt["display_txt"], "OLED");
  std::vector<std::string> keys;
  for (const auto& [k, v] : bt.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"value", "device", "pc", "display", "device_txt", "display_txt",
                                            "device_measured"}));
  // Without a PC figure there is no result at all, whereas a PC figure of 0, as in the last call,
  // is a valid one.
  EXPECT_FALSE(pad_result_text(std::nullopt, bt_doc, 144, Json::object()));
  // Without a refresh rate the display part is the assumed panel at 60 Hz.
  EXPECT_DOUBLE_EQ((*pad_result_text(0, Json::object(), 0, nullptr))["display"].get<double>(), 13.13);
}

TEST_F(StateFixture, PanelRouteStoresAndClearsTheChoice) {
  const Json set = handle_panel_post(*state, {{"name", "LG ULTRAGEAR 27GP850"}, {"type", "oled"}, {"hz", 165}});
  EXPECT_EQ(set["panel"]["src"], "manual");
  EXPECT_DOUBLE_EQ(set["panel"]["ms"].get<double>(), 3.43);
  EXPECT_EQ(set["msg"], "LG ULTRAGEAR 27GP850: OLED · ~3.4 ms del monitor.");
  EXPECT_EQ((*norvane::read_json_file(dir.path() / "ajustes.json"))["panel_types"],
            (Json{{"LG ULTRAGEAR 27GP850", "oled"}}));

  // An empty type removes the monitor's entry from the settings instead of storing an empty text,
  // so the type is worked out from the model name again.
  const Json cleared = handle_panel_post(*state, {{"name", "LG ULTRAGEAR 27GP850"}, {"type", ""}, {"hz", 165}});
  EXPECT_EQ(cleared["panel"]["type"], "ips");
  EXPECT_EQ(cleared["panel"]["src"], "modelo");
  EXPECT_EQ((*norvane::read_json_file(dir.path() / "ajustes.json"))["panel_types"], Json::object());
  // Without a name or a rate the text falls back to a generic label and the assumed panel at 60
  // Hz, 13.13 ms shown with one decimal.
  EXPECT_EQ(handle_panel_post(*state, Json::object())["msg"], "Monitor: IPS · ~13.1 ms del monitor.");
}

TEST_F(StateFixture, MonitorPanelInfoIsCachedForThirtySecondsAndClearedByAChoice) {
  norvane::testing::ScopedFakeClock clock;
  clock->set_unix(1'800'000'000);
  const auto summary = [&](const std::string& name) {
    store_pc_inventory(*state->engine,
                       {{"monitors", Json::array({Json{{"name", "Other"}, {"device", "\\\\.\\DISPLAY2"}, {"hz", 60}},
                                                  Json{{"name", name}, {"device", "\\\\.\\DISPLAY1"}, {"hz", 0},
                                                       {"max_hz", 165}, {"primary", true}}})}});
  };
  summary("LG ULTRAGEAR 27GP850");
  const Json first = monitor_panel_info(*state, std::nullopt, 144);
  EXPECT_EQ(first["name"], "LG ULTRAGEAR 27GP850");  // the primary one
  EXPECT_EQ(first["hz"], 165);                       // max_hz when hz is 0
  EXPECT_EQ(monitor_panel_info(*state, "\\\\.\\DISPLAY2", 144)["name"], "Other");

  // The summary changes behind the cache's back: within 30 s the cached estimate answers.
  {
    // Editing the inventory directly, under its lock, bypasses store_pc_inventory. That is what
    // lets the cache go stale here; a summary stored the regular way is seen at once.
    std::lock_guard lock(state->engine->inventory_lock);
    state->engine->inventory["monitors"][1]["name"] = "DELL S2721HGF";
  }
  clock->set_unix(1'800'000'000 + 29.9);
  EXPECT_EQ(monitor_panel_info(*state, "\\\\.\\DISPLAY2", 144)["name"], "Other");
  // Only the latest key is kept. The request for DISPLAY2 pushed out the estimate made for no
  // device, so this one is computed anew and shows the changed name although 30 s have not passed.
  // Its own 30 s start here.
  EXPECT_EQ(monitor_panel_info(*state, std::nullopt, 144)["name"], "DELL S2721HGF");  // another key
  {
    std::lock_guard lock(state->engine->inventory_lock);
    state->engine->inventory["monitors"][1]["name"] = "ASUS PG27AQDM";
  }
  clock->set_unix(1'800'000'000 + 59.9);
  EXPECT_EQ(monitor_panel_info(*state, std::nullopt, 144)["name"], "ASUS PG27AQDM");  // 30 s later

  // A choice empties the cache; the next estimate uses it.
  EXPECT_EQ(monitor_panel_info(*state, std::nullopt, 144)["src"], "modelo");
  handle_panel_post(*state, {{"name", "ASUS PG27AQDM"}, {"type", "va"}});
  // The clock has not moved since the previous estimate, so only the emptied cache can explain the
  // new source.
  EXPECT_EQ(monitor_panel_info(*state, std::nullopt, 144)["src"], "manual");
  // So does a new summary, once the cell is published.
  publish_pad_state(state);
  summary("SAMSUNG");
  EXPECT_EQ(monitor_panel_info(*state, std::nullopt, 144)["type"], "tv_lcd");
}

// The estimate belongs to the state's own engine block: a summary stored there is read at the
// next estimate, with no process-wide cell involved.
TEST_F(StateFixture, ASummaryStoredInItsEngineIsReadAtTheNextEstimate) {
  norvane::testing::ScopedFakeClock clock;
  clock->set_unix(1'800'000'000);
  const auto summary = [&](const std::string& name) {
    store_pc_inventory(*state->engine, {{"monitors", Json::array({Json{{"name", name}, {"device", "\\\\.\\DISPLAY1"},
                                                                       {"hz", 144}, {"primary", true}}})}});
  };
  // A precondition: with a state published, the test could not tell which of the two paths
  // refreshed the estimate.
  ASSERT_FALSE(pad_state()) << "the cell stays empty here";
  summary("LG ULTRAGEAR 27GP850");
  EXPECT_EQ(monitor_panel_info(*state, std::nullopt, 144)["name"], "LG ULTRAGEAR 27GP850");
  summary("SAMSUNG");
  // The time is the same as at the first estimate and the key is the same too, so a cached answer
  // would still carry the old name.
  EXPECT_EQ(monitor_panel_info(*state, std::nullopt, 144)["name"], "SAMSUNG");
  EXPECT_EQ(monitor_panel_info(*state, std::nullopt, 144)["type"], "tv_lcd");
}

TEST_F(StateFixture, NoMonitorAnywhereGivesTheAssumedPanel) {
  // With an empty inventory the lookup can fall back to the real displays of the machine, which
  // would give a name and a rate, so the assumed panel can only be checked where there are none.
  if (!norvane::display_modes().empty()) GTEST_SKIP() << "this machine has displays";
  const Json info = monitor_panel_info(*state, std::nullopt, std::nullopt);
  EXPECT_TRUE(info["name"].is_null());
  EXPECT_EQ(info["type"], "ips");
  EXPECT_EQ(info["src"], "supuesto");
  EXPECT_EQ(info["hz"], 60);
}

}  // namespace
}  // namespace tervalune
