// Child programs against real processes (this test program started again in a child mode): the
// piped output, standard error into an open file, discarded streams, exit codes, and a child
// ended here that reads back the code it was ended with.
#include "norvane-core/process/child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/console.h"
#include "returns_in_child.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

using namespace norvane;

namespace TVN_TEST_NS {

constexpr const char* kModeVar = "NORVANE_TEST_CHILD_PROCESS";


// When started as a child, act out the mode and end before any test runs.
[[maybe_unused]] const bool g_child_mode = [] {
  const char* mode = std::getenv(kModeVar);
  if (!mode || !*mode) return false;
  const std::string m = mode;
  if (m == "lines") {
    // Standard input is discarded: it reads as ended at once.
    const int c = std::getchar();
    write_stdout(c == EOF ? "one\ntwo\n" : "stdin had data\n");
    write_stderr("warn line\n");
    std::_Exit(5);
  }
  if (m == "sleep") {
    write_stdout("early\n");
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::_Exit(0);
  }
  return false;
}();

struct ChildMode {
  explicit ChildMode(const char* mode) { norvane::testing::set_env(kModeVar, mode); }
  ~ChildMode() { norvane::testing::set_env(kModeVar, nullptr); }
};

std::string self_path() { return path_to_utf8(*executable_path()); }

std::string read_all(ChildOutput& out) {
  std::string text;
  char buf[256];
  for (;;) {
    auto n = out.read(buf, sizeof buf);
    if (!n || *n == 0) return text;
    text.append(buf, *n);
  }
}

TEST(ChildProcess, OutputPipedErrorIntoTheFileExitCodeRead) {
  norvane::testing::ScratchDir dir;
  const auto log = dir.path() / "child.log";
  norvane::testing::write_file(log, "before\n");
  auto file = AppendFile::open(log);
  ASSERT_TRUE(file);
  ChildMode m("lines");
  auto started = start_child({self_path(), {}, true, &*file});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->output);
  EXPECT_GT(started->child.pid(), 0u);
  EXPECT_EQ(read_all(*started->output), "one\ntwo\n");
  EXPECT_EQ(started->child.wait(), 5);
  EXPECT_EQ(started->child.exited(), true);
  EXPECT_FALSE(started->child.terminate(1)) << "an ended child cannot be ended again";
  EXPECT_EQ(started->child.wait(), 5);
  EXPECT_EQ(read_file_bytes(log).value_or(""), "before\nwarn line\n");
}

#ifndef _WIN32
// The child's error file (PresentMon's log in the data folder) is opened as the program's own log
// is: a link at its name is never followed, and a FIFO there is refused without waiting.
TEST(ChildProcess, TheErrorFileIsNeverALinkNorAFifo) {
  norvane::testing::ScratchDir dir;
  norvane::testing::write_file(dir.path() / "fuera" / "ajeno.txt", "someone else's");
  std::filesystem::create_symlink(dir.path() / "fuera" / "ajeno.txt", dir.path() / "presentmon.log");
  std::filesystem::create_symlink(dir.path() / "fuera" / "nuevo.txt", dir.path() / "otro.log");
  EXPECT_FALSE(AppendFile::open(dir.path() / "presentmon.log"));
  EXPECT_FALSE(AppendFile::open(dir.path() / "otro.log"));
  EXPECT_EQ(read_file_bytes(dir.path() / "fuera" / "ajeno.txt"), "someone else's");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "fuera" / "nuevo.txt"));
  const auto fifo = dir.path() / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(norvane::testing::exit_code_in_child([&] { return AppendFile::open(fifo) ? 1 : 0; }), 0)
      << "nothing: the open waited for a reader";
  EXPECT_TRUE(AppendFile::open(dir.path() / "nuevo.log"));
}
#endif

TEST(ChildProcess, DiscardedStreams) {
  ChildMode m("lines");
  auto started = start_child({self_path(), {}, false, nullptr});
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(started->output);
  EXPECT_EQ(started->child.wait(), 5);
}

TEST(ChildProcess, EndedHereReadsTheGivenCode) {
  ChildMode m("sleep");
  auto started = start_child({self_path(), {}, true, nullptr});
  ASSERT_TRUE(started) << started.error();
  char buf[16];
  auto n = started->output->read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "early\n");
  EXPECT_EQ(started->child.exited(), false);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(started->child.terminate(7));
  // The ended child closed its end of the pipe: the blocked reader sees the end of the output.
  EXPECT_EQ(read_all(*started->output), "");
  EXPECT_EQ(started->child.wait(), 7);
  EXPECT_EQ(started->child.exited(), true);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 20.0);
}

TEST(ChildProcess, ProgramThatCannotStart) {
  auto started = start_child({"tervalune-no-such-program-4711", {"x"}, true, nullptr});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("(os error "), std::string::npos) << started.error();
}

}  // namespace TVN_TEST_NS
