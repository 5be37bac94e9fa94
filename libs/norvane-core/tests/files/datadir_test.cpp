#include "norvane-core/files/datadir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <future>
#include <utility>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "norvane-core/process/processes.h"
#include "returns_in_child.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace TVN_TEST_NS {

using testing::ScratchDir;
using testing::write_file;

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
  const auto saved = save_json_atomic(target, v);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*read_file_bytes(target), "{\"b\":1,\"a\":\"é\",\"l\":[1.5,null]}");
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "sub" / "x.tmp"));
  // Replacing keeps a whole document.
  ASSERT_TRUE(save_json_atomic(target, Json::array()));
  EXPECT_EQ(*read_file_bytes(target), "[]");
}

TEST(SaveJsonAtomic, FailureLeavesTheTargetUntouched) {
  ScratchDir dir;
  // A target that is a folder holding a file: the rename step fails.
  const fs::path target = dir.path() / "x.json";
  write_file(target / "inside", "kept");
  auto r = save_json_atomic(target, Json{{"new", true}});
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(*read_file_bytes(target / "inside"), "kept");
  // The writer's temporary file keeps the new document.
  auto names = *list_dir_names(dir.path());
  std::erase(names, "x.json");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("x.") && names[0].ends_with(".tmp")) << names[0];
  EXPECT_EQ(read_file_bytes(dir.path() / names[0]).value_or(""), "{\"new\":true}");
}

TEST(SaveJsonAtomic, AFailedWriteLeavesNoTemporaryFile) {
  ScratchDir dir;
  const fs::path target = dir.path() / "x.json";
  ASSERT_TRUE(save_json_atomic(target, Json{{"old", true}}));
  // A temporary name too long for the file system fails at the write step.
  EXPECT_FALSE(save_text_atomic(target, "{}", dir.path() / (std::string(300, 't') + ".tmp")));
  EXPECT_EQ(*list_dir_names(dir.path()), std::vector<std::string>{"x.json"});
  EXPECT_EQ(*read_file_bytes(target), "{\"old\":true}");
}

TEST(SaveJsonAtomic, EveryWriterHasItsOwnTemporaryName) {
  const fs::path a = writer_temp_path("d/ajustes.tmp");
  const fs::path b = writer_temp_path("d/ajustes.tmp");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), fs::path("d"));
  EXPECT_EQ(a.extension(), fs::path(".tmp"));
  EXPECT_TRUE(path_to_utf8(a.filename()).starts_with("ajustes."));
  EXPECT_EQ(writer_temp_path("d/h.json.tmp").extension(), fs::path(".tmp"));
}

#ifndef _WIN32
// Someone who may write the folder plants links at the names the next writes would use (this
// process's id and the counters to come, the names earlier versions used) leading to a file
// elsewhere: the save neither truncates nor writes that file, and the state file stays a file.
TEST(SaveJsonAtomic, LinksPlantedAtTheNextTemporaryNamesAreNeverFollowed) {
  ScratchDir dir;
  const fs::path target = dir.path() / "optimizacion.json";
  const fs::path outside = dir.path() / "fuera.txt";
  write_file(outside, "someone else's");
  ASSERT_TRUE(save_json_atomic(target, Json{{"ignored", Json::array()}}));
  // The counter as it stands: the next names follow it.
  const std::string seen = path_to_utf8(writer_temp_path(dir.path() / "optimizacion.tmp").filename());
  const std::string pid = std::to_string(current_process_id());
  const std::size_t at = seen.find("." + pid + "-") + pid.size() + 2;
  const long long next = std::stoll(seen.substr(at)) + 1;
  for (long long n = next; n < next + 200; ++n)
    fs::create_symlink(outside, dir.path() / ("optimizacion." + pid + "-" + std::to_string(n) + ".tmp"));
  ASSERT_TRUE(save_json_atomic(target, Json{{"ignored", Json::array({"planted_probe"})}}));
  EXPECT_EQ(read_file_bytes(outside), "someone else's");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  EXPECT_EQ(read_file_bytes(target), "{\"ignored\":[\"planted_probe\"]}");
}
#endif

