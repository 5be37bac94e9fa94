// Loading NVML and the operations over a loaded state.
#include "norvane-sys/nvml.h"

#include <algorithm>
#include <cstring>

#include "norvane-core/process/dynlib.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

// The answer nvml_process_utilization expects when it asks for the needed size without a buffer.
constexpr NvmlReturn kInsufficientSize = 7;

// NVML's record layouts (its published C interface).
struct ProcessSample {  // 32 bytes
  unsigned int pid;
  // Four bytes of padding come before this field: 4 + 4 + 8 + 4 * 4 = 32.
  unsigned long long time_stamp;
  unsigned int sm, mem, enc, dec;
};
struct EncoderSession {  // 32 bytes
  unsigned int session_id, pid, vgpu_instance, codec, h_res, v_res, fps, latency;
};
struct ProcessInfo {  // 24 bytes
  unsigned int pid;
  unsigned long long used_memory;
  unsigned int gpu_instance, compute_instance;
};
struct Bar1Memory {
  unsigned long long total, free, used;
};
struct PciInfo {
  char bus_id_legacy[16];
  unsigned int domain, bus, device, device_id, subsystem_id;
  char bus_id[32];
};
// The library fills arrays of these records with its own stride, so a size that differs would
// shift every record after the first.
static_assert(sizeof(ProcessSample) == 32 && sizeof(EncoderSession) == 32 && sizeof(ProcessInfo) == 24);

using UintFn = NvmlReturn (*)(NvmlDevice, unsigned int*);
using ClockFn = NvmlReturn (*)(NvmlDevice, int, unsigned int*);
using PairFn = NvmlReturn (*)(NvmlDevice, unsigned int*, unsigned int*);
using Bar1Fn = NvmlReturn (*)(NvmlDevice, Bar1Memory*);
using PciFn = NvmlReturn (*)(NvmlDevice, PciInfo*);
using SessionsFn = NvmlReturn (*)(NvmlDevice, unsigned int*, EncoderSession*);
using ProcessesFn = NvmlReturn (*)(NvmlDevice, unsigned int*, ProcessInfo*);
using SamplesFn = NvmlReturn (*)(NvmlDevice, ProcessSample*, unsigned int*, unsigned long long);

// Optional entry points are stored under one generic type and must be cast back to their real
// signature before the call. A null pointer stays null, so callers test the result.
template <class Fn>
Fn as(NvmlEntryPoints::AnyFn f) {
  return reinterpret_cast<Fn>(f);
}

// Takes the text up to the first NUL, or all 96 bytes if there is none, and replaces invalid UTF-8
// instead of failing.
std::string fixed_text(const char (&buf)[96]) {
  const std::size_t n = strnlen(buf, sizeof buf);
  return decode_utf8_lossy(std::string_view(buf, n));
}

// Looks up entry points by name, trying an alternative name if the first is absent. A missing
// required one does not stop the run: only the first such name is kept, and nvml_load checks it
// after all the lookups.
struct Resolver {
  LibraryLoader& loader;
  void* lib;
  std::string missing;  // the first required entry point not found
  template <class Fn>
  void take(Fn& slot, const char* name, const char* fallback, bool required) {
    void* p = loader.library_symbol(lib, name);
    if (!p && fallback) p = loader.library_symbol(lib, fallback);
    slot = reinterpret_cast<Fn>(p);
    if (!p && required && missing.empty()) missing = name;
  }
};

// Null means the entry point is absent or the call failed; a reading of 0 is kept as a real value,
// unlike in clock_or_null.
Json uint_or_null(UintFn f, NvmlDevice d) {
  if (!f) return nullptr;
  unsigned int v = 0;
  return f(d, &v) == 0 ? Json(v) : Json(nullptr);
}

// A clock of 0 is reported as null, as if it were unknown.
Json clock_or_null(ClockFn f, NvmlDevice d, int type) {
  if (!f) return nullptr;
  unsigned int v = 0;
  return f(d, type, &v) == 0 && v != 0 ? Json(v) : Json(nullptr);
}

