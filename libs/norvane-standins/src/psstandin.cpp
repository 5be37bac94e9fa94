// The PowerShell stand-in: devices, interfaces and Defender exclusions.
#include "norvane-standins/psstandin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/pcfacts.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/text.h"
#include "norvane-standins/dnsstandin.h"
#include "norvane-standins/powercfgstandin.h"
#include "norvane-standins/svcstandin.h"

namespace norvane {
namespace {

constexpr std::size_t kMaxScripts = 200;
// The network class key; drivers sit below it in subkeys numbered 0000, 0001 and so on.
constexpr const char* kNetClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";
// Appended to a device's Enum key both when the registry is filled and when devices are listed;
// the two must agree or the listing finds no device.
constexpr const char* kMsiTail = "\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties";

// Held over load, change and save, so that no change is lost between threads. Being recursive, it
// lets a thread that already holds it enter these functions again without blocking itself.
std::recursive_mutex g_lock;

fs::path state_file() { return data_dir() / "powershell_estado.json"; }

// Sorted because a directory is read in no fixed order, and the device and adapter lists should
// come out the same each time. A missing directory gives an empty list instead of an exception.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// System files of this kind end in a line break, which would spoil the comparisons with "up" or
// "Battery"; an unreadable file reads as empty.
std::string read_small(const fs::path& p) {
  auto bytes = read_file_bytes(p);
  return bytes ? trim_space(*bytes) : std::string();
}

// An interface GUID made from the interface's name, the same on every start.
std::string guid_for(std::string_view name) {
  // Each byte is XORed in and the result multiplied, wrapping at 64 bits. fill_registry finds an
  // adapter's driver key by this GUID, so other constants would give the adapter a second key once
  // the state is built anew.
  std::uint64_t h = 1469598103934665603ULL;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  char buf[48];
  // The 128 bits of the GUID are cut from the 64-bit hash, so some groups repeat the same bits.
  // The text has 38 characters and fits the buffer with its end mark.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(h >> 32),
                static_cast<unsigned>((h >> 16) & 0xFFFF), static_cast<unsigned>(h & 0xFFFF),
                static_cast<unsigned>((h >> 48) & 0xFFFF), static_cast<unsigned long long>(h & 0xFFFFFFFFFFFFULL));
  return buf;
}

// The PCI display and network devices and the interfaces that are up, as this system has them.
Json state_from_system() {
  Json devices = Json::array();
  for (const auto& dir : names_in("/sys/bus/pci/devices")) {
    const fs::path base = fs::path("/sys/bus/pci/devices") / dir;
    const std::string cls = read_small(base / "class");
    // The first byte of a PCI class code is the base class: 03 for display, 02 for network. A
    // class of 0x030000 therefore counts as a display device.
    const bool display = cls.starts_with("0x03"), net = cls.starts_with("0x02");
    if (!display && !net) continue;
    std::string ven = ascii_lower(read_small(base / "vendor")), dev = ascii_lower(read_small(base / "device"));
    if (ven.starts_with("0x")) ven.erase(0, 2);
    if (dev.starts_with("0x")) dev.erase(0, 2);
    // Colons and dots become underscores: slot 0000:01:00.0 of vendor 0x1234 and device 0x5678
    // gives the instance PCI\VEN_1234&DEV_5678\0000_01_00_0. The slot keeps two equal cards apart.
    std::string slot = dir;
    for (char& c : slot)
      if (c == ':' || c == '.') c = '_';
    devices.push_back(Json{{"class", display ? "Display" : "Net"},
                           {"name", std::string(display ? "Controlador de pantalla PCI " : "Controlador de red PCI ") + dir},
                           {"instance", "PCI\\VEN_" + ven + "&DEV_" + dev + "\\" + slot}});
  }
  Json adapters = Json::array();
  for (const auto& name : names_in("/sys/class/net")) {
    // Loopback is left out, and so is every interface whose state is anything but exactly "up",
    // including "unknown".
    if (name == "lo" || read_small(fs::path("/sys/class/net") / name / "operstate") != "up") continue;
    adapters.push_back(Json{{"name", name}, {"guid", guid_for(name)}});
  }
  return Json{{"devices", devices}, {"adapters", adapters}, {"exclusions", Json::array()},
              {"defender_readable", true}, {"scripts", Json::array()}};
}

// The class GUID Plug and Play keeps in a device's key, for the two classes the stand-in lists.
const char* class_guid(std::string_view device_class) {
  if (device_class == "Display") return "{4d36e968-e325-11ce-bfc1-08002be10318}";
  if (device_class == "Net") return "{4d36e972-e325-11ce-bfc1-08002be10318}";
  return nullptr;
}

// Every device gets its class and its interrupt key and every adapter a driver key in the
// registry stand-in, once; values already there are kept.
void fill_registry(const Json& state) {
  // The state is const here, and [] on a const object does not add a missing key, so a state
  // handed in must already have both "devices" and "adapters".
  for (const auto& d : state["devices"]) {
    const std::string device = "SYSTEM\\CurrentControlSet\\Enum\\" + json_str(d, "instance");
    const std::string key = device + kMsiTail;
    if (!reg_key_exists("HKLM", key)) (void)reg_set_value("HKLM", key, "MSISupported", RegDword{0});
    // ClassGUID decides for both values: when it is there, Class is not written either.
    if (const char* guid = class_guid(json_str(d, "class")); guid && !reg_get_value("HKLM", device, "ClassGUID")) {
      (void)reg_set_value("HKLM", device, "Class", RegSz{json_str(d, "class")});
      (void)reg_set_value("HKLM", device, "ClassGUID", RegSz{guid});
    }
  }
  for (const auto& a : state["adapters"]) {
    const std::string guid = json_str(a, "guid");
    int free_index = -1;
    bool found = false;
    // Looks through 0000 to 0039 for the adapter's own key and remembers the first number without
    // an id on the way. With another adapter in 0000, nothing in 0001 and this one in 0002, it is
    // found and 0001 stays unused.
    for (int i = 0; i < 40 && !found; ++i) {
      char sub[16];
      std::snprintf(sub, sizeof sub, "%04d", i);
      const std::string key = std::string(kNetClass) + "\\" + sub;
      const auto id = reg_get_value("HKLM", key, "NetCfgInstanceId");
      if (id && std::holds_alternative<RegSz>(*id) && iequals_ascii(std::get<RegSz>(*id).text, guid)) found = true;
      else if (!id && free_index < 0) free_index = i;
    }
    // An adapter that already has its key is left as it is; with all 40 numbers taken it gets
    // none.
    if (found || free_index < 0) continue;
    char sub[16];
    std::snprintf(sub, sizeof sub, "%04d", free_index);
    const std::string key = std::string(kNetClass) + "\\" + sub;
    (void)reg_set_value("HKLM", key, "NetCfgInstanceId", RegSz{guid});
    (void)reg_set_value("HKLM", key, "DriverDesc", RegSz{json_str(a, "name")});
    (void)reg_set_value("HKLM", key, "*EEE", RegSz{"1"});
    (void)reg_set_value("HKLM", key, "*RSS", RegSz{"1"});
  }
}

// A readable file is taken as it stands, without a new scan, so hardware added later does not
// appear in it. Only a missing or damaged file leads to the scan, the registry entries and the
// first save.
Json load_state() {
  auto v = read_json_file(state_file());
  if (v && v->is_object()) return *v;
  Json fresh = state_from_system();
  fill_registry(fresh);
  (void)save_json_atomic(state_file(), fresh);
  return fresh;
}

// Creates the member, or replaces one of another type, with an empty array. The result refers into
// the object, so what is added through it is saved with the state.
Json& array_member(Json& obj, const char* key) {
  if (!obj[key].is_array()) obj[key] = Json::array();
  return obj[key];
}

// Makes spellings of one folder comparable: "C:\Games\" and " c:\games" both become "c:\games".
// Used for comparing only; the list keeps the path as it was given.
std::string normalised(std::string_view path) {
  std::string p = ascii_lower(trim_space(path));
  while (!p.empty() && p.back() == '\\') p.pop_back();
  return p;
}

// A plain, case-sensitive text search. It also matches inside longer names, which is one reason
// the order of the tests in answer matters.
bool contains(std::string_view script, std::string_view cmdlet) { return script.find(cmdlet) != std::string_view::npos; }

// System Restore: the points the stand-in keeps ({desc, time}), newest last. "restore_fail" makes
// the creation fail with that text, "restore_silent" makes it print nothing.
CommandOutput restore_point_answer(Json& state, std::string_view script) {
  Json& points = array_member(state, "restore_points");
  if (contains(script, "Checkpoint-Computer")) {
    // Silence is tested before failure and wins if both are set. Neither case adds a restore
    // point.
    if (json_bool(state, "restore_silent")) return CommandOutput{0, ""};
    // The failure travels in the JSON with exit code 0, so a caller has to read "ok" and cannot
    // rely on the exit code.
    if (const std::string fail = json_str(state, "restore_fail"); !fail.empty())
      return CommandOutput{0, dump_compact(Json{{"ok", false}, {"err", fail}}) + "\r\n"};
    std::string desc = powershell_literal_after(script, "-Description").value_or("");
    points.push_back(Json{{"desc", desc}, {"time", now_unix_secs()}});
    return CommandOutput{0, "{\"ok\":true}\r\n"};
  }
  if (points.empty() || !points.back().is_object()) return CommandOutput{0, "{}\r\n"};
  const Json& last = points.back();
  // A point without a usable time counts as made now, which gives an age of 0 minutes.
  const double at = last.contains("time") && last["time"].is_number() ? last["time"].get<double>() : now_unix_secs();
  // Seconds to whole minutes, halves rounded away from zero: 90 seconds are 1.5 and become 2.
  const long long age = std::llround((now_unix_secs() - at) / 60.0);
  return CommandOutput{0, dump_compact(Json{{"when", format_local_time(at, "%Y-%m-%d %H:%M")},
                                           {"age_min", age},
                                           {"desc", json_str(last, "desc")}}) +
                              "\r\n"};
}

// The letters of the facts script's "$letters = @('C','D')" line.
std::vector<std::string> letters_in(std::string_view script) {
  std::vector<std::string> letters;
  const auto at = script.find("$letters = @(");
  if (at == std::string_view::npos) return letters;
  const auto end = script.find(')', at);
  const std::string_view list = script.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  for (std::size_t i = 0; i + 2 < list.size(); ++i)
    if (list[i] == '\'' && list[i + 2] == '\'') letters.emplace_back(1, list[i + 1]);
  return letters;
}

// The first matching branch answers, so moving a test changes which answer a script gets when it
// names several cmdlets. Branches change the state in place, and nothing returned means the script
// is not known here.
std::optional<CommandOutput> answer(Json& state, std::string_view script) {
  // Before the Get-NetAdapter answer: the DNS adapter script names that cmdlet too.
  if (auto out = dns_stand_in_script_answer(state, script)) return out;
  if (contains(script, "Checkpoint-Computer") || contains(script, "Get-ComputerRestorePoint"))
    return restore_point_answer(state, script);
  // Only recorded: the stand-in keeps no Delivery Optimization cache.
  if (contains(script, "Delete-DeliveryOptimizationCache")) return CommandOutput{0, ""};
  // Services and Start-menu apps come from the services stand-in's table.
  if (auto out = service_stand_in_script_answer(script)) return out;
  // The system checks' facts script, read from the system's own files for the drive letters it
  // names.
  if (contains(script, "Confirm-SecureBootUEFI")) return CommandOutput{0, dump_compact(system_check_facts("/", letters_in(script)))};
  // The PC inventory: the same groups, read from the system's own files.
  if (contains(script, "Get-StorageReliabilityCounter")) return CommandOutput{0, dump_compact(inventory_facts("/"))};
  // The battery test: the system's power-supply list.
  if (contains(script, "Win32_Battery")) {
    // One supply of type "Battery" is enough; mains adapters appear in the same directory with
    // another type.
    bool battery = false;
    for (const auto& name : names_in("/sys/class/power_supply"))
      battery = battery || read_small(fs::path("/sys/class/power_supply") / name / "type") == "Battery";
    return CommandOutput{0, dump_compact(Json{{"bat", battery}})};
  }
  // Store apps: the installed package names ("store_packages", none at first). The removal
  // pipeline ends well also when the package is not there, as Windows' own does.
  if (contains(script, "Remove-AppxPackage")) {
    const auto name = powershell_literal_after(script, "-Name");
    if (!name) return CommandOutput{1, "No se indicó el paquete.\r\n"};
    Json& installed = array_member(state, "store_packages");
    Json kept = Json::array();
    // Everything except the named package is copied to a new list, which avoids erasing while
    // iterating. Names match in any letter case, and entries that are not text are kept.
    for (const auto& p : installed)
      if (!p.is_string() || !iequals_ascii(p.get<std::string>(), *name)) kept.push_back(p);
    installed = std::move(kept);
    return CommandOutput{0, ""};
  }
  // Tested after the removal: a removal pipeline can name Get-AppxPackage too and would then only
  // be listed.
  if (contains(script, "Get-AppxPackage")) return CommandOutput{0, dump_compact(array_member(state, "store_packages")) + "\r\n"};
  if (contains(script, "Get-PnpDevice")) {
    std::string out;
    for (const auto& d : array_member(state, "devices")) {
      const std::string key = "SYSTEM\\CurrentControlSet\\Enum\\" + json_str(d, "instance") + kMsiTail;
      // A device without its interrupt key is not listed. The value comes from the registry and
      // not from the state, so a change made there shows in the next listing.
      if (!reg_key_exists("HKLM", key)) continue;
      std::string msi = "0";
      // Anything but a DWORD, or no value at all, is reported as "0".
      if (auto v = reg_get_value("HKLM", key, "MSISupported"); v && std::holds_alternative<RegDword>(*v))
        msi = std::to_string(std::get<RegDword>(*v).value);
      out += json_str(d, "class") + "|" + json_str(d, "name") + "|" + key + "|" + msi + "\r\n";
    }
    return CommandOutput{0, out};
  }
  if (contains(script, "Get-NetAdapter")) {
    std::string out;
    for (const auto& a : array_member(state, "adapters")) out += json_str(a, "guid") + "|" + json_str(a, "name") + "\r\n";
    return CommandOutput{0, out};
  }
  if (contains(script, "Get-MpPreference")) {
    // A state without this flag counts as readable; only an explicit false gives exit code 1 with
    // no text.
    if (state.contains("defender_readable") && !json_bool(state, "defender_readable")) return CommandOutput{1, ""};
    std::string out;
    for (const auto& e : array_member(state, "exclusions"))
      if (e.is_string()) out += e.get<std::string>() + "\r\n";
    return CommandOutput{0, out};
  }
  const bool add = contains(script, "Add-MpPreference"), remove = contains(script, "Remove-MpPreference");
  if (add || remove) {
    const auto path = powershell_literal_after(script, "-ExclusionPath");
    if (!path) return CommandOutput{1, "No se indicó la ruta de la exclusión.\r\n"};
    Json& list = array_member(state, "exclusions");
    // Adding and removing share this step: each spelling of the path is dropped first. Adding
    // "c:\games\" to a list with "C:\Games" so leaves one entry, at the end and in the new
    // spelling.
    Json kept = Json::array();
    for (const auto& e : list)
      if (!e.is_string() || normalised(e.get<std::string>()) != normalised(*path)) kept.push_back(e);
    if (add) kept.push_back(*path);
    list = std::move(kept);
    return CommandOutput{0, ""};
  }
  return std::nullopt;
}

// PowerShell accepts four typographic marks as single quotes besides the plain one. Those take 3
// bytes in UTF-8, so len tells the caller how far to move on; it is set only on a match. i may
// equal the text's length but not exceed it.
bool is_single_quote(std::string_view text, std::size_t i, std::size_t& len) {
  static constexpr std::string_view kQuotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  for (auto q : kQuotes)
    if (text.substr(i, q.size()) == q) {
      len = q.size();
      return true;
    }
  return false;
}

}  // namespace

