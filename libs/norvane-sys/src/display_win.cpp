// Displays and DirectX adapters on Windows: the display devices attached to the desktop with
// their modes, and the adapter descriptions under HKLM\SOFTWARE\Microsoft\DirectX.
#include <windows.h>

#include <cstring>
#include <vector>

#include "norvane-core/text/text.h"
#include "norvane-sys/display.h"

namespace norvane {

namespace {

// Reads a fixed-size field that may be filled to the end without a terminator, so `capacity`
// bounds the scan.
std::string fixed_wide(const wchar_t* text, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && text[n] != L'\0') ++n;
  return from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(text), n));
}

// The value's type and bytes, or nothing when it cannot be read.
std::optional<std::pair<DWORD, std::string>> query_raw(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  // The first call, without a buffer, only learns the size.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size) + 2, '\0');
  // Only `size` bytes are offered, not the two spare ones. If the value grows between the calls,
  // the second fails and the result is nothing.
  DWORD got = size;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &got) != ERROR_SUCCESS)
    return std::nullopt;
  // Trimming to the bytes received matters to directx_adapters, which tells the identifier's width
  // from this length.
  bytes.resize(std::min<std::size_t>(bytes.size(), got));
  return std::pair{type, bytes};
}

std::optional<std::string> query_string(HKEY key, const wchar_t* name) {
  auto raw = query_raw(key, name);
  // REG_EXPAND_SZ text is returned as stored, with its %variables% unexpanded.
  if (!raw || (raw->first != REG_SZ && raw->first != REG_EXPAND_SZ)) return std::nullopt;
  std::u16string units;
  // Units are joined low byte first: 0x41 0x00 gives 'A'. An odd last byte is dropped, and a
  // missing terminator does no harm.
  for (std::size_t i = 0; i + 1 < raw->second.size(); i += 2) {
    const char16_t u = static_cast<char16_t>(static_cast<unsigned char>(raw->second[i]) |
                                             (static_cast<unsigned char>(raw->second[i + 1]) << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return trim_space(from_wide(units));
}

}  // namespace

Json display_modes() {
  Json out = Json::array();
  for (DWORD i = 0;; ++i) {
    DISPLAY_DEVICEW dev{};
    // Windows requires the structure's size to be set before the call, and likewise dmSize below.
    dev.cb = sizeof dev;
    if (!EnumDisplayDevicesW(nullptr, i, &dev, 0)) break;
    // Skips rather than stops, since attached devices may follow a detached one.
    if (!(dev.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsW(dev.DeviceName, ENUM_CURRENT_SETTINGS, &mode)) continue;
    const DisplayMode current{mode.dmPelsWidth, mode.dmPelsHeight, mode.dmDisplayFrequency};
    std::vector<DisplayMode> modes;
    // Mode numbers count up from 0 until the call fails, which ends the list.
    for (DWORD m = 0;; ++m) {
      DEVMODEW each{};
      each.dmSize = sizeof each;
      if (!EnumDisplaySettingsW(dev.DeviceName, m, &each)) break;
      modes.push_back({each.dmPelsWidth, each.dmPelsHeight, each.dmDisplayFrequency});
    }
    // 32 and 128 are the array lengths of these two fields in DISPLAY_DEVICEW.
    out.push_back(monitor_mode_json(fixed_wide(dev.DeviceName, 32), fixed_wide(dev.DeviceString, 128),
                                    (dev.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0, current, max_hz_at(current, modes)));
  }
  return out;
}

std::unordered_map<std::string, std::string> directx_adapters() {
  std::unordered_map<std::string, std::string> out;
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\DirectX", 0, KEY_READ, &root) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // Set anew each round because the call replaces it with the name's length; a stale short value
    // would make the next longer name fail and end the loop early.
    DWORD len = 256;
    if (RegEnumKeyExW(root, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY sub = nullptr;
    if (RegOpenKeyExW(root, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    const auto luid = query_raw(sub, L"AdapterLuid");
    const auto desc = query_string(sub, L"Description");
    // Closed before the checks, so none of the `continue` paths below leaks the key.
    RegCloseKey(sub);
    if (!luid || !desc || desc->empty()) continue;
    std::uint64_t value = 0;
    // Four bytes fill the low half only, so the key text starts with "0x00000000_"; eight bytes
    // are taken whole, and other lengths are skipped.
    if (luid->second.size() == 4) {
      std::uint32_t v32 = 0;
      std::memcpy(&v32, luid->second.data(), 4);
      value = v32;
    } else if (luid->second.size() == 8) {
      std::memcpy(&value, luid->second.data(), 8);
    } else {
      continue;
    }
    // If two subkeys carry the same identifier, the later description replaces the earlier.
    out[adapter_text(value)] = *desc;
  }
  RegCloseKey(root);
  return out;
}

}  // namespace norvane
