/*
 * Builds the PC inventory as one JSON object. A PowerShell script gathers most of the raw facts in
 * a single run, and `pc_inventory_from_raw` hands its answer to one helper per group, adding the
 * graphics card facts, registry values and stored disk test results supplied from elsewhere. The
 * helpers keep no shared state; the processor name is read once and passed on, since the memory
 * advice depends on it too. A missing or malformed answer becomes an empty object, so the result
 * keeps the same top-level keys.
 */
#include "hardware/invcollect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "hardware/balance.h"
#include "hardware/sysinfo.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {
namespace {

constexpr unsigned kScriptTimeoutSecs = 90;
constexpr double kGib = 1073741824.0;

// Groups and members in the order the inventory reads them; every list is forced to an array.
constexpr const char* kScript = R"PS($ErrorActionPreference='SilentlyContinue'
$o=[ordered]@{}
$c=Get-CimInstance Win32_Processor | Select-Object -First 1
$o.cpu=[ordered]@{Name=[string]$c.Name;Cores=$c.NumberOfCores;Threads=$c.NumberOfLogicalProcessors;MaxMHz=$c.MaxClockSpeed;L2=$c.L2CacheSize;L3=$c.L3CacheSize;Socket=[string]$c.SocketDesignation;Maker=[string]$c.Manufacturer}
$o.gpus=@(Get-CimInstance Win32_VideoController | ForEach-Object { [ordered]@{Name=[string]$_.Name;Driver=[string]$_.DriverVersion;Date=$(if($_.DriverDate){$_.DriverDate.ToString('yyyy-MM-dd')}else{$null})} })
$o.vram=@(Get-ItemProperty 'HKLM:\SYSTEM\ControlSet001\Control\Class\{4d36e968-e325-11ce-bfc1-08002be10318}\0*' | Where-Object { $_.'HardwareInformation.qwMemorySize' } | ForEach-Object { [ordered]@{D=[string]$_.DriverDesc;M=[int64]$_.'HardwareInformation.qwMemorySize'} })
$o.mem=@(Get-CimInstance Win32_PhysicalMemory | ForEach-Object { [ordered]@{Slot=[string]$_.DeviceLocator;Cap=[int64]$_.Capacity;Speed=$_.Speed;Cfg=$_.ConfiguredClockSpeed;Maker=([string]$_.Manufacturer).Trim();Part=([string]$_.PartNumber).Trim();Type=$_.SMBIOSMemoryType;Volt=$_.ConfiguredVoltage} })
$o.slots=(Get-CimInstance Win32_PhysicalMemoryArray | Measure-Object -Property MemoryDevices -Sum).Sum
$b=Get-CimInstance Win32_BaseBoard
$bi=Get-CimInstance Win32_BIOS
$o.board=[ordered]@{Maker=[string]$b.Manufacturer;Product=[string]$b.Product;Bios=[string]$bi.SMBIOSBIOSVersion;BiosDate=$(if($bi.ReleaseDate){$bi.ReleaseDate.ToString('yyyy-MM-dd')}else{$null});BiosMaker=[string]$bi.Manufacturer;BoardVer=[string]$b.Version}
$t=Get-CimInstance -Namespace root/cimv2/Security/MicrosoftTpm -ClassName Win32_Tpm
$o.tpm=$(if($t){[ordered]@{Spec=[string]$t.SpecVersion;On=$t.IsEnabled_InitialValue}}else{$null})
$cs=Get-CimInstance Win32_ComputerSystem
$o.virt=[ordered]@{Fw=$c.VirtualizationFirmwareEnabled;Hv=$cs.HypervisorPresent}
$os=Get-CimInstance Win32_OperatingSystem
$cv=Get-ItemProperty 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion'
$o.os=[ordered]@{Caption=[string]$os.Caption;Version=[string]$os.Version;Build=[string]$os.BuildNumber;Display=[string]$cv.DisplayVersion;Boot=$(if($os.LastBootUpTime){$os.LastBootUpTime.ToString('yyyy-MM-dd HH:mm')}else{$null});PC=[string]$cs.Name;Model=[string]$cs.Model;Maker=[string]$cs.Manufacturer;Ram=[int64]$cs.TotalPhysicalMemory}
$o.disks=@(Get-PhysicalDisk | ForEach-Object { $d=$_; $r=$null; try { $r=$d | Get-StorageReliabilityCounter -ErrorAction Stop } catch { $r=$null }; [ordered]@{Id=[string]$d.DeviceId;Name=[string]$d.FriendlyName;Model=[string]$d.Model;Media=[string]$d.MediaType;Bus=[string]$d.BusType;Size=[int64]$d.Size;Health=[string]$d.HealthStatus;Fw=[string]$d.FirmwareVersion;Temp=$(if($r){$r.Temperature}else{$null});Wear=$(if($r){$r.Wear}else{$null});Hours=$(if($r){$r.PowerOnHours}else{$null});Letters=@(Get-Partition -DiskNumber $d.DeviceId | Where-Object { $_.DriveLetter } | ForEach-Object { [string]$_.DriveLetter })} })
$o.vols=@(Get-Volume | Where-Object { $_.DriveLetter } | ForEach-Object { [ordered]@{L=[string]$_.DriveLetter;Size=[int64]$_.Size;Free=[int64]$_.SizeRemaining;Label=[string]$_.FileSystemLabel;FS=[string]$_.FileSystem;Type=[string]$_.DriveType} })
$o.net=@(Get-NetAdapter -Physical | Where-Object { $_.Status -eq 'Up' } | ForEach-Object { [ordered]@{Name=[string]$_.Name;Desc=[string]$_.InterfaceDescription;Speed=[string]$_.LinkSpeed;Ndis=[string]$_.NdisPhysicalMedium;Media=[string]$_.PhysicalMediaType} })
$o | ConvertTo-Json -Depth 5 -Compress)PS";

