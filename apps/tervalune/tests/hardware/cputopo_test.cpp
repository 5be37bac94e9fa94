/*
 * Hand-built processor blocks go through the topology code, and the tests check the counts, fast
 * cores, Spanish note and cache kind that come out. A block given to cpu_topology_advice_from is
 * read as the system's answer; an empty optional makes the answer come from the model name and the
 * passed counts. The last test uses cpu_topology_advice, which gets its block from a replaceable
 * provider, shared state that needs a reset. The expected numbers follow from the masks in the
 * helpers, so both must change together.
 */
#include "hardware/cputopo.h"

#include <gtest/gtest.h>

#include "seam_reset.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::append_cache_record;
using norvane::append_core_record;

// Registration is a side effect of initialising this constant, which nothing reads. The handler
// puts an empty function in place of the provider, so a block installed by one test does not leak
// into another.
const bool kModuleReset = norvane::testing::register_test_reset([] { norvane::set_logical_processor_info_for_tests({}); });

constexpr std::uint32_t kMiB = 1048576;

// `count` cores of two threads each from `first` (core i owns bits 2i and 2i+1), in one group.
void two_thread_cores(ProcessorInfoBlock& b, int first, int count, std::uint8_t cls, std::uint16_t group = 0) {
  // The mask is built in 64 bits because core 15 already needs 3 << 30, which does not fit a
  // signed int. Core 8 gives 3 << 16, that is bits 16 and 17. `first + count` must stay at or
  // below 32, or the shift passes the width of the mask.
  for (int i = first; i < first + count; ++i) append_core_record(b, cls, {{group, std::uint64_t{3} << (2 * i)}});
}

// 16 two-thread cores under two level-3 caches of the given sizes (cores 0-7 and 8-15).
ProcessorInfoBlock dual_ccd(std::uint32_t first_l3, std::uint32_t second_l3) {
  ProcessorInfoBlock b;
  two_thread_cores(b, 0, 16, 0);
  // With two bits a core, the low 16 bits are cores 0-7 and the high 16 bits cores 8-15. Each
  // cache so covers 8 cores and 16 threads, the source of the fast_cores and fast_threads values
  // expected below.
  append_cache_record(b, 3, first_l3, 0, 0x0000FFFF);
  append_cache_record(b, 3, second_l3, 0, 0xFFFF0000);
  return b;
}

// 8 two-thread P-cores (class 1) and 8 one-thread E-cores (class 0, bits 16-23 of `e_group`).
ProcessorInfoBlock hybrid(std::uint16_t e_group) {
  ProcessorInfoBlock b;
  two_thread_cores(b, 0, 8, 1);
  // The P-cores hold bits 0-15, so the E-cores start at 16. One bit each makes 8 * 2 + 8 = 24
  // threads in total.
  for (int i = 0; i < 8; ++i) append_core_record(b, 0, {{e_group, std::uint64_t{1} << (16 + i)}});
  // A single cache mask over all 24 bits leaves nothing to split into blocks.
  append_cache_record(b, 3, 30 * kMiB, 0, 0x00FFFFFF);
  return b;
}

TEST(CpuTopologyRecords, CoresWithoutGroupEntriesGiveNoThreads) {
  ProcessorInfoBlock no_groups;
  // A core without masks has no bits to count. The block is still present, so the answer is 0 and
  // not the null given when neither records nor counts exist.
  append_core_record(no_groups, 0, {});
  EXPECT_EQ(cpu_topology_advice_from(no_groups, "x", std::nullopt, std::nullopt)["threads"], 0);
}

// Gives the member names in iteration order and drops the values, so that order can be compared by
// itself.
std::vector<std::string> keys(const Json& o) {
  std::vector<std::string> out;
  for (const auto& [k, v] : o.items()) out.push_back(k);
  return out;
}

