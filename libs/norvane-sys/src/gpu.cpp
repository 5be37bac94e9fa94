// GPU instance names, the adapter sample and the per-process GPU rows.
#include "norvane-sys/gpu.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

// Returned by reference so that set_counter_system_for_tests can assign through it. A null pointer
// means counter_system hands out the real one.
CounterSystem*& fake_counters() {
  static CounterSystem* f = nullptr;
  return f;
}

// At least one hex digit must follow the lower-case "0x", so "0x" alone fails, and so does an "0X"
// prefix.
bool hex_part(std::string_view p) {
  if (p.size() <= 2 || !p.starts_with("0x")) return false;
  return std::all_of(p.begin() + 2, p.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The cap comes before the rounding: 37.46 becomes 374.6, then 375, then 37.5, while 130 or
// positive infinity becomes 100. There is no lower limit.
double one_decimal_capped(double v) { return round_half_away(std::min(v, 100.0) * 10.0) / 10.0; }

// JSON has no way to write NaN or infinity, so such values go out as null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The result points into the given arrays and is valid only as long as they are. Null means the
// key is absent, which callers treat as no instances.
const std::unordered_map<std::string, double>* instances(const CounterArrays& arrays, const char* key) {
  auto it = arrays.find(key);
  return it == arrays.end() ? nullptr : &it->second;
}

}  // namespace

// The fake is looked up on each call, so setting or clearing it takes effect from the next call,
// even after the real system has been built.
CounterSystem& counter_system() {
  static CounterSystem real;
  return fake_counters() ? *fake_counters() : real;
}
// Only the pointer is kept, so the fake must outlive its use here. Passing null brings the real
// system back.
void set_counter_system_for_tests(CounterSystem* fake) { fake_counters() = fake; }

// With need_one false a query may come back even though it holds no counter; open_gpu_counters
// returns null in that case.
std::unique_ptr<CounterQuery> pdh_open_counters(const CounterPaths& set) { return counter_system().open(set, false); }
std::unique_ptr<CounterQuery> open_gpu_counters(const CounterPaths& set) { return counter_system().open(set, true); }

// "luid_0x00000000_0x0000C4F1_phys_0" gives "0x00000000_0x0000c4f1". Lower case makes the result
// usable as a map key and comparable with a preferred adapter. Both halves must be valid hex
// parts, otherwise there is no result.
std::optional<std::string> parse_luid(std::string_view name) {
  const std::size_t at = name.find("luid_");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = name.substr(at + 5);
  const std::size_t mid = rest.find('_');
  if (mid == std::string_view::npos) return std::nullopt;
  const std::string_view high = rest.substr(0, mid);
  const std::string_view after = rest.substr(mid + 1);
  const std::string_view low = after.substr(0, after.find('_'));
  if (!hex_part(high) || !hex_part(low)) return std::nullopt;
  return ascii_lower(std::string(high) + "_" + std::string(low));
}

// Takes the letters and digits right after "engtype_", so "engtype_3D" gives "3d". The lower case
// is what the comparisons in gpu_sample and the keys in engine_label rely on.
std::optional<std::string> parse_engtype(std::string_view name) {
  const std::size_t at = name.find("engtype_");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = at + 8;
  while (end < name.size() && std::isalnum(static_cast<unsigned char>(name[end]))) ++end;
  if (end == at + 8) return std::nullopt;
  return ascii_lower(name.substr(at + 8, end - at - 8));
}

// Reads the digits after the first occurrence of the prefix and ignores what follows them:
// "pid_1234_luid_" gives 1234. No digit means no result.
std::optional<std::uint32_t> parse_instance_number(std::string_view name, std::string_view prefix) {
  const std::size_t at = name.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t v = 0;
  std::size_t i = at + prefix.size();
  const std::size_t start = i;
  for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i) {
    v = v * 10 + static_cast<std::uint64_t>(name[i] - '0');
    // Checked after each digit, so the 64-bit total cannot overflow however long the run is.
    // 4294967295 passes and 4294967296 gives no result.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (i == start) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Works in two passes over the engine instances: the first totals loads to choose one adapter, the
// second splits that adapter's load by physical engine. No result means that no adapter appeared
// at all, which differs from an idle adapter reporting 0.
std::optional<Json> gpu_sample(const CounterArrays& arrays, const std::optional<std::string>& preferred) {
  // 1–2. Loads by (adapter, engine type) and dedicated memory by adapter.
  std::unordered_map<std::string, std::unordered_map<std::string, double>> loads;
  std::unordered_map<std::string, double> memory;
  std::unordered_set<std::string> candidates;
  const auto* eng = instances(arrays, "eng");
  if (eng)
    for (const auto& [name, v] : *eng) {
      // Written as a negation so that NaN is dropped along with zero and negative loads; a NaN
      // would spoil every sum it entered.
      if (!(v > 0)) continue;
      auto luid = parse_luid(name);
      auto type = parse_engtype(name);
      if (!luid || !type) continue;
      // Several instances can share an adapter and type, for example one per process, so they add
      // up: 20 and 15 on "3d" make 35.
      loads[*luid][*type] += v;
      candidates.insert(*luid);
    }
  if (const auto* ded = instances(arrays, "ded"))
    for (const auto& [name, v] : *ded)
      if (auto luid = parse_luid(name)) {
        // Zero memory counts too, so an idle adapter still becomes a candidate through its memory
        // instance.
        memory[*luid] += v;
        candidates.insert(*luid);
      }
  if (candidates.empty()) return std::nullopt;

  // The largest total among the adapter's engine types, or 0 when it has no load. It breaks ties
  // in the choice below and supplies "util".
  const auto busiest = [&](const std::string& a) {
    double best = 0;
    if (auto it = loads.find(a); it != loads.end())
      for (const auto& [t, v] : it->second) best = std::max(best, v);
    return best;
  };
  // 4. The adapter.
  std::string chosen;
  // The preference holds only while that adapter shows up in this sample; otherwise the choice
  // falls back to the ranking.
  if (preferred && candidates.contains(*preferred)) {
    chosen = *preferred;
  } else {
    // Most dedicated memory wins and load decides between equals. Without the flag, an adapter
    // with no memory and no load could not beat the starting zeros, and the choice would stay
    // empty.
    bool first = true;
    double best_mem = 0, best_load = 0;
    for (const auto& a : candidates) {
      const double m = memory.contains(a) ? memory[a] : 0.0;
      const double l = busiest(a);
      if (first || m > best_mem || (m == best_mem && l > best_load)) {
        chosen = a;
        best_mem = m;
        best_load = l;
        first = false;
      }
    }
  }
  // 7–8. Each engine's total load, then the busiest engine of each kind.
  std::unordered_map<std::string, std::pair<std::string, double>> engines;  // engine id → (type, load)
  if (eng)
    for (const auto& [name, v] : *eng) {
      if (!(v > 0)) continue;
      auto luid = parse_luid(name);
      auto type = parse_engtype(name);
      if (!luid || *luid != chosen || !type) continue;
      // Without both numbers the type itself is the id, so such instances merge into one engine
      // per type.
      std::string id = *type;
      if (const std::size_t phys = name.find("phys_"); phys != std::string_view::npos) {
        const auto p = parse_instance_number(name, "phys_");
        // The search starts at "phys_", so an "_eng_" earlier in the name is not picked up.
        const auto e = parse_instance_number(name.substr(phys), "_eng_");
        if (p && e) id = "phys_" + std::to_string(*p) + "_eng_" + std::to_string(*e);
      }
      auto& entry = engines[id];
      entry.first = *type;
      entry.second += v;
    }
  // These are maxima over single engines, while "util" uses totals per type: two 3D engines at 40
  // and 25 give 40 here but a "util" of 65. A kind with no engine reports 0, not null.
  double k3d = 0, kenc = 0, kdec = 0;
  for (const auto& [id, e] : engines) {
    if (e.first == "3d" || e.first == "graphics")
      k3d = std::max(k3d, e.second);
    else if (e.first == "videoencode")
      kenc = std::max(kenc, e.second);
    else if (e.first == "videodecode")
      kdec = std::max(kdec, e.second);
  }
  Json out = Json::object();
  out["util"] = finite_or_null(one_decimal_capped(busiest(chosen)));
  // Passed on in the counter's own unit. Null means the adapter had no memory instance, as opposed
  // to 0 in use.
  out["vram_used"] = memory.contains(chosen) ? finite_or_null(memory[chosen]) : Json(nullptr);
  Json kinds = Json::object();
  kinds["3d"] = finite_or_null(one_decimal_capped(k3d));
  kinds["encode"] = finite_or_null(one_decimal_capped(kenc));
  kinds["decode"] = finite_or_null(one_decimal_capped(kdec));
  out["eng"] = std::move(kinds);
  return out;
}

// ---- GPU use per process -------------------------------------------------------------------------

std::string engine_label(const std::optional<std::string>& type) {
  if (!type) return "—";
  static const std::unordered_map<std::string, std::string> kLabels = {
      {"3d", "3D"},
      {"graphics", "3D"},
      {"copy", "Copia"},
      {"compute", "Cómputo"},
      {"overlay", "Superposición"},
      {"security", "Seguridad"},
      {"videoencode", "Codificación de video"},
      {"videodecode", "Decodificación de video"},
      {"videoprocessing", "Procesamiento de video"},
  };
  auto it = kLabels.find(*type);
  // A type without a label is shown under its raw name.
  return it == kLabels.end() ? *type : it->second;
}

// Merges counter loads, counter memory and the NVML figures into one row per process, busiest
// first. As a side effect it refreshes the adapter weights that process_gpu_luid reads.
std::vector<GpuProcessRow> gpu_process_rows_of(const CounterArrays& arrays, GpuProcessCounters& counters,
                                               const NvmlProcessUseMap& nvml,
                                               const std::unordered_map<std::uint32_t, std::string>& names) {
  std::unordered_map<std::uint32_t, std::unordered_map<std::string, double>> loads;
  std::unordered_map<std::uint32_t, double> memory;
  std::unordered_map<std::uint32_t, std::unordered_map<std::string, double>> weights;
  if (const auto* eng = instances(arrays, "eng"))
    for (const auto& [name, v] : *eng) {
      if (!(v > 0)) continue;
      const auto pid = parse_instance_number(name, "pid_");
      if (!pid) continue;
      if (auto type = parse_engtype(name)) loads[*pid][*type] += v;
      // One percent of load weighs as much as 10 MiB of memory: 30 percent on an adapter adds 300,
      // the same as 300 MiB held there.
      if (auto luid = parse_luid(name)) weights[*pid][*luid] += 10.0 * v;
    }
  if (const auto* mem = instances(arrays, "mem"))
    for (const auto& [name, v] : *mem) {
      const auto pid = parse_instance_number(name, "pid_");
      if (!pid) continue;
      memory[*pid] += v;
      if (v > 0)
        if (auto luid = parse_luid(name)) weights[*pid][*luid] += v / 1048576.0;
    }
  // Replaces the whole map, so processes gone from this sample lose their weights. It covers
  // processes that get no row below as well.
  counters.adapter_weights = std::move(weights);

  std::unordered_set<std::uint32_t> candidates;
  for (const auto& [pid, l] : loads) candidates.insert(pid);
  for (const auto& [pid, m] : memory) candidates.insert(pid);
  for (const auto& [pid, n] : nvml) candidates.insert(pid);

  std::vector<GpuProcessRow> rows;
  for (const std::uint32_t pid : candidates) {
    auto name = names.find(pid);
    // A process without a known name gets no row, whatever its load.
    if (name == names.end()) continue;
    std::optional<std::pair<std::string, double>> by_counter;
    if (auto l = loads.find(pid); l != loads.end())
      for (const auto& [type, v] : l->second)
        if (!by_counter || v > by_counter->second) by_counter = std::pair{type, v};
    std::optional<std::pair<std::string, double>> by_nvml;
    if (auto n = nvml.find(pid); n != nvml.end()) {
      const auto [s, e, d] = std::tuple{n->second.sm, n->second.enc, n->second.dec};
      const double load = std::max({s, e, d});
      // Decode must beat both others, encode only the 3D figure. With 5, 20 and 20 for 3D, encode
      // and decode the result is encode; a tie with 3D stays 3D.
      const char* type = d > s && d > e ? "videodecode" : e > s ? "videoencode" : "3d";
      by_nvml = std::pair{std::string(type), load};
    }
    std::optional<std::pair<std::string, double>> choice;
    // An NVML figure wins only if it shows load. An idle one comes after the counters, and serves
    // just to give the row an engine.
    if (by_nvml && by_nvml->second > 0)
      choice = by_nvml;
    else if (by_counter)
      choice = by_counter;
    else
      choice = by_nvml;
    GpuProcessRow row;
    row.pid = pid;
    row.name = name->second;
    row.gpu = choice ? std::min(choice->second, 100.0) : 0.0;
    row.engine = engine_label(choice ? std::optional(choice->first) : std::nullopt);
    auto m = memory.find(pid);
    row.vram_mb = m == memory.end() ? 0.0 : m->second / 1048576.0;
    rows.push_back(std::move(row));
  }
  // Stable over a pid order so equal rows come out the same way on every call.
  std::sort(rows.begin(), rows.end(), [](const GpuProcessRow& a, const GpuProcessRow& b) { return a.pid < b.pid; });
  std::stable_sort(rows.begin(), rows.end(), [](const GpuProcessRow& a, const GpuProcessRow& b) {
    if (a.gpu != b.gpu) return a.gpu > b.gpu;
    return a.vram_mb > b.vram_mb;
  });
  // Cut after sorting, so the rows dropped are the ones ranked lowest.
  if (rows.size() > 200) rows.resize(200);
  return rows;
}

// Without an open query the arrays are empty: rows come from NVML alone, and the stored adapter
// weights are cleared.
std::vector<GpuProcessRow> gpu_process_usage(GpuProcessCounters& counters,
                                             const NvmlProcessUseMap& nvml,
                                             const std::unordered_map<std::uint32_t, std::string>& names) {
  const CounterArrays arrays = counters.query ? counters.query->collect_arrays() : CounterArrays{};
  return gpu_process_rows_of(arrays, counters, nvml, names);
}

// Answers from the weights left by the latest gpu_process_rows_of call, so that must run first. A
// process without weights has no adapter.
std::optional<std::string> process_gpu_luid(const GpuProcessCounters& counters, std::uint32_t pid) {
  auto it = counters.adapter_weights.find(pid);
  if (it == counters.adapter_weights.end() || it->second.empty()) return std::nullopt;
  const std::string* best = nullptr;
  double best_weight = 0;
  // The strong order ranks every double, and an equal weight replaces the earlier one, so the last
  // of several equals is returned.
  for (const auto& [luid, w] : it->second)
    if (!best || !(std::strong_order(w, best_weight) < 0)) {
      best = &luid;
      best_weight = w;
    }
  return *best;
}

Json gpu_process_rows(const GpuProcessRow& row) {
  Json j = Json::object();
  j["pid"] = row.pid;
  j["name"] = row.name;
  j["gpu"] = finite_or_null(row.gpu);
  j["engine"] = row.engine;
  j["vram_mb"] = finite_or_null(row.vram_mb);
  return j;
}

}  // namespace norvane
