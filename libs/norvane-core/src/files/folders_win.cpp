// Folder listings and metadata on Windows: FindFirstFileExW order and attributes, reparse tags for
// links and junctions, GetFileInformationByHandle for what a path leads to.
#include <windows.h>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/uniquehandle_win.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace {

std::wstring wide_path(std::string_view text) {
  const std::u16string w = to_wide(text);
  return std::wstring(w.begin(), w.end() - 1);  // without the terminating 0 unit
}

bool valid_utf16(const wchar_t* s) {
  for (; *s; ++s) {
    if (*s >= 0xD800 && *s <= 0xDBFF) {
      if (s[1] < 0xDC00 || s[1] > 0xDFFF) return false;
      ++s;
    } else if (*s >= 0xDC00 && *s <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// `tag` is the reparse tag when the entry is a reparse point and the tag is known.
EntryKind kind_of(DWORD attributes, DWORD tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag)) return EntryKind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
  return EntryKind::File;
}

std::int64_t unix_ticks(const FILETIME& ft) {
  const std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<std::int64_t>(t - kUnixEpochTicks);
}

std::uint64_t size_of(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

}  // namespace

std::filesystem::path native_path(std::string_view text) { return path_from_utf8(text); }

std::optional<std::vector<FolderEntry>> list_folder_entries(std::string_view folder) {
  if (folder.empty()) return std::nullopt;
  std::string pattern(folder);
  const char last = pattern.back();
  const bool drive = pattern.size() == 2 && pattern[1] == ':';
  pattern += last == '\\' || last == '/' || drive ? "*" : "\\*";
  WIN32_FIND_DATAW data{};
  HANDLE h = FindFirstFileExW(wide_path(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    // A drive root has no "." entry, so an empty one reports that nothing matched.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<FolderEntry>{};
    return std::nullopt;
  }
  std::vector<FolderEntry> out;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L".." || !valid_utf16(data.cFileName)) continue;
    out.push_back({from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size())),
                   kind_of(data.dwFileAttributes, data.dwReserved0)});
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return out;
}

std::optional<EntryInfo> entry_info(std::string_view path) {
  if (path.empty()) return std::nullopt;
  const std::wstring wide = wide_path(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  DWORD tag = 0;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && wide.find_first_of(L"*?") == std::wstring::npos) {
    // Only the listing reports the reparse tag that tells a link or junction from other kinds.
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (h != INVALID_HANDLE_VALUE) {
      tag = found.dwReserved0;
      FindClose(h);
    }
  }
  EntryInfo info;
  info.kind = kind_of(data.dwFileAttributes, tag);
  info.size = size_of(data.nFileSizeHigh, data.nFileSizeLow);
  info.mtime_ticks = unix_ticks(data.ftLastWriteTime);
  return info;
}

std::optional<EntryInfo> target_info(std::string_view path) {
  if (path.empty()) return std::nullopt;
  // Opening without FILE_FLAG_OPEN_REPARSE_POINT follows links and junctions; backup semantics
  // lets a folder open too. Only attributes are asked for, so a file in use still answers.
  UniqueHandle h(CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!h) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION data{};
  const bool ok = GetFileInformationByHandle(h.get(), &data);
  h.reset();
  if (!ok) return std::nullopt;
  EntryInfo info;
  info.kind = kind_of(data.dwFileAttributes, 0);
  info.size = size_of(data.nFileSizeHigh, data.nFileSizeLow);
  info.mtime_ticks = unix_ticks(data.ftLastWriteTime);
  return info;
}

std::expected<std::string, std::string> read_whole_file(std::string_view path) {
  // The game may hold its settings file open while it runs: every kind of sharing is allowed. A
  // named pipe on the way (the folders are the user's) may learn who opened it, never act as it.
  const UniqueHandle h(CreateFileW(wide_path(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!h) return std::unexpected(system_error_text(static_cast<int>(GetLastError())));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr))
      return std::unexpected(system_error_text(static_cast<int>(GetLastError())));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace norvane