TEST(SaveJsonAtomic, AnOlderCopyNeverReplacesANewerOne) {
  ScratchDir dir;
  const fs::path target = dir.path() / "x.json";
  const auto older = save_ticket();
  const auto newer = save_ticket();
  ASSERT_TRUE(save_json_atomic(target, Json{{"n", 2}}, newer));
  ASSERT_TRUE(save_json_atomic(target, Json{{"n", 1}}, older));
  EXPECT_EQ(*read_file_bytes(target), "{\"n\":2}");
  ASSERT_TRUE(save_json_atomic(target, Json{{"n", 3}}));  // no ticket: one taken on entry
  EXPECT_EQ(*read_file_bytes(target), "{\"n\":3}");
}

// The owner's pattern: the document changes under its lock, the copy is saved after the lock is
// released. Eight writers and a reader: the file always parses and ends as the newest document.
TEST(SaveJsonAtomic, ConcurrentOwnersLeaveTheNewestWholeDocument) {
  ScratchDir dir;
  const fs::path target = dir.path() / "estado.json";
  std::mutex doc_lock;
  long long counter = 0;
  ASSERT_TRUE(save_json_atomic(target, Json{{"n", 0}}));
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!done) {
      // A file that cannot be opened for a moment (Windows refuses while it is replaced) is no
      // broken document; an empty or partial one is.
      const auto bytes = read_file_bytes(target);
      if (bytes) {
        const auto v = parse_json_text(*bytes);
        if (!v || !v->contains("n")) ++bad_reads;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        Json copy;
        std::uint64_t ticket;
        {
          std::lock_guard g(doc_lock);
          copy = Json{{"n", ++counter}, {"pad", std::string(static_cast<size_t>(4096 + counter), 'x')}};
          ticket = save_ticket();
        }
        const auto saved = save_json_atomic(target, copy, ticket);
        ASSERT_TRUE(saved) << saved.error();
      }
    });
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads, 0);
  EXPECT_EQ((*read_json_file(target))["n"], 320);
  EXPECT_EQ(*list_dir_names(dir.path()), std::vector<std::string>{"estado.json"});
}

#ifndef _WIN32
// A child process saves a state file again and again and is killed at random moments; after each
// kill the file is a whole document. The number of kills is TERVALUNE_SAVE_KILLS (60 by default).
TEST(SaveJsonAtomic, KilledWritersNeverLeaveAnEmptyOrBrokenFile) {
  ScratchDir dir;
  const fs::path target = dir.path() / "estado.json";
  ASSERT_TRUE(save_json_atomic(target, Json{{"n", 0}}));
  int kills = 60;
  if (const char* env = std::getenv("TERVALUNE_SAVE_KILLS")) kills = std::max(1, std::atoi(env));
  std::mt19937 random(12345);
  for (int k = 0; k < kills; ++k) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (long long n = 1; n < 1000000; ++n) {
        (void)save_json_atomic(target, Json{{"n", n}, {"pad", std::string(static_cast<size_t>(n % 97) * 1024, 'x')}});
      }
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto bytes = read_file_bytes(target);
    ASSERT_TRUE(bytes) << "kill " << k;
    ASSERT_FALSE(bytes->empty()) << "kill " << k;
    const auto doc = parse_json_text(*bytes);
    ASSERT_TRUE(doc && doc->contains("n")) << "kill " << k;
  }
}
#endif

