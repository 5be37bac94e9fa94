/*
 * Builds the data behind the slimming page and registers the page's HTTP routes. One PowerShell
 * query, together with direct registry and folder reads, becomes a flat list of JSON items, and
 * each carries its present state, the advice for it and whether a kept backup proves the program
 * switched it off. That page is costly to read, so windows_slim_state_json takes it from a cache
 * where it can and then lays the live values over it: the answers, the pause lists and the preset
 * counts. The counts come from slim_plan, which turns items into a list of switches, and must be
 * made after the paused services are marked.
 */
#include "slimming/slimpage.h"

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <variant>

#include "api/routes.h"
#include "base/app.h"
#include "base/history.h"
#include "slimming/extras.h"
#include "slimming/slimcat.h"
#include "slimming/slimstore.h"
#include "slimming/winslim.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/dirwalk.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/files/recyclebin.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"
#include "norvane-standins/svcstandin.h"
#include "norvane-standins/taskstandin.h"

namespace tervalune {
namespace {

// Becomes the page's single member when building throws. Such a page has no items, so
// windows_slim_state_json then skips both the pause marks and the preset counts.
constexpr const char* kBuildError = "no se pudo leer el estado de Windows";
constexpr const char* kNotCleaned =
    "No se borran a propósito: las cachés de sombreadores (NVIDIA DXCache, AMD, DirectX), porque KQ tendría que "
    "recompilarlas y tendrías tirones; ni Prefetch, que acelera la apertura de programas.";
constexpr const char* kUpdaterDesc = "Actualizador: con Manual sigue funcionando cuando abres la app.";
constexpr const char* kThirdPartyDesc =
    "Servicio de un programa instalado que arranca con Windows. Pásalo a Manual solo si sabes de qué programa es y no "
    "lo necesitas siempre activo.";
// Ends in a backslash because startup_enabled appends the source's approval name straight to it,
// giving for example a key ending in StartupApproved\Run32.
constexpr const char* kApprovedKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";

// ---- Patterns -----------------------------------------------------------------------------------

// A pattern written with a leading "(?i)" compiles case-insensitively (ASCII letters); "\b" is an
// ASCII word boundary.
std::regex slim_lazy_regex(std::string_view pattern) {
  // The ECMAScript grammar of std::regex has no inline flags, so a "(?i)" left in the text would
  // make the constructor throw. It is cut off here and turned into the icase flag instead, and it
  // is recognised at the very start of the pattern alone.
  constexpr std::string_view kIcase = "(?i)";
  if (pattern.starts_with(kIcase))
    return std::regex(std::string(pattern.substr(kIcase.size())), std::regex::ECMAScript | std::regex::icase);
  return std::regex(std::string(pattern), std::regex::ECMAScript);
}

// Searches anywhere in the text, so a pattern meant for a whole name has to carry its own ^ and $,
// as the updater pattern does.
bool found(const std::regex& re, const std::string& text) { return std::regex_search(text, re); }

// Recognises the per-user copies Windows makes of some services, whose names end in an underscore
// and a hexadecimal number. "_1a2b3" matches, "_abc" is too short and "_1A2B" fails because the
// pattern is case-sensitive. Like the other patterns here it is compiled once, on first use.
const std::regex& user_service_suffix_regex() {
  static const std::regex re = slim_lazy_regex("_[0-9a-f]{4,}$");
  return re;
}
// The pattern is anchored at both ends, so the whole service name must fit: the optional "m" takes
// both gupdate and gupdatem, while entries ending in ".*" accept names with a version or suffix
// behind them.
const std::regex& updater_service_regex() {
  static const std::regex re = slim_lazy_regex(
      "(?i)^(edgeupdatem?|MicrosoftEdgeElevationService|gupdatem?|GoogleUpdater.*|GoogleChromeElevationService|"
      "AdobeARMservice|AdobeUpdateService|brave(m|update.*)?|BraveElevationService|MozillaMaintenance|DropboxUpdate.*|"
      "OneDrive Updater Service|ZoomCptService|igfxCUIService.*|CCleaner.*|ss_conn_service.*|SamsungMagician.*|"
      "Opera.*Update.*|Skype.*Updater.*|uplay.*update.*|AppleMobileDeviceService|Bonjour Service|ClickToRunSvc)$");
  return re;
}
// The board maker's gaming brand ("rog") counts only where a word starts: anywhere else it is the
// "prog" of "Program Files", which every installed program's path holds.
const std::regex& program_service_exclude_regex() {
  // Tried against the service name, display name and path joined into one text, so a hit in any of
  // the three keeps an automatic service off the third-party list. Terms without "\b" also match
  // inside longer words. Updaters are picked out before this test and are not affected by it.
  static const std::regex re = slim_lazy_regex(
      "(?i)\\b(tervalune|sonmira|gardvik|lumfor|helvano)|nvidia|nvdisplay|nvcontainer|\\bnv|amd|radeon|ati[ef]|intel|"
      "realtek|rtk|audio|sound|nahimic|dolby|waves|sonic|battle|blizzard|steam|epic|easyanti|beservice|battleye|vgc|"
      "vanguard|ricochet|activision|riot|faceit|defend|security|antivir|avast|avg|kaspersky|eset|norton|mcafee|"
      "bitdefender|malware|sophos|webroot|trend|vpn|wireguard|tailscale|zerotier|logi|razer|corsair|steelseries|hyperx|"
      "asus|armoury|\\brog|msi|gigabyte|aorus|asrock|elgato|obs|vmware|virtualbox|docker|bluetooth|wlan|wifi|killer|"
      "synaptics|elan|touch|tpm|bitlocker|fan|rgb|lghub|openrgb|wallpaper|backup|sql|postgres|mysql|apache|nginx");
  return re;
}

// The advice for one startup entry: rec is "keep", "optional" or "off", and level is "vital",
// "moderate" or "safe". The pointers refer to string literals, so copies of the struct stay valid
// for the whole run.
struct StartupClass {
  const char* rec;
  const char* level;
  const char* desc;
};

// The order of the tests is the rule, because the first match decides. "Discord Update.exe" fits
// the chat list and also "update" in the last list; since chat is tested earlier it comes out as
// optional, not off. Moving a test changes the advice for every entry that fits two lists.
StartupClass classify_startup(const std::string& text) {
  static const std::regex keep = slim_lazy_regex(
      "(?i)securityhealth|windows ?defender|realtek|rtk|nahimic|dolby|waves|audio|synaptics|elan|touchpad|bluetooth|"
      "nvidia|nvbackend|radeon|amd|intel|igfx|hotkey|ctfmon|tpm");
  static const std::regex peripheral = slim_lazy_regex(
      "(?i)logi|g ?hub|razer|synapse|corsair|icue|steelseries|gg|hyperx|ngenuity|wooting|armoury|aura|msi ?center|"
      "dragon|openrgb|signalrgb|elgato|stream ?deck|voicemeeter|wave link");
  static const std::regex chat =
      slim_lazy_regex("(?i)discord|whatsapp|telegram|messenger|slack|signal|teamspeak|mumble");
  static const std::regex not_needed = slim_lazy_regex(
      "(?i)onedrive|teams|spotify|steam|epic|eaapp|ea desktop|origin|ubisoft|uplay|battle\\.?net|gog|"
      "microsoftedgeautolaunch|msedge|skype|cortana|adobe|acrobat|ccleaner|opera|brave|chrome|firefox|itunes|zoom|"
      "googledrive|dropbox|copilot|phone ?link|yourphone|update|updater|helper|crash|telemetry|evernote|notion|cisco|"
      "webex|cefsharp|wallpaper engine|lively");
  if (found(keep, text)) return {"keep", "vital", "Necesario: driver, audio o seguridad."};
  if (found(peripheral, text))
    return {"optional", "moderate", "Software de periféricos: déjalo si usas sus perfiles, macros o RGB."};
  if (found(chat, text))
    return {"optional", "moderate", "Chat / voz: déjalo si quieres que siempre esté abierto al encender."};
  if (found(not_needed, text))
    return {"off", "safe",
            "No hace falta al encender: ábrelo cuando lo uses (el juego no lo necesita en segundo plano)."};
  // An entry no list recognises stays optional, so an unfamiliar program is not recommended for
  // switching off.
  return {"optional", "moderate", "Desconocido: desactívalo si no lo reconoces o no lo usas a diario."};
}

// ---- Small readers ------------------------------------------------------------------------------

std::string text_of(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  // A missing member and one of another type both read as empty text, so callers can compare
  // without checking first. A service row without a start mode, for example, is not "Disabled" and
  // therefore shows as on in service_item.
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An array's elements, a lone object as one element, anything else none.
std::vector<Json> elements(const Json& result, const char* key) {
  std::vector<Json> out;
  const auto it = result.is_object() ? result.find(key) : result.end();
  if (!result.is_object() || it == result.end()) return out;
  // PowerShell can unwrap a list of one into the object itself, so a lone object is kept as a row
  // and not dropped.
  if (it->is_array()) out.assign(it->begin(), it->end());
  else if (it->is_object()) out.push_back(*it);
  return out;
}

// The fallback also sets the type that is required: asked for "uses" with an empty object, a
// stored array gives back the empty object. Callers can therefore look up or loop over the result
// without testing its type again.
Json member_or(const Json& doc, const char* key, Json fallback) {
  const auto it = doc.is_object() ? doc.find(key) : doc.end();
  return doc.is_object() && it != doc.end() && it->type() == fallback.type() ? *it : fallback;
}

// ---- The system query ---------------------------------------------------------------------------

std::string page_script() {
  // The task paths are joined into one comma-separated list of single-quoted PowerShell strings,
  // in which dollar signs and backslashes stand for themselves. The list then replaces the
  // __TASKS__ marker in the script.
  std::string tasks;
  for (const SlimTaskRow& t : slim_tasks()) {
    if (!tasks.empty()) tasks += ',';
    // GCC 12 false positive inside std::string (a text put before or over a string).
    NORVANE_GCC_WARNING_OFF("-Wrestrict")
    tasks += "'" + norvane::powershell_quote(t.path) + "'";
    NORVANE_GCC_WARNING_ON
  }
  // The short keys n, d, m, s and p are what the item builders read, so both sides must change
  // together. The string casts turn enum values into names such as "Disabled" and a null path into
  // empty text. Each task path is split after its last backslash into folder and name. With
  // -ErrorAction Stop a task that cannot be read throws, the empty catch drops it, and it simply
  // does not appear on the page.
  std::string script =
      "\n$o = [ordered]@{}\n"
      "$o.svc = @(Get-CimInstance Win32_Service | ForEach-Object { [ordered]@{n=$_.Name; d=$_.DisplayName; "
      "m=[string]$_.StartMode; s=[string]$_.State; p=[string]$_.PathName} })\n"
      "$o.tasks = @(foreach ($t in @(__TASKS__)) { $i = $t.LastIndexOf('\\'); try { $x = Get-ScheduledTask -TaskPath "
      "($t.Substring(0, $i + 1)) -TaskName ($t.Substring($i + 1)) -ErrorAction Stop; [ordered]@{id=$t; "
      "st=[string]$x.State} } catch {} })\n"
      "$o | ConvertTo-Json -Depth 4 -Compress\n";
  norvane::replace_all(script, "__TASKS__", tasks);
  return script;
}

// ---- Items --------------------------------------------------------------------------------------

Json nullable(const char* text) { return text ? Json(text) : Json(); }

// A change in force. The backup is taken when the program first switches an item off, holds how
// it stood then, and stays after the item is switched back (the next switch and History's checks
// read it). The switch it proves is one from on to off, in force while the item is still off:
// switched back on the page or undone from History, the item is as Windows had it again, and one
// that was already off was never changed by it.
bool changed_from(const Json& backup, const std::string& id, std::string_view state_now,
                  const std::function<std::string_view(const Json&)>& state_before) {
  const auto it = backup.find(id);
  // The record is read only after its id has been found, so the order of the tests matters. For a
  // Windows service now disabled, a record with start 2 gives true, while one with start 4 gives
  // false because it was off beforehand.
  return it != backup.end() && state_now == "off" && state_before(*it) == "on";
}

// A service's start type before: disabled is off for a Windows service, anything but automatic is
// off for a program's; without one kept, switching it back on gives it a start type that runs.
std::string_view service_state_before(const Json& record, bool program_service) {
  // The numbers are the Windows start types: 2 automatic, 3 manual, 4 disabled. A record holding 3
  // thus reads as on for a Windows service and off for a program's service. This has to agree with
  // how service_item and program_service_item derive the present state, or "changed" would compare
  // two different meanings of off.
  const Json& start = norvane::json_member(record, "start");
  if (!start.is_number()) return "on";
  const double type = start.get<double>();
  if (program_service) return type == 2 ? "on" : "off";
  return type == 4 ? "off" : "on";
}

// Nothing but an explicit false reads as off. A record without the flag, or with another type in
// it, counts as a task that was enabled.
std::string_view task_state_before(const Json& record) {
  const Json& enabled = norvane::json_member(record, "enabled");
  return enabled.is_boolean() && !enabled.get<bool>() ? "off" : "on";
}

// A startup app's approval bytes before, read as Windows reads them: none, or an even first byte,
// is enabled.
std::string_view startup_state_before(const Json& record) {
  // A first byte of 2 reads as on and 3 as off. The test is the same as in startup_enabled, and
  // the two must stay alike for "changed" to be right.
  const std::vector<std::uint8_t> bytes = backup_hex_bytes(record);
  return bytes.empty() || bytes[0] % 2 == 0 ? "on" : "off";
}

// A privacy item was off before when every value it writes (those Windows lets it write) already
// held the item's data.
std::string_view privacy_state_before(const PrivacyTweak& tweak, const std::vector<std::string>& denied,
                                      const Json& record) {
  for (const SlimRegEntry& e : tweak.entries) {
    // A denied value is named as hive, path and name joined by backslashes, in the same form
    // privacy_item uses. Both functions skip these values, so one that Windows refuses to write
    // cannot keep the item looking on. If every value is denied, both answer off and the item does
    // not count as changed.
    if (std::find(denied.begin(), denied.end(), e.hive + "\\" + e.path + "\\" + e.name) != denied.end()) continue;
    std::optional<norvane::RegValue> old;
    if (record.is_array())
      for (const Json& r : record)
        if (text_of(r, "h") == e.hive && text_of(r, "p") == e.path && text_of(r, "n") == e.name) {
          old = norvane::reg_value_from_json_pair(norvane::json_member(r, "old"));
          break;
        }
    // A value missing from the record, or with no usable old data, leaves both pointers null and
    // the answer is on: the feature had not been fully switched off before. A QWORD with the same
    // number is accepted just like a DWORD.
    const auto* d = old ? std::get_if<norvane::RegDword>(&*old) : nullptr;
    const auto* q = old ? std::get_if<norvane::RegQword>(&*old) : nullptr;
    if (!(d && d->value == e.data) && !(q && q->value == e.data)) return "on";
  }
  return "off";
}

// Any start mode except Disabled shows as on, so a manual service that is not running is still on;
// whether it runs is told separately by "running". A service without a display name is shown under
// its service name.
Json service_item(const SlimServiceRow& row, const Json& svc, const Json& backup) {
  const std::string name = row.service;
  const std::string display = text_of(svc, "d");
  const std::string id = "svc:" + name;
  const char* state = text_of(svc, "m") == "Disabled" ? "off" : "on";
  return Json{{"id", id},
              {"kind", "svc"},
              {"group", row.group},
              {"sub", row.sub},
              {"name", display.empty() ? name : display},
              {"tech", name},
              {"desc", row.description},
              {"level", row.level},
              {"uses", nullable(row.uses)},
              {"state", state},
              {"running", text_of(svc, "s") == "Running"},
              {"rec", "off"},
              {"changed",
               changed_from(backup, id, state, [](const Json& r) { return service_state_before(r, false); })}};
}

// Here off means "does not start with Windows": Auto is on and Manual is off, unlike service_item,
// where Manual still counts as on. The "svc3:" prefix keeps these ids apart from catalogue
// services, and it is also the key under which the backup is looked up.
Json program_service_item(const std::string& name, const Json& svc, bool updater, const Json& backup) {
  const std::string display = text_of(svc, "d");
  const std::string id = "svc3:" + name;
  const char* state = text_of(svc, "m") == "Auto" ? "on" : "off";
  return Json{{"id", id},
              {"kind", "svc3"},
              {"group", updater ? "updaters" : "thirdparty"},
              {"sub", nullptr},
              {"name", display.empty() ? name : display},
              {"tech", name},
              {"level", updater ? "safe" : "review"},
              {"uses", nullptr},
              {"desc", updater ? kUpdaterDesc : kThirdPartyDesc},
              {"state", state},
              {"running", text_of(svc, "s") == "Running"},
              {"rec", updater ? "off" : "optional"},
              {"changed", changed_from(backup, id, state, [](const Json& r) { return service_state_before(r, true); })},
              {"path", text_of(svc, "p")}};
}

// A service of an installed program: an updater, a third-party automatic service, or none.
std::optional<bool> program_service_kind(const std::string& name, const Json& svc) {
  // The search for an underscore is a cheap filter before the regex. Per-user copies are left out
  // because their suffix can differ from one sign-in to the next, so an id built on it would not
  // last.
  if (name.find('_') != std::string::npos && found(user_service_suffix_regex(), name)) return std::nullopt;
  const std::string mode = text_of(svc, "m");
  if (mode != "Auto" && mode != "Manual") return std::nullopt;
  const std::string path = norvane::ascii_lower(text_of(svc, "p"));
  // A program stored under the Windows folder, or hosted by svchost, is treated as part of Windows
  // and not offered as an installed program's service. The path was lower-cased above, so these
  // plain searches ignore letter case.
  if (path.find("\\windows\\") != std::string::npos || path.find("svchost") != std::string::npos) return std::nullopt;
  // The optional holds true for an updater and false for a third-party service; an empty one means
  // the service is not listed. An updater qualifies in Manual as well as Auto, so it stays on the
  // page, shown as off, once switched to Manual.
  if (found(updater_service_regex(), name)) return true;
  if (mode == "Auto" && !found(program_service_exclude_regex(), name + " " + text_of(svc, "d") + " " + path))
    return false;
  return std::nullopt;
}

// A value that does not exist counts as not in place, whatever Windows does by default, and so
// does one that is neither DWORD nor QWORD.
bool value_in_place(const SlimRegEntry& e) {
  const auto v = norvane::reg_get_value(e.hive, e.path, e.name);
  if (!v) return false;
  if (const auto* d = std::get_if<norvane::RegDword>(&*v)) return d->value == e.data;
  if (const auto* q = std::get_if<norvane::RegQword>(&*v)) return q->value == e.data;
  return false;
}

Json privacy_item(const PrivacyTweak& tweak, const std::vector<std::string>& denied, const Json& backup) {
  // Starts from off and lets the first writable value that is not in place turn it to on. A
  // setting with two of its three values written therefore still shows as on.
  bool off = true;
  for (const SlimRegEntry& e : tweak.entries) {
    if (std::find(denied.begin(), denied.end(), e.hive + "\\" + e.path + "\\" + e.name) != denied.end()) continue;
    if (!value_in_place(e)) {
      off = false;
      break;
    }
  }
  const std::string id = "reg:" + tweak.id;
  const char* state = off ? "off" : "on";
  return Json{{"id", id},
              {"kind", "reg"},
              {"group", "privacy"},
              {"sub", nullptr},
              {"name", tweak.title},
              {"desc", tweak.description},
              {"level", tweak.level},
              {"uses", tweak.uses.empty() ? Json() : Json(tweak.uses)},
              {"state", state},
              {"rec", "off"},
              {"changed", changed_from(backup, id, state,
                                       [&](const Json& r) { return privacy_state_before(tweak, denied, r); })}};
}

// One place Windows starts programs from. With folder false, place is a registry key whose values
// are the commands; with folder true it is a directory path with an environment variable still to
// be expanded. approval names the StartupApproved subkey that holds the on or off bytes.
struct StartupSource {
  const char* hive;
  const char* place;
  bool folder;
  const char* approval;
  const char* scope;
};
// The pair of hive and approval must differ between rows, because startup_item builds ids from
// those two and the entry name. That is why the 32-bit key can share HKLM with the ordinary Run
// key: its approval is Run32, so the same program name in both gives two ids.
constexpr StartupSource kStartupSources[] = {
    {"HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", false, "Run", "Usuario"},
    {"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", false, "Run", "Todos los usuarios"},
    {"HKLM", "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", false, "Run32", "Todos los usuarios"},
    {"HKCU", "%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup", true, "StartupFolder", "Usuario"},
    {"HKLM", "%ProgramData%\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp", true, "StartupFolder",
     "Todos los usuarios"},
};

// No approval value, a value of another type, empty bytes or an even first byte all mean enabled.
// An entry Windows has no decision about is therefore shown as on.
bool startup_enabled(const StartupSource& s, const std::string& name) {
  const auto v = norvane::reg_get_value(s.hive, std::string(kApprovedKey) + s.approval, name);
  if (!v) return true;
  const auto* bin = std::get_if<norvane::RegBinary>(&*v);
  return !bin || bin->bytes.empty() || bin->bytes[0] % 2 == 0;
}

// Name and command are classified together, so a program with a vague entry name can still be
// recognised by its path. The id takes a form such as "run:HKCU:Run:" followed by the name, and it
// must stay stable because backups are keyed by it.
Json startup_item(const StartupSource& s, const std::string& name, const std::string& command, const Json& backup) {
  const StartupClass c = classify_startup(name + " " + command);
  const std::string id = std::string("run:") + s.hive + ":" + s.approval + ":" + name;
  const char* state = startup_enabled(s, name) ? "on" : "off";
  return Json{{"id", id},
              {"kind", "run"},
              {"group", "startup"},
              {"sub", nullptr},
              {"name", name},
              {"tech", command},
              {"desc", c.desc},
              {"level", c.level},
              {"uses", nullptr},
              {"state", state},
              {"rec", c.rec},
              {"scope", s.scope},
              {"changed", changed_from(backup, id, state, startup_state_before)}};
}

// The uses map holds the item's question with the value true.
bool declared_use(const Json& item, const Json& uses) {
  // Items tied to no question carry null here and are not declared as used. An answer that is
  // missing, false or not a boolean gives the same result.
  const auto u = item.find("uses");
  if (u == item.end() || !u->is_string()) return false;
  const auto a = uses.find(u->get<std::string>());
  return a != uses.end() && a->is_boolean() && a->get<bool>();
}

Json clean_rows() {
  Json rows = Json::array();
  for (const SlimCleanTarget& t : slim_clean_targets()) {
    std::uint64_t bytes = 0;
    if (std::string_view(t.id) == "recycle") {
      const auto size = norvane::recycle_bin_size();
      // No answer from the recycle bin, or a size below 1, is shown as 0 bytes. The bin needs this
      // branch of its own because its target has no folder patterns to measure.
      bytes = size && *size >= 1 ? *size : 0;
    } else {
      bytes = folders_total_size(std::vector<std::string>(t.patterns.begin(), t.patterns.end()));
    }
    rows.push_back(Json{{"id", t.id}, {"name", t.name}, {"desc", t.description}, {"level", t.level}, {"bytes", bytes}});
  }
  return rows;
}

// "on" tells whether the service is in the pause list, while "exists" and "disabled" describe this
// machine. A service that is not installed still gets a row, with both of those false.
Json pausable_rows(const Json& doc, const std::map<std::string, Json>& installed) {
  const std::vector<std::string> chosen = pause_services_list(doc);
  Json rows = Json::array();
  for (const PausableService& p : pausable_services()) {
    const auto it = installed.find(p.service);
    rows.push_back(Json{{"tech", p.service},
                        {"name", p.label},
                        {"desc", p.description},
                        {"on", std::find(chosen.begin(), chosen.end(), p.service) != chosen.end()},
                        {"exists", it != installed.end()},
                        {"disabled", it != installed.end() && text_of(it->second, "m") == "Disabled"}});
  }
  return rows;
}

// The services the pause stopped for the game: disabled and stopped meanwhile, which is no switch
// of the player's. Marked whenever the page was read, before the pause or during it, and while
// they are being given back after the game (`resuming` too then) until each has started again.
void mark_paused_services(Json& items, const Json& paused_now, const Json& resuming) {
  const auto holds = [](const Json& list, const Json& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  for (Json& item : items) {
    if (!item.is_object()) continue;
    const std::string kind = text_of(item, "kind");
    if (kind != "svc" && kind != "svc3") continue;
    const Json tech = item.value("tech", Json());
    if (!tech.is_string()) continue;
    // A service being given back gets both "paused" and "resuming"; one that is simply held by the
    // pause gets "paused" alone.
    const bool coming_back = holds(resuming, tech);
    if (coming_back || holds(paused_now, tech)) {
      item["paused"] = true;
      // The pause found it running, so no switch of the program holds it off: its state is the pause's.
      item["changed"] = false;
    }
    if (coming_back) item["resuming"] = true;
  }
}

// Adds one path to running totals shared by all paths of a measurement. A path without entry
// information adds nothing. When slim_folder_size returns false, stopped is set and
// folders_total_size ends its loops there.
void add_paths(std::string_view path, std::uint64_t& total, std::uint64_t& files, bool& stopped) {
  const auto info = norvane::entry_info(path);
  if (!info) return;
  if (info->kind == norvane::EntryKind::Folder) stopped = !slim_folder_size(path, total, files);
  else total += info->size;  // a file, or a link counted as a file of its own size
}

}  // namespace

// ---- Cleaning sizes -----------------------------------------------------------------------------

std::vector<std::string> list_folder_entries(std::string_view pattern) {
  // Variables are expanded before the path is split, since their values bring separators of their
  // own. A star counts only in the last part: "C:\Temp\thumb*.db" gives the parent "C:\Temp", the
  // prefix "thumb" and the suffix ".db". Without a star the result is the path itself if it
  // exists, otherwise nothing.
  const std::string path = norvane::expand_env_vars(pattern);
  const auto cut = path.find_last_of("\\/");
  const std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
  std::vector<std::string> out;
  const auto star = last.find('*');
  if (star == std::string::npos) {
    if (norvane::entry_info(path)) out.push_back(path);
    return out;
  }
  const std::string parent = cut == std::string::npos ? std::string() : path.substr(0, cut);
  const auto listing = norvane::folder_walker().list(parent);
  if (!listing) return out;
  // Both halves go in lower-cased, so the letter case in which a pattern was written makes no
  // difference to the match.
  match_wildcard_entries(parent, *listing, norvane::uni_lower_text(last.substr(0, star)),
                         norvane::uni_lower_text(last.substr(star + 1)),
                         [&](const std::string& p) { out.push_back(p); });
  return out;
}

std::uint64_t folders_total_size(const std::vector<std::string>& patterns) {
  std::uint64_t total = 0, files = 0;
  bool stopped = false;
  for (const std::string& pattern : patterns) {
    for (const std::string& path : list_folder_entries(pattern)) {
      add_paths(path, total, files, stopped);
      // The sum reached so far is returned as it is, so after a stop the figure is a lower bound
      // and not the full size.
      if (stopped) return total;
    }
  }
  return total;
}

// ---- Presets ------------------------------------------------------------------------------------

std::vector<SlimPlanEntry> slim_plan(const Json& items, std::string_view preset, const Json& uses) {
  // The "restaurar" preset needs no levels or answers: it switches on whatever is marked as
  // changed. The other presets leave the choice to slim_item_rule and collect what it reports.
  // Items that are not an array give an empty restore plan.
  std::vector<SlimPlanEntry> plan;
  if (preset == "restaurar") {
    if (!items.is_array()) return plan;
    for (const Json& item : items) {
      if (!item.is_object()) continue;
      const auto changed = item.find("changed");
      // A paused service was switched off by the pause, which also gives it back, so a restore
      // leaves it out of the plan.
      if (changed != item.end() && changed->is_boolean() && changed->get<bool>() && !norvane::json_bool(item, "paused"))
        plan.push_back({norvane::json_str(item, "id"), "on"});
    }
    return plan;
  }
  // Any preset name other than "recomendado" and "restaurar" gets both levels, "maximo" included.
  // The levels "review", "info" and "vital" are in neither list.
  static const std::vector<std::string> kSafe = {"safe"}, kAll = {"safe", "moderate"};
  slim_item_rule(items, preset == "recomendado" ? kSafe : kAll, uses,
                 [&](const std::string& id, const std::string& state) { plan.push_back({id, state}); });
  return plan;
}

// ---- Page state ---------------------------------------------------------------------------------

Json slim_uses_list(const Json& doc) {
  // Starts with the gamepad question answered yes, then copies the stored answers over it. A
  // stored false for xboxpad therefore wins, and without a stored answer it counts as used.
  Json uses{{"xboxpad", true}};
  const Json answers = member_or(doc, "uses", Json::object());
  for (const auto& [key, value] : answers.items()) uses[key] = value;
  return uses;
}

Json slim_startup_items(const Json& backup) {
  Json items = Json::array();
  for (const StartupSource& s : kStartupSources) {
    if (!s.folder) {
      for (const auto& [name, value] : norvane::reg_enum_values(s.hive, s.place)) {
        std::string command;
        // The two text types give the command directly. A value of another type is shown as
        // compact JSON, so the entry still appears on the page and can be switched.
        if (const auto* sz = std::get_if<norvane::RegSz>(&value)) command = sz->text;
        else if (const auto* ex = std::get_if<norvane::RegExpandSz>(&value)) command = ex->text;
        else command = norvane::dump_compact(norvane::reg_value_to_json(value));
        items.push_back(startup_item(s, name, command, backup));
      }
      continue;
    }
    const std::string folder = norvane::expand_env_vars(s.place);
    // The namespace is spelled out because this file has its own list_folder_entries, which takes
    // a pattern and returns paths. A startup folder that cannot be listed is passed over and the
    // other sources are still read.
    const auto entries = norvane::list_folder_entries(folder);
    if (!entries) continue;
    for (const norvane::FolderEntry& e : *entries) {
      // Explorer keeps a folder's display settings in desktop.ini, so it is not a program that
      // starts.
      if (norvane::ascii_lower(e.name) == "desktop.ini") continue;
      items.push_back(startup_item(s, e.name, norvane::walk_child_path(folder, e.name), backup));
    }
  }
  return items;
}

Json winslim_state(const Json& doc) {
  const Json uses = slim_uses_list(doc);
  const Json backup = member_or(doc, "backup", Json::object());

  // If PowerShell gives no result, an empty object takes its place: services and tasks are then
  // absent, but privacy settings, startup entries and cleaning sizes are still read, since they do
  // not depend on the script.
  const Json result = norvane::run_powershell(page_script(), 120).value_or(Json::object());
  std::map<std::string, Json> installed;  // byte order of the names
  for (const Json& svc : elements(result, "svc"))
    if (svc.is_object() && svc.contains("n") && svc["n"].is_string()) installed[svc["n"].get<std::string>()] = svc;

  Json items = Json::array();
  for (const SlimServiceRow& row : slim_services()) {
    const auto it = installed.find(row.service);
    if (it != installed.end()) items.push_back(service_item(row, it->second, backup));
  }
  for (const auto& [name, svc] : installed) {
    // Services of the catalogue or the pause table are skipped here, so one already listed above
    // cannot appear a second time as a program's service.
    if (is_known_slim_service(name)) continue;
    // The condition tests whether there is a kind at all, not its value: a contained false still
    // enters and is listed as third-party.
    if (const auto updater = program_service_kind(name, svc))
      items.push_back(program_service_item(name, svc, *updater, backup));
  }
  std::map<std::string, std::string> task_states;
  for (const Json& t : elements(result, "tasks"))
    if (t.is_object() && t.contains("id") && t["id"].is_string()) task_states[t["id"].get<std::string>()] = text_of(t, "st");
  // Walks the catalogue and not the query result, which keeps the page in table order. A task the
  // script did not report has no entry in task_states and is left out.
  for (const SlimTaskRow& row : slim_tasks()) {
    const auto it = task_states.find(row.path);
    if (it == task_states.end()) continue;
    const std::string path = row.path;
    const std::string id = "task:" + path;
    const char* state = it->second == "Disabled" ? "off" : "on";
    items.push_back(Json{{"id", id},
                         {"kind", "task"},
                         {"group", "telemetry"},
                         {"sub", "tasks"},
                         {"name", path.substr(path.rfind('\\') + 1)},
                         {"tech", path},
                         {"desc", row.description},
                         {"level", "safe"},
                         {"uses", nullptr},
                         {"state", state},
                         {"rec", "off"},
                         {"changed", changed_from(backup, id, state, task_state_before)}});
  }
  std::vector<std::string> denied;
  for (const Json& d : member_or(doc, "denied", Json::array()))
    if (d.is_string()) denied.push_back(d.get<std::string>());
  for (const PrivacyTweak& tweak : privacy_tweaks_table())
    items.push_back(privacy_item(tweak, denied, backup));
  for (Json& run : slim_startup_items(backup)) items.push_back(std::move(run));
  // Done in one pass at the end because every kind of item carries "uses", so a new kind added
  // above gets its "used" flag without code of its own.
  for (Json& item : items) item["used"] = declared_use(item, uses);

  // Groups go out as an array to keep the order of their table, while sub-groups and questions are
  // objects so a label can be looked up by id.
  Json use_names = Json::object();
  for (const SlimLabel& u : slim_feature_uses()) use_names[u.id] = u.label;
  Json groups = Json::array();
  for (const SlimGroup& g : slim_groups()) groups.push_back(Json{{"id", g.id}, {"name", g.name}, {"desc", g.description}});
  Json subgroups = Json::object();
  for (const SlimLabel& s : slim_subgroups()) subgroups[s.id] = s.label;

  return Json{{"items", std::move(items)},
              {"clean", clean_rows()},
              {"pausable", pausable_rows(doc, installed)},
              {"uses", uses},
              {"use_names", std::move(use_names)},
              {"groups", std::move(groups)},
              {"subgroups", std::move(subgroups)},
              {"not_cleaned", kNotCleaned},
              {"time", norvane::now_unix_secs()}};
}

Json windows_slim_state_json(bool refresh, bool game_running) {
  // The pause's record, then the services being given back, then the page: a giving back first
  // names its services as coming back and then takes them out of the record, and it changes the
  // cached page of each before it stops naming it, so a page read here with a service disabled
  // for the game finds that service in one of the two lists.
  const Json doc = slim_state_copy();
  // Copied into the array before the page is fetched or built, so the names that
  // mark_paused_services uses are not newer than the page they are matched with.
  Json resuming = Json::array();
  for (std::string& name : slim_resuming()) resuming.push_back(std::move(name));
  std::optional<Json> page = refresh ? std::nullopt : slim_page_cache();
  if (!page) {
    // When a build cannot begin, the caller gets just a pending reply without items and has to ask
    // again. This also happens with refresh set, because refresh skips the cache but not this
    // check.
    if (!slim_build_begin()) return Json{{"pending", true}};
    // The mark must be taken before Windows is read, since it is handed back with the finished
    // page and stands for the cache as it was when the reading started.
    const std::uint64_t mark = slim_page_cache_mark();
    try {
      page = winslim_state(slim_state_copy());
    } catch (...) {
      // The exception is turned into an error page so that control still reaches slim_build_end;
      // if it escaped here, the build that was begun would not be ended.
      page = Json{{"error", kBuildError}};
    }
    (void)slim_page_cache_store_built(*page, mark);
    slim_build_end();
  }
  // The reply is made from the page state this call found or built, even when another caller
  // has emptied the cache since.
  Json reply = std::move(*page);
  // These members come from the state copied at the start of this call and replace what a cached
  // page holds, so an older page still shows the present answers and pause settings.
  const Json uses = slim_uses_list(doc);
  reply["uses"] = uses;
  reply["game_running"] = game_running;
  reply["paused_now"] = slim_paused_now(doc);
  reply["pause_on"] = slim_pause_on_pref(doc);
  reply["close_on"] = slim_close_on_pref(doc);
  reply["pause_mode"] = slim_pause_mode_pref(doc);
  if (reply.contains("items") && reply["items"].is_array()) {
    // Must come before the presets are counted: marking clears "changed" on paused services, and
    // slim_plan reads both flags for "restaurar".
    mark_paused_services(reply["items"], reply["paused_now"], resuming);
    Json presets = Json::object();
    for (const char* p : {"recomendado", "maximo", "restaurar"})
      presets[p] = slim_plan(reply["items"], p, uses).size();
    reply["presets"] = std::move(presets);
  }
  // Only while a giving back runs: the reply is otherwise as it always was.
  if (!resuming.empty()) reply["resuming"] = std::move(resuming);
  return reply;
}

Json slim_consent_details(std::string_view path, const Json& body) {
  // The length is tested first because the subtraction is unsigned and would wrap round for a path
  // shorter than five characters. "/api/slim/apply" gives "apply"; a path with another ending
  // gives "clean".
  const bool apply = path.size() >= 5 && path.substr(path.size() - 5) == "apply";
  Json detail = nullptr;
  // The first key present wins, in the order preset, set, ids, so a body holding both a preset and
  // ids is described by its preset. With none of them the detail stays null.
  for (const char* key : {"preset", "set", "ids"}) {
    if (body.is_object() && body.contains(key)) {
      detail = body[key];
      break;
    }
  }
  return Json{{"accion", apply ? "apply" : "clean"}, {"detalle", detail}};
}

void attach_slimpage(AppContext& app) {
  slim_state_init();
  // Catalogue rows carry no display name, so the service name is given twice; the pause table
  // brings its own label. A service found in both tables is passed on twice, the pause entry last.
  std::vector<norvane::ServiceSeed> seeds;
  for (const SlimServiceRow& row : slim_services()) seeds.push_back({row.service, row.service});
  for (const PausableService& p : pausable_services()) seeds.push_back({p.service, p.label});
  norvane::seed_service_stand_in(seeds);
  std::vector<std::string> tasks;
  for (const SlimTaskRow& t : slim_tasks()) tasks.emplace_back(t.path);
  norvane::seed_task_stand_in(tasks);

  app.routes->attach(Method::Get, "/api/slim", [](const RouteCall& c) {
    return c.json(windows_slim_state_json(c.query("refresh") == "1", c.game_running()));
  });
  // Applying and cleaning are attached with two functions: the first describes the request through
  // slim_consent_details, the second carries it out. Saving the answers, further down, has no such
  // description.
  app.routes->attach(
      Method::Post, "/api/slim/apply", [](const RouteCall& c) { return slim_consent_details(c.path, c.body); },
      [](const RouteCall& c) { return c.json(handle_slim_apply(c.body, c.game_running())); });
  app.routes->attach(
      Method::Post, "/api/slim/clean", [](const RouteCall& c) { return slim_consent_details(c.path, c.body); },
      [](const RouteCall& c) { return c.json(handle_slim_clean(c.body, c.game_running())); });
  app.routes->attach(Method::Post, "/api/slim/uses",
                     [](const RouteCall& c) { return c.json(handle_slim_uses(c.body, c.game_running())); });
  // The history's revert switches a "slim" item back; the page is read afresh afterwards.
  app.change_kinds->add("slim", slim_change_kind());

  // The shader caches and the restore point, shown on the same Windows page.
  app.routes->attach(Method::Get, "/api/shadercache", [](const RouteCall& c) { return c.json(shader_cache_sizes()); });
  // GET and POST share this path: GET answers with the sizes, while POST clears and is told
  // whether a game is running at the time of the call.
  app.routes->attach(Method::Post, "/api/shadercache",
                     [](const RouteCall& c) { return c.json(clear_shader_cache(c.game_running())); });
  app.routes->attach(Method::Get, "/api/restorepoint", [](const RouteCall& c) { return c.json(restore_point_status()); });
  app.routes->attach(Method::Post, "/api/restorepoint",
                     [](const RouteCall& c) { return c.json(create_restore_point()); });
}

}  // namespace tervalune
