/*
 * Checks the records kept of processes whose affinity mask was changed: which JSON elements are
 * accepted as records, which processes get their mask back, and what becomes of the file an
 * earlier run left. FakeProcesses takes the place of the system's process list and notes the masks
 * set, so no real process is touched. The last test goes through the file in the data folder, the
 * restore and the log.
 */
#include "streamprio.h"

#include <gtest/gtest.h>

#include "datadir.h"
#include "processes.h"
#include "test_support.h"

namespace tervalune {
namespace {

TEST(StreamAffinityRecord, ReadsOnlyWholeRecords) {
  struct Case {
    const char* name;
    const char* element;
    bool kept;
  };
  // A record counts when all four members are there with a usable type and range. The creation
  // time is a signed 64-bit number, so -5 is accepted and 18446744073709551615 (2^64 - 1) is not;
  // pid and mask may not be negative.
  const Case cases[] = {
      {"complete", R"({"pid":10,"name":"obs64.exe","create":133000000000000000,"orig":255})", true},
      {"negative creation time", R"({"pid":10,"name":"a","create":-5,"orig":0})", true},
      {"missing orig", R"({"pid":10,"name":"a","create":1})", false},
      {"negative pid", R"({"pid":-1,"name":"a","create":1,"orig":1})", false},
      {"name not a text", R"({"pid":1,"name":5,"create":1,"orig":1})", false},
      {"fractional creation time", R"({"pid":1,"name":"a","create":1.5,"orig":1})", false},
      {"creation time beyond 64 bits", R"({"pid":1,"name":"a","create":18446744073709551615,"orig":1})", false},
      {"negative mask", R"({"pid":1,"name":"a","create":1,"orig":-3})", false},
      {"a list", R"([1,"a",1,1])", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_stream_affinity_record(*norvane::parse_json_text(c.element)).has_value(), c.kept) << c.name;
  auto r = parse_stream_affinity_record(*norvane::parse_json_text(cases[0].element));
  EXPECT_EQ(r->pid, 10u);
  EXPECT_EQ(r->name, "obs64.exe");
  EXPECT_EQ(r->create, 133000000000000000LL);
  EXPECT_EQ(r->orig, 255u);
}

// The machine's processes as a test lists them, and the masks set on them.
struct FakeProcesses : norvane::ProcessSystem {
  std::vector<norvane::ProcessInfo> list;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> set;
  // Counts the listings, so that a test can tell that no process list was asked for.
  int listed = 0;
  std::vector<norvane::ProcessInfo> list_nt(std::optional<std::uint32_t>) override {
    ++listed;
    return list;
  }
  bool set_affinity(std::uint32_t pid, std::uint64_t mask) override {
    set.emplace_back(pid, mask);
    return true;
  }
};

norvane::ProcessInfo process(std::uint32_t pid, std::string name, std::int64_t create) {
  norvane::ProcessInfo p;
  p.pid = pid;
  p.name = std::move(name);
  p.create_time = create;
  return p;
}

TEST(StreamAffinityRestore, OnlyTheSameProcessInstance) {
  FakeProcesses fake;
  fake.list = {process(10, "obs64.exe", 500), process(11, "Discord.exe", 600), process(12, "chrome.exe", 700)};
  norvane::set_process_system_for_tests(&fake);
  EXPECT_EQ(restore_affinity_masks({}), 0u);
  EXPECT_EQ(fake.listed, 0) << "no records, no process list";
  // Id, name and creation time must all match, since the system may give an ended process's id to
  // a new one. Of the five records the first alone passes, hence a count of 1 and the single pair
  // {10, 0xFF}.
  const std::vector<StreamAffinityRecord> records = {
      {10, "obs64.exe", 500, 0xFF},   // the same instance
      {11, "discord.exe", 600, 0xF},  // name differs in case: another program
      {12, "chrome.exe", 701, 0xF},   // id reused by a newer process
      {13, "gone.exe", 1, 0xF},       // ended
      {10, "obs64.exe", 500, 0},      // no mask kept
  };
  EXPECT_EQ(restore_affinity_masks(records), 1u);
  EXPECT_EQ(fake.set, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{10, 0xFF}}));
}

std::string log_text() { return norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or(""); }

TEST(StreamAffinityRestore, LeftoversOfAnEarlierRun) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  const auto file = norvane::data_dir() / "stream_afinidad.json";
  FakeProcesses fake;
  fake.list = {process(4321, "obs64.exe", 99)};
  norvane::set_process_system_for_tests(&fake);
  const char* kLine = "Se restauró la afinidad original de 1 proceso(s) de una sesión anterior";

  norvane::testing::write_file(file, R"({"pid":4321})");
  restore_stream_affinity_leftovers();
  EXPECT_TRUE(std::filesystem::exists(file)) << "an object is not a list: left alone";

  // An empty list is a valid file with nothing to restore: it is removed and the log gets no line
  // about it.
  norvane::testing::write_file(file, "[]");
  restore_stream_affinity_leftovers();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(log_text().find("afinidad"), std::string::npos);

  // The second element is no whole record and is skipped without spoiling the first, so the log
  // line counts 1 process and the file goes.
  norvane::testing::write_file(file, R"([{"pid":4321,"name":"obs64.exe","create":99,"orig":3},{"pid":"x"}])");
  restore_stream_affinity_leftovers();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(fake.set, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{4321, 3}}));
  EXPECT_NE(log_text().find(kLine), std::string::npos);
}

}  // namespace
}  // namespace tervalune
