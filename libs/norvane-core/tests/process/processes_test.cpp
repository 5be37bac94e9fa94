#include "norvane-core/process/processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "norvane-core/files/datadir.h"
#include "child_process.h"
#include "norvane-core/files/files.h"
#include "stand_in.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Records below name only the fields each case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace norvane {
namespace TVN_TEST_NS {

// ---- A synthetic answer of the process-information query (64-bit record layout) ----

struct RecordSpec {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::u16string name;          // placed after the records when not empty
  bool name_outside = false;    // pointer aimed outside the buffer
  std::vector<std::uint64_t> threads;
  std::uint32_t thread_count_field = 0xFFFFFFFF;  // default: threads.size()
  std::int64_t user = 0, kernel = 0, create = 0;
  std::uint64_t ws = 0, pagefile = 0, rd = 0, wr = 0;
};

// Copies bytes instead of writing through a cast pointer, so the offset need not be aligned. The
// caller must make sure that off + sizeof v lies within the buffer; nothing here checks it.
template <typename T>
void put(std::vector<std::uint8_t>& b, size_t off, T v) {
  std::memcpy(b.data() + off, &v, sizeof v);
}

// Lays the records out one after another; names follow the last record. The buffer may be cut
// short by `cut` bytes to exercise the bounds.
std::vector<std::uint8_t> build_records(const std::vector<RecordSpec>& specs, size_t cut = 0) {
  // The first pass only fixes positions: 256 bytes for each record and 80 for each of its threads.
  // Two records with 0 and 4 threads start at 0 and 256, and the names would begin at 832.
  std::vector<size_t> starts;
  size_t off = 0;
  for (const auto& s : specs) {
    starts.push_back(off);
    off += 256 + 80 * s.threads.size();
  }
  size_t names_at = off;
  for (const auto& s : specs) off += s.name.size() * 2;
  // The full size is allocated at once because the name pointers written below are absolute
  // addresses into this storage; growing the vector later would leave them dangling.
  std::vector<std::uint8_t> b(off + 64, 0);
  for (size_t i = 0; i < specs.size(); ++i) {
    const auto& s = specs[i];
    const size_t e = starts[i];
    // The distance to the next record counts from this record's start, and 0 marks the last one.
    put<std::uint32_t>(b, e + 0x00, i + 1 < specs.size() ? static_cast<std::uint32_t>(starts[i + 1] - e) : 0);
    put<std::uint32_t>(b, e + 0x04, s.thread_count_field == 0xFFFFFFFF ? s.threads.size() : s.thread_count_field);
    put<std::int64_t>(b, e + 0x20, s.create);
    put<std::int64_t>(b, e + 0x28, s.user);
    put<std::int64_t>(b, e + 0x30, s.kernel);
    put<std::uint64_t>(b, e + 0x50, s.pid);
    put<std::uint64_t>(b, e + 0x58, s.parent);
    put<std::uint64_t>(b, e + 0x90, s.ws);
    put<std::uint64_t>(b, e + 0xB8, s.pagefile);
    put<std::uint64_t>(b, e + 0xE8, s.rd);
    put<std::uint64_t>(b, e + 0xF0, s.wr);
    // Thread entries follow the 256-byte record directly, with the id at 0x30 of each 80-byte
    // entry. It is written in 64 bits so that a test can also fill the upper half.
    for (size_t t = 0; t < s.threads.size(); ++t) put<std::uint64_t>(b, e + 256 + t * 80 + 0x30, s.threads[t]);
    if (!s.name.empty()) {
      std::memcpy(b.data() + names_at, s.name.data(), s.name.size() * 2);
      // The length is in bytes, not characters: u"x" gives 2.
      put<std::uint16_t>(b, e + 0x38, static_cast<std::uint16_t>(s.name.size() * 2));
      const std::uint64_t ptr = s.name_outside ? 0x10 : reinterpret_cast<std::uintptr_t>(b.data() + names_at);
      put<std::uint64_t>(b, e + 0x40, ptr);
      names_at += s.name.size() * 2;
    }
  }
  // The name pointers point into `b`; moving the vector keeps its storage.
  b.resize(b.size() - 64 - cut);
  // Shrinking did not reallocate, so the pointers still hold. Callers must parse this very vector:
  // in a copy the names would still point at the storage of the original.
  return b;
}

TEST(ParseProcessRecords, ReadsEveryFieldAndNamesTheIdleProcess) {
  std::vector<RecordSpec> specs(3);
  specs[0].pid = 0;
  specs[1] = {.pid = 1234, .parent = 600, .name = u"game\u00e9.exe", .user = 30, .kernel = 12, .create = 777,
              .ws = 4096, .pagefile = 8192, .rd = 5, .wr = 7};
  specs[2] = {.pid = 99, .name = u"x", .name_outside = true};
  auto b = build_records(specs);
  const auto list = parse_process_records(b.data(), b.size(), std::nullopt);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "System Idle Process");
  EXPECT_EQ(list[1].name, "game\u00e9.exe");
  EXPECT_EQ(list[1].pid, 1234u);
  EXPECT_EQ(list[1].parent_pid, 600u);
  // User plus kernel time, 30 + 12. In the same way io_bytes below is read plus written, 5 + 7.
  EXPECT_EQ(list[1].cpu_time, 42);
  EXPECT_EQ(list[1].create_time, 777);
  EXPECT_EQ(list[1].working_set, 4096u);
  EXPECT_EQ(list[1].private_bytes, 8192u);
  EXPECT_EQ(list[1].io_bytes, 12u);
  EXPECT_EQ(list[2].name, "") << "a name outside the buffer reads as empty";
}

