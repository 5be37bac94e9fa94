// Starting a real program from a test: spawn with arguments (a bare name is looked up on the
// search path), wait with a limit, stop it. Test-only; the program itself starts processes
// through the platform layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

#include "norvane-core/text/text.h"

namespace norvane::testing {

class ChildProcess {
 public:
  // How `kill` ends it: at once, or (Linux) asked with SIGTERM first, for a wrapper that passes the
  // end on to what it started (tools/own-processes.sh), then at once after ten seconds.
  enum class EndsBy { Kill, Terminate };

  ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args, EndsBy ends = EndsBy::Kill)
      : ends_(ends) {
#ifdef _WIN32
    std::wstring cmd = L"\"" + exe.wstring() + L"\"";
    for (const auto& a : args) cmd += L" \"" + path_from_utf8(a).wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      handle_ = pi.hProcess;
      pid_ = pi.dwProcessId;
    }
#else
    std::vector<std::string> all{exe.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, all[0].c_str(), nullptr, nullptr, argv.data(), environ) == 0) pid_ = pid;
#endif
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (running()) kill();
#ifdef _WIN32
    if (handle_) CloseHandle(handle_);
#endif
  }

  bool started() const { return pid_ > 0; }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_ > 0 ? pid_ : 0); }

  // The exit code once the process ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (code_ || !started()) return code_;
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
#ifdef _WIN32
      if (WaitForSingleObject(handle_, 50) == WAIT_OBJECT_0) {
        DWORD c = 0;
        GetExitCodeProcess(handle_, &c);
        code_ = static_cast<int>(c);
        return code_;
      }
#else
      int status = 0;
      if (waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
#endif
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
  }

  bool running() { return started() && !wait_exit(std::chrono::milliseconds(0)); }

  void kill() {
    if (!started()) return;
#ifdef _WIN32
    TerminateProcess(handle_, 1);
#else
    if (ends_ == EndsBy::Terminate && running()) {
      ::kill(static_cast<pid_t>(pid_), SIGTERM);
      if (wait_exit(std::chrono::milliseconds(10000))) return;
    }
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
#endif
    wait_exit(std::chrono::milliseconds(10000));
  }

 private:
  EndsBy ends_ = EndsBy::Kill;
#ifdef _WIN32
  HANDLE handle_ = nullptr;
#endif
  long long pid_ = -1;
  std::optional<int> code_;
};

}  // namespace norvane::testing
