// Starting programs on Linux with fork and exec, for what posix_spawn cannot say: a program that
// must end with this one gets the parent-death signal, set in the child between fork and exec.
// The kernel sends that signal when the thread that forked ends, not the whole process, so those
// forks all run on one thread that lasts as long as the program.
// Used by the command runner, the child programs and the helper start of the platform layer;
// never waits for or reaps the child: its caller does.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

struct ForkPlan {
  std::string program;             // a bare name is looked for on the search path
  std::vector<std::string> args;   // after the program's own name
  // The descriptors that become the child's standard input, output and error; -1: /dev/null.
  int std_fds[3] = {0, 1, 2};
  bool own_process_group = false;  // a group of its own, so a stop can end what it starts too
  bool ends_with_program = true;   // SIGKILL when this program ends, however it ends
  std::optional<std::string> working_dir;
};

// The child's id once the program runs in it, or the error number of the step that failed.
std::expected<pid_t, int> fork_exec(const ForkPlan& plan);

}  // namespace norvane