// Both paths lie under HKLM and are read directly by `board_group`, not by the script.
constexpr const char* kSecureBootKey = "SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State";
constexpr const char* kProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// The JSON type stores signed and unsigned integers apart. Unsigned is tested first, so a value
// above the signed range is not read as negative. Fractions, strings and null fail.
bool is_positive_integer(const Json& v) {
  return v.is_number_unsigned() ? v.get<std::uint64_t>() > 0 : v.is_number_integer() && v.get<std::int64_t>() > 0;
}
bool is_non_negative_integer(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}
// An unsigned value passes through a double on its way to `saturate_i64`, which is exact up to
// 2^53. Anything that is not an integer, null and fractions included, gives 0.
long long integer_or_zero(const Json& v) {
  if (v.is_number_unsigned()) return norvane::saturate_i64(static_cast<double>(v.get<std::uint64_t>()));
  return v.is_number_integer() ? v.get<std::int64_t>() : 0;
}
// Unlike `integer_or_zero`, this accepts fractional numbers as well.
double number_or_zero(const Json& v) { return v.is_number() ? v.get<double>() : 0; }

// Whole GiB of a byte count, ties to even.
long long whole_gib(double bytes) { return norvane::saturate_i64(norvane::round_half_even(bytes / kGib)); }

// Both members stay null when the model is not in the score table, which keeps "unknown" apart
// from a score of 0.
struct Grade {
  Json score = nullptr, tier = nullptr;
};

// The 0–10 score (one decimal, half away from zero) and tier of a 0–100 table score.
Grade grade(std::optional<double> s, const double (&bounds)[4]) {
  if (!s) return {};
  static constexpr const char* kTiers[] = {"Entusiasta", "Gama alta", "Gama media-alta", "Gama media"};
  Grade g;
  // A table score of 78.46 becomes 7.846, is scaled to 78.46, rounded to 78 and shown as 7.8. The
  // clamp holds table values outside 0–100 within the 0–10 scale.
  g.score = norvane::round_half_away(std::clamp(*s / 10, 0.0, 10.0) * 10) / 10;
  g.tier = "Gama de entrada";
  // The first bound reached wins, so `bounds` must run from high to low, and a score equal to a
  // bound earns that tier. A score below all four keeps the entry tier set above.
  for (int i = 0; i < 4; ++i) {
    if (*s >= bounds[i]) {
      g.tier = kTiers[i];
      break;
    }
  }
  return g;
}
// Lower limits of the four named tiers, in the order of `kTiers`. Processors and graphics cards
// are judged on different scales: a 60 is "Gama media" for a processor but "Gama alta" for a card.
constexpr double kCpuBounds[] = {90, 78, 65, 50};
constexpr double kGpuBounds[] = {75, 55, 40, 28};