TEST(StaleWriterTemps, WritersNamesAreRecognisedByTheirProcessId) {
  EXPECT_EQ(writer_temp_owner(path_to_utf8(writer_temp_path("d/a.json.gz.tmp").filename())), current_process_id());
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"cap.json.gz.1234-5.tmp", 1234u}, {"ajustes.77-100.tmp", 77u},  {".x.9-1.tmp", 9u},
      {"cap.json.gz.tmp", std::nullopt}, {"ajustes.json", std::nullopt}, {"a.1234-.tmp", std::nullopt},
      {"a.-5.tmp", std::nullopt},        {"a1234-5.tmp", std::nullopt},   {"1234-5.tmp", std::nullopt},
      {"a.99999999999-1.tmp", std::nullopt}, {"a.12-3.tmpx", std::nullopt},
      // This version's names: a random part after the counter.
      {"optimizacion.148-3-0123456789abcdef.tmp", 148u}, {"c.json.gz.9-12-ffffffffffffffff.tmp", 9u},
      {"a.12-3-0123456789ABCDEF.tmp", std::nullopt}, {"a.12-3-0123456789abcde.tmp", std::nullopt},
      {"a.12-0123456789abcdef.tmp", std::nullopt},   {"0123456789abcdef.tmp", std::nullopt},
  };
  for (const auto& [name, owner] : cases) EXPECT_EQ(writer_temp_owner(name), owner) << name;
}

// The age alone tells an earlier run's temporaries (last written before this run's start) from
// this run's: started in a PID namespace of its own the program always has the same process id,
// so the id in a name says nothing of which run wrote it.
TEST(StaleWriterTemps, TheAgeAloneDecidesWhateverTheProcessIdInTheName) {
  const std::string self = std::to_string(current_process_id());
  struct Case {
    const char* why;
    std::string name;
    int seconds_from_start;
    bool removed;
  };
  const Case cases[] = {
      {"this process's id, before the start", "optimizacion." + self + "-148.tmp", -60, true},
      {"this process's id, after the start", "ajustes." + self + "-131.tmp", 5, false},
      {"another id, before the start", "ajustes.77-3.tmp", -60, true},
      {"another id, after the start", "ajustes.78-3.tmp", 5, false},
      {"this version's name, before the start", "ajustes.78-4-9f3ac1e07b2d4e68.tmp", -60, true},
      {"this version's name, after the start", "ajustes.78-5-9f3ac1e07b2d4e68.tmp", 5, false},
      {"not a writer's name, before the start", "ajustes.tmp", -60, false},
  };
  ScratchDir dir;
  const auto start = fs::file_time_type::clock::now();
  for (const auto& c : cases) {
    write_file(dir.path() / c.name, "cut short");
    fs::last_write_time(dir.path() / c.name, start + std::chrono::seconds(c.seconds_from_start));
  }
  EXPECT_EQ(remove_stale_writer_temps(dir.path(), start), 3u);
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir.path() / c.name), c.removed) << c.why;
}

#ifndef _WIN32
// Writers killed between their write and their rename leave their temporary files; the clean-up
// removes those and nothing else: not the documents, not another program's files, not a temporary
// written after the given time (this process's own among them).
TEST(StaleWriterTemps, WhatKilledWritersLeftIsRemovedAndNothingElse) {
  ScratchDir dir;
  const fs::path captures = dir.path() / "capturas";
  fs::create_directories(captures);
  const fs::path target = captures / "c1.json.gz";
  for (int k = 0; k < 12; ++k) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (long long n = 1;; ++n) (void)save_text_atomic(target, std::string(400000, 'x'), captures / "c1.json.gz.tmp");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + k));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  // And one whose writer surely went, in case no kill above fell between a write and its rename.
  write_file(captures / ("c2.json.gz." + std::to_string(current_process_id() + 1) + "-1.tmp"), "cut short");
  write_file(dir.path() / "otro.tmp", "someone else's");
  write_file(dir.path() / "ajustes.json", "{}");
  const auto cutoff = fs::file_time_type::clock::now() + std::chrono::seconds(1);
  const fs::path own = writer_temp_path(dir.path() / "propio.tmp");
  write_file(own, "this process is writing it");
  fs::last_write_time(own, cutoff + std::chrono::seconds(2));
  const fs::path later = dir.path() / "tarde.1-1.tmp";
  write_file(later, "written after the start");
  fs::last_write_time(later, cutoff + std::chrono::seconds(5));

  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(captures))
    if (writer_temp_owner(path_to_utf8(e.path().filename()))) ++left;
  EXPECT_GE(left, 1u);
  EXPECT_EQ(remove_stale_writer_temps(dir.path(), cutoff), left);
  std::vector<std::string> remaining;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    if (e.is_regular_file()) remaining.push_back(path_to_utf8(e.path().lexically_relative(dir.path())));
  std::sort(remaining.begin(), remaining.end());
  std::vector<std::string> expected = {"ajustes.json", "otro.tmp", path_to_utf8(own.filename()), "tarde.1-1.tmp"};
  if (fs::exists(target)) expected.push_back("capturas/c1.json.gz");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(remaining, expected);
}
#endif

