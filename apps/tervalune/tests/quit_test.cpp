#include "quit.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "datadir.h"
#include "instance.h"
#include "selfpid.h"
#include "shellhooks.h"
#include "test_support.h"

namespace tervalune {
namespace {

struct QuitFixture : ::testing::Test {
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  std::vector<std::string> order;
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir.path());
    auto step = [this](const char* name) { return [this, name] { order.push_back(name); }; };
    quit_hooks() = QuitHooks{step("timer"),    step("affinity"), step("session"), step("usosvc"),
                             step("readers"),  step("presentmon"), step("lhm"),   step("etw")};
    shell_hooks().close_app_window = step("app window");
    shell_hooks().close_overlay_window = step("overlay");
    shell_hooks().tray_close = step("tray");
  }
  void TearDown() override {
    quit_hooks() = QuitHooks{};
    shell_hooks() = ShellHooks{};
  }
};

TEST_F(QuitFixture, StepsInOrderThenFourHundredMilliseconds) {
  write_instance_file(8765);
  const double before = clock->monotonic_secs();
  run_quit_steps(true);
  EXPECT_EQ(order, (std::vector<std::string>{"timer", "affinity", "session", "usosvc", "readers", "presentmon", "lhm",
                                             "etw", "app window", "overlay", "tray"}));
  EXPECT_NEAR(clock->monotonic_secs() - before, 0.4, 1e-9);
  EXPECT_FALSE(std::filesystem::exists(norvane::data_dir() / "instancia.json"));
}

TEST_F(QuitFixture, QuitRouteLeavesTheAppWindowAndFailuresDoNotStop) {
  quit_hooks().repair_usosvc = [] { throw std::runtime_error("servicio"); };
  const auto file = norvane::data_dir() / "instancia.json";
  const Json other{{"port", 8766}, {"pid", norvane::own_process_id() + 1}, {"version", "2.4.0"}};
  ASSERT_TRUE(norvane::save_json_atomic(file, other));
  run_quit_steps(false);
  EXPECT_EQ(order, (std::vector<std::string>{"timer", "affinity", "session", "readers", "presentmon", "lhm", "etw",
                                             "overlay", "tray"}));
  EXPECT_EQ(norvane::read_json_file(file), other);  // a newer copy took over: its file stays
}

TEST_F(QuitFixture, NothingWiredStillEnds) {
  quit_hooks() = QuitHooks{};
  shell_hooks() = ShellHooks{};
  const double before = clock->monotonic_secs();
  run_quit_steps(true);
  EXPECT_NEAR(clock->monotonic_secs() - before, 0.4, 1e-9);
}

}  // namespace
}  // namespace tervalune
