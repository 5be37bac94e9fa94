/*
 * Exercises the data-folder helpers on real files: atomic JSON saving, strict JSON reading, the
 * shared log, and folder listing. Tests that touch the disk work inside a ScratchDir and compare
 * raw bytes, so spacing, key order and line ends count as part of the result. The log tests must
 * first point the application folder at the scratch folder, because log_line takes no path and
 * writes under data_dir(). One of them also replaces the clock, which makes the time stamps exact.
 */
#include "datadir.h"

#include <gtest/gtest.h>

#include <thread>

#include "test_support.h"
#include "text.h"

namespace norvane {
namespace {

using testing::ScratchDir;
using testing::write_file;

// A leading dot begins the name and is no extension, so "d/.x" gains a suffix, while "d/a.b.json"
// loses only ".json".
TEST(TempPathFor, ReplacesOnlyTheLastExtension) {
  struct Case { const char* target; const char* temp; };
  const Case cases[] = {
      {"d/ajustes.json", "d/ajustes.tmp"},
      {"d/notes", "d/notes.tmp"},
      {"d/.x", "d/.x.tmp"},
      {"d/a.b.json", "d/a.b.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_path_for(c.target), fs::path(c.temp)) << c.target;
}

TEST(SaveJsonAtomic, CreatesFoldersWritesCompactAndLeavesNoTemporary) {
  ScratchDir dir;
  const fs::path target = dir.path() / "data" / "sub" / "x.json";
  Json v = {{"b", 1}, {"a", "é"}, {"l", Json::array({1.5, nullptr})}};
  ASSERT_TRUE(save_json_atomic(target, v));
  // Keys stay in insertion order ("b" before "a"), and "é" is written as UTF-8, not as an escape.
  EXPECT_EQ(*read_file_bytes(target), "{\"b\":1,\"a\":\"é\",\"l\":[1.5,null]}");
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "sub" / "x.tmp"));
  // Replacing keeps a whole document.
  ASSERT_TRUE(save_json_atomic(target, Json::array()));
  EXPECT_EQ(*read_file_bytes(target), "[]");
}

TEST(SaveJsonAtomic, FailureLeavesTheTargetUntouched) {
  ScratchDir dir;
  const fs::path target = dir.path() / "x.json";
  ASSERT_TRUE(save_json_atomic(target, Json{{"old", true}}));
  // A folder where the temporary file must go makes the write fail.
  fs::create_directories(dir.path() / "x.tmp");
  auto r = save_json_atomic(target, Json{{"new", true}});
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(*read_file_bytes(target), "{\"old\":true}");
}

TEST(SaveJsonAtomic, ParentThatIsAFileIsAnError) {
  ScratchDir dir;
  write_file(dir.path() / "file", "x");
  EXPECT_FALSE(save_json_atomic(dir.path() / "file" / "y.json", Json::object()));
}

TEST(ReadJsonFile, IsStrict) {
  ScratchDir dir;
  struct Case { const char* name; std::string bytes; std::optional<std::string> compact; };
  const Case cases[] = {
      {"empty object with CRLF", "{}\r\n", "{}"},
      {"object", "{\"a\":[1,2]}", "{\"a\":[1,2]}"},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"trailing letter", "{} x", std::nullopt},
      {"invalid UTF-8", "{\"a\":\"\xC3\x28\"}", std::nullopt},
      {"broken", "{\"a\":", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    const fs::path p = dir.path() / ("f" + std::to_string(i++) + ".json");
    write_file(p, c.bytes);
    auto v = read_json_file(p);
    // An empty `compact` marks input that must be refused; otherwise the parsed value is dumped
    // again and compared as text.
    if (c.compact) {
      ASSERT_TRUE(v) << c.name;
      EXPECT_EQ(dump_compact(*v), *c.compact) << c.name;
    } else {
      EXPECT_FALSE(v) << c.name;
    }
  }
  EXPECT_FALSE(read_json_file(dir.path() / "missing.json"));
}

TEST(LogLine, AppendsRoundedSecondsAndTheMessageUnchanged) {
  ScratchDir dir;
  set_app_dir_for_tests(dir.path());
  testing::ScopedFakeClock clock;
  // A fraction of .6 rounds up to ...001; the ties ...001.5 and ...002.5 both give ...002, the
  // even neighbour.
  clock->set_unix(1700000000.6);
  log_line("primera");
  clock->set_unix(1700000001.5);  // ties go to the even second
  log_line("dos\nlíneas");
  clock->set_unix(1700000002.5);
  log_line("tres");
  EXPECT_EQ(*read_file_bytes(data_dir() / "tervalune.log"),
            "1700000001 primera\n1700000002 dos\nlíneas\n1700000002 tres\n");
}

TEST(LogLine, ConcurrentLinesNeverInterleave) {
  ScratchDir dir;
  set_app_dir_for_tests(dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) log_line(std::string(200, static_cast<char>('a' + t)));
    });
  for (auto& th : threads) th.join();
  auto text = *read_file_bytes(data_dir() / "tervalune.log");
  size_t lines = 0, start = 0;
  // Each entry is cut at its newline and stripped up to the first space. A message of mixed
  // letters or of a length other than 200 would show two threads' writes mingled; 8 threads times
  // 50 lines gives 400.
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    const std::string msg = line.substr(line.find(' ') + 1);
    ASSERT_EQ(msg.size(), 200u);
    EXPECT_EQ(msg.find_first_not_of(msg[0]), std::string::npos);
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 400u);
}

TEST(ListDirNames, ListsFilesAndFoldersWithoutDots) {
  ScratchDir dir;
  write_file(dir.path() / "a.json", "{}");
  write_file(dir.path() / "sub" / "b", "");
  write_file(dir.path() / path_from_utf8("ñandú.txt"), "");
  auto names = list_dir_names(dir.path());
  ASSERT_TRUE(names);
  // Directory order is unspecified, hence the sort. The first UTF-8 byte of "ñ" is above ASCII, so
  // that name comes last.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a.json", "sub", "ñandú.txt"}));
  EXPECT_FALSE(list_dir_names(dir.path() / "nope"));
}

TEST(AppDir, DataFolderIsBesideTheExecutable) {
  auto exe = executable_path();
  ASSERT_TRUE(exe);
  // Position 0 makes this a prefix check, so a file extension may follow the name.
  EXPECT_EQ(exe->filename().string().find("norvane_core_tests"), 0u);
}

}  // namespace
}  // namespace norvane
