// The Linux process list confined to the program's own session, the page tests' fallback where no
// PID namespace can be had: a process of another session (another program of the machine named
// like a game) is left out of both lists while the switch is on, and listed again when it is off.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

bool in_full_list(std::uint32_t pid) {
  const auto list = list_processes_nt();
  return std::any_of(list.begin(), list.end(), [&](const ProcessInfo& p) { return p.pid == pid; });
}

bool in_light_list(std::uint32_t pid) {
  const auto list = list_processes_toolhelp();
  return std::any_of(list.begin(), list.end(), [&](const ProcessEntry& p) { return p.pid == pid; });
}

TEST(OwnSessionProcessList, LeavesOutProcessesOfOtherSessionsOnlyWhileSwitchedOn) {
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::setsid();
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 200 && ::getsid(other) == ::getsid(0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(::getsid(other), ::getsid(0));
  const auto self = current_process_id();
  const auto stranger = static_cast<std::uint32_t>(other);

  EXPECT_TRUE(in_full_list(stranger));
  EXPECT_TRUE(in_light_list(stranger));
  testing::set_env("TERVALUNE_OWN_SESSION_ONLY", "1");
  EXPECT_FALSE(in_full_list(stranger));
  EXPECT_FALSE(in_light_list(stranger));
  EXPECT_TRUE(in_full_list(self));
  EXPECT_TRUE(in_light_list(self));
  testing::set_env("TERVALUNE_OWN_SESSION_ONLY", "0");
  EXPECT_TRUE(in_full_list(stranger));
  testing::set_env("TERVALUNE_OWN_SESSION_ONLY", nullptr);

  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

// A child of this program that waits for a byte on a pipe, then (when `exec_into` is given)
// becomes that program under the same id and start time.
struct WaitingChild {
  pid_t pid = -1;
  int go = -1;
  explicit WaitingChild(const char* exec_into, const char* comm = nullptr) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[1]);
      if (comm) ::prctl(PR_SET_NAME, comm);
      char c;
      while (::read(fds[0], &c, 1) < 0 && errno == EINTR) {
      }
      if (exec_into) ::execl(exec_into, "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(0);
    }
    ::close(fds[0]);
    go = fds[1];
  }
  WaitingChild(const WaitingChild&) = delete;
  WaitingChild& operator=(const WaitingChild&) = delete;
  ~WaitingChild() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (go >= 0) ::close(go);
  }
  void release() { (void)!::write(go, "x", 1); }
};

std::optional<ProcessInfo> listed(std::uint32_t pid, std::optional<std::uint32_t> threads_of = std::nullopt,
                                  ProcessCounters counters = ProcessCounters::Every) {
  for (auto& p : list_processes_nt(threads_of, counters))
    if (p.pid == pid) return p;
  return std::nullopt;
}

std::string comm_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string s;
  std::getline(f, s);
  return s;
}

// The executable path and command line are kept between lists, but a process that runs another
// program keeps its id and start time: the list, the image path and the command line must follow.
TEST(ProcessListKeptFacts, AProcessThatRunsAnotherProgramShowsTheNewOne) {
  const auto sleep_path = std::filesystem::canonical("/bin/sleep");
  WaitingChild child(sleep_path.c_str());
  ASSERT_GT(child.pid, 0);
  const auto pid = static_cast<std::uint32_t>(child.pid);
  const auto own = executable_path();
  ASSERT_TRUE(own);
  // Past the age below which nothing is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  const auto before = listed(pid);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->name, own->filename().string());
  EXPECT_EQ(process_image_path(pid), own->string());
  ASSERT_TRUE(process_command_line(pid));
  const auto start = before->create_time;

  child.release();
  for (int i = 0; i < 300 && comm_of(child.pid) != "sleep"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(comm_of(child.pid), "sleep");

  const auto after = listed(pid);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->create_time, start);
  EXPECT_EQ(after->name, sleep_path.filename().string());
  EXPECT_EQ(process_image_path(pid), sleep_path.string());
  EXPECT_EQ(process_command_line(pid), "sleep 30");
}

// A command name may hold blanks and parentheses; the fields after it are still read right.
TEST(ProcessListKeptFacts, CommandNameWithParenthesesAndBlanks) {
  WaitingChild child(nullptr, "a) (b c) d");
  ASSERT_GT(child.pid, 0);
  const auto pid = static_cast<std::uint32_t>(child.pid);
  for (int i = 0; i < 300 && comm_of(child.pid) != "a) (b c) d"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(comm_of(child.pid), "a) (b c) d");
  const auto p = listed(pid);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->parent_pid, current_process_id());
  EXPECT_EQ(p->thread_count, 1u);
  EXPECT_GT(p->working_set, 0u);
  const auto self = listed(current_process_id());
  ASSERT_TRUE(self);
  EXPECT_GE(p->create_time, self->create_time);
}

// The memory and I/O counters: every process's, or only the followed one's.
TEST(ProcessListKeptFacts, CountersOfEveryProcessOrOfTheFollowedOneOnly) {
  WaitingChild child(nullptr);
  ASSERT_GT(child.pid, 0);
  const auto other = static_cast<std::uint32_t>(child.pid);
  const auto self = current_process_id();

  const auto every_other = listed(other, std::nullopt, ProcessCounters::Every);
  ASSERT_TRUE(every_other);
  EXPECT_GT(every_other->private_bytes, 0u);
  const auto every_self = listed(self, std::nullopt, ProcessCounters::Every);
  ASSERT_TRUE(every_self);
  EXPECT_GT(every_self->io_bytes, 0u);  // this program has read its own files; the child nothing yet

  const auto followed = listed(self, self, ProcessCounters::FollowedOnly);
  ASSERT_TRUE(followed);
  EXPECT_GT(followed->private_bytes, 0u);
  EXPECT_GT(followed->io_bytes, 0u);
  EXPECT_EQ(followed->thread_ids.size(), followed->thread_count);
  const auto unfollowed = listed(other, self, ProcessCounters::FollowedOnly);
  ASSERT_TRUE(unfollowed);
  EXPECT_EQ(unfollowed->private_bytes, 0u);
  EXPECT_EQ(unfollowed->io_bytes, 0u);
  EXPECT_GT(unfollowed->working_set, 0u);
}

// A process's private memory is what the machine gives it of its own, as on Windows: the pages
// it holds in memory that no file and no other process shares. Address space it only reserved
// (thread stacks, allocator arenas, a large mapping never written) costs the machine nothing.
TEST(ProcessListKeptFacts, PrivateMemoryIsWhatTheProcessHoldsNotWhatItReserved) {
  constexpr std::size_t kMiB = 1 << 20;
  constexpr std::size_t kReserved = 1024 * kMiB, kTouched = 64 * kMiB;
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    void* block = ::mmap(nullptr, kReserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) ::_exit(1);
    std::memset(block, 1, kTouched);
    [[maybe_unused]] auto w = ::write(ready[1], "r", 1);
    char c;
    while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const auto p = listed(static_cast<std::uint32_t>(pid), std::nullopt, ProcessCounters::Every);
  ::close(hold[1]);
  ::close(ready[0]);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(p);
  EXPECT_GE(p->private_bytes, kTouched) << "the written pages are the process's own";
  EXPECT_LT(p->private_bytes, kReserved / 2) << "the reservation never written is not";
  EXPECT_LE(p->private_bytes, p->working_set) << "it is part of what the process holds in memory";
}

}  // namespace
}  // namespace norvane