// The table and family lookups receive the name as the system gave it; the trimmed form is for
// display. Without a known family `platform` is null.
Json cpu_group(const Json& raw_cpu, const std::string& cpu_name) {
  const Grade g = grade(score_by_name(cpu_score_table(), cpu_name), kCpuBounds);
  const std::optional<std::string> platform = cpu_family(cpu_name);
  return Json{{"name", std::string(norvane::uni_trim_space(cpu_name))},
              {"cores", inventory_member(raw_cpu, "Cores")},
              {"threads", inventory_member(raw_cpu, "Threads")},
              {"base_mhz", inventory_member(raw_cpu, "MaxMHz")},
              {"l2_kb", inventory_member(raw_cpu, "L2")},
              {"l3_kb", inventory_member(raw_cpu, "L3")},
              {"socket", inventory_member(raw_cpu, "Socket")},
              {"platform", platform ? Json(*platform) : Json(nullptr)},
              {"score", g.score},
              {"tier", g.tier}};
}

// Combines the adapters listed by the script with `facts`, which take precedence for the memory
// size and the driver version; the script's values fill in when those are absent. Link width and
// power come from `facts` alone.
Json gpu_group(const Json& raw, const Json& facts) {
  std::vector<Json> kept;
  for (const Json& a : inventory_list(inventory_member(raw, "gpus")))
    if (a.is_object() && norvane::json_truthy(inventory_member(a, "Name"))) kept.push_back(a);
  // A name that is not a string reads as empty, so it matches none of the words below.
  auto name_of = [](const Json& a) {
    const Json n = inventory_member(a, "Name");
    return n.is_string() ? n.get<std::string>() : std::string();
  };
  // A discrete card wins over an integrated adapter listed before it.
  std::optional<std::size_t> primary;
  // The words are ranked and the outer loop walks them, so rank beats list position: with "Intel
  // UHD Graphics" first and an "NVIDIA GeForce" second, the second is chosen. "radeon rx" stands
  // before "radeon" and "arc" before "intel" so that a card is preferred to integrated graphics of
  // the same maker.
  for (const char* word : {"nvidia", "geforce", "radeon rx", "radeon", "arc", "intel"}) {
    for (std::size_t i = 0; i < kept.size() && !primary; ++i)
      if (norvane::uni_lower_text(name_of(kept[i])).find(word) != std::string::npos) primary = i;
    if (primary) break;
  }
  // No known word in any name: the first adapter listed is taken.
  if (!primary && !kept.empty()) primary = 0;
  const std::string primary_name = primary ? name_of(kept[*primary]) : std::string();

  std::optional<double> vram;
  // The total is a byte count, so 12884901888 gives 12.0 GiB. Zero counts as unknown and lets the
  // registry entries below have a say.
  if (const Json total = inventory_member(facts, "vram_total"); total.is_number() && total.get<double>() != 0) {
    vram = total.get<double>() / kGib;
  } else if (primary) {
    const std::vector<Json> entries = inventory_list(inventory_member(raw, "vram"));
    // Searched from the back, so the last registry entry wins when several carry the same
    // description. The description must equal the adapter's name exactly.
    const auto it = std::find_if(entries.rbegin(), entries.rend(), [&](const Json& e) {
      const Json d = inventory_member(e, "D");
      return d.is_string() && d.get_ref<const std::string&>() == primary_name;
    });
    if (it != entries.rend()) {
      const Json m = inventory_member(*it, "M");
      if (m.is_number() && m.get<double>() != 0) vram = m.get<double>() / kGib;
    }
  }
  // The unrounded size goes to the lookup along with the name; rounding happens later and for
  // display only.
  const Grade g = grade(score_by_name(gpu_score_table(), primary_name, vram), kGpuBounds);

  Json driver = nullptr;
  if (norvane::json_truthy(inventory_member(facts, "driver"))) driver = inventory_member(facts, "driver");
  else if (primary) driver = inventory_member(kept[*primary], "Driver");

  Json vram_gb = nullptr;
  if (vram) {
    // Rounds to one decimal by printing and parsing back, so 11.996 turns into "12.0" and then 12.
    // If the text did not parse, the size would stay null.
    double back = 0;
    if (norvane::parse_f64(norvane::format_fixed(*vram, 1), back)) vram_gb = back;
  }
  Json pcie = nullptr;
  // Generation 4 with width 16 reads "PCIe 4.0 x16". A width that is missing or zero leaves the
  // field null.
  if (const Json width = inventory_member(facts, "pcie_width"); is_positive_integer(width))
    pcie = "PCIe " + norvane::dump_compact(inventory_member(facts, "pcie_gen")) + ".0 x" + norvane::dump_compact(width);
  Json power = nullptr;
  // The figure is in thousandths of a watt: 170000 gives 170.
  if (const Json p = inventory_member(facts, "power_default"); p.is_number() && p.get<double>() != 0)
    power = norvane::saturate_i64(norvane::round_half_even(p.get<double>() / 1000));
  Json others = Json::array();
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (!primary || i != *primary) others.push_back(inventory_member(kept[i], "Name"));

  return Json{{"name", primary ? Json(primary_name) : Json(nullptr)},
              {"driver", driver},
              {"driver_date", primary ? inventory_member(kept[*primary], "Date") : Json(nullptr)},
              {"vram_gb", vram_gb},
              {"pcie", pcie},
              {"power_w", power},
              {"others", std::move(others)},
              {"score", g.score},
              {"tier", g.tier}};
}

