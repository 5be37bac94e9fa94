/*
 * Builds a JSON summary of the processor's cores and of the group best suited to rendering. Core
 * records from Windows are preferred; without them, the processor name is matched against a table
 * of Intel hybrid models. The performance cores then become the default fast set, and at most one
 * refinement follows: a layout from the level-3 caches, a note about hybrid cores, or a table of
 * dual-CCD Ryzen models. The order matters, because both helpers overwrite the fast-core fields
 * that the main function has already filled in.
 */
#include "hardware/cputopo.h"

#include <algorithm>
#include <regex>
#include <set>

#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

// The pattern is searched in the lower-cased processor name. The counts are for the whole chip,
// and hyper_threading doubles the threads of the p cores only.
struct HybridModel {
  const char* pattern;
  long long p, e;
  bool hyper_threading;
};
// Patterns must be in lower case, as they are compiled without ignoring case. The first matching
// row wins, so a more specific pattern has to stand before one that would also match its names.
constexpr HybridModel kIntelHybridModels[] = {
    {"14900|13900", 8, 16, true}, {"14700", 8, 12, true},        {"13700", 8, 8, true},
    {"14600k|13600k", 6, 8, true}, {"14500|13500", 6, 8, true},  {"14400|13400", 6, 4, true},
    {"12900", 8, 8, true},        {"12700", 8, 4, true},         {"12600k", 6, 4, true},
    {"290k\\s*plus", 8, 16, false}, {"285k", 8, 16, false},      {"270k\\s*plus", 8, 16, false},
    {"265k", 8, 12, false},       {"250k\\s*plus", 6, 12, false}, {"245k", 6, 8, false},
};

// A row applies only if the processor has at least twice cores_per_ccd cores. The kind is copied
// to "ccd_kind" and also selects the note.
struct RyzenModel {
  const char* pattern;
  long long cores_per_ccd;
  const char* kind;  // nullptr: no 3D cache
};
// "9950x3d2" comes before "9950x3d", which would also match it.
constexpr RyzenModel kDualCcdRyzenModels[] = {
    {"9950x3d2", 8, "both"},
    {"9950x3d|7950x3d", 8, "x3d"},
    {"9900x3d|7900x3d", 6, "x3d"},
    {"9950x\\b|7950x\\b|5950x|3950x", 8, nullptr},
    {"9900x\\b|7900x?\\b|5900x?\\b|3900x", 6, nullptr},
};

// Compiles a table's patterns once, keeping pattern i in step with row i. The static list belongs
// to the row type and table length, not to the table passed in, so a second table with the same
// type and length would receive the first one's patterns.
template <std::size_t N, class Row>
const std::vector<std::regex>& compiled(const Row (&rows)[N]) {
  static const std::vector<std::regex> patterns = [&] {
    std::vector<std::regex> out;
    for (const Row& row : rows) out.emplace_back(row.pattern, std::regex::ECMAScript);
    return out;
  }();
  return patterns;
}

bool is_nonzero_int(const Json& v) { return v.is_number_integer() && v.get<long long>() != 0; }

// Null and non-integer values become 0, so an unknown core count fails the size test in
// apply_ryzen_model.
long long int_or_zero(const Json& v) { return v.is_number_integer() ? v.get<long long>() : 0; }

// Bytes to whole mebibytes: 33554432 gives "32".
std::string mb_text(std::uint32_t bytes) {
  return norvane::format_int(static_cast<long long>(norvane::round_half_even(bytes / 1048576.0)));
}

