// File operations on Windows: GetFullPathNameW, CopyFileW, MoveFileExW, a delete that takes a
// reparse point (junction or symbolic link) for itself and never descends into it, and
// GetFileInformationByHandle(Ex) for a file's stamp.
#include <windows.h>

#include <string>

#include "norvane-core/files/files.h"
#include "norvane-core/system/uniquehandle_win.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

std::error_code win_error(DWORD code) { return std::error_code(static_cast<int>(code), std::system_category()); }
std::error_code last_error() { return win_error(GetLastError()); }

std::error_code remove_entry(const fs::path& path, DWORD attrs) {
  // Read-only files and folders refuse deletion until the attribute goes.
  if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(path.c_str()) ? std::error_code() : last_error();
  std::error_code first;
  if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW fd{};
    HANDLE h = FindFirstFileW((path / L"*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring_view name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::error_code ec = remove_entry(path / fd.cFileName, fd.dwFileAttributes);
        if (ec && !first) first = ec;
      } while (FindNextFileW(h, &fd));
      FindClose(h);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      first = last_error();
    }
  }
  if (!RemoveDirectoryW(path.c_str()) && !first) first = last_error();
  return first;
}

}  // namespace

std::optional<fs::path> full_path_name(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      // A separator the argument ended with goes (the same folder, named as on Linux); a root
      // keeps its own.
      while (buf.size() > 1 && (buf.back() == L'\\' || buf.back() == L'/') &&
             fs::path(buf) != fs::path(buf).root_path())
        buf.pop_back();
      return fs::path(buf);
    }
    buf.resize(n);
  }
}

std::error_code copy_file_replacing(const fs::path& from, const fs::path& to) {
  return CopyFileW(from.c_str(), to.c_str(), FALSE) ? std::error_code() : last_error();
}

std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? std::error_code() : last_error();
}

std::error_code remove_tree(const fs::path& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? std::error_code() : win_error(err);
  }
  return remove_entry(path, attrs);
}

std::error_code remove_file(const fs::path& path) {
  return DeleteFileW(path.c_str()) ? std::error_code() : last_error();
}

bool is_access_denied(const std::error_code& ec) {
  return ec.category() == std::system_category() && ec.value() == ERROR_ACCESS_DENIED;
}

std::error_code access_denied_error() { return win_error(ERROR_ACCESS_DENIED); }

bool is_file_in_use(const std::error_code& ec) {
  return ec.category() == std::system_category() &&
         (ec.value() == ERROR_SHARING_VIOLATION || ec.value() == ERROR_LOCK_VIOLATION);
}

std::error_code file_in_use_error() { return win_error(ERROR_SHARING_VIOLATION); }

std::error_code file_not_found_error() { return win_error(ERROR_FILE_NOT_FOUND); }

std::error_code make_executable(const fs::path&) { return {}; }

std::string executable_file_name(std::string_view stem) { return std::string(stem) + ".exe"; }

std::optional<FileStamp> file_stamp(const fs::path& path) {
  // Only attributes are asked for, with every kind of sharing, so a file in use still answers;
  // backup semantics lets a folder open too; a named pipe's server may only learn who asked.
  UniqueHandle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!h) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  const bool ok = GetFileInformationByHandle(h.get(), &info) &&
                  GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic);
  h.reset();
  if (!ok) return std::nullopt;
  auto join = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
  return FileStamp{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                   join(info.nFileSizeHigh, info.nFileSizeLow), basic.LastWriteTime.QuadPart,
                   basic.ChangeTime.QuadPart};
}

}  // namespace norvane
