/*
 * Runs the NVML wrapper against an in-memory driver, with no real library or card involved. The
 * fixture installs a loader that hands out C functions by entry name, and those functions answer
 * from one FakeDriver reached through a global pointer. A test shapes the driver or hides entries,
 * calls nvml_load, then checks the state and the answers built on it. Entries must be hidden or
 * added before the load that is meant to notice them, while driver values can also change
 * afterwards.
 */
#include "norvane-sys/nvml.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_map>

#include "norvane-core/process/dynlib.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

// A driver library in memory, with NVML's names and record layouts.
struct FakeDriver {
  int init_code = 0;
  unsigned cards = 1;
  // Indexed by card without a bounds check, so it needs at least as many lists as there are cards.
  std::vector<std::vector<unsigned>> graphics_pids{{}, {}};
  std::vector<unsigned> session_pids;
  struct Sample { unsigned pid; unsigned long long ts; unsigned sm, enc, dec; };
  std::vector<Sample> samples;
  unsigned limit_max = 350000;
  int set_code = 0;
  std::vector<unsigned> set_calls;
  std::vector<unsigned> enforced;  // answers in turn; the last repeats
  std::size_t enforced_reads = 0;
};
// The C entry points take no context argument, so this is how they reach the current test's
// driver. It is null outside a running fixture, and calling any entry that reads it then would
// crash.
FakeDriver* driver = nullptr;

// The offset keeps card 0's handle from being null: card 1 becomes 0x101, and index_of subtracts
// 0x100 to get 1 back.
NvmlDevice handle(unsigned i) { return reinterpret_cast<NvmlDevice>(static_cast<std::uintptr_t>(0x100 + i)); }
unsigned index_of(NvmlDevice d) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(d) - 0x100); }

extern "C" {
int f_init() { return driver->init_code; }
int f_count(unsigned* n) { *n = driver->cards; return 0; }
int f_handle(unsigned i, NvmlDevice* d) { if (i >= driver->cards) return 2; *d = handle(i); return 0; }
int f_name(NvmlDevice d, char* buf, unsigned len) {
  std::snprintf(buf, len, "%s", index_of(d) == 0 ? "NVIDIA GeForce RTX 3060" : "NVIDIA GeForce RTX 4090");
  return 0;
}
int f_driver(char* buf, unsigned len) { std::snprintf(buf, len, "560.94"); return 0; }
// Reports success without writing any output, so values read through the entries that share it
// prove nothing.
int f_any() { return 0; }
int f_memory(NvmlDevice, NvmlMemory* m) { *m = {8ull << 30, 6ull << 30, 2ull << 30}; return 0; }
int f_fails(NvmlDevice, unsigned*) { return 3; }
int f_width(NvmlDevice, unsigned* v) { *v = 16; return 0; }
int f_constraints(NvmlDevice, unsigned* lo, unsigned* hi) { *lo = 100000; *hi = driver->limit_max; return 0; }
int f_set_limit(NvmlDevice, unsigned mw) { driver->set_calls.push_back(mw); return driver->set_code; }
int f_enforced(NvmlDevice, unsigned* v) {
  // Must come before the index below, where size() - 1 would wrap around on an empty list.
  if (driver->enforced.empty()) return 3;
  *v = driver->enforced[std::min(driver->enforced_reads++, driver->enforced.size() - 1)];
  return 0;
}
int f_limit(NvmlDevice, unsigned* v) { *v = 240000; return 0; }
// Type 0 answers 2800 and other types answer 0 with success, which lets a test see how a zero
// clock is reported.
int f_max_clock(NvmlDevice, int type, unsigned* v) { *v = type == 0 ? 2800 : 0; return 0; }
struct Session { unsigned id, pid, vgpu, codec, h, v, fps, latency; };
int f_sessions(NvmlDevice, unsigned* count, Session* out) {
  const unsigned n = static_cast<unsigned>(driver->session_pids.size());
  // A null buffer asks only for the count; a buffer that is too small then gets 7, and a large
  // enough one is filled.
  if (!out) { *count = n; return 0; }
  if (*count < n) return 7;
  for (unsigned i = 0; i < n; ++i) out[i] = Session{i, driver->session_pids[i], 0, 0, 0, 0, 0, 0};
  *count = n;
  return 0;
}
struct Proc { unsigned pid; unsigned long long mem; unsigned gi, ci; };
int f_graphics(NvmlDevice d, unsigned* count, Proc* out) {
  const auto& pids = driver->graphics_pids[index_of(d)];
  // Unlike the sessions entry, a short buffer gets 7 with the count left as it was, so the caller
  // learns that it must grow but not by how much.
  if (*count < pids.size()) return 7;
  for (std::size_t i = 0; i < pids.size(); ++i) out[i] = Proc{pids[i], 0, 0, 0};
  *count = static_cast<unsigned>(pids.size());
  return 0;
}
struct RawSample { unsigned pid; unsigned long long ts; unsigned sm, mem, enc, dec; };
int f_samples(NvmlDevice, RawSample* out, unsigned* count, unsigned long long last_seen) {
  std::vector<RawSample> fresh;
  for (const auto& s : driver->samples)
    if (s.ts > last_seen) fresh.push_back({s.pid, s.ts, s.sm, 0, s.enc, s.dec});
  // Checked before the buffer, so having nothing new (6) is never confused with a buffer that is
  // too small (7).
  if (fresh.empty()) { *count = 0; return 6; }
  if (!out || *count < fresh.size()) { *count = static_cast<unsigned>(fresh.size()); return 7; }
  std::copy(fresh.begin(), fresh.end(), out);
  *count = static_cast<unsigned>(fresh.size());
  return 0;
}
}

