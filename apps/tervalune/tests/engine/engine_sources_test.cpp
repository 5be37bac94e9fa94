/*
 * Counts which calls of sample_sensors ask LibreHardwareMonitor for a reading. A fake fetcher
 * notes the number of each call and fails on the chosen ones.
 */
#include "engine/engine_sources.h"

#include <gtest/gtest.h>

#include "engine/engine_sensors.h"
#include "engine_fakes.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// The fetcher set in SetUp captures the fixture, so it must not be used once that test is over.
const bool kSourcesReset = norvane::testing::register_test_reset([] { set_lhm_fetcher_for_tests(nullptr); });

class LhmFetchStep : public ::testing::Test {
 protected:
  norvane::testing::ScratchDir dir;
  testing::FakeMachine machine;
  EngineState s = testing::test_engine_state(dir.path());
  std::vector<std::uint64_t> fetched_on;
  std::set<std::uint64_t> failing;

  void SetUp() override {
    set_lhm_fetcher_for_tests([this](const Json&) -> std::optional<Json> {
      // sample_calls has already been raised when the fetcher runs, so the first call is number 0.
      const std::uint64_t call = s.sample_calls - 1;
      fetched_on.push_back(call);
      if (failing.contains(call)) return std::nullopt;
      // The temperature carries the call number: 54.0 can only come from call 4.
      return Json{{"cpu_temp", 50.0 + static_cast<double>(call)}};
    });
  }
  void calls(int n) {
    for (int i = 0; i < n; ++i) sample_sensors(s, false, EngineNeeds{.temp = true});
  }
};

TEST_F(LhmFetchStep, EverySecondCallWhileAnswering) {
  calls(6);
  EXPECT_EQ(fetched_on, (std::vector<std::uint64_t>{0, 2, 4}));
  EXPECT_TRUE(s.lhm_answered->get());
  EXPECT_EQ((*s.lhm_reading)["cpu_temp"], 54.0);
}

TEST_F(LhmFetchStep, AFailureDropsTheReadingAndTheNextCallAsksAgain) {
  // After the failure at call 2 the fetcher is asked at call 3, without waiting for the usual turn
  // at call 4.
  failing = {2};
  calls(3);
  EXPECT_FALSE(s.lhm_reading);
  EXPECT_FALSE(s.lhm_answered->get());
  const Json after_failure = sample_sensors(s, false, EngineNeeds{.temp = true});  // call 3
  EXPECT_EQ(fetched_on, (std::vector<std::uint64_t>{0, 2, 3}));
  EXPECT_TRUE(s.lhm_answered->get());
  EXPECT_EQ(after_failure["cpu"]["temp"], 53.0);
}

TEST_F(LhmFetchStep, NoTemperatureNeedNoFetch) {
  for (int i = 0; i < 3; ++i) sample_sensors(s, false, EngineNeeds{.cpu = true});
  EXPECT_TRUE(fetched_on.empty());
  EXPECT_FALSE(s.lhm_answered->get());
}

}  // namespace
}  // namespace tervalune
