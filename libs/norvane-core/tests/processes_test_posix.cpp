// The Linux process list confined to the program's own session, the page tests' fallback where no
// PID namespace can be had: a process of another session (another program of the machine named
// like a game) is left out of both lists while the switch is on, and listed again when it is off.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "processes.h"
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

}  // namespace
}  // namespace norvane