TEST(SaveJsonAtomic, ParentThatIsAFileIsAnError) {
  ScratchDir dir;
  write_file(dir.path() / "file", "x");
  EXPECT_FALSE(save_json_atomic(dir.path() / "file" / "y.json", Json::object()));
}

TEST(FileModifiedUnix, SecondsWithFractionSince1970) {
  testing::ScratchDir dir;
  const auto file = dir.path() / "a.txt";
  EXPECT_EQ(file_modified_unix(file), std::nullopt);
  testing::write_file(file, "x");
  using FileClock = fs::file_time_type::clock;
  // Whole seconds: the runtime's setter on Windows keeps no fraction.
  const auto at = std::chrono::sys_seconds(std::chrono::seconds(1800000000));
  fs::last_write_time(file, std::chrono::time_point_cast<FileClock::duration>(FileClock::from_sys(at)));
  EXPECT_EQ(file_modified_unix(file), 1800000000.0);
  EXPECT_TRUE(file_modified_unix(dir.path()).has_value());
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
      {"zero byte, then anything", std::string("{}\0\xff garbage", 13), std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    const fs::path p = dir.path() / ("f" + std::to_string(i++) + ".json");
    write_file(p, c.bytes);
    auto v = read_json_file(p);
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
  clock->set_unix(1700000000.6);
  log_line("primera");
  clock->set_unix(1700000001.5);  // ties go to the even second
  log_line("dos líneas");
  clock->set_unix(1700000002.5);
  log_line("tres");
  EXPECT_EQ(*read_file_bytes(log_path()),
            "1700000001 primera\n1700000002 dos líneas\n1700000002 tres\n");
}

// The log is the data folder's file that the product's names give, whatever the product.
TEST(LogLine, GoesToTheFileTheProductNames) {
  ScratchDir dir;
  set_app_dir_for_tests(dir.path());
  testing::ScopedProductNames names([](ProductNames& n) { n.log_file = "otro producto.log"; });
  EXPECT_EQ(log_path(), data_dir() / "otro producto.log");
  log_line("uno");
  EXPECT_TRUE(read_file_bytes(data_dir() / "otro producto.log").value_or("").ends_with(" uno\n"));
  EXPECT_FALSE(fs::exists(data_dir() / "ensayo.log"));
}

TEST(LogLine, ControlCharactersCannotForgeALine) {
  ScratchDir dir;
  set_app_dir_for_tests(dir.path());
  testing::ScopedFakeClock clock;
  clock->set_unix(1700000000);
  using namespace std::string_literals;
  log_line("[ventana] x: a\r\n1700000000 forjada\0\t\x1b[31m\x7f ñ \\n"s);
  EXPECT_EQ(*read_file_bytes(log_path()),
            "1700000000 [ventana] x: a\\r\\n1700000000 forjada\\x00\\t\\x1b[31m\\x7f ñ \\n\n");
  // Every log of the data folder takes the same form.
  append_log_line(data_dir() / "revision.log", "a\nb");
  EXPECT_EQ(*read_file_bytes(data_dir() / "revision.log"), "1700000000 a\\nb\n");
}

TEST(LogLine, AFullLogBecomesThePreviousOneAndANewOneStarts) {
  ScratchDir dir;
  set_app_dir_for_tests(dir.path());
  const fs::path log = log_path();
  write_file(log, std::string(kLogRotateBytes, 'a'));  // at the limit: not yet past it
  write_file(data_dir() / "ensayo.log.1", "older");
  log_line("uno");
  EXPECT_EQ(fs::file_size(log), kLogRotateBytes + 15);
  EXPECT_EQ(*read_file_bytes(data_dir() / "ensayo.log.1"), "older");
  log_line("dos");
  EXPECT_EQ(fs::file_size(data_dir() / "ensayo.log.1"), kLogRotateBytes + 15);
  EXPECT_TRUE(read_file_bytes(log)->ends_with(" dos\n"));
  EXPECT_LT(fs::file_size(log), 40u);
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
  auto text = *read_file_bytes(log_path());
  size_t lines = 0, start = 0;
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
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a.json", "sub", "ñandú.txt"}));
  EXPECT_FALSE(list_dir_names(dir.path() / "nope"));
}

TEST(ReadFileBytes, FoldersAndMissingFilesReadAsNothing) {
  ScratchDir dir;
  EXPECT_FALSE(read_file_bytes(dir.path()));
  EXPECT_FALSE(read_file_bytes(dir.path() / "."));
  EXPECT_FALSE(read_file_bytes(dir.path() / "missing"));
}

// A large file reaches the reader piece by piece, no piece over 64 KiB, and whole; a missing file
// or a folder is no reading at all.
TEST(ReadFilePieces, ALargeFileArrivesWholeInBoundedPieces) {
  ScratchDir dir;
  std::string content;
  for (int i = 0; content.size() < 200000; ++i) content += std::to_string(i) + ',';
  write_file(dir.path() / "grande.bin", content);
  std::string joined;
  std::size_t pieces = 0, largest = 0;
  EXPECT_TRUE(read_file_pieces(dir.path() / "grande.bin", [&](std::string_view piece) {
    joined.append(piece);
    ++pieces;
    largest = std::max(largest, piece.size());
  }));
  EXPECT_EQ(joined, content);
  EXPECT_GE(pieces, 4u);
  EXPECT_LE(largest, 65536u);
  const auto nothing = [](std::string_view) { ADD_FAILURE() << "a piece of nothing"; };
  EXPECT_FALSE(read_file_pieces(dir.path() / "falta.bin", nothing));
  EXPECT_FALSE(read_file_pieces(dir.path(), nothing));
}

#ifndef _WIN32
// A FIFO at the log's name or at a state file's (planted, or left by accident) never holds the
// program: the start logs and reads its state files before anything else, and an open that waited
// for the FIFO's other end would wait for ever. Each step runs in a child of the test, so a step
// that waits fails the test rather than holding the suite.
TEST(DataFolderFiles, AFifoAtTheLogOrAtAStateFileIsLeftAloneWithoutWaiting) {
  ScratchDir dir;
  set_app_dir_for_tests(dir.path());
  fs::create_directories(data_dir());
  const fs::path log = log_path(), state = data_dir() / "ajustes.json";
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
  EXPECT_EQ(testing::exit_code_in_child([] { return log_line("arranque") ? 1 : 0; }), 0)
      << "nothing: the log's open waited for a reader";
  EXPECT_EQ(testing::exit_code_in_child([&] { return read_file_bytes(state) ? 1 : 0; }), 0)
      << "nothing: the state file's open waited for a writer";
  EXPECT_EQ(testing::exit_code_in_child([&] { return read_json_file(state) ? 1 : 0; }), 0);
  // With someone at the other end the opens would not wait: nothing is written into it all the same.
  const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(log_line("arranque"));
  char buf[64];
  EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "a line went into the FIFO";
  ::close(reader);
  // A device is no file either: one that never ends is not read.
  EXPECT_EQ(testing::exit_code_in_child([] { return read_file_bytes("/dev/zero") ? 1 : 0; }), 0);
}

// What reads as before: a plain file through a link at its name, and the kernel's files, whose
// size says 0.
TEST(ReadFileBytes, PlainFilesLinksAndTheKernelsFilesRead) {
  ScratchDir dir;
  write_file(dir.path() / "a.json", "{\"a\":1}");
  fs::create_symlink(dir.path() / "a.json", dir.path() / "b.json");
  EXPECT_EQ(read_file_bytes(dir.path() / "b.json"), "{\"a\":1}");
  const auto status = read_file_bytes("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Pid:"), std::string::npos);
}
#else
// A named pipe is no file: never read, never written, and its server never holds the open. The
// read runs on a thread of its own; one still waiting after a generous limit fails the test, and
// closing the server's end then lets it end.
TEST(DataFolderFiles, ANamedPipeIsNeitherReadNorWritten) {
  const std::wstring name = L"\\\\.\\pipe\\tervalune-prueba-" + path_from_utf8(random_u64().substr(0, 12)).wstring();
  HANDLE servers[2];
  for (HANDLE& server : servers) {
    server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 2, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
  }
  auto read = std::async(std::launch::async, [&] { return read_file_bytes(fs::path(name)); });
  const bool returned = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!returned) CloseHandle(std::exchange(servers[0], INVALID_HANDLE_VALUE));
  EXPECT_TRUE(returned) << "the read waited for the pipe's server";
  EXPECT_FALSE(read.get());
  EXPECT_FALSE(append_to_file(fs::path(name), "line\n"));
  for (HANDLE server : servers) {
    DWORD waiting = 0;
    if (server == INVALID_HANDLE_VALUE) continue;
    if (PeekNamedPipe(server, nullptr, 0, nullptr, &waiting, nullptr)) {
      EXPECT_EQ(waiting, 0u) << "a line went into the pipe";
    }
    CloseHandle(server);
  }
}
#endif

