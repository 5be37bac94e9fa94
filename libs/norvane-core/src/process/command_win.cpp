// Running programs on Windows: CreateProcessW without a console window, with pipes for both
// outputs and a job object so a time-out also stops what the program started (and, while the
// command runs, so it ends with the program).
#include <windows.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/helperjob_win.h"
#include "norvane-core/process/hiddenstart_win.h"
#include "norvane-core/process/output_reader.h"
#include "norvane-core/system/uniquehandle_win.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace {

std::string start_error_text(DWORD err) {
  return system_error_text(static_cast<int>(err)) + " (os error " + format_uint(err) + ")";
}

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

void read_all(UniqueHandle h, std::string& out) {
  char buf[8192];
  DWORD n = 0;
  while (ReadFile(h.get(), buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
}

}  // namespace

CommandOutput platform_run(const CommandSpec& cmd) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  UniqueHandle out_r, out_w, err_r, err_w, nul;
  if (!CreatePipe(out_r.put(), out_w.put(), &sa, 0) || !CreatePipe(err_r.put(), err_w.put(), &sa, 0))
    return {-1, start_error_text(GetLastError())};
  SetHandleInformation(out_r.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r.get(), HANDLE_FLAG_INHERIT, 0);
  nul.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  if (!nul) return {-1, start_error_text(GetLastError())};

  HANDLE inherit[3] = {nul.get(), out_w.get(), err_w.get()};
  std::wstring cmdline = command_line_of(cmd);
  const auto started = start_hidden_suspended(cmdline, nul.get(), out_w.get(), err_w.get(), inherit);
  if (!started) return {-1, start_error_text(started.error())};
  out_w.reset();
  err_w.reset();
  nul.reset();

  UniqueHandle process(started->hProcess), thread(started->hThread), job(CreateJobObjectW(nullptr, nullptr));
  // While it is waited for, the command ends with the program: a program that is killed closes
  // the job's handle, and the limit ends what runs in it.
  const bool kill_on_close = job && !cmd.outlives_program && set_kill_on_close(job.get(), true);
  const bool in_job = job && AssignProcessToJobObject(job.get(), process.get());
  ResumeThread(thread.get());
  thread.reset();

  std::string out_bytes, err_bytes;
  // Each reader closes its pipe's end when the pipe is done.
  std::optional<std::thread> out_reader = start_output_reader([&] { read_all(std::move(out_r), out_bytes); });
  std::optional<std::thread> err_reader;
  if (out_reader) err_reader = start_output_reader([&] { read_all(std::move(err_r), err_bytes); });
  if (!err_reader) {
    // No thread to read with: the program is stopped, so its pipes close and a reader that did
    // start ends.
    if (!in_job || !TerminateJobObject(job.get(), 1)) TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    if (out_reader)
      out_reader->join();
    else
      out_r.reset();
    err_r.reset();
    return {-1, kNoReaderText};
  }

  int code = -1;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const DWORD w = WaitForSingleObject(process.get(), 0);
    if (w == WAIT_OBJECT_0) {
      DWORD exit_code = 0;
      code = GetExitCodeProcess(process.get(), &exit_code) ? static_cast<int>(exit_code) : -1;
      break;
    }
    if (w != WAIT_TIMEOUT) break;  // the state cannot be read: -1, the process is left alone
    if (cmd.timeout_secs &&
        std::chrono::steady_clock::now() - start > std::chrono::seconds(*cmd.timeout_secs)) {
      if (!in_job || !TerminateJobObject(job.get(), 1)) TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
      code = -1;
      break;
    }
    Sleep(30);
  }
  out_reader->join();
  err_reader->join();
  // What the command left running on purpose stays once its job's handle closes, as before.
  if (kill_on_close) set_kill_on_close(job.get(), false);

  if (cmd.console_decoding) return {code, decode_console_bytes(out_bytes) + decode_console_bytes(err_bytes)};
  return {code, decode_utf8_lossy(out_bytes) + decode_utf8_lossy(err_bytes)};
}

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
  const UniqueHandle thread(pi.hThread), process(pi.hProcess);
  if (!cmd.outlives_program) {
    join_helper_job(process.get());
    ResumeThread(thread.get());
  }
  return true;
}

std::optional<std::string> decode_oem_bytes(std::string_view bytes) {
  if (bytes.empty()) return std::string();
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
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  // Only a value that is valid UTF-16 counts as set.
  for (size_t i = 0; i < value.size(); ++i) {
    const wchar_t c = value[i];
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
  if (n == 0 || n >= MAX_PATH) return std::string(name);
  std::string dir = from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
  if (name == "powershell") return dir + "\\WindowsPowerShell\\v1.0\\powershell.exe";
  return dir + "\\" + std::string(name) + ".exe";
}

}  // namespace norvane
