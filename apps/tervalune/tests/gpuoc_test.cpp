/*
 * Checks that a raised GPU power limit is put back at start, using a replaced power action and a
 * clock whose sleeps do not wait. restore_gpu_power_limit_at_start reads the flag from the
 * engine's settings, clears and saves it, and leaves the rest to a thread that sleeps, runs the
 * action and logs the outcome. The tests therefore watch the log and the settings file in the
 * scratch directory.
 */
#include "gpuoc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "datadir.h"
#include "seam_reset.h"
#include "test_support.h"
#include "text.h"

namespace tervalune {
namespace {

const bool kActionReset = norvane::testing::register_test_reset([] { set_gpu_power_action_for_tests({}); });

// A clock whose sleeps return at once and are written down, with what the settings file held then.
struct RecordingClock final : norvane::Clock {
  norvane::testing::FakeClock inner;
  std::function<void(double)> on_sleep;
  std::uint64_t system_ticks() override { return inner.system_ticks(); }
  double monotonic_secs() override { return inner.monotonic_secs(); }
  void sleep_secs(double secs) override {
    // The hook runs before the inner clock moves on, so it sees the state as it was when the sleep
    // began.
    if (on_sleep) on_sleep(secs);
    inner.sleep_secs(secs);
  }
};

class GpuPowerRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir.path());
    norvane::set_clock_for_tests(&clock);
    engine->settings_path = norvane::path_to_utf8(dir.path() / "ajustes.json");
  }
  std::string log() const { return norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or(""); }
  // The log once it holds `text`, waiting at most 5 s for the restore thread.
  std::string wait_for_log(const std::string& text) const {
    for (int i = 0; i < 500; ++i) {
      if (auto l = log(); l.find(text) != std::string::npos) return l;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On a timeout the last content is returned, so a failing check can print it.
    return log();
  }
  norvane::testing::ScratchDir dir;
  RecordingClock clock;
  EngineHandle engine = std::make_shared<EngineShared>();
};

TEST_F(GpuPowerRestore, FlagIsClearedAndSavedBeforeTheThreadSleeps) {
  engine->settings = {{"gpu_power_max", true}, {"otro", 1}};
  // Both values are written from the restore thread and read by the test, hence the atomics.
  std::atomic<double> slept{0};
  std::atomic<bool> saved_false{false};
  clock.on_sleep = [&](double secs) {
    slept = secs;
    auto file = norvane::read_json_file(dir.path() / "ajustes.json");
    // The unrelated key must survive the save along with the cleared flag.
    saved_false = file && (*file)["gpu_power_max"] == false && (*file)["otro"] == 1;
  };
  // The watts are cut, not rounded: 219500 is logged as 219 W.
  set_gpu_power_action_for_tests([] { return std::expected<std::uint64_t, std::string>(219500); });
  ASSERT_TRUE(restore_gpu_power_limit_at_start(engine));
  EXPECT_FALSE(get_gpu_power_max_flag(engine));
  // The log line comes after the sleep, so once it appears the hook has already stored its two
  // values.
  const auto l = wait_for_log("Límite de potencia de la GPU de vuelta al de fábrica (219 W): Tervalune ya no lo sube");
  EXPECT_NE(l.find("(219 W)"), std::string::npos) << l;
  EXPECT_EQ(slept.load(), 15.0);
  EXPECT_TRUE(saved_false.load());
}

TEST_F(GpuPowerRestore, FailureIsLoggedWithItsText) {
  // Called directly on the test's own thread, so the log can be read without waiting.
  restore_gpu_power_limit_thread([] { return std::expected<std::uint64_t, std::string>(std::unexpected("No hay tarjeta NVIDIA")); });
  EXPECT_NE(log().find("No se pudo regresar el límite de potencia de la GPU al de fábrica: No hay tarjeta NVIDIA"), std::string::npos)
      << log();
}

TEST_F(GpuPowerRestore, NothingHappensWithoutTheFlagOrWithoutThePowerOperation) {
  std::atomic<int> calls{0};
  set_gpu_power_action_for_tests([&] {
    ++calls;
    return std::expected<std::uint64_t, std::string>(1000);
  });
  // The flag counts only as a boolean: the text "true" starts nothing.
  for (const Json& settings : {Json::object(), Json{{"gpu_power_max", false}}, Json{{"gpu_power_max", "true"}}}) {
    engine->settings = settings;
    EXPECT_FALSE(restore_gpu_power_limit_at_start(engine)) << settings.dump();
  }
  // Without the management library the flag stays for a start that has it.
  set_gpu_power_action_for_tests({});
  engine->settings = {{"gpu_power_max", true}};
  EXPECT_FALSE(restore_gpu_power_limit_at_start(engine));
  EXPECT_TRUE(get_gpu_power_max_flag(engine));
  // Gives a thread started by mistake time to show up in the counter or the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(log(), "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ajustes.json"));
}

}  // namespace
}  // namespace tervalune
