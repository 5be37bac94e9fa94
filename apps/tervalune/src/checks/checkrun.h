// The system check run behind the review: the installed games (registry uninstall entries,
// Battle.net, Steam), the game folders and their drive letters, the one PowerShell facts script,
// the basic review facts, the firmware and platform rows (board, BIOS version with its daily
// online lookup, Intel microcode, Secure Boot, TPM), the Windows rows (checkwin.h), the balance
// and the once-per-process clean-up of the program's QoS policies; the game and hardware check
// groups (checkrun_game.cpp, checkrun_hw.cpp) add their rows in their steps of the run.
// Called by the review worker on its own thread (one run at a time); the run never fails: a probe
// that fails leaves its fact empty and the rows say so.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gamesettings/nvdrs.h"
#include "hardware/biosver.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// The nine category titles, in display order.
inline constexpr const char* kCatRequirements = "Requisitos de KQ (Ricochet)";
inline constexpr const char* kCatWindows = "Windows y modo juego";
inline constexpr const char* kCatGraphics = "Gráficos y pantalla";
inline constexpr const char* kCatNvidia = "Panel de control de NVIDIA (configuración 3D)";
inline constexpr const char* kCatAmd = "AMD Software: Adrenalin (configuración global)";
inline constexpr const char* kCatHardware = "CPU, memoria y almacenamiento";
inline constexpr const char* kCatNetwork = "Red";
inline constexpr const char* kCatRenderThreads = "KQ: hilos de render y archivo de configuración";
inline constexpr const char* kCatGameGraphics = "Configuración gráfica de KQ (archivo)";
Json check_categories();

// {cod: [{name, path, steam}], bnet, steam} from the registry (and the Battle.net executable's
// presence).
Json installed_programs();

// The configured folder, the caller's and every installed game's, those that exist, in order.
std::vector<std::string> game_folders(const Json& config, const std::optional<std::string>& game_dir,
                                      const Json& installs);
// The drive letters of folders written "X:…" with X an ASCII letter: upper case, sorted, once each.
std::vector<char> drive_letters(const std::vector<std::string>& folders);
// The facts script with the letters put in.
std::string facts_script(const std::vector<char>& letters);
// The script's answer object, or an empty object when it fails or answers no object.
Json collect_system_facts(const std::vector<char>& letters);
// Inserts cpu, cpu_base_mhz, os, board, bios, firmware and disk_style into `info`.
void add_basic_facts(Json& info, const Json& facts, const std::optional<std::string>& firmware);

// The revision of "Update Revision" (QWORD, or binary of 4 bytes or more); nothing for 0 or
// another type.
std::optional<std::uint32_t> microcode_revision(const norvane::RegValue& value);
// Appends the rows of the firmware category (board, bios_ver, ucode, secure_boot, tpm) and the
// facts bios_check and ucode.
void firmware_rows(const Json& config, const Json& facts, Json& info, Json& rows);

// The PC description the balance is computed from.
Json balance_description(const Json& info, const Json& facts);

// The whole run: {checks, info, categories}. `gpu` is the NVIDIA facts of the first GPU, or an
// empty object without NVML.
Json run_system_checks(const Json& config, const std::optional<std::string>& game_dir, const Json& gpu);

// What the run asks of the machine that tests replace: file presence (Battle.net, Steam), the BIOS
// lookup and rating of the board, and the firmware type. Each member empty means the real one.
struct CheckRunSeams {
  std::function<bool(const std::string& path)> file_exists;
  std::function<std::optional<LatestBios>(const Json& config, const Json& board, double now)> latest_bios;
  std::function<Json(const Json& board, const Json& bios, std::string_view cpu, const std::optional<LatestBios>& latest,
                     const CalendarDate& today)>
      bios_status;
  std::function<std::optional<std::string>()> firmware_type;
};
CheckRunSeams& check_run_seams();

// The checks' reading of a registry value: a DWORD or QWORD is a number, a string or expandable
// string a text, every other type (and a missing value) neither.
std::optional<std::uint64_t> check_reg_number(const std::optional<norvane::RegValue>& value);
std::optional<std::string> check_reg_text(const std::optional<norvane::RegValue>& value);
bool check_file_exists(const std::string& path);

// Whether the QoS clean-up of this process has started.
bool qos_cleanup_started();

struct AppContext;
// Wires the installed programs and the inventory comparison into the PC inventory.
void attach_checkrun(AppContext& app);

// Tests: the real seams again, and the clean-up counted as started so no test starts it unasked;
// `rearm_qos_cleanup_for_tests` lets the next run start it.
void checkrun_reset_for_tests();
void rearm_qos_cleanup_for_tests();

// ---- Game monitor, render threads and configuration file, driver settings (checkrun_game.cpp) ----
// The monitor the game uses with the monitor rows, the processor topology advice, the game
// configuration analysis with its rows (or the in-game reminders), the stutter and focus rows of
// the last measured capture, and the NVIDIA 3D-settings rows or the AMD driver rows.

// The chosen game monitor: its position in the display list and how it was chosen.
struct GameMonitorChoice {
  std::size_t index = 0;
  std::string how;
};
// The game monitor from the display list (`count` entries) and the hint of the game's settings
// file; nothing without displays.
std::optional<GameMonitorChoice> primary_monitor_info(const Json& displays, std::size_t count,
                                                      const std::optional<std::string>& hint);
// The monitor hint of the game's settings file ("DISPLAY2", "1", a model name), only consulted
// with two or more displays.
std::optional<std::string> game_monitor_hint(const Json& config);

