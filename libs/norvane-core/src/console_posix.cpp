// Command line and standard output on Linux.
#include <unistd.h>

#include "console.h"

namespace norvane {

// Copies the arguments after the program name and writes text straight to descriptors 1 and 2.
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
    // A write may take only part: if 4 of 10 bytes went out, the next round sends 6.
    text.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

void write_stdout(std::string_view text) { write_all(1, text); }
void write_stderr(std::string_view text) { write_all(2, text); }

}  // namespace norvane