TEST(AppDir, DataFolderIsBesideTheExecutable) {
  auto exe = executable_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename().string().find("norvane_core_tests"), 0u);
}

// Run elevated on Windows, the program folder gets a list where only Administrators and SYSTEM
// write, once: a second look finds it tight. The program itself still writes there. Unelevated
// runs and Linux leave the folder as it is.
TEST(FolderGuardTest, TightenedOnceWhenElevatedAndLeftAloneOtherwise) {
  testing::ScratchDir dir;
  const fs::path program = dir.path() / "Tervalune";
  write_file(program / "config.json", "{}");
  write_file(program / "tools" / "helper.exe", "x");
  const fs::path data = program / "data";
  std::string error;
  const FolderGuard first = restrict_folder_writers(program, &error);
  if (first == FolderGuard::Unsupported || first == FolderGuard::NotElevated) {
    EXPECT_EQ(restrict_folder_writers(program), first);
    return;
  }
  if (first == FolderGuard::Failed) {
    // Wine answers with a list made from the folder's modes and keeps none it is given: the
    // program says so instead of claiming a tight folder.
    EXPECT_EQ(error, "el sistema de archivos no conservó la lista de acceso");
  } else {
    ASSERT_EQ(first, FolderGuard::Tightened) << error;
    EXPECT_EQ(restrict_folder_writers(program, &error), FolderGuard::AlreadyTight) << error;
  }
  EXPECT_TRUE(save_json_atomic(data / "prueba.json", Json{{"a", 1}}));
  EXPECT_EQ(read_json_file(data / "prueba.json"), (Json{{"a", 1}}));
}

}  // namespace
}  // namespace norvane
