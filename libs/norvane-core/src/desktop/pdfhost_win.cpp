// Windows: Microsoft Edge in its two installation folders, the Downloads known folder, and
// Explorer by full path from the system folder.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "norvane-core/desktop/pdfhost.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/uniquehandle_win.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace fs = std::filesystem;

std::optional<fs::path> find_pdf_browser() {
  // The order matters: the first path that exists is returned, so the 32-bit program folder wins
  // when both hold a copy.
  for (const char* pattern : {"%ProgramFiles(x86)%\\Microsoft\\Edge\\Application\\msedge.exe",
                              "%ProgramFiles%\\Microsoft\\Edge\\Application\\msedge.exe"}) {
    const fs::path candidate = path_from_utf8(expand_env_vars(pattern));
    std::error_code ec;
    // Looks at the entry itself without following a link; an error gives a status that does not
    // count as existing.
    if (fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> pdf_browser_extra_args() { return {}; }

std::optional<fs::path> platform_downloads_known_folder() {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path))) {
    // The buffer has to be released even when the call fails; CoTaskMemFree accepts null.
    CoTaskMemFree(path);
    return std::nullopt;
  }
  // Copies the text, so the shell's buffer can be freed straight away.
  const fs::path folder(path);
  CoTaskMemFree(path);
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return folder;
  return std::nullopt;
}

// The tail is appended as it stands, so the caller must already have quoted any path in it. A
// failed start is not reported.
void reveal_in_file_manager(const std::string& command_tail) {
  const std::string explorer = expand_env_vars("%SystemRoot%\\explorer.exe");
  std::u16string line = to_wide(quote_windows_arg(explorer) + " " + command_tail);
  std::u16string program = to_wide(explorer);
  // to_wide keeps a terminating 0 unit.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The casts work because wchar_t is 16 bits wide on Windows, like char16_t. The command line
  // must be writable.
  if (CreateProcessW(reinterpret_cast<LPCWSTR>(program.c_str()), reinterpret_cast<LPWSTR>(line.data()), nullptr, nullptr,
                     FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    // Closing both handles leaves Explorer running.
    const UniqueHandle thread(pi.hThread), process(pi.hProcess);
  }
}

std::vector<std::string> file_manager_requests_for_tests() { return {}; }

}  // namespace norvane