struct FakeLoader final : LibraryLoader {
  // Checked before the table, so a test can hide an entry without removing it.
  std::set<std::string> missing;
  bool present = true;
  std::vector<std::string> asked;
  std::unordered_map<std::string, void*> table = {
      {"nvmlInit_v2", (void*)&f_init},
      {"nvmlDeviceGetCount_v2", (void*)&f_count},
      {"nvmlDeviceGetCount", (void*)&f_count},
      {"nvmlDeviceGetHandleByIndex_v2", (void*)&f_handle},
      {"nvmlDeviceGetName", (void*)&f_name},
      {"nvmlSystemGetDriverVersion", (void*)&f_driver},
      {"nvmlDeviceGetUtilizationRates", (void*)&f_any},
      {"nvmlDeviceGetMemoryInfo", (void*)&f_memory},
      {"nvmlDeviceGetTemperature", (void*)&f_any},
      {"nvmlDeviceGetClockInfo", (void*)&f_any},
      {"nvmlDeviceGetPowerUsage", (void*)&f_any},
      {"nvmlDeviceGetEnforcedPowerLimit", (void*)&f_fails},
      {"nvmlDeviceGetCurrPcieLinkWidth", (void*)&f_width},
      {"nvmlDeviceGetPowerManagementLimitConstraints", (void*)&f_constraints},
      {"nvmlDeviceGetMaxClockInfo", (void*)&f_max_clock},
      {"nvmlDeviceGetEncoderSessions", (void*)&f_sessions},
      {"nvmlDeviceGetGraphicsRunningProcesses_v3", (void*)&f_graphics},
      {"nvmlDeviceGetProcessUtilization", (void*)&f_samples},
  };
  void* load_system_library(std::string_view name) override {
    asked.emplace_back(name);
    // Any non-null pointer serves as the library handle, because library_symbol ignores it.
    return present ? this : nullptr;
  }
  void* library_symbol(void*, std::string_view name) override {
    const std::string n(name);
    if (missing.contains(n)) return nullptr;
    auto it = table.find(n);
    return it == table.end() ? nullptr : it->second;
  }
};