// What the monitor step hands the later steps.
struct GameMonitorStep {
  Json displays = Json::array();  // the display list with `label`
  std::optional<GameMonitorChoice> game;
  std::string directx_settings;  // the DirectX global user preference text ("" when unset)
};
// `review_step` "monitores", `game_monitor`, win_vrr and one row per monitor.
GameMonitorStep game_monitor_rows(const Json& config, Json& info, Json& rows);
// `displays`, written after the graphics summary has stored `vram_gb`.
void add_displays_fact(const GameMonitorStep& monitors, Json& info);

// What the configuration step hands the vendor step.
struct GameConfigStep {
  Json context = Json::object();   // `gc_ctx`
  Json analysis = Json::object();  // the analysis document
};
// The topology advice (rewriting the processor row's detail), the game-configuration analysis and
// the rows of the render-thread category with the analysis's game-setting rows.
GameConfigStep game_config_rows(const Json& config, const Json& facts, const GameMonitorStep& monitors, Json& info,
                                Json& rows);
// The GPU score, then the NVIDIA driver-settings rows (with `fps_caps` `nvidia`/`nv_vsync`, the
// driver's limit hint and the DLSS advisor's facts) or the AMD rows, by `gpu_vendor`.
void vendor_driver_rows(const GameConfigStep& game, Json& info, Json& rows);

// The names of NVIDIA capture and overlay programs among the encoder sessions' process ids, in
// session order, spelled as the process list spells them.
std::vector<std::string> nvidia_capture_process_filter(const std::vector<std::uint32_t>& session_pids,
                                                       const std::map<std::uint32_t, std::string>& names);

// An AMD driver value as a number: DWORD/QWORD, decimal text, or decimal text in UTF-16 bytes;
// nothing for anything else.
std::optional<long long> amd_setting_number(const norvane::RegValue& value);
// The 31 rows of the AMD category: the four driver switches, then the 27 settings changed by hand.
Json amd_driver_checks();

// What these steps ask of the machine and of their neighbours; each member empty means the real one.
struct GameCheckSeams {
  std::function<Json()> display_modes;
  std::function<Json()> devices_info;
  std::function<Json(const Json& config, const Json& context)> analyze_game_config;
  // The DLSS advisor's recommendation (its `limit`, and the capture facts of the stutter row).
  std::function<Json()> dlss_recommendation;
  // The processes holding encoder sessions; nothing when NVML is absent or the query fails.
  std::function<std::optional<std::vector<std::uint32_t>>()> encoder_sessions;
  std::function<std::expected<DrsSession, std::string>()> open_drs_session;
  std::function<std::set<std::string>()> load_nv_blocked;
  std::function<std::expected<Json, std::string>(Json& context, const DrsSession& session,
                                                 const std::set<std::string>& blocked)>
      nvidia_driver_checks;
};
GameCheckSeams& game_check_seams();
void checkrun_game_reset_for_tests();

}  // namespace tervalune

// ---- Hardware rows (checkrun_hw.cpp): the graphics card and the Windows graphics settings, the
// graphics summary, the processor, memory and storage rows and the network rows. Each appends its
// rows to `rows` at its step of the run; none fails (a probe that fails gives its gray form).
#include <cstdint>
#include <utility>

namespace tervalune {

// msi_mode: the PCI display and network devices that expose message-signalled interrupts.
void msi_mode_row(Json& rows);
// The DirectX global preference text of the user (empty when missing or not a text).
std::string directx_global_settings();
// hags, windowed_opt and auto_hdr.
void windows_graphics_rows(Json& rows);

// "nvidia", "amd", "intel" or "other" by the words of a GPU name.
std::string gpu_vendor_of(std::string_view name);
// {vendor, main, name, vram_gb} from the facts' `gpus` and `vram` and the NVIDIA facts (`gpu`,
// empty without NVML).
Json graphics_summary(const Json& facts, const Json& gpu);
// The summary, with `gpu_vendor`, `gpu_name` and `vram_gb` written into `info`.
Json graphics_summary_facts(const Json& facts, const Json& gpu, Json& info);
// gpu_driver, rebar, the PCIe link row and gpu_power, by NVML and the summary's vendor.
void gpu_rows(const Json& facts, const Json& gpu, const Json& summary, Json& rows);

// The rated (XMP/EXPO) speed in MT/s a module's part number tells, when it tells one.
std::pair<bool, std::uint32_t> ram_rated_speed_from_part(const Json& module);
// Whether the processor has simultaneous multithreading, by its name.
bool cpu_has_smt(std::string_view cpu_name);
// Installed memory in GiB rounded to a whole number (the modules, else the total the system
// reports); 0 when unknown.
long long ram_installed_gb(const Json& facts);
// The slowest configured speed of the modules in MT/s (0 when a module does not say or none is
// listed).
long long ram_configured_speed(const Json& facts);
// x3d_driver, for dual-CCD Ryzen X3D processors only.
void x3d_driver_row(const std::string& cpu, Json& rows);
// ram_total, ram_channels, ram_speed (with `ddr` into `info`), cpu, smt, pagefile, game_disk and
// game_disk_free over the first game folder.
void hardware_rows(const Json& facts, const std::vector<std::string>& folders, Json& info, Json& rows);

// `gateway` into `info`, then net_type and net_speed.
void network_link_rows(const Json& facts, Json& info, Json& rows);
// nic_tune, wu_p2p, net_bloat and, on Wi-Fi, wifi_power.
void network_tune_rows(const Json& facts, Json& rows);

// What tests replace: the free space the user may use on a folder's volume (empty = the real one).
struct HardwareCheckSeams {
  std::function<std::optional<std::uint64_t>(const std::string& folder)> free_bytes;
};
HardwareCheckSeams& hardware_check_seams();

}  // namespace tervalune