// Asks once with room for 64 processes. Any error code, including the one for a list that does not
// fit, counts as not found.
bool list_has(ProcessesFn f, NvmlDevice d, std::uint32_t pid) {
  if (!f) return false;
  std::vector<ProcessInfo> infos(64);
  unsigned int count = 64;
  if (f(d, &count, infos.data()) != 0) return false;
  // The library writes the count back, so it is limited to the vector's size before it is used as
  // an iterator offset.
  count = std::min(count, 64u);
  return std::any_of(infos.begin(), infos.begin() + count, [&](const ProcessInfo& p) { return p.pid == pid; });
}

}  // namespace

// Goes from library to init, to entry points, to the first card. Each step depends on the one
// before, and a failure returns early with its reason in error. usable is set only at the very
// end, and the other functions here test it before they call into the library.
NvmlState nvml_load() {
  NvmlState st;
  LibraryLoader& loader = library_loader();
  void* lib = nullptr;
  // Candidates are tried in the order given and the first that loads wins.
  for (const auto& candidate : nvml_library_candidates())
    if ((lib = loader.load_system_library(candidate))) break;
  if (!lib) {
    st.error = kNvmlMissing;
    return st;
  }
  Resolver r{loader, lib, {}};
  auto& f = st.fn;
  r.take(f.init, "nvmlInit_v2", "nvmlInit", true);
  if (!f.init) {
    st.error = "NVML sin nvmlInit_v2";
    return st;
  }
  // NVML must be initialised before its other functions are called, so init is resolved and run
  // ahead of the rest.
  if (const NvmlReturn code = f.init(); code != 0) {
    st.error = "NVML no inició (código " + std::to_string(code) + ")";
    return st;
  }
  // Newer versioned names come first, with the older name as fallback. Entries marked true make
  // loading fail when absent; those marked false stay null and every user must test them.
  r.take(f.device_count, "nvmlDeviceGetCount_v2", "nvmlDeviceGetCount", true);
  r.take(f.handle_by_index, "nvmlDeviceGetHandleByIndex_v2", "nvmlDeviceGetHandleByIndex", true);
  r.take(f.device_name, "nvmlDeviceGetName", nullptr, true);
  r.take(f.driver_version, "nvmlSystemGetDriverVersion", nullptr, true);
  r.take(f.utilization, "nvmlDeviceGetUtilizationRates", nullptr, true);
  r.take(f.memory_info, "nvmlDeviceGetMemoryInfo", nullptr, true);
  r.take(f.temperature, "nvmlDeviceGetTemperature", nullptr, true);
  r.take(f.clock_info, "nvmlDeviceGetClockInfo", nullptr, true);
  r.take(f.power_usage, "nvmlDeviceGetPowerUsage", nullptr, true);
  r.take(f.enforced_power_limit, "nvmlDeviceGetEnforcedPowerLimit", nullptr, false);
  r.take(f.fan_speed, "nvmlDeviceGetFanSpeed", nullptr, false);
  r.take(f.encoder_utilization, "nvmlDeviceGetEncoderUtilization", nullptr, false);
  r.take(f.decoder_utilization, "nvmlDeviceGetDecoderUtilization", nullptr, false);
  // Two names for the same query: the library renamed throttle reasons to event reasons.
  r.take(f.clock_reasons, "nvmlDeviceGetCurrentClocksEventReasons", "nvmlDeviceGetCurrentClocksThrottleReasons", false);
  r.take(f.process_utilization, "nvmlDeviceGetProcessUtilization", nullptr, false);
  r.take(f.graphics_processes, "nvmlDeviceGetGraphicsRunningProcesses_v3", nullptr, false);
  r.take(f.compute_processes, "nvmlDeviceGetComputeRunningProcesses_v3", nullptr, false);
  r.take(f.encoder_sessions, "nvmlDeviceGetEncoderSessions", nullptr, false);
  r.take(f.pcie_width, "nvmlDeviceGetCurrPcieLinkWidth", nullptr, false);
  r.take(f.pcie_max_width, "nvmlDeviceGetMaxPcieLinkWidth", nullptr, false);
  r.take(f.pcie_generation, "nvmlDeviceGetCurrPcieLinkGeneration", nullptr, false);
  r.take(f.pcie_max_generation, "nvmlDeviceGetMaxPcieLinkGeneration", nullptr, false);
  r.take(f.default_power_limit, "nvmlDeviceGetPowerManagementDefaultLimit", nullptr, false);
  r.take(f.bar1_memory, "nvmlDeviceGetBAR1MemoryInfo", nullptr, false);
  r.take(f.pci_info, "nvmlDeviceGetPciInfo_v3", "nvmlDeviceGetPciInfo_v2", false);
  r.take(f.power_limit_constraints, "nvmlDeviceGetPowerManagementLimitConstraints", nullptr, false);
  r.take(f.set_power_limit, "nvmlDeviceSetPowerManagementLimit", nullptr, false);
  r.take(f.power_limit, "nvmlDeviceGetPowerManagementLimit", nullptr, false);
  r.take(f.max_clock_info, "nvmlDeviceGetMaxClockInfo", nullptr, false);
  if (!r.missing.empty()) {
    st.error = "NVML sin " + r.missing;
    return st;
  }
  unsigned int count = 0;
  (void)f.device_count(&count);
  NvmlDevice dev = nullptr;
  // A failed count query leaves count at 0, so it ends in the same error as a machine without
  // cards. Card 0 is the starting choice; nvml_gpu_of_process may change it later.
  if (count == 0 || f.handle_by_index(0, &dev) != 0) {
    st.error = "NVML no encontró tarjetas NVIDIA";
    return st;
  }
  // Zeroed first, so a failed query below gives an empty text rather than garbage.
  char name[96] = {};
  char driver[96] = {};
  (void)f.device_name(dev, name, sizeof name);
  (void)f.driver_version(driver, sizeof driver);
  st.device_count = count;
  st.current_index = 0;
  st.current = dev;
  st.name = fixed_text(name);
  st.driver = fixed_text(driver);
  st.cached_at = clock().monotonic_secs();
  st.usable = true;
  st.error.clear();
  return st;
}

