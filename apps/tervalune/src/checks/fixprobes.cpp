// The probes and appliers of the fixes.
#include "checks/fixprobes.h"

#include <filesystem>
#include <regex>

#include "base/games.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace {

namespace fs = std::filesystem;


// Runs the script without the user's profile, so nothing a profile prints can mix into the lines
// the parsers below read. Callers look at the exit code first and read the text only when it is 0,
// or as an error message.
norvane::CommandOutput powershell(const std::string& script, unsigned timeout) {
  return norvane::run_capture(norvane::system_tool("powershell"), {"-NoProfile", "-Command", script}, timeout);
}

// The text's lines, a "\r" before each "\n" dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the given text, so it must outlive them. Empty lines are kept but a final
  // newline adds none: "a\r\n\nb\n" gives "a", "" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // The last line may lack a newline. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A registry value's text: strings as they are, other types their JSON text.
std::optional<std::string> value_text(const std::string& key, const char* name) {
  // An absent value gives nullopt, which keeps it apart from a stored "0"; the adapter scan relies
  // on that difference.
  const auto v = norvane::reg_get_value("HKLM", key, name);
  if (!v) return std::nullopt;
  if (const auto* s = std::get_if<norvane::RegSz>(&*v)) return s->text;
  if (const auto* e = std::get_if<norvane::RegExpandSz>(&*v)) return e->text;
  return norvane::dump_compact(norvane::reg_value_to_json(*v));
}

std::string normalised_folder(std::string_view path) {
  std::string p = norvane::trim_space(path);
  while (!p.empty() && p.back() == '\\') p.pop_back();
  return norvane::ascii_lower(p);
}

// Looks at the link itself rather than its target, so a link whose target is gone still counts.
// Errors come back as false instead of an exception.
bool exists(const std::string& path) {
  std::error_code ec;
  (void)fs::symlink_status(norvane::path_from_utf8(path), ec);
  return !ec;
}

// Drops empty and missing paths, and keeps the first spelling when two differ only in ASCII letter
// case.
void push_unique_path_ci(std::vector<std::string>& list, const std::string& path) {
  if (path.empty() || !exists(path)) return;
  for (const auto& p : list)
    if (norvane::iequals_ascii(p, path)) return;
  list.push_back(path);
}

// The install folders HKLM's uninstall entries name (only an administrator can write those).
std::vector<std::string> machine_install_locations() {
  std::vector<std::string> out;
  // 32-bit installers on 64-bit Windows register under WOW6432Node, so both branches have to be
  // read.
  for (const char* root : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                           "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}) {
    for (const auto& sub : norvane::reg_enum_subkeys("HKLM", root)) {
      const auto v = norvane::reg_get_value("HKLM", std::string(root) + "\\" + sub, "InstallLocation");
      if (v && std::holds_alternative<norvane::RegSz>(*v)) out.push_back(std::get<norvane::RegSz>(*v).text);
      else if (v && std::holds_alternative<norvane::RegExpandSz>(*v)) out.push_back(std::get<norvane::RegExpandSz>(*v).text);
    }
  }
  return out;
}

// A game folder of the review counts when it directly holds a known game executable or when an
// uninstall entry of the machine names it: the review's folders may come from the user's own
// (HKCU) uninstall entries, which any program can write, and an elevated fix must not exclude
// such a folder from scanning on their word alone.
bool trusted_game_folder(const std::string& folder, const Json& config, const std::vector<std::string>& machine) {
  // An empty InstallLocation is skipped, since it would otherwise equal a folder that normalises
  // to nothing.
  for (const auto& loc : machine)
    if (!normalised_folder(loc).empty() && normalised_folder(loc) == normalised_folder(folder)) return true;
  std::error_code ec;
  // Only direct children are looked at. A folder that cannot be opened, or a step that fails, sets
  // ec and ends the loop, so the folder does not count.
  for (fs::directory_iterator it(norvane::path_from_utf8(folder), ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code per entry: one unreadable file is skipped without ending the walk
    // through ec.
    std::error_code fe;
    if (!it->is_regular_file(fe)) continue;
    if (is_game_exe(norvane::ascii_lower(norvane::path_to_utf8(it->path().filename())), config)) return true;
  }
  return false;
}

// The shader caches the exclusion fix adds, below LOCALAPPDATA.
constexpr const char* kShaderCaches[] = {"Activision", "NVIDIA\\DXCache", "NVIDIA\\GLCache", "D3DSCache", "AMD\\DxCache"};

}  // namespace

