/*
 * Checks how raw processor records become sets of efficiency cores, from hand-built bytes and from
 * processor lists in text form. Both kinds of input end in the same record walk, whose ids and two
 * counts are compared with the expected table. The last test puts a fake process system behind the
 * seam to show that the table is kept until the reset.
 */
#include "norvane-core/process/proctune.h"

#include <gtest/gtest.h>

#include <cstring>

#include "norvane-core/process/processes.h"
#include "seam_reset.h"

namespace norvane {
namespace TVN_TEST_NS {

const bool kReset = testing::register_test_reset([] { process_tuning_reset_for_tests(); });

// One record in the system's layout: size, type, id and efficiency class at their offsets.
void add_record(std::vector<std::uint8_t>& buf, std::uint32_t size, std::uint32_t type, std::uint32_t id,
                std::uint8_t cls) {
  const std::size_t at = buf.size();
  // At least 24 bytes are appended even for a stated size of 0, so the class at offset 18 always
  // fits. The 0xAB filler makes a read at a wrong offset show up.
  buf.resize(at + std::max<std::size_t>(size, 24), 0xAB);
  std::memcpy(buf.data() + at, &size, 4);
  std::memcpy(buf.data() + at + 4, &type, 4);
  std::memcpy(buf.data() + at + 8, &id, 4);
  buf[at + 18] = cls;
}

TEST(EfficiencyCores, RecordWalk) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> buf;
    EfficiencyCoreSets want;
  };
  std::vector<Case> cases;
  {
    Case c{"hybrid: the lowest class are the efficiency cores, in record order", {}, {{258, 259}, 2, 2}};
    add_record(c.buf, 32, 0, 256, 1);
    add_record(c.buf, 32, 0, 258, 0);
    add_record(c.buf, 32, 0, 257, 1);
    add_record(c.buf, 32, 0, 259, 0);
    cases.push_back(std::move(c));
  }
  {
    Case c{"one class for every set: no ids, all counted as other", {}, {{}, 0, 3}};
    for (std::uint32_t id : {256u, 257u, 258u}) add_record(c.buf, 32, 0, id, 3);
    cases.push_back(std::move(c));
  }
  {
    Case c{"records of another type are skipped; a size of 0 ends the walk", {}, {{300}, 1, 1}};
    add_record(c.buf, 32, 0, 300, 0);
    add_record(c.buf, 40, 7, 301, 5);
    add_record(c.buf, 32, 0, 302, 2);
    // The walk stops here, so neither 303 nor 304 is counted. Of the two records left, 300 has the
    // lower class and 302 is the other.
    add_record(c.buf, 0, 0, 303, 9);
    add_record(c.buf, 32, 0, 304, 9);
    cases.push_back(std::move(c));
  }
  {
    Case c{"a tail shorter than 19 bytes is not read", {}, {{}, 0, 1}};
    add_record(c.buf, 32, 0, 256, 1);
    // The tail claims a size of 32 but holds 18 bytes, one too few to reach the class at offset
    // 18.
    c.buf.resize(c.buf.size() + 18, 0);
    c.buf[32] = 32;
    cases.push_back(std::move(c));
  }
  cases.push_back({"no records at all", {}, {}});
  for (const auto& c : cases) EXPECT_EQ(efficiency_cores_from_records(c.buf.data(), c.buf.size()), c.want) << c.what;
}

TEST(EfficiencyCores, LinuxRecordsFromTheProcessorLists) {
  const std::vector<unsigned> online = {0, 1, 2, 3, 4, 5};
  // An id is 256 plus the processor number, so processors 4 and 5 become 260 and 261.
  const auto hybrid = cpu_set_records_for(online, std::string_view("4-5\n"), std::string_view("0-3\n"));
  EXPECT_EQ(efficiency_cores_from_records(hybrid.data(), hybrid.size()), (EfficiencyCoreSets{{260, 261}, 2, 4}));
  // Without both lists every processor shares one class.
  for (const auto& atom : {std::optional<std::string_view>("4-5"), std::optional<std::string_view>()}) {
    const auto flat = cpu_set_records_for(online, atom, std::nullopt);
    EXPECT_EQ(efficiency_cores_from_records(flat.data(), flat.size()), (EfficiencyCoreSets{{}, 0, 6}));
  }
}

TEST(EfficiencyCores, ProcessorLists) {
  EXPECT_EQ(parse_cpu_list("0-3,8,10-11\n"), (std::vector<unsigned>{0, 1, 2, 3, 8, 10, 11}));
  // Empty text is a valid list of nothing, while malformed, reversed or far too large ranges give
  // no value.
  EXPECT_EQ(parse_cpu_list(""), std::vector<unsigned>{});
  for (const char* bad : {"3-1", "a", "1,,2", "1-", "0-99999"}) EXPECT_FALSE(parse_cpu_list(bad)) << bad;
}

// The system's records come from the seam, read once for the life of the process.
struct FakeRecords : ProcessSystem {
  int asked = 0;
  std::optional<std::vector<std::uint8_t>> records;
  std::optional<std::vector<std::uint8_t>> cpu_set_records() override {
    ++asked;
    return records;
  }
};

TEST(EfficiencyCores, TableIsComputedOnceFromTheSystem) {
  FakeRecords fake;
  fake.records = cpu_set_records_for({0, 1, 2}, std::string_view("2"), std::string_view("0-1"));
  set_process_system_for_tests(&fake);
  EXPECT_EQ(efficiency_core_sets(), (EfficiencyCoreSets{{258}, 1, 2}));
  // With the fake's records gone, the same ids can only come from the kept table.
  fake.records.reset();
  EXPECT_EQ(efficiency_core_sets().ids, std::vector<std::uint32_t>{258});
  EXPECT_EQ(fake.asked, 1);
  process_tuning_reset_for_tests();
  EXPECT_EQ(efficiency_core_sets(), EfficiencyCoreSets{}) << "records that cannot be read give the empty table";
}

}  // namespace
}  // namespace norvane
