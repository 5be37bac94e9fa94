#include "norvane-core/system/cpulayout.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_file;

void write_cpu(const fs::path& sys, int cpu, int package, int core, const char* l3_map) {
  const fs::path dir = sys / "devices/system/cpu" / ("cpu" + std::to_string(cpu));
  write_file(dir / "topology/physical_package_id", std::to_string(package) + "\n");
  write_file(dir / "topology/core_id", std::to_string(core) + "\n");
  write_file(dir / "cache/index0/level", "1\n");
  write_file(dir / "cache/index0/size", "48K\n");
  write_file(dir / "cache/index0/shared_cpu_map", "00000001\n");
  if (l3_map) {
    write_file(dir / "cache/index3/level", "3\n");
    write_file(dir / "cache/index3/size", "30720K\n");
    write_file(dir / "cache/index3/shared_cpu_map", std::string(l3_map) + "\n");
  }
}

TEST(ProcessorLayoutFromSysfs, HybridPartGivesTheSystemsRecords) {
  ScratchDir dir;
  const fs::path sys = dir.path();
  // One performance core with two threads (cpu0, cpu10: sibling numbering as the kernel gives it),
  // two efficiency cores; one shared level-3 cache.
  write_cpu(sys, 0, 0, 0, "00000000,00000403");
  write_cpu(sys, 10, 0, 0, "00000000,00000403");
  write_cpu(sys, 1, 0, 8, "00000000,00000403");
  write_cpu(sys, 2, 0, 9, nullptr);
  write_file(sys / "devices/system/cpu/online", "0-2,10\n");
  write_file(sys / "devices/cpu_core/cpus", "0,10\n");
  write_file(sys / "devices/cpu_atom/cpus", "1-2\n");

  ProcessorInfoBlock expected;
  append_core_record(expected, 1, {{0, 0x401}});
  append_core_record(expected, 0, {{0, 0x2}});
  append_core_record(expected, 0, {{0, 0x4}});
  append_cache_record(expected, 3, 30720 * 1024, 0, 0x403);
  EXPECT_EQ(processor_info_from_sysfs(sys), expected);
}

TEST(ProcessorLayoutFromSysfs, PlainPartAndProcessorsBeyondTheFirstGroup) {
  ScratchDir dir;
  const fs::path sys = dir.path();
  // No performance/efficiency lists: every core is class 0. Processor 64 opens group 1.
  write_cpu(sys, 0, 0, 0, nullptr);
  write_cpu(sys, 64, 1, 0, nullptr);
  ProcessorInfoBlock expected;
  append_core_record(expected, 0, {{0, 0x1}});
  append_core_record(expected, 0, {{1, 0x1}});
  EXPECT_EQ(processor_info_from_sysfs(sys), expected);

  EXPECT_TRUE(processor_info_from_sysfs(sys / "missing").empty());
}

constexpr std::uint32_t kMiB = 1048576;

TEST(ProcessorLayoutRecords, WalkReadsCoresAndLevelThreeCaches) {
  ProcessorInfoBlock b;
  append_core_record(b, 1, {{0, 0x3}, {1, 0x7}});  // two group entries: 5 threads
  append_core_record(b, 0, {});                     // GroupCount 0
  append_cache_record(b, 2, kMiB, 0, 0x3);          // level 2: not read
  append_cache_record(b, 3, 32 * kMiB, 0, 0);       // empty mask: not read
  append_cache_record(b, 3, 32 * kMiB, 1, 0xF0);
  const auto cores = cpu_topology_from_records(b);
  ASSERT_TRUE(cores);
  ASSERT_EQ(cores->size(), 2u);
  EXPECT_TRUE((*cores)[0].has_group);
  EXPECT_EQ((*cores)[0].threads, 5u);
  EXPECT_EQ((*cores)[0].mask, 0x3u);
  EXPECT_EQ((*cores)[0].efficiency_class, 1);
  EXPECT_FALSE((*cores)[1].has_group);
  EXPECT_EQ((*cores)[1].threads, 0u);
  const auto caches = l3_cache_records(b);
  ASSERT_TRUE(caches);
  ASSERT_EQ(caches->size(), 1u);
  EXPECT_EQ((*caches)[0].size, 32 * kMiB);
  EXPECT_EQ((*caches)[0].group, 1);
  EXPECT_EQ((*caches)[0].mask, 0xF0u);

  // A record running past the block ends the walk with what was read.
  ProcessorInfoBlock cut = b;
  cut.resize(64 + 20);  // the second core record's header, not its GroupCount
  EXPECT_EQ(cpu_topology_from_records(cut)->size(), 1u);
  EXPECT_FALSE(cpu_topology_from_records(std::nullopt));
  EXPECT_FALSE(cpu_topology_from_records(ProcessorInfoBlock(7, 0)));
  EXPECT_FALSE(l3_cache_records(ProcessorInfoBlock{}));
  // A Size of 0 ends the walk.
  EXPECT_FALSE(cpu_topology_from_records(ProcessorInfoBlock(64, 0)));
}

TEST(ProcessorLayoutRecords, EfficiencyCoreMask) {
  // Two two-thread P-cores (class 1) in group 0 and two E-cores (class 0) in `e_group`.
  const auto p_and_e = [](std::uint16_t e_group) {
    ProcessorInfoBlock b;
    append_core_record(b, 1, {{0, 0x3}});
    append_core_record(b, 1, {{0, 0xC}});
    append_core_record(b, 0, {{e_group, 0x10}});
    append_core_record(b, 0, {{e_group, 0x20}});
    return b;
  };
  EXPECT_EQ(efficiency_core_mask(*cpu_topology_from_records(p_and_e(0))), std::optional<std::uint64_t>(0x30));
  EXPECT_FALSE(efficiency_core_mask(*cpu_topology_from_records(p_and_e(1))));  // the E-cores sit in group 1
  ProcessorInfoBlock same;
  append_core_record(same, 0, {{0, 0x3}});
  append_core_record(same, 0, {{0, 0xC}});
  EXPECT_FALSE(efficiency_core_mask(*cpu_topology_from_records(same)));  // one class

  ProcessorInfoBlock three;
  append_core_record(three, 2, {{0, 0x1}});
  append_core_record(three, 1, {{0, 0x2}});
  append_core_record(three, 0, {{0, 0x4}});
  append_core_record(three, 0, {{0, 0x8}});
  EXPECT_EQ(efficiency_core_mask(*cpu_topology_from_records(three)), std::optional<std::uint64_t>(0xC));

  ProcessorInfoBlock one;
  append_core_record(one, 0, {{0, 0x1}});
  EXPECT_FALSE(efficiency_core_mask(*cpu_topology_from_records(one)));

  // The process-wide value is computed once and stays.
  EXPECT_EQ(cpu_topology_table(), cpu_topology_table());
}

TEST(ProcessorLayoutSeam, TestsSeeTheirOwnBlock) {
  ProcessorInfoBlock block;
  append_core_record(block, 0, {{0, 0x3}});
  set_logical_processor_info_for_tests([block] { return block; });
  EXPECT_EQ(logical_processor_info(), block);
  set_logical_processor_info_for_tests({});
  EXPECT_NE(logical_processor_info(), block);
}

}  // namespace
}  // namespace norvane