TEST(ParseProcessRecords, CountersNeverGoNegativeOrWrap) {
  std::vector<RecordSpec> specs(2);
  // The plain sums would be -40 for CPU time and, after wrapping, 3 for the I/O bytes. The second
  // record's CPU sum would overflow a signed 64-bit value. Each has to stop at the nearest limit
  // instead.
  specs[0] = {.pid = 8, .user = -50, .kernel = 10, .rd = UINT64_MAX - 1, .wr = 5};
  specs[1] = {.pid = 9, .user = INT64_MAX, .kernel = INT64_MAX};
  auto b = build_records(specs);
  const auto list = parse_process_records(b.data(), b.size(), std::nullopt);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].cpu_time, 0);
  EXPECT_EQ(list[0].io_bytes, UINT64_MAX);
  EXPECT_EQ(list[1].cpu_time, INT64_MAX);
  EXPECT_EQ(list[0].name, "") << "no name and not pid 0";
}

TEST(ParseProcessRecords, ThreadIdsOnlyForTheProcessAskedFor) {
  std::vector<RecordSpec> specs(2);
  specs[0] = {.pid = 10, .threads = {0x100000011ULL, 12, 13}};
  specs[1] = {.pid = 20, .threads = {21, 22}};
  auto b = build_records(specs);
  auto none = parse_process_records(b.data(), b.size(), std::nullopt);
  for (const auto& p : none) EXPECT_TRUE(p.thread_ids.empty());
  auto asked = parse_process_records(b.data(), b.size(), 10u);
  EXPECT_EQ(asked[0].thread_ids, (std::vector<std::uint32_t>{0x11, 12, 13})) << "low 32 bits of each id";
  EXPECT_TRUE(asked[1].thread_ids.empty());
  EXPECT_EQ(asked[0].thread_count, 3u);
}

TEST(ParseProcessRecords, StopsAtTheEndOfTheBuffer) {
  // The last record claims 4 threads, but the buffer ends after 2 of them plus a part.
  std::vector<RecordSpec> specs(2);
  specs[0] = {.pid = 1};
  specs[1] = {.pid = 2, .threads = {1, 2, 3, 4}};
  // The full buffer is 256 + 256 + 4 * 80 = 832 bytes, so 712 remain. The threads start at 512:
  // two entries end at 672, and the 40 bytes left over do not even reach the third one's id at
  // 0x30.
  auto b = build_records(specs, 120);
  const auto list = parse_process_records(b.data(), b.size(), 2u);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].thread_ids, (std::vector<std::uint32_t>{1, 2}));
  // Less than 256 bytes left for a record: it is not read.
  EXPECT_EQ(parse_process_records(b.data(), 255, std::nullopt).size(), 0u);
  // The first record is whole, while the second is one byte short of its 256.
  EXPECT_EQ(parse_process_records(b.data(), 256 + 255, std::nullopt).size(), 1u);
}

