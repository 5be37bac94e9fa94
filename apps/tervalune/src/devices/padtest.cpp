/*
 * Finds game controllers, measures how often they report, and combines that rate with PC and
 * monitor delay into an input-lag estimate. A scan merges XInput slots with HID devices into
 * entries identified by a key; the test stamps reports from both kinds over a fixed window,
 * estimates a rate and decorates the rows. PadState holds the saved document, the last scan, the
 * running flag and the panel cache, with separate locks for the document, scan and cache. Handlers
 * edit the document in memory first and then save it. Routes work on the published state, so it
 * has to be published before they can answer with data.
 */
#include "devices/padtest.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "api/routes.h"
#include "base/app.h"
#include "base/engine.h"
#include "base/records.h"
#include "norvane-core/system/setonce.h"
#include "devices/panel.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"
#include "norvane-sys/display.h"

namespace tervalune {

using norvane::HidControllerInfo;
using norvane::PadSystem;
using norvane::py_str;
using norvane::UsbEndpoint;
using norvane::UsbPortDevice;

namespace {

// The first 0.6 s are discarded, which leaves about 5 s of usable stamps out of 5.6.
constexpr double kTestWindowSecs = 5.6;
constexpr double kWarmUpSecs = 0.6;
constexpr double kIdlePollSecs = 0.05;
// This allowance is shared by all readers together, because the deadline is computed once.
constexpr double kReaderStopWaitSecs = 1.0;
constexpr double kReaderStopPollSecs = 0.005;

constexpr const char* kNotConnected = "El control elegido no está conectado. Conéctalo o elige otro de la lista.";
constexpr const char* kCannotOpen = "No se pudo abrir el control para leerlo (otra app lo tiene en exclusiva).";

struct Brand {
  std::uint16_t vid;
  const char* name;
};
// The array size has to match the rows: an extra row fails to compile, while a missing one leaves
// an entry with a null name. Several vendor ids may map to the same brand.
constexpr std::array<Brand, 24> kBrands = {{
    {0x045E, "Microsoft"}, {0x054C, "Sony"},         {0x057E, "Nintendo"},     {0x046D, "Logitech"},
    {0x24C6, "PowerA"},    {0x3537, "GameSir"},      {0x2F24, "Flydigi"},      {0x28DE, "Valve"},
    {0x10F5, "Turtle Beach"}, {0x044F, "Thrustmaster"}, {0x146B, "Nacon"},     {0x2E24, "Hyperkin"},
    {0x2DC8, "8BitDo"},    {0x0F0D, "Hori"},         {0x1532, "Razer"},        {0x0E6F, "PDP"},
    {0x20D6, "PowerA"},    {0x0738, "Mad Catz"},     {0x0079, "DragonRise"},   {0x1949, "Turtle Beach"},
    {0x2563, "ShanWan"},   {0x1038, "SteelSeries"},  {0x3285, "Nacon"},        {0x33DF, "Victrix"},
}};

// A key's id part: a whole number as a signed 64-bit value, anything else 0.
long long key_number(const Json& v) {
  // Unsigned values are handled first because those above the signed 64-bit maximum do not fit the
  // result and become 0.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()) ? 0 : static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  return 0;
}

// Pads to at least four lowercase digits without cutting longer values: 0x45E gives "045e" and 0
// gives "0000". A negative number is printed as its 64-bit two's complement, sixteen digits at
// most, which fits the buffer.
std::string hex4(long long v) {
  char buf[20];
  const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(v), 16);
  std::string s(buf, r.ptr);
  if (s.size() < 4) s.insert(0, 4 - s.size(), '0');
  return s;
}

// Accepts values that are not objects and answers null for them, so callers can chain lookups
// without checking types.
Json member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? Json() : *it;
}

bool is_text(const Json& v, std::string_view text) { return v.is_string() && v.get_ref<const std::string&>() == text; }

// A JSON whole number that is not negative.
std::optional<std::uint64_t> non_negative_whole(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<long long>() >= 0) return static_cast<std::uint64_t>(v.get<long long>());
  return std::nullopt;
}

// The ids are cut to 16 bits to match the map's key type; a pair without an entry gives null.
Json declared_of(const DeclaredRates& rates, std::uint64_t vid, std::uint64_t pid) {
  const auto it = rates.find({static_cast<std::uint16_t>(vid & 0xFFFF), static_cast<std::uint16_t>(pid & 0xFFFF)});
  return it == rates.end() ? Json() : Json(it->second);
}

// Expects a path already in lower case, since the marks are compared exactly. A mark in the path
// decides for Bluetooth even when the bus flag says otherwise.
std::string hid_connection(std::string_view lower_path, bool bluetooth_bus) {
  for (const char* mark : {"00001124-0000-1000-8000-00805f9b34fb", "bthenum", "bthledevice", "_vid&0002"}) {
    if (lower_path.find(mark) != std::string_view::npos) return "bt";
  }
  return bluetooth_bus ? "bt" : "usb";
}