// Sums up the memory modules and asks `ram_advice` for the score, label and notes. Entries without
// a capacity are dropped first, so they count neither as modules nor towards the speeds.
Json ram_group(const Json& raw, const std::string& cpu_name) {
  std::vector<Json> modules;
  for (const Json& m : inventory_list(inventory_member(raw, "mem")))
    if (m.is_object() && norvane::json_truthy(inventory_member(m, "Cap"))) modules.push_back(m);
  double total = 0;
  for (const Json& m : modules) total += number_or_zero(inventory_member(m, "Cap"));
  // With no module listed, the total the operating system reports stands in; `speed` and `rated`
  // are then null and `modules` is 0.
  if (modules.empty()) total = number_or_zero(inventory_member(inventory_member(raw, "os"), "Ram"));

  std::string type = "RAM";
  if (!modules.empty()) {
    // The first module speaks for all of them. Codes other than 26 and 34 keep the generic "RAM".
    const Json t = inventory_member(modules.front(), "Type");
    if (is_non_negative_integer(t)) {
      const long long v = integer_or_zero(t);
      type = v == 26 ? "DDR4" : v == 34 ? "DDR5" : "RAM";
    }
  }
  // `speed` ends as the slowest module's effective speed and `rated` as the highest rated one. Two
  // modules set to 6000 and 5600 and rated 6400 and 5600 give 5600 and 6400.
  long long speed = 0, rated = 0;
  Json items = Json::array();
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const Json& m = modules[i];
    const Json cfg = inventory_member(m, "Cfg"), spd = inventory_member(m, "Speed");
    // The configured speed is what the module runs at; the rated one when the board hides it.
    const long long effective = is_positive_integer(cfg) ? integer_or_zero(cfg) : integer_or_zero(spd);
    // The first module sets the starting value; taking the minimum from the initial 0 would always
    // yield 0.
    speed = i == 0 ? effective : std::min(speed, effective);
    rated = std::max(rated, integer_or_zero(spd));
    // Each capacity is a byte count: 17179869184 is shown as 16.
    const Json cap = inventory_member(m, "Cap");
    items.push_back(Json{{"slot", inventory_member(m, "Slot")},
                         {"gb", cap.is_number() ? whole_gib(cap.get<double>()) : 0},
                         {"speed", cfg},
                         {"rated", spd},
                         {"maker", inventory_member(m, "Maker")},
                         {"part", inventory_member(m, "Part")}});
  }
  // Tells whether any module was listed. It decides between real figures and null, both in the
  // result and in what the advice is given.
  const bool read = !modules.empty();
  const long long count = static_cast<long long>(modules.size());
  // A speed of 0 means none was reported and is passed as nothing, as is an empty processor name,
  // so the advice does not treat either as a real value.
  const Json advice = ram_advice(total / kGib, type, read && speed != 0 ? std::optional<long long>(speed) : std::nullopt,
                                 read ? std::optional<long long>(count) : std::nullopt,
                                 cpu_name.empty() ? std::nullopt : std::optional<std::string>(cpu_name));
  return Json{{"gb", whole_gib(total)},
              {"type", type},
              {"speed", read ? Json(speed) : Json(nullptr)},
              {"rated", read ? Json(rated) : Json(nullptr)},
              {"modules", count},
              {"slots", inventory_member(raw, "slots")},
              {"items", std::move(items)},
              {"score", inventory_member(advice, "score")},
              {"label", inventory_member(advice, "label")},
              {"notes", inventory_member(advice, "items")}};
}

