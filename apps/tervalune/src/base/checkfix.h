// The check rows the program knows by id: one entry per row that carries a fix, a weight of its own
// or the player's own hand, holding what the fix writes, which of the catalogue's fixes runs it,
// whether its button warns of a restart, whether the row is hand work, and the row's rank in the
// pending lists. An id is written here once; the check rows, their action buttons, the fix
// catalogue, the NVIDIA driver-setting table, the ranks and the hand-work test all take it from
// this table.
// What an entry's fix writes is also what its row reads back: the row takes the registry values,
// driver settings, plan settings or DirectX pair it judges from the entry, never from a copy.
// A row builder names its entry with `check_fix("id")` (a value of it with `check_fix_value`), which
// fails to compile for an id the table does not hold; the table checks itself while compiling, and
// the fix catalogue has a function for every kind of fix (`FixRun`) or does not compile either.
// Pure data: no state, no system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "norvane-core/desktop/keyinput.h"

namespace tervalune {

// One registry value a fix writes: a DWORD, or a REG_SZ text when `is_text`.
struct FixRegValue {
  std::string_view hive, path, name;
  std::uint32_t dword = 0;
  std::string_view text = {};
  bool is_text = false;
};

// One NVIDIA driver setting a fix writes into the global profile.
struct FixNvValue {
  std::uint32_t id, value;
};

// One setting of the current power plan a fix writes through powercfg: its subgroup and setting
// (GUIDs or powercfg's aliases) and the plugged-in (AC) value.
struct FixPlanValue {
  const char* sub;
  const char* setting;
  std::uint32_t ac;
};

// Which of the catalogue's fixes runs an entry.
enum class FixRun : std::uint8_t {
  None,          // no fix of its own: the row has a weight only, or other entries are its buttons
  Registry,      // writes `reg` in order, each value recorded first, and answers `text`
  MouseRaw,      // `reg`, then the running session's pointer settings
  MpoOn,         // deletes `reg` (the values `mpo_off` writes), which share one key
  DirectX,       // puts the `directx` pair ("name=value") into the DirectX user settings text
  PowerPlan,     // the power plan (Balanced where the processor needs it) and its power-saving options
  CpuMaxState,   // `plan`: the maximum processor state of the current plan to 100 %
  UsbSuspend,    // `plan`: USB selective suspend of the current plan off
  WifiPower,     // `plan`: the wireless adapter's power saving of the current plan off
  NicTune,       // the network adapters' power-saving properties off and RSS on
  MsiMode,       // message-signalled interrupts on for the display and network devices
  DefenderExcl,  // Windows Defender exclusions for the game and shader-cache folders
  Hotkey,        // presses `keys` for the NVIDIA App and answers `text`
  NvDriver,      // writes `nv` into the NVIDIA driver's global profile
  AmdDriver,     // the AMD driver switch of that id (checks.h's table)
  AppHwacc,      // the hardware acceleration of the application of that id (Windows slimming's table)
  Battlefield,   // the Battlefield 6 configuration writer
};
inline constexpr std::size_t kFixRunCount = static_cast<std::size_t>(FixRun::Battlefield) + 1;

// Where the reply of a fix that answers `text` says a restart is needed: nowhere ({ok, msg}),
// after the message ({ok, msg, reboot}) or before it ({ok, reboot, msg}).
enum class ReplyRestart : std::uint8_t { No, AfterMessage, BeforeMessage };

struct CheckFix {
  std::string_view id;  // the row's id, which its fix button sends; a prefix for a `family`
  int rank = 1;         // the row's weight: 4 required, 3 high, 2 medium, 1 none of its own
  FixRun run = FixRun::None;
  bool reboot = false;     // the row's fix button warns that the change needs a restart
  bool hand_work = false;  // the row needs the player's own hand (hardware, firmware, other programs)
  std::span<const FixRegValue> reg = {};
  std::span<const FixNvValue> nv = {};
  std::span<const FixPlanValue> plan = {};
  std::string_view directx = {};
  std::span<const std::uint8_t> keys = {};
  // What the fix answers (Registry, MouseRaw, DirectX, Hotkey), or what the change is in the
  // player's words, setting → value (NvDriver).
  std::string_view text = {};
  ReplyRestart reply_restart = ReplyRestart::No;
  // The rows of a table of their own whose ids begin with `id`, each with this fix: the AMD driver
  // switches, the applications' acceleration, the Battlefield 6 settings.
  bool family = false;
};

namespace checkfix_detail {

inline constexpr std::string_view kHags = "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers";
inline constexpr std::string_view kProfile =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile";
inline constexpr std::string_view kGamesTask =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile\\Tasks\\Games";
inline constexpr std::string_view kDwm = "SOFTWARE\\Microsoft\\Windows\\Dwm";
inline constexpr std::string_view kGameBar = "Software\\Microsoft\\GameBar";
inline constexpr std::string_view kGameDvr = "Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR";
inline constexpr std::string_view kPersonalize = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr std::string_view kMouse = "Control Panel\\Mouse";

constexpr FixRegValue dword(std::string_view hive, std::string_view path, std::string_view name, std::uint32_t v) {
  return {hive, path, name, v, {}, false};
}
constexpr FixRegValue text(std::string_view hive, std::string_view path, std::string_view name, std::string_view v) {
  return {hive, path, name, 0, v, true};
}

inline constexpr FixRegValue kHagsValues[] = {dword("HKLM", kHags, "HwSchMode", 2)};
inline constexpr FixRegValue kMmcssValues[] = {dword("HKLM", kProfile, "SystemResponsiveness", 10),
                                               dword("HKLM", kProfile, "NetworkThrottlingIndex", 0xFFFFFFFFu),
                                               dword("HKLM", kGamesTask, "GPU Priority", 8),
                                               dword("HKLM", kGamesTask, "Priority", 6),
                                               text("HKLM", kGamesTask, "Scheduling Category", "High"),
                                               text("HKLM", kGamesTask, "SFIO Priority", "High")};
// Delivery Optimization's download mode, as policy and as setting: 0 downloads from Microsoft only.
inline constexpr FixRegValue kDeliveryValues[] = {
    dword("HKLM", "SOFTWARE\\Policies\\Microsoft\\Windows\\DeliveryOptimization", "DODownloadMode", 0),
    dword("HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\DeliveryOptimization\\Config", "DODownloadMode", 0)};
inline constexpr FixRegValue kMpoOffValues[] = {dword("HKLM", kDwm, "OverlayTestMode", 5),
                                                dword("HKLM", kDwm, "DisableOverlays", 1)};
inline constexpr FixRegValue kGameModeValues[] = {dword("HKCU", kGameBar, "AutoGameModeEnabled", 1),
                                                  dword("HKCU", kGameBar, "AllowAutoGameMode", 1)};
inline constexpr FixRegValue kGameDvrValues[] = {dword("HKCU", "System\\GameConfigStore", "GameDVR_Enabled", 0),
                                                 dword("HKCU", kGameDvr, "AppCaptureEnabled", 0),
                                                 dword("HKCU", kGameDvr, "HistoricalCaptureEnabled", 0)};
inline constexpr FixRegValue kMouseValues[] = {text("HKCU", kMouse, "MouseSpeed", "0"),
                                               text("HKCU", kMouse, "MouseThreshold1", "0"),
                                               text("HKCU", kMouse, "MouseThreshold2", "0")};
inline constexpr FixRegValue kTransparencyValues[] = {dword("HKCU", kPersonalize, "EnableTransparency", 0)};

inline constexpr FixPlanValue kCpuMaxValues[] = {{"SUB_PROCESSOR", "PROCTHROTTLEMAX", 100}};
inline constexpr FixPlanValue kUsbSuspendValues[] = {
    {"2a737441-1930-4402-8d77-b2bebba308a3", "48e6b7a6-50f5-4782-a5d4-53bb8f07e226", 0}};
// The wireless adapter's power-saving mode: 0 is maximum performance.
inline constexpr FixPlanValue kWifiPowerValues[] = {
    {"19cbb8fa-5279-450e-9fac-8a3d5fedd0c1", "12bbebe6-58d6-4636-95bb-3217ef867c1a", 0}};

// The NVIDIA App's shortcuts: Alt+F9 (recording), Alt+Shift+F10 (Instant Replay).
inline constexpr std::uint8_t kRecordKeys[] = {norvane::kVkMenu, norvane::kVkF9};
inline constexpr std::uint8_t kReplayKeys[] = {norvane::kVkMenu, norvane::kVkShift, norvane::kVkF10};

inline constexpr FixNvValue kNvTexq[] = {{0x00CE2691, 20}};
inline constexpr FixNvValue kNvRefresh[] = {{0x0064B541, 1}};
inline constexpr FixNvValue kNvShader[] = {{0x00AC8497, 0xFFFFFFFF}};
inline constexpr FixNvValue kNvThreaded[] = {{0x20C1221E, 1}};
inline constexpr FixNvValue kNvFxaa[] = {{0x1074C972, 0}};
inline constexpr FixNvValue kNvAa[] = {{0x107EFC5B, 0}};
inline constexpr FixNvValue kNvAniso[] = {{0x10D2BB16, 0}};
inline constexpr FixNvValue kNvVsync[] = {{0x00A879CF, 0x08416747}};
inline constexpr FixNvValue kNvLowlat[] = {{0x007BA09E, 1}, {0x10835000, 0}, {0x0005F543, 1}};
inline constexpr FixNvValue kNvFrl[] = {{0x10835002, 0}};
inline constexpr FixNvValue kNvVrr[] = {{0x10A879CF, 0}};
inline constexpr FixNvValue kNvTraa[] = {{0x10D48A85, 0}};
inline constexpr FixNvValue kNvMfaa[] = {{0x0098C1AC, 0}};
inline constexpr FixNvValue kNvNeglod[] = {{0x0019BB68, 0}};
inline constexpr FixNvValue kNvDlssFg[] = {{0x10E41E03, 0}};
inline constexpr FixNvValue kNvDlssSrE[] = {{0x10E41E01, 1}, {0x10E41DF3, 5}};
inline constexpr FixNvValue kNvDlssSrF[] = {{0x10E41E01, 1}, {0x10E41DF3, 6}};
inline constexpr FixNvValue kNvDlssSrJ[] = {{0x10E41E01, 1}, {0x10E41DF3, 10}};
inline constexpr FixNvValue kNvDlssSrL[] = {{0x10E41E01, 1}, {0x10E41DF3, 12}};
inline constexpr FixNvValue kNvDlssSrK[] = {{0x10E41E01, 1}, {0x10E41DF3, 11}};
inline constexpr FixNvValue kNvDlssSrM[] = {{0x10E41E01, 1}, {0x10E41DF3, 13}};
inline constexpr FixNvValue kNvDlssSrRec[] = {{0x10E41E01, 1}, {0x10E41DF3, 0x00FFFFFF}};
inline constexpr FixNvValue kNvDlssRr[] = {{0x10E41E02, 0}, {0x10BD9423, 0}};
inline constexpr FixNvValue kNvDlssFgmode[] = {{0x104D6667, 0}};
inline constexpr FixNvValue kNvDlssSrmode[] = {{0x10AFB76C, 3}};
inline constexpr FixNvValue kNvPhoto[] = {{0x1075D972, 0}};
inline constexpr FixNvValue kNvSmooth[] = {{0xB0D384C0, 0}};
inline constexpr FixNvValue kNvBgfrl[] = {{0x10835005, 20}, {0x10835006, 20}};
inline constexpr FixNvValue kNvAo[] = {{0x00667329, 0}};
inline constexpr FixNvValue kNvGamma[] = {{0x107D639D, 0}};
inline constexpr FixNvValue kNvTriple[] = {{0x20FDD1F9, 0}};
inline constexpr FixNvValue kNvVrpre[] = {{0x10111133, 1}};
inline constexpr FixNvValue kNvTrilin[] = {{0x002ECAF2, 0}};
inline constexpr FixNvValue kNvAnisoopt[] = {{0x00E73211, 1}};
inline constexpr FixNvValue kNvCudaSysmem[] = {{0x10ECECC9, 0}};
inline constexpr FixNvValue kNvVkpresent[] = {{0x20D690F8, 2}};
inline constexpr FixNvValue kNvOglgdi[] = {{0x2072C5A3, 2}};

constexpr CheckFix weight(std::string_view id, int rank) { return {.id = id, .rank = rank}; }
constexpr CheckFix hand(std::string_view id, int rank = 1) { return {.id = id, .rank = rank, .hand_work = true}; }
constexpr CheckFix registry(std::string_view id, int rank, std::span<const FixRegValue> values, std::string_view done,
                            bool reboot = false, ReplyRestart restart = ReplyRestart::No) {
  return {.id = id,
          .rank = rank,
          .run = FixRun::Registry,
          .reboot = reboot,
          .reg = values,
          .text = done,
          .reply_restart = restart};
}
constexpr CheckFix directx(std::string_view id, int rank, std::string_view pair, std::string_view done) {
  return {.id = id, .rank = rank, .run = FixRun::DirectX, .directx = pair, .text = done};
}
constexpr CheckFix own(std::string_view id, int rank, FixRun run, bool reboot = false) {
  return {.id = id, .rank = rank, .run = run, .reboot = reboot};
}
constexpr CheckFix plan(std::string_view id, int rank, FixRun run, std::span<const FixPlanValue> values) {
  return {.id = id, .rank = rank, .run = run, .plan = values};
}
constexpr CheckFix hotkey(std::string_view id, std::span<const std::uint8_t> keys, std::string_view done) {
  return {.id = id, .run = FixRun::Hotkey, .keys = keys, .text = done};
}
constexpr CheckFix nv(std::string_view id, int rank, std::span<const FixNvValue> values, std::string_view label) {
  return {.id = id, .rank = rank, .run = FixRun::NvDriver, .nv = values, .text = label};
}
constexpr CheckFix family(std::string_view prefix, FixRun run) { return {.id = prefix, .run = run, .family = true}; }

}  // namespace checkfix_detail

// The entries. The NVIDIA driver settings keep their order: it is the driver-setting table's, and
// the history names a setting by the first of them that writes it.
inline constexpr CheckFix kCheckFixes[] = {
    // Firmware and platform.
    checkfix_detail::hand("tpm", 4),
    checkfix_detail::hand("secure_boot", 4),
    checkfix_detail::hand("board"),
    checkfix_detail::hand("bios_ver"),
    checkfix_detail::hand("ucode"),
    // Windows.
    checkfix_detail::own("power_plan", 2, FixRun::PowerPlan),
    checkfix_detail::registry("hags", 2, checkfix_detail::kHagsValues,
                              "HAGS activado. Reinicia el PC para que tome efecto.", true, ReplyRestart::AfterMessage),
    checkfix_detail::hand("core_isolation", 2),
    checkfix_detail::hand("vbs", 2),
    checkfix_detail::hand("hypervisor"),
    checkfix_detail::hand("reboot"),
    checkfix_detail::hand("hwacc_steam"),
    checkfix_detail::directx("windowed_opt", 2, "SwapEffectUpgradeEnable=1",
                             "Optimizaciones para juegos en ventana activadas."),
    checkfix_detail::directx("auto_hdr", 2, "AutoHDREnable=0", "Auto HDR de Windows desactivado."),
    checkfix_detail::directx("win_vrr", 2, "VRROptimizeEnable=1",
                             "Frecuencia de actualización variable (VRR) activada en Windows."),
    checkfix_detail::plan("cpu_max_state", 2, FixRun::CpuMaxState, checkfix_detail::kCpuMaxValues),
    checkfix_detail::registry("mmcss", 2, checkfix_detail::kMmcssValues,
                              "Perfil «Games» de Windows (MMCSS) optimizado (con respaldo para deshacer)."),
    checkfix_detail::plan("usb_suspend", 2, FixRun::UsbSuspend, checkfix_detail::kUsbSuspendValues),
    {.id = "mouse_raw",
     .rank = 2,
     .run = FixRun::MouseRaw,
     .reg = checkfix_detail::kMouseValues,
     .text = "Aceleración del puntero desactivada (movimiento 1:1 activo)."},
    checkfix_detail::registry("win_transp", 2, checkfix_detail::kTransparencyValues,
                              "Efectos de transparencia de Windows desactivados."),
    checkfix_detail::own("defender_excl", 2, FixRun::DefenderExcl),
    checkfix_detail::registry("game_mode", 1, checkfix_detail::kGameModeValues, "Cambio aplicado."),
    checkfix_detail::registry("game_dvr", 3, checkfix_detail::kGameDvrValues, "Cambio aplicado."),
    checkfix_detail::registry("mpo_off", 1, checkfix_detail::kMpoOffValues,
                              "MPO apagado. Reinicia la PC para que tome efecto. Si notas algo raro, pulsa «Encender "
                              "MPO (de fábrica)» o deshazlo desde el historial.",
                              false, ReplyRestart::BeforeMessage),
    {.id = "mpo_on", .rank = 1, .run = FixRun::MpoOn, .reg = checkfix_detail::kMpoOffValues},
    // Graphics card, processor, memory and storage.
    checkfix_detail::hand("gpu_driver"),
    checkfix_detail::hand("pcie", 3),
    checkfix_detail::hand("gpu_power", 2),
    checkfix_detail::hand("rebar", 2),
    checkfix_detail::own("msi_mode", 2, FixRun::MsiMode, true),
    checkfix_detail::hand("cpu"),
    checkfix_detail::hand("smt"),
    checkfix_detail::hand("x3d_driver"),
    checkfix_detail::hand("ram_speed", 3),
    checkfix_detail::hand("ram_channels", 3),
    checkfix_detail::hand("ram_total", 2),
    checkfix_detail::hand("pagefile", 2),
    checkfix_detail::hand("game_disk", 2),
    checkfix_detail::hand("game_disk_free"),
    checkfix_detail::hand("stutter"),
    checkfix_detail::weight("render_workers", 3),
    // Network.
    checkfix_detail::hand("net_type", 3),
    checkfix_detail::hand("net_speed", 2),
    checkfix_detail::own("nic_tune", 2, FixRun::NicTune, true),
    checkfix_detail::registry("wu_p2p", 2, checkfix_detail::kDeliveryValues,
                              "Envío P2P de actualizaciones de Windows desactivado (solo descarga desde Microsoft)."),
    checkfix_detail::hand("net_bloat", 2),
    checkfix_detail::plan("wifi_power", 2, FixRun::WifiPower, checkfix_detail::kWifiPowerValues),
    // The NVIDIA App's features.
    checkfix_detail::hand("nv_overlay", 2),
    checkfix_detail::hand("nv_capture", 2),
    checkfix_detail::hand("nv_other"),
    checkfix_detail::hotkey("nv_record_off", checkfix_detail::kRecordKeys,
                            "Se envió Alt+F9 (iniciar/detener grabación). Pulsa «Revisar de nuevo» en unos segundos "
                            "para comprobarlo."),
    checkfix_detail::hotkey(
        "nv_replay_off", checkfix_detail::kReplayKeys,
        "Se envió Alt+Shift+F10 (Repetición instantánea). La superposición muestra un aviso arriba a "
        "la derecha; pulsa «Revisar de nuevo» en unos segundos para comprobarlo."),
    // The NVIDIA driver settings.
    checkfix_detail::nv("nv_texq", 2, checkfix_detail::kNvTexq, "Filtrado de textura - Calidad → Alto rendimiento"),
    checkfix_detail::nv("nv_refresh", 2, checkfix_detail::kNvRefresh,
                        "Frecuencia de actualización preferida → La más alta disponible"),
    checkfix_detail::nv("nv_shader", 2, checkfix_detail::kNvShader, "Tamaño de la caché del sombreador → Ilimitado"),
    checkfix_detail::nv("nv_threaded", 2, checkfix_detail::kNvThreaded, "Optimización de subprocesos → Activado"),
    checkfix_detail::nv("nv_fxaa", 1, checkfix_detail::kNvFxaa, "FXAA → Desactivado"),
    checkfix_detail::nv("nv_aa", 1, checkfix_detail::kNvAa, "Antialiasing - Modo → Controlado por la aplicación"),
    checkfix_detail::nv("nv_aniso", 1, checkfix_detail::kNvAniso,
                        "Filtrado anisotrópico → Controlado por la aplicación"),
    checkfix_detail::nv("nv_vsync", 2, checkfix_detail::kNvVsync, "Sincronización vertical → Desactivado"),
    checkfix_detail::nv("nv_lowlat", 2, checkfix_detail::kNvLowlat, "Modo de baja latencia → Activado"),
    checkfix_detail::nv("nv_frl", 2, checkfix_detail::kNvFrl, "Velocidad máxima de fotogramas → Desactivada"),
    checkfix_detail::nv("nv_vrr", 2, checkfix_detail::kNvVrr, "Tecnología del monitor → G-SYNC Compatible"),
    checkfix_detail::nv("nv_traa", 1, checkfix_detail::kNvTraa, "Antialiasing - Transparencia → Desactivado"),
    checkfix_detail::nv("nv_mfaa", 1, checkfix_detail::kNvMfaa, "MFAA → Desactivado"),
    checkfix_detail::nv("nv_neglod", 1, checkfix_detail::kNvNeglod, "Sesgo LOD negativo → Permitir"),
    checkfix_detail::nv("nv_dlss_fg", 2, checkfix_detail::kNvDlssFg,
                        "DLSS Override - Model Presets › Frame Generation → Use 3D app setting (Default)"),
    checkfix_detail::nv("nv_dlss_sr", 1, checkfix_detail::kNvDlssSrE,
                        "DLSS Override - Model Presets › Super Resolution → CNN (preset E)"),
    checkfix_detail::nv("nv_dlss_sr_e", 1, checkfix_detail::kNvDlssSrE,
                        "DLSS Override - Model Presets › Super Resolution → CNN (preset E)"),
    checkfix_detail::nv("nv_dlss_sr_f", 1, checkfix_detail::kNvDlssSrF,
                        "DLSS Override - Model Presets › Super Resolution → CNN (preset F)"),
    checkfix_detail::nv("nv_dlss_sr_j", 1, checkfix_detail::kNvDlssSrJ,
                        "DLSS Override - Model Presets › Super Resolution → Transformer (preset J)"),
    checkfix_detail::nv("nv_dlss_sr_l", 1, checkfix_detail::kNvDlssSrL,
                        "DLSS Override - Model Presets › Super Resolution → Transformer (preset L)"),
    checkfix_detail::nv("nv_dlss_sr_k", 1, checkfix_detail::kNvDlssSrK,
                        "DLSS Override - Model Presets › Super Resolution → Transformer (preset K)"),
    checkfix_detail::nv("nv_dlss_sr_m", 1, checkfix_detail::kNvDlssSrM,
                        "DLSS Override - Model Presets › Super Resolution → Transformer (preset M)"),
    checkfix_detail::nv("nv_dlss_sr_rec", 1, checkfix_detail::kNvDlssSrRec,
                        "DLSS Override - Model Presets › Super Resolution → Recommended (lo elige NVIDIA)"),
    checkfix_detail::nv("nv_dlss_rr", 2, checkfix_detail::kNvDlssRr,
                        "DLSS Override - Model Presets › Ray Reconstruction → Use 3D app setting (Default)"),
    checkfix_detail::nv("nv_dlss_fgmode", 2, checkfix_detail::kNvDlssFgmode,
                        "DLSS Override - Frame Generation Mode → Usar la configuración de la app 3D"),
    checkfix_detail::nv("nv_dlss_srmode", 2, checkfix_detail::kNvDlssSrmode,
                        "DLSS Override - Super Resolution → Usar la configuración de la aplicación 3D"),
    checkfix_detail::nv("nv_photo", 2, checkfix_detail::kNvPhoto, "Modo foto / filtros de juego → Desactivado"),
    checkfix_detail::nv("nv_smooth", 1, checkfix_detail::kNvSmooth, "Smooth Motion → Desactivado"),
    checkfix_detail::nv("nv_bgfrl", 1, checkfix_detail::kNvBgfrl,
                        "Velocidad máxima de fotogramas de aplicaciones en segundo plano → 20 FPS"),
    checkfix_detail::nv("nv_ao", 1, checkfix_detail::kNvAo, "Oclusión ambiental → Desactivada"),
    checkfix_detail::nv("nv_gamma", 1, checkfix_detail::kNvGamma, "Antialiasing - Corrección gamma → Desactivada"),
    checkfix_detail::nv("nv_triple", 1, checkfix_detail::kNvTriple, "Búfer triple → Desactivado"),
    checkfix_detail::nv("nv_vrpre", 1, checkfix_detail::kNvVrpre, "Cuadros pre-renderizados de realidad virtual → 1"),
    checkfix_detail::nv("nv_trilin", 1, checkfix_detail::kNvTrilin,
                        "Filtrado de textura - Optimización trilineal → Activada"),
    checkfix_detail::nv("nv_anisoopt", 1, checkfix_detail::kNvAnisoopt,
                        "Filtrado de textura - Optimización de muestras anisotrópicas → Activada"),
    checkfix_detail::nv("nv_cuda_sysmem", 1, checkfix_detail::kNvCudaSysmem,
                        "CUDA - Política de respaldo de memoria del sistema → Predeterminado del driver"),
    checkfix_detail::nv("nv_vkpresent", 1, checkfix_detail::kNvVkpresent,
                        "Método de presentación Vulkan/OpenGL → Automático"),
    checkfix_detail::nv("nv_oglgdi", 1, checkfix_detail::kNvOglgdi, "Compatibilidad GDI de OpenGL → Automático"),
    // Battlefield 6's "user.cfg", and the rows of tables of their own.
    checkfix_detail::own("bf6_usercfg", 1, FixRun::Battlefield),
    checkfix_detail::family("amd_", FixRun::AmdDriver),
    checkfix_detail::family("hwacc_", FixRun::AppHwacc),
    checkfix_detail::family("bf6:", FixRun::Battlefield),
};

// ---- What the fixes of a kind and their rows also agree on -------------------------------------

// The text value that holds the DirectX user settings as "name=value;" pairs: the DirectX fixes
// put their entry's pair into it, their rows look for it there.
inline constexpr FixRegValue kDirectXPairsValue =
    checkfix_detail::text("HKCU", "Software\\Microsoft\\DirectX\\UserGpuPreferences", "DirectXUserGlobalSettings", "");
// The policy that turns Microsoft Edge's hardware acceleration off (0): its row reads it, its fix
// (which turns acceleration back on) takes it away.
inline constexpr FixRegValue kEdgeHwaccPolicy =
    checkfix_detail::dword("HKCU", "Software\\Policies\\Microsoft\\Edge", "HardwareAccelerationModeEnabled", 0);
// Where the applications keep their hardware acceleration, which their fixes write and their rows
// read back: Spotify's "key=value" line, Discord's member, and the Chromium browsers' member with
// its switch inside.
inline constexpr std::string_view kSpotifyHwaccKey = "ui.hardware_acceleration";
inline constexpr std::string_view kSpotifyHwaccOff = "false";
inline constexpr std::string_view kDiscordHwaccMember = "enableHardwareAcceleration";
inline constexpr std::string_view kChromiumHwaccMember = "hardware_acceleration_mode";
inline constexpr std::string_view kChromiumHwaccSwitch = "enabled";

// ---- Lookups ----------------------------------------------------------------------------------

// The table is searched by position, not through references into it: the undefined-behaviour
// sanitizer checks each reference for null, which a constant evaluation cannot do.
inline constexpr std::size_t kNoCheckFix = std::size(kCheckFixes);

// The position of an exact id's entry, kNoCheckFix for an id the table does not hold (families are
// not matched).
constexpr std::size_t check_fix_index(std::string_view id) {
  for (std::size_t i = 0; i < std::size(kCheckFixes); ++i)
    if (!kCheckFixes[i].family && kCheckFixes[i].id == id) return i;
  return kNoCheckFix;
}

// The entry of an exact id, nullptr for an id the table does not hold (families are not matched).
constexpr const CheckFix* find_check_fix(std::string_view id) {
  const std::size_t i = check_fix_index(id);
  return i == kNoCheckFix ? nullptr : &kCheckFixes[i];
}
// The family whose prefix begins the id, nullptr for none.
constexpr const CheckFix* find_check_fix_family(std::string_view id) {
  for (std::size_t i = 0; i < std::size(kCheckFixes); ++i)
    if (kCheckFixes[i].family && id.starts_with(kCheckFixes[i].id)) return &kCheckFixes[i];
  return nullptr;
}

// The entry of an id named in the code; an id the table does not hold does not compile.
consteval const CheckFix& check_fix(std::string_view id) {
  const std::size_t i = check_fix_index(id);
  if (i == kNoCheckFix) throw "not an id of the check table (base/checkfix.h)";
  return kCheckFixes[i];
}
// The family of a prefix named in the code; likewise checked while compiling.
consteval const CheckFix& check_fix_family(std::string_view prefix) {
  for (std::size_t i = 0; i < std::size(kCheckFixes); ++i)
    if (kCheckFixes[i].family && kCheckFixes[i].id == prefix) return kCheckFixes[i];
  throw "not a family of the check table (base/checkfix.h)";
}

// The value named `name` among those the entry of an id named in the code writes, which is where
// its row reads it; a name the entry does not write, or writes at two places, does not compile.
consteval const FixRegValue& check_fix_value(std::string_view id, std::string_view name) {
  const CheckFix& fix = check_fix(id);
  std::size_t found = fix.reg.size();
  for (std::size_t i = 0; i < fix.reg.size(); ++i) {
    if (fix.reg[i].name != name) continue;
    if (found != fix.reg.size()) throw "a value the entry writes at two places (base/checkfix.h)";
    found = i;
  }
  if (found == fix.reg.size()) throw "not a value the entry writes (base/checkfix.h)";
  return fix.reg[found];
}

// The name of an entry's DirectX pair ("name=value").
constexpr std::string_view directx_pair_name(const CheckFix& fix) { return fix.directx.substr(0, fix.directx.find('=')); }

// The rank an id gives its row: the entry's, 1 for an id without one.
constexpr int check_id_rank(std::string_view id) {
  const CheckFix* f = find_check_fix(id);
  return f ? f->rank : 1;
}
// Whether an id's row is hand work whatever its status and action.
constexpr bool check_id_is_hand_work(std::string_view id) {
  const CheckFix* f = find_check_fix(id);
  return f && f->hand_work;
}

// ---- What the table promises, checked while compiling ------------------------------------------

namespace checkfix_detail {

constexpr bool ids_are_unique() {
  for (std::size_t i = 0; i < std::size(kCheckFixes); ++i)
    for (std::size_t j = i + 1; j < std::size(kCheckFixes); ++j)
      if (kCheckFixes[i].id == kCheckFixes[j].id) return false;
  return true;
}

constexpr bool one_key(std::span<const FixRegValue> values) {
  for (std::size_t i = 1; i < values.size(); ++i)
    if (values[i].hive != values[0].hive || values[i].path != values[0].path) return false;
  return true;
}

// Each entry has what its kind of fix needs, and nothing a row could show without a fix.
constexpr bool entry_is_whole(const CheckFix& f) {
  if (f.id.empty() || f.rank < 1 || f.rank > 4) return false;
  if (f.family) return f.rank == 1 && !f.reboot && !f.hand_work && f.run != FixRun::None;
  if (f.hand_work && f.run != FixRun::None) return false;
  if (!f.plan.empty() && f.run != FixRun::CpuMaxState && f.run != FixRun::UsbSuspend && f.run != FixRun::WifiPower)
    return false;
  switch (f.run) {
    case FixRun::None:
      return !f.reboot && f.reg.empty() && f.nv.empty() && f.text.empty();
    case FixRun::Registry:
    case FixRun::MouseRaw:
      return !f.reg.empty() && !f.text.empty();
    case FixRun::MpoOn:
      return !f.reg.empty() && one_key(f.reg) && f.nv.empty() && f.text.empty();
    case FixRun::CpuMaxState:
    case FixRun::UsbSuspend:
    case FixRun::WifiPower:
      return f.plan.size() == 1 && f.reg.empty() && f.nv.empty() && f.text.empty();
    case FixRun::DirectX:
      return f.directx.find('=') != std::string_view::npos && !f.text.empty();
    case FixRun::Hotkey:
      return !f.keys.empty() && !f.text.empty();
    case FixRun::NvDriver:
      return !f.nv.empty() && f.text.find(" → ") != std::string_view::npos;
    default:
      return f.reg.empty() && f.nv.empty() && f.text.empty();
  }
}

constexpr bool entries_are_whole() {
  for (const CheckFix& f : kCheckFixes)
    if (!entry_is_whole(f)) return false;
  return true;
}

}  // namespace checkfix_detail

static_assert(checkfix_detail::ids_are_unique(), "an id of the check table is listed twice");
static_assert(checkfix_detail::entries_are_whole(), "an entry of the check table lacks what its kind of fix needs");

}  // namespace tervalune
