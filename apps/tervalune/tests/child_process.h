// Starting the real program from a test: spawn with arguments, wait with a limit, stop it.
// Test-only; the program itself starts processes through the platform layer.
#pragma once

#include <chrono>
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
// POSIX leaves it to the program to declare this; it is handed to posix_spawn so that the child
// gets the test's environment.
extern char** environ;
#endif

#include "datadir.h"
#include "text.h"

namespace tervalune::testing {

// The program that the build put into the program folder, beside the test's build folder.
inline std::optional<std::filesystem::path> built_program() {
  auto exe = norvane::executable_path();
  if (!exe) return std::nullopt;
#ifdef _WIN32
  const char* name = "tervalune.exe";
#else
  const char* name = "tervalune";
#endif
  // Climbs three levels from the test binary: out/a/b/test leads to out/program.
  auto p = exe->parent_path().parent_path().parent_path() / "program" / name;
  if (!std::filesystem::exists(p)) return std::nullopt;
  return p;
}

class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args) {
#ifdef _WIN32
    std::wstring cmd = L"\"" + exe.wstring() + L"\"";
    for (const auto& a : args) cmd += L" \"" + norvane::path_from_utf8(a).wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it needs the mutable buffer of cmd.
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      handle_ = pi.hProcess;
    }
#else
    std::vector<std::string> all{exe.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of all, so all must be complete before this loop and
    // outlive the spawn call.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn leaves the pid unspecified on failure; -1 makes started() return false.
    if (posix_spawn(&pid_, all[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
#endif
  }
  ~ChildProcess() {
    if (running()) kill();
#ifdef _WIN32
    if (handle_) CloseHandle(handle_);
#endif
  }

  bool started() const {
#ifdef _WIN32
    return handle_ != nullptr;
#else
    return pid_ > 0;
#endif
  }

  // The exit code once the process ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    // A child can be collected only once, so later calls must answer from the stored code.
    if (code_) return code_;
    const auto end = std::chrono::steady_clock::now() + limit;
    // Tests the clock after polling, so a limit of 0 still looks once, which running() relies on.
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
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // A child ended by a signal has no exit code and reports -1, so kill() leaves -1 here but
        // 1 on Windows.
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
#ifdef _WIN32
    TerminateProcess(handle_, 1);
#else
    ::kill(pid_, SIGKILL);
#endif
    // Waits so that the ended child is collected and its code stored.
    wait_exit(std::chrono::milliseconds(5000));
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
  std::optional<int> code_;
};

}  // namespace tervalune::testing
