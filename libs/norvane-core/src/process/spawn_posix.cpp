// fork and exec with the parent-death signal, the forks of such children on one lasting thread.
#include "norvane-core/process/spawn_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "norvane-core/system/gcc_warning.h"

namespace norvane {
namespace {

// Everything the child touches, made before the fork: between fork and exec only system calls run.
struct Prepared {
  std::string path;
  std::vector<std::string> storage;
  std::vector<char*> argv;
  const ForkPlan* plan = nullptr;
  pid_t parent = 0;
  int report = -1;  // the write end of the pipe that carries a failed step's error
};

// The program as posix_spawnp finds it: a name with a "/" as it is, else the first executable file
// of that name along PATH (or the system's default path when PATH is unset).
std::expected<std::string, int> resolve_program(const std::string& name) {
  if (name.empty()) return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "/bin:/usr/bin";
  int err = ENOENT;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // GCC 12 false positive inside std::string (a text put before or over a string).
    NORVANE_GCC_WARNING_OFF("-Wrestrict")
    if (dir.empty()) dir = ".";
    NORVANE_GCC_WARNING_ON
    const std::string candidate = dir + "/" + name;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      err = EACCES;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::unexpected(err);
}

[[noreturn]] void fail_in_child(int report, int err) {
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

[[noreturn]] void run_child(const Prepared& p) {
  const ForkPlan& plan = *p.plan;
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan.ends_with_program) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(p.report, errno);
    // The program may have ended between the fork and the line above; then no signal ever comes.
    if (::getppid() != p.parent) ::_exit(127);
  }
  if (plan.own_process_group) ::setpgid(0, 0);
  int src[3];
  int null_fd = -1;
  for (int i = 0; i < 3; ++i) {
    src[i] = plan.std_fds[i];
    if (src[i] >= 0) continue;
    if (null_fd < 0 && (null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC)) < 0) fail_in_child(p.report, errno);
    src[i] = null_fd;
  }
  // A source that is itself one of the three would be overwritten by an earlier dup2: move it up.
  for (int i = 0; i < 3; ++i)
    if (src[i] < 3 && src[i] != i && (src[i] = ::fcntl(src[i], F_DUPFD_CLOEXEC, 3)) < 0) fail_in_child(p.report, errno);
  for (int i = 0; i < 3; ++i) {
    if (src[i] == i) {
      ::fcntl(i, F_SETFD, 0);
    } else if (::dup2(src[i], i) < 0) {
      fail_in_child(p.report, errno);
    }
  }
  // Nothing beyond the standard descriptors reaches the program; the report pipe stays open until
  // the exec.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (plan.working_dir && ::chdir(plan.working_dir->c_str()) != 0) fail_in_child(p.report, errno);
  ::execv(p.path.c_str(), p.argv.data());
  fail_in_child(p.report, errno);
}

struct ForkJob {
  const Prepared* prepared = nullptr;
  pid_t pid = -1;
  int err = 0;
  bool done = false;
};

void do_fork(ForkJob& job) {
  job.pid = ::fork();
  if (job.pid == 0) run_child(*job.prepared);
  if (job.pid < 0) job.err = errno;
}

// The thread every fork of a child that ends with the program runs on. It is never ended, so the
// parent-death signal comes only when the program itself ends.
class LastingForkThread {
 public:
  static LastingForkThread& get() {
    static auto* t = new LastingForkThread;  // never destroyed: the thread outlives every static
    return *t;
  }
  // False when no thread can be made.
  bool run(ForkJob& job) {
    std::unique_lock g(lock_);
    if (!started_) {
      try {
        std::thread([this] { loop(); }).detach();
      } catch (...) {
        return false;
      }
      started_ = true;
    }
    queue_.push_back(&job);
    wake_.notify_one();
    done_.wait(g, [&] { return job.done; });
    return true;
  }

 private:
  void loop() {
    std::unique_lock g(lock_);
    for (;;) {
      wake_.wait(g, [&] { return !queue_.empty(); });
      ForkJob* job = queue_.front();
      queue_.pop_front();
      g.unlock();
      do_fork(*job);
      g.lock();
      job->done = true;
      done_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::deque<ForkJob*> queue_;
  bool started_ = false;
};

}  // namespace

std::expected<pid_t, int> fork_exec(const ForkPlan& plan) {
  auto path = resolve_program(plan.program);
  if (!path) return std::unexpected(path.error());
  Prepared p;
  p.path = std::move(*path);
  p.plan = &plan;
  p.parent = ::getpid();
  p.storage.push_back(plan.program);
  p.storage.insert(p.storage.end(), plan.args.begin(), plan.args.end());
  for (auto& s : p.storage) p.argv.push_back(s.data());
  p.argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  p.report = report[1];

  ForkJob job;
  job.prepared = &p;
  // Without the lasting thread the child would end with the calling thread: it then starts
  // without the signal rather than not at all.
  ForkPlan plain;
  if (plan.ends_with_program && !LastingForkThread::get().run(job)) {
    plain = plan;
    plain.ends_with_program = false;
    p.plan = &plain;
    do_fork(job);
  } else if (!plan.ends_with_program) {
    do_fork(job);
  }
  ::close(report[1]);
  if (job.pid < 0) {
    ::close(report[0]);
    return std::unexpected(job.err);
  }
  // Set on both sides, so a stop of the group that comes right after the fork finds it.
  if (plan.own_process_group) ::setpgid(job.pid, job.pid);
  // The pipe closes without a word when the exec succeeded (close-on-exec); otherwise it carries
  // the error of the step that failed.
  int err = 0;
  ssize_t n = 0;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (::waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(err);
  }
  return job.pid;
}

}  // namespace norvane
