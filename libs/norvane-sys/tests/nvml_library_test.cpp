// The management library loaded for real from a driver library on disk (a test build with
// NVIDIA's names and layouts): where the platform looks for it, and what the program reads.
#include <gtest/gtest.h>

#include "norvane-sys/nvml.h"
#include "nvml_library_test.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

// Installs a driver build into a scratch folder, loads it through the platform's real loader and
// checks what the NVML code reads from it.
class NvmlLibrary : public ::testing::Test {
 protected:
  testing::ScratchDir dir;
  // The variables and, on Windows, the loaded library belong to the whole process, so a test that
  // left them behind would change the card count, init result or driver build seen by the next
  // one.
  void TearDown() override {
    testing::set_env("FAKE_NVML_CARDS", nullptr);
    testing::set_env("FAKE_NVML_INIT", nullptr);
    forget_fake_driver();
  }
};

TEST_F(NvmlLibrary, TheCurrentDriverIsFoundAndRead) {
  if (!install_fake_driver(FakeDriverBuild::Current, dir.path()))
    GTEST_SKIP() << "the test build of the driver library does not load in this build";
  // The variable changes between loads in one process, so each nvml_load here has to meet the
  // library's answer afresh: 3 first, then success.
  testing::set_env("FAKE_NVML_INIT", "3");
  EXPECT_EQ(nvml_load().error, "NVML no inició (código 3)");
  testing::set_env("FAKE_NVML_INIT", nullptr);

  NvmlState st = nvml_load();
  ASSERT_TRUE(st.usable) << st.error;
  EXPECT_EQ(st.name, "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(st.driver, "560.94");
  const Json info = nvml_device_info(st);
  EXPECT_EQ(info["vram_total"], 8589934592ull);
  EXPECT_EQ(info["pcie_width"], 8);
  EXPECT_EQ(info["pcie_width_max"], 16);
  EXPECT_EQ(info["power_min"], 100000);
  EXPECT_EQ(info["power_max"], 350000);
  EXPECT_EQ(info["max_clock"], 2800);
  EXPECT_EQ(info["max_mem_clock"], 10501);
  EXPECT_EQ(nvml_list_sessions(st), (std::vector<std::uint32_t>{880, 4120}));
  // The three figures are sm, enc and dec: 880 only encodes, at 40, and 7070 only uses sm, at 70.
  EXPECT_EQ(nvml_process_utilization(st), (NvmlProcessUseMap{{880, {0, 40, 0}}, {7070, {70, 0, 0}}}));
  EXPECT_EQ(st.last_seen, 200u);

  testing::set_env("FAKE_NVML_CARDS", "2");
  NvmlState two = nvml_load();
  ASSERT_TRUE(two.usable) << two.error;
  // Loading selects the first card; a true result means the selection moved, and the state's name
  // changes with it in place.
  EXPECT_TRUE(nvml_gpu_of_process(two, std::nullopt, 7070)) << "the game runs on the second card";
  EXPECT_EQ(two.name, "NVIDIA GeForce RTX 4090");

  testing::set_env("FAKE_NVML_CARDS", "0");
  EXPECT_EQ(nvml_load().error, "NVML no encontró tarjetas NVIDIA");
}

TEST_F(NvmlLibrary, AnOlderDriverWithoutTheNewerEntriesStillLoads) {
  if (!install_fake_driver(FakeDriverBuild::Older, dir.path()))
    GTEST_SKIP() << "this platform finds one driver library per process";
  NvmlState st = nvml_load();
  ASSERT_TRUE(st.usable) << st.error;
  EXPECT_EQ(st.name, "NVIDIA GeForce RTX 3060");
  const Json info = nvml_device_info(st);
  EXPECT_EQ(info["vram_total"], 8589934592ull);
  // An entry the driver lacks becomes null in the report, while facts from entries that are
  // present, such as vram_total, are still filled in.
  EXPECT_TRUE(info["pcie_width"].is_null()) << info;
  EXPECT_TRUE(info["power_max"].is_null());
  // The two gaps differ: a missing sessions entry gives no value at all, but missing process use
  // gives an empty map.
  EXPECT_FALSE(nvml_list_sessions(st)) << "no sessions entry: the library cannot tell";
  EXPECT_EQ(nvml_process_utilization(st), NvmlProcessUseMap{});
}

}  // namespace
}  // namespace norvane
