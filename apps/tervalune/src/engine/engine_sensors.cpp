// The sensor sample.
#include "engine/engine_sensors.h"

#include <algorithm>
#include <cmath>

#include "base/foldergate.h"
#include "network/netgame.h"
#include "overlay/ovmodule.h"
#include "overlay/ovwindow.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

Json num_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// A member that is a JSON number, as a double.
std::optional<double> number_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A missing key and a stored null look the same to the caller.
Json member_or_null(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// Copies a JSON number, turning a non-finite one into null.
Json finite_copy(const Json& v) {
  // Integers and values that are not numbers pass through unchanged.
  if (v.is_number_float() && !std::isfinite(v.get<double>())) return nullptr;
  return v;
}

double round1(double v) { return std::round(v * 10.0) / 10.0; }

// What one sample read from the CPU before cpu_block turns it into JSON. Empty loads mean the
// per-core times were not asked for; `counters` holds name and value pairs.
struct CpuReading {
  std::vector<std::pair<std::string, double>> counters;
  std::vector<double> loads;
  bool times_read = false;
};

// Nothing, rather than 0, when the name was not collected, so cpu_block can fall back to another
// source.
std::optional<double> counter(const CpuReading& r, std::string_view name) {
  for (const auto& [k, v] : r.counters)
    if (k == name) return v;
  return std::nullopt;
}

// Picks the best source available for each figure: the load from the counter, else from the
// per-core times; the clock and temperature from LibreHardwareMonitor, else from Windows.
Json cpu_block(EngineState& s, const CpuReading& r, bool detail) {
  Json cpu = Json::object();
  cpu["name"] = s.cpu_name;
  if (auto util = counter(r, "util")) {
    // The counter may read above 100, so it is capped.
    cpu["util"] = num_or_null(std::min(*util, 100.0));
  } else if (!r.loads.empty()) {
    double sum = 0;
    for (double l : r.loads) sum += l;
    // Plain mean over the cores: loads of 20, 40, 0 and 20 give 20.
    cpu["util"] = num_or_null(sum / static_cast<double>(r.loads.size()));
  } else {
    cpu["util"] = nullptr;
  }
  if (detail) {
    Json arr = Json::array();
    for (double l : r.loads) arr.push_back(num_or_null(l));
    cpu["per_core"] = std::move(arr);
  } else {
    cpu["per_core"] = nullptr;
  }

  // An empty object stands in for a missing reading, so the lookups below simply find nothing.
  const Json reading = s.lhm_reading.value_or(Json::object());
  std::optional<double> clock;
  if (auto it = reading.find("core_clocks"); it != reading.end() && it->is_array()) {
    // The fastest core is the clock shown; the first finite value seeds the maximum.
    for (const auto& c : *it)
      if (c.is_number() && std::isfinite(c.get<double>())) clock = std::max(clock.value_or(c.get<double>()), c.get<double>());
  }
  if (!clock && !r.counters.empty() && s.cpu_nominal_mhz) {
    // The counter is a percentage of the nominal clock: 3600 MHz at 125 gives 4500 MHz. With
    // neither source the "clock" key is left out, not set to null.
    if (auto perf = counter(r, "perf")) clock = *s.cpu_nominal_mhz * *perf / 100.0;
  }
  if (clock) cpu["clock"] = num_or_null(*clock);

  // The monitor's own sensor goes first, and only this branch sets "power". The ACPI value is a
  // fallback, labelled as approximate.
  if (auto temp = number_of(reading, "cpu_temp")) {
    cpu["temp"] = num_or_null(*temp);
    cpu["temp_src"] = "LibreHardwareMonitor";
    cpu["power"] = finite_copy(member_or_null(reading, "cpu_power"));
  } else if (auto acpi = s.acpi_cpu_temp->get()) {
    cpu["temp"] = num_or_null(*acpi);
    cpu["temp_src"] = "ACPI (aproximado)";
  } else {
    cpu["temp"] = nullptr;
    cpu["temp_src"] = "Sin sensor: abre LibreHardwareMonitor";
  }
  return cpu;
}

template <class Fn>
Json nvml_uint(Fn fn) {
  // NVML returns 0 on success; with any other code the value is not used and the figure is null.
  unsigned int v = 0;
  return fn(&v) == 0 ? Json(v) : Json(nullptr);
}

// Each function pointer is tested before its call, so an entry point the driver library lacks
// costs just its own figure.
Json nvml_object(const norvane::NvmlState& n) {
  const auto& f = n.fn;
  const norvane::NvmlDevice d = n.current;
  // Read in the library's preferred order, inserted in the published order.
  norvane::NvmlUtilization util{};
  const bool util_ok = f.utilization && f.utilization(d, &util) == 0;
  norvane::NvmlMemory mem{};
  const bool mem_ok = f.memory_info && f.memory_info(d, &mem) == 0;
  unsigned long long reasons = 0;
  const bool reasons_ok = f.clock_reasons && f.clock_reasons(d, &reasons) == 0;
  unsigned int mw = 0;
  // Milliwatts to watts: 215,500 gives 215.5. A reading of 0 is treated as no figure, and so is a
  // limit of 0 below.
  const Json power = f.power_usage && f.power_usage(d, &mw) == 0 && mw != 0 ? Json(mw / 1000.0) : Json(nullptr);
  unsigned int limit_mw = 0;
  const Json power_limit = f.enforced_power_limit && f.enforced_power_limit(d, &limit_mw) == 0 && limit_mw != 0
                               ? Json(limit_mw / 1000.0)
                               : Json(nullptr);
  const Json temp = f.temperature ? nvml_uint([&](unsigned* v) { return f.temperature(d, norvane::kNvmlTemperatureGpu, v); })
                                  : Json(nullptr);
  const Json clock = f.clock_info ? nvml_uint([&](unsigned* v) { return f.clock_info(d, norvane::kNvmlClockGraphics, v); })
                                  : Json(nullptr);
  const Json mem_clock = f.clock_info ? nvml_uint([&](unsigned* v) { return f.clock_info(d, norvane::kNvmlClockMemory, v); })
                                      : Json(nullptr);
  const Json fan = f.fan_speed ? nvml_uint([&](unsigned* v) { return f.fan_speed(d, v); }) : Json(nullptr);
  // The encoder and decoder calls require a place for their sampling period; the value is not
  // used.
  unsigned int period = 0;
  const Json nvenc = f.encoder_utilization ? nvml_uint([&](unsigned* v) { return f.encoder_utilization(d, v, &period); })
                                           : Json(nullptr);
  const Json nvdec = f.decoder_utilization ? nvml_uint([&](unsigned* v) { return f.decoder_utilization(d, v, &period); })
                                           : Json(nullptr);

  Json g = Json::object();
  g["available"] = true;
  g["name"] = n.name;
  g["util"] = util_ok ? Json(util.gpu) : Json(nullptr);
  g["mem_ctrl"] = util_ok ? Json(util.memory) : Json(nullptr);
  g["temp"] = temp;
  g["clock"] = clock;
  g["mem_clock"] = mem_clock;
  g["power"] = power;
  g["power_limit"] = power_limit;
  g["fan"] = fan;
  g["vram_used"] = mem_ok ? Json(mem.used) : Json(nullptr);
  g["vram_total"] = mem_ok ? Json(mem.total) : Json(nullptr);
  g["nvenc"] = nvenc;
  g["nvdec"] = nvdec;
  // A failed read gives the same empty list as a card that reports no reason.
  g["throttle"] = reasons_ok ? throttle_reasons(reasons) : Json::array();
  return g;
}

// The monitor gives video memory in MB, while the GPU block carries bytes as NVML does: 2 becomes
// 2,097,152.
Json mb_to_bytes(const Json& v) {
  if (!v.is_number()) return nullptr;
  return num_or_null(v.get<double>() * 1048576.0);
}

Json lhm_gpu_object(const Json& card) {
  Json g = Json::object();
  g["available"] = true;
  const Json name = member_or_null(card, "name");
  // A missing, empty or non-text name becomes "GPU".
  g["name"] = name.is_string() && !name.get<std::string>().empty() ? name : Json("GPU");
  for (const char* k : {"util", "temp", "clock", "mem_clock", "power"}) g[k] = finite_copy(member_or_null(card, k));
  g["power_limit"] = nullptr;
  g["fan"] = finite_copy(member_or_null(card, "fan"));
  g["nvenc"] = nullptr;
  g["vram_used"] = mb_to_bytes(member_or_null(card, "vram_used_mb"));
  g["vram_total"] = mb_to_bytes(member_or_null(card, "vram_total_mb"));
  g["throttle"] = Json::array();
  g["source"] = "LibreHardwareMonitor";
  return g;
}

// Every figure starts as null, which is what lets gpu_block fill in the ones the Windows counters
// have.
Json counter_gpu_object() {
  Json g = Json::object();
  g["available"] = true;
  g["name"] = "GPU";
  for (const char* k : {"util", "temp", "clock", "mem_clock", "power", "power_limit", "fan", "nvenc", "vram_used", "vram_total"})
    g[k] = nullptr;
  g["throttle"] = Json::array();
  g["source"] = "Contadores de Windows";
  return g;
}

bool available_true(const Json& g) {
  auto it = g.find("available");
  return it != g.end() && it->is_boolean() && it->get<bool>();
}

// The overlay shows a GPU engine item and is on screen (or its page polled within 10 s).
bool overlay_wants_gpu_engines() {
  // Without the overlay module or its state, no engine figures are wanted and no settings are
  // loaded.
  OverlayModule* ov = overlay_module();
  if (!ov || !ov->overlay_state_exists()) return false;
  const Json settings = ov->load_overlay_settings();
  bool wanted = false;
  if (auto it = settings.find("items"); it != settings.end() && it->is_array())
    for (const auto& item : *it)
      if (item.is_string() && (item == "gpu3d" || item == "gpuenc" || item == "gpudec")) wanted = true;
  return wanted && (ov->overlay_on_or_moving() || overlay_page_polled_within(10.0));
}

// Fills the GPU block from NVML, else from LibreHardwareMonitor's card, and uses the Windows
// counters for what is left. When a later source supplies the object it replaces the earlier one,
// and the NVML error text goes with it.
Json gpu_block(EngineState& s, bool gpu_need) {
  Json g = Json::object();
  g["available"] = false;
  if (gpu_need) {
    const bool nvml = s.nvml.usable;
    if (nvml) {
      g = nvml_object(s.nvml);
    } else {
      g["error"] = s.nvml.error;
      const Json card = s.lhm_reading ? member_or_null(*s.lhm_reading, "gpu") : Json(nullptr);
      if (!available_true(g) && card.is_object() && !card.empty()) g = lhm_gpu_object(card);
    }
    // With NVML usable, the counters run only for the overlay's engine items, as the other figures
    // are already there.
    if (!nvml || overlay_wants_gpu_engines()) {
      auto& cell = s.gpu_counters;
      // Opened on first need and tried once: a failure is remembered as Unavailable, so later
      // samples do not try again.
      if (cell.stage == GpuCounterCell::Stage::NotOpened) {
        cell.counters = open_gpu_counters();
        cell.stage = cell.counters ? GpuCounterCell::Stage::Open : GpuCounterCell::Stage::Unavailable;
      }
      if (cell.stage == GpuCounterCell::Stage::Open) {
        // Set before the sample is taken, so on a machine with several adapters the figures follow
        // the one the game runs on.
        if (s.game_gpu) {
          auto luid = s.game_gpu->find("luid");
          if (luid != s.game_gpu->end() && luid->is_string()) cell.counters->set_preferred_adapter(luid->get<std::string>());
        }
        if (auto sample = cell.counters->sample()) {
          if (!available_true(g)) g = counter_gpu_object();
          // Only gaps are filled: a figure from the monitor's card stays, and a memory reading of
          // 0 is not taken as real.
          if (!nvml) {
            if (g.contains("util") && g["util"].is_null()) g["util"] = sample->util;
            if (g.contains("vram_used") && g["vram_used"].is_null() && sample->vram_used.is_number() &&
                sample->vram_used.get<double>() > 0)
              g["vram_used"] = sample->vram_used;
          }
          g["eng"] = sample->eng;
        }
      }
    }
  }
  // Added whether or not the GPU was asked for, so it can sit beside "available": false.
  if (s.lhm_reading)
    if (auto hot = number_of(*s.lhm_reading, "gpu_hotspot")) g["hotspot"] = num_or_null(*hot);
  return g;
}

}  // namespace

