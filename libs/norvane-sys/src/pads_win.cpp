// Windows: SetupAPI lists the USB hubs and the HID devices, the hub IOCTLs give each port's device
// with its endpoint descriptors, XInput gives the slots, HID reads the reports and winmm sets the
// timer resolution. The four libraries are loaded from the system folder on first use, each table
// once per process and either complete or absent, so the program runs where one is missing.
#include <windows.h>
// The system headers below only give the record layouts the byte readers are checked against;
// every function is called through the tables loaded at run time.
#include <winioctl.h>
#include <hidsdi.h>
#include <hidpi.h>
#include <setupapi.h>
#include <usbioctl.h>
#include <xinput.h>

#include <cstddef>
#include <mutex>

#include "norvane-core/process/dynlib.h"
#include "norvane-core/system/uniquehandle_win.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/widetext_win.h"
#include "norvane-sys/pads.h"

namespace norvane {

// The byte readers' layouts, as the system headers define them.
static_assert(IOCTL_USB_GET_NODE_INFORMATION == 0x220408);
static_assert(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX == 0x220448);
static_assert(sizeof(USB_NODE_INFORMATION) == kHubNodeInfoRecordSize);
// The buffer may be larger than the record but never smaller, because read_hub hands the whole
// buffer to the hub IOCTL as both input and output.
static_assert(kHubNodeInfoRecordSize <= kHubNodeInfoBufferSize);
static_assert(offsetof(USB_NODE_INFORMATION, u.HubInformation.HubDescriptor.bNumberOfPorts) == kHubNodeInfoPortsOffset);
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION_EX) == kConnInfoHeadSize);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, DeviceDescriptor.idVendor) == kConnInfoVendorOffset);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, DeviceDescriptor.idProduct) == kConnInfoProductOffset);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, Speed) == kConnInfoSpeedOffset);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, NumberOfOpenPipes) == kConnInfoOpenPipesOffset);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, ConnectionStatus) == kConnInfoStatusOffset);
// The pipe list starts exactly where the fixed head ends, so pipe i lies at kConnInfoHeadSize + i
// * kConnInfoPipeSize in the reply. The three offsets below are relative to that start.
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, PipeList) == kConnInfoHeadSize);
static_assert(sizeof(USB_PIPE_INFO) == kConnInfoPipeSize);
static_assert(offsetof(USB_PIPE_INFO, EndpointDescriptor.bEndpointAddress) == kPipeAddressOffset);
static_assert(offsetof(USB_PIPE_INFO, EndpointDescriptor.bmAttributes) == kPipeAttributesOffset);
static_assert(offsetof(USB_PIPE_INFO, EndpointDescriptor.bInterval) == kPipeIntervalOffset);
static_assert(DeviceConnected == kUsbDeviceConnected);
static_assert(UsbLowSpeed == kUsbLowSpeed && UsbFullSpeed == kUsbFullSpeed && UsbHighSpeed == kUsbHighSpeed);
static_assert(sizeof(XINPUT_STATE) == kXInputStateSize && offsetof(XINPUT_STATE, dwPacketNumber) == 0);
static_assert(sizeof(XINPUT_CAPABILITIES) == kXInputCapsSize);
static_assert(offsetof(XINPUT_CAPABILITIES, Flags) == kXInputCapsFlagsOffset);
static_assert(XINPUT_CAPS_WIRELESS == kXInputCapsWireless);
static_assert(sizeof(HIDD_ATTRIBUTES) == kHidAttributesSize);
static_assert(offsetof(HIDD_ATTRIBUTES, VendorID) == kHidAttributesVendorOffset);
static_assert(offsetof(HIDD_ATTRIBUTES, ProductID) == kHidAttributesProductOffset);
// These two sizes hold for the 64-bit layouts only; a 32-bit build has 28 and 6 and stops here.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32 && sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8);