// ---- Trace-session blocks ----

TEST(ParseTraceSessionNames, ReadsTheNameAtTheWrittenOffset) {
  constexpr size_t kBlock = 4216;
  std::vector<std::uint8_t> b(kBlock * 4, 0);
  auto set_name = [&](size_t i, std::uint32_t off, std::u16string name) {
    // Byte 116 of a block holds the offset of the name, counted from the start of that block.
    put<std::uint32_t>(b, i * kBlock + 116, off);
    // An offset of 0 or one past the block stores no text, and a long name is clipped at the
    // block's end so that it cannot spill into the next block.
    if (off >= 1 && off < kBlock) std::memcpy(b.data() + i * kBlock + off, name.data(), std::min(name.size() * 2, kBlock - off));
  };
  set_name(0, 2168, u"NT Kernel Logger");
  set_name(1, 0, u"");
  // The offset equals the block size, the first value that is out of range, so the name must read
  // as empty just as for offset 0.
  set_name(2, 4216, u"");
  // No NUL before the end of the block: the name ends there.
  set_name(3, 4210, u"abcdef");
  // The last block has 4216 - 4210 = 6 bytes for its name, which is three UTF-16 units, hence
  // "abc".
  const auto names = parse_trace_session_names(b.data(), 4, kBlock);
  EXPECT_EQ(names, (std::vector<std::string>{"NT Kernel Logger", "", "", "abc"}));
}

TEST(ElevationParameters, QuotesEachArgumentWithOneBlankBetween) {
  EXPECT_EQ(elevation_parameters({"--port", "8766"}), "\"--port\" \"8766\"");
  EXPECT_EQ(elevation_parameters({}), "");
  // Not escaped: an inner quote passes as it is.
  EXPECT_EQ(elevation_parameters({"a\"b", "--no-elevate"}), "\"a\"b\" \"--no-elevate\"");
}

// Counts the calls that get through to the process system, which shows whether a request was
// turned down before it.
struct CountingFake : ProcessSystem {
  int affinity_calls = 0;
  bool set_affinity(std::uint32_t, std::uint64_t) override {
    ++affinity_calls;
    return true;
  }
};

TEST(SetProcessAffinity, MaskZeroIsRefusedWithoutTouchingTheProcess) {
  CountingFake fake;
  set_process_system_for_tests(&fake);
  EXPECT_FALSE(set_process_affinity(current_process_id(), 0));
  EXPECT_EQ(fake.affinity_calls, 0);
  EXPECT_TRUE(set_process_affinity(current_process_id(), 1));
  EXPECT_EQ(fake.affinity_calls, 1);
  // The fake is a local, so it has to be withdrawn before the test returns. The checks above are
  // EXPECTs, which carry on after a failure; a failing ASSERT would skip this line.
  set_process_system_for_tests(nullptr);
}

// ---- The real system ----

using norvane::testing::ChildProcess;

std::string self_exe() { return path_to_utf8(*executable_path()); }