bool is_bf6_exe(std::string_view exe) { return norvane::iequals_ascii(exe, "bf6.exe"); }

// Load per core between two readings of the running time counters. Windows counts idle time inside
// kernel time, so kernel plus user is the whole and the idle share is taken off it.
std::vector<double> per_core_loads(const std::vector<norvane::ProcessorTimes>& previous,
                                   const std::vector<norvane::ProcessorTimes>& current) {
  std::vector<double> loads(current.size(), 0.0);
  // The first reading, or a change in the number of cores, has nothing to compare with and gives
  // zeros.
  if (previous.size() != current.size() || current.empty()) return loads;
  for (std::size_t i = 0; i < current.size(); ++i) {
    const auto busy_idle = [](const norvane::ProcessorTimes& t) {
      return std::pair{std::max<std::int64_t>(t.idle, 0), std::max<std::int64_t>(t.kernel + t.user, 0)};
    };
    const auto [idle, total] = busy_idle(current[i]);
    const auto [prev_idle, prev_total] = busy_idle(previous[i]);
    const std::int64_t dt = total - prev_total;
    // No time has passed on this core, or its counter went back; it keeps 0 and the division is
    // avoided.
    if (dt <= 0) continue;
    const double idle_delta = static_cast<double>(std::max<std::int64_t>(idle - prev_idle, 0));
    // If the total grew by 1000 and idle by 750, the load is (1 - 0.75) * 100 = 25.0. The clamp
    // holds the result within 0 to 100.
    loads[i] = round1(std::clamp((1.0 - idle_delta / static_cast<double>(dt)) * 100.0, 0.0, 100.0));
  }
  return loads;
}