// Merges the script's board data with values read here from the registry and the firmware, so part
// of the result describes the running machine whatever `raw` holds.
Json board_group(const Json& raw, const Json& facts) {
  const Json board = inventory_member(raw, "board");
  auto cleaned = [](const Json& v) {
    const std::optional<std::string> t = clean_smbios_text(v);
    return t ? Json(*t) : Json(nullptr);
  };
  Json tpm = nullptr;
  const Json raw_tpm = inventory_member(raw, "tpm");
  // Without a usable specification text the whole `tpm` member stays null.
  if (const std::optional<std::string> spec = clean_smbios_text(inventory_member(raw_tpm, "Spec"))) {
    // The specification is a comma-separated list whose first part is the version: "2.0, 0, 1.59"
    // gives "2.0", and a text without a comma is kept whole. Anything but an explicit false counts
    // as on, null included.
    tpm = Json{{"spec", norvane::trim_space(spec->substr(0, spec->find(',')))}, {"on", inventory_member(raw_tpm, "On") != false}};
  }
  // Windows can report the firmware's virtualization flag as false while a hypervisor is running,
  // so a present hypervisor is checked first and shown as "hv"; otherwise the flag itself is
  // passed on.
  const Json virt = inventory_member(raw, "virt");
  Json rebar = nullptr;
  const Json bar1 = inventory_member(facts, "bar1_total"), vram = inventory_member(facts, "vram_total");
  // Resizable BAR is taken as active when the BAR1 window covers at least 90 % of the video
  // memory. With 12 GiB of memory a 256 MiB window gives false and a 12 GiB one true. Without both
  // figures the answer stays null, meaning unknown.
  if (bar1.is_number() && vram.is_number() && vram.get<double>() > 0) rebar = bar1.get<double>() >= 0.9 * vram.get<double>();
  const std::optional<std::string> firmware = norvane::firmware_type();
  return Json{{"maker", inventory_member(board, "Maker")},
              {"product", inventory_member(board, "Product")},
              {"bios", inventory_member(board, "Bios")},
              {"bios_date", inventory_member(board, "BiosDate")},
              {"bios_maker", cleaned(inventory_member(board, "BiosMaker"))},
              {"board_rev", cleaned(inventory_member(board, "BoardVer"))},
              {"firmware", firmware ? Json(*firmware) : Json(nullptr)},
              {"secure_boot", secure_boot_state(norvane::reg_get_value("HKLM", kSecureBootKey, "UEFISecureBootEnabled"))},
              {"tpm", std::move(tpm)},
              {"ucode", microcode_text(norvane::reg_get_value("HKLM", kProcessorKey, "Update Revision"))},
              {"virt", inventory_member(virt, "Hv") == true ? Json("hv") : inventory_member(virt, "Fw")},
              {"rebar", rebar}};
}

// Reads four bytes, lowest first: 29 01 00 00 gives 0x129. The caller must make sure that `at + 4`
// does not pass the end. Each byte is widened before its shift, since shifting the promoted signed
// int by 24 could reach the sign bit.
std::uint32_t word_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

// The string is built on the first call and then shared, so the reference stays valid for later
// callers.
const std::string& inventory_script() {
  static const std::string script(kScript);
  return script;
}

// Gives the trimmed text, or nothing when it is not a string, is blank, or is the "Default string"
// filler that boards carry in unset fields, whatever its case.
std::optional<std::string> clean_smbios_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string text(norvane::uni_trim_space(value.get_ref<const std::string&>()));
  if (text.empty() || norvane::iequals_ascii(text, "default string")) return std::nullopt;
  return text;
}

