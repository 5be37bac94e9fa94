// The system check run: installed games, facts, firmware rows, the frame of the steps.
#include "checks/checkrun.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "base/app.h"
#include "base/backend.h"
#include "base/checkdefs.h"
#include "base/checkfix.h"
#include "base/history.h"
#include "checks/checkwin.h"
#include "checks/snapshot.h"
#include "hardware/balance.h"
#include "hardware/biosguide.h"
#include "hardware/sysinfo.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::py_str;

namespace {

using norvane::json_member;

namespace fs = std::filesystem;

constexpr unsigned kFactsTimeout = 90;
constexpr unsigned kQosTimeout = 15;
// Matches policies by the name prefix; -Confirm:$false keeps PowerShell from waiting for an answer
// nobody can give.
constexpr const char* kQosCleanupLine =
    "Get-NetQosPolicy -ErrorAction SilentlyContinue | Where-Object { $_.Name -like 'Tervalune_*' } | "
    "Remove-NetQosPolicy -Confirm:$false -ErrorAction SilentlyContinue";
// Machine-wide programs, 32-bit programs on 64-bit Windows, and programs installed for the current
// user. installed_programs reads them in this order, and a later Battle.net match replaces an
// earlier one.
constexpr const char* kUninstallKeys[][2] = {
    {"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {"HKLM", "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {"HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
};
constexpr const char* kBiosButton = "Ver BIOS de tu placa";
// The key of the first logical processor; microcode_row takes its revision as that of the whole
// processor.
constexpr const char* kCpuKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

struct QosCleanup {
  std::atomic<bool> started{false};
};
QosCleanup& qos() {
  static QosCleanup* q = new QosCleanup;  // the detached clean-up may outlive static destruction
  return *q;
}

// A Windows path and a file name joined with a backslash (the registry's paths are Windows
// paths on every target).
std::string join_windows(std::string folder, std::string_view name) {
  // The separator is added when the folder lacks one, and a forward slash at the end counts as
  // one. An empty folder gives the bare file name.
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + std::string(name);
}

// The exchange lets one caller through even when two runs arrive together. The thread is detached
// so that the check run does not wait for PowerShell, and it captures nothing, so it holds no
// reference into a run that may already be over.
void start_qos_cleanup() {
  if (qos().started.exchange(true)) return;
  std::thread([] {
    delete_qos_policies();
    (void)norvane::run_capture(norvane::system_tool("powershell"), {"-NoProfile", "-Command", kQosCleanupLine},
                               kQosTimeout);
  }).detach();
}

// Digits come out lowest first and go in at the front: 0x12B builds "B", "2B", "12B". The do loop
// makes zero give "0" and not an empty text.
std::string hex_upper(std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return out;
}

// Needs add_basic_facts to have run: `info` is not const, so reading an absent key with [] would
// insert it while `board` and `bios` are held as references. Without a manufacturer and a product
// it adds no rows and looks up no BIOS.
void board_and_bios_rows(const Json& config, Json& info, Json& rows) {
  const Json& board = info["board"];
  const Json& bios = info["bios"];
  const Json manufacturer = board.contains("Manufacturer") ? board["Manufacturer"] : Json("");
  const Json product = board.contains("Product") ? board["Product"] : Json("");
  if (!norvane::json_truthy(manufacturer) && !norvane::json_truthy(product)) return;

  // An unrecognised maker does not stop the step: the board row turns gray, its text points to the
  // manual, and the BIOS lookup still runs.
  const std::optional<std::string> maker = normalize_board_vendor(manufacturer, product);
  std::string detail = "BIOS ";
  const Json& version = json_member(bios, "SMBIOSBIOSVersion");
  detail += norvane::json_truthy(version) ? py_str(version) : "?";
  if (const Json& date = json_member(bios, "Date"); norvane::json_truthy(date)) detail += " (" + py_str(date) + ")";
  std::vector<std::string> parts;
  if (const Json& fw = info["firmware"]; norvane::json_truthy(fw)) parts.push_back("arranque " + py_str(fw));
  if (const Json& style = info["disk_style"]; norvane::json_truthy(style)) parts.push_back("disco del sistema " + py_str(style));
  for (const std::string& part : parts) detail += " · " + part;
  if (!maker)
    detail += ". No hay guías específicas para esta marca: los botones «Ver instrucciones» mostrarán el enlace al manual.";
  rows.push_back(check_item(check_fix("board").id, kCatRequirements, "Placa base", maker ? "green" : "gray",
                            board_display_name(manufacturer, product), "—", detail));

  // Set before the lookup, so that whoever reads the stage meanwhile sees the BIOS step.
  set_review_stage(kStageBiosLookup);
  const CheckRunSeams& seams = check_run_seams();
  const double now = norvane::now_unix_secs();
  // A seam replaces the real function when it is set. The lookup may find nothing; the empty
  // result still goes to the status function, which decides what to report without it.
  const std::optional<LatestBios> latest =
      seams.latest_bios ? seams.latest_bios(config, board, now) : latest_bios_cached(config, board, now);
  const std::string cpu = norvane::json_str(info, "cpu");
  const CalendarDate today = today_local();
  const Json status = seams.bios_status ? seams.bios_status(board, bios, cpu, latest, today)
                                        : bios_status(board, bios, cpu, latest, today);
  // Without a status there is no version row and no "bios_check", so microcode_row later finds no
  // address for its button.
  if (!status.is_object() || !status.contains("status")) return;
  // Kept for microcode_row, which reads the address from here.
  info["bios_check"] = status;
  const Json& url = json_member(status, "url");
  rows.push_back(
      check_item(check_fix("bios_ver").id, kCatRequirements, "Versión de la BIOS",
                 status["status"].is_string() ? status["status"].get<std::string>() : "", json_member(status, "value"),
                 json_member(status, "rec"),
                 json_member(status, "detail").is_string() ? json_member(status, "detail").get<std::string>() : "",
                 check_action_open(kBiosButton, url.is_string() ? url.get<std::string>() : "")));
}

// Has to run after board_and_bios_rows, because it reads "bios_check" from `info` and may change
// the "bios_ver" row already in `rows`. Other processors, and a revision that can't be read, get
// no row.
void microcode_row(Json& info, Json& rows) {
  if (!is_intel_13_14_gen(norvane::json_str(info, "cpu"))) return;
  const auto value = norvane::reg_get_value("HKLM", kCpuKey, "Update Revision");
  const std::optional<std::uint32_t> revision = value ? microcode_revision(*value) : std::nullopt;
  if (!revision) return;
  const std::string text = "0x" + hex_upper(*revision);
  info["ucode"] = text;
  std::string status, detail;
  // Tested from the highest revision down, so each branch covers the range up to the one before:
  // 0x12B to 0x12E is green with a hint, 0x129 and 0x12A are yellow, and anything lower is red.
  if (*revision >= 0x12F) {
    status = "green";
    detail = "Tiene todas las correcciones de Intel para la inestabilidad de estos procesadores.";
  } else if (*revision >= 0x12B) {
    status = "green";
    detail = "Tiene la corrección principal de Intel (Vmin shift). Existe la 0x12F (2025), que además corrige reinicios "
             "raros con poca carga: llega con la BIOS más nueva de tu placa.";
  } else if (*revision >= 0x129) {
    status = "yellow";
    detail = "Tiene una corrección parcial. Falta la 0x12B, la que corrige la degradación del procesador: actualiza la "
             "BIOS de tu placa a una versión con microcódigo 0x12B o posterior.";
  } else {
    status = "red";
    detail = "Microcódigo anterior a las correcciones de Intel para la inestabilidad y degradación de los Core 13.ª/14.ª "
             "gen. Actualiza la BIOS de tu placa cuanto antes: además de cierres y tirones en KQ, protege el procesador.";
  }
  // The revision read is the one in use now, whether the BIOS or Windows loaded it. If it already
  // holds the fix, a BIOS row that is red for lack of it would overstate the problem and is
  // softened to yellow.
  if (status == "green") {
    for (Json& row : rows) {
      // The reason for the red status is recognised by "0x12B" in the row's text, so a BIOS row
      // that is red for another reason stays red. Whoever rewords that text must keep the number
      // in it, or this adjustment stops working.
      if (row["id"] != "bios_ver" || row["status"] != "red" ||
          norvane::json_str(row, "detail").find("0x12B") == std::string::npos)
        continue;
      row["status"] = "yellow";
      row["detail"] = "Tu BIOS es anterior a la corrección de Intel, pero Windows ya carga el microcódigo corregido (" +
                      text +
                      ") al arrancar. Conviene actualizar la BIOS para que el procesador también esté protegido antes "
                      "de que arranque Windows.";
      break;
    }
  }
  Json action = nullptr;
  const Json& url = json_member(json_member(info, "bios_check"), "url");
  // A button with an empty address would open nothing, so the action stays null unless the BIOS
  // step left one.
  if (status != "green" && url.is_string() && !url.get<std::string>().empty()) action = check_action_open(kBiosButton, url.get<std::string>());
  rows.push_back(check_item(check_fix("ucode").id, kCatRequirements, "Microcódigo del procesador (Intel 13.ª/14.ª gen)",
                            status, text, "0x12B o posterior (ideal 0x12F)", detail, action));
}

void secure_boot_row(const Json& facts, Json& rows) {
  // Two sources are read, and either one saying "on" is enough for green. An absent registry value
  // compares unequal to 1, so it falls through to the script's answer.
  const std::optional<std::uint64_t> reg =
      check_reg_number(norvane::reg_get_value("HKLM", "SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State", "UEFISecureBootEnabled"));
  const Json& script = json_member(facts, "secureboot");
  if (reg == 1u || script == true) {
    rows.push_back(check_item(check_fix("secure_boot").id, kCatRequirements, "Secure Boot", "green", "Activado",
                              "Activado", "Obligatorio para jugar KQ (anti-cheat Ricochet)."));
    return;
  }
  // The script answers "unsupported" for whatever exception its query throws, so that alone does
  // not prove a legacy BIOS. A registry value that exists, even 0, outweighs it and the row says
  // "Desactivado".
  const bool unsupported = !reg && script == "unsupported";
  rows.push_back(check_item(check_fix("secure_boot").id, kCatRequirements, "Secure Boot", "red",
                            unsupported ? "No soportado / BIOS Legacy" : "Desactivado", "Activado",
                            "KQ no inicia sin Secure Boot. Se activa en la BIOS (modo UEFI, Secure Boot = Enabled).",
                            check_action_guide("secureboot")));
}

void tpm_row(const Json& facts, Json& rows) {
  const Json tpm = json_member(facts, "tpm").is_object() ? json_member(facts, "tpm") : Json::object();
  const Json& spec_value = json_member(tpm, "SpecVersion");
  const std::string spec = norvane::json_truthy(spec_value) ? py_str(spec_value) : "";
  // SpecVersion is a list such as "2.0, 0, 1.38"; the part before the first comma is what the row
  // shows, here "TPM 2.0 activo".
  const std::string first = spec.substr(0, spec.find(','));
  // Compared with false on purpose: a TPM that reports its version but no enabled state still
  // passes, and an explicit false turns the row red.
  const bool green = !tpm.empty() && spec.size() >= 3 && spec.starts_with("2.0") && json_member(tpm, "IsEnabled_InitialValue") != false;
  if (green) {
    rows.push_back(check_item(check_fix("tpm").id, kCatRequirements, "TPM 2.0", "green", "TPM " + first + " activo",
                              "TPM 2.0 activo", "Obligatorio para KQ."));
  } else {
    rows.push_back(check_item(check_fix("tpm").id, kCatRequirements, "TPM 2.0", "red", "TPM " + first, "TPM 2.0 activo",
                              "Actívalo en BIOS: Intel PTT o AMD fTPM.", check_action_guide("tpm")));
  }
}

}  // namespace

// Returned with each run's result; the position in this array is the order given to the reader of
// the answer.
Json check_categories() {
  return Json::array({kCatRequirements, kCatWindows, kCatGraphics, kCatNvidia, kCatAmd, kCatHardware, kCatNetwork,
                      kCatRenderThreads, kCatGameGraphics});
}

// One shared object whose members are empty by default, in which case the callers use the real
// functions.
CheckRunSeams& check_run_seams() {
  static CheckRunSeams seams;
  return seams;
}

// Both integer widths are widened to 64 bits. Text, even "1", gives nothing, so a value stored
// with the wrong type reads the same as an absent one.
std::optional<std::uint64_t> check_reg_number(const std::optional<norvane::RegValue>& v) {
  if (!v) return std::nullopt;
  if (const auto* d = std::get_if<norvane::RegDword>(&*v)) return d->value;
  if (const auto* q = std::get_if<norvane::RegQword>(&*v)) return q->value;
  return std::nullopt;
}

// Accepts plain and expandable strings; variables such as %ProgramFiles% are not expanded here.
std::optional<std::string> check_reg_text(const std::optional<norvane::RegValue>& v) {
  if (!v) return std::nullopt;
  if (const auto* s = std::get_if<norvane::RegSz>(&*v)) return s->text;
  if (const auto* e = std::get_if<norvane::RegExpandSz>(&*v)) return e->text;
  return std::nullopt;
}

// Errors count as "not there", and so does a folder of that name. A substitute gets the path as
// passed, before any conversion.
bool check_file_exists(const std::string& path) {
  if (const auto& fake = check_run_seams().file_exists) return fake(path);
  std::error_code ec;
  return fs::is_regular_file(norvane::path_from_utf8(path), ec);
}

// Reads the registry afresh on each call. Entries without an install location are skipped, since
// both the game folders and the Battle.net path are built from it.
Json installed_programs() {
  Json steam = nullptr;
  if (const auto text = check_reg_text(norvane::reg_get_value("HKCU", "Software\\Valve\\Steam", "SteamExe"))) steam = *text;

  Json cod = Json::array();
  Json bnet = nullptr;
  for (const auto& [root, parent] : kUninstallKeys) {
    for (const std::string& sub : norvane::reg_enum_subkeys(root, parent)) {
      const std::string path = std::string(parent) + "\\" + sub;
      const std::string name = check_reg_text(norvane::reg_get_value(root, path, "DisplayName")).value_or("");
      const std::string location = check_reg_text(norvane::reg_get_value(root, path, "InstallLocation")).value_or("");
      if (location.empty()) continue;
      // The game is matched by prefix, so each edition gives its own entry, while Battle.net must
      // match the whole trimmed name. Both ignore case.
      if (norvane::uni_lower_text(name).starts_with("call of duty")) {
        // Steam names its uninstall keys "Steam App" plus a number, which tells its copies from
        // the others.
        cod.push_back(Json{{"name", name}, {"path", location}, {"steam", sub.starts_with("Steam App")}});
      } else if (norvane::uni_lower_text(norvane::uni_trim_space(name)) == "battle.net") {
        const std::string exe = join_windows(location, "Battle.net.exe");
        if (check_file_exists(exe)) bnet = norvane::decode_utf8_lossy(exe);
      }
    }
  }
  // Used when no uninstall entry led to an existing program file. The loop does not stop at a hit,
  // so with both files present the second path remains.
  if (bnet.is_null()) {
    for (const char* fallback :
         {"C:\\Program Files (x86)\\Battle.net\\Battle.net.exe", "C:\\Program Files\\Battle.net\\Battle.net.exe"})
      if (check_file_exists(fallback)) bnet = fallback;
  }
  return Json{{"cod", std::move(cod)}, {"bnet", std::move(bnet)}, {"steam", std::move(steam)}};
}

// Order matters to readers of the list: the configured folder first, then the one passed in, then
// the installed games. Folders that don't exist are dropped, but the same folder from two sources
// stays twice; drive_letters removes the repetition for the disk query.
std::vector<std::string> game_folders(const Json& config, const std::optional<std::string>& game_dir,
                                      const Json& installs) {
  std::vector<std::string> candidates;
  if (const Json& dir = json_member(config, "game_dir"); dir.is_string() && !dir.get<std::string>().empty())
    candidates.push_back(dir.get<std::string>());
  if (game_dir) candidates.push_back(*game_dir);
  if (const Json& cod = json_member(installs, "cod"); cod.is_array())
    for (const Json& entry : cod) {
      const Json& path = json_member(entry, "path");
      candidates.push_back(path.is_string() ? path.get<std::string>() : "");
    }
  std::vector<std::string> kept;
  for (const std::string& folder : candidates) {
    std::error_code ec;
    if (!folder.empty() && fs::is_directory(norvane::path_from_utf8(folder), ec)) kept.push_back(folder);
  }
  return kept;
}

// "d:\games", "C:\x" and "D:\y" give C and D. Network paths have no colon in second place and are
// skipped.
std::vector<char> drive_letters(const std::vector<std::string>& folders) {
  std::vector<char> letters;
  for (const std::string& folder : folders) {
    if (folder.size() < 2 || folder[1] != ':') continue;
    const char c = folder[0];
    if (c >= 'a' && c <= 'z') letters.push_back(static_cast<char>(c - 'a' + 'A'));
    else if (c >= 'A' && c <= 'Z') letters.push_back(c);
  }
  // std::unique removes neighbours alone, so the letters must be sorted first.
  std::sort(letters.begin(), letters.end());
  letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
  return letters;
}

// The letters go between single quotes without escaping, so pass plain letters as drive_letters
// returns them. C and D become "$letters = @('C','D')"; no letters give an empty list and so no
// disks.
std::string facts_script(const std::vector<char>& letters) {
  // One script gathers the facts so that PowerShell starts once for them. A query that fails
  // leaves its key empty or absent and the rest go on. The @(...) wrappers keep a list a list when
  // it has one item, and -Depth 5 is needed because the default depth would flatten the nested
  // link chains into text. Key names here must match those the row functions read.
  static constexpr std::string_view kScript = R"PS($ErrorActionPreference = 'SilentlyContinue'
$o = [ordered]@{}
try { $o.secureboot = [bool](Confirm-SecureBootUEFI -ErrorAction Stop) } catch { $o.secureboot = 'unsupported' }
$o.tpm = Get-CimInstance -Namespace root/cimv2/Security/MicrosoftTpm -ClassName Win32_Tpm | Select-Object -First 1 IsEnabled_InitialValue, IsActivated_InitialValue, SpecVersion
$o.devguard = Get-CimInstance -Namespace root/Microsoft/Windows/DeviceGuard -ClassName Win32_DeviceGuard | Select-Object -First 1 VirtualizationBasedSecurityStatus, @{n='Running';e={@($_.SecurityServicesRunning)}}
$o.mem = @(Get-CimInstance Win32_PhysicalMemory | Select-Object Capacity, Speed, ConfiguredClockSpeed, SMBIOSMemoryType, DeviceLocator, Manufacturer, PartNumber)
$o.cs = Get-CimInstance Win32_ComputerSystem | Select-Object -First 1 AutomaticManagedPagefile, TotalPhysicalMemory, HypervisorPresent
$o.pf = @(Get-CimInstance Win32_PageFileUsage | Select-Object Name, AllocatedBaseSize)
$o.board = Get-CimInstance Win32_BaseBoard | Select-Object -First 1 Manufacturer, Product, Version
$b = Get-CimInstance Win32_BIOS | Select-Object -First 1
$o.bios = if ($b) { [ordered]@{ Manufacturer = $b.Manufacturer; SMBIOSBIOSVersion = $b.SMBIOSBIOSVersion; Date = $(if ($b.ReleaseDate) { $b.ReleaseDate.ToString('yyyy-MM-dd') } else { $null }) } } else { $null }
try { $sp = Get-Partition -DriveLetter $env:SYSTEMDRIVE.Substring(0, 1) -ErrorAction Stop; $o.sysstyle = [string](Get-Disk -Number $sp.DiskNumber -ErrorAction Stop).PartitionStyle } catch {}
$o.cpu = Get-CimInstance Win32_Processor | Select-Object -First 1 Name, NumberOfCores, NumberOfLogicalProcessors, MaxClockSpeed
$o.os = Get-CimInstance Win32_OperatingSystem | Select-Object -First 1 Caption, BuildNumber, Version
$o.gpus = @(Get-CimInstance Win32_VideoController | Select-Object Name, DriverVersion, DriverDate)
$o.vram = @(Get-ItemProperty 'HKLM:\SYSTEM\ControlSet001\Control\Class\{4d36e968-e325-11ce-bfc1-08002be10318}\0*' | Where-Object { $_.'HardwareInformation.qwMemorySize' } | ForEach-Object { [ordered]@{ DriverDesc = $_.DriverDesc; Mem = [int64]$_.'HardwareInformation.qwMemorySize' } })
try {
  $r = Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction Stop | Sort-Object { $_.RouteMetric + $_.InterfaceMetric } | Select-Object -First 1
  if ($r) { $a = Get-NetAdapter -InterfaceIndex $r.ifIndex -ErrorAction Stop; $o.net = [ordered]@{ Name = [string]$a.Name; Desc = [string]$a.InterfaceDescription; Media = [string]$a.PhysicalMediaType; Ndis = [string]$a.NdisPhysicalMedium; Speed = [string]$a.LinkSpeed; Gateway = $r.NextHop } }
} catch {}
@LETTERS@
$o.disks = @(foreach ($l in $letters) { try { $p = Get-Partition -DriveLetter $l -ErrorAction Stop; $d = Get-PhysicalDisk | Where-Object { $_.DeviceId -eq [string]$p.DiskNumber } | Select-Object -First 1; [ordered]@{ Letter = $l; Media = [string]$d.MediaType; Bus = [string]$d.BusType; Model = [string]$d.FriendlyName } } catch {} })
#PCI-LINKS#
$o | ConvertTo-Json -Depth 5 -Compress
)PS";
  // For each display adapter this climbs from the device to its parents, at most four PCI devices,
  // and notes the link width and speed of each. The climb ends at the first parent that is not a
  // PCI device.
  static constexpr std::string_view kLinks = R"PS(try { $o.smbios = [Convert]::ToBase64String((Get-CimInstance -Namespace root/wmi -ClassName MSSmBios_RawSMBiosTables -ErrorAction Stop | Select-Object -First 1).SMBiosData) } catch {}
$keys = 'DEVPKEY_PciDevice_CurrentLinkWidth', 'DEVPKEY_PciDevice_MaxLinkWidth', 'DEVPKEY_PciDevice_CurrentLinkSpeed', 'DEVPKEY_PciDevice_MaxLinkSpeed', 'DEVPKEY_Device_Parent', 'DEVPKEY_Device_LocationInfo'
$o.gpulink = @(Get-PnpDevice -Class Display -PresentOnly | Where-Object { $_.InstanceId -like 'PCI\*' } | ForEach-Object {
  try {
    $chain = @(); $id = $_.InstanceId
    while ($id -and $id -like 'PCI\*' -and $chain.Count -lt 4) {
      $v = @{}; foreach ($p in (Get-PnpDeviceProperty -InstanceId $id -KeyName $keys -ErrorAction Stop)) { $v[$p.KeyName] = $p.Data }
      $chain += [ordered]@{ Id = $id; Cur = $v['DEVPKEY_PciDevice_CurrentLinkWidth']; Max = $v['DEVPKEY_PciDevice_MaxLinkWidth']; CurSpd = $v['DEVPKEY_PciDevice_CurrentLinkSpeed']; MaxSpd = $v['DEVPKEY_PciDevice_MaxLinkSpeed']; Loc = $v['DEVPKEY_Device_LocationInfo'] }
      $id = $v['DEVPKEY_Device_Parent']
    }
    [ordered]@{ Name = $_.FriendlyName; Chain = $chain }
  } catch {}
}))PS";
  std::string list;
  for (const char c : letters) list += std::string(list.empty() ? "" : ",") + "'" + c + "'";
  std::string script(kScript);
  // Both markers must stay in the script text: this one sets $letters before the disk query loops
  // over it, and the next brings in the link queries before the result is turned into JSON.
  norvane::replace_all(script, "@LETTERS@", "$letters = @(" + list + ")");
  norvane::replace_all(script, "#PCI-LINKS#", std::string(kLinks));
  return script;
}