namespace {

using GetHidGuidFn = void(WINAPI*)(GUID*);
using GetAttributesFn = BOOLEAN(WINAPI*)(HANDLE, void*);
using GetPreparsedDataFn = BOOLEAN(WINAPI*)(HANDLE, PHIDP_PREPARSED_DATA*);
using GetCapsFn = NTSTATUS(WINAPI*)(PHIDP_PREPARSED_DATA, PHIDP_CAPS);
using FreePreparsedDataFn = BOOLEAN(WINAPI*)(PHIDP_PREPARSED_DATA);
using GetProductStringFn = BOOLEAN(WINAPI*)(HANDLE, PVOID, ULONG);
using SetNumInputBuffersFn = BOOLEAN(WINAPI*)(HANDLE, ULONG);
using GetClassDevsFn = HDEVINFO(WINAPI*)(const GUID*, PCWSTR, HWND, DWORD);
using EnumInterfacesFn = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA);
using GetInterfaceDetailFn = BOOL(WINAPI*)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_W,
                                           DWORD, PDWORD, PSP_DEVINFO_DATA);
using DestroyInfoListFn = BOOL(WINAPI*)(HDEVINFO);
using XInputGetStateFn = DWORD(WINAPI*)(DWORD, void*);
using XInputCapsExFn = DWORD(WINAPI*)(DWORD, DWORD, DWORD, void*);
using TimePeriodFn = UINT(WINAPI*)(UINT);

// Filled by load_hid_api with all seven functions or not handed out at all, so users call through
// it without null tests. What get_preparsed_data returns has to go back through
// free_preparsed_data.
struct HidApi {
  GetHidGuidFn get_hid_guid;
  GetAttributesFn get_attributes;
  GetPreparsedDataFn get_preparsed_data;
  GetCapsFn get_caps;
  FreePreparsedDataFn free_preparsed_data;
  GetProductStringFn get_product_string;
  SetNumInputBuffersFn set_num_input_buffers;
};

// A set obtained from get_class_devs stays allocated until destroy_info_list gets it.
struct SetupApi {
  GetClassDevsFn get_class_devs;
  EnumInterfacesFn enum_interfaces;
  GetInterfaceDetailFn get_interface_detail;
  DestroyInfoListFn destroy_info_list;
};

// Unlike the other tables this one may be handed out incomplete: get_state is present, but caps_ex
// has to be tested before a call, as xinput_ids does.
struct XInputApi {
  XInputGetStateFn get_state;
  XInputCapsExFn caps_ex;  // export 108; null where the library lacks it
};

struct TimerApi {
  TimePeriodFn begin_period;
  TimePeriodFn end_period;
};

constexpr WORD kXInputCapsExOrdinal = 108;
// Restricts the list to interfaces of devices plugged in now. The second flag is needed because
// the GUIDs passed with it name interface classes, not setup classes.
constexpr DWORD kPresentInterfaces = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;  // 0x12
// The HID parser's success code is not zero, so comparing its result with 0 would reject good
// answers.
constexpr NTSTATUS kHidpStatusSuccess = 0x00110000;
// Reports the HID driver queues for one open handle before the oldest are lost. At 1000 reports a
// second, 512 of them cover about half a second in which the reading thread does not run.
constexpr ULONG kHidInputBuffers = 512;
const GUID kUsbHubInterface = {0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};

// A function's address by name; a name that cannot be a NUL-terminated text counts as not found.
std::optional<void*> get_proc_address_str(void* module, std::string_view name) {
  if (!module || name.find('\0') != std::string_view::npos) return std::nullopt;
  void* p = system_library_loader().library_symbol(module, name);
  if (!p) return std::nullopt;
  return p;
}

// Leaves `out` untouched when the name is missing. Callers chain calls with &&, so the first miss
// ends the search and load_table discards the half-filled table.
template <typename Fn>
bool find(void* module, std::string_view name, Fn& out) {
  const auto p = get_proc_address_str(module, name);
  if (!p) return false;
  out = reinterpret_cast<Fn>(*p);
  return true;
}

// One table from one system library: complete when `fill` finds every function, else absent.
template <typename Api, typename Fill>
std::optional<Api> load_table(const char* library, Fill fill) {
  // The module is not released here: the function pointers kept in the static tables point into
  // it.
  void* m = system_library_loader().load_system_library(library);
  Api a{};
  if (!m || !fill(m, a)) return std::nullopt;
  return a;
}

