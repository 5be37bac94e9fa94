/*
 * Checks how the memory list record is parsed and how page counts are summed, without asking the
 * system. The parsing test writes its own record, while the sums are taken from a structure filled
 * by hand.
 */
#include "norvane-core/process/sysboost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "seam_reset.h"

namespace norvane {
namespace TVN_TEST_NS {

const bool kReset = testing::register_test_reset([] { set_boost_system_for_tests(nullptr); });

std::vector<std::uint8_t> record(const std::vector<std::uint64_t>& counts) {
  // The copy below has no bounds check, so the counts given must fit in kMemoryListRecord bytes at
  // 8 bytes each.
  std::vector<std::uint8_t> buf(kMemoryListRecord, 0);
  for (std::size_t i = 0; i < counts.size(); ++i) std::memcpy(buf.data() + i * 8, &counts[i], 8);
  return buf;
}

TEST(MemoryLists, ReadsTheTwentyTwoCountsInOrder) {
  std::vector<std::uint64_t> counts(22);
  // Each value tells its position, so a shifted field shows: standby[0] must be 105, the sixth
  // count.
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = 100 + i;
  const auto buf = record(counts);
  const auto m = parse_memory_lists(buf.data(), buf.size());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->zeroed, 100u);
  EXPECT_EQ(m->free, 101u);
  EXPECT_EQ(m->bad, 104u);
  EXPECT_EQ(m->standby[0], 105u);
  EXPECT_EQ(m->standby[7], 112u);
  EXPECT_EQ(m->repurposed[0], 113u);
  EXPECT_EQ(m->modified_page_file, 121u);
  EXPECT_FALSE(parse_memory_lists(buf.data(), kMemoryListRecord - 1));
  EXPECT_FALSE(parse_memory_lists(nullptr, kMemoryListRecord));
}

TEST(MemoryLists, FreeAndStandbyFiguresInFourKilobytePages) {
  MemoryLists m;
  m.zeroed = 256;
  m.free = 256 * 999 + 255;  // 1000 MiB less one page: integer division
  m.standby = {262144, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(memory_lists_free_mb(m), 1000u);
  EXPECT_EQ(memory_lists_standby_pages(m), 262145u);
  // Adding to the largest value would wrap round to a small figure, so both sums must stop at the
  // maximum.
  m.zeroed = std::numeric_limits<std::uint64_t>::max();
  m.standby[1] = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(memory_lists_free_mb(m), std::numeric_limits<std::uint64_t>::max() / 256) << "the sum saturates";
  EXPECT_EQ(memory_lists_standby_pages(m), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace norvane
