// The install's system pieces on Windows: the known folder Program Files, a folder made with its
// own list, and the running image read through the name the system keeps for its mapping (which
// follows a rename of the running file), checked again once the file is open.
#include <windows.h>

#include <psapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/installfiles.h"
#include "norvane-core/files/openflags_win.h"
#include "norvane-core/files/safefile.h"

namespace norvane {

namespace {

std::string last_error() { return system_error_text(static_cast<int>(GetLastError())); }

// The device name of the file behind this module's mapping ("\Device\HarddiskVolume3\…").
std::optional<std::wstring> mapped_image_name() {
  std::wstring name(1024, L'\0');
  for (;;) {
    const DWORD n = GetMappedFileNameW(GetCurrentProcess(), reinterpret_cast<void*>(&mapped_image_name), name.data(),
                                       static_cast<DWORD>(name.size()));
    if (n == 0) return std::nullopt;
    if (n < name.size() - 1) {
      name.resize(n);
      return name;
    }
    if (name.size() > 32768) return std::nullopt;
    name.resize(name.size() * 2);
  }
}

}  // namespace

DWORD own_image_open_flags() { return FILE_FLAG_SEQUENTIAL_SCAN | kIdentificationOnly; }

std::optional<std::filesystem::path> program_files_folder() {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &path))) {
    if (path) CoTaskMemFree(path);
    return std::nullopt;
  }
  std::filesystem::path out(path);
  CoTaskMemFree(path);
  return out;
}

std::expected<void, std::string> make_protected_folder(const std::filesystem::path& folder) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)", SDDL_REVISION_1, &sd, nullptr))
    return std::unexpected(last_error());
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const BOOL made = CreateDirectoryW(folder.c_str(), &sa);
  const DWORD err = GetLastError();
  LocalFree(sd);
  if (!made) return std::unexpected(system_error_text(static_cast<int>(err)));
  return {};
}

std::expected<void, std::string> make_install_folder(const std::filesystem::path& folder) {
  // No list of its own: it takes the one the protected folder passes down.
  if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return {};
  }
  return std::unexpected(system_error_text(static_cast<int>(err)));
}

std::expected<void, std::string> write_install_file(const std::filesystem::path& file, std::string_view bytes, bool) {
  return create_file_durably(file, bytes);
}

void keep_new_entries_closed_to_others() {}

std::expected<std::string, std::string> read_own_executable() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto before = mapped_image_name();
    if (!before) return std::unexpected(last_error());
    // Opened without letting anyone rename or remove what was opened: once the mapping still
    // carries the same name afterwards, the file at that name is the running one.
    // Windows names the device (\Device\HarddiskVolume3\…); Wine gives the DOS devices' form
    // (\??\Z:\…), which the long-path prefix opens.
    const std::wstring global =
        before->starts_with(L"\\??\\") ? L"\\\\?\\" + before->substr(4) : L"\\\\?\\GLOBALROOT" + *before;
    HANDLE h = CreateFileW(global.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, own_image_open_flags(),
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    std::unique_ptr<void, decltype(&CloseHandle)> hold(h, &CloseHandle);
    const auto after = mapped_image_name();
    if (!after) return std::unexpected(last_error());
    if (*after != *before) continue;  // renamed in between: look again
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size) || size.QuadPart < 0 || size.QuadPart > (1LL << 31)) return std::unexpected(last_error());
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD got = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
      if (!ReadFile(h, bytes.data() + done, want, &got, nullptr)) return std::unexpected(last_error());
      if (got == 0) break;
      done += got;
    }
    if (done != bytes.size()) return std::unexpected(std::string("el archivo del programa cambió mientras se leía"));
    return bytes;
  }
  return std::unexpected(std::string("el archivo del programa cambió de nombre mientras se leía"));
}

}  // namespace norvane
