// The processor layout the system reports: the raw logical-processor block of Windows'
// GetLogicalProcessorInformationEx (RelationAll), a sequence of variable-length records. On Linux
// the same byte layout is built from /sys/devices/system/cpu, so one reader serves both targets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace norvane {

using ProcessorInfoBlock = std::vector<std::uint8_t>;

// The block, or nothing when the system gives none (an empty or failing query).
std::optional<ProcessorInfoBlock> logical_processor_info();
// Tests: the block every caller sees; an empty function restores the system's.
void set_logical_processor_info_for_tests(std::function<std::optional<ProcessorInfoBlock>()> fake);

// Record writers in the system's layout: a processor-core record (relationship 0) with its
// efficiency class and one (group, mask) entry per processor group; a cache record (relationship 2)
// with its level, size in bytes and the first group's (group, mask).
void append_core_record(ProcessorInfoBlock& block, std::uint8_t efficiency_class,
                        const std::vector<std::pair<std::uint16_t, std::uint64_t>>& groups);
void append_cache_record(ProcessorInfoBlock& block, std::uint8_t level, std::uint32_t size_bytes,
                         std::uint16_t group, std::uint64_t mask);

// The block built from a sysfs tree (`root` stands for "/sys"): one core record per (package,
// core) with its siblings' mask; efficiency class 1 for the processors of devices/cpu_core/cpus and
// 0 for devices/cpu_atom/cpus when those exist, else 0; one level-3 cache record per distinct
// shared set of cache/index*. Empty when no processor can be read.
ProcessorInfoBlock processor_info_from_sysfs(const std::filesystem::path& root);

// Record readers of the same layout.
struct CoreRecord {
  bool has_group = false;         // the record has a group entry inside the block
  std::uint16_t group = 0;        // processor group of the first entry
  std::uint64_t mask = 0;         // affinity mask of the first entry
  std::uint32_t threads = 0;      // logical processors over all group entries
  std::uint8_t efficiency_class = 0;  // higher is faster
};

struct L3CacheRecord {
  std::uint32_t size = 0;  // bytes
  std::uint16_t group = 0;
  std::uint64_t mask = 0;
};

// The processor-core records of the block, in order; nothing for no block, a block shorter than
// 8 bytes or one without core records. Records that run past the block end the walk.
std::optional<std::vector<CoreRecord>> cpu_topology_from_records(const std::optional<ProcessorInfoBlock>& block);
// The level-3 cache records with a non-zero mask, in order; nothing when there is none.
std::optional<std::vector<L3CacheRecord>> l3_cache_records(const ProcessorInfoBlock& block);

// The group-0 mask of the cores of the lowest efficiency class when the cores have more than one
// class; nothing for fewer than two cores, a single class or an empty mask.
std::optional<std::uint64_t> efficiency_core_mask(const std::vector<CoreRecord>& cores);
// The efficiency-core mask of this machine, read once per process (stream priority and the
// report use it).
std::optional<std::uint64_t> cpu_topology_table();

}  // namespace norvane
