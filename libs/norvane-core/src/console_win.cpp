// Command line and standard output on Windows.
#include <windows.h>
#include <shellapi.h>

#include "console.h"
#include "text.h"

namespace norvane {

std::vector<std::string> command_line_args(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!argv) return args;
  for (int i = 1; i < n; ++i) {
    const std::wstring_view a = argv[i];
    args.push_back(from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(a.data()), a.size())));
  }
  LocalFree(argv);
  return args;
}

namespace {
void write_handle(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    // A desktop program has no console: borrow the parent's when it has one.
    AttachConsole(ATTACH_PARENT_PROCESS);
    h = GetStdHandle(which);
  }
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}
}  // namespace

void write_stdout(std::string_view text) { write_handle(STD_OUTPUT_HANDLE, text); }
void write_stderr(std::string_view text) { write_handle(STD_ERROR_HANDLE, text); }

}  // namespace norvane
