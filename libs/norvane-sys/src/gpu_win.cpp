// GPU and processor counters through the Performance Data Helper, with English counter paths so
// they work whatever the display language.
#include <windows.h>
#include <pdh.h>
#include <pdhmsg.h>

#include <cstdlib>
#include <vector>

#include "norvane-core/text/text.h"
#include "norvane-sys/gpu.h"

namespace norvane {

namespace {

// Owns the query handle; closing the query also releases the counters added to it, so they need no
// cleanup of their own.
struct PdhQuery final : CounterQuery {
  PDH_HQUERY query = nullptr;
  std::vector<std::pair<std::string, PDH_HCOUNTER>> counters;

  ~PdhQuery() override {
    if (query) PdhCloseQuery(query);
  }

  // Asks for the size first, then for the data. Instances may appear between the two calls and
  // make the buffer too small again, hence up to three attempts. Failure gives an empty map.
  std::unordered_map<std::string, double> read_array(PDH_HCOUNTER counter) {
    std::unordered_map<std::string, double> out;
    for (int attempt = 0; attempt < 3; ++attempt) {
      DWORD bytes = 0, count = 0;
      PDH_STATUS st = PdhGetFormattedCounterArrayW(counter, PDH_FMT_DOUBLE | PDH_FMT_NOCAP100, &bytes, &count, nullptr);
      if (st != static_cast<PDH_STATUS>(PDH_MORE_DATA) || bytes == 0) return out;
      // Rounds up to whole 8-byte words and adds 512 bytes of slack for new instances: 1001
      // becomes 1008, then 1520. The 64-bit elements also give the items the alignment their
      // doubles need.
      const std::size_t size = (static_cast<std::size_t>(bytes) + 7) / 8 * 8 + 512;
      std::vector<std::uint64_t> buf(size / 8, 0);
      DWORD given = static_cast<DWORD>(size);
      auto* items = reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buf.data());
      st = PdhGetFormattedCounterArrayW(counter, PDH_FMT_DOUBLE | PDH_FMT_NOCAP100, &given, &count, items);
      if (st == static_cast<PDH_STATUS>(PDH_MORE_DATA)) continue;
      if (st != ERROR_SUCCESS) return out;
      for (DWORD i = 0; i < count; ++i) {
        const auto status = items[i].FmtValue.CStatus;
        // Each instance has its own status; one without valid data is skipped and the rest are
        // kept.
        if (status != PDH_CSTATUS_VALID_DATA && status != PDH_CSTATUS_NEW_DATA) continue;
        const wchar_t* name = items[i].szName ? items[i].szName : L"";
        out[from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(name)))] = items[i].FmtValue.doubleValue;
      }
      return out;
    }
    return out;
  }

  // One collection serves all counters, so their values belong to the same moment. A counter that
  // cannot be read keeps its key with an empty map.
  CounterArrays collect_arrays() override {
    PdhCollectQueryData(query);
    CounterArrays out;
    for (const auto& [key, counter] : counters) out[key] = read_array(counter);
    return out;
  }

  // Counters without a valid value are left out, so callers must match by key and not by position.
  std::vector<std::pair<std::string, double>> collect_values() override {
    PdhCollectQueryData(query);
    std::vector<std::pair<std::string, double>> out;
    for (const auto& [key, counter] : counters) {
      PDH_FMT_COUNTERVALUE v{};
      if (PdhGetFormattedCounterValue(counter, PDH_FMT_DOUBLE | PDH_FMT_NOCAP100, nullptr, &v) == ERROR_SUCCESS &&
          (v.CStatus == PDH_CSTATUS_VALID_DATA || v.CStatus == PDH_CSTATUS_NEW_DATA))
        out.emplace_back(key, v.doubleValue);
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<CounterQuery> CounterSystem::open(const CounterPaths& set, bool need_one) {
  auto q = std::make_unique<PdhQuery>();
  if (PdhOpenQueryW(nullptr, 0, &q->query) != ERROR_SUCCESS) {
    q->query = nullptr;
    return nullptr;
  }
  for (const auto& [key, path] : set) {
    const std::u16string wide = to_wide(path);
    PDH_HCOUNTER c = nullptr;
    // A path this machine does not offer is skipped, and the others still work.
    if (PdhAddEnglishCounterW(q->query, reinterpret_cast<const wchar_t*>(wide.c_str()), 0, &c) == ERROR_SUCCESS)
      q->counters.emplace_back(key, c);
  }
  if (need_one && q->counters.empty()) return nullptr;  // the destructor closes the query
  // Rate counters are computed from two samples; this takes the first, so that the next collection
  // has something to compare with.
  PdhCollectQueryData(q->query);
  return q;
}

}  // namespace norvane
