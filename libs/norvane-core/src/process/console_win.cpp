// Command line, standard output and the console's end events on Windows.
#include <windows.h>
#include <shellapi.h>

#include <mutex>

#include "norvane-core/process/console.h"
#include "norvane-core/text/text.h"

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

bool stdout_is_terminal() {
  // Only a console the process holds: a desktop program started from one has none of its own.
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR;
}

namespace {
std::function<void()>* g_interrupt_handler = nullptr;

BOOL WINAPI console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // The system calls this on a thread of its own; the handler runs there once.
  static std::once_flag once;
  std::call_once(once, [] { (*g_interrupt_handler)(); });
  return TRUE;
}
}  // namespace

void on_interrupt(std::function<void()> handler) {
  static std::once_flag once;
  std::call_once(once, [&] {
    g_interrupt_handler = new std::function<void()>(std::move(handler));  // kept for the process's life
    SetConsoleCtrlHandler(console_event, TRUE);
  });
}

}  // namespace norvane
