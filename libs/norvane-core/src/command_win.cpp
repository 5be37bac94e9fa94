// Running programs on Windows: CreateProcessW without a console window, with pipes for both
// outputs and a job object so a time-out also stops what the program started (and, while the
// command runs, so it ends with the program).
#include <windows.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "norvane-core/command.h"
#include "norvane-core/datadir.h"
#include "norvane-core/helperjob_win.h"
#include "norvane-core/numtext.h"
#include "norvane-core/output_reader.h"
#include "norvane-core/text.h"

namespace norvane {
namespace {

// Runs command-line programs in two ways. platform_run starts a suspended child, puts it in a job,
// reads both pipes on threads of their own while it polls for the exit or the time-out, then joins
// the readers and decodes the bytes. platform_spawn starts a program and returns without waiting
// for it. Both build their command line through command_line_of, and failed starts in platform_run
// become code -1 with the system's message. The remaining functions turn Windows text, environment
// values and tool names into UTF-8 strings.
std::string start_error_text(DWORD err) {
  return system_error_text(static_cast<int>(err)) + " (os error " + format_uint(err) + ")";
}

// The last unit of to_wide's result is left out, so size() counts the text alone.
std::wstring wide_of(std::string_view text) {
  const std::u16string w = to_wide(text);
  return std::wstring(reinterpret_cast<const wchar_t*>(w.data()), w.size() - 1);
}

std::wstring command_line_of(const CommandSpec& cmd) {
  std::string line = quote_windows_arg(cmd.program);
  for (const auto& a : cmd.args) {
    line += ' ';
    line += quote_windows_arg(a);
  }
  return wide_of(line);
}

// Reads until the pipe's write ends are all closed or a read fails, and owns the handle: it closes
// it on the way out.
void read_all(HANDLE h, std::string& out) {
  char buf[8192];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
}

// Closes its handle at scope end, which covers the early returns in platform_run. Copying one
// would close the same handle twice.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  void close() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

}  // namespace

CommandOutput platform_run(const CommandSpec& cmd) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle out_r, out_w, err_r, err_w, nul;
  if (!CreatePipe(&out_r.h, &out_w.h, &sa, 0) || !CreatePipe(&err_r.h, &err_w.h, &sa, 0))
    return {-1, start_error_text(GetLastError())};
  // Without a handle list every inheritable handle goes to the child, so the parent's read ends
  // are taken out here.
  SetHandleInformation(out_r.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r.h, HANDLE_FLAG_INHERIT, 0);
  nul.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  if (nul.h == INVALID_HANDLE_VALUE) return {-1, start_error_text(GetLastError())};