// Returns the first readable value on a line labelled as mains power, in English or Spanish
// because powercfg prints in the system's language. The label is needed because the battery line
// carries a 0x value too. "Current AC Power Setting Index: 0x00000001" gives 1.
std::optional<std::uint32_t> parse_powercfg_ac_index(std::string_view text) {
  for (const std::string_view line : lines_of(text)) {
    const std::string lower = norvane::ascii_lower(line);
    if (lower.find("ca actual") == std::string::npos && lower.find("ac power setting index") == std::string::npos &&
        lower.find("corriente alterna") == std::string::npos)
      continue;
    const size_t at = line.find("0x");
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + 2);
    // Cuts at a second prefix, so that its leading 0 is not read as a digit of the first number:
    // "0x10x2" gives 1, not 16.
    rest = rest.substr(0, rest.find("0x"));
    size_t n = 0;
    while (n < rest.size() && is_hex(rest[n])) ++n;
    // stoull throws on no digits and on overflow; 1 to 16 hex digits always fit 64 bits, so
    // neither can happen below.
    if (n == 0 || n > 16) continue;
    const unsigned long long v = std::stoull(std::string(rest.substr(0, n)), nullptr, 16);
    // A wider value is refused rather than truncated: 0x100000001 would otherwise come out as 1.
    if (v > 0xFFFFFFFFULL) continue;
    return static_cast<std::uint32_t>(v);
  }
  return std::nullopt;
}

// Reads the active plan. A failed powercfg run and output without a mains value both give nullopt,
// so callers cannot tell them apart.
std::optional<std::uint32_t> query_plan_setting(const FixPlanValue& setting) {
  const auto out =
      norvane::run_capture(norvane::system_tool("powercfg"), {"/query", "SCHEME_CURRENT", setting.sub, setting.setting}, 10);
  if (out.code != 0) return std::nullopt;
  return parse_powercfg_ac_index(out.text);
}

// Needs the "wifi_power" fix to have at least one plan value, with the one to query in first
// place.
std::optional<std::uint32_t> query_wifi_power_saving() { return query_plan_setting(check_fix("wifi_power").plan.front()); }

// Takes the first GUID of each line, lower-cased, and ignores the words around it, so the output's
// language does not matter. Lines without a GUID add nothing.
std::vector<std::string> parse_power_plan_list(std::string_view text) {
  static const std::regex guid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}",
                               std::regex::icase | std::regex::optimize);
  std::vector<std::string> plans;
  for (const std::string_view line : lines_of(text)) {
    std::match_results<std::string_view::const_iterator> m;
    if (std::regex_search(line.begin(), line.end(), m, guid)) plans.push_back(norvane::ascii_lower(m.str()));
  }
  return plans;
}

// An empty list can mean that powercfg failed as well as that it listed no plan.
std::vector<std::string> power_plans() {
  const auto out = norvane::run_capture(norvane::system_tool("powercfg"), {"/list"}, 20);
  if (out.code != 0) return {};
  return parse_power_plan_list(out.text);
}

// The array is static, so the span stays valid for the whole run. Adding a name here makes the
// adapter scan report it whenever it is present and not "0".
std::span<const char* const> nic_power_properties() {
  static constexpr const char* kProperties[] = {"EEELinkAdvertisement", "*EEE",          "EEE",
                                                "AdvancedEEE",          "EnableGreenEthernet", "GigaLite",
                                                "PowerSavingMode",      "UltraLowPowerMode", "AutoPowerSaveModeEnabled",
                                                "ReduceSpeedOnPowerDown"};
  return kProperties;
}