// A failed run or an answer that is not an object becomes an empty object, so the row functions
// still run and treat the facts as absent.
Json collect_system_facts(const std::vector<char>& letters) {
  std::optional<Json> answer = norvane::run_powershell(facts_script(letters), kFactsTimeout);
  if (!answer || !answer->is_object()) return Json::object();
  return std::move(*answer);
}

// Must come before firmware_rows. Each key is written even when its fact is absent, as an empty
// text, an empty object or null, so later steps can read it without testing that it exists.
void add_basic_facts(Json& info, const Json& facts, const std::optional<std::string>& firmware) {
  const Json& cpu = json_member(facts, "cpu");
  const Json& name = json_member(cpu, "Name");
  info["cpu"] = name.is_string() ? std::string(norvane::uni_trim_space(name.get<std::string>())) : "";
  info["cpu_base_mhz"] = json_member(cpu, "MaxClockSpeed");
  const Json& caption = json_member(json_member(facts, "os"), "Caption");
  info["os"] = caption.is_string() ? caption.get<std::string>() : "";
  info["board"] = json_member(facts, "board").is_object() ? json_member(facts, "board") : Json::object();
  info["bios"] = json_member(facts, "bios").is_object() ? json_member(facts, "bios") : Json::object();
  info["firmware"] = firmware ? Json(*firmware) : Json(nullptr);
  info["disk_style"] = json_member(facts, "sysstyle");
}

