/*
 * Runs the quit steps in a scratch folder under a fake clock, checking that the program's own
 * instance file is removed, that another process's file survives, and that the pause is 0.4
 * seconds of clock time.
 */
#include "quit.h"

#include <gtest/gtest.h>

#include "datadir.h"
#include "instance.h"
#include "processes.h"
#include "test_support.h"

namespace tervalune {
namespace {

struct QuitFixture : ::testing::Test {
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  void SetUp() override { norvane::set_app_dir_for_tests(dir.path()); }
};

TEST_F(QuitFixture, OwnInstanceFileGoesThenFourHundredMilliseconds) {
  write_instance_file(8765);
  const double before = clock->monotonic_secs();
  run_quit_steps(true);
  EXPECT_NEAR(clock->monotonic_secs() - before, 0.4, 1e-9);
  EXPECT_FALSE(std::filesystem::exists(norvane::data_dir() / "instancia.json"));
}

TEST_F(QuitFixture, InstanceFileOfANewerCopyStays) {
  const auto file = norvane::data_dir() / "instancia.json";
  // The pid is one above this process's, so the file cannot pass for its own.
  const Json other{{"port", 8766}, {"pid", norvane::current_process_id() + 1}, {"version", "2.4.0"}};
  ASSERT_TRUE(norvane::save_json_atomic(file, other));
  run_quit_steps(false);
  EXPECT_EQ(norvane::read_json_file(file), other);
}

}  // namespace
}  // namespace tervalune