// The test program itself, running a test that only sleeps.
std::vector<std::string> sleeping_self_args(const std::vector<std::string>& extra = {}) {
  // GoogleTest skips tests whose name starts with DISABLED_ unless the first flag is given, and
  // the filter keeps the child from running the rest of the suite.
  std::vector<std::string> args = {"--gtest_also_run_disabled_tests", "--gtest_filter=ProcessChild.DISABLED_Sleep"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Disabled so that a normal run does not sit here for a minute. The limit also lets a child that
// was left behind end by itself.
TEST(ProcessChild, DISABLED_Sleep) { std::this_thread::sleep_for(std::chrono::seconds(60)); }

// Tries up to 200 times with 50 ms pauses, so it gives up after about 10 seconds plus the time
// spent in pred. A pred that stores what it found in a captured variable leaves the successful
// result there for the caller.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 200; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The result points into the list, so it is valid only while that list lives and is not
// reassigned; null means the pid is not in it.
const ProcessInfo* find_pid(const std::vector<ProcessInfo>& list, std::uint32_t pid) {
  for (const auto& p : list)
    if (p.pid == pid) return &p;
  return nullptr;
}

// Accepts both separators, and a path without one comes back whole.
std::string file_name(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

TEST(ListProcessesNt, ListsAChildWithItsParentNameAndCounters) {
  ChildProcess child(self_exe(), sleeping_self_args());
  ASSERT_TRUE(child.started());
  std::vector<ProcessInfo> list;
  ASSERT_TRUE(eventually([&] {
    list = list_processes_nt();
    const ProcessInfo* p = find_pid(list, child.pid());
    return p && p->name == file_name(self_exe());
  }));
  // Cannot be null: the loop above succeeded only with the child in this very list.
  const ProcessInfo* p = find_pid(list, child.pid());
  EXPECT_EQ(p->parent_pid, current_process_id());
  EXPECT_GE(p->thread_count, 1u);
  EXPECT_GT(p->working_set, 0u);
  // Creation times count 100 ns steps from 1601, and this constant is 1 January 1970 on that
  // scale. A time left in Unix units would fall below it.
  EXPECT_GT(p->create_time, 116444736000000000LL) << "after 1970 on the 1601 scale";
  for (const auto& q : list) EXPECT_TRUE(q.thread_ids.empty());
  // The light list agrees on the name.
  bool in_toolhelp = false;
  for (const auto& e : list_processes_toolhelp())
    if (e.pid == child.pid()) in_toolhelp = e.exe_name == p->name;
  EXPECT_TRUE(in_toolhelp);
  // The idle process, where the system lists one, carries its fixed name.
  if (const ProcessInfo* idle = find_pid(list, 0)) {
    EXPECT_EQ(idle->name, "System Idle Process");
  }
}

TEST(ListProcessesNt, ThreadIdsOfTheProcessAskedFor) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  std::vector<std::uint32_t> ids(11, 0);
  for (int i = 0; i < 11; ++i)
    threads.emplace_back([&, i] {
#ifdef _WIN32
      ids[i] = GetCurrentThreadId();
#else
      ids[i] = static_cast<std::uint32_t>(::syscall(SYS_gettid));
#endif
      // Raised only after the id is stored, so once the count reaches 11 every element of ids is
      // written and may be read without a lock.
      ++started;
      while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  while (started < 11) std::this_thread::yield();
  // The list must be taken before stop is set, while all the threads still exist.
  const auto list = list_processes_nt(current_process_id());
  stop = true;
  for (auto& t : threads) t.join();
  const ProcessInfo* me = find_pid(list, current_process_id());
  ASSERT_NE(me, nullptr);
  // The eleven threads started here and the one running the test.
  EXPECT_GE(me->thread_ids.size(), 12u);
#ifdef _WIN32
  // One snapshot on Windows: the count and the list always agree.
  EXPECT_EQ(me->thread_ids.size(), me->thread_count);
#endif
  for (auto id : ids) EXPECT_NE(std::find(me->thread_ids.begin(), me->thread_ids.end(), id), me->thread_ids.end());
}

TEST(ProcessLookups, CommandLineAndImagePathOfAChild) {
  // Longer than the first 8 KiB answer of the command-line query.
  const std::string long_arg = "--long=" + std::string(6000, 'x');
  // The argument is 6007 characters, or 12 014 bytes in UTF-16, so an 8 KiB buffer cannot hold it.
  // The child merely carries it along; it has no effect on the sleeping test.
  ChildProcess child(self_exe(), sleeping_self_args({long_arg}));
  ASSERT_TRUE(child.started());
  std::optional<std::string> cl;
  ASSERT_TRUE(eventually([&] { return (cl = process_command_line(child.pid())) && cl->find(long_arg) != std::string::npos; }))
      << (cl ? cl->substr(0, 300) : "nothing");
  EXPECT_NE(cl->find("--gtest_filter=ProcessChild.DISABLED_Sleep"), std::string::npos);
  auto image = process_image_path(child.pid());
  ASSERT_TRUE(image);
  EXPECT_EQ(file_name(*image), file_name(self_exe()));
  // A pid that no process is expected to have: both lookups must answer with nothing.
  EXPECT_FALSE(process_command_line(0xFFFFFFF0u));
  EXPECT_FALSE(process_image_path(0xFFFFFFF0u));
}

// A copy of this program is told from a program that merely carries its name, by the file itself.
TEST(ProcessLookups, OwnExecutableIsTheSameFileNotTheSameName) {
  ChildProcess own(self_exe(), sleeping_self_args());
  ASSERT_TRUE(own.started());
  const auto stand_in = testing::stand_in_program();
  ASSERT_TRUE(stand_in);
  testing::ScratchDir dir;
  const auto named = dir.path() / file_name(self_exe());
  std::filesystem::copy_file(*stand_in, named);
  ASSERT_FALSE(make_executable(named));
  ChildProcess other(named, {"--sleep-ms", "30000"});
  ASSERT_TRUE(other.started());
  EXPECT_TRUE(eventually([&] { return process_runs_own_executable(own.pid()); }));
  EXPECT_TRUE(process_runs_own_executable(current_process_id()));
  // An unreadable process also yields false, as the last check shows. Waiting until the image path
  // can be read makes sure that the refusal below comes from comparing the files.
  ASSERT_TRUE(eventually([&] { return process_image_path(other.pid()).has_value(); }));
  EXPECT_EQ(file_name(*process_image_path(other.pid())), file_name(self_exe()));
  EXPECT_FALSE(process_runs_own_executable(other.pid()));
  EXPECT_FALSE(process_runs_own_executable(0xFFFFFFF0u));
}

#ifndef _WIN32
// The lookups agree with ps for a child process (the reference the user would check with).
TEST(ProcessLookups, AgreeWithPs) {
  ChildProcess child("sleep", {"30"});
  ASSERT_TRUE(child.started());
  std::vector<ProcessInfo> list;
  ASSERT_TRUE(eventually([&] {
    list = list_processes_nt();
    auto* p = find_pid(list, child.pid());
    return p && p->name == "sleep";
  }));
  // Asks ps for one field; the "=" after its name suppresses the heading. The padding is trimmed
  // because ps aligns its columns.
  auto ps = [&](const char* field) {
    FILE* f = popen(("ps -o " + std::string(field) + "= -p " + std::to_string(child.pid())).c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(0, 1);
    return out;
  };
  const ProcessInfo* p = find_pid(list, child.pid());
  EXPECT_EQ(p->name, ps("comm"));
  EXPECT_EQ(std::to_string(p->parent_pid), ps("ppid"));
  EXPECT_EQ(std::to_string(p->thread_count), ps("nlwp"));
  EXPECT_EQ(process_command_line(child.pid()), ps("args"));
  std::error_code ec;
  // Resolves the link that /proc keeps to the running program, so the expected path is that of the
  // real file even where sleep is started through a symbolic link.
  const auto exe = std::filesystem::canonical("/proc/" + std::to_string(child.pid()) + "/exe", ec);
  EXPECT_EQ(process_image_path(child.pid()), exe.string());
}

TEST(SetProcessPriority, LowersToBelowNormalButNeverRaises) {
  ChildProcess child("sleep", {"30"});
  ASSERT_TRUE(child.started());
  set_process_priority(child.pid(), true);
  EXPECT_EQ(getpriority(PRIO_PROCESS, child.pid()), 5);
  // Nice values run backwards: 12 is a lower priority than 5. The next call must leave it at 12,
  // since any smaller value would raise the process.
  setpriority(PRIO_PROCESS, child.pid(), 12);
  set_process_priority(child.pid(), false);
  EXPECT_EQ(getpriority(PRIO_PROCESS, child.pid()), 12);
}
#endif

TEST(ProcessActions, PinTestAndEnd) {
  ChildProcess child(self_exe(), sleeping_self_args());
  ASSERT_TRUE(child.started());
  EXPECT_TRUE(process_is_running(child.pid()));
  EXPECT_TRUE(set_process_affinity(child.pid(), 1));
  // Bit 63 stands for the 64th processor, so the mask names a missing one only on machines with
  // fewer than 64.
  if (cpu_count() < 64) {
    EXPECT_FALSE(set_process_affinity(child.pid(), 1ULL << 63)) << "no such processor";
  }
  set_process_priority(child.pid(), true);
  EXPECT_TRUE(kill_process(child.pid()));
  // The end may not be visible the moment kill_process returns, so it is polled for.
  EXPECT_TRUE(eventually([&] { return !process_is_running(child.pid()); }));
  EXPECT_FALSE(process_is_running(0xFFFFFFF0u));
  EXPECT_FALSE(kill_process(0xFFFFFFF0u));
  EXPECT_FALSE(process_is_running(0));
  EXPECT_FALSE(kill_process(0)) << "never the own process group";
}

TEST(WaitForProcessEnd, WaitsForTheEndWithinTheLimit) {
  ChildProcess child(self_exe(), sleeping_self_args());
  ASSERT_TRUE(child.started());
  // The child sleeps for 60 seconds, so a limit of 200 ms must run out first.
  EXPECT_EQ(wait_for_process_end(child.pid(), 200), ProcessWait::TimedOut);
  // Ends the child from another thread while this one is already blocked in the wait.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill_process(child.pid());
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_for_process_end(child.pid(), 20000), ProcessWait::Ended);
  // Well under the 20-second limit, which shows that the end of the process woke the wait and not
  // the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  stopper.join();
  // On Linux an ended child keeps its pid until its parent has collected it, so this has to come
  // before the check for a process that is gone.
  child.wait_exit(std::chrono::seconds(10));
  // Gone: Linux cannot open it any more; Windows may still open the ended process while a handle
  // to it is held, and then the wait ends at once.
  const auto after_end = std::chrono::steady_clock::now();
  EXPECT_NE(wait_for_process_end(child.pid(), 20000), ProcessWait::TimedOut) << "gone and reaped";
  EXPECT_LT(std::chrono::steady_clock::now() - after_end, std::chrono::seconds(15));
  EXPECT_EQ(wait_for_process_end(0xFFFFFFF0u, 20000), ProcessWait::NotOpened);
}

TEST(StartDetached, StartsInTheWorkingFolderWithTheArguments) {
  const auto stand_in = testing::stand_in_program();
  ASSERT_TRUE(stand_in) << "the build puts the stand-in program beside the tests";
  testing::ScratchDir dir;
  // The program and its working folder are kept apart, so the folder it reports cannot simply be
  // the one it was started from.
  const auto program = dir.path() / "bin" / executable_file_name("tervalune");
  std::filesystem::create_directories(dir.path() / "bin");
  std::filesystem::create_directories(dir.path() / "work folder");
  std::filesystem::copy_file(*stand_in, program);
  // Arguments that are easily damaged when joined into one command line: a blank, an empty string,
  // a non-ASCII letter, an inner quote and a backslash at the end.
  const std::vector<std::string> args = {"--no-elevate", "two words", "", "ñ\"q\\"};
  // The result is an error code, so false means that the program was started.
  EXPECT_FALSE(start_detached(program, args, dir.path() / "work folder"));
  const auto record = testing::wait_for_stand_in_record(dir.path() / "bin", std::chrono::seconds(20));
  ASSERT_TRUE(record);
  EXPECT_EQ(path_from_utf8(record->working_dir), full_path_name(dir.path() / "work folder"));
  EXPECT_EQ(record->args, args);

  const std::error_code missing = start_detached(dir.path() / "nothing", {}, dir.path());
  EXPECT_TRUE(missing);
  // The program exists here and only the working folder is missing, which must be reported as a
  // failed start too.
  EXPECT_TRUE(start_detached(program, {}, dir.path() / "no such folder"));
}

TEST(SystemFacts, ProcessorCountFirmwareAndSessions) {
  EXPECT_GE(cpu_count(), 1u);
  // The machine's processors; the threads this process may run on (its affinity, a container's
  // processor set) can be fewer.
  EXPECT_GE(cpu_count(), std::thread::hardware_concurrency());
  // The firmware type may be unknown, and then there is nothing to check.
  if (auto fw = firmware_type()) {
    EXPECT_TRUE(*fw == "UEFI" || *fw == "BIOS") << *fw;
  }
  const auto sessions = etw_list_sessions();
  EXPECT_LE(sessions.size(), 64u);
  etw_stop_cpu_session();  // stopping a session that does not run does nothing
}

}  // namespace
}  // namespace norvane