// Turns NVML's bit mask into labels, in table order. 0x44 gives the 0x4 and 0x40 entries; bits
// outside the table are dropped.
Json throttle_reasons(unsigned long long mask) {
  struct Reason {
    unsigned long long bit;
    const char* label;
    const char* level;
  };
  static constexpr Reason kReasons[] = {
      {0x4, "Límite de potencia", "info"},         {0x8, "Ralentización por hardware", "red"},
      {0x20, "Térmico (software)", "yellow"},      {0x40, "Térmico (hardware)", "red"},
      {0x80, "Freno de potencia (PSU)", "red"},
  };
  Json out = Json::array();
  for (const auto& r : kReasons)
    if (mask & r.bit) out.push_back(Json{{"label", r.label}, {"level", r.level}});
  return out;
}

Json build_net_status() {
  Json net = Json::object();
  PingerHandle inet = inet_pinger();
  // "inet" is present even without a pinger, as null, while "gw" appears only when there is one.
  net["inet"] = inet ? pinger_stats_json(*inet) : Json(nullptr);
  if (PingerHandle gw = gw_pinger()) net["gw"] = pinger_stats_json(*gw);
  return net;
}

// Takes one sample and builds the page's JSON. The needs decide which sources are read, and blocks
// that were not asked for keep their shape with null or default values. The game part relies on
// the process list and CPU shares the engine already holds in `s`.
Json sample_sensors(EngineState& s, bool detail, const EngineNeeds& needs) {
  ++s.sample_calls;
  // Comes first because the CPU and GPU blocks and the hint below all read the result it leaves in
  // `s`.
  if (needs.temp) lhm_fetch_step(s);

  CpuReading cpu_reading;
  // Collected for the temperature need too, although the per-core times are not; the load and the
  // clock can then still come from the counters.
  if ((needs.temp || needs.cpu) && s.cpu_counters) cpu_reading.counters = s.cpu_counters->collect();
  auto& sys = norvane::perf_system();
  if (needs.cpu) {
    auto times = sys.processor_times();
    // Compared before the new times replace the old. The loads cover the span since the last
    // sample that needed the CPU, however long that was.
    cpu_reading.loads = per_core_loads(s.previous_cpu_times, times);
    s.previous_cpu_times = std::move(times);
  }

  Json cpu = cpu_block(s, cpu_reading, detail);
  Json gpu = gpu_block(s, needs.gpu);

  Json ram = Json::object();
  const auto mem = sys.memory_status();
  if (mem && mem->total > 0) {
    // Unsigned values: if available ever exceeded the total, the subtraction would wrap, so 0 is
    // used. 12 GB used of 32 GB gives 37.5 %.
    const std::uint64_t used = mem->total > mem->available ? mem->total - mem->available : 0;
    ram["used"] = used;
    ram["total"] = mem->total;
    ram["pct"] = round1(static_cast<double>(used) * 100.0 / static_cast<double>(mem->total));
  } else {
    ram["used"] = 0;
    ram["total"] = 0;
    ram["pct"] = 0;
  }

  Json game = Json::object();
  const ProcessInfo* proc = nullptr;
  if (s.game) {
    auto it = std::find_if(s.processes.list.begin(), s.processes.list.end(),
                           [pid = s.game->pid](const ProcessInfo& p) { return p.pid == pid; });
    // A watched game missing from the process list is reported as not running, even while `s.game`
    // is set.
    if (it != s.processes.list.end()) proc = &*it;
  }
  if (!proc) {
    game["running"] = false;
  } else {
    const WatchedGame& w = *s.game;
    // Private bytes when known, else the working set; without a listed game process the "game" key
    // is absent from the memory block.
    ram["game"] = proc->private_bytes ? proc->private_bytes : proc->working_set;
    auto cpu_it = s.cpu_map.find(w.pid);
    game["running"] = true;
    game["name"] = w.exe;
    game["pid"] = w.pid;
    game["title"] = member_or_null(w.entry, "title");
    game["main"] = member_or_null(w.entry, "main");
    game["path"] = w.path ? Json(*w.path) : Json(nullptr);
    // A game with no CPU share measured yet shows 0, not null.
    game["cpu"] = num_or_null(cpu_it == s.cpu_map.end() ? 0.0 : cpu_it->second);
    game["threads"] = proc->thread_count;
    // Counted from when the engine detected the game, not from when its process started.
    game["uptime"] = num_or_null(norvane::now_unix_secs() - w.detected_at);
    game["no_fps"] = is_bf6_exe(w.exe);
  }

  Json sample = Json::object();
  sample["cpu"] = std::move(cpu);
  sample["gpu"] = std::move(gpu);
  sample["game"] = std::move(game);
  sample["ram"] = std::move(ram);
  sample["net"] = build_net_status();
  if (s.lhm_reading) {
    sample["sensor_hint"] = nullptr;
  } else {
    // Looked up only when there is no reading. The hint then tells three cases apart: installed
    // but refused by the folder check, installed but not answering, and not installed.
    const auto lhm = find_lhm_folder(s.program_dir);
    const bool installed = lhm.has_value();
    const auto refused = installed ? program_file_refusal_text(kGateSensors, *lhm) : std::nullopt;
    sample["sensor_hint"] = refused     ? *refused
                            : installed ? "LibreHardwareMonitor no responde en el puerto 8085"
                                        : "Instala LibreHardwareMonitor (Instalar.bat) para temperatura real del CPU";
  }
  return sample;
}

}  // namespace tervalune
