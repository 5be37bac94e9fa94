/*
 * Feeds made-up performance counter arrays to the GPU code and checks what comes out. Instance
 * names are built in the counters' own format, then parsed, summed into one adapter's sample or
 * turned into rows per process. The process tests also pass a counters object that the row call
 * fills and the adapter lookup reads afterwards, so the order of those two calls matters.
 */
#include "norvane-sys/gpu.h"

#include <gtest/gtest.h>

namespace norvane {
namespace TVN_TEST_NS {

// The upper-case hex digits are deliberate input: results are expected in lower case.
const std::string kA = "luid_0x00000000_0x0000C5A6";
const std::string kB = "luid_0x00000000_0x0000D000";

std::string eng(std::uint32_t pid, const std::string& luid, int engine, const std::string& type) {
  return "pid_" + std::to_string(pid) + "_" + luid + "_phys_0_eng_" + std::to_string(engine) + "_engtype_" + type;
}

TEST(GpuNames, Parsers) {
  EXPECT_EQ(parse_luid("pid_4321_luid_0x00000000_0x0000C5A6_phys_0_eng_3_engtype_3D"), "0x00000000_0x0000c5a6");
  EXPECT_EQ(parse_luid("luid_0x00000001_0x00002A3F"), "0x00000001_0x00002a3f");
  EXPECT_EQ(parse_luid("pid_1_luid_0x00000000"), std::nullopt);
  // G is not a hex digit, so the whole name is rejected rather than read up to that point.
  EXPECT_EQ(parse_luid("luid_0x00000000_0x0000G5A6_phys_0"), std::nullopt);
  EXPECT_EQ(parse_luid("luid_0x_0x01"), std::nullopt);
  // The type ends at the first underscore or space and is lower-cased, so "Video Decode" comes out
  // as just "video".
  EXPECT_EQ(parse_engtype("eng_0_engtype_Graphics_1"), "graphics");
  EXPECT_EQ(parse_engtype("eng_0_engtype_Video Decode"), "video");
  EXPECT_EQ(parse_engtype("eng_0_engtype_"), std::nullopt);
  EXPECT_EQ(parse_instance_number("pid_4321_luid", "pid_"), 4321u);
  // 4294967296 is one more than 32 bits can hold, and it must be refused instead of wrapping to 0.
  EXPECT_EQ(parse_instance_number("pid_4294967296_luid", "pid_"), std::nullopt);
  EXPECT_EQ(parse_instance_number("pid__luid", "pid_"), std::nullopt);
}

TEST(GpuSample, EngineKindsAndAdapterChoice) {
  {
    // Two processes at 40 % on one 3D engine: that engine is at 80.
    CounterArrays a{{"eng", {{eng(1, kA, 0, "3D"), 40}, {eng(2, kA, 0, "3D"), 40}}}, {"ded", {}}};
    const auto s = gpu_sample(a, std::nullopt);
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)["eng"]["3d"], 80.0);
    EXPECT_EQ((*s)["util"], 80.0);
    // No memory counter was given, so the value is null, which differs from a measured 0.
    EXPECT_TRUE((*s)["vram_used"].is_null());
  }
  {
    // Two 3D engines at 30 and 50: the busiest engine is 50, the engine type sums to 80.
    CounterArrays a{{"eng", {{eng(1, kA, 0, "3D"), 30}, {eng(1, kA, 1, "3D"), 50}, {eng(1, kA, 2, "VideoEncode"), 12.34}}}};
    const auto s = gpu_sample(a, std::nullopt);
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)["eng"], (Json{{"3d", 50.0}, {"encode", 12.3}, {"decode", 0.0}}));
    EXPECT_EQ((*s)["util"], 80.0);
  }
  {
    // The adapter with more memory wins unless the preferred one occurs; memory-only adapters count.
    CounterArrays a{{"eng", {{eng(1, kA, 0, "3D"), 90}, {eng(1, kA, 1, "3D"), 90}, {eng(2, kB, 0, "3D"), 0}}},
                    {"ded", {{kA + "_phys_0", 1e9}, {kB + "_phys_0", 4e9}}}};
    // The preferred adapter is not in the data, so memory decides: B has 4e9 against 1e9 and wins
    // although its load is 0.
    const auto by_memory = gpu_sample(a, std::string("0x00000000_0x0000ffff"));
    EXPECT_EQ((*by_memory)["util"], 0.0);
    EXPECT_EQ((*by_memory)["vram_used"], 4e9);
    const auto preferred = gpu_sample(a, std::string("0x00000000_0x0000c5a6"));
    // Two engines at 90 sum to 180, which is capped at 100.
    EXPECT_EQ((*preferred)["util"], 100.0);
    EXPECT_EQ((*preferred)["vram_used"], 1e9);
  }
  {
    // Equal memory: the busier engine type decides.
    CounterArrays a{{"eng", {{eng(1, kA, 0, "3D"), 10}, {eng(1, kB, 0, "Copy"), 20}}},
                    {"ded", {{kA + "_phys_0", 5}, {kB + "_phys_0", 5}}}};
    EXPECT_EQ((*gpu_sample(a, std::nullopt))["util"], 20.0);
  }
  // A name without an adapter identifier contributes nothing, and with nothing left there is no
  // sample.
  EXPECT_FALSE(gpu_sample(CounterArrays{{"eng", {{"no adapter", 5}}}}, std::nullopt));
}

