// Command line, standard output and the end signals on Linux.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "norvane-core/process/console.h"

namespace norvane {

std::vector<std::string> command_line_args(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

namespace {
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

void write_stdout(std::string_view text) { write_all(1, text); }
void write_stderr(std::string_view text) { write_all(2, text); }

bool stdout_is_terminal() { return ::isatty(1) == 1; }

namespace {
// The signal handler only writes a byte here (all a handler may do); the waiting thread runs the
// handler. Handlers return to the default at exec, so the programs started here are not affected.
int g_interrupt_pipe[2] = {-1, -1};
void note_interrupt(int) {
  const int saved = errno;
  const char c = 1;
  (void)!::write(g_interrupt_pipe[1], &c, 1);
  errno = saved;
}
}  // namespace

void on_interrupt(std::function<void()> handler) {
  static std::once_flag once;
  std::call_once(once, [&] {
    if (::pipe2(g_interrupt_pipe, O_CLOEXEC) != 0) return;
    try {
      std::thread([run = std::move(handler)] {
        char c = 0;
        while (::read(g_interrupt_pipe[0], &c, 1) < 0 && errno == EINTR) {
        }
        run();
      }).detach();
    } catch (...) {
      return;
    }
    struct sigaction sa {};
    sa.sa_handler = note_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
  });
}

}  // namespace norvane
