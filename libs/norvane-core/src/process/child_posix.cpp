// Child programs on Linux: fork and exec with a pipe for the output and the parent-death signal
// (a child never outlives the program); an ended child is reaped once and its exit code kept. A child ended here by SIGKILL reads back the code it was ended with, as
// TerminateProcess gives it on Windows.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/process/child.h"
#include "norvane-core/process/spawn_posix.h"
#include "norvane-core/text/numtext.h"

namespace norvane {

struct ChildStarter {
  static Child child(pid_t pid) { return Child(static_cast<std::uint32_t>(pid), -1); }
  static ChildOutput output(int fd) { return ChildOutput(fd); }
};

namespace {

std::string error_text(int err) { return system_error_text(err) + " (os error " + format_int(err) + ")"; }

}  // namespace

std::optional<AppendFile> AppendFile::open(const std::filesystem::path& path) {
  // As the program's own log: a link at the name is never followed, and a FIFO there never holds
  // the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == ELOOP) (void)refuse_file(FileRefusal::LinkAtTheFile, path);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    (void)refuse_file(FileRefusal::NotAFile, path);
    return std::nullopt;
  }
  // The child writes to a plain file as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return AppendFile(fd);
}

void AppendFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

void ChildOutput::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

std::expected<std::size_t, std::string> ChildOutput::read(char* buf, std::size_t size) {
  if (handle_ < 0) return 0;
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(error_text(errno));
  }
}

namespace {

int exit_code_of(int status, std::optional<int> terminated_with) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    if (terminated_with && WTERMSIG(status) == SIGKILL) return *terminated_with;
    return -WTERMSIG(status);
  }
  return -1;
}

}  // namespace

bool Child::terminate(int code) {
  if (ended_ || pid_ == 0) return false;
  if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0) return false;
  // A child that ended by itself just before keeps its own code (it is a zombie until reaped, and
  // the signal does not change its status).
  terminated_with_ = code;
  return true;
}

std::optional<bool> Child::exited() {
  if (ended_) return true;
  if (pid_ == 0) return std::nullopt;
  for (;;) {
    int status = 0;
    const pid_t w = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (w == static_cast<pid_t>(pid_)) {
      ended_ = true;
      code_ = exit_code_of(status, terminated_with_);
      return true;
    }
    if (w == 0) return false;
    if (errno != EINTR) return std::nullopt;
  }
}

std::optional<int> Child::wait() {
  if (ended_) return code_;
  if (pid_ == 0) return std::nullopt;
  for (;;) {
    int status = 0;
    const pid_t w = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    if (w == static_cast<pid_t>(pid_)) {
      ended_ = true;
      code_ = exit_code_of(status, terminated_with_);
      return code_;
    }
    if (errno != EINTR) return std::nullopt;
  }
}

void Child::release() {
  if (ended_ || pid_ == 0) return;
  // Nobody waits for it any more; a detached reaper keeps it from lingering as a zombie.
  const auto pid = static_cast<pid_t>(pid_);
  ended_ = true;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::expected<StartedChild, std::string> start_child(const ChildSpec& launch) {
  int out_pipe[2] = {-1, -1};
  if (launch.pipe_output && ::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));

  ForkPlan plan;
  plan.program = launch.program;
  plan.args = launch.args;
  plan.std_fds[0] = -1;
  plan.std_fds[1] = launch.pipe_output ? out_pipe[1] : -1;
  plan.std_fds[2] = launch.error_file && launch.error_file->native() >= 0 ? static_cast<int>(launch.error_file->native()) : -1;
  const auto forked = fork_exec(plan);
  if (launch.pipe_output) ::close(out_pipe[1]);
  if (!forked) {
    if (launch.pipe_output) ::close(out_pipe[0]);
    return std::unexpected(error_text(forked.error()));
  }
  const pid_t pid = *forked;
  StartedChild started{ChildStarter::child(pid), std::nullopt};
  if (launch.pipe_output) started.output = ChildStarter::output(out_pipe[0]);
  return started;
}

}  // namespace norvane