// The local static runs the search once, even when several threads make the first call together. A
// failure is kept as well, so a missing library is not looked for again. The other loaders below
// work the same way.
const HidApi* load_hid_api() {
  static const std::optional<HidApi> api = load_table<HidApi>("hid.dll", [](void* m, HidApi& a) {
    return find(m, "HidD_GetHidGuid", a.get_hid_guid) && find(m, "HidD_GetAttributes", a.get_attributes) &&
           find(m, "HidD_GetPreparsedData", a.get_preparsed_data) && find(m, "HidP_GetCaps", a.get_caps) &&
           find(m, "HidD_FreePreparsedData", a.free_preparsed_data) &&
           find(m, "HidD_GetProductString", a.get_product_string) &&
           find(m, "HidD_SetNumInputBuffers", a.set_num_input_buffers);
  });
  return api ? &*api : nullptr;
}

const SetupApi* load_setupapi_api() {
  static const std::optional<SetupApi> api = load_table<SetupApi>("setupapi.dll", [](void* m, SetupApi& a) {
    return find(m, "SetupDiGetClassDevsW", a.get_class_devs) &&
           find(m, "SetupDiEnumDeviceInterfaces", a.enum_interfaces) &&
           find(m, "SetupDiGetDeviceInterfaceDetailW", a.get_interface_detail) &&
           find(m, "SetupDiDestroyDeviceInfoList", a.destroy_info_list);
  });
  return api ? &*api : nullptr;
}

const XInputApi* load_xinput_api() {
  static const std::optional<XInputApi> api = []() -> std::optional<XInputApi> {
    // The first library that loads and has XInputGetState wins. One without it is passed over,
    // while a missing caps_ex does not disqualify a library and only leaves xinput_ids without an
    // answer.
    for (const char* name : {"xinput1_4", "xinput1_3", "xinput9_1_0"}) {
      void* m = system_library_loader().load_system_library(name);
      if (!m) continue;
      XInputApi a{};
      if (!find(m, "XInputGetState", a.get_state)) continue;
      // find() looks up names only, so this export is requested by its number directly.
      a.caps_ex = reinterpret_cast<XInputCapsExFn>(
          reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m), MAKEINTRESOURCEA(kXInputCapsExOrdinal))));
      return a;
    }
    return std::nullopt;
  }();
  return api ? &*api : nullptr;
}

const TimerApi* load_winmm_timer_api() {
  static const std::optional<TimerApi> api = load_table<TimerApi>("winmm.dll", [](void* m, TimerApi& a) {
    return find(m, "timeBeginPeriod", a.begin_period) && find(m, "timeEndPeriod", a.end_period);
  });
  return api ? &*api : nullptr;
}

