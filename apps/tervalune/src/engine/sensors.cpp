// LibreHardwareMonitor launcher, ACPI thermal reader and the backend's NVML slot.
#include "engine/sensors.h"

#include <mutex>
#include <thread>

#include "base/app.h"
#include "base/backend.h"
#include "base/foldergate.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/process/proctune.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"
#include "norvane-sys/nvml.h"

namespace tervalune {

namespace fs = std::filesystem;

namespace {

// Atomic because the launcher thread writes the id while other threads may read it through
// `lhm_pid`. 0 stands for no instance.
std::atomic<std::uint32_t>& lhm_pid_cell() {
  static std::atomic<std::uint32_t> pid{0};
  return pid;
}

// `start_lhm` holds this for its whole run, waits included, so two starts cannot both find nothing
// running and launch two copies.
std::mutex& lhm_start_lock() {
  static std::mutex m;
  return m;
}

constexpr const char* kLhmExe = "librehardwaremonitor.exe";

// The program's own configuration: these four must be off in an instance it adopts.
constexpr const char* kOwnConfigMarks[] = {
    R"(mainboardMenuItem" value="false")",
    R"(ramMenuItem" value="false")",
    R"(hddMenuItem" value="false")",
    R"(nicMenuItem" value="false")",
};

// Judges the file on disk, not what a running instance has loaded. A file that is missing, larger
// than 64 KiB or not valid UTF-8 counts as foreign, which makes `start_lhm` write a new one and
// restart the program.
bool has_own_config(const fs::path& config) {
  std::error_code ec;
  const auto size = fs::file_size(config, ec);
  if (ec || size > 65536) return false;
  const auto text = norvane::read_file_bytes(config);
  if (!text || !norvane::is_valid_utf8(*text)) return false;
  for (const char* mark : kOwnConfigMarks)
    if (text->find(mark) == std::string::npos) return false;
  return true;
}

// Below-normal priority with power throttling, and the efficiency cores.
void make_cheap(std::uint32_t pid) {
  norvane::set_process_priority(pid, true);
  // On a processor without efficiency cores the list is empty and nothing happens.
  if (const auto& cores = norvane::efficiency_core_sets(); !cores.ids.empty())
    norvane::set_process_default_cpu_sets(pid, cores.ids);
}

// The id of the copy just started, as the process list shows it.
std::optional<std::uint32_t> started_pid(const std::string& exe_lower) {
  // Looks up to 20 times with 0.1 s between, so about two seconds plus the time of the listings.
  // The full path is compared as well as the name, because a copy from another folder has the same
  // name.
  for (int attempt = 0; attempt < 20; ++attempt) {
    for (const auto& p : norvane::list_processes_nt())
      if (norvane::iequals_ascii(p.name, kLhmExe))
        if (auto path = norvane::process_image_path(p.pid); path && norvane::ascii_lower(*path) == exe_lower) return p.pid;
    norvane::clock().sleep_secs(0.1);
  }
  return std::nullopt;
}

// Prints one compact object such as {"t":3010}. Without a thermal zone `t` is null, which
// `thermal_turn` counts as a failed query.
const char* const kThermalScript =
    "$t=Get-CimInstance -Namespace root/wmi -ClassName MSAcpi_ThermalZoneTemperature -ErrorAction SilentlyContinue | "
    "Select-Object -First 1 CurrentTemperature;@{t=$t.CurrentTemperature} | ConvertTo-Json -Compress";

}  // namespace

std::uint32_t lhm_pid() { return lhm_pid_cell().load(); }

// Callers start with `depth` 0. A folder that cannot be opened yields nothing and the search goes
// on with its siblings.
std::optional<fs::path> find_lhm_exe(const fs::path& folder, std::uint32_t depth) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (const auto& entry : it) {
    std::error_code e;
    if (entry.is_directory(e)) {  // follows links; a broken link is no folder
      // A folder at depth 3 still opens its children at depth 4, and those go no deeper. As links
      // are followed, this limit is also what ends a loop of links.
      if (depth <= 3)
        if (auto found = find_lhm_exe(entry.path(), depth + 1)) return found;
      continue;
    }
    if (norvane::iequals_ascii(norvane::path_to_utf8(entry.path().filename()), kLhmExe)) return entry.path();
  }
  return std::nullopt;
}