class Nvml : public ::testing::Test {
 protected:
  FakeDriver fake;
  FakeLoader loader;
  // Has to run before any nvml_load in the test, or the load would go to the real system loader.
  void SetUp() override {
    driver = &fake;
    set_library_loader_for_tests(&loader);
  }
  // Both pointers refer to members of this fixture, so they are cleared before the test object is
  // destroyed.
  void TearDown() override {
    set_library_loader_for_tests(nullptr);
    driver = nullptr;
  }
};

TEST_F(Nvml, LoadFailures) {
  struct Case { const char* what; std::function<void()> setup; const char* error; };
  const Case cases[] = {
      {"no library", [&] { loader.present = false; }, "NVML no disponible (no hay tarjeta NVIDIA o falta el driver)"},
      {"init refuses", [&] { fake.init_code = 3; }, "NVML no inició (código 3)"},
      {"no count entry", [&] { loader.missing = {"nvmlDeviceGetCount_v2", "nvmlDeviceGetCount"}; }, "NVML sin nvmlDeviceGetCount_v2"},
      {"no cards", [&] { fake.cards = 0; }, "NVML no encontró tarjetas NVIDIA"},
  };
  for (const auto& c : cases) {
    // Assigning over the members resets them in place, so the pointers installed by SetUp stay
    // valid and no case inherits the previous one's settings.
    loader = FakeLoader{};
    fake = FakeDriver{};
    c.setup();
    const NvmlState st = nvml_load();
    EXPECT_FALSE(st.usable) << c.what;
    EXPECT_EQ(st.error, c.error) << c.what;
    EXPECT_EQ(nvml_device_info(st), Json::object()) << c.what;
    EXPECT_FALSE(nvml_list_sessions(st)) << c.what;
  }
  // The reset also empties the record, so this looks at the last case alone: the first candidate
  // name is tried first.
  EXPECT_EQ(loader.asked.front(), nvml_library_candidates().front());
}

TEST_F(Nvml, OlderCountEntryLoadsAndFactsFollowTheirEntries) {
  loader.missing = {"nvmlDeviceGetCount_v2"};
  const NvmlState st = nvml_load();
  ASSERT_TRUE(st.usable) << st.error;
  EXPECT_EQ(st.name, "NVIDIA GeForce RTX 3060");
  const Json info = nvml_device_info(st);
  // Compares text, so key order counts too. Nulls come from three causes: entries absent from the
  // table (bar1_total), a call that fails (power_limit) and a zero answer (max_mem_clock).
  EXPECT_EQ(info.dump(),
            R"({"name":"NVIDIA GeForce RTX 3060","driver":"560.94","vram_total":8589934592,"bar1_total":null,"pci_bus":null,)"
            R"("pcie_width":16,"pcie_width_max":null,"pcie_gen":null,"pcie_gen_max":null,"power_limit":null,"power_default":null,)"
            R"("power_min":100000,"power_max":350000,"max_clock":2800,"max_mem_clock":null})");
  // A zero upper bound discards the pair, even though the lower bound is still 100000. The state
  // is not reloaded, so the limits are read on each call.
  fake.limit_max = 0;
  const Json zero_max = nvml_device_info(st);
  EXPECT_TRUE(zero_max["power_min"].is_null() && zero_max["power_max"].is_null());
}

TEST_F(Nvml, EncoderSessions) {
  NvmlState st = nvml_load();
  EXPECT_EQ(nvml_list_sessions(st), std::vector<std::uint32_t>{});
  // Process 12 appears twice and 0 is no process: the result is sorted, without duplicates and
  // without the zero.
  fake.session_pids = {12, 7, 12, 0};
  EXPECT_EQ(nvml_list_sessions(st), (std::vector<std::uint32_t>{7, 12}));
}

