#include "shell/startup.h"

#include <algorithm>

#include "analysis/dlss.h"
#include "base/records.h"
#include "gamesettings/gpuoc.h"
#include "session/gamesession.h"
#include "session/playapps.h"
#include "session/streamprio.h"
#include "slimming/extras.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/cpudesc.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/text.h"
#include "norvane-sys/display.h"

namespace tervalune {

namespace {

constexpr const char* kNgxKey = "SOFTWARE\\NVIDIA Corporation\\Global\\NGXCore";
constexpr const char* kNgxValues[] = {"LogLevel", "EnableLogPathOverride", "LogPath"};

// Puts the three values back under the settings lock; false when a saved entry is unreadable and
// the markers must stay.
bool write_back_ngx_values(const Json& prev) {
  for (const char* name : kNgxValues) {
    const Json entry = prev.is_object() && prev.contains(name) ? prev[name] : Json();
    if (!norvane::json_truthy(entry)) {
      norvane::reg_delete_value("HKLM", kNgxKey, name);
      continue;
    }
    auto value = norvane::reg_value_from_json_pair(entry);
    if (!value) return false;
    (void)norvane::reg_set_value("HKLM", kNgxKey, name, *value);
  }
  return true;
}

}  // namespace

std::optional<fs::path> find_presentmon_exe(const fs::path& program_dir) {
  const fs::path tools = program_dir / "tools";
  auto names = norvane::list_dir_names(tools);
  if (!names) return std::nullopt;
  std::optional<std::string> x64, any;
  for (const auto& name : *names) {
    const std::string lower = norvane::ascii_lower(name);
    if (lower == "presentmon.exe") return tools / name;
    if (!lower.starts_with("presentmon") || !lower.ends_with(".exe")) continue;
    if (!x64 && lower.find("x64") != std::string::npos) x64 = name;
    if (!any) any = name;
  }
  if (x64) return tools / *x64;
  if (any) return tools / *any;
  return std::nullopt;
}

void restore_ngx_logging(const EngineHandle& engine) {
  std::lock_guard g(engine->settings_lock);
  Json& settings = engine->settings;
  if (!settings.is_object()) return;
  if (!ngx_log_flag_set(settings)) return;
  // Without administrator rights the key cannot be written: a later start does it.
  if (!norvane::reg_create_key("HKLM", kNgxKey)) return;
  const Json prev = settings.contains("ngx_log_prev") && norvane::json_truthy(settings["ngx_log_prev"])
                        ? settings["ngx_log_prev"]
                        : Json::object();
  if (!write_back_ngx_values(prev)) return;
  settings.erase("ngx_log_prev");
  settings.erase("ngx_log_on");
  const std::string program_data = norvane::env_var("PROGRAMDATA").value_or("C:\\ProgramData");
  std::error_code ec;
  fs::remove_all(norvane::native_path(program_data + "\\Tervalune\\ngx"), ec);
  (void)save_record_json(norvane::path_from_utf8(engine->settings_path), settings);
}

EngineStartRecord gather_engine_start_facts(const Json& config, const EngineHandle& engine,
                                            const fs::path& program_dir) {
  EngineStartRecord r;
  r.engine = engine;
  r.config = config;
  r.program_dir = program_dir;
  r.data_dir = norvane::data_dir();
  std::error_code ec;
  fs::create_directories(r.data_dir, ec);
  const auto cpu = norvane::processor_description();
  r.cpu_name = cpu.name;
  r.cpu_mhz = cpu.mhz;
  r.max_hz = norvane::primary_max_hz(norvane::display_modes());
  r.presentmon = find_presentmon_exe(program_dir);
  r.admin = norvane::process_is_elevated();
  r.cpu_counters = norvane::pdh_open_counters(norvane::kProcessorSet);
  r.gpu_process_counters = norvane::open_gpu_counters(norvane::kGpuProcessSet);
  r.nvml = std::make_shared<norvane::NvmlState>(norvane::nvml_load());
  r.frame_store = new_frame_hub();
  return r;
}

void restore_session_leftovers(const EngineHandle& engine) {
  // 1. Slowed applications of an interrupted session.
  resume_leftover_throttled_apps(engine);
  // 1b. The apps table's one-time load (built from the PC when its file is missing).
  init_play_apps();
  // 2. Stream programs left on the efficiency cores.
  restore_stream_affinity_leftovers();
  // 3–4. OneDrive ("onedrive_estado.json") and the notifications ("notificaciones_estado.json").
  onedrive_reopen();
  notif_restore();
  // 5. A GPU power limit the program raised goes back to the factory value.
  restore_gpu_power_limit_at_start(engine);
}

}  // namespace tervalune