// Reads the quoted value that follows the option's first occurrence after exactly one blank: -Name
// 'it''s' gives it's. Nothing is returned when the option is missing, no quote follows or the
// literal is never closed.
std::optional<std::string> powershell_literal_after(std::string_view script, std::string_view option) {
  const std::string key = std::string(option) + " ";
  const auto at = script.find(key);
  std::size_t qlen = 0;
  if (at == std::string_view::npos || !is_single_quote(script, at + key.size(), qlen)) return std::nullopt;
  std::string value;
  for (std::size_t i = at + key.size() + qlen; i < script.size();) {
    std::size_t len = 0;
    if (is_single_quote(script, i, len)) {
      std::size_t next = 0;
      // A quote with no second one behind it closes the literal. Two in a row stand for one quote
      // character, and the second of them is kept as written.
      if (!is_single_quote(script, i + len, next)) return value;
      value.append(script.substr(i + len, next));
      i += len + next;
      continue;
    }
    value += script[i++];
  }
  return std::nullopt;
}

std::optional<CommandOutput> powershell_stand_in_answer(std::string_view script) {
  std::lock_guard lock(g_lock);
  Json state = load_state();
  auto out = answer(state, script);
  // Leaves before the log and the save, so changes to the loaded copy are dropped along with it.
  if (!out) return std::nullopt;
  Json& scripts = array_member(state, "scripts");
  // Logged only once answered, and the oldest entries go when the limit is passed. A failed save
  // does not change the answer.
  scripts.push_back(std::string(script));
  while (scripts.size() > kMaxScripts) scripts.erase(0);
  (void)save_json_atomic(state_file(), state);
  return out;
}