// An unusable state gives an empty object. Otherwise every key is present, and a value the driver
// cannot supply is null, so readers can tell unknown from zero.
Json nvml_device_info(const NvmlState& st) {
  if (!st.usable) return Json::object();
  const auto& f = st.fn;
  const NvmlDevice d = st.current;
  Json j = Json::object();
  j["name"] = st.name;
  j["driver"] = st.driver;
  NvmlMemory mem{};
  j["vram_total"] = f.memory_info && f.memory_info(d, &mem) == 0 ? Json(mem.total) : Json(nullptr);
  Bar1Memory bar1{};
  const auto bar1_fn = as<Bar1Fn>(f.bar1_memory);
  j["bar1_total"] = bar1_fn && bar1_fn(d, &bar1) == 0 ? Json(bar1.total) : Json(nullptr);
  PciInfo pci{};
  const auto pci_fn = as<PciFn>(f.pci_info);
  j["pci_bus"] = pci_fn && pci_fn(d, &pci) == 0 ? Json(pci.bus) : Json(nullptr);
  j["pcie_width"] = uint_or_null(as<UintFn>(f.pcie_width), d);
  j["pcie_width_max"] = uint_or_null(as<UintFn>(f.pcie_max_width), d);
  j["pcie_gen"] = uint_or_null(as<UintFn>(f.pcie_generation), d);
  j["pcie_gen_max"] = uint_or_null(as<UintFn>(f.pcie_max_generation), d);
  j["power_limit"] = uint_or_null(f.enforced_power_limit, d);
  j["power_default"] = uint_or_null(as<UintFn>(f.default_power_limit), d);
  unsigned int lo = 0, hi = 0;
  const auto limits = as<PairFn>(f.power_limit_constraints);
  // A maximum of 0 is taken as no answer, and then both limits become null together.
  const bool have_limits = limits && limits(d, &lo, &hi) == 0 && hi != 0;
  j["power_min"] = have_limits ? Json(lo) : Json(nullptr);
  j["power_max"] = have_limits ? Json(hi) : Json(nullptr);
  const auto max_clock = as<ClockFn>(f.max_clock_info);
  j["max_clock"] = clock_or_null(max_clock, d, kNvmlClockGraphics);
  j["max_mem_clock"] = clock_or_null(max_clock, d, kNvmlClockMemory);
  return j;
}