std::optional<fs::path> find_lhm_folder(const fs::path& program_dir) {
  return find_lhm_exe(program_dir / "tools" / "LibreHardwareMonitor", 0);
}

// The layout matters to `has_own_config`, which searches for pieces like ramMenuItem"
// value="false" literally. With other spacing or quotes, the program's own file would look foreign
// and a running copy would be restarted instead of adopted.
std::string lhm_config_text() {
  static const std::pair<const char*, const char*> kRows[] = {
      {"runWebServerMenuItem", "true"}, {"listenerPort", "8085"},           {"startMinMenuItem", "true"},
      {"minTrayMenuItem", "true"},      {"minCloseMenuItem", "true"},       {"cpuMenuItem", "true"},
      {"gpuMenuItem", "true"},          {"mainboardMenuItem", "false"},     {"ramMenuItem", "false"},
      {"hddMenuItem", "false"},         {"nicMenuItem", "false"},           {"fanControllerMenuItem", "false"},
      {"batteryMenuItem", "false"},     {"psuMenuItem", "false"},           {"powerMonitorMenuItem", "false"},
      {"updateInterval", "2000"},       {"sensorValuesTimeWindow", "30"},
  };
  std::string t = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n  <appSettings>\r\n";
  for (const auto& [key, value] : kRows) t += std::string("    <add key=\"") + key + "\" value=\"" + value + "\" />\r\n";
  t += "  </appSettings>\r\n</configuration>\r\n";
  return t;
}

void close_process_gently(std::uint32_t pid) {
  for (auto w : norvane::visible_windows_of(pid)) norvane::post_window_close(w);
  // Checks before each wait, so a process that ends quickly costs little time. One without visible
  // windows received no close request and is ended after about a second.
  for (int i = 0; i < 10; ++i) {
    if (!norvane::process_is_running(pid)) return;
    norvane::clock().sleep_secs(0.1);
  }
  norvane::kill_process(pid);
}

// Finds the copy, deals with instances already running, and then either adopts one or writes the
// configuration and starts a new one. It can take several seconds because of its waits, which is
// why `lhm_start_thread` exists.
void start_lhm(const fs::path& program_dir) {
  std::lock_guard hold(lhm_start_lock());
  const auto exe = find_lhm_folder(program_dir);
  if (!exe) return;
  // A copy another account could have put there never runs with this process's rights.
  if (program_file_refusal(kGateSensors, *exe)) return;
  // Lowered once here; the paths of running processes are lowered the same way before comparing,
  // since Windows paths ignore letter case.
  const std::string exe_lower = norvane::ascii_lower(norvane::path_to_utf8(*exe));
  const fs::path config = exe->parent_path() / "LibreHardwareMonitor.config";

  std::vector<std::uint32_t> running;
  for (const auto& p : norvane::list_processes_nt())
    if (norvane::iequals_ascii(p.name, kLhmExe)) running.push_back(p.pid);
  if (!running.empty()) {
    for (std::size_t i = 1; i < running.size(); ++i) close_process_gently(running[i]);
    const std::uint32_t first = running.front();
    const auto path = norvane::process_image_path(first);
    if (!path || norvane::ascii_lower(*path) != exe_lower) return;  // unreadable, or another folder's copy
    // Adopting stores the id just as a start does, so `close_own_lhm` also closes an instance that
    // was already running.
    if (has_own_config(config)) {
      lhm_pid_cell().exchange(first);
      make_cheap(first);
      return;
    }
    // The old instance has to be gone before the configuration is replaced, and the file has to be
    // in place before the new copy starts and reads it.
    close_process_gently(first);
  }
  (void)norvane::save_text_atomic(config, lhm_config_text(), config.string() + ".tmp");
  // It ends with the program, even one that is killed; the quit closes it gently first.
  if (!norvane::start_helper(*exe, {}, exe->parent_path())) return;
  // If the new process does not show up in time, the id stays unset: it is not made cheap here,
  // and `close_own_lhm` will not close it.
  const auto pid = started_pid(exe_lower);
  if (!pid) return;
  // Published before the three-second wait, so a quit during that time already finds the id.
  lhm_pid_cell().exchange(*pid);
  norvane::clock().sleep_secs(3.0);
  make_cheap(*pid);
}

