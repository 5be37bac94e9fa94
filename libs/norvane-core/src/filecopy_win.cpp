/*
 * Copies the file, reads the source's times by path and stamps them on the target through a
 * short-lived handle. Stamping comes last because it needs the target to exist, so an error there
 * leaves the new contents in place.
 */
#include <windows.h>

#include "datadir.h"
#include "filecopy.h"
#include "widetext_win.h"

namespace norvane {

namespace {
// All bits set is no real time to SetFileTime but an instruction about later updates through the
// handle, so it must not be passed on as a value.
bool usable(const FILETIME& t) {
  const bool zero = t.dwLowDateTime == 0 && t.dwHighDateTime == 0;
  const bool all_set = t.dwLowDateTime == 0xFFFFFFFFu && t.dwHighDateTime == 0xFFFFFFFFu;
  return !zero && !all_set;
}
}  // namespace

std::expected<void, std::string> copy_file_keep_times(std::string_view from, std::string_view to) {
  const std::wstring src = wide_string(from);
  const std::wstring dst = wide_string(to);
  if (!CopyFileW(src.c_str(), dst.c_str(), FALSE)) return std::unexpected(system_error_text(static_cast<int>(GetLastError())));
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!GetFileAttributesExW(src.c_str(), GetFileExInfoStandard, &info))
    return std::unexpected(system_error_text(static_cast<int>(GetLastError())));
  if (!usable(info.ftLastAccessTime) || !usable(info.ftLastWriteTime))
    return std::unexpected(system_error_text(ERROR_INVALID_PARAMETER));
  HANDLE h = CreateFileW(dst.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(system_error_text(static_cast<int>(GetLastError())));
  // The null argument is the creation time, which is left as it is.
  const BOOL ok = SetFileTime(h, nullptr, &info.ftLastAccessTime, &info.ftLastWriteTime);
  // Saved before CloseHandle, which could overwrite the thread's last error.
  const DWORD err = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (!ok) return std::unexpected(system_error_text(static_cast<int>(err)));
  return {};
}

}  // namespace norvane
