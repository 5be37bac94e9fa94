/*
 * Measures and empties the shader caches below LOCALAPPDATA, creates a Windows restore point and
 * reports on the latest one, and keeps a flag for a paused OneDrive. The cache functions share one
 * list of folders and walk them on the caller's thread. A restore point is created on a detached
 * thread, which leaves its result in a state shared with the status query. PowerShell runs with
 * that state unlocked, so a query is not held up by a creation in progress.
 */
#include "slimming/extras.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/dirwalk.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"

namespace tervalune {

// Adds to both counters without resetting them, so one pair can sum several folders. Only what
// lies below the folder goes; the folder itself stays. With files of 4, 6 and 2 bytes of which the
// last cannot be deleted, freed grows by 10 and failed by 1. A folder that cannot be listed
// changes neither counter.
void delete_folder_tree_counting(std::string_view folder, std::uint64_t& freed, std::uint64_t& failed) {
  norvane::FolderWalker& walker = norvane::folder_walker();
  const auto entries = walker.list(folder);
  if (!entries) return;
  for (const norvane::WalkEntry& e : *entries) {
    const std::string path = norvane::walk_child_path(folder, e.name);
    if (e.folder) {
      delete_folder_tree_counting(path, freed, failed);
      // A folder where something stayed cannot be removed; what stayed is already counted.
      walker.remove_folder(path);
    } else if (walker.delete_entry(path, e)) {
      freed += e.size;
    } else {
      ++failed;
    }
  }
}

// A folder that cannot be listed adds 0, so the total can be lower than what is on disk.
std::uint64_t dir_size_recursive(std::string_view folder) {
  const auto entries = norvane::folder_walker().list(folder);
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const norvane::WalkEntry& e : *entries)
    total += e.folder ? dir_size_recursive(norvane::walk_child_path(folder, e.name)) : e.size;
  return total;
}

void shader_cache_row(std::span<const ShaderCacheSource> sources, const std::function<void(Json row)>& yield) {
  for (const ShaderCacheSource& s : sources) {
    // A cache folder moved elsewhere through a link still counts: its metadata is the target's.
    if (!norvane::target_info(s.folder)) continue;
    // 1048576 is 1024 × 1024: 5,242,880 bytes give 5.0.
    const double mib = static_cast<double>(dir_size_recursive(s.folder)) / 1048576.0;
    yield(Json{{"name", s.label}, {"mb", norvane::round_half_away(mib)}});
  }
}

// ---- Shader caches ------------------------------------------------------------------------------

std::vector<ShaderCacheSource> shader_cache_dirs() {
  static constexpr std::pair<const char*, const char*> kCaches[] = {
      {"NVIDIA (DirectX)", "NVIDIA\\DXCache"}, {"NVIDIA (OpenGL)", "NVIDIA\\GLCache"},
      {"Windows (DirectX)", "D3DSCache"},      {"AMD (DirectX)", "AMD\\DxCache"},
      {"AMD (DirectX 12)", "AMD\\DxcCache"},   {"AMD (Vulkan)", "AMD\\VkCache"},
  };
  std::vector<ShaderCacheSource> out;
  // Without this variable the list is empty: the size report then totals 0, and clearing succeeds
  // with 0 MB freed.
  const auto base = norvane::env_var("LOCALAPPDATA");
  if (!base) return out;
  for (const auto& [label, below] : kCaches) out.push_back({label, norvane::walk_child_path(*base, below)});
  return out;
}

// The total sums the rows' rounded figures, so it agrees with the list beside it and may differ
// slightly from the exact size.
Json shader_cache_sizes() {
  Json dirs = Json::array();
  double total = 0;
  const auto sources = shader_cache_dirs();
  shader_cache_row(sources, [&](Json row) {
    // Read before the row is moved into the array, which leaves it without its value.
    total += row["mb"].get<double>();
    dirs.push_back(std::move(row));
  });
  return Json{{"dirs", std::move(dirs)}, {"total_mb", total}};
}