// The path is moved into the thread's own function object, so the detached thread does not depend
// on the caller's copy.
void lhm_start_thread(fs::path program_dir) {
  std::thread([dir = std::move(program_dir)] { start_lhm(dir); }).detach();
}

void close_own_lhm(const std::vector<norvane::ProcessInfo>& processes) {
  const std::uint32_t pid = lhm_pid();
  if (pid == 0) return;
  // Id and name must both match, because Windows can give the id of an ended process to an
  // unrelated one.
  const bool listed = std::any_of(processes.begin(), processes.end(), [&](const norvane::ProcessInfo& p) {
    return p.pid == pid && norvane::iequals_ascii(p.name, kLhmExe);
  });
  if (listed) close_process_gently(pid);
}

bool thermal_turn(SharedCell<std::optional<double>>& acpi, SharedCell<bool>& lhm_answered) {
  // Returning true keeps the thread alive, so it can take over if LibreHardwareMonitor stops
  // answering later.
  if (lhm_answered.get()) return true;
  // PowerShell by its full system path, with a time limit: a hung query counts as a failed one.
  const auto out = norvane::run_capture(norvane::system_tool("powershell"),
                                        {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", kThermalScript}, 30);
  std::optional<double> kelvin_tenths;
  // A code of -1 without output is a run that failed. Otherwise the output decides: it must be an
  // object whose `t` is a number above 0.
  if (out.code != -1 || !out.text.empty())
    if (auto doc = norvane::parse_json_text(norvane::trim_space(out.text)); doc && doc->is_object())
      if (auto t = doc->find("t"); t != doc->end() && t->is_number() && t->get<double>() > 0) kelvin_tenths = t->get<double>();
  if (kelvin_tenths) {
    // The query answers in tenths of a kelvin: 3010 is 301.0 K and is stored as 27.85 °C.
    acpi.set(*kelvin_tenths / 10.0 - 273.15);
    return true;
  }
  // A failure ends the thread while no temperature was ever stored. After one success, later
  // failures are tolerated and the last value stays in the cell.
  return acpi.get().has_value();
}

// The shared pointers keep both cells alive for as long as this detached thread runs. Once a turn
// returns false the thread ends, and nothing here starts it again.
void thermal_wmi_thread(std::shared_ptr<SharedCell<std::optional<double>>> acpi, std::shared_ptr<SharedCell<bool>> lhm_answered) {
  norvane::clock().sleep_secs(20.0);
  while (thermal_turn(*acpi, *lhm_answered)) norvane::clock().sleep_secs(60.0);
}

void start_thermal_reader(std::shared_ptr<SharedCell<std::optional<double>>> acpi, std::shared_ptr<SharedCell<bool>> lhm_answered) {
  std::thread(thermal_wmi_thread, std::move(acpi), std::move(lhm_answered)).detach();
}

void sensors_reset_for_tests() { lhm_pid_cell() = 0; }

// Registers three functions: one loads NVML and wraps the state in a handle, the others take the
// state back out of that handle. Loading happens when the first one is called, not here.
void attach_sensors(AppContext&) {
  // The backend's NVML slot loads through the same loader as the engine.
  set_nvml_access(NvmlAccess{
      [] { return nvml_handle_of(std::make_shared<norvane::NvmlState>(norvane::nvml_load())); },
      [](const NvmlHandle& h) { return nvml_state_of(h).usable; },
      [](const NvmlHandle& h) { return norvane::nvml_device_info(nvml_state_of(h)); },
  });
}

}  // namespace tervalune
