/*
 * Checks the share of processor time spent in DPCs and interrupts, measured as the growth between
 * two readings of the counters: first on a local state, then through the live tick, which reads
 * the fake machine and keeps its result in shared state.
 */
#include "engine_boost.h"

#include <gtest/gtest.h>

#include "engine_fakes.h"
#include "seam_reset.h"

namespace tervalune {
namespace {

// The tick's state outlives a test; without this reset a base left by one would turn the expected
// first null into a number.
const bool kBoostReset = norvane::testing::register_test_reset([] { live_boost_reset_for_tests(); });

using Times = std::vector<norvane::ProcessorTimes>;
// idle, kernel, user, dpc, interrupt
Times two(std::int64_t kernel, std::int64_t user, std::int64_t dpc, std::int64_t intr) {
  return {{0, kernel, user, dpc, intr}, {0, kernel, user, dpc, intr}};
}

TEST(DpcShare, NeedsABaseAndAGrowingTotal) {
  LiveBoostState st;
  EXPECT_FALSE(measure_dpc_share(st, two(1000, 1000, 10, 10))) << "no base yet";
  const auto share = measure_dpc_share(st, two(1500, 1500, 35, 35));  // total +2000, dpc+intr +100
  ASSERT_TRUE(share);
  EXPECT_DOUBLE_EQ(*share, 5.0);
  EXPECT_FALSE(measure_dpc_share(st, two(1500, 1500, 90, 90))) << "the total did not grow";
  EXPECT_EQ(st.prev_dpc, 180u) << "the base is replaced anyway";
  EXPECT_DOUBLE_EQ(*measure_dpc_share(st, two(1600, 1600, 10, -5)), 0.0) << "falling or negative counters add nothing";
  EXPECT_DOUBLE_EQ(*measure_dpc_share(st, two(1601, 1600, 500, 0)), 100.0) << "capped";
  // An empty reading leaves the base alone, so the total is still that of two processors at 1601 +
  // 1600.
  EXPECT_FALSE(measure_dpc_share(st, {})) << "no reading";
  EXPECT_EQ(st.prev_total, 2u * 3201u);
}

TEST(DpcShare, FirstFullTickNullThenANumber) {
  testing::FakeMachine machine;
  machine.times = two(1000, 1000, 0, 0);
  EXPECT_FALSE(live_boost_tick(true));
  machine.times = two(2000, 2000, 20, 0);
  const auto share = live_boost_tick(true);
  ASSERT_TRUE(share);
  EXPECT_GE(*share, 0.0);
  EXPECT_LE(*share, 100.0);
  std::lock_guard g(live_boost_state().lock);
  EXPECT_TRUE(live_boost_state().game_running);
  EXPECT_EQ(live_boost_state().dpc_share, share);
}

}  // namespace
}  // namespace tervalune