Json clear_shader_cache(bool game_running) {
  if (game_running) return Json{{"ok", false}, {"msg", "Cierra el juego antes de limpiar la caché de sombreadores."}};
  std::uint64_t freed = 0, kept = 0;
  for (const ShaderCacheSource& s : shader_cache_dirs())
    if (norvane::target_info(s.folder)) delete_folder_tree_counting(s.folder, freed, kept);
  // The shift divides by 1,048,576 and drops the remainder: 1,835,008 freed bytes are reported as
  // 1 MB.
  const std::string mb = std::to_string(freed >> 20);
  norvane::log_line("Caché de sombreadores limpiada: " + mb + " MB (" + std::to_string(kept) + " archivos en uso se quedaron)");
  const std::string extra = kept > 0 ? " (" + std::to_string(kept) + " archivos en uso se quedaron)" : std::string();
  return Json{{"ok", true},
              {"msg", "Caché de sombreadores limpiada: " + mb + " MB liberados" + extra + ". " +
                          "La primera partida puede ir peor mientras el juego y el driver la reconstruyen."}};
}

// ---- Restore point ----------------------------------------------------------------------------

namespace {

// Prints an empty object when there is no restore point; the reader recognises that by the missing
// "when". The age is the one at the moment of reading.
constexpr const char* kReadScript =
    "$p = Get-ComputerRestorePoint -ErrorAction SilentlyContinue | Sort-Object SequenceNumber | Select-Object -Last 1\n"
    "if ($p) {\n"
    "  $t = [Management.ManagementDateTimeConverter]::ToDateTime($p.CreationTime)\n"
    "  [ordered]@{when = $t.ToString('yyyy-MM-dd HH:mm'); age_min = [int]((Get-Date) - $t).TotalMinutes; "
    "desc = $p.Description} | ConvertTo-Json -Compress\n"
    "} else { '{}' }\n";

// Windows skips a new point when another was made recently; a frequency of 0 lifts that limit. The
// finally block puts the earlier value back, or removes the value when there was none, whether or
// not the creation worked. "-ErrorAction Stop" makes a failed checkpoint reach the catch block and
// its error text.
constexpr const char* kCreateScript =
    "$key = 'HKLM:\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SystemRestore'\n"
    "$old = (Get-ItemProperty -Path $key -Name SystemRestorePointCreationFrequency -ErrorAction SilentlyContinue)."
    "SystemRestorePointCreationFrequency\n"
    "New-ItemProperty -Path $key -Name SystemRestorePointCreationFrequency -Value 0 -PropertyType DWord -Force | Out-Null\n"
    "try {\n"
    "  Enable-ComputerRestore -Drive \"$env:SystemDrive\\\" -ErrorAction SilentlyContinue\n"
    "  Checkpoint-Computer -Description 'Tervalune - antes de optimizar' -RestorePointType MODIFY_SETTINGS -ErrorAction Stop\n"
    "  @{ok = $true} | ConvertTo-Json -Compress\n"
    "} catch {\n"
    "  @{ok = $false; err = $_.Exception.Message} | ConvertTo-Json -Compress\n"
    "} finally {\n"
    "  if ($null -eq $old) { Remove-ItemProperty -Path $key -Name SystemRestorePointCreationFrequency -ErrorAction "
    "SilentlyContinue }\n"
    "  else { New-ItemProperty -Path $key -Name SystemRestorePointCreationFrequency -Value $old -PropertyType DWord "
    "-Force | Out-Null }\n"
    "}\n";

// The lock guards the other fields. "loaded" is separate from "last" because an empty "last" can
// also mean that a read found no point.
struct RestorePointState {
  std::mutex lock;
  bool running = false;
  std::string msg;
  bool loaded = false;
  std::optional<Json> last;
};
RestorePointState& restore_state() {
  static RestorePointState state;
  return state;
}

void create_restore_point_thread() {
  Json result = norvane::run_powershell(kCreateScript, 240).value_or(Json());
  // No answer, or one that is not an object, becomes an ordinary failure, so the code below
  // handles a single shape.
  if (!result.is_object()) result = Json{{"ok", false}, {"err", "sin respuesta"}};
  std::string message;
  if (result.contains("ok") && result["ok"].is_boolean() && result["ok"].get<bool>()) {
    norvane::log_line("Punto de restauración creado");
    message = "Punto de restauración creado.";
  } else {
    const std::string err = result.contains("err") && result["err"].is_string() ? result["err"].get<std::string>() : "";
    norvane::log_line("No se pudo crear el punto de restauración: " + err);
    message = "No se pudo crear el punto de restauración (" + err +
              "). Revisa que la Protección del sistema esté activada en Windows (Crear un punto de restauración → "
              "Configurar).";
  }
  // Must run before the lock is taken, because it locks the same non-recursive mutex. Refreshing
  // before "running" falls also means that a query which sees the creation ended sees the updated
  // point too.
  last_restore_point();
  RestorePointState& s = restore_state();
  std::lock_guard g(s.lock);
  s.running = false;
  s.msg = message;
}

}  // namespace