TEST(CpuTopologyAdvice, DualCcdFromCacheRecords) {
  // The two cache masks give two blocks of 8 cores, and the 96 MB one is larger, so the fast part
  // is 8 cores and 16 threads out of 16 and 32.
  Json t = cpu_topology_advice_from(dual_ccd(96 * kMiB, 32 * kMiB), "AMD Ryzen 9 7950X3D", 16, 32);
  EXPECT_EQ(t, (Json{{"cores", 16},         {"threads", 32},     {"p_cores", 16},
                     {"e_cores", 0},        {"p_threads", 32},   {"hybrid", false},
                     {"ccds", 2},           {"fast_cores", 8},   {"fast_threads", 16},
                     {"source", "Windows (núcleos y caché L3)"},
                     {"note", "Tu CPU tiene 2 bloques de núcleos (CCD) con distinta caché L3: 96 MB y 32 MB. Los hilos "
                              "más potentes para el juego son los del CCD con 96 MB (caché 3D)."},
                     {"smt", true},         {"ccd_kind", "x3d"}}));
  // The zeros play no part, since keys() drops values; only the names and their order are
  // compared.
  EXPECT_EQ(keys(t), keys(Json{{"cores", 0}, {"threads", 0}, {"p_cores", 0}, {"e_cores", 0}, {"p_threads", 0},
                               {"hybrid", 0}, {"ccds", 0}, {"fast_cores", 0}, {"fast_threads", 0}, {"source", 0},
                               {"note", 0}, {"smt", 0}, {"ccd_kind", 0}}));

  // The larger cache second: still the 96 MB block first in the note, its cores are the fast ones.
  t = cpu_topology_advice_from(dual_ccd(32 * kMiB, 96 * kMiB), "AMD Ryzen 9 7950X3D", 16, 32);
  EXPECT_EQ(t["fast_cores"], 8);
  EXPECT_NE(t["note"].get<std::string>().find("96 MB y 32 MB"), std::string::npos);

  t = cpu_topology_advice_from(dual_ccd(32 * kMiB, 32 * kMiB), "AMD Ryzen 9 7950X", 16, 32);
  EXPECT_EQ(t["note"], "Tu CPU tiene 2 bloques de núcleos (CCD) iguales: conviene que el render use solo uno para "
                       "evitar la latencia entre ellos.");
  EXPECT_EQ(t["ccd_kind"], nullptr);
  EXPECT_TRUE(t.contains("ccd_kind"));
  // Both caches are equal here, as in the case before, so "both" comes from the model name and not
  // from the sizes.
  EXPECT_EQ(cpu_topology_advice_from(dual_ccd(32 * kMiB, 32 * kMiB), "AMD Ryzen 9 9950X3D2", 16, 32)["ccd_kind"], "both");

  // Sizes in MB round halves to even: 96.5 MiB reads 96, 97.5 MiB reads 98.
  t = cpu_topology_advice_from(dual_ccd(96 * kMiB + kMiB / 2, 97 * kMiB + kMiB / 2), "x", 16, 32);
  // The name "x" matches no model, so the two-block note rests on the records alone. Rounding
  // halves up would print 97 MB for the smaller cache.
  EXPECT_NE(t["note"].get<std::string>().find("98 MB y 96 MB"), std::string::npos) << t["note"];
}

// Class 1 cores count as P-cores and class 0 as E-cores. The fast cores are the 8 P-cores, and smt
// is true although the E-cores have one thread each. With one level-3 cache the source stays plain
// "Windows".
TEST(CpuTopologyAdvice, HybridFromRecordsAndSingleCacheNeverTakesTheCcdBranch) {
  const Json t = cpu_topology_advice_from(hybrid(0), "13th Gen Intel(R) Core(TM) i7-13700K", 16, 24);
  EXPECT_EQ(t["cores"], 16);
  EXPECT_EQ(t["threads"], 24);
  EXPECT_EQ(t["p_cores"], 8);
  EXPECT_EQ(t["e_cores"], 8);
  EXPECT_EQ(t["p_threads"], 16);
  EXPECT_EQ(t["hybrid"], true);
  EXPECT_EQ(t["source"], "Windows");
  EXPECT_EQ(t["fast_cores"], 8);
  EXPECT_EQ(t["smt"], true);
  EXPECT_EQ(t["note"], "Los E-cores son más lentos: el render debe quedarse en los P-cores.");
  // `t` is const, so the reads above cannot have added a member and this absence is real.
  EXPECT_FALSE(t.contains("ccd_kind"));
}