// The CCD branch: the cores grouped under their level-3 caches, the fast cores of the group with
// the largest cache.
void apply_ccd_layout(Json& o, const std::vector<CoreRecord>& cores, const std::vector<L3CacheRecord>& caches,
                      const std::string& lower_name) {
  struct Group {
    std::uint32_t size;
    // Points into the caller's core list, which must outlive the groups.
    std::vector<const CoreRecord*> cores;
  };
  std::vector<Group> groups;
  for (const L3CacheRecord& cache : caches) {
    Group g{cache.size, {}};
    for (const CoreRecord& core : cores)
      if (core.has_group && core.group == cache.group && (core.mask & cache.mask) != 0) g.cores.push_back(&core);
    if (!g.cores.empty()) groups.push_back(std::move(g));
  }
  // If no core could be tied to a cache, one group holds them all, so the search for the biggest
  // group below always has something to find.
  if (groups.empty()) {
    Group all{0, {}};
    for (const CoreRecord& core : cores) all.cores.push_back(&core);
    groups.push_back(std::move(all));
  }
  std::vector<std::uint32_t> sizes;
  for (const Group& g : groups)
    if (std::find(sizes.begin(), sizes.end(), g.size) == sizes.end()) sizes.push_back(g.size);
  // Sorting through reverse iterators puts the largest size first.
  std::sort(sizes.rbegin(), sizes.rend());
  // Cannot miss, since the sizes were taken from these same groups. Among groups of equal size the
  // first one is chosen.
  const Group& biggest = *std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.size == sizes.front(); });
  std::uint8_t best_class = 0;
  // The best class is sought within this group only, so slower cores sharing the cache are left
  // out of the fast count.
  for (const CoreRecord* c : biggest.cores) best_class = std::max(best_class, c->efficiency_class);
  long long fast = 0, fast_threads = 0;
  for (const CoreRecord* c : biggest.cores)
    if (c->efficiency_class == best_class) {
      ++fast;
      fast_threads += c->threads;
    }

  std::string note;
  const std::string count = norvane::format_int(static_cast<long long>(groups.size()));
  // Several groups but one distinct size means equal CCDs. With a single group neither branch runs
  // and the note stays empty.
  if (groups.size() > 1 && sizes.size() == 1) {
    note = norvane::fill_placeholders(
        "Tu CPU tiene {} bloques de núcleos (CCD) iguales: conviene que el render use solo uno para evitar la latencia "
        "entre ellos.",
        {count});
  } else if (groups.size() > 1) {
    std::string list;
    // Two sizes of 96 and 32 read "96 MB y 32 MB", largest first.
    for (const std::uint32_t s : sizes) list += (list.empty() ? "" : " y ") + mb_text(s) + " MB";
    note = norvane::fill_placeholders(
        "Tu CPU tiene {} bloques de núcleos (CCD) con distinta caché L3: {}. Los hilos más potentes para el juego son "
        "los del CCD con {} MB (caché 3D).",
        {count, list, mb_text(sizes.front())});
  }

  std::set<std::uint32_t> record_sizes;
  for (const L3CacheRecord& cache : caches) record_sizes.insert(cache.size);
  o["fast_cores"] = fast;
  o["fast_threads"] = fast_threads;
  o["note"] = note;
  o["ccds"] = static_cast<long long>(caches.size());
  // Two or more cache sizes mean that only part of the CCDs has the larger cache. With equal
  // sizes, the name decides between "both" and null.
  o["ccd_kind"] = record_sizes.size() >= 2                       ? Json("x3d")
                  : lower_name.find("x3d") != std::string::npos ? Json("both")
                                                                  : Json(nullptr);
  o["source"] = "Windows (núcleos y caché L3)";
  o["smt"] = fast_threads > fast;
}

// The dual-CCD Ryzen rows: the first matching row whose two CCDs fit in the given cores.
void apply_ryzen_model(Json& o, const std::string& lower_name) {
  const long long cores = int_or_zero(o["cores"]);
  const auto& patterns = compiled(kDualCcdRyzenModels);
  for (std::size_t i = 0; i < std::size(kDualCcdRyzenModels); ++i) {
    const RyzenModel& row = kDualCcdRyzenModels[i];
    // The core count guards against a name match on a smaller chip: a row with 8 cores per CCD
    // needs at least 16.
    if (!std::regex_search(lower_name, patterns[i]) || cores < 2 * row.cores_per_ccd) continue;
    const Json& t = o["threads"];
    const long long threads = t.is_number_integer() && t.get<long long>() >= 0 ? t.get<long long>() : 0;
    const long long per_core = threads / (cores >= 2 ? cores : 1);
    o["ccds"] = 2;
    o["fast_cores"] = row.cores_per_ccd;
    // With 16 cores and 32 threads, per_core is 2 and the fast set has 16 threads. An unknown
    // thread count gives 0, which is raised to one thread per core.
    o["fast_threads"] = row.cores_per_ccd * std::max(per_core, 1LL);
    o["smt"] = per_core > 1;
    // A std::string must not be built from a null pointer; the empty text selects the general
    // note.
    const std::string kind = row.kind ? row.kind : "";
    o["note"] = kind == "x3d" ? "Tiene dos CCD y solo uno lleva la caché 3D: los hilos más potentes para el juego son los "
                                "de ese CCD."
                : kind == "both" ? "Tiene dos CCD, ambos con caché 3D; mantener el render en uno evita la latencia entre "
                                   "ellos."
                                 : "Tiene dos CCD: mantener el render en uno evita la latencia entre ellos.";
    o["ccd_kind"] = row.kind ? Json(row.kind) : Json(nullptr);
    return;
  }
}

}  // namespace

