// Child programs on Windows: CreateProcessW without a console window; only the child's own three
// standard handles are inherited, even while other threads start programs too.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/process/child.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/helperjob_win.h"
#include "norvane-core/process/hiddenstart_win.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/system/uniquehandle_win.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace norvane {

struct ChildStarter {
  static Child child(DWORD pid, HANDLE process) {
    return Child(static_cast<std::uint32_t>(pid), reinterpret_cast<std::intptr_t>(process));
  }
  static ChildOutput output(HANDLE read_end) { return ChildOutput(reinterpret_cast<std::intptr_t>(read_end)); }
};

namespace {

std::string error_text(DWORD err) {
  return system_error_text(static_cast<int>(err)) + " (os error " + format_uint(err) + ")";
}

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::wstring wide_of(std::string_view text) {
  const std::u16string w = to_wide(text);
  return std::wstring(reinterpret_cast<const wchar_t*>(w.data()), w.size() - 1);
}

}  // namespace

std::optional<AppendFile> AppendFile::open(const std::filesystem::path& path) {
  // As the program's own log: a link at the name is opened as itself and refused, other reparse
  // points (a synced folder's placeholder) are opened the ordinary way, a named pipe's server may
  // only learn who opened it, and only a file on a disk is handed to the child.
  const auto open = [&](DWORD flags) {
    return CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | flags, nullptr);
  };
  UniqueHandle h(open(FILE_FLAG_OPEN_REPARSE_POINT));
  if (!h) return std::nullopt;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) return std::nullopt;
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    h.reset();
    if (IsReparseTagNameSurrogate(tag.ReparseTag)) {
      (void)refuse_file(FileRefusal::LinkAtTheFile, path);
      return std::nullopt;
    }
    h.reset(open(0));
    if (!h) return std::nullopt;
  }
  if (GetFileType(h.get()) != FILE_TYPE_DISK || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    h.reset();
    (void)refuse_file(FileRefusal::NotAFile, path);
    return std::nullopt;
  }
  return AppendFile(reinterpret_cast<std::intptr_t>(h.release()));
}

void AppendFile::close() {
  if (handle_ != kNone) CloseHandle(as_handle(handle_));
  handle_ = kNone;
}

void ChildOutput::close() {
  if (handle_ != kNone) CloseHandle(as_handle(handle_));
  handle_ = kNone;
}

std::expected<std::size_t, std::string> ChildOutput::read(char* buf, std::size_t size) {
  if (handle_ == kNone) return 0;
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(as_handle(handle_), buf, want, &n, nullptr)) return n;
  const DWORD err = GetLastError();
  // The writing ends are all closed: the output has ended.
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
  return std::unexpected(error_text(err));
}

bool Child::terminate(int code) {
  if (ended_ || handle_ == -1) return false;
  return TerminateProcess(as_handle(handle_), static_cast<UINT>(code)) != 0;
}

std::optional<bool> Child::exited() {
  if (ended_) return true;
  if (handle_ == -1) return std::nullopt;
  const DWORD w = WaitForSingleObject(as_handle(handle_), 0);
  if (w == WAIT_TIMEOUT) return false;
  if (w != WAIT_OBJECT_0) return std::nullopt;
  ended_ = true;
  DWORD c = 0;
  if (GetExitCodeProcess(as_handle(handle_), &c)) code_ = static_cast<int>(c);
  return true;
}

std::optional<int> Child::wait() {
  if (ended_) return code_;
  if (handle_ == -1) return std::nullopt;
  if (WaitForSingleObject(as_handle(handle_), INFINITE) != WAIT_OBJECT_0) return std::nullopt;
  ended_ = true;
  DWORD c = 0;
  if (GetExitCodeProcess(as_handle(handle_), &c)) code_ = static_cast<int>(c);
  return code_;
}

void Child::release() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
  handle_ = -1;
}

std::expected<StartedChild, std::string> start_child(const ChildSpec& launch) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  UniqueHandle out_r, out_w, nul_in, nul_out, err_dup;
  nul_in.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  if (!nul_in) return std::unexpected(error_text(GetLastError()));
  const bool discard_any = !launch.pipe_output || !launch.error_file;
  if (discard_any) {
    nul_out.reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    if (!nul_out) return std::unexpected(error_text(GetLastError()));
  }
  if (launch.pipe_output) {
    // Room for several seconds of output: a reader that takes its output in batches must not
    // hold the child up between two of them (the system's default room is one page).
    if (!CreatePipe(out_r.put(), out_w.put(), &sa, 256 * 1024)) return std::unexpected(error_text(GetLastError()));
    SetHandleInformation(out_r.get(), HANDLE_FLAG_INHERIT, 0);
  }
  if (launch.error_file && launch.error_file->native() != -1) {
    // An inheritable copy for this child only; the caller's handle stays private. A copy that
    // failed holds nothing to close.
    if (!DuplicateHandle(GetCurrentProcess(), as_handle(launch.error_file->native()), GetCurrentProcess(), err_dup.put(),
                         0, TRUE, DUPLICATE_SAME_ACCESS))
      (void)err_dup.release();
  }
  HANDLE std_out = launch.pipe_output ? out_w.get() : nul_out.get();
  HANDLE std_err = err_dup.get() ? err_dup.get() : nul_out.get();
  if (!std_err) {
    nul_out.reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    if (!nul_out) return std::unexpected(error_text(GetLastError()));
    std_err = nul_out.get();
  }

  std::vector<HANDLE> inherit{nul_in.get()};
  for (HANDLE h : {std_out, std_err})
    if (std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
  std::string line = quote_windows_arg(launch.program);
  // GCC 12 false positive inside std::string (a text put before or over a string).
  NORVANE_GCC_WARNING_OFF("-Wrestrict")
  for (const auto& a : launch.args) line += " " + quote_windows_arg(a);
  NORVANE_GCC_WARNING_ON
  std::wstring cmdline = wide_of(line);
  const auto started = start_hidden_suspended(cmdline, nul_in.get(), std_out, std_err, inherit);
  if (!started) return std::unexpected(error_text(started.error()));
  join_helper_job(started->hProcess);
  {
    const UniqueHandle thread(started->hThread);
    ResumeThread(thread.get());
  }
  StartedChild result{ChildStarter::child(started->dwProcessId, started->hProcess), std::nullopt};
  if (launch.pipe_output) result.output = ChildStarter::output(out_r.release());
  return result;
}

}  // namespace norvane
