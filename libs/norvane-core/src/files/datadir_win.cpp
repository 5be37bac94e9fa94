// Executable path, file replacement, appends, whole-file reads and folder listing on Windows.
#include <windows.h>

#include <algorithm>
#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-core/system/uniquehandle_win.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace norvane {

std::optional<fs::path> executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    if (buf.size() > 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::optional<double> file_modified_unix(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  // Seconds and the 100-ns remainder apart, so the fraction keeps its precision.
  constexpr std::uint64_t kEpoch = 116444736000000000ULL;
  if (ticks < kEpoch) return std::nullopt;
  const std::uint64_t since = ticks - kEpoch;
  return static_cast<double>(since / 10000000ULL) + static_cast<double>(since % 10000000ULL) / 1e7;
}

std::expected<void, std::string> replace_file(const fs::path& from, const fs::path& to) {
  // A reader (the program's own, an antivirus, the indexer) that has the target open for a moment
  // makes the replacement fail with a sharing error; it is tried again for up to ten seconds.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD err = GetLastError();
    if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || attempt == 400)
      return std::unexpected(system_error_text(static_cast<int>(err)));
    Sleep(25);
  }
}

bool append_to_file(const fs::path& file, std::string_view bytes) {
  // Appends through FILE_APPEND_DATA are whole on Windows; the lock also keeps them whole where
  // the system emulates appends with a seek and a write.
  static std::mutex append_lock;
  std::lock_guard lock(append_lock);
  // A link at the log's name is opened as itself and never written through: the line is lost.
  // Other reparse points (a synced folder's placeholder) are opened the ordinary way.
  // A named pipe on the way may learn who opened it, never act as this process; only a file on a
  // disk is written.
  const auto open = [&](DWORD flags) {
    return CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | flags, nullptr);
  };
  UniqueHandle h(open(FILE_FLAG_OPEN_REPARSE_POINT));
  if (!h) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) return false;
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    h.reset();
    if (IsReparseTagNameSurrogate(tag.ReparseTag)) return false;
    h.reset(open(0));
    if (!h) return false;
  }
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  return ok && written == bytes.size();
}

bool read_file_pieces(const fs::path& path, const std::function<void(std::string_view)>& piece) {
  // Identification only for a named pipe's server; only a file on a disk is read (a folder does
  // not open without backup semantics).
  const UniqueHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!h || GetFileType(h.get()) != FILE_TYPE_DISK) return false;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return false;
    if (n == 0) return true;
    piece(std::string_view(buf, n));
  }
}

std::expected<std::vector<std::string>, std::string> list_dir_names(const fs::path& folder) {
  const std::wstring pattern = (folder / L"*").wstring();
  WIN32_FIND_DATAW fd{};
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
    return std::unexpected(system_error_text(static_cast<int>(err)));
  }
  std::vector<std::string> names;
  do {
    const std::wstring_view n = fd.cFileName;
    if (n == L"." || n == L"..") continue;
    names.push_back(from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(n.data()), n.size())));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return names;
}

std::string system_error_text(int code) {
  wchar_t* msg = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&msg), 0, nullptr);
  std::string text;
  if (n && msg) {
    text = from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(msg), n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  if (msg) LocalFree(msg);
  if (text.empty()) text = "error " + format_int(code);
  return text;
}

}  // namespace norvane