// Turns the registry's processor revision into text such as "0x129". The bytes 00 00 00 00 29 01
// 00 00 have 0x129 in the high word, and that word is used; when it is zero the low word is.
// Binary values of 4 to 7 bytes hold the low word alone. Shorter ones, other registry types and a
// zero revision give null.
Json microcode_text(const std::optional<norvane::RegValue>& value) {
  std::uint64_t revision = 0;
  if (!value) return nullptr;
  if (const auto* bin = std::get_if<norvane::RegBinary>(&*value)) {
    // The revision sits in the high word of the 64-bit value; older processors keep it low.
    if (bin->bytes.size() >= 8) revision = word_at(bin->bytes, 4) != 0 ? word_at(bin->bytes, 4) : word_at(bin->bytes, 0);
    else if (bin->bytes.size() >= 4) revision = word_at(bin->bytes, 0);
  } else if (const auto* q = std::get_if<norvane::RegQword>(&*value)) {
    // The same choice between high and low word as for the binary form.
    revision = (q->value >> 32) != 0 ? q->value >> 32 : q->value & 0xFFFFFFFFu;
  }
  if (revision == 0) return nullptr;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  // Takes the lowest hex digit first and puts each new one in front, stopping when nothing is
  // left, so there are no leading zeros. The zero check above guarantees at least one digit.
  for (; revision != 0; revision >>= 4) digits.insert(digits.begin(), kHex[revision & 15]);
  return "0x" + digits;
}

// Three answers: true for 1, false for any other number, and null when the value is absent or of
// another type, so "unknown" is not shown as "off".
Json secure_boot_state(const std::optional<norvane::RegValue>& value) {
  if (!value) return nullptr;
  if (const auto* d = std::get_if<norvane::RegDword>(&*value)) return d->value == 1;
  if (const auto* q = std::get_if<norvane::RegQword>(&*value)) return q->value == 1;
  return nullptr;
}

// Blocks the caller while the script runs, with `kScriptTimeoutSecs` as its limit. The shaping is
// a separate function, so an answer obtained earlier can be turned into an inventory without
// running PowerShell.
Json collect_pc_inventory(const Json& config, const Json& gpu_facts, const Json& bench_results) {
  return pc_inventory_from_raw(norvane::run_powershell(inventory_script(), kScriptTimeoutSecs), config, gpu_facts,
                               bench_results);
}

Json pc_inventory_from_raw(const std::optional<Json>& answer, const Json& config, const Json& gpu_facts,
                           const Json& bench_results) {
  // A failed script and an answer that is not an object both continue as an empty object, so the
  // groups that do not depend on the script are still filled.
  const Json raw = answer && answer->is_object() ? *answer : Json::object();
  const Json os = inventory_member(raw, "os"), raw_cpu = inventory_member(raw, "cpu");
  const Json name = inventory_member(raw_cpu, "Name");
  // A name that is not a string becomes empty, which `ram_group` passes on as no processor name.
  const std::string cpu_name = name.is_string() ? name.get<std::string>() : std::string();
  const double now = norvane::now_unix_secs();
  // `gpu_facts` goes to two groups: the card itself, and the board, which needs the memory figures
  // for its `rebar` member. A time that is not finite is written as null because JSON has no form
  // for it.
  return Json{{"pc", Json{{"name", inventory_member(os, "PC")}, {"maker", inventory_member(os, "Maker")}, {"model", inventory_member(os, "Model")}}},
              {"os", Json{{"caption", inventory_member(os, "Caption")},
                          {"display", inventory_member(os, "Display")},
                          {"build", inventory_member(os, "Build")},
                          {"version", inventory_member(os, "Version")},
                          {"boot", inventory_member(os, "Boot")}}},
              {"cpu", cpu_group(raw_cpu, cpu_name)},
              {"gpu", gpu_group(raw, gpu_facts)},
              {"ram", ram_group(raw, cpu_name)},
              {"board", board_group(raw, gpu_facts)},
              {"disks", build_inventory_disks(inventory_member(raw, "disks"), inventory_member(raw, "vols"), bench_results)},
              {"monitors", build_inventory_monitors()},
              {"net", build_inventory_net(inventory_member(raw, "net"))},
              {"cod", find_games_and_launchers(config)},
              {"time", std::isfinite(now) ? Json(now) : Json(nullptr)}};
}

}  // namespace tervalune