// Expects class|name|key|value. "Display|Card|K|0" gives "Card (GPU)", key K and not supported; a
// name containing a bar makes five fields and the line is dropped.
std::optional<MsiDevice> parse_msi_line(std::string_view line) {
  const std::string trimmed = norvane::trim_space(line);
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t bar = trimmed.find('|', start);
    fields.push_back(trimmed.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (fields.size() != 4) return std::nullopt;
  const std::string kind = fields[0] == "Display" ? "GPU" : "Red";  // the first field as printed
  return MsiDevice{norvane::trim_space(fields[1]) + " (" + kind + ")", norvane::trim_space(fields[2]),
                   norvane::trim_space(fields[3]) == std::to_string(kMsiSupportedOn)};
}

std::vector<MsiDevice> list_msi_devices() {
  // Devices without the interrupt key are left out, while a key without the value counts as 0.
  // Substring(6) strips the leading "HKLM:\", leaving the path below the hive. The printed field
  // order must match what parse_msi_line expects.
  static const std::string kScript =
      std::string("Get-PnpDevice -Status OK -Class Display,Net -ErrorAction SilentlyContinue | "
                  "Where-Object { $_.InstanceId -like 'PCI\\*' } | ForEach-Object { "
                  "$k = 'HKLM:\\SYSTEM\\CurrentControlSet\\Enum\\' + $_.InstanceId + "
                  "'\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties'; "
                  "if (Test-Path $k) { $v = (Get-ItemProperty -Path $k -Name ") +
      kMsiSupportedValue + " -ErrorAction SilentlyContinue)." + kMsiSupportedValue +
      "; if ($null -eq $v) { $v = 0 }; $_.Class + '|' + $_.FriendlyName + '|' + $k.Substring(6) + '|' + $v } }";
  const auto out = powershell(kScript, 10);
  if (out.code != 0) return {};
  std::vector<MsiDevice> devices;
  for (const auto line : lines_of(out.text))
    if (auto d = parse_msi_line(line)) devices.push_back(std::move(*d));
  return devices;
}

// Splits at the first bar only, so an adapter name may contain bars: "{AB}|LAN|2" gives "{ab}" and
// "LAN|2". That is why the script prints the GUID first. A line with no GUID before the bar is
// refused.
std::optional<std::pair<std::string, std::string>> parse_adapter_line(std::string_view line) {
  const std::string trimmed = norvane::trim_space(line);
  const size_t bar = trimmed.find('|');
  if (bar == std::string::npos || bar == 0) return std::nullopt;
  return std::pair{norvane::ascii_lower(norvane::trim_space(trimmed.substr(0, bar))),
                   norvane::trim_space(trimmed.substr(bar + 1))};
}

// Joins two sources by interface GUID: PowerShell names the physical adapters that are up, and the
// class key's numbered subkeys hold their driver settings. A failed script or no active adapter
// gives an empty scan.
NetAdapterScan read_net_adapter_props() {
  const auto out = powershell(
      "Get-NetAdapter -Physical -ErrorAction SilentlyContinue | Where-Object { $_.Status -eq 'Up' } | "
      "ForEach-Object { $_.InterfaceGuid + '|' + $_.Name }",
      8);
  NetAdapterScan scan;
  if (out.code != 0) return scan;
  std::vector<std::pair<std::string, std::string>> adapters;
  for (const auto line : lines_of(out.text))
    if (auto a = parse_adapter_line(line)) adapters.push_back(std::move(*a));
  if (adapters.empty()) return scan;
  for (int i = 0; i < 40; ++i) {
    std::string index = std::to_string(i);
    // The subkeys have four-digit names, so 7 becomes "0007". Gaps in the numbering do no harm,
    // because an index without a NetCfgInstanceId is skipped.
    index.insert(0, 4 - index.size(), '0');
    const std::string key = std::string(kNetClassKey) + "\\" + index;
    const auto id = norvane::reg_get_value("HKLM", key, "NetCfgInstanceId");
    std::string guid;
    if (id && std::holds_alternative<norvane::RegSz>(*id)) guid = std::get<norvane::RegSz>(*id).text;
    else if (id && std::holds_alternative<norvane::RegExpandSz>(*id)) guid = std::get<norvane::RegExpandSz>(*id).text;
    else continue;
    guid = norvane::ascii_lower(guid);
    const auto owner = std::find_if(adapters.begin(), adapters.end(), [&](const auto& a) { return a.first == guid; });
    if (owner == adapters.end()) continue;
    scan.adapters.push_back(owner->second);
    for (const char* prop : nic_power_properties()) {
      const auto text = value_text(key, prop);
      // A property the driver does not have is left alone. Each tweak keeps the present value
      // beside the wanted one.
      if (text && *text != "0") scan.tweaks.push_back({owner->second, key, prop, *text, "0"});
    }
    // *RSS goes the other way from the power properties: it is reported when it is "0", and the
    // wanted value is "1".
    if (const auto rss = value_text(key, "*RSS"); rss && *rss == "0")
      scan.tweaks.push_back({owner->second, key, "*RSS", *rss, "1"});
  }
  return scan;
}

// A folder is covered by itself or by a parent. The backslash test keeps "c:\games" from covering
// "c:\games2", while "c:\games\cod" passes because its character 8 is a backslash.
bool exclusion_covers(std::string_view exclusion, std::string_view folder) {
  const std::string e = normalised_folder(exclusion), f = normalised_folder(folder);
  return f == e || (f.size() > e.size() && f.starts_with(e) && f[e.size()] == '\\');
}

// Returns nullopt only when Defender's exclusions could not be read. Otherwise folders holds the
// existing candidates and missing the ones no exclusion covers.
std::optional<ExclusionScan> find_game_shader_caches(const Json& review_info, const Json& config) {
  ExclusionScan scan;
  const Json* installs = review_info.is_object() && review_info.contains("installs") ? &review_info["installs"] : nullptr;
  // The shape is checked step by step because the review may lack any of these parts; the shader
  // caches below are still scanned then.
  if (installs && installs->is_object() && installs->contains("cod") && (*installs)["cod"].is_array()) {
    // Read once before the loop, since it walks both uninstall branches of the registry.
    const auto machine = machine_install_locations();
    for (const auto& entry : (*installs)["cod"]) {
      const std::string path = norvane::json_str(entry, "path");
      if (path.empty() || !exists(path)) continue;
      if (!trusted_game_folder(path, config, machine)) {
        norvane::log_line("Defender: carpeta de juego sin ejecutable conocido ni instalación del equipo, no se excluye: " + path);
        continue;
      }
      push_unique_path_ci(scan.folders, path);
    }
  }
  if (const auto local = norvane::env_var("LOCALAPPDATA")) {
    for (const char* sub : kShaderCaches) push_unique_path_ci(scan.folders, norvane::join_subfolders(*local, sub));
  }
  if (scan.folders.empty()) return scan;
  // The explicit exit 1 matters: a swallowed error would look like an empty exclusion list, and
  // every folder would be reported as missing.
  const auto out = powershell("try { (Get-MpPreference -ErrorAction Stop).ExclusionPath | Where-Object { $_ } } catch { exit 1 }", 8);
  if (out.code != 0) return std::nullopt;
  std::vector<std::string> exclusions;
  for (const auto line : lines_of(out.text)) {
    const std::string t = norvane::trim_space(line);
    if (!t.empty()) exclusions.push_back(t);
  }
  for (const auto& folder : scan.folders) {
    const bool covered = std::any_of(exclusions.begin(), exclusions.end(), [&](const std::string& e) { return exclusion_covers(e, folder); });
    if (!covered) scan.missing.push_back(folder);
  }
  return scan;
}

// Decides from the path itself, by the same rules the scan uses: a known shader cache below
// LOCALAPPDATA, or a game folder that passes trusted_game_folder. The cache comparison is textual,
// so a cache that no longer exists still matches.
bool exclusion_the_fix_adds(std::string_view path, const Json& config) {
  const std::string wanted = normalised_folder(path);
  if (wanted.empty()) return false;
  if (const auto local = norvane::env_var("LOCALAPPDATA"))
    for (const char* sub : kShaderCaches)
      if (normalised_folder(norvane::join_subfolders(*local, sub)) == wanted) return true;
  return trusted_game_folder(std::string(path), config, machine_install_locations());
}

// Goes in order and stops at the first failure, returning an error that names that folder.
// Exclusions added before it stay in place.
std::expected<std::vector<std::string>, std::string> add_defender_exclusions(const std::vector<std::string>& folders) {
  std::vector<std::string> added;
  for (const auto& folder : folders) {
    // ErrorAction Stop turns a refused exclusion into a terminating error, which the exit code
    // then shows. The path goes through powershell_quote because it sits inside a single-quoted
    // literal.
    const auto out = powershell("Add-MpPreference -ExclusionPath '" + norvane::powershell_quote(folder) + "' -ErrorAction Stop", 10);
    if (out.code != 0) return std::unexpected("No se pudo excluir " + folder + ": " + norvane::trim_space(out.text));
    norvane::log_line("Defender: carpeta excluida del análisis: " + folder);
    added.push_back(folder);
  }
  return added;
}

}  // namespace tervalune