// Gives the device paths that open_path can open, for one interface class. The result is empty
// when setupapi.dll is missing, when the set cannot be made and when no device is present; callers
// cannot tell these apart.
std::vector<std::string> list_device_interface_paths(const GUID& cls) {
  std::vector<std::string> paths;
  const SetupApi* api = load_setupapi_api();
  if (!api) return paths;
  HDEVINFO set = api->get_class_devs(&cls, nullptr, nullptr, kPresentInterfaces);
  if (set == INVALID_HANDLE_VALUE || set == nullptr) return paths;
  // Enumeration normally ends when enum_interfaces fails after the last entry. The limit bounds
  // the loop, so interfaces past the 256th are not listed.
  for (DWORD i = 0; i < 256; ++i) {
    SP_DEVICE_INTERFACE_DATA data{};
    // SetupAPI checks cbSize to recognise the structure's version and refuses the call if it is
    // not set.
    data.cbSize = sizeof data;
    if (!api->enum_interfaces(set, nullptr, &cls, i, &data)) break;
    DWORD need = 0;
    // Called without a buffer just to learn the size, so it is expected to fail and its result is
    // ignored. If `need` stays 0, this one entry is skipped and the rest still go on.
    api->get_interface_detail(set, &data, nullptr, 0, &need, nullptr);
    if (need == 0) continue;
    // Eight-byte units give the record its alignment, and the size is rounded up with one unit to
    // spare: for need = 150 that is 157 / 8 + 1 = 20 units, or 160 bytes.
    std::vector<std::uint64_t> storage((need + 7) / 8 + 1, 0);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
    // This is the size of the fixed structure, not of the buffer; the buffer's size travels
    // separately as `need`.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!api->get_interface_detail(set, &data, detail, need, nullptr, nullptr)) continue;
    // Bounds the search for the terminator to what was returned. With need = 150 and the path at
    // offset 4, that is 146 / 2 = 73 units.
    const std::size_t max_units = (need - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
    const auto* w = reinterpret_cast<const char16_t*>(detail->DevicePath);
    std::size_t n = 0;
    while (n < max_units && w[n] != 0) ++n;
    paths.push_back(from_wide(std::u16string_view(w, n)));
  }
  api->destroy_info_list(set);
  return paths;
}

// The caller owns the handle, which is INVALID_HANDLE_VALUE on failure. Sharing both ways lets
// other programs keep the device open. No overlapped flag is given, so ReadFile on the handle
// blocks, which HidReader depends on. An access of 0 still permits queries.
HANDLE open_path(const std::string& path, DWORD access) {
  const std::wstring w = wide_string(path);
  return CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Appends the devices on one hub's ports to `out`. A hub that does not open adds nothing and does
// not disturb what earlier hubs added.
void read_hub(const std::string& path, std::vector<UsbPortDevice>& out) {
  const UniqueHandle hub(open_path(path, GENERIC_WRITE));
  if (!hub) return;
  alignas(8) std::uint8_t node[kHubNodeInfoBufferSize] = {};
  DWORD got = 0;
  const bool node_ok = DeviceIoControl(hub.get(), IOCTL_USB_GET_NODE_INFORMATION, node, sizeof node, node, sizeof node,
                                       &got, nullptr) != 0;
  // When the query fails, the port count is left to hub_port_count's answer for "no data", and the
  // loop below probes that many ports.
  const int ports = node_ok ? hub_port_count(std::span<const std::uint8_t>(node)) : hub_port_count(std::nullopt);
  // USB ports are numbered from 1, so a hub with 4 ports is asked for 1, 2, 3 and 4.
  for (int port = 1; port <= ports; ++port) {
    // The same bytes carry the port number in and the reply out, so each port needs a freshly
    // built request.
    std::vector<std::uint8_t> conn = connection_info_request(static_cast<std::uint32_t>(port));
    if (!DeviceIoControl(hub.get(), IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, conn.data(),
                         static_cast<DWORD>(conn.size()), conn.data(), static_cast<DWORD>(conn.size()), &got,
                         nullptr)) {
      continue;
    }
    if (auto d = parse_connection_info(conn)) out.push_back(std::move(*d));
  }
}

// Gives nothing if the device cannot be opened or its ids or parsed report data cannot be had.
// Failing capabilities or a failing product name only leave those fields at their defaults.
std::optional<HidControllerInfo> read_hid(const HidApi& api, const std::string& path) {
  // Opened with no read or write access, which is enough for these queries and also works on
  // devices such as keyboards that Windows refuses to open for reading.
  const UniqueHandle h(open_path(path, 0));
  if (!h) return std::nullopt;
  HidControllerInfo info;
  info.path = path;
  std::vector<std::uint8_t> attributes = hid_attributes_request();
  PHIDP_PREPARSED_DATA pre = nullptr;
  // The order matters for cleanup: the preparsed data is requested last, so a return here leaves
  // nothing to free.
  if (!api.get_attributes(h.get(), attributes.data()) || !api.get_preparsed_data(h.get(), &pre)) return std::nullopt;
  const HidIds ids = parse_hid_attributes(attributes);
  info.vid = ids.vid;
  info.pid = ids.pid;
  HIDP_CAPS caps{};
  if (api.get_caps(pre, &caps) == kHidpStatusSuccess) {
    info.usage_page = caps.UsagePage;
    info.usage = caps.Usage;
    info.input_report_len = caps.InputReportByteLength;
  }
  // Reached whether or not get_caps succeeded; a return added between the request and this line
  // would leak the data.
  api.free_preparsed_data(pre);
  char16_t name[128] = {};
  // The size is passed in bytes, 256 for the 128 units, as HidD_GetProductString expects.
  if (api.get_product_string(h.get(), name, sizeof name)) {
    std::size_t n = 0;
    while (n < 128 && name[n] != 0) ++n;
    info.product = from_wide(std::u16string_view(name, n));
  }
  return info;
}

// Owns the device handle. One thread sits in read_report while another calls cancel to get it out,
// so the object has to outlive that read.
class HidReader final : public PadReadPort {
 public:
  // A HID read fails if the buffer is shorter than the device's input report, report id byte
  // included. Lengths of 0 to 64 give 64 bytes, 65 gives 65 and 78 gives 78.
  HidReader(HANDLE h, std::uint16_t report_len) : h_(h), buf_(report_len >= 65 ? report_len : 64) {}
  // Blocks until a report arrives and tells only that it did; neither its bytes nor its length are
  // passed on. False means that the read failed or was cancelled.
  bool read_report() override {
    DWORD got = 0;
    return ReadFile(h_.get(), buf_.data(), static_cast<DWORD>(buf_.size()), &got, nullptr) != 0;
  }
  // Ends reads pending on the handle at this moment; a read_report begun afterwards blocks again.
  void cancel() override { CancelIoEx(h_.get(), nullptr); }

 private:
  UniqueHandle h_;
  std::vector<std::uint8_t> buf_;
};

struct WinPads final : PadSystem {
  std::vector<UsbPortDevice> usb_port_devices() override {
    std::vector<UsbPortDevice> out;
    // Each hub answers for its own ports alone, so the result is ordered by hub and then by port.
    for (const auto& hub : list_device_interface_paths(kUsbHubInterface)) read_hub(hub, out);
    return out;
  }

  bool xinput_present() override { return load_xinput_api() != nullptr; }

  // The packet number changes when the controller's state does, so comparing two calls shows
  // whether anything moved. No library, a slot outside 0 to 3 and an empty slot all give no value.
  std::optional<std::uint32_t> xinput_state(int slot) override {
    const XInputApi* api = load_xinput_api();
    if (!api || slot < 0 || slot > 3) return std::nullopt;
    alignas(4) std::uint8_t state[kXInputStateSize] = {};
    if (api->get_state(static_cast<DWORD>(slot), state) != 0) return std::nullopt;
    return xinput_packet_number(state);
  }

  std::optional<XInputIds> xinput_ids(int slot) override {
    const XInputApi* api = load_xinput_api();
    if (!api || !api->caps_ex || slot < 0 || slot > 3) return std::nullopt;
    alignas(4) std::uint8_t caps[kXInputCapsExSize] = {};
    if (api->caps_ex(1, static_cast<DWORD>(slot), 0, caps) != 0) return std::nullopt;
    return parse_xinput_caps_ex(caps);
  }

  bool hid_present() override { return load_hid_api() != nullptr; }

  // Lists every HID interface that can be queried, keyboards and mice included; choosing the
  // controllers by usage or ids is up to the caller.
  std::vector<HidControllerInfo> hid_devices() override {
    std::vector<HidControllerInfo> out;
    const HidApi* api = load_hid_api();
    if (!api) return out;
    GUID hid{};
    api->get_hid_guid(&hid);
    for (const auto& path : list_device_interface_paths(hid)) {
      if (auto info = read_hid(*api, path)) out.push_back(std::move(*info));
    }
    return out;
  }

  std::unique_ptr<PadReadPort> open_reader(const std::string& path, std::uint16_t input_report_len) override {
    HANDLE h = open_path(path, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // A longer queue is optional: if hid.dll is missing or the call is refused, the reader works
    // with the system's default length.
    if (const HidApi* api = load_hid_api()) api->set_num_input_buffers(h, kHidInputBuffers);
    // The reader takes over the handle and closes it when destroyed.
    return std::make_unique<HidReader>(h, input_report_len);
  }

  // Asks for 1 ms timer resolution. Windows expects a matching end call for each begin, so a
  // caller that got true owes one end_timer_period.
  bool begin_timer_period() override {
    const TimerApi* api = load_winmm_timer_api();
    if (!api) return false;
    api->begin_period(1);
    return true;
  }
  void end_timer_period() override {
    // The value has to equal the one given to begin_period, or the request is not withdrawn.
    if (const TimerApi* api = load_winmm_timer_api()) api->end_period(1);
  }
};

}  // namespace

PadSystem& system_pad_system() {
  static WinPads pads;
  return pads;
}

}  // namespace norvane