  // Only these three handles reach the child, even while other threads start programs too.
  HANDLE inherit[3] = {nul.h, out_w.h, err_w.h};
  SIZE_T attr_size = 0;
  // This first call only reports the size the list needs; the buffer is then made that large.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  // The list keeps a pointer to the inherit array, not a copy, so the array has to live until the
  // list is deleted.
  bool have_attrs = InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                              sizeof inherit, nullptr, nullptr);

  STARTUPINFOEXW si{};
  // The size tells CreateProcessW which structure it gets, so it has to agree with
  // EXTENDED_STARTUPINFO_PRESENT in the flags.
  si.StartupInfo.cb = have_attrs ? sizeof si : sizeof si.StartupInfo;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul.h;
  si.StartupInfo.hStdOutput = out_w.h;
  si.StartupInfo.hStdError = err_w.h;
  if (have_attrs) si.lpAttributeList = attrs;

  // CreateProcessW may write into this buffer, so it is a mutable string. No application name is
  // passed, so the program is taken from the first quoted word.
  std::wstring cmdline = command_line_of(cmd);
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | (have_attrs ? EXTENDED_STARTUPINFO_PRESENT : 0);
  BOOL started = CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                &si.StartupInfo, &pi);
  DWORD start_err = started ? 0 : GetLastError();
  // A missing file or path would fail the same way without the list, so those two errors are not
  // tried again.
  if (!started && have_attrs && start_err != ERROR_FILE_NOT_FOUND && start_err != ERROR_PATH_NOT_FOUND) {
    // A system that refuses handle lists: start it the plain way.
    si.StartupInfo.cb = sizeof si.StartupInfo;
    started = CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                             nullptr, nullptr, &si.StartupInfo, &pi);
    if (!started) start_err = GetLastError();
  }
  if (have_attrs) DeleteProcThreadAttributeList(attrs);
  if (!started) return {-1, start_error_text(start_err)};
  // The parent's copies of the write ends must go, or the readers would never see the end of the
  // output.
  out_w.close();
  err_w.close();
  nul.close();

  // The child is still suspended here, so it joins the job before it can start anything that would
  // stay outside it.
  Handle process{pi.hProcess}, thread{pi.hThread}, job;
  job.h = CreateJobObjectW(nullptr, nullptr);
  // While it is waited for, the command ends with the program: a program that is killed closes
  // the job's handle, and the limit ends what runs in it.
  const bool kill_on_close = job.h && !cmd.outlives_program && set_kill_on_close(job.h, true);
  const bool in_job = job.h && AssignProcessToJobObject(job.h, process.h);
  ResumeThread(thread.h);
  thread.close();

  std::string out_bytes, err_bytes;
  HANDLE out_read = out_r.h, err_read = err_r.h;
  // Ownership moves to the reader threads; clearing the fields keeps the destructors from closing
  // the handles again.
  out_r.h = err_r.h = nullptr;  // the readers close them
  std::optional<std::thread> out_reader = start_output_reader([&] { read_all(out_read, out_bytes); });
  std::optional<std::thread> err_reader;
  if (out_reader) err_reader = start_output_reader([&] { read_all(err_read, err_bytes); });
  // Empty when either thread failed to start, since the second is only tried after the first.
  if (!err_reader) {
    // No thread to read with: the program is stopped, so its pipes close and a reader that did
    // start ends.
    if (!in_job || !TerminateJobObject(job.h, 1)) TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, INFINITE);
    // A running reader closes its own handle; a handle whose reader never started is closed by
    // hand.
    if (out_reader)
      out_reader->join();
    else
      CloseHandle(out_read);
    CloseHandle(err_read);
    return {-1, kNoReaderText};
  }

  int code = -1;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const DWORD w = WaitForSingleObject(process.h, 0);
    if (w == WAIT_OBJECT_0) {
      DWORD exit_code = 0;
      // The unsigned code is kept bit for bit as an int: 0xC0000005 becomes -1073741819.
      code = GetExitCodeProcess(process.h, &exit_code) ? static_cast<int>(exit_code) : -1;
      break;
    }
    if (w != WAIT_TIMEOUT) break;  // the state cannot be read: -1, the process is left alone
    // Checked once per round, about every 30 ms, so a limit of 2 seconds stops the command at the
    // first round after more than 2 seconds. Without a limit the loop runs until the command
    // exits.
    if (cmd.timeout_secs &&
        std::chrono::steady_clock::now() - start > std::chrono::seconds(*cmd.timeout_secs)) {
      if (!in_job || !TerminateJobObject(job.h, 1)) TerminateProcess(process.h, 1);
      WaitForSingleObject(process.h, INFINITE);
      code = -1;
      break;
    }
    Sleep(30);
  }
  // Both strings belong to the readers until these joins; only then may they be decoded.
  out_reader->join();
  err_reader->join();
  // What the command left running on purpose stays once its job's handle closes, as before.
  if (kill_on_close) set_kill_on_close(job.h, false);

  if (cmd.console_decoding) return {code, decode_console_bytes(out_bytes) + decode_console_bytes(err_bytes)};
  // All of standard output comes first, then all of standard error, whatever order they were
  // written in.
  return {code, decode_utf8_lossy(out_bytes) + decode_utf8_lossy(err_bytes)};
}

// True means only that the program started. One that must not outlive this program starts
// suspended, so it is handed to join_helper_job before it runs.
bool platform_spawn(const CommandSpec& cmd) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  std::wstring cmdline = command_line_of(cmd);
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | (cmd.outlives_program ? 0 : CREATE_SUSPENDED);
  if (!CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi))
    return false;
  if (!cmd.outlives_program) {
    join_helper_job(pi.hProcess);
    ResumeThread(pi.hThread);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

std::optional<std::string> decode_oem_bytes(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  // The first call counts the UTF-16 units, the second fills them in.
  const int n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::u16string wide(static_cast<size_t>(n) + 1, u'\0');
  MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()),
                      reinterpret_cast<wchar_t*>(wide.data()), n);
  return from_wide(wide);
}

std::optional<std::string> env_var(std::string_view name) {
  const std::wstring wname = wide_of(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  // The first call's count includes the terminating zero, this one's does not, so the resize drops
  // it.
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  // Only a value that is valid UTF-16 counts as set.
  for (size_t i = 0; i < value.size(); ++i) {
    const wchar_t c = value[i];
    // A high surrogate needs a low one right after it: D83D DE00 passes and both are skipped, D83D
    // alone makes the variable count as unset.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= value.size() || value[i + 1] < 0xDC00 || value[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), value.size()));
}

std::string system_tool(std::string_view name) {
  wchar_t buf[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  // A result of MAX_PATH or more is the size needed, not a length written; the bare name is
  // returned then.
  if (n == 0 || n >= MAX_PATH) return std::string(name);
  std::string dir = from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
  if (name == "powershell") return dir + "\\WindowsPowerShell\\v1.0\\powershell.exe";
  return dir + "\\" + std::string(name) + ".exe";
}

}  // namespace norvane