TEST_F(Nvml, GameCard) {
  NvmlState one = nvml_load();
  EXPECT_FALSE(nvml_gpu_of_process(one, std::nullopt, 50));
  fake.cards = 2;
  fake.graphics_pids = {{}, {50}};
  NvmlState st = nvml_load();
  // A nonzero mark, so that the 0 below proves that switching cards restarts the sample history.
  st.last_seen = 99;
  EXPECT_TRUE(nvml_gpu_of_process(st, std::nullopt, 50));
  EXPECT_EQ(st.current_index, 1u);
  EXPECT_EQ(st.name, "NVIDIA GeForce RTX 4090");
  EXPECT_EQ(st.last_seen, 0u);
  // The process is still on the second card, but that card is already selected: false means no
  // change, not that it was not found.
  EXPECT_FALSE(nvml_gpu_of_process(st, std::nullopt, 50));
  // Not running anywhere: the adapter's name decides.
  EXPECT_TRUE(nvml_gpu_of_process(st, std::string("NVIDIA GeForce RTX 3060 Laptop GPU"), 77));
  EXPECT_EQ(st.current_index, 0u);
}

TEST_F(Nvml, ProcessUseAveragesAndIsServedAgainForThreeSeconds) {
  testing::ScopedFakeClock clock;
  NvmlState st = nvml_load();
  // Averaged per process: 40 has sm (30 + 50) / 2 = 40 and enc (10 + 0) / 2 = 5, while 41 has one
  // sample and keeps its values.
  fake.samples = {{40, 10, 30, 0, 0}, {40, 20, 50, 10, 0}, {41, 15, 0, 0, 60}};
  const auto first = nvml_process_utilization(st);
  EXPECT_EQ(first, (NvmlProcessUseMap{{40, {40, 5, 0}}, {41, {0, 0, 60}}}));
  EXPECT_EQ(st.last_seen, 20u);
  clock->sleep_secs(2);
  EXPECT_EQ(nvml_process_utilization(st), first);
  // Four seconds have now passed since the first read, so the driver is asked again; nothing is
  // newer than timestamp 20, and the map is empty.
  clock->sleep_secs(2);
  EXPECT_EQ(nvml_process_utilization(st), NvmlProcessUseMap{});
}

TEST_F(Nvml, PowerLimitCalls) {
  {
    // Without the power entries each call answers nothing.
    loader.missing = {"nvmlDeviceGetPowerManagementLimitConstraints"};
    const NvmlState st = nvml_load();
    EXPECT_FALSE(nvml_power_constraints(st));
    EXPECT_FALSE(nvml_set_power_limit(st, 250000));
    EXPECT_FALSE(nvml_management_power_limit(st));
    EXPECT_FALSE(nvml_enforced_power_limit(st));  // the entry is there, the call fails
  }
  // The state above was loaded without these entries, so a second load follows once the table is
  // complete.
  loader.missing.clear();
  loader.table["nvmlDeviceSetPowerManagementLimit"] = (void*)&f_set_limit;
  loader.table["nvmlDeviceGetEnforcedPowerLimit"] = (void*)&f_enforced;
  loader.table["nvmlDeviceGetPowerManagementLimit"] = (void*)&f_limit;
  const NvmlState st = nvml_load();
  EXPECT_EQ(nvml_power_constraints(st), std::make_pair(100000u, 350000u));
  // The driver's code comes back unchanged, refusals included; no value at all is kept for a call
  // that could not be made.
  for (const int code : {0, 3, 4}) {
    fake.set_code = code;
    EXPECT_EQ(nvml_set_power_limit(st, 250000), code);
  }
  EXPECT_EQ(fake.set_calls, (std::vector<unsigned>{250000, 250000, 250000}));
  fake.enforced = {260000, 250400};
  EXPECT_EQ(nvml_enforced_power_limit(st), 260000u);
  EXPECT_EQ(nvml_enforced_power_limit(st), 250400u);
  EXPECT_EQ(nvml_enforced_power_limit(st), 250400u);
  EXPECT_EQ(nvml_management_power_limit(st), 240000u);
  NvmlState unusable = st;
  // The copy still carries the resolved entries, so only the flag can stop the call; the count
  // staying at 3 shows the driver was not reached.
  unusable.usable = false;
  EXPECT_FALSE(nvml_set_power_limit(unusable, 250000));
  EXPECT_EQ(fake.set_calls.size(), 3u);
}

}  // namespace
}  // namespace norvane
