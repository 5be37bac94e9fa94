// The processor layout and its render-thread advice: the core and level-3 cache records read from
// the system's logical-processor block, the two built-in model tables used when the system gives
// none, the `CpuTopology` object with its one-line summary, and the process-wide efficiency-core
// mask that stream priority and the report use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norvane-core/system/cpulayout.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
using norvane::ProcessorInfoBlock;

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
// The efficiency-core mask of this machine, read once per process.
std::optional<std::uint64_t> cpu_topology_table();

// "16 núcleos físicos · 32 hilos · 2 CCD de 8 núcleos"; "" when `cores` is not a non-zero integer.
std::string cpu_topology_summary(const Json& topology);

// The `CpuTopology` object {cores, threads, p_cores, e_cores, p_threads, hybrid, ccds, fast_cores,
// fast_threads, source, note, smt[, ccd_kind]} of the processor named `name` (any case), from the
// system's records when there are any, else from the model tables and the given counts.
Json cpu_topology_advice(const std::string& name, std::optional<long long> cores, std::optional<long long> threads);
// The same over a given block (none: the system gave nothing).
Json cpu_topology_advice_from(const std::optional<ProcessorInfoBlock>& block, const std::string& name,
                              std::optional<long long> cores, std::optional<long long> threads);

}  // namespace tervalune