// Limits are in milliwatts, so 150000 is 150 W. Unlike nvml_device_info, this passes on a maximum
// of 0 as it came.
std::optional<std::pair<std::uint32_t, std::uint32_t>> nvml_power_constraints(const NvmlState& st) {
  const auto f = as<PairFn>(st.fn.power_limit_constraints);
  unsigned int lo = 0, hi = 0;
  if (!st.usable || !f || f(st.current, &lo, &hi) != 0) return std::nullopt;
  return std::make_pair(lo, hi);
}

// An empty result means the call could not be made; otherwise it is NVML's own code, 0 for
// success. The value goes to the driver without a range check here, and nvml_power_constraints
// gives the accepted range.
std::optional<NvmlReturn> nvml_set_power_limit(const NvmlState& st, std::uint32_t milliwatts) {
  using SetFn = NvmlReturn (*)(NvmlDevice, unsigned int);
  const auto f = as<SetFn>(st.fn.set_power_limit);
  if (!st.usable || !f) return std::nullopt;
  return f(st.current, milliwatts);
}

namespace {
// Shared by the two limit readers below: empty if the state is unusable, the entry point is absent
// or the call fails.
std::optional<std::uint32_t> read_limit(const NvmlState& st, UintFn f) {
  unsigned int v = 0;
  if (!st.usable || !f || f(st.current, &v) != 0) return std::nullopt;
  return v;
}
}  // namespace

// The limit in force after all limiters are taken into account, which can be lower than the one
// set through nvml_set_power_limit.
std::optional<std::uint32_t> nvml_enforced_power_limit(const NvmlState& st) {
  return read_limit(st, st.fn.enforced_power_limit);
}

std::optional<std::uint32_t> nvml_management_power_limit(const NvmlState& st) {
  return read_limit(st, as<UintFn>(st.fn.power_limit));
}

// Returns the distinct process ids that hold encoder sessions. An empty optional means the query
// failed or is unsupported; an empty vector means it worked and nobody is encoding.
std::optional<std::vector<std::uint32_t>> nvml_list_sessions(const NvmlState& st) {
  const auto f = as<SessionsFn>(st.fn.encoder_sessions);
  if (!st.usable || !f) return std::nullopt;
  unsigned int count = 0;
  // With a null buffer the call only reports how many sessions exist.
  if (f(st.current, &count, nullptr) != 0) return std::nullopt;
  if (count == 0) return std::vector<std::uint32_t>{};
  // Four spare records cover sessions opened between the two calls. capacity carries the room in
  // and the number written out.
  std::vector<EncoderSession> sessions(count + 4);
  unsigned int capacity = count + 4;
  if (f(st.current, &capacity, sessions.data()) != 0) return std::nullopt;
  std::vector<std::uint32_t> pids;
  for (unsigned int i = 0; i < std::min<unsigned int>(capacity, static_cast<unsigned int>(sessions.size())); ++i)
    if (sessions[i].pid != 0) pids.push_back(sessions[i].pid);
  // unique removes only neighbours, hence the sort: 30, 12, 30 becomes 12, 30.
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}