std::optional<CommandOutput> powershell_stand_in_netsh_dns(const std::vector<std::string>& args) {
  std::lock_guard lock(g_lock);
  Json state = load_state();
  auto out = dns_stand_in_netsh_answer(state, args);
  // Saved for each command that was recognised, even one refused with an error, since the adapters
  // may have been seeded on the way.
  if (out) (void)save_json_atomic(state_file(), state);
  return out;
}

// Returns a copy; changing it has no effect until it is handed to set_powershell_stand_in_state.
// The first call may scan the system and create the file.
Json powershell_stand_in_state() {
  std::lock_guard lock(g_lock);
  return load_state();
}

// Replaces the whole state, script log included. New devices and adapters get their registry
// entries as well; without an interrupt key a device would be missing from the listing.
void set_powershell_stand_in_state(const Json& state) {
  std::lock_guard lock(g_lock);
  fill_registry(state);
  (void)save_json_atomic(state_file(), state);
}

CommandOutput PowerShellStandIn::run(const CommandSpec& cmd) {
  if (command_tool_name(cmd.program) == "powershell") {
    // Stops one short of the end because a switch needs a value after it; a trailing -Command is
    // ignored.
    for (std::size_t i = 0; i + 1 < cmd.args.size(); ++i) {
      std::optional<std::string> script;
      if (iequals_ascii(cmd.args[i], "-Command")) script = cmd.args[i + 1];
      else if (iequals_ascii(cmd.args[i], "-EncodedCommand")) script = powershell_decoded_command(cmd.args[i + 1]);
      else continue;
      // An encoded script that yields no text, or one without an answer, falls through to the next
      // runner.
      if (script)
        if (auto out = powershell_stand_in_answer(*script)) return *out;
      // Only the first script switch counts; what follows it belongs to the script.
      break;
    }
  }
  return next_ ? next_->run(cmd) : platform_run(cmd);
}

// Scripts started without waiting for their output are not answered here but passed on.
bool PowerShellStandIn::spawn(const CommandSpec& cmd) { return next_ ? next_->spawn(cmd) : platform_spawn(cmd); }

}  // namespace norvane