// Starts one reader; false when the system gives no thread.
bool start_reader(PadSystem& system, const PadDevice& device, const std::shared_ptr<std::atomic<bool>>& stop,
                  const std::shared_ptr<HidReaderState>& state) {
  try {
    // The thread is detached and may outlive the test, so it owns copies of the path and of both
    // shared pointers. The system is captured by reference and must outlive the thread.
    std::thread([&system, path = device.path, len = device.input_report_len, stop, state] {
      hid_report_reader_thread(system, path, len, stop, state);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Wakes readers blocked in a read. The port lock keeps the port from being reset by its reader
// between the null check and the cancel.
void cancel_running(const std::vector<std::shared_ptr<HidReaderState>>& states) {
  for (const auto& s : states) {
    if (s->finished.load()) continue;
    std::lock_guard lock(s->port_lock);
    if (s->port) s->port->cancel();
  }
}

// Gives the 1 ms timer back on every way out of the test.
class TimerPeriod {
 public:
  // Remembers whether the request succeeded, so the period is ended only if it was begun.
  explicit TimerPeriod(PadSystem& system) : system_(system), held_(system.begin_timer_period()) {}
  ~TimerPeriod() { release(); }
  // May be called more than once: the test releases early, and the destructor then finds nothing
  // held.
  void release() {
    if (held_) system_.end_timer_period();
    held_ = false;
  }
  TimerPeriod(const TimerPeriod&) = delete;
  TimerPeriod& operator=(const TimerPeriod&) = delete;

 private:
  PadSystem& system_;
  bool held_;
};

}  // namespace

// ---- scan -----------------------------------------------------------------------------------------

std::string brand_from_vid(std::optional<std::uint16_t> vid) {
  // An absent id and an unlisted one both give an empty string, which merge_controllers takes as
  // its cue for the generic name.
  if (!vid) return "";
  for (const auto& b : kBrands) {
    if (b.vid == *vid) return b.name;
  }
  return "";
}

// Builds method:vid:pid:slot, for example "XInput:045e:028e:1" or "HID:054c:0ce6:" with an empty
// last part. Two HID pads with equal ids therefore share a key and are tested together. Saved rows
// and the stored selection are matched by this text, so a change of format would detach them from
// newly found pads.
std::string pad_device_key(const Json& entry) {
  const Json method = member(entry, "method");
  const Json slot = member(entry, "slot");
  std::string key = py_str(method);
  key += ':';
  key += hex4(key_number(member(entry, "vid")));
  key += ':';
  key += hex4(key_number(member(entry, "pid")));
  key += ':';
  if (is_text(method, "XInput") && norvane::json_truthy(slot)) key += py_str(slot);
  return key;
}

// Derives the rate from the shortest interval among the interrupt input endpoints; without a
// usable one there is no rate.
std::optional<long long> declared_rate_hz(std::uint8_t speed, std::span<const UsbEndpoint> endpoints) {
  std::optional<double> best_ms;
  for (const auto& ep : endpoints) {
    // Low bits of 3 mean an interrupt endpoint and address bit 7 means input. An interval of 0 is
    // skipped because it carries no usable period.
    if ((ep.attributes & 3) != 3 || ep.interval == 0 || (ep.address & 0x80) == 0) continue;
    double ms = 0;
    if (speed == norvane::kUsbLowSpeed || speed == norvane::kUsbFullSpeed) {
      // At low and full speed the interval is in milliseconds and is rounded down to a power of
      // two, at most 32: 10 becomes 8 ms, hence 125 Hz.
      const int v = std::min<int>(ep.interval, 32);
      int p = 1;
      while (p * 2 <= v) p *= 2;
      ms = p;
    } else {
      // At other speeds the interval is an exponent over 0.125 ms steps: 1 gives 0.125 ms or 8000
      // Hz, and 4 gives 1 ms or 1000 Hz. The cap of 16 bounds the exponent.
      ms = 0.125 * std::ldexp(1.0, std::min<int>(ep.interval, 16) - 1);
    }
    if (!best_ms || ms < *best_ms) best_ms = ms;
  }
  if (!best_ms) return std::nullopt;
  return norvane::saturate_i64(norvane::round_half_even(1000.0 / *best_ms));
}

DeclaredRates declared_rates_of(const std::vector<UsbPortDevice>& devices) {
  DeclaredRates rates;
  for (const auto& d : devices) {
    // Devices without a rate add no entry, and for equal vid and pid the last device with a rate
    // wins.
    if (const auto hz = declared_rate_hz(d.speed, d.endpoints)) rates[{d.vid, d.pid}] = *hz;
  }
  return rates;
}

std::optional<PadDevice> hid_controller(const HidControllerInfo& info) {
  // Accepts joystick, gamepad and multi-axis controller usages of the generic desktop page; other
  // HID devices are dropped here.
  if (info.usage_page != 1 || (info.usage != 4 && info.usage != 5 && info.usage != 8)) return std::nullopt;
  PadDevice d;
  d.source = PadDevice::Source::Hid;
  d.path = info.path;
  d.name = std::string(norvane::uni_trim_space(info.product));
  // Both hid_connection and the "ig_" search below compare against lower-case text.
  const std::string lower = norvane::ascii_lower(info.path);
  d.conn = hid_connection(lower, info.bluetooth);
  d.vid = info.vid;
  d.pid = info.pid;
  d.input_report_len = info.input_report_len;
  // This mark flags the HID side of a pad that XInput also serves; merge_controllers uses it to
  // pair the two and avoid listing the pad twice.
  d.xinput_capable = lower.find("ig_") != std::string::npos;
  return d;
}

// Lists one entry per live XInput slot, then the HID devices not covered by XInput. Slots come
// first and borrow the name, missing ids and Bluetooth state from a paired HID device.
std::vector<PadDevice> merge_controllers(const std::vector<XInputSlot>& slots, const std::vector<PadDevice>& hid) {
  std::vector<PadDevice> out;
  std::vector<bool> paired(hid.size(), false);
  for (const auto& slot : slots) {
    const PadDevice* pair = nullptr;
    for (std::size_t i = 0; i < hid.size(); ++i) {
      // Pairing is first come, first served, and a HID device is used at most once. A slot that
      // reports no vendor id accepts the first free capable device; otherwise the vendor ids must
      // agree.
      if (!hid[i].xinput_capable || paired[i] || (slot.vid && hid[i].vid != *slot.vid)) continue;
      paired[i] = true;
      pair = &hid[i];
      break;
    }
    // Ids of 0 count as unknown; the paired HID side fills them in.
    const std::uint16_t own_vid = slot.vid.value_or(0);
    const std::uint16_t own_pid = slot.pid.value_or(0);
    Json vid = own_vid != 0 ? Json(own_vid) : pair ? Json(pair->vid) : Json();
    Json pid = own_pid != 0 ? Json(own_pid) : pair ? Json(pair->pid) : Json();
    // People and keys see slots counted from 1, while d.slot keeps the index from 0 that
    // xinput_state needs. Counting from 1 also keeps the first slot truthy, so pad_device_key
    // includes it.
    const int n = slot.index + 1;
    std::string name;
    if (pair && !pair->name.empty()) {
      name = pair->name;
    } else {
      // Only the slot's own vendor id shapes this fallback name; the brand field further down also
      // uses an id borrowed from the pair.
      const std::string own_brand = brand_from_vid(slot.vid);
      name = own_brand.empty() ? norvane::fill_placeholders("Control Xbox (XInput {})", {std::to_string(n)})
                               : norvane::fill_placeholders("Control {} (XInput {})", {own_brand, std::to_string(n)});
    }
    // Bluetooth seen on the HID side outranks the slot's wireless flag, and "usb" is what remains.
    const std::string conn = pair && pair->conn == "bt" ? "bt" : slot.wireless ? "wireless" : "usb";
    PadDevice d;
    d.source = PadDevice::Source::XInput;
    d.slot = slot.index;
    d.entry = Json::object();
    d.entry["name"] = name;
    d.entry["brand"] = vid.is_null() ? std::string() : brand_from_vid(vid.get<std::uint16_t>());
    d.entry["vid"] = vid;
    d.entry["pid"] = pid;
    d.entry["method"] = "XInput";
    d.entry["slot"] = n;
    d.entry["conn"] = conn;
    // Comes after the other fields because the key is computed from method, vid, pid and slot in
    // this entry.
    d.entry["key"] = pad_device_key(d.entry);
    out.push_back(std::move(d));
  }
  for (const auto& h : hid) {
    // Once any slot is live, XInput-capable HID devices are left out even if unpaired. With no
    // live slot they are listed as HID, so the pad can still be measured.
    if (!slots.empty() && h.xinput_capable) continue;
    PadDevice d = h;
    d.entry = Json::object();
    d.entry["name"] = h.name.empty() ? std::string("Control HID") : h.name;
    d.entry["brand"] = brand_from_vid(h.vid);
    d.entry["vid"] = h.vid;
    d.entry["pid"] = h.pid;
    d.entry["method"] = "HID";
    d.entry["conn"] = h.conn;
    d.entry["key"] = pad_device_key(d.entry);
    out.push_back(std::move(d));
  }
  return out;
}

// Takes one snapshot of USB rates, XInput slots and HID devices. An absent XInput or HID layer
// just contributes no devices.
PadScan enumerate_controllers() {
  PadSystem& system = norvane::pad_system();
  PadScan scan;
  scan.declared_rates = declared_rates_of(system.usb_port_devices());
  std::vector<XInputSlot> slots;
  scan.xinput = system.xinput_present();
  if (scan.xinput) {
    for (int i = 0; i < 4; ++i) {
      if (!system.xinput_state(i)) continue;
      XInputSlot slot;
      slot.index = i;
      // A connected slot whose ids cannot be read is still listed, with its vendor and product
      // unset.
      if (const auto ids = system.xinput_ids(i)) {
        slot.vid = ids->vid;
        slot.pid = ids->pid;
        slot.wireless = ids->wireless;
      }
      slots.push_back(slot);
    }
  }
  std::vector<PadDevice> hid;
  if (system.hid_present()) {
    for (const auto& info : system.hid_devices()) {
      if (auto d = hid_controller(info)) hid.push_back(std::move(*d));
    }
  }
  scan.devices = merge_controllers(slots, hid);
  return scan;
}

// ---- polling-rate test ----------------------------------------------------------------------------

PollingEstimate estimate_polling_rate(std::span<const double> stamps, bool is_hid) {
  PollingEstimate est;
  const std::size_t n = stamps.size();
  est.reports = n;
  // Fewer than 40 stamps, or fewer than 30 usable gaps below, leave found false, which the rows
  // show as a null measurement.
  if (n < 40) return est;
  std::vector<double> kept;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double d = (stamps[i + 1] - stamps[i]) * 1000.0;
    // Gaps of 30 ms or more are treated as pauses in movement and not as the polling interval.
    if (d < 30.0) kept.push_back(d);
  }
  const std::size_t k = kept.size();
  if (k < 30) return est;
  double r = 0;
  // A nearly unbroken HID stream uses the mean over the whole span: 5001 stamps across 5 s give
  // 5000 / 5 = 1000 Hz. The few dropped gaps still count in that span.
  if (is_hid && static_cast<double>(k) > 0.95 * static_cast<double>(n - 1)) {
    r = static_cast<double>(n - 1) / (stamps[n - 1] - stamps[0]);
  } else {
    std::sort(kept.begin(), kept.end());
    // XInput and patchy HID streams use the median gap, which a few outliers barely move: gaps of
    // 3.9, 4.0 and 4.1 ms give 4.0 ms, hence 250 Hz.
    const double m = k % 2 == 1 ? kept[k / 2] : (kept[k / 2 - 1] + kept[k / 2]) / 2.0;
    r = 1000.0 / m;
  }
  est.found = true;
  // Equal first and last stamps (or a median of 0) give no rate at all rather than an endless one.
  if (r == 0 || !std::isfinite(r)) {
    // found stays true here, so the measurement is 0 and not null; decorate_test_row then falls
    // back to the declared rate.
    est.hz = 0;
    return est;
  }
  // The estimate snaps to the nearest standard rate when it is less than 12 % off, relative to
  // that rate. 940 is 6 % from 1000 and becomes 1000; 700 is 30 % from 1000 and 40 % from 500, so
  // it stays 700.
  constexpr std::array<double, 7> kStandard = {125, 250, 500, 1000, 2000, 4000, 8000};
  double best = kStandard[0];
  double best_err = std::fabs(best - r) / best;
  for (const double c : kStandard) {
    const double err = std::fabs(c - r) / c;
    if (err < best_err) {
      best = c;
      best_err = err;
    }
  }
  est.hz = best_err < 0.12 ? static_cast<long long>(best) : norvane::saturate_i64(norvane::round_half_even(r));
  return est;
}

// Puts rows with a rate before rows without one, and USB before other connections within each
// group. Ties are neither before nor after each other, so the stable sort keeps their order.
bool device_order(const Json& a, const Json& b) {
  const bool a_null = member(a, "hz").is_null();
  const bool b_null = member(b, "hz").is_null();
  if (a_null != b_null) return !a_null;
  return is_text(member(a, "conn"), "usb") && !is_text(member(b, "conn"), "usb");
}

// Fills the display fields of a row from its measurement: effective rate, status, note, mean wait
// and date. It needs measured_hz, declared_hz, conn and err to be in place where they apply.
void decorate_test_row(Json& row, const std::string& date) {
  if (!row.contains("key")) row["key"] = pad_device_key(row);
  const Json measured = member(row, "measured_hz");
  const Json declared = member(row, "declared_hz");
  // A measurement wins over the declared rate; a null or zero one does not count.
  const Json hz = norvane::json_truthy(measured) ? measured : declared;
  row["hz"] = hz;
  const bool rated = norvane::json_is_nonzero(hz);
  const double h = rated ? hz.get<double>() : 0.0;
  // For example 1000 is green, 250 yellow and 125 red; gray stands for no rate.
  row["status"] = !rated ? "gray" : h >= 480 ? "green" : h >= 230 ? "yellow" : "red";

  const Json err = member(row, "err");
  const Json conn = member(row, "conn");
  std::string note;
  // A reader error replaces the whole note, so no advice is given on a pad that could not be read.
  if (norvane::json_truthy(err)) {
    note = py_str(err);
  } else {
    std::vector<std::string> parts;
    if (!rated) {
      parts.emplace_back("No se recibieron suficientes reportes: repite la prueba moviendo los dos sticks en círculos sin parar.");
    } else if (h >= 900) {
      parts.emplace_back("Muestreo excelente: la espera del control es de ~0.5 ms en promedio.");
    } else if (h >= 480) {
      parts.emplace_back("Muestreo muy bueno.");
    } else if (h >= 230) {
      parts.emplace_back("Muestreo normal para un control (≈2 ms de espera promedio). Si tu control permite elegir el polling en la app del fabricante, súbelo a 1000 Hz.");
    } else if (is_text(conn, "bt")) {
      parts.emplace_back("Muestreo bajo (≈4 ms o más de espera promedio), habitual por Bluetooth: con cable USB el mismo control suele muestrear más rápido.");
    } else {
      parts.emplace_back("Muestreo bajo (≈4 ms o más de espera promedio). Prueba otro cable o puerto USB directo a la placa, y si la app del fabricante lo permite, sube el polling a 500–1000 Hz.");
    }
    // Adds a warning when less than three quarters of the declared rate arrived: with 1000
    // declared, 500 triggers it and 800 does not.
    if (norvane::json_is_nonzero(declared) && norvane::json_is_nonzero(measured) &&
        measured.get<double>() < 0.75 * declared.get<double>()) {
      parts.push_back(norvane::fill_placeholders(
          "El control pide {} Hz pero solo llegaron {} Hz: mueve los sticks más rápido al medir o revisa el hub/cable.",
          {py_str(declared), py_str(measured)}));
    }
    if (is_text(conn, "wireless")) {
      parts.emplace_back("Inalámbrico con receptor: la cifra es la del receptor USB; la radio añade un retraso que no se mide aquí.");
    } else if (is_text(conn, "bt")) {
      parts.emplace_back("Por Bluetooth se suma un retraso de radio que no se puede medir desde el PC; con cable o el receptor del fabricante suele ser menor.");
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) note += ' ';
      note += parts[i];
    }
  }
  row["note"] = note;

  Json wait;
  // The mean wait is half an interval, 500 / h in milliseconds: 2 ms at 250 Hz. The finite check
  // covers a rate so small that the division overflows.
  if (rated && std::isfinite(500.0 / h)) {
    double two = 0;
    // Formatting and parsing back rounds the number to two decimals: 8000 Hz gives 0.0625 and is
    // stored as 0.06.
    if (norvane::parse_f64(norvane::format_fixed(500.0 / h, 2), two)) wait = two;
  }
  row["wait_ms"] = wait;
  row["date"] = date;
}

// Runs on its own detached thread: opens the device, stamps each report until stopped or a read
// fails, then marks itself finished. The shared pointers keep the flag and state alive if the test
// has already returned.
void hid_report_reader_thread(PadSystem& system, const std::string& path, std::uint16_t input_report_len,
                              std::shared_ptr<const std::atomic<bool>> stop, std::shared_ptr<HidReaderState> state) {
  try {
    std::shared_ptr<norvane::PadReadPort> port = system.open_reader(path, input_report_len);
    if (!port) {
      std::lock_guard lock(state->lock);
      state->error = kCannotOpen;
    } else {
      {
        // Publishing the port under its lock lets cancel_running interrupt a read that is blocked
        // waiting for a report.
        std::lock_guard lock(state->port_lock);
        state->port = port;
      }
      while (!stop->load()) {
        // A false result ends the loop, whether or not a stop was requested; the stamps so far are
        // kept.
        if (!port->read_report()) break;
        // The time is taken before the lock, so waiting for the lock does not distort the gaps.
        const double now = norvane::clock().monotonic_secs();
        std::lock_guard lock(state->lock);
        state->stamps.push_back(now);
      }
      {
        // Withdraws the port first, so a later cancel finds none; the local pointer still keeps it
        // alive until this block ends.
        std::lock_guard lock(state->port_lock);
        state->port.reset();
      }
    }
  } catch (...) {
    // A reader that fails keeps the stamps it took; its thread must end quietly.
  }
  // Set last and on every path, including after an exception, because the test waits for this
  // flag.
  state->finished.store(true);
}

// Copies the device's entry and adds the rates and report count. The stamps arrive already free of
// the warm-up, which the polling loop filters out.
Json xinput_test_row(const PadDevice& device, std::span<const double> stamps, const DeclaredRates& rates) {
  const PollingEstimate est = estimate_polling_rate(stamps, false);
  Json row = device.entry;
  Json declared;
  const auto vid = non_negative_whole(member(row, "vid"));
  const auto pid = non_negative_whole(member(row, "pid"));
  // A Bluetooth pad gets no declared rate, since the map describes USB endpoints. A wireless one
  // does keep the rate found for its ids.
  if (vid && *vid != 0 && pid && !is_text(member(row, "conn"), "bt")) declared = declared_of(rates, *vid, *pid);
  row["declared_hz"] = declared;
  row["measured_hz"] = est.found ? Json(est.hz) : Json();
  row["reports"] = est.reports;
  return row;
}

// Works like xinput_test_row but takes its stamps from the reader's shared state and can carry an
// error.
Json hid_test_row(const PadDevice& device, HidReaderState& state, double start, const DeclaredRates& rates) {
  std::vector<double> stamps;
  Json err;
  {
    // A reader that missed the stop deadline may still be appending, so the stamps are copied
    // under the lock and estimated after it is released.
    std::lock_guard lock(state.lock);
    for (const double s : state.stamps) {
      // Readers stamp from the moment they open, so the warm-up is removed here; start must come
      // from the same monotonic clock.
      if (s - start > kWarmUpSecs) stamps.push_back(s);
    }
    if (state.error) err = *state.error;
  }
  const PollingEstimate est = estimate_polling_rate(stamps, true);
  Json row = device.entry;
  Json declared;
  if (is_text(member(row, "conn"), "usb")) {
    const Json vid = member(row, "vid");
    const Json pid = member(row, "pid");
    const auto whole = [](const Json& v) -> std::uint64_t {
      return v.is_number_integer() ? static_cast<std::uint64_t>(key_number(v)) : 0;
    };
    declared = declared_of(rates, whole(vid), whole(pid));
  }
  row["declared_hz"] = declared;
  row["measured_hz"] = est.found ? Json(est.hz) : Json();
  row["reports"] = est.reports;
  row["err"] = err;
  return row;
}

// Runs the whole test and blocks for the full window plus up to about a second for stopping.
// Without a key all detected pads are measured at once; a key that matches none returns early with
// an error and no rows.
Json pad_test_worker(const std::optional<std::string>& key) {
  PadSystem& system = norvane::pad_system();
  norvane::Clock& clock = norvane::clock();
  PadScan scan = enumerate_controllers();

  std::vector<PadDevice> chosen;
  if (key) {
    for (const auto& d : scan.devices) {
      if (is_text(member(d.entry, "key"), *key)) chosen.push_back(d);
    }
    if (chosen.empty()) {
      Json out = Json::object();
      out["devices"] = Json::array();
      out["error"] = kNotConnected;
      return out;
    }
  } else {
    chosen = scan.devices;
  }
  // These point into chosen, which must not be modified from here on.
  std::vector<const PadDevice*> xin, hid;
  for (const auto& d : chosen) {
    const Json method = member(d.entry, "method");
    if (is_text(method, "XInput")) xin.push_back(&d);
    if (is_text(method, "HID")) hid.push_back(&d);
  }

  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::shared_ptr<HidReaderState>> states;
  for (const PadDevice* d : hid) {
    auto state = std::make_shared<HidReaderState>();
    // A reader that cannot be started leaves its row without stamps or error.
    if (!start_reader(system, *d, stop, state)) state->finished.store(true);
    // Added even when the thread did not start, because states[i] has to belong to hid[i] when the
    // rows are built.
    states.push_back(std::move(state));
  }
  std::vector<std::vector<double>> xstamps(xin.size());
  std::vector<std::optional<std::uint32_t>> last_packet(xin.size());

  TimerPeriod timer(system);
  const double start = clock.monotonic_secs();
  for (;;) {
    const double elapsed = clock.monotonic_secs() - start;
    if (elapsed > kTestWindowSecs) break;
    if (!scan.xinput || xin.empty()) {
      // With no XInput pad to poll, this thread only waits while the HID readers collect.
      // Otherwise the loop runs without sleeping so that packet changes are caught promptly.
      clock.sleep_secs(kIdlePollSecs);
      continue;
    }
    for (std::size_t i = 0; i < xin.size(); ++i) {
      const auto packet = system.xinput_state(xin[i]->slot);
      if (!packet) continue;
      // An unchanged packet number means no new input since the last look, so only changes are
      // stamped.
      if (last_packet[i] && *last_packet[i] == *packet) continue;
      // Updated during the warm-up too, so the first stamp recorded afterwards marks a real
      // change.
      last_packet[i] = *packet;
      if (elapsed > kWarmUpSecs) xstamps[i].push_back(clock.monotonic_secs());
    }
  }

  // The flag has to be raised before the cancel: a reader woken by the cancel must see it and not
  // start another read.
  stop->store(true);
  cancel_running(states);
  // One deadline covers all readers. One still stuck afterwards is left behind, and its shared
  // state stays valid for it.
  const double deadline = clock.monotonic_secs() + kReaderStopWaitSecs;
  for (const auto& s : states) {
    while (!s->finished.load() && clock.monotonic_secs() < deadline) {
      // A reader that was between its stop check and its read missed the first cancel.
      cancel_running(states);
      clock.sleep_secs(kReaderStopPollSecs);
    }
  }
  // The finer timer is needed for the polling and the short waits above, so it is returned before
  // the rows are built.
  timer.release();

  Json rows = Json::array();
  for (std::size_t i = 0; i < xin.size(); ++i) rows.push_back(xinput_test_row(*xin[i], xstamps[i], scan.declared_rates));
  for (std::size_t i = 0; i < hid.size(); ++i) {
    rows.push_back(hid_test_row(*hid[i], *states[i], start, scan.declared_rates));
  }
  const double now = norvane::now_unix_secs();
  const std::string date = norvane::format_local_time(now, "%Y-%m-%d %H:%M");
  // Decoration has to precede the sort, which reads the hz field it sets.
  for (auto& row : rows) decorate_test_row(row, date);
  std::stable_sort(rows.begin(), rows.end(), device_order);

  Json out = Json::object();
  out["devices"] = std::move(rows);
  out["date"] = date;
  out["t"] = std::isfinite(now) ? Json(now) : Json();
  return out;
}


// ---- test state and routes -----------------------------------------------------------------------

namespace {

norvane::SetOnceCell<PadState> g_state;

constexpr const char* kTestRunning = "Ya hay una prueba en curso.";
constexpr const char* kNoController = "No se detectó ningún control conectado.";
constexpr double kPanelCacheSecs = 30.0;
constexpr double kAssumedPadHz = 250.0;

Json member_or_null(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

// JSON cannot represent infinity or NaN, so those become null.
Json finite_number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Resets the running flag however the test operation leaves.
struct RunningGuard {
  std::atomic<bool>& flag;
  // Runs on exceptions as well; otherwise one failed test would leave the flag set and block later
  // ones.
  ~RunningGuard() { flag.store(false); }
};

}  // namespace

std::vector<Json> pad_enumerate_thread_main() {
  std::vector<Json> out;
  for (const auto& d : enumerate_controllers().devices) out.push_back(d.entry);
  return out;
}

Json pad_test_thread_main(const std::optional<std::string>& key) { return pad_test_worker(key); }

// Wires the real scan and test functions into the state. The handlers call them through these
// members, so other functions can be put in their place. The engine may be null, and the panel
// functions check for that.
std::shared_ptr<PadState> make_pad_state(EngineHandle engine) {
  auto state = std::make_shared<PadState>();
  state->document_path = norvane::data_dir() / "control.json";
  state->scan = pad_enumerate_thread_main;
  state->test = pad_test_thread_main;
  state->engine = std::move(engine);
  return state;
}

void publish_pad_state(std::shared_ptr<PadState> state) { g_state.set(std::move(state)); }
std::shared_ptr<PadState> pad_state() { return g_state.get(); }

void reset_pad_state_for_tests() { g_state.clear_for_tests(); }

namespace {

// The document, read from its file the first time; the caller holds the document lock.
Json& loaded_pad_document(PadState& state) {
  // The file is read once; later calls use the copy in memory, so outside edits to the file go
  // unnoticed.
  if (!state.document) {
    std::optional<Json> read = norvane::read_json_file(state.document_path);
    // A missing file, a failed read or a root that is not an object all start from an empty
    // document.
    Json doc = read && read->is_object() ? std::move(*read) : Json::object();
    const auto devices = doc.find("devices");
    if (devices != doc.end() && devices->is_array()) {
      // Rows without a key get one computed, because merging and selection compare keys.
      for (auto& row : *devices)
        if (row.is_object() && !row.contains("key")) row["key"] = pad_device_key(row);
    }
    state.document = std::move(doc);
  }
  return *state.document;
}

}  // namespace

// Returns a copy, so the caller can read it after the lock is gone.
Json pad_devices_json(PadState& state) {
  std::lock_guard lock(state.document_lock);
  return loaded_pad_document(state);
}

// Runs edit while the document lock is held, so reading and changing form one step for other
// threads. The callback must therefore not call functions that take this lock. Nothing is written
// to disk until pad_state_save.
Json pad_state_edit(PadState& state, const std::function<void(Json&)>& edit) {
  std::lock_guard lock(state.document_lock);
  Json& doc = loaded_pad_document(state);
  edit(doc);
  return doc;
}

void pad_state_set(PadState& state, Json document) {
  std::lock_guard lock(state.document_lock);
  state.document = std::move(document);
}

// Writes the current document to its file. The copy and its ticket are taken in one hold of the
// lock, so tickets follow the order of the copies, while the slower disk work happens outside it.
void pad_state_save(PadState& state) {
  Json copy;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(state.document_lock);
    copy = state.document ? *state.document : Json::object();
    ticket = norvane::save_ticket();
  }
  // Directory errors are swallowed and the save result is discarded, so after a failed write the
  // document in memory still stands.
  std::error_code ec;
  std::filesystem::create_directories(state.document_path.parent_path(), ec);
  (void)norvane::save_text_atomic(state.document_path, norvane::dump_indented(copy, 1),
                                  norvane::temp_path_for(state.document_path), ticket);
}

// Picks the row whose rate feeds the input-lag estimate; rows without a rate are not considered.
std::optional<Json> selected_measured_device(const Json& document) {
  const Json selected = member_or_null(document, "selected");
  // The pointers refer to the local devices copy below, so rows are returned by value.
  std::vector<const Json*> candidates;
  const Json devices = member_or_null(document, "devices");
  if (devices.is_array()) {
    for (const auto& row : devices)
      if (row.is_object() && norvane::json_truthy(member_or_null(row, "hz"))) candidates.push_back(&row);
  }
  for (const Json* row : candidates)
    if (member_or_null(*row, "key") == selected) return *row;
  // A chosen pad without a rate gives no result, so another pad's rate is not shown in its place.
  // With no choice made, the first rated row is used.
  if (candidates.empty() || norvane::json_truthy(selected)) return std::nullopt;
  return *candidates.front();
}

// Adds up pad, PC and monitor delay in milliseconds. With 10 ms for the PC, a 250 Hz pad (2 ms)
// and 5 ms for the display, the value is 17. Without a PC figure there is no result.
std::optional<Json> pad_result_text(std::optional<double> pc, const Json& document, std::optional<double> refresh_hz,
                                    const Json& display) {
  if (!pc) return std::nullopt;
  std::string device_txt;
  double device_ms = 0;
  bool measured = false;
  if (const auto device = selected_measured_device(document)) {
    const std::string word = norvane::json_truthy(member_or_null(*device, "measured_hz")) ? "medido" : "declarado";
    const Json conn = member_or_null(*device, "conn");
    const std::string suffix = conn.is_string() && conn == "bt" ? " · Bluetooth: la radio suma más" : "";
    const Json hz = member_or_null(*device, "hz");
    device_txt = norvane::fill_placeholders(
        "{} a {} Hz ({}){}", {py_str(member_or_null(*device, "name")), py_str(hz), word, suffix});
    // The mean wait is half the polling interval: 1000 Hz gives 0.5 ms. A rate that is not a
    // number becomes NaN, which finite_number turns into null for both the pad part and the total.
    device_ms = hz.is_number() ? 500.0 / hz.get<double>() : std::numeric_limits<double>::quiet_NaN();
    measured = true;
  } else {
    device_txt = norvane::fill_placeholders("supuesto {} Hz (mide tu control en Inicio)", {"250"});
    // The assumed 250 Hz gives 2 ms; device_measured stays false so that the reader can tell.
    device_ms = 500.0 / kAssumedPadHz;
  }
  double display_ms = 0;
  std::string display_txt;
  const auto display_ms_it = display.is_object() ? display.find("ms") : display.end();
  // A supplied display estimate with an ms value is used as it is; otherwise one is made from the
  // refresh rate, or from 60 Hz when that is absent or 0.
  if (display.is_object() && !display.empty() && display_ms_it != display.end() && !display_ms_it->is_null()) {
    display_ms = display_ms_it->is_number() ? display_ms_it->get<double>() : 0;
    const Json txt = member_or_null(display, "txt");
    display_txt = norvane::json_truthy(txt) ? py_str(txt) : "";
  } else {
    const double hz = refresh_hz && *refresh_hz != 0 ? *refresh_hz : 60.0;
    const Json info = panel_info(std::nullopt, hz, std::nullopt);
    const Json ms = member_or_null(info, "ms");
    display_ms = ms.is_number() ? ms.get<double>() : 0;
    const Json txt = member_or_null(info, "txt");
    display_txt = txt.is_string() ? txt.get<std::string>() : "";
  }
  Json out = Json::object();
  out["value"] = finite_number(*pc + device_ms + display_ms);
  out["device"] = finite_number(device_ms);
  out["pc"] = finite_number(*pc);
  out["display"] = finite_number(display_ms);
  out["device_txt"] = device_txt;
  out["display_txt"] = display_txt;
  out["device_measured"] = measured;
  return out;
}

// Returns the saved results, and with scan set looks for pads first. Until a scan has been stored,
// the detected list is left out of the answer.
Json handle_pad_get(PadState& state, bool scan) {
  const Json doc = pad_devices_json(state);
  Json out = Json::object();
  out["last"] = norvane::json_truthy(doc) ? doc : Json(nullptr);
  out["running"] = state.running.load();
  out["selected"] = member_or_null(doc, "selected");
  if (scan) {
    // Scanning happens before the lock is taken, so other requests are not held up by it.
    std::vector<Json> found = state.scan();
    // This hold ends with the block, which allows the next statement to take the same lock.
    std::lock_guard lock(state.detected_lock);
    state.detected = std::move(found);
  }
  std::lock_guard lock(state.detected_lock);
  if (state.detected) {
    Json detected = Json::array();
    for (const auto& entry : *state.detected) {
      Json row = entry;
      row["connected"] = true;
      detected.push_back(std::move(row));
    }
    const Json saved = member_or_null(doc, "devices");
    if (saved.is_array()) {
      for (const auto& row : saved) {
        const Json key = member_or_null(row, "key");
        // Saved rows whose key was detected are already listed as connected; the others are added
        // below as disconnected, with identity fields but no rates.
        const bool seen = std::any_of(state.detected->begin(), state.detected->end(),
                                      [&](const Json& e) { return member_or_null(e, "key") == key; });
        if (seen) continue;
        Json gone = Json::object();
        for (const char* k : {"key", "name", "brand", "method", "conn", "slot"}) gone[k] = member_or_null(row, k);
        gone["connected"] = false;
        detected.push_back(std::move(gone));
      }
    }
    out["detected"] = std::move(detected);
  }
  return out;
}

// Runs one test and merges its rows into the saved document. The request lasts as long as the
// test, and a second one meanwhile is refused at once.
Json handle_pad_test_post(PadState& state, const Json& body) {
  bool idle = false;
  // Checking and setting the flag is a single atomic step, so two simultaneous requests cannot
  // both start a test.
  if (!state.running.compare_exchange_strong(idle, true)) {
    Json out = Json::object();
    out["ok"] = false;
    out["msg"] = kTestRunning;
    return out;
  }
  const Json key_value = member_or_null(body, "key");
  const std::optional<std::string> key =
      norvane::json_truthy(key_value) ? std::optional<std::string>(py_str(key_value)) : std::nullopt;
  Json result;
  {
    // The scope ends right after the test, so running is already false while the results are
    // merged and saved.
    RunningGuard guard{state.running};
    result = state.test(key);
  }
  const Json rows = member_or_null(result, "devices");
  Json out = Json::object();
  if (norvane::json_truthy(rows) && rows.is_array()) {
    // The measured rows are merged into the document as it stands now, in one hold of its lock.
    const Json next = pad_state_edit(state, [&](Json& doc) {
      // New rows come first and saved rows with other keys follow, so pads that were not part of
      // this test keep their earlier results.
      Json devices = rows;
      const Json saved = member_or_null(doc, "devices");
      if (saved.is_array()) {
        for (const auto& row : saved) {
          const Json k = member_or_null(row, "key");
          const bool replaced =
              std::any_of(rows.begin(), rows.end(), [&](const Json& r) { return member_or_null(r, "key") == k; });
          if (!replaced) devices.push_back(row);
        }
      }
      // The document is rebuilt with just these four members; anything else stored in it is
      // dropped.
      Json merged = Json::object();
      merged["devices"] = std::move(devices);
      merged["date"] = member_or_null(result, "date");
      merged["t"] = member_or_null(result, "t");
      // Testing a particular pad also selects it, while a test of all pads leaves the selection as
      // it was.
      merged["selected"] = key ? Json(*key) : member_or_null(doc, "selected");
      doc = std::move(merged);
    });
    pad_state_save(state);
    out["ok"] = true;
    out["last"] = next;
    out["selected"] = next["selected"];
    return out;
  }
  // Reached when the test gave no rows. The document stays untouched, and the worker's error is
  // preferred over the general message.
  const Json doc = pad_devices_json(state);
  const Json error = member_or_null(result, "error");
  out["ok"] = false;
  out["msg"] = norvane::json_truthy(error) ? py_str(error) : std::string(kNoController);
  out["last"] = norvane::json_truthy(doc) ? doc : Json(nullptr);
  return out;
}

Json handle_pad_select_post(PadState& state, const Json& body) {
  const Json key_value = member_or_null(body, "key");
  const std::string key = norvane::json_truthy(key_value) ? py_str(key_value) : std::string();
  // An empty key clears the selection to null. The key is not required to have a measured row, so
  // a pad can be chosen before it is tested.
  const Json doc =
      pad_state_edit(state, [&](Json& stored) { stored["selected"] = key.empty() ? Json(nullptr) : Json(key); });
  pad_state_save(state);
  std::string msg = "Control elegido: mídelo para que el input lag use su frecuencia real.";
  // After the selection is cleared this can still find a pad, because the first rated row then
  // serves as the default.
  if (const auto device = selected_measured_device(doc))
    msg = norvane::fill_placeholders("Input lag con {} ({} Hz).",
                                     {py_str(member_or_null(*device, "name")), py_str(member_or_null(*device, "hz"))});
  Json out = Json::object();
  out["ok"] = true;
  out["selected"] = doc["selected"];
  out["msg"] = msg;
  return out;
}

namespace {

// {name, device, hz, primary} of a summary's monitor: `hz` when truthy, else `max_hz`.
Json reduced_monitor(const Json& m) {
  Json out = Json::object();
  out["name"] = member_or_null(m, "name");
  out["device"] = member_or_null(m, "device");
  const Json hz = member_or_null(m, "hz");
  out["hz"] = norvane::json_truthy(hz) ? hz : member_or_null(m, "max_hz");
  out["primary"] = member_or_null(m, "primary");
  return out;
}

// A summary without a monitor list gives an empty vector, which makes monitor_panel_info try its
// next source.
std::vector<Json> monitors_of(const Json& summary) {
  std::vector<Json> out;
  const Json list = member_or_null(summary, "monitors");
  if (list.is_array())
    for (const auto& m : list) out.push_back(reduced_monitor(m));
  return out;
}

std::string cache_key(const std::optional<std::string>& device, std::optional<double> hint, bool summary) {
  // Rounding lets nearly equal hints share an estimate: 143.98 and 144 both become 144, and an
  // absent hint counts as 0.
  const double rounded = hint && *hint != 0 ? norvane::round_half_away(*hint) : 0.0;
  return norvane::fill_placeholders("{}|{}|{}", {device.value_or(""), std::to_string(norvane::saturate_i64(rounded)),
                                                 summary ? "1" : "0"});
}

}  // namespace

void clear_panel_cache(PadState& state) {
  std::lock_guard lock(state.panel_lock);
  state.panel_cache.reset();
}

// Estimates the delay of one monitor, reusing the last answer for up to 30 seconds. The cache
// holds a single entry, valid only for the same device, rounded hint and inventory version.
Json monitor_panel_info(PadState& state, const std::optional<std::string>& device, std::optional<double> hz_hint) {
  bool summary = false;
  Json summary_copy;
  std::uint64_t version = 0;
  if (state.engine) {
    std::lock_guard lock(state.engine->inventory_lock);
    const Json list = member_or_null(state.engine->inventory, "monitors");
    summary = list.is_array() && !list.empty();
    // The copy and its version are read in one hold of the lock, so the cached estimate is tied to
    // the summary it came from.
    summary_copy = state.engine->inventory;
    version = state.engine->inventory_version;
  }
  const std::string key = cache_key(device, hz_hint, summary);
  const double now = norvane::now_unix_secs();
  {
    std::lock_guard lock(state.panel_lock);
    // A new summary stored since the estimate was made empties the cache, as a panel choice does.
    if (state.panel_cache && state.panel_cache->inventory_version == version && state.panel_cache->key == key &&
        now - state.panel_cache->time < kPanelCacheSecs)
      return state.panel_cache->info;
  }
  // Sources are tried in order, each only if the one before gave no monitors: the engine's
  // summary, the saved file, then the live display modes.
  std::vector<Json> monitors = monitors_of(summary_copy);
  if (monitors.empty()) {
    if (auto saved = norvane::read_json_file(norvane::data_dir() / "equipo_guardado.json")) monitors = monitors_of(*saved);
  }
  if (monitors.empty()) {
    const Json live = norvane::display_modes();
    for (const auto& m : live) {
      Json row = Json::object();
      // The live list uses other names: its adapter becomes the monitor name, and its name becomes
      // the device.
      row["name"] = member_or_null(m, "adapter");
      row["device"] = member_or_null(m, "name");
      row["hz"] = member_or_null(m, "hz");
      row["primary"] = member_or_null(m, "primary");
      monitors.push_back(std::move(row));
    }
  }
  // The requested device is preferred, then the primary monitor, then the first in the list.
  const Json* chosen = nullptr;
  if (device)
    for (const auto& m : monitors)
      if (member_or_null(m, "device") == Json(*device)) {
        chosen = &m;
        break;
      }
  if (!chosen)
    for (const auto& m : monitors)
      if (norvane::json_truthy(member_or_null(m, "primary"))) {
        chosen = &m;
        break;
      }
  if (!chosen && !monitors.empty()) chosen = &monitors.front();
  const Json monitor = chosen ? *chosen : Json::object();

  const Json name_value = member_or_null(monitor, "name");
  const std::optional<std::string> name =
      name_value.is_string() ? std::optional<std::string>(name_value.get<std::string>()) : std::nullopt;
  std::optional<std::string> manual;
  if (state.engine) {
    std::lock_guard lock(state.engine->settings_lock);
    // Manual panel types are stored by monitor name, so monitors with the same name share one
    // choice.
    const Json types = member_or_null(state.engine->settings, "panel_types");
    const Json stored = member_or_null(types, name.value_or("").c_str());
    if (stored.is_string()) manual = stored.get<std::string>();
  }
  const Json hz = member_or_null(monitor, "hz");
  // The monitor's own rate comes first, then the caller's hint, then 60 Hz; zero counts as
  // unknown.
  double rate = 60.0;
  if (hz.is_number() && hz.get<double>() != 0)
    rate = hz.get<double>();
  else if (hz_hint && *hz_hint != 0)
    rate = *hz_hint;
  Json info = panel_info(name, rate, manual);
  std::lock_guard lock(state.panel_lock);
  // Stored under the version read at the start. If the inventory changed in the meantime, the next
  // call sees a different version and computes afresh.
  state.panel_cache = PadState::PanelCache{key, now, version, info};
  return info;
}

// Stores or removes the manual panel type of a monitor and answers with the new estimate. Without
// an engine nothing is stored, and the estimate is made without a manual type.
Json handle_panel_post(PadState& state, const Json& body) {
  const Json name_value = member_or_null(body, "name");
  const Json type_value = member_or_null(body, "type");
  const std::string name = norvane::json_truthy(name_value) ? py_str(name_value) : std::string();
  const std::string type = norvane::json_truthy(type_value) ? py_str(type_value) : std::string();
  std::optional<std::string> stored;
  if (state.engine) {
    std::lock_guard lock(state.engine->settings_lock);
    Json& settings = state.engine->settings;
    Json types = member_or_null(settings, "panel_types");
    if (!types.is_object()) types = Json::object();
    // A type that is not a known panel key, including an empty one, removes the monitor's manual
    // choice.
    if (is_panel_key(type))
      types[name] = type;
    else
      types.erase(name);
    // Reading the entry back gives panel_info the stored state: the new type, or none after a
    // removal.
    const Json back = member_or_null(types, name.c_str());
    if (back.is_string()) stored = back.get<std::string>();
    if (!settings.is_object()) settings = Json::object();
    settings["panel_types"] = std::move(types);
    (void)save_record_json(norvane::path_from_utf8(state.engine->settings_path), settings);
  }
  // Must follow the settings change; otherwise an estimate made with the old type could be served
  // for up to 30 seconds.
  clear_panel_cache(state);
  const Json hz = member_or_null(body, "hz");
  const double rate = hz.is_number() && hz.get<double>() != 0 ? hz.get<double>() : 60.0;
  Json panel = panel_info(name, rate, stored);
  const Json ms = member_or_null(panel, "ms");
  const std::string msg = norvane::fill_placeholders(
      "{}: {} · ~{} ms del monitor.", {name.empty() ? std::string("Monitor") : name,
                                       py_str(member_or_null(panel, "type_label")),
                                       norvane::format_fixed(ms.is_number() ? ms.get<double>() : 0.0, 1)});
  Json out = Json::object();
  out["ok"] = true;
  out["panel"] = std::move(panel);
  out["msg"] = msg;
  return out;
}

// Registers the pad and panel routes. Each request looks up the published state anew, and one that
// finds none gets the unset answer.
void attach_padtest(AppContext& app) {
  auto& routes = *app.routes;
  routes.attach(Method::Get, "/api/pad", [](const RouteCall& c) {
    const auto state = pad_state();
    return state ? c.json(handle_pad_get(*state, c.url_flag("scan=1"))) : c.unset();
  });
  routes.attach(Method::Post, "/api/pad/test", [](const RouteCall& c) {
    const auto state = pad_state();
    return state ? c.json(handle_pad_test_post(*state, c.body)) : c.unset();
  });
  routes.attach(Method::Post, "/api/pad/select", [](const RouteCall& c) {
    const auto state = pad_state();
    return state ? c.json(handle_pad_select_post(*state, c.body)) : c.unset();
  });
  routes.attach(Method::Post, "/api/panel", [](const RouteCall& c) {
    const auto state = pad_state();
    return state ? c.json(handle_panel_post(*state, c.body)) : c.unset();
  });
}

}  // namespace tervalune