void last_restore_point() {
  const std::optional<Json> result = norvane::run_powershell(kReadScript, 60);
  RestorePointState& s = restore_state();
  std::lock_guard g(s.lock);
  if (result && result->is_object() && result->contains("when") && (*result)["when"].is_string()) {
    Json copy = *result;
    // Stamped with the reading time so that later queries can let the age grow without running
    // PowerShell again.
    copy["at"] = norvane::now_unix_secs();
    s.last = std::move(copy);
  } else {
    s.last.reset();
  }
  // Set after a failed or empty read as well; otherwise each status query would start PowerShell
  // again.
  s.loaded = true;
}

Json restore_point_status() {
  RestorePointState& s = restore_state();
  bool loaded = false;
  {
    std::lock_guard g(s.lock);
    loaded = s.loaded;
  }
  // Called with the lock released, since it takes the lock itself. The first query therefore waits
  // for PowerShell.
  if (!loaded) last_restore_point();
  std::lock_guard g(s.lock);
  Json age;
  if (s.last && (*s.last).contains("age_min") && (*s.last)["age_min"].is_number()) {
    const Json& at = (*s.last).contains("at") ? (*s.last)["at"] : Json();
    const double now = norvane::now_unix_secs();
    const double read_at = at.is_number() ? at.get<double>() : now;
    // Minutes since the read are added to the stored age: 100 minutes read 1200 seconds ago give
    // 120, still "recent"; 121 is not. Without a point the age stays null and "recent" is false.
    age = norvane::saturate_i64((*s.last)["age_min"].get<double>() + (now - read_at) / 60.0);
  }
  return Json{{"running", s.running},
              {"last", s.last ? *s.last : Json()},
              {"age_min", age},
              {"recent", age.is_number() && age.get<long long>() <= 120},
              {"msg", s.msg}};
}

// Returns at once: "ok" means that a creation is under way, and its result arrives later through
// the status message.
Json create_restore_point() {
  RestorePointState& s = restore_state();
  {
    std::lock_guard g(s.lock);
    // Tested and set under one lock, so two simultaneous requests cannot both start a thread.
    if (s.running) return Json{{"ok", true}, {"running", true}, {"msg", "Ya se está creando el punto de restauración."}};
    s.running = true;
    s.msg.clear();
  }
  std::thread(create_restore_point_thread).detach();
  return Json{{"ok", true},
              {"running", true},
              {"msg", "Creando el punto de restauración… (tarda de 20 segundos a un par de minutos)"}};
}

// Waits up to 600 × 100 ms, about a minute, for a running creation, so that its late result does
// not land in the cleared state. The lock is released before each sleep to let that thread finish.
void restore_point_reset_for_tests() {
  RestorePointState& s = restore_state();
  for (int i = 0; i < 600; ++i) {
    {
      std::lock_guard g(s.lock);
      if (!s.running) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::lock_guard g(s.lock);
  s.running = false;
  s.msg.clear();
  s.loaded = false;
  s.last.reset();
}

namespace {
// Kept in memory only: each process starts with the flag false. Its own mutex keeps it independent
// of the restore point state.
std::mutex g_onedrive_lock;
bool g_onedrive_paused = false;
}  // namespace

bool onedrive_paused_flag() {
  std::lock_guard lock(g_onedrive_lock);
  return g_onedrive_paused;
}

void set_onedrive_paused_flag() {
  std::lock_guard lock(g_onedrive_lock);
  g_onedrive_paused = true;
}

void clear_onedrive_paused_flag() {
  std::lock_guard lock(g_onedrive_lock);
  g_onedrive_paused = false;
}

}  // namespace tervalune
