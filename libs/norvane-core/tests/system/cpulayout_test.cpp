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