TEST(GpuProcesses, RowsFromCountersAndNvml) {
  GpuProcessCounters c;
  CounterArrays a{{"eng",
                   {{eng(10, kA, 0, "3D"), 20}, {eng(11, kA, 1, "Copy"), 12}, {eng(12, kA, 0, "3D"), 70},
                    {eng(12, kB, 0, "3D"), 60}, {eng(13, kA, 0, "3D"), 40}, {eng(13, kA, 2, "Compute"), 60},
                    {eng(99, kA, 0, "3D"), 50}}},
                  {"mem", {{"pid_14_" + kA + "_phys_0", 512 * 1048576.0}, {"pid_15_" + kA + "_phys_0", 0}}}};
  // Process 10 has 30 in the second field, which beats its 20 % on 3D and names the row as
  // encoding. The zeros for process 11 leave its Copy figure of 12 standing.
  const NvmlProcessUseMap nvml{{10, {20, 30, 0}}, {11, {0, 0, 0}}};
  const std::unordered_map<std::uint32_t, std::string> names{
      {10, "obs64.exe"}, {11, "copier.exe"}, {12, "game.exe"}, {13, "tool.exe"}, {14, "idle.exe"}, {15, "zero.exe"}};
  const auto rows = gpu_process_rows_of(a, c, nvml, names);
  std::vector<std::tuple<std::uint32_t, std::string, double, double>> got;
  for (const auto& r : rows) got.emplace_back(r.pid, r.engine, r.gpu, r.vram_mb);
  // Rows are sorted by load, highest first. Process 12 sums 70 and 60 over two adapters and is
  // capped at 100; 13 shows its busiest type, 60, not the sum of 100. Process 99 has no name and
  // gets no row.
  const std::vector<std::tuple<std::uint32_t, std::string, double, double>> want{
      {12, "3D", 100.0, 0.0},  {13, "Cómputo", 60.0, 0.0}, {10, "Codificación de video", 30.0, 0.0},
      {11, "Copia", 12.0, 0.0}, {14, "—", 0.0, 512.0},     {15, "—", 0.0, 0.0}};
  EXPECT_EQ(got, want);
  // Process 15 uses neither an engine nor memory, so no weight is stored for it.
  EXPECT_FALSE(c.adapter_weights.contains(15));
  // Process 12 ran at 70 on A and 60 on B, so A is its adapter.
  EXPECT_EQ(process_gpu_luid(c, 12), "0x00000000_0x0000c5a6");
  // Comparing the dumped text also fixes the order of the keys and the decimals of whole numbers.
  EXPECT_EQ(gpu_process_rows(rows[0]).dump(), R"({"pid":12,"name":"game.exe","gpu":100.0,"engine":"3D","vram_mb":0.0})");
  EXPECT_TRUE(gpu_process_rows_of(a, c, nvml, {}).empty());
}

TEST(GpuProcesses, TheGamesAdapterByWeight) {
  // 50 % 3D on A weighs 500, 2048 MiB on B weighs 2048.
  GpuProcessCounters c;
  CounterArrays a{{"eng", {{eng(7, kA, 0, "3D"), 50}}}, {"mem", {{"pid_7_" + kB + "_phys_0", 2048 * 1048576.0}}}};
  // The rows are ignored; the call is made for the weights it leaves in c.
  gpu_process_rows_of(a, c, {}, {{7, "game.exe"}});
  EXPECT_EQ(process_gpu_luid(c, 7), "0x00000000_0x0000d000");
  // A process that was never counted has no adapter.
  EXPECT_EQ(process_gpu_luid(c, 8), std::nullopt);
}

}  // namespace
}  // namespace norvane