// The revision normally sits in the upper half of eight bytes: 00 00 00 00 2B 01 00 00 gives
// 0x12B. If that half is zero the lower one is used, and four to seven bytes are read as a single
// word. Zero and other registry types give nothing, which makes microcode_row leave its row out.
std::optional<std::uint32_t> microcode_revision(const norvane::RegValue& value) {
  std::uint32_t revision = 0;
  if (const auto* q = std::get_if<norvane::RegQword>(&value)) {
    const auto high = static_cast<std::uint32_t>(q->value >> 32);
    revision = high != 0 ? high : static_cast<std::uint32_t>(q->value);
  } else if (const auto* b = std::get_if<norvane::RegBinary>(&value)) {
    const auto& bytes = b->bytes;
    // Little-endian, as Windows stores it. Each byte is widened before the shift, because a high
    // top byte would otherwise run into the sign bit of an int. The size tests below keep `at + 3`
    // in range.
    auto word = [&](std::size_t at) {
      return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
             static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    };
    if (bytes.size() >= 8) revision = word(4) != 0 ? word(4) : word(0);
    else if (bytes.size() >= 4) revision = word(0);
  }
  if (revision == 0) return std::nullopt;
  return revision;
}

// The order is binding for the first two, since the microcode step reads and may correct what the
// board step left. The other two depend on the facts and the registry alone.
void firmware_rows(const Json& config, const Json& facts, Json& info, Json& rows) {
  board_and_bios_rows(config, info, rows);
  microcode_row(info, rows);
  secure_boot_row(facts, rows);
  tpm_row(facts, rows);
}

