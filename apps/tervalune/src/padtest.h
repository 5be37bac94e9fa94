// Game controllers: the scan that lists the XInput and HID controllers with their names, brands,
// ids, connection, key and the polling rate each wired USB device declares, and the polling-rate
// test that watches them for a few seconds and rates what really arrives.
// Called by the controller page's request workers (a scan, or one test at a time); the test starts
// one reader thread per HID controller for the length of its call and keeps nothing afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "json.h"
#include "pads.h"

namespace tervalune {

using norvane::Json;

// (vendor id, product id) → the rate in Hz the device declares over USB.
using DeclaredRates = std::map<std::pair<std::uint16_t, std::uint16_t>, long long>;

// One controller found by a scan.
struct PadDevice {
  enum class Source { Hid, XInput };
  Source source = Source::Hid;
  int slot = 0;  // XInput slot index, 0–3
  // HID only:
  std::string path;
  std::string name;  // trimmed product name, may be empty
  std::string conn;  // "usb" or "bt"
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint16_t input_report_len = 0;
  bool xinput_capable = false;
  // The device entry the pages see: name, brand, vid, pid, method, slot (XInput), conn, key.
  Json entry;
};

struct PadScan {
  DeclaredRates declared_rates;
  bool xinput = false;  // XInput is there
  std::vector<PadDevice> devices;
};

// One XInput slot with a controller; ids are known only when the system could tell them.
struct XInputSlot {
  int index = 0;
  std::optional<std::uint16_t> vid;
  std::optional<std::uint16_t> pid;
  bool wireless = false;
};

PadScan enumerate_controllers();
// "method:vid:pid:slot", e.g. "XInput:045e:0b13:1", "HID:054c:0ce6:", "None:0000:0000:".
std::string pad_device_key(const Json& entry);
// The brand of a USB vendor id; empty when unknown.
std::string brand_from_vid(std::optional<std::uint16_t> vid);

// The steps of a scan, each over what the system gave.
// The rate a device declares through its fastest interrupt IN endpoint; nothing without one.
std::optional<long long> declared_rate_hz(std::uint8_t speed, std::span<const norvane::UsbEndpoint> endpoints);
// Every device's declared rate; a later device with the same ids wins.
DeclaredRates declared_rates_of(const std::vector<norvane::UsbPortDevice>& devices);
// A HID controller as the scan keeps it, or nothing when it is not a joystick, game pad or
// multi-axis controller.
std::optional<PadDevice> hid_controller(const norvane::HidControllerInfo& info);
// The XInput entries (one per slot, paired with their HID side where one is found) followed by the
// HID entries not already listed through XInput.
std::vector<PadDevice> merge_controllers(const std::vector<XInputSlot>& slots, const std::vector<PadDevice>& hid);

// ---- polling-rate test ---------------------------------------------------------------------------

struct PollingEstimate {
  bool found = false;
  long long hz = 0;  // meaningful only when found
  std::size_t reports = 0;
};
// The report rate of a list of time stamps (seconds, in the order taken).
PollingEstimate estimate_polling_rate(std::span<const double> stamps, bool is_hid);
// True when row a goes before row b: rows with a rate first, then wired USB before the rest.
bool device_order(const Json& a, const Json& b);
// Adds key (when missing), hz, status, note, wait_ms and date to a result row.
void decorate_test_row(Json& row, const std::string& date);

// What one HID reader thread shares with its test.
struct HidReaderState {
  std::mutex lock;
  std::optional<std::string> error;  // the device could not be opened
  std::vector<double> stamps;        // one per input report read
  // The open device while the reader reads; the test only cancels it.
  std::mutex port_lock;
  std::shared_ptr<norvane::PadReadPort> port;
  std::atomic<bool> finished{false};
};

// The body of one reader thread: opens the device through `system` and stamps each report until
// the stop flag is set or a read fails.
void hid_report_reader_thread(norvane::PadSystem& system, const std::string& path, std::uint16_t input_report_len,
                              std::shared_ptr<const std::atomic<bool>> stop, std::shared_ptr<HidReaderState> state);

// The result rows before decoration.
Json xinput_test_row(const PadDevice& device, std::span<const double> stamps, const DeclaredRates& rates);
// Stamps taken more than 0.6 s after `start` count.
Json hid_test_row(const PadDevice& device, HidReaderState& state, double start, const DeclaredRates& rates);

// Tests every controller, or those whose key equals `key`, for 5.6 s. Runs on the caller's thread.
// {"devices": [...], "date": "...", "t": unix} or {"devices": [], "error": "..."}.
Json pad_test_worker(const std::optional<std::string>& key);

}  // namespace tervalune
