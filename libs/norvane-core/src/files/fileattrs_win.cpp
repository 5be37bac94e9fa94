/*
 * Reads and changes a file's read-only attribute by path, handing back the system's error text
 * when a call fails.
 */
#include <windows.h>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/fileattrs.h"
#include "norvane-core/text/widetext_win.h"

namespace norvane {

std::expected<bool, std::string> file_read_only(std::string_view path) {
  const DWORD attrs = GetFileAttributesW(wide_string(path).c_str());
  // The failure value has every bit set, so without this check a missing file would pass for
  // read-only.
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::unexpected(system_error_text(static_cast<int>(GetLastError())));
  return (attrs & FILE_ATTRIBUTE_READONLY) != 0;
}

std::expected<void, std::string> set_file_read_only(std::string_view path, bool read_only) {
  const std::wstring w = wide_string(path);
  const DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::unexpected(system_error_text(static_cast<int>(GetLastError())));
  // SetFileAttributesW replaces the settable attributes together, so the current ones are carried
  // over: hidden and read-only (0x3) becomes 0x2 when the flag is cleared.
  const DWORD wanted = read_only ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(w.c_str(), wanted)) return std::unexpected(system_error_text(static_cast<int>(GetLastError())));
  return {};
}

}  // namespace norvane
