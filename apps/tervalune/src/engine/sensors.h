// The sensor programs and threads beside the engine: the LibreHardwareMonitor copy of the tools
// folder (found, configured, started or adopted, made cheap to run, closed at quit), the ACPI
// thermal reader that stands in for it while it does not answer, and the backend's NVML slot.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine_sources.h"
#include "norvane-core/process/processes.h"
#include "norvane-sys/nvml.h"

namespace tervalune {

struct AppContext;
void attach_sensors(AppContext& app);

// ---- LibreHardwareMonitor launcher ---------------------------------------------------------------

// The id of the LibreHardwareMonitor this program started or adopted; 0 while there is none.
std::uint32_t lhm_pid();

// The first "LibreHardwareMonitor.exe" (any letter case) in `folder`, searching folders first as
// they come, at most four levels below it.
std::optional<std::filesystem::path> find_lhm_exe(const std::filesystem::path& folder, std::uint32_t depth);

// The configuration the program gives its copy: 22 CRLF lines, web server on port 8085, only the
// processor and graphics sensors, a 2-second update.
std::string lhm_config_text();

// Posts a close to every visible window of the process, waits up to ten times 100 ms, then ends it.
void close_process_gently(std::uint32_t pid);

// Makes sure exactly one instance of the program's copy runs with the program's configuration:
// extra instances are closed, one with a foreign configuration is restarted, one from another
// folder is left alone. Serialised by a process-wide lock; every failure is silent.
void start_lhm(const std::filesystem::path& program_dir);
// start_lhm on a thread of its own.
void lhm_start_thread(std::filesystem::path program_dir);

// Quit: closes the LibreHardwareMonitor this program started when `processes` still lists it.
void close_own_lhm(const std::vector<norvane::ProcessInfo>& processes);

// ---- ACPI thermal reader -------------------------------------------------------------------------

// One query turn: skipped while LibreHardwareMonitor answers; a valid answer {"t": tenths of a
// kelvin} is stored in °C. False when the thread gives up (the first query failed).
bool thermal_turn(SharedCell<std::optional<double>>& acpi_cpu_temp, SharedCell<bool>& lhm_answered);
// 20 s, then a turn every 60 s until a turn gives up.
void thermal_wmi_thread(std::shared_ptr<SharedCell<std::optional<double>>> acpi_cpu_temp,
                        std::shared_ptr<SharedCell<bool>> lhm_answered);
// The thread started by the backend start.
void start_thermal_reader(std::shared_ptr<SharedCell<std::optional<double>>> acpi_cpu_temp,
                          std::shared_ptr<SharedCell<bool>> lhm_answered);

void sensors_reset_for_tests();

}  // namespace tervalune
