// Game controllers: the scan that lists the XInput and HID controllers with their names, brands,
// ids, connection, key and the polling rate each wired USB device declares, and the polling-rate
// test that watches them for a few seconds and rates what really arrives.
// Called by the controller page's request workers (a scan, or one test at a time); the test starts
// one reader thread per HID controller for the length of its call and keeps nothing afterwards.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/handles.h"
#include "norvane-core/text/json.h"
#include "norvane-sys/pads.h"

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

// ---- test state and routes -----------------------------------------------------------------------

// The controller test's state between requests: the document kept in "control.json" (the rows of
// the last tests, their time and the chosen controller), the controllers of the last scan, whether
// a test runs, and the cached panel estimate of the game's monitor. Created once at start.
struct PadState {
  std::filesystem::path document_path;
  std::function<std::vector<Json>()> scan;                       // the device entries of a scan
  std::function<Json(const std::optional<std::string>&)> test;  // a test of one key, or of all
  EngineHandle engine;  // settings and hardware summary

  std::mutex document_lock;
  std::optional<Json> document;
  std::mutex detected_lock;
  std::optional<std::vector<Json>> detected;
  std::atomic<bool> running{false};

  struct PanelCache {
    std::string key;
    double time = 0;
    std::uint64_t inventory_version = 0;  // of the engine's summary it was worked out from
    Json info;
  };
  std::mutex panel_lock;
  std::optional<PanelCache> panel_cache;
};

// A state over "control.json" of the data folder, the real scan and test, and the engine's block.
std::shared_ptr<PadState> make_pad_state(EngineHandle engine);
// The process-wide cell: set once at start; empty before (the routes then answer {}).
void publish_pad_state(std::shared_ptr<PadState> state);
std::shared_ptr<PadState> pad_state();
void reset_pad_state_for_tests();

// The scan and test operations the state holds.
std::vector<Json> pad_enumerate_thread_main();
Json pad_test_thread_main(const std::optional<std::string>& key);

// A copy of the document, loaded from its file on first use (rows without `key` get one then).
Json pad_devices_json(PadState& state);
void pad_state_set(PadState& state, Json document);
// Changes the document in one hold of its lock (read from its file first when needed) and
// returns a copy of the result; save it with pad_state_save.
Json pad_state_edit(PadState& state, const std::function<void(Json&)>& edit);
// Writes the document, indented one blank per level, through a temporary file; errors ignored.
void pad_state_save(PadState& state);
// The chosen row with a rate; with nothing chosen the first row with a rate.
std::optional<Json> selected_measured_device(const Json& document);
// {value, device, pc, display, device_txt, display_txt, device_measured}; nothing without `pc`.
std::optional<Json> pad_result_text(std::optional<double> pc, const Json& document, std::optional<double> refresh_hz,
                                    const Json& display);

Json handle_pad_get(PadState& state, bool scan);
Json handle_pad_test_post(PadState& state, const Json& body);
Json handle_pad_select_post(PadState& state, const Json& body);

// The panel estimate of the monitor named by its display device (else the primary one), cached
// for 30 s per (device, rate, summary present) while the engine's summary is the one it was
// worked out from.
Json monitor_panel_info(PadState& state, const std::optional<std::string>& device, std::optional<double> hz_hint);
// Forgets the cached estimate (after a panel choice; a new hardware summary is told by its version).
void clear_panel_cache(PadState& state);
Json handle_panel_post(PadState& state, const Json& body);

struct AppContext;
void attach_padtest(AppContext& app);

}  // namespace tervalune
