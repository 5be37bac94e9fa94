// A step that a fault would block for ever (an open of a FIFO that nobody holds the other end of, a
// read of a device that never ends), run in a child process of the test: the test reads back what
// the step returned, and a step still running after a generous limit is killed and reported, so
// the fault fails its test instead of holding the whole suite. Linux only.
#pragma once

#ifndef _WIN32

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace norvane::testing {

// What `step` returned (an exit code: 0 when all went as the test expects, else a number saying
// which check failed), or nothing when it had not returned within `limit`.
inline std::optional<int> exit_code_in_child(const std::function<int()>& step,
                                             std::chrono::seconds limit = std::chrono::seconds(60)) {
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) ::_exit(step());
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace norvane::testing

#endif
