// Starting a program hidden and suspended, with a handle list where the system takes one.
#include "norvane-core/process/hiddenstart_win.h"

#include <vector>

namespace norvane {

// On success the caller owns both handles in the result and must resume the main thread, or the
// program never runs. The command line is not const because CreateProcessW may write into its
// buffer.
std::expected<PROCESS_INFORMATION, DWORD> start_hidden_suspended(std::wstring& command_line, HANDLE std_in,
                                                                 HANDLE std_out, HANDLE std_err,
                                                                 std::span<HANDLE> inherit) {
  SIZE_T attr_size = 0;
  // This call is expected to fail: it only reports how many bytes the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  const bool have_attrs = InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                          UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                                    inherit.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  // The size tells the system which of the two structures it gets, so it has to agree with
  // EXTENDED_STARTUPINFO_PRESENT below.
  si.StartupInfo.cb = have_attrs ? sizeof si : sizeof si.StartupInfo;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = std_in;
  si.StartupInfo.hStdOutput = std_out;
  si.StartupInfo.hStdError = std_err;
  if (have_attrs) si.lpAttributeList = attrs;

  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | (have_attrs ? EXTENDED_STARTUPINFO_PRESENT : 0);
  BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                &si.StartupInfo, &pi);
  DWORD start_err = started ? 0 : GetLastError();
  // A missing file or folder would fail the same way again, so only other errors are worth a
  // second try.
  if (!started && have_attrs && start_err != ERROR_FILE_NOT_FOUND && start_err != ERROR_PATH_NOT_FOUND) {
    // A system that refuses handle lists: start it the plain way.
    si.StartupInfo.cb = sizeof si.StartupInfo;
    // Without the extended flag the list is ignored, and the child inherits every inheritable
    // handle of this process.
    started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                             nullptr, nullptr, &si.StartupInfo, &pi);
    if (!started) start_err = GetLastError();
  }
  if (have_attrs) DeleteProcThreadAttributeList(attrs);
  if (!started) return std::unexpected(start_err);
  return pi;
}

}  // namespace norvane