// Collects what earlier steps left in `info`, so call it after the monitor, graphics and game
// configuration steps; what they did not set goes in as absent. Memory size and speed of 0 become
// null, which keeps "unknown" apart from a real amount.
Json balance_description(const Json& info, const Json& facts) {
  const Json& mem = json_member(facts, "mem");
  const Json& first = mem.is_array() && !mem.empty() ? mem[0] : Json();
  const Json& type = json_member(first, "SMBIOSMemoryType");
  // SMBIOS memory type codes. The first module stands for all of them, and an absent or other type
  // gives the neutral "RAM".
  const char* ddr = type == 26 ? "DDR4" : type == 34 ? "DDR5" : "RAM";
  const Json& display = json_member(info, "game_display");
  const Json& gpu_name = json_member(info, "gpu_name");
  const long long mods_gb = ram_installed_gb(facts);
  const long long speed = ram_configured_speed(facts);
  return Json{{"cpu_name", json_member(info, "cpu")},
              {"gpu_name", gpu_name.is_string() ? gpu_name : Json("")},
              {"vram_gb", json_member(info, "vram_gb")},
              {"width", json_member(display, "w")},
              {"height", json_member(display, "h")},
              {"render", json_member(info, "render")},
              {"hz", json_member(json_member(info, "gc_ctx"), "max_hz")},
              {"mem", Json{{"mods_gb", mods_gb != 0 ? Json(mods_gb) : Json(nullptr)},
                           {"ddr", ddr},
                           {"speed", speed > 0 ? Json(speed) : Json(nullptr)},
                           {"modules", mem.is_array() && !mem.empty() ? Json(mem.size()) : Json(nullptr)},
                           {"cpu", json_member(info, "cpu")}}}};
}