// Moves the state to the card a process uses and returns true only if the card changed. Cards that
// list the process as running decide; the hint, matched by card name without regard to case,
// counts only when no card lists it.
bool nvml_gpu_of_process(NvmlState& st, const std::optional<std::string>& hint, std::uint32_t pid) {
  if (!st.usable || st.device_count < 2) return false;
  const auto& f = st.fn;
  struct Card {
    std::uint32_t index;
    NvmlDevice handle;
    std::string name;
  };
  std::vector<Card> running, named;
  const std::string lower_hint = hint ? ascii_lower(*hint) : "";
  for (std::uint32_t i = 0; i < st.device_count; ++i) {
    NvmlDevice d = nullptr;
    if (f.handle_by_index(i, &d) != 0) continue;
    char buf[96] = {};
    if (f.device_name(d, buf, sizeof buf) != 0) continue;
    Card c{i, d, fixed_text(buf)};
    if (list_has(as<ProcessesFn>(f.graphics_processes), d, pid) || list_has(as<ProcessesFn>(f.compute_processes), d, pid))
      running.push_back(c);
    // The card's name has to occur inside the hint, not the reverse.
    if (hint && lower_hint.find(ascii_lower(c.name)) != std::string::npos) named.push_back(c);
  }
  const auto& candidates = running.empty() ? named : running;
  // Only a single candidate is acted on. Two cards of the same name both match a hint, so the
  // current card is kept rather than guessing.
  if (candidates.size() != 1 || candidates.front().index == st.current_index) return false;
  st.current_index = candidates.front().index;
  st.current = candidates.front().handle;
  st.name = candidates.front().name;
  // The time stamp belongs to the previous card's samples; 0 asks the new card for all it has
  // buffered.
  st.last_seen = 0;
  return true;
}

// Averages the samples taken since the last call for each process. If there are no new samples, a
// result less than three seconds old is repeated so that readings do not drop out between driver
// updates.
NvmlProcessUseMap nvml_process_utilization(NvmlState& st) {
  const auto f = as<SamplesFn>(st.fn.process_utilization);
  if (!st.usable || !f) return {};
  unsigned int count = 0;
  bool fresh = false;
  NvmlProcessUseMap result;
  // With a null buffer the call should answer "insufficient size" and set count; any other answer
  // means there is nothing to fetch.
  if (f(st.current, nullptr, &count, st.last_seen) == kInsufficientSize && count != 0) {
    std::vector<ProcessSample> samples(count + 8);
    unsigned int capacity = count + 8;
    if (f(st.current, samples.data(), &capacity, st.last_seen) == 0) {
      fresh = true;
      std::map<std::uint32_t, std::pair<NvmlProcessUse, unsigned>> sums;
      for (unsigned int i = 0; i < std::min<unsigned int>(capacity, static_cast<unsigned int>(samples.size())); ++i) {
        const auto& s = samples[i];
        // Moving the mark to the newest sample makes the next call return only later ones.
        st.last_seen = std::max<std::uint64_t>(st.last_seen, s.time_stamp);
        auto& [use, n] = sums[s.pid];
        use.sm += s.sm;
        use.enc += s.enc;
        use.dec += s.dec;
        ++n;
      }
      for (const auto& [pid, entry] : sums) {
        // Held as a double so the averages keep their fraction: samples of 20 and 25 give 22.5.
        const double n = entry.second;
        result[pid] = NvmlProcessUse{entry.first.sm / n, entry.first.enc / n, entry.first.dec / n};
      }
      if (!result.empty()) {
        st.cached_use = result;
        st.cached_at = clock().monotonic_secs();
      }
    }
  }
  // A successful read is returned even if it is empty; the cache serves only calls that brought no
  // samples.
  if (fresh) return result;
  // For a result cached at 100.0 s, a call at 102.5 s still gets it and one at 103.0 s gets an
  // empty map.
  if (clock().monotonic_secs() - st.cached_at < 3.0) return st.cached_use;
  return {};
}

}  // namespace norvane
