#include "norvane-core/system/sysperf.h"

#include <gtest/gtest.h>

#include <cstring>

#include "seam_reset.h"

namespace norvane {
namespace TVN_TEST_NS {

const bool kReset = testing::register_test_reset([] { set_perf_system_for_tests(nullptr); });

void put_i64(std::vector<std::uint8_t>& buf, std::size_t off, std::int64_t v) { std::memcpy(buf.data() + off, &v, 8); }

TEST(ProcessorPerformance, ReadsWholeFortyEightByteRecords) {
  // Two records and a torn third: idle, kernel, user, DPC, interrupt, then the count and padding.
  std::vector<std::uint8_t> buf(2 * 48 + 20, 0xEE);
  const std::int64_t rec[2][5] = {{100, 400, 50, 7, 3}, {-5, 1'000'000'000'000LL, 2, 0, 0}};
  for (int r = 0; r < 2; ++r)
    for (int f = 0; f < 5; ++f) put_i64(buf, r * 48 + f * 8, rec[r][f]);
  const auto t = parse_processor_performance(buf.data(), buf.size());
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], (ProcessorTimes{100, 400, 50, 7, 3}));
  EXPECT_EQ(t[1], (ProcessorTimes{-5, 1'000'000'000'000LL, 2, 0, 0}));
  EXPECT_TRUE(parse_processor_performance(buf.data(), 47).empty());
  EXPECT_TRUE(parse_processor_performance(nullptr, 96).empty());
}

TEST(ProcStat, MapsTheLinuxFieldsOntoTheProcessorTimes) {
  const char* text =
      "cpu  900 90 900 9000 90 9 9 9 0 0\n"
      "cpu0 10 1 20 300 4 5 6 7 0 0\n"
      "cpu1 1 2 3 4\n"
      "intr 12345\n";
  const auto t = parse_proc_stat_cpus(text, 100);  // 100 ticks a second: one tick is 100 000 units
  ASSERT_EQ(t.size(), 2u);
  constexpr std::int64_t u = 100'000;
  // idle = idle + iowait; kernel = system + irq + softirq + steal + idle + iowait; user = user + nice.
  EXPECT_EQ(t[0], (ProcessorTimes{304 * u, (20 + 5 + 6 + 7 + 300 + 4) * u, 11 * u, 6 * u, 5 * u}));
  // Missing trailing fields count as 0.
  EXPECT_EQ(t[1], (ProcessorTimes{4 * u, 7 * u, 3 * u, 0, 0}));
  EXPECT_TRUE(parse_proc_stat_cpus(text, 0).empty());
}

TEST(MemInfo, NeedsTotalAndAvailable) {
  const auto m = parse_meminfo("MemTotal:       16384 kB\nMemFree:  100 kB\nMemAvailable:    4096 kB\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->total, 16384u * 1024);
  EXPECT_EQ(m->available, 4096u * 1024);
  EXPECT_FALSE(parse_meminfo("MemTotal: 16384 kB\n"));
}

TEST(Counter, ConvertsWithoutOverflow) {
  EXPECT_EQ(counter_to_100ns(3'000'000'000ULL, 1'000'000'000ULL), 30'000'000u);
  // A counter near the top of 64 bits at 10 MHz stays exact.
  EXPECT_EQ(counter_to_100ns(0xFFFFFFFFFFFFFFF0ULL, 10'000'000ULL), 0xFFFFFFFFFFFFFFF0ULL);
  EXPECT_EQ(counter_to_100ns(123, 0), 0u);
}

TEST(PerfSystem, ReadsTheRealMachine) {
  auto& sys = perf_system();
  const auto times = sys.processor_times();
  EXPECT_FALSE(times.empty());
  const auto mem = sys.memory_status();
  ASSERT_TRUE(mem);
  EXPECT_GT(mem->total, 0u);
  EXPECT_LE(mem->available, mem->total);
  EXPECT_GT(sys.counter_frequency(), 0u);
  const auto a = sys.counter();
  EXPECT_GE(sys.counter(), a);
  EXPECT_GE(sys.logical_processors(), 1u);
}

}  // namespace
}  // namespace norvane