// Runs the steps in a fixed order over two shared objects: `rows` collects the check rows in
// display order, and `info` carries facts from one step to later ones. Moving a step can therefore
// change the order of the rows and also take away a fact that another step reads.
Json run_system_checks(const Json& config, const std::optional<std::string>& game_dir, const Json& gpu) {
  set_review_stage(kStageStart);
  Json rows = Json::array();
  Json info = Json::object();
  // The NVIDIA facts (`gpu`) steer the graphics rows.

  info["installs"] = installed_programs();
  // The folders are needed before the facts, because their drive letters go into the script's disk
  // query; hardware_rows uses the same list again.
  const std::vector<std::string> folders = game_folders(config, game_dir, info["installs"]);
  const Json facts = collect_system_facts(drive_letters(folders));
  const CheckRunSeams& seams = check_run_seams();
  add_basic_facts(info, facts, seams.firmware_type ? seams.firmware_type() : norvane::firmware_type());

  firmware_rows(config, facts, info, rows);

  windows_rows(rows);
  defender_row(info, config, rows);
  msi_mode_row(rows);
  steam_hwacc_row(rows);
  // The scheme is found here but written to `info` at the end, after the balance.
  const Json power_scheme = security_and_power_rows(facts, norvane::json_str(info, "cpu"), rows);
  windows_graphics_rows(rows);

  // Game monitor and refresh-rate checks: `review_step` "monitores", the monitor rows and
  // `game_monitor`.
  const GameMonitorStep monitors = game_monitor_rows(config, info, rows);
  // The graphics summary (`gpu_vendor`, `gpu_name`, `vram_gb`), then `displays`, then the GPU rows.
  const Json gpu_summary = graphics_summary_facts(facts, gpu, info);
  // Waits until the graphics summary has written its keys, which keeps the order of the keys in
  // `info`.
  add_displays_fact(monitors, info);
  gpu_rows(facts, gpu, gpu_summary, rows);

  hardware_rows(facts, folders, info, rows);

  network_link_rows(facts, info, rows);
  // The QoS clean-up starts right after the link-speed row, before the adapters are read.
  start_qos_cleanup();
  network_tune_rows(facts, rows);

  // Render-thread and configuration-file checks: the topology, the game configuration and its rows.
  const GameConfigStep game = game_config_rows(config, facts, monitors, info, rows);

  // Vendor branch: the NVIDIA driver-setting rows or the AMD rows by `gpu_vendor`.
  vendor_driver_rows(game, info, rows);

  // Placed after the steps that fill `info`, because the description draws on the processor,
  // graphics, display and render facts together.
  info["balance"] = balance_for_pc(balance_description(info, facts));
  info["power_scheme"] = power_scheme;

  // `rows` and `info` are moved into the answer, so nothing may use them after this line.
  return Json{{"checks", std::move(rows)}, {"info", std::move(info)}, {"categories", check_categories()}};
}

// Tells that the clean-up was launched, not that it has finished.
bool qos_cleanup_started() { return qos().started; }

// Hands the inventory the real functions; until this has been called it does not have them from
// here. The context is not used.
void attach_checkrun(AppContext&) {
  inventory_neighbours().installed_programs = installed_programs;
  inventory_neighbours().hardware_changes = hardware_changes;
}

// Also marks the clean-up as started, so a test that runs the checks does not launch PowerShell or
// remove policies on the machine. A test of the clean-up itself calls rearm_qos_cleanup_for_tests
// afterwards.
void checkrun_reset_for_tests() {
  check_run_seams() = CheckRunSeams{};
  qos().started = true;
}

void rearm_qos_cleanup_for_tests() { qos().started = false; }

}  // namespace tervalune
