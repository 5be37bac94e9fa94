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

}  // namespace norvane