// The passed core and thread counts are used only when the block yields no core list; otherwise
// the counts from the records replace them. "ccd_kind" is present only if one of the two helpers
// filled it in.
Json cpu_topology_advice_from(const std::optional<ProcessorInfoBlock>& block, const std::string& name,
                              std::optional<long long> cores, std::optional<long long> threads) {
  const auto core_list = norvane::cpu_topology_from_records(block);
  // The cache records are read only from a block of at least 8 elements; otherwise the cache
  // layout is skipped.
  const auto caches = block && block->size() >= 8 ? norvane::l3_cache_records(*block) : std::nullopt;
  const std::string lower = norvane::ascii_lower(name);

  Json o = Json::object();
  o["cores"] = cores ? Json(*cores) : Json(nullptr);
  o["threads"] = threads ? Json(*threads) : Json(nullptr);
  o["p_cores"] = nullptr;
  o["e_cores"] = nullptr;
  o["p_threads"] = nullptr;
  o["hybrid"] = false;
  o["ccds"] = 1;
  o["fast_cores"] = nullptr;
  o["fast_threads"] = nullptr;
  o["source"] = "Windows";
  o["note"] = "";

  if (core_list) {
    // The highest efficiency class marks the fastest cores. It must be known before counting,
    // hence the two passes. With a single class every core counts as a P-core, e_cores is 0 and
    // hybrid stays false.
    std::uint8_t top = 0;
    std::set<std::uint8_t> classes;
    for (const CoreRecord& c : *core_list) {
      classes.insert(c.efficiency_class);
      top = std::max(top, c.efficiency_class);
    }
    long long all_threads = 0, p = 0, p_threads = 0;
    for (const CoreRecord& c : *core_list) {
      all_threads += c.threads;
      if (c.efficiency_class == top) {
        ++p;
        p_threads += c.threads;
      }
    }
    const auto count = static_cast<long long>(core_list->size());
    o["cores"] = count;
    o["threads"] = all_threads;
    o["p_cores"] = p;
    o["e_cores"] = count - p;
    o["p_threads"] = p_threads;
    o["hybrid"] = classes.size() > 1;
  } else {
    o["source"] = "modelo";
    const bool intel = lower.find("intel") != std::string::npos || lower.find("core") != std::string::npos;
    const auto& patterns = compiled(kIntelHybridModels);
    for (std::size_t i = 0; intel && i < std::size(kIntelHybridModels); ++i) {
      const HybridModel& row = kIntelHybridModels[i];
      if (!std::regex_search(lower, patterns[i])) continue;
      o["cores"] = row.p + row.e;
      // A 14700 gives 2 * 8 + 12 = 28 threads; a 245k, without hyper-threading, gives 6 + 8 = 14.
      o["threads"] = (row.hyper_threading ? 2 * row.p : row.p) + row.e;
      o["p_cores"] = row.p;
      o["e_cores"] = row.e;
      o["p_threads"] = row.hyper_threading ? 2 * row.p : row.p;
      o["hybrid"] = true;
      break;
    }
    // When no table row applied, all cores are treated as P-cores. e_cores stays null, meaning
    // unknown rather than none.
    if (const Json& p = o["p_cores"]; !(p.is_number_integer() && p.get<long long>() > 0)) {
      o["p_cores"] = o["cores"];
      o["p_threads"] = o["threads"];
    }
  }
  // The default fast set. It has to be in place before the branches below, which may replace it.
  o["fast_cores"] = o["p_cores"];
  o["fast_threads"] = o["p_threads"];
  // The integer tests come first so that a null count is never read as a number; unknown counts
  // give false.
  o["smt"] = is_nonzero_int(o["fast_cores"]) && is_nonzero_int(o["fast_threads"]) &&
             o["fast_threads"].get<long long>() > o["fast_cores"].get<long long>();

  // Measured caches take priority. The Ryzen table is used only when there are no core records or
  // fewer than two level-3 caches, and the processor is not hybrid.
  if (core_list && caches && caches->size() >= 2) {
    apply_ccd_layout(o, *core_list, *caches, lower);
  } else if (o["hybrid"] == Json(true)) {
    o["note"] = "Los E-cores son más lentos: el render debe quedarse en los P-cores.";
  } else if (lower.find("ryzen") != std::string::npos) {
    apply_ryzen_model(o, lower);
  }
  return o;
}

// Keeps reading the machine apart from the calculation, so cpu_topology_advice_from can also be
// given a block obtained elsewhere.
Json cpu_topology_advice(const std::string& name, std::optional<long long> cores, std::optional<long long> threads) {
  return cpu_topology_advice_from(norvane::logical_processor_info(), name, cores, threads);
}

}  // namespace tervalune