// Without a block, the name picks a table row. The i7-13700K row replaces the passed 4 and 4 with
// its own 16 and 24, while the AMD rows keep the passed counts and halve them for the fast block:
// 12 cores and 12 threads give 6 and 6, and equal counts mean smt is false.
TEST(CpuTopologyAdvice, ModelTablesWithoutRecords) {
  const struct {
    const char* name;
    // What the caller already knows; empty values come out as null unless a table row supplies
    // them.
    std::optional<long long> cores, threads;
    Json expected;
  } cases[] = {
      {"13th Gen Intel(R) Core(TM) i7-13700K", 4, 4,
       Json{{"cores", 16}, {"threads", 24}, {"p_cores", 8}, {"e_cores", 8}, {"p_threads", 16}, {"hybrid", true},
            {"ccds", 1}, {"fast_cores", 8}, {"fast_threads", 16}, {"source", "modelo"},
            {"note", "Los E-cores son más lentos: el render debe quedarse en los P-cores."}, {"smt", true}}},
      {"Intel(R) Core(TM) Ultra 9 285K", std::nullopt, std::nullopt,
       Json{{"cores", 24}, {"threads", 24}, {"p_cores", 8}, {"e_cores", 16}, {"p_threads", 8}, {"hybrid", true},
            {"ccds", 1}, {"fast_cores", 8}, {"fast_threads", 8}, {"source", "modelo"},
            {"note", "Los E-cores son más lentos: el render debe quedarse en los P-cores."}, {"smt", false}}},
      {"AMD Ryzen 9 7950X 16-Core Processor", 16, 32,
       Json{{"cores", 16}, {"threads", 32}, {"p_cores", 16}, {"e_cores", nullptr}, {"p_threads", 32},
            {"hybrid", false}, {"ccds", 2}, {"fast_cores", 8}, {"fast_threads", 16}, {"source", "modelo"},
            {"note", "Tiene dos CCD: mantener el render en uno evita la latencia entre ellos."}, {"smt", true},
            {"ccd_kind", nullptr}}},
      // Too few cores for the row: nothing changes.
      {"AMD Ryzen 9 7950X", 8, 16,
       Json{{"cores", 8}, {"threads", 16}, {"p_cores", 8}, {"e_cores", nullptr}, {"p_threads", 16},
            {"hybrid", false}, {"ccds", 1}, {"fast_cores", 8}, {"fast_threads", 16}, {"source", "modelo"},
            {"note", ""}, {"smt", true}}},
      // "9950x3d2" is the first row, not the "9950x3d" one.
      {"AMD Ryzen 9 9950X3D2", 16, 32,
       Json{{"cores", 16}, {"threads", 32}, {"p_cores", 16}, {"e_cores", nullptr}, {"p_threads", 32},
            {"hybrid", false}, {"ccds", 2}, {"fast_cores", 8}, {"fast_threads", 16}, {"source", "modelo"},
            {"note", "Tiene dos CCD, ambos con caché 3D; mantener el render en uno evita la latencia entre ellos."},
            {"smt", true}, {"ccd_kind", "both"}}},
      {"AMD Ryzen 9 7900X3D", 12, 12,
       Json{{"cores", 12}, {"threads", 12}, {"p_cores", 12}, {"e_cores", nullptr}, {"p_threads", 12},
            {"hybrid", false}, {"ccds", 2}, {"fast_cores", 6}, {"fast_threads", 6}, {"source", "modelo"},
            {"note", "Tiene dos CCD y solo uno lleva la caché 3D: los hilos más potentes para el juego son los de ese "
                     "CCD."},
            {"smt", false}, {"ccd_kind", "x3d"}}},
      // An Intel pattern in a name without "intel" or "core" is not taken from the table.
      {"Xeon 13900 engineering sample", std::nullopt, std::nullopt,
       Json{{"cores", nullptr}, {"threads", nullptr}, {"p_cores", nullptr}, {"e_cores", nullptr},
            {"p_threads", nullptr}, {"hybrid", false}, {"ccds", 1}, {"fast_cores", nullptr},
            {"fast_threads", nullptr}, {"source", "modelo"}, {"note", ""}, {"smt", false}}},
  };
  for (const auto& c : cases) {
    const Json t = cpu_topology_advice_from(std::nullopt, c.name, c.cores, c.threads);
    // Comparing the dumped text also checks member order and number type, which value equality
    // could let through: 16 and 16.0 compare equal but print differently.
    EXPECT_EQ(norvane::dump_compact(t), norvane::dump_compact(c.expected)) << c.name;
  }
}

TEST(CpuTopologyAdvice, SystemRecordsReachTheAdvice) {
  norvane::set_logical_processor_info_for_tests([] { return std::optional(dual_ccd(96 * kMiB, 32 * kMiB)); });
  EXPECT_EQ(cpu_topology_advice("AMD Ryzen 9 7950X3D", std::nullopt, std::nullopt)["ccd_kind"], "x3d");
  // An empty optional from the provider is a system query without an answer. The advice then falls
  // back to the model name, which the source "modelo" shows.
  norvane::set_logical_processor_info_for_tests([] { return std::optional<ProcessorInfoBlock>(); });
  EXPECT_EQ(cpu_topology_advice("AMD Ryzen 9 7950X", 16, 32)["source"], "modelo");
}

}  // namespace
}  // namespace tervalune
