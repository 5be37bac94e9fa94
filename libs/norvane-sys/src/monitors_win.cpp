// Monitors on Windows: the display device list with each output's first monitor (asked with its
// device interface name), and the HDR state of the active paths of the display configuration.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "norvane-core/text/text.h"
#include "norvane-sys/monitors.h"

namespace norvane {

namespace {

// Stops at the first null or at the capacity, so a field filled to its last character is still
// read inside its array. The cast holds because wchar_t has 16 bits on Windows.
std::string fixed_wide(const wchar_t* text, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && text[n] != L'\0') ++n;
  return from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(text), n));
}

// The request header every device-information record starts with (20 bytes).
struct InfoHeader {
  std::uint32_t type;
  std::uint32_t size;
  LUID adapter;
  std::uint32_t id;
};
// The records are handed to the system as raw memory, so their layout must match byte for byte: 4
// + 4 + 8 + 4 = 20.
static_assert(sizeof(InfoHeader) == 20);
struct SourceName {  // request type 1
  InfoHeader header;
  wchar_t gdi_name[32];
};
// 20 bytes of header and 32 characters of 2 bytes each.
static_assert(sizeof(SourceName) == 84);
struct AdvancedColor {  // request type 9
  InfoHeader header;
  std::uint32_t value;
  std::uint32_t encoding;
  std::uint32_t bits;
};
static_assert(sizeof(AdvancedColor) == 32);

}  // namespace

std::vector<MonitorOutput> monitor_outputs() {
  std::vector<MonitorOutput> out;
  for (DWORD i = 0;; ++i) {
    DISPLAY_DEVICEW dev{};
    // The call needs the structure size filled in beforehand, here and for the monitor below.
    dev.cb = sizeof dev;
    if (!EnumDisplayDevicesW(nullptr, i, &dev, 0)) break;
    if (!(dev.StateFlags & 0x1)) continue;
    DISPLAY_DEVICEW mon{};
    mon.cb = sizeof mon;
    // Index 0 asks for the first monitor only. An output without one is left out and the loop goes
    // on to the next adapter.
    if (!EnumDisplayDevicesW(dev.DeviceName, 0, &mon, 0x1)) continue;
    MonitorOutput m;
    m.device = fixed_wide(dev.DeviceName, 32);
    m.primary = (dev.StateFlags & 0x4) != 0;
    m.description = fixed_wide(mon.DeviceString, 128);
    m.interface_path = fixed_wide(mon.DeviceID, 128);
    out.push_back(std::move(m));
  }
  return out;
}

// A missing key means the state could not be read, not that HDR is off: a failed query gives an
// empty map, and a failed path is skipped alone.
std::map<std::string, bool> hdr_states() {
  std::map<std::string, bool> out;
  UINT32 path_count = 0, mode_count = 0;
  if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) != ERROR_SUCCESS) return out;
  std::vector<DISPLAYCONFIG_PATH_INFO> paths(path_count);
  std::vector<DISPLAYCONFIG_MODE_INFO> modes(mode_count);
  // If the displays change between the sizing call and this one, the buffers can be too small; the
  // query then fails and the map stays empty.
  if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count, modes.data(), nullptr) !=
      ERROR_SUCCESS)
    return out;
  // The query writes back how many paths it filled, so the blank entries at the tail are dropped
  // before the loop.
  paths.resize(path_count);
  for (const auto& p : paths) {
    SourceName source{};
    // The name belongs to the source side of the path and the colour state to its target side, so
    // each request carries a different id.
    source.header = {1, sizeof source, p.sourceInfo.adapterId, p.sourceInfo.id};
    AdvancedColor color{};
    color.header = {9, sizeof color, p.targetInfo.adapterId, p.targetInfo.id};
    if (DisplayConfigGetDeviceInfo(reinterpret_cast<DISPLAYCONFIG_DEVICE_INFO_HEADER*>(&source)) != ERROR_SUCCESS)
      continue;
    if (DisplayConfigGetDeviceInfo(reinterpret_cast<DISPLAYCONFIG_DEVICE_INFO_HEADER*>(&color)) != ERROR_SUCCESS)
      continue;
    // The key has the same form as the device field of monitor_outputs, so the two results can be
    // joined. Paths sharing a source share a key, and the last one read stays.
    out[fixed_wide(source.gdi_name, 32)] = (color.value & 0x2) != 0;
  }
  return out;
}

}  // namespace norvane
