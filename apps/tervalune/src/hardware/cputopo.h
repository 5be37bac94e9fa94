// The processor layout's render-thread advice: the `CpuTopology` object built from the core and
// level-3 cache records of the system's logical-processor block (norvane-core/system/cpulayout.h),
// or from the two built-in model tables when the system gives none.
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

using norvane::CoreRecord;
using norvane::L3CacheRecord;

// The `CpuTopology` object {cores, threads, p_cores, e_cores, p_threads, hybrid, ccds, fast_cores,
// fast_threads, source, note, smt[, ccd_kind]} of the processor named `name` (any case), from the
// system's records when there are any, else from the model tables and the given counts.
Json cpu_topology_advice(const std::string& name, std::optional<long long> cores, std::optional<long long> threads);
// The same over a given block (none: the system gave nothing).
Json cpu_topology_advice_from(const std::optional<ProcessorInfoBlock>& block, const std::string& name,
                              std::optional<long long> cores, std::optional<long long> threads);

}  // namespace tervalune
