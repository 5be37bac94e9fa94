// The fix entry point, the catalogue's dispatch, the change records and the fixes.
#include "optimize/fixes.h"

#include <algorithm>
#include <mutex>
#include <regex>

#include "analysis/dlssrec.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/cellcall.h"
#include "base/checkfix.h"
#include "base/history.h"
#include "checks/checks.h"
#include "checks/checkwin.h"
#include "checks/fixprobes.h"
#include "gamesettings/bf6cfg.h"
#include "gamesettings/gamewrite.h"
#include "gamesettings/nvdrs.h"
#include "matches/matchhost.h"
#include "slimming/hwaccel.h"
#include "norvane-core/desktop/keyinput.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

struct CatalogueCell {
  std::mutex lock;
  FixCatalogue dispatch;
  FixSeams neighbours;
};

CatalogueCell& cell() {
  static CatalogueCell c;
  return c;
}

FixSeams neighbours() {
  std::lock_guard g(cell().lock);
  return cell().neighbours;
}

Json result(bool ok, std::string_view msg) { return Json{{"ok", ok}, {"msg", msg}}; }
Json reboot_result(std::string_view msg) { return Json{{"ok", true}, {"reboot", true}, {"msg", msg}}; }
Json unknown_fix() { return result(false, "Corrección desconocida."); }

ChangeError registry_error(const norvane::RegError& e) {
  return e.access_denied ? ChangeError::refused() : ChangeError::failed("error " + std::to_string(e.code));
}

const Json& member(const Json& obj, const char* key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  const auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// ---------------------------------------------------------------------------------------------
// Registry fixes

// Records and writes each entry in order under the backup's lock; stops at the first failure.
std::expected<void, ChangeError> write_reg_list(const std::vector<RegWriteEntry>& entries) {
  std::expected<void, ChangeError> outcome;
  with_change_backup([&](Json& backup) {
    for (const auto& e : entries) {
      record_registry_change(backup, e.hive, e.path, e.name);
      if (auto r = norvane::reg_set_value(e.hive, e.path, e.name, e.value); !r) {
        outcome = std::unexpected(registry_error(r.error()));
        break;
      }
    }
    save_change_backup(backup);
  });
  return outcome;
}

RegWriteEntry dword(const char* hive, const char* path, const char* name, std::uint32_t v) {
  return {hive, path, name, norvane::RegDword{v}};
}

norvane::RegValue reg_value_of(const FixRegValue& v) {
  if (v.is_text) return norvane::RegSz{std::string(v.text)};
  return norvane::RegDword{v.dword};
}

// The values of a table entry as the writer takes them.
std::vector<RegWriteEntry> reg_entries(std::span<const FixRegValue> values) {
  std::vector<RegWriteEntry> entries;
  for (const FixRegValue& v : values)
    entries.push_back({std::string(v.hive), std::string(v.path), std::string(v.name), reg_value_of(v)});
  return entries;
}

// The DirectX user settings ("name=value;" pairs in one text value) and Edge's policy, where the
// rows of these fixes read them.
constexpr std::string_view kDxHive = kDirectXPairsValue.hive;
constexpr std::string_view kDxPath = kDirectXPairsValue.path;
constexpr std::string_view kDxValue = kDirectXPairsValue.name;
constexpr std::string_view kEdgeHive = kEdgeHwaccPolicy.hive;
constexpr std::string_view kEdgePolicy = kEdgeHwaccPolicy.path;
constexpr std::string_view kEdgeHwaccValue = kEdgeHwaccPolicy.name;
// The values the MPO fix takes away.
constexpr std::span<const FixRegValue> kMpoValues = check_fix("mpo_on").reg;

// What a fix that answers its entry's text replies, with the restart where the entry puts it.
Json done_reply(const CheckFix& fix) {
  switch (fix.reply_restart) {
    case ReplyRestart::AfterMessage:
      return Json{{"ok", true}, {"msg", fix.text}, {"reboot", true}};
    case ReplyRestart::BeforeMessage:
      return reboot_result(fix.text);
    case ReplyRestart::No:
      break;
  }
  return result(true, fix.text);
}

FixOutcome fix_registry(const CheckFix& fix) {
  if (auto r = write_reg_list(reg_entries(fix.reg)); !r) return std::unexpected(r.error());
  return done_reply(fix);
}

FixOutcome fix_mouse_raw(const CheckFix& fix) {
  auto r = write_reg_list(reg_entries(fix.reg));
  if (!r) return std::unexpected(r.error());
  (void)norvane::set_mouse_params(0, 0, 0);  // the running session takes the values at once
  return done_reply(fix);
}

// The values go, each recorded first; they share one key. Unelevated, deleting them is refused:
// the key is opened for setting values first, so a refusal is told instead of a success that
// changed nothing.
FixOutcome fix_mpo_on() {
  std::expected<void, ChangeError> outcome;
  with_change_backup([&](Json& backup) {
    bool any = false;
    for (const FixRegValue& v : kMpoValues) {
      record_registry_change(backup, v.hive, v.path, v.name);
      any = any || norvane::reg_get_value(v.hive, v.path, v.name).has_value();
    }
    if (any) {
      auto key = norvane::reg_open_key(kMpoValues.front().hive, kMpoValues.front().path, norvane::RegAccess::SetValue);
      if (!key && key.error() == norvane::kRegErrorAccessDenied) {
        outcome = std::unexpected(ChangeError::refused());
      } else if (key) {
        for (const FixRegValue& v : kMpoValues) key->delete_value(v.name);
      }
    }
    save_change_backup(backup);
  });
  if (!outcome) return std::unexpected(outcome.error());
  return Json{{"ok", true},
              {"reboot", true},
              {"msg", "MPO encendido (como viene Windows). Reinicia la PC para que tome efecto."}};
}

// The entry's "name=value" pair replaces any pair of that name in the text; the others stay.
FixOutcome fix_directx(const CheckFix& fix) {
  constexpr std::string_view kPath = kDxPath;
  constexpr std::string_view kValue = kDxValue;
  const std::string_view pair = fix.directx;
  const std::string_view name = pair.substr(0, pair.find('='));
  const std::string_view value = pair.substr(pair.find('=') + 1);
  std::expected<void, ChangeError> outcome;
  with_change_backup([&](Json& backup) {
    record_registry_change(backup, kDxHive, kPath, kValue);
    std::string current;
    if (auto v = norvane::reg_get_value(kDxHive, kPath, kValue)) {
      if (const auto* s = std::get_if<norvane::RegSz>(&*v)) current = s->text;
      else if (const auto* e = std::get_if<norvane::RegExpandSz>(&*v)) current = e->text;
    }
    const std::string prefix = std::string(name) + "=";
    std::string out;
    size_t start = 0;
    while (start <= current.size()) {
      const size_t semi = current.find(';', start);
      const std::string piece = current.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
      if (!piece.empty() && !piece.starts_with(prefix)) out += piece + ";";
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    out += prefix + std::string(value) + ";";
    outcome = reg_write_value_perm(kDxHive, kPath, kValue, out, nullptr);
    save_change_backup(backup);
  });
  if (!outcome) return std::unexpected(outcome.error());
  return done_reply(fix);
}

// ---------------------------------------------------------------------------------------------
// Power fixes

// The plan settings of the processor, USB and wireless fixes, where their rows read them.
constexpr const FixPlanValue& kCpuMax = check_fix("cpu_max_state").plan.front();
constexpr const FixPlanValue& kUsbSuspend = check_fix("usb_suspend").plan.front();
constexpr const FixPlanValue& kWifiPower = check_fix("wifi_power").plan.front();
constexpr const char* kUsbSub = kUsbSuspend.sub;
constexpr const char* kUsbSetting = kUsbSuspend.setting;
constexpr const char* kWifiSub = kWifiPower.sub;
constexpr const char* kWifiSetting = kWifiPower.setting;

norvane::CommandOutput powercfg(const std::vector<std::string>& args) {
  return norvane::run_capture(norvane::system_tool("powercfg"), args, 20);
}

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
Json optional_number(const std::optional<std::uint32_t>& v) { return v ? Json(*v) : Json(nullptr); }

FixOutcome fix_power_plan(std::string_view cpu_name) {
  const ActivePowerScheme before = active_power_scheme();
  Json reply;
  with_change_backup([&](Json& backup) {
    if (before.guid) {
      const Json& kept = member(backup, "power_scheme");
      if (!kept.is_string() || kept.get_ref<const std::string&>().empty()) backup["power_scheme"] = *before.guid;
    }
    const bool switch_plan = is_dual_ccd_x3d(cpu_name) || before.guid == std::optional<std::string>(kPowerSaverPlan) ||
                             (before.guid && is_high_performance_plan(before.guid, before.name));
    // Already on the plan switched to, the plan does not change: only its options do.
    const bool moved = switch_plan && !(before.guid && norvane::iequals_ascii(*before.guid, kBalancedPlan));
    if (switch_plan) {
      if (auto out = powercfg({"/setactive", kBalancedPlan}); out.code != 0) {
        if (before.guid) record_history_item(Json{{"k", "power_scheme"}, {"guid", *before.guid}});
        save_change_backup(backup);
        reply = result(false, "powercfg falló: " + norvane::first_chars(out.text, 200));
        return;
      }
    }
    const std::optional<std::string> after = active_power_scheme().guid;
    // The plan after it too, so that the history tells a plan kept from one switched.
    if (before.guid) {
      Json item{{"k", "power_scheme"}, {"guid", *before.guid}};
      if (after) item["to"] = *after;
      record_history_item(item);
    }
    const Json scheme = optional_text(after);
    const auto readings = powercfg_query();
    if (!member(backup, "power_values").is_array()) backup["power_values"] = Json::array();
    Json& values = backup["power_values"];
    long long count = 0;
    for (const PowerSettingRule* rule : harmful_power_settings(readings)) {
      std::uint32_t current = 0;
      for (const auto& [key, v] : readings)
        if (key == rule->setting) current = v;
      history_add_item(Json{{"k", "power_value"}, {"scheme", scheme}, {"sub", rule->sub}, {"key", rule->setting}, {"ac", current}});
      bool seen = false;
      for (const auto& e : values)
        if (member(e, "scheme") == scheme && member(e, "key") == Json(rule->setting)) seen = true;
      if (!seen) values.push_back(Json{{"scheme", scheme}, {"sub", rule->sub}, {"key", rule->setting}, {"ac", current}});
      // An option counts only when powercfg took its value.
      if (powercfg({"/setacvalueindex", "SCHEME_CURRENT", rule->sub, rule->setting, std::to_string(rule->target)}).code == 0)
        ++count;
    }
    const auto done = powercfg({"/setactive", "SCHEME_CURRENT"});
    save_change_backup(backup);
    if (done.code != 0) {
      reply = result(false, "powercfg falló: " + norvane::first_chars(done.text, 200));
    } else if (moved) {
      reply = result(true, norvane::counted(static_cast<unsigned long long>(count),
                                            "Plan cambiado a Equilibrado (compatible con Thread Director) y {} "
                                            "opción de turbo/PCIe/USB ajustada.",
                                            "Plan cambiado a Equilibrado (compatible con Thread Director) y {} "
                                            "opciones de turbo/PCIe/USB ajustadas."));
    } else {
      reply = result(true, norvane::counted(static_cast<unsigned long long>(count),
                                            "Plan conservado; {} opción de turbo/PCIe/USB ajustada.",
                                            "Plan conservado; {} opciones de turbo/PCIe/USB ajustadas."));
    }
  });
  return reply;
}

FixOutcome fix_cpu_max_state() {
  const auto [ac, dc] = proc_throttle_max();
  bool ok = false;
  with_change_backup([&](Json& backup) {
    record_history_item(Json{{"k", "cpu_max"}, {"ac", optional_number(ac)}});
    const Json& kept = member(backup, "cpu_max");
    if (kept.is_null() || (kept.is_object() && kept.empty()))
      backup["cpu_max"] = Json{{"ac", optional_number(ac)}, {"dc", optional_number(dc)}};
    // Both calls must succeed for the maximum to be in force.
    const bool set =
        powercfg({"/setacvalueindex", "SCHEME_CURRENT", kCpuMax.sub, kCpuMax.setting, std::to_string(kCpuMax.ac)}).code == 0;
    const bool active = powercfg({"/setactive", "SCHEME_CURRENT"}).code == 0;
    ok = set && active;
    save_change_backup(backup);
  });
  return result(ok, "Estado máximo del procesador al 100%.");
}

// USB selective suspend and wireless power saving: one setting of the current plan to its entry's value.
FixOutcome fix_plan_setting(const FixPlanValue& value, std::optional<std::uint32_t> current, const char* msg) {
  const ActivePowerScheme scheme = active_power_scheme();
  if (scheme.guid)
    record_history_item(Json{{"k", "power_value"}, {"scheme", *scheme.guid}, {"sub", value.sub}, {"key", value.setting}, {"ac", current.value_or(1)}});
  const auto out = powercfg({"/setacvalueindex", "SCHEME_CURRENT", value.sub, value.setting, std::to_string(value.ac)});
  if (out.code != 0) return std::unexpected(ChangeError::failed(norvane::first_chars(norvane::trim_space(out.text), 160)));
  powercfg({"/setactive", "SCHEME_CURRENT"});
  return result(true, msg);
}

FixOutcome fix_usb_suspend() {
  return fix_plan_setting(kUsbSuspend, query_plan_setting(kUsbSuspend),
                          "Suspensión selectiva de USB desactivada en el plan actual.");
}

FixOutcome fix_wifi_power() {
  return fix_plan_setting(kWifiPower, query_plan_setting(kWifiPower),
                          "Adaptador Wi-Fi configurado en Rendimiento máximo (enchufado).");
}

// ---------------------------------------------------------------------------------------------
// Graphics driver fixes

FixOutcome fix_hotkey(const CheckFix& fix) {
  for (const auto vk : fix.keys) {
    norvane::send_key_event(vk, false);
    norvane::clock().sleep_secs(0.03);
  }
  for (auto it = fix.keys.rbegin(); it != fix.keys.rend(); ++it) {
    norvane::send_key_event(*it, true);
    norvane::clock().sleep_secs(0.03);
  }
  return done_reply(fix);
}

FixOutcome fix_nv_setting(std::string id) {
  const FixSeams n = neighbours();
  // The DLSS advisor keeps the preset choice.
  if (id.size() >= 11 && id.starts_with("nv_dlss_sr_"))
    call_cell("FixSeams.dlss_preset_choice", n.dlss_preset_choice, id);
  if (id == check_fix("nv_dlss_sr").id) {
    if (auto key = call_cell_or("FixSeams.dlss_fix_key", n.dlss_fix_key, std::nullopt)) id = *key;
    call_cell("FixSeams.dlss_preset_applied", n.dlss_preset_applied, id);
  }
  if (!cell_filled("FixSeams.apply_nv", n.apply_nv)) return unknown_fix();
  NvFixResult r = n.apply_nv(id);
  switch (r.kind) {
    case NvFixResult::Kind::Unknown:
      return unknown_fix();
    case NvFixResult::Kind::Applied:
      record_nvdrs_changes(r.records);
      return result(true, r.text + " Reinicia el juego si está abierto.");
    case NvFixResult::Kind::Refused:
      return Json{{"ok", false}, {"manual", true}, {"msg", nv_manual_hint(id)}};
    case NvFixResult::Kind::Failed:
      break;
  }
  return std::unexpected(ChangeError::failed(r.text));
}

// The UTF-16LE code units of a decimal text, without a terminator.
std::vector<std::uint8_t> utf16_digits(std::uint32_t v) {
  std::vector<std::uint8_t> bytes;
  for (const char c : std::to_string(v)) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

FixOutcome fix_amd(const AmdDriverSetting& row) {
  const auto key = read_gpu_driver_registry();
  if (!key) return std::unexpected(ChangeError::failed("No se encontró la tarjeta AMD en el registro."));
  std::expected<void, ChangeError> outcome;
  with_change_backup([&](Json& backup) {
    record_registry_change(backup, "HKLM", *key, row.value_name);
    const auto current = norvane::reg_get_value("HKLM", *key, row.value_name);
    norvane::RegValue next = norvane::RegDword{row.wanted};
    if (current && std::holds_alternative<norvane::RegSz>(*current)) next = norvane::RegSz{std::to_string(row.wanted)};
    else if (current && std::holds_alternative<norvane::RegBinary>(*current)) next = norvane::RegBinary{utf16_digits(row.wanted)};
    if (auto r = norvane::reg_set_value("HKLM", *key, row.value_name, next); !r) outcome = std::unexpected(registry_error(r.error()));
    save_change_backup(backup);
  });
  if (!outcome) return std::unexpected(outcome.error());
  return result(true, "Cambio aplicado en el driver de AMD. Reinicia el juego (y AMD Software si está abierto) para que tome efecto.");
}

// ---------------------------------------------------------------------------------------------
// Device, network and application fixes

FixOutcome fix_msi_mode() {
  std::vector<MsiDevice> devices;
  for (auto& d : list_msi_devices())
    if (!d.msi) devices.push_back(std::move(d));
  if (devices.empty()) return result(true, "MSI Mode ya estaba activado en GPU y red.");
  std::vector<RegWriteEntry> entries;
  for (const auto& d : devices) entries.push_back(dword("HKLM", d.key.c_str(), kMsiSupportedValue, kMsiSupportedOn));
  if (auto r = write_reg_list(entries); !r) return std::unexpected(r.error());
  return Json{{"ok", true},
              {"reboot", true},
              {"msg", norvane::counted(devices.size(),
                                       "MSI Mode activado en {} dispositivo. Reinicia la PC para que tome efecto.",
                                       "MSI Mode activado en {} dispositivos. Reinicia la PC para que tome efecto.")}};
}

bool never_touched(const std::string& property) {
  const std::string lower = norvane::ascii_lower(property);
  for (const char* word : {"interrupt", "itr", "offload", "lso", "rsc", "checksum"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

FixOutcome fix_nic_tune() {
  const NetAdapterScan scan = read_net_adapter_props();
  if (scan.tweaks.empty()) return result(true, "Tu tarjeta de red ya tiene apagado el ahorro de energía (EEE) y RSS activo.");
  std::expected<void, ChangeError> outcome;
  long long count = 0;
  with_change_backup([&](Json& backup) {
    for (const auto& t : scan.tweaks) {
      if (never_touched(t.property)) continue;
      record_registry_change(backup, "HKLM", t.key, t.property);
      const auto current = norvane::reg_get_value("HKLM", t.key, t.property);
      norvane::RegValue next = norvane::RegSz{t.target};
      if (current && std::holds_alternative<norvane::RegDword>(*current)) {
        unsigned long long n = 0;
        next = norvane::RegDword{norvane::parse_u64(t.target, n, false) && n <= 0xFFFFFFFFULL ? static_cast<std::uint32_t>(n) : 0};
      }
      if (auto r = norvane::reg_set_value("HKLM", t.key, t.property, next); !r) {
        outcome = std::unexpected(registry_error(r.error()));
        break;
      }
      ++count;
    }
    save_change_backup(backup);
  });
  if (!outcome) return std::unexpected(outcome.error());
  return Json{{"ok", true},
              {"reboot", true},
              {"msg", norvane::counted(static_cast<unsigned long long>(count),
                                       "Listo: {} ajuste de ahorro de energía/RSS aplicado en tu tarjeta de red (sin tocar "
                                       "Interrupt Moderation ni Offloads). Aplica al reconectar la red o reiniciar la PC.",
                                       "Listo: {} ajustes de ahorro de energía/RSS aplicados en tu tarjeta de red (sin "
                                       "tocar Interrupt Moderation ni Offloads). Aplica al reconectar la red o reiniciar "
                                       "la PC.")}};
}

FixOutcome fix_defender_excl() {
  const FixSeams n = neighbours();
  const Json info = call_cell_or("FixSeams.review_info", n.review_info, Json(nullptr));
  const auto scan = find_game_shader_caches(info, n.config);
  if (!scan || scan->missing.empty())
    return result(true, "Las carpetas del juego y de shaders ya estaban excluidas en Windows Defender.");
  auto added = add_defender_exclusions(scan->missing);
  if (!added) return std::unexpected(ChangeError::failed(added.error()));
  record_history_item(Json{{"k", "defender_excl"}, {"paths", *added}});
  return result(true, norvane::counted(added->size(),
                                       "Listo: {} carpeta del juego o de cachés de shaders excluida en Windows "
                                       "Defender.",
                                       "Listo: {} carpetas del juego y cachés de shaders excluidas en Windows "
                                       "Defender."));
}

FixOutcome fix_hwacc_edge() {
  with_change_backup([&](Json& backup) {
    record_registry_change(backup, kEdgeHive, kEdgePolicy, kEdgeHwaccValue);
    norvane::reg_delete_value(kEdgeHive, kEdgePolicy, kEdgeHwaccValue);
    save_change_backup(backup);
  });
  auto edited = enable_edge_hwacc();
  if (!edited) return result(false, edited.error());
  if (*edited) record_history_item(**edited);
  return result(true,
                "Aceleración por hardware de Microsoft Edge activada. Toma efecto la próxima vez que abras Edge (si sigue "
                "en segundo plano, al reiniciar la PC).");
}

// Spotify's prefs without its acceleration line, then the line turning it off.
std::string spotify_prefs_off(std::string_view text) {
  const std::string key = std::string(kSpotifyHwaccKey) + "=";
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string_view::npos || !line.substr(lead).starts_with(key))
      out += std::string(line) + "\n";
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out + key + std::string(kSpotifyHwaccOff) + "\n";
}

FixOutcome fix_hwacc_off(const HwaccTarget& target) {
  const std::string label = target.label;
  const auto path = hwacc_targets(target.id);
  if (!path) return result(false, "No encontré la configuración de " + label + ".");
  if (any_process_running(target.exes))
    return result(false, "Cierra " + label +
                             " por completo (también del ícono junto al reloj) y vuelve a intentarlo: mientras está "
                             "abierta sobrescribe su configuración.");
  const auto text = norvane::read_file_bytes(norvane::path_from_utf8(*path));
  if (!text) return result(false, "No se pudo leer " + *path);
  std::string next;
  if (std::string_view(target.id) == "hwacc_spotify") {
    next = spotify_prefs_off(*text);
  } else {
    auto doc = norvane::parse_json_text(*text);
    // A file whose top level is not an object is left as it is, like one that does not parse.
    if (!doc || !doc->is_object()) return result(false, "La configuración de " + label + " no se pudo leer.");
    if (std::string_view(target.id) == "hwacc_discord") {
      (*doc)[kDiscordHwaccMember] = false;
    } else {
      Json& mode = (*doc)[kChromiumHwaccMember];
      if (!mode.is_object()) mode = Json::object();
      mode[kChromiumHwaccSwitch] = false;
    }
    next = norvane::dump_compact(*doc);
  }
  auto copy = backup_app_file(*path, target.id);
  if (!copy) return result(false, copy.error());
  if (auto w = norvane::write_file_durably(norvane::path_from_utf8(*path), next); !w) return result(false, w.error());
  record_history_item(Json{{"k", "file"}, {"path", *path}, {"backup", *copy}, {"label", label}});
  return result(true, "Aceleración por hardware de " + label + " desactivada. Toma efecto la próxima vez que la abras.");
}

FixOutcome fix_bf6(std::string_view id) {
  const FixSeams n = neighbours();
  // Without the Battlefield 6 configuration writer (not attached) these ids have no fix.
  if (!cell_filled("FixSeams.write_bf6", n.write_bf6)) return unknown_fix();
  auto r = n.write_bf6({std::string(id)});
  if (!r) return std::unexpected(ChangeError::failed(r.error()));
  record_game_config_change(r->second);
  return result(true, r->first > 0 ? "Listo: cambiado en el archivo de Battlefield 6 (con respaldo)." : "Ya estaba así.");
}

// ---------------------------------------------------------------------------------------------
// The catalogue's fix of each kind the check table names

// `fix` is the id's entry (its family's for a row of a table of its own), `id` the id sent.
using FixFn = FixOutcome (*)(const CheckFix& fix, std::string_view id, std::string_view cpu_name);

FixOutcome run_registry(const CheckFix& fix, std::string_view, std::string_view) { return fix_registry(fix); }
FixOutcome run_mouse_raw(const CheckFix& fix, std::string_view, std::string_view) { return fix_mouse_raw(fix); }
FixOutcome run_mpo_on(const CheckFix&, std::string_view, std::string_view) { return fix_mpo_on(); }
FixOutcome run_directx(const CheckFix& fix, std::string_view, std::string_view) { return fix_directx(fix); }
FixOutcome run_power_plan(const CheckFix&, std::string_view, std::string_view cpu) { return fix_power_plan(cpu); }
FixOutcome run_cpu_max_state(const CheckFix&, std::string_view, std::string_view) { return fix_cpu_max_state(); }
FixOutcome run_usb_suspend(const CheckFix&, std::string_view, std::string_view) { return fix_usb_suspend(); }
FixOutcome run_wifi_power(const CheckFix&, std::string_view, std::string_view) { return fix_wifi_power(); }
FixOutcome run_nic_tune(const CheckFix&, std::string_view, std::string_view) { return fix_nic_tune(); }
FixOutcome run_msi_mode(const CheckFix&, std::string_view, std::string_view) { return fix_msi_mode(); }
FixOutcome run_defender_excl(const CheckFix&, std::string_view, std::string_view) { return fix_defender_excl(); }
FixOutcome run_hotkey(const CheckFix& fix, std::string_view, std::string_view) { return fix_hotkey(fix); }
FixOutcome run_nv_driver(const CheckFix&, std::string_view id, std::string_view) {
  return fix_nv_setting(std::string(id));
}
FixOutcome run_amd_driver(const CheckFix&, std::string_view id, std::string_view) {
  const AmdDriverSetting* row = find_amd_driver_setting(id);
  return row ? fix_amd(*row) : unknown_fix();
}
FixOutcome run_app_hwacc(const CheckFix&, std::string_view id, std::string_view) {
  if (id == "hwacc_edge") return fix_hwacc_edge();
  if (const HwaccTarget* t = hwacc_target(id)) return fix_hwacc_off(*t);
  return result(false, "App desconocida");
}
FixOutcome run_battlefield(const CheckFix&, std::string_view id, std::string_view) { return fix_bf6(id); }

constexpr FixFn runner_of(FixRun run) {
  switch (run) {
    case FixRun::None:
      return nullptr;
    case FixRun::Registry:
      return run_registry;
    case FixRun::MouseRaw:
      return run_mouse_raw;
    case FixRun::MpoOn:
      return run_mpo_on;
    case FixRun::DirectX:
      return run_directx;
    case FixRun::PowerPlan:
      return run_power_plan;
    case FixRun::CpuMaxState:
      return run_cpu_max_state;
    case FixRun::UsbSuspend:
      return run_usb_suspend;
    case FixRun::WifiPower:
      return run_wifi_power;
    case FixRun::NicTune:
      return run_nic_tune;
    case FixRun::MsiMode:
      return run_msi_mode;
    case FixRun::DefenderExcl:
      return run_defender_excl;
    case FixRun::Hotkey:
      return run_hotkey;
    case FixRun::NvDriver:
      return run_nv_driver;
    case FixRun::AmdDriver:
      return run_amd_driver;
    case FixRun::AppHwacc:
      return run_app_hwacc;
    case FixRun::Battlefield:
      return run_battlefield;
  }
  return nullptr;
}

constexpr bool every_kind_has_its_fix() {
  for (std::size_t i = 1; i < kFixRunCount; ++i)
    if (!runner_of(static_cast<FixRun>(i))) return false;
  return true;
}
static_assert(every_kind_has_its_fix(), "every kind of fix of the check table has its function in the catalogue");

// Whether the entry's kind has a fix for the id with the neighbours wired: a family's rows are its
// own table's, the driver settings and the Battlefield 6 files need their writers.
bool reaches_a_fix(const CheckFix& fix, std::string_view id, const FixSeams& n) {
  switch (fix.run) {
    case FixRun::None:
      return false;
    case FixRun::NvDriver:
      return cell_filled("FixSeams.apply_nv", n.apply_nv);
    case FixRun::Battlefield:
      return cell_filled("FixSeams.write_bf6", n.write_bf6);
    case FixRun::AmdDriver:
      return find_amd_driver_setting(id) != nullptr;
    case FixRun::AppHwacc:
      return hwacc_target(id) != nullptr;
    default:
      return true;
  }
}

// The entry whose fix runs an id, nullptr when the catalogue has none for it now.
const CheckFix* fix_entry_of(std::string_view id) {
  const CheckFix* fix = find_check_fix(id);
  if (!fix || fix->run == FixRun::None) fix = find_check_fix_family(id);
  return fix && reaches_a_fix(*fix, id, neighbours()) ? fix : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entry point and dispatch

void set_fix_catalogue(FixCatalogue dispatch) {
  std::lock_guard g(cell().lock);
  cell().dispatch = std::move(dispatch);
}

void set_fix_seams(FixSeams n) {
  std::lock_guard g(cell().lock);
  cell().neighbours = std::move(n);
}

FixSeams fix_seams() { return neighbours(); }

Json apply_fix_checked(std::string_view id, std::string_view cpu_name) {
  FixCatalogue dispatch;
  {
    std::lock_guard g(cell().lock);
    dispatch = cell().dispatch;
  }
  FixOutcome outcome = unknown_fix();
  if (dispatch) {
    if (auto o = dispatch(id, cpu_name)) outcome = std::move(*o);
  } else {
    outcome = apply_fix_by_id(id, cpu_name);
  }
  if (outcome) return std::move(*outcome);
  if (outcome.error().kind == ChangeError::Kind::Refused)
    return result(false, "Sin permisos: abre Tervalune como administrador.");
  return result(false, "Error: " + outcome.error().text);
}

FixOutcome apply_fix_by_id(std::string_view id, std::string_view cpu_name) {
  if (const CheckFix* fix = fix_entry_of(id)) return runner_of(fix->run)(*fix, id, cpu_name);
  // An application the table does not have is named as such; an unknown driver setting still
  // tells the DLSS advisor of a preset choice before it is refused.
  if (id.starts_with(check_fix_family("hwacc_").id)) return result(false, "App desconocida");
  if (id.starts_with("nv_")) return fix_nv_setting(std::string(id));
  return unknown_fix();
}

bool fix_known(std::string_view id) { return fix_entry_of(id) != nullptr; }

// ---------------------------------------------------------------------------------------------
// Records

void record_registry_change(Json& backup, std::string_view hive, std::string_view path, std::string_view name) {
  const std::string key = std::string(hive) + "\\" + std::string(path) + "\\" + std::string(name);
  Json record{{"hive", hive}, {"path", path}, {"name", name}, {"existed", false}, {"value", nullptr}, {"type", nullptr}};
  if (const auto v = norvane::reg_get_value(hive, path, name)) {
    record["existed"] = true;
    record["value"] = norvane::reg_value_to_json(*v);
    record["type"] = norvane::reg_value_type(*v);
  }
  Json item = record;
  item["k"] = "reg";
  history_add_item(item);
  if (!member(backup, "reg").is_object()) backup["reg"] = Json::object();
  if (!backup["reg"].contains(key)) backup["reg"][key] = std::move(record);
}

void record_game_config_change(const Json& changes, const Json& settings) {
  with_change_backup([&](Json& backup) {
    if (changes.is_array()) {
      for (const auto& c : changes) {
        Json item{{"k", "gamecfg"}, {"path", member(c, "path")}, {"backup", member(c, "backup")}};
        if (settings.is_array() && !settings.empty()) item["settings"] = settings;
        history_add_item(item);
        if (!member(backup, "gamecfg").is_object()) backup["gamecfg"] = Json::object();
        const Json& p = member(c, "path");
        const std::string path = p.is_string() ? p.get<std::string>() : std::string();
        if (!backup["gamecfg"].contains(path)) backup["gamecfg"][path] = member(c, "backup");
      }
    }
    save_change_backup(backup);
  });
}

void record_nvdrs_changes(const Json& records) {
  with_change_backup([&](Json& backup) {
    if (!member(backup, "nvdrs").is_object()) backup["nvdrs"] = Json::object();
    if (records.is_array()) {
      for (const auto& r : records) {
        Json item = r;
        item.erase("k");
        Json with_kind = item;
        with_kind["k"] = "nv";
        history_add_item(with_kind);
        const std::string key = norvane::dump_compact(member(r, "sid"));
        if (!backup["nvdrs"].contains(key)) backup["nvdrs"][key] = std::move(item);
      }
    }
    save_change_backup(backup);
  });
}

void record_history_item(const Json& item) { history_add_item(item); }

std::expected<void, ChangeError> reg_write_value_perm(std::string_view hive, std::string_view path,
                                                      std::string_view name, const Json& value, const Json& type) {
  std::uint32_t t = value.is_number() ? norvane::kRegDword : norvane::kRegSz;
  if (type.is_number_unsigned() || (type.is_number_integer() && type.get<long long>() >= 0))
    t = static_cast<std::uint32_t>(type.get<std::uint64_t>());
  auto converted = norvane::reg_value_from_json(value, t);
  if (!converted) return std::unexpected(ChangeError::failed("valor no válido para " + std::string(name)));
  if (auto r = norvane::reg_set_value(hive, path, name, *converted); !r) return std::unexpected(registry_error(r.error()));
  return {};
}

// ---------------------------------------------------------------------------------------------
// What the catalogue can have recorded

namespace {

bool same_key(std::string_view a, std::string_view b) { return norvane::iequals_ascii(a, b); }

// "<class key>\\NNNN": one device of a device class, as the driver and adapter fixes name it.
bool class_device_key(std::string_view path, std::string_view class_key) {
  if (path.size() != class_key.size() + 5 || !same_key(path.substr(0, class_key.size()), class_key)) return false;
  if (path[class_key.size()] != '\\') return false;
  const std::string_view digits = path.substr(class_key.size() + 1);
  return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// The interrupt-mode key of a PCI display or network adapter, the devices the interrupt fix lists:
// "SYSTEM\\CurrentControlSet\\Enum\\PCI\\<device>\\<instance>\\Device Parameters\\Interrupt
// Management\\MessageSignaledInterruptProperties", where the device's own key holds the class GUID
// of one of the two. Any other device (a storage controller that stops booting with the mode on)
// is not one the fix writes. Plug and Play keeps the class in the device's key, which is the
// system's to write.
// The interrupt-mode key of a PCI device by its shape alone; `device` gets the device's own key.
bool msi_key_shape(std::string_view path, std::string* device = nullptr) {
  static const std::regex pattern(
      R"((SYSTEM\\CurrentControlSet\\Enum\\PCI\\[^\\]+\\[^\\]+)\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties)",
      std::regex::icase | std::regex::optimize);
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(path.begin(), path.end(), m, pattern)) return false;
  if (device) *device = m.str(1);
  return true;
}

bool msi_adapter_key(std::string_view path) {
  std::string device;
  if (!msi_key_shape(path, &device)) return false;
  const auto cls = norvane::reg_get_value("HKLM", device, "ClassGUID");
  const auto* text = cls ? std::get_if<norvane::RegSz>(&*cls) : nullptr;
  if (!text) return false;
  for (const char* class_key : {kDisplayClassKey, kNetClassKey}) {
    const std::string_view key = class_key;
    if (same_key(text->text, key.substr(key.rfind('\\') + 1))) return true;
  }
  return false;
}

bool registry_record_ok(const Json& item) {
  const Json& hive = member(item, "hive");
  const Json& path = member(item, "path");
  const Json& name = member(item, "name");
  if (!hive.is_string() || !path.is_string() || !name.is_string()) return false;
  const std::string& h = hive.get_ref<const std::string&>();
  const std::string& p = path.get_ref<const std::string&>();
  const std::string& n = name.get_ref<const std::string&>();
  auto is = [&](std::string_view wh, std::string_view wp, std::string_view wn) {
    return same_key(h, wh) && same_key(p, wp) && same_key(n, wn);
  };
  for (const CheckFix& fix : kCheckFixes)
    for (const FixRegValue& v : fix.reg)
      if (is(v.hive, v.path, v.name)) return true;
  if (is(kDxHive, kDxPath, kDxValue) || is(kEdgeHive, kEdgePolicy, kEdgeHwaccValue)) return true;
  if (!same_key(h, "HKLM")) return false;
  if (class_device_key(p, kDisplayClassKey))
    return std::any_of(amd_driver_settings().begin(), amd_driver_settings().end(),
                       [&](const AmdDriverSetting& s) { return same_key(n, s.value_name); });
  if (class_device_key(p, kNetClassKey)) {
    const auto props = nic_power_properties();
    return same_key(n, "*RSS") || std::any_of(props.begin(), props.end(), [&](const char* prop) { return same_key(n, prop); });
  }
  return same_key(n, kMsiSupportedValue) && msi_adapter_key(p);
}

bool guid_text(const Json& v) {
  static const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}",
                                  std::regex::icase | std::regex::optimize);
  return v.is_string() && std::regex_match(v.get_ref<const std::string&>(), pattern);
}

// The revert makes the plan the active one: only a plan this machine has is handed to powercfg.
bool power_plan_of_this_machine(const Json& v) {
  if (!guid_text(v)) return false;
  const std::string guid = norvane::ascii_lower(v.get_ref<const std::string&>());
  const std::vector<std::string> plans = power_plans();
  return std::find(plans.begin(), plans.end(), guid) != plans.end();
}

bool whole_number(const Json& v, std::uint64_t max) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= max;
  return v.is_number_integer() && v.get<long long>() >= 0 && static_cast<std::uint64_t>(v.get<long long>()) <= max;
}

// A plan setting the power fixes change: a row of the power table, USB suspend or wireless saving.
bool power_setting_ok(const Json& sub, const Json& key) {
  if (!sub.is_string() || !key.is_string()) return false;
  const std::string& s = sub.get_ref<const std::string&>();
  const std::string& k = key.get_ref<const std::string&>();
  for (const PowerSettingRule& rule : power_saving_settings())
    if (same_key(s, rule.sub) && same_key(k, rule.setting)) return true;
  return (same_key(s, kUsbSub) && same_key(k, kUsbSetting)) || (same_key(s, kWifiSub) && same_key(k, kWifiSetting));
}

bool texts_only(const Json& list) {
  return list.is_array() && std::all_of(list.begin(), list.end(), [](const Json& v) { return v.is_string(); });
}

// ---------------------------------------------------------------------------------------------
// What the history shows of the records, in the player's words

constexpr const char* kEmptyText = "vacío";
constexpr const char* kDriverDefault = "Predeterminado del driver";

// A registry value of a record (the JSON form of the records) as written: numbers in decimal, texts
// as they are, lists joined, bytes in hexadecimal; empty for a value that did not exist.
std::string reg_json_words(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_number()) return norvane::dump_compact(v);
  if (v.is_string()) return v.get_ref<const std::string&>().empty() ? std::string(kEmptyText) : v.get<std::string>();
  std::string out;
  if (v.is_array()) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const Json& e : v) {
      if (e.is_string()) {
        out += (out.empty() ? "" : ", ") + e.get<std::string>();
      } else if (e.is_number_unsigned() && e.get<std::uint64_t>() <= 0xFF) {
        const auto b = e.get<std::uint64_t>();
        out += (out.empty() ? "" : " ") + std::string{kHex[b >> 4], kHex[b & 15]};
      }
    }
  }
  return out.empty() ? std::string(kEmptyText) : out;
}

// A whole number of a record: a DWORD, or a text of digits (the pointer and network-card values).
std::optional<std::uint64_t> record_number(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<long long>() >= 0) return static_cast<std::uint64_t>(v.get<long long>());
  if (!v.is_string()) return std::nullopt;
  const std::string t = norvane::trim_space(v.get_ref<const std::string&>());
  if (t.empty() || t.size() > 10 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoull(t);
}

// One for `on`, zero for `off`, another number as written.
std::string switch_words(const Json& v, const char* on, const char* off, std::uint64_t on_value = 1) {
  const auto n = record_number(v);
  if (n == on_value) return on;
  if (n == 0u) return off;
  return {};
}

std::string percent_words(const Json& v) {
  const auto n = record_number(v);
  return n ? norvane::fill_placeholders("{} %", {norvane::format_uint(*n)}) : std::string();
}

// MMCSS's limit on network packets while multimedia plays; all ones turns the limit off.
std::string throttling_words(const Json& v) {
  const auto n = record_number(v);
  if (!n) return {};
  if (*n == 0xFFFFFFFFu) return "Desactivado";
  return norvane::fill_placeholders("Limitado a {} paquetes por ms", {norvane::format_uint(*n)});
}

std::string text_choice(const Json& v, std::initializer_list<std::pair<const char*, const char*>> words) {
  if (!v.is_string()) return {};
  for (const auto& [value, text] : words)
    if (norvane::iequals_ascii(norvane::trim_space(v.get_ref<const std::string&>()), value)) return text;
  return {};
}

// Delivery Optimization's download modes.
std::string delivery_words(const Json& v) {
  const auto n = record_number(v);
  if (!n) return {};
  switch (*n) {
    case 0: return "Solo desde Microsoft";
    case 1: return "También desde equipos de tu red local";
    case 2: return "También desde equipos de tu grupo";
    case 3: return "También desde equipos de internet";
    case 99: return "Solo desde Microsoft, sin compartir";
    case 100: return "Modo de omisión (BITS)";
    default: return {};
  }
}

// The DirectX user settings text ("SwapEffectUpgradeEnable=1;AutoHDREnable=0;"), one phrase per
// pair the fixes write, any other pair as written.
std::string directx_words(const Json& v) {
  if (!v.is_string()) return {};
  struct PairWords {
    const char* key;
    const char* on;
    const char* off;
  };
  static constexpr PairWords kPairs[] = {
      {"SwapEffectUpgradeEnable", "Optimizaciones en ventana activadas", "Optimizaciones en ventana desactivadas"},
      {"AutoHDREnable", "Auto HDR activado", "Auto HDR desactivado"},
      {"VRROptimizeEnable", "VRR activado", "VRR desactivado"},
  };
  const std::string& text = v.get_ref<const std::string&>();
  std::string out;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find(';', at), text.size());
    const std::string pair = norvane::trim_space(std::string_view(text).substr(at, end - at));
    at = end + 1;
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string words = pair;
    for (const PairWords& p : kPairs)
      if (eq != std::string::npos && same_key(std::string_view(pair).substr(0, eq), p.key)) {
        const std::string value = norvane::trim_space(std::string_view(pair).substr(eq + 1));
        if (value == "1") words = p.on;
        if (value == "0") words = p.off;
      }
    out += (out.empty() ? "" : ", ") + words;
  }
  return out;
}

// The name of a value the entry of an id writes, at one place or more (Delivery Optimization's mode
// is written as policy and as setting); a name the entry does not write does not compile.
consteval std::string_view written_value(std::string_view id, std::string_view name) {
  for (const FixRegValue& v : check_fix(id).reg)
    if (v.name == name) return v.name;
  throw "not a value the entry writes (base/checkfix.h)";
}

// The registry values the fixes write, by value name (taken from the entry that writes it): what
// each is in the player's words, its values in words (empty: as written), and what stands while the
// value does not exist, which is Windows's own default (a policy value that does not exist leaves
// the choice to Windows).
struct RegValueWords {
  std::string_view name;
  const char* label;
  std::string (*words)(const Json& value);
  const char* absent;
  const char* absent_as_policy = nullptr;
};
constexpr RegValueWords kRegValueWords[] = {
    {written_value("hags", "HwSchMode"), "Programación de GPU acelerada por hardware (HAGS)",
     [](const Json& v) {
       const auto n = record_number(v);
       return n == 2u ? std::string("Activada") : n == 1u ? std::string("Desactivada") : std::string();
     },
     "Sin definir (lo decide Windows)"},
    {written_value("mmcss", "SystemResponsiveness"),
     "Reserva del procesador para segundo plano (MMCSS)", percent_words, "20 % (predeterminado de Windows)"},
    {written_value("mmcss", "NetworkThrottlingIndex"), "Estrangulamiento de red (MMCSS)", throttling_words,
     "Limitado a 10 paquetes por ms (predeterminado de Windows)"},
    {written_value("mmcss", "GPU Priority"),
     "Prioridad de GPU del perfil «Games» (MMCSS)", nullptr, "8 (predeterminado de Windows)"},
    {written_value("mmcss", "Priority"),
     "Prioridad de procesador del perfil «Games» (MMCSS)", nullptr, "2 (predeterminado de Windows)"},
    {written_value("mmcss", "Scheduling Category"), "Categoría de planificación del perfil «Games» (MMCSS)",
     [](const Json& v) { return text_choice(v, {{"High", "Alta"}, {"Medium", "Media"}, {"Low", "Baja"}}); },
     "Media (predeterminado de Windows)"},
    {written_value("mmcss", "SFIO Priority"), "Prioridad de disco del perfil «Games» (MMCSS)",
     [](const Json& v) { return text_choice(v, {{"High", "Alta"}, {"Normal", "Normal"}, {"Low", "Baja"}, {"Idle", "Mínima"}}); },
     "Normal (predeterminado de Windows)"},
    {written_value("wu_p2p", "DODownloadMode"), "Envío P2P de actualizaciones de Windows", delivery_words,
     "También desde equipos de tu red local (predeterminado de Windows)", "Sin directiva (lo decide Windows)"},
    {written_value("mpo_off", "OverlayTestMode"),
     "MPO (Multiplane Overlay)", [](const Json& v) { return record_number(v) == 5u ? std::string("Apagado") : std::string(); },
     "Encendido (de fábrica)"},
    {written_value("mpo_off", "DisableOverlays"),
     "MPO (Multiplane Overlay)", [](const Json& v) { return switch_words(v, "Apagado", "Encendido"); },
     "Encendido (de fábrica)"},
    {written_value("game_mode", "AutoGameModeEnabled"),
     "Modo de juego", [](const Json& v) { return switch_words(v, "Activado", "Desactivado"); },
     "Activado (predeterminado de Windows)"},
    {written_value("game_mode", "AllowAutoGameMode"),
     "Modo de juego automático", [](const Json& v) { return switch_words(v, "Activado", "Desactivado"); },
     "Activado (predeterminado de Windows)"},
    {written_value("game_dvr", "GameDVR_Enabled"),
     "Capturas de Game Bar", [](const Json& v) { return switch_words(v, "Activadas", "Desactivadas"); },
     "Activadas (predeterminado de Windows)"},
    {written_value("game_dvr", "AppCaptureEnabled"), "Capturas de aplicaciones de Game Bar",
     [](const Json& v) { return switch_words(v, "Activadas", "Desactivadas"); }, "Activadas (predeterminado de Windows)"},
    {written_value("game_dvr", "HistoricalCaptureEnabled"), "Grabación en segundo plano (Game Bar)",
     [](const Json& v) { return switch_words(v, "Activada", "Desactivada"); }, "Desactivada (predeterminado de Windows)"},
    {written_value("mouse_raw", "MouseSpeed"), "Aceleración del puntero",
     [](const Json& v) {
       const auto n = record_number(v);
       return n == 0u ? std::string("Desactivada") : n == 1u || n == 2u ? std::string("Activada") : std::string();
     },
     "Activada (predeterminado de Windows)"},
    {written_value("mouse_raw", "MouseThreshold1"),
     "Primer umbral de aceleración del puntero", nullptr, "6 (predeterminado de Windows)"},
    {written_value("mouse_raw", "MouseThreshold2"),
     "Segundo umbral de aceleración del puntero", nullptr, "10 (predeterminado de Windows)"},
    {written_value("win_transp", "EnableTransparency"), "Efectos de transparencia de Windows",
     [](const Json& v) { return switch_words(v, "Activados", "Desactivados"); }, "Activados (predeterminado de Windows)"},
    {kDxValue, "Ajustes de DirectX para juegos (ventana, Auto HDR, VRR)", directx_words,
     "Sin ajustes propios (predeterminado de Windows)"},
    {kEdgeHwaccValue, "Aceleración por hardware de Microsoft Edge",
     [](const Json& v) { return switch_words(v, "Activada por directiva", "Desactivada por directiva"); },
     "Activada (predeterminado de Edge)"},
    {kMsiSupportedValue, "Modo de interrupciones MSI", [](const Json& v) { return switch_words(v, "Activado", "Desactivado"); },
     "Predeterminado del dispositivo"},
    {"*RSS", "Escalado en lado de recepción (RSS) de la tarjeta de red",
     [](const Json& v) { return switch_words(v, "Activado", "Desactivado"); }, kDriverDefault},
};

// Every value an entry of the check table writes has its words, and so have the DirectX settings text
// and Edge's policy; the values the device fixes write by scanning (the network adapters' switches,
// the interrupt mode) are checked by the fix catalogue's test, which runs those fixes.
constexpr bool has_words(std::string_view name) {
  for (const RegValueWords& w : kRegValueWords)
    if (w.name == name) return true;
  return false;
}
constexpr bool every_written_value_has_words() {
  for (const CheckFix& fix : kCheckFixes)
    for (const FixRegValue& v : fix.reg)
      if (!has_words(v.name)) return false;
  return has_words(kDirectXPairsValue.name) && has_words(kEdgeHwaccPolicy.name);
}
static_assert(every_written_value_has_words(), "a registry value a fix writes has no row in kRegValueWords");

const RegValueWords* reg_value_words_of(std::string_view value_name) {
  for (const auto& v : kRegValueWords)
    if (same_key(value_name, v.name)) return &v;
  return nullptr;
}

// A value in words: the entry's words, else as written; a value that did not exist is what
// stands without it.
std::string value_words(const RegValueWords& entry, const Json& value, bool existed, std::string_view path) {
  if (!existed || value.is_null()) {
    const bool policy = path.size() >= 18 && same_key(path.substr(0, 18), "SOFTWARE\\Policies\\");
    return policy && entry.absent_as_policy ? entry.absent_as_policy : entry.absent;
  }
  if (entry.words)
    if (std::string w = entry.words(value); !w.empty()) return w;
  return reg_json_words(value);
}

// What the default that stands without the value reads as, for telling it from the value a fix
// writes: its words without the note that it is the default ("8 (predeterminado de Windows)" reads
// as "8"). A text that names no value ("Sin definir (lo decide Windows)") reads as nothing.
std::string absent_reading(std::string_view absent) {
  for (std::string_view note : {" (predeterminado de Windows)", " (predeterminado de Edge)", " (de fábrica)"})
    if (absent.ends_with(note)) return std::string(absent.substr(0, absent.size() - note.size()));
  return {};
}

// The words of a driver or network-card switch: on, off, another value as written.
std::string driver_switch_words(const Json& value, bool existed) {
  if (!existed || value.is_null()) return kDriverDefault;
  if (std::string w = switch_words(value, "Activado", "Desactivado"); !w.empty()) return w;
  return reg_json_words(value);
}

// A "reg" record: what the value is and what the fix that writes it puts there, from the
// catalogue's keys by their names alone (the view reads nothing of the system). The value that was
// there before comes from the record itself; a value that did not exist stood at Windows's (or the
// driver's) default. The MPO values are written by one fix and deleted by the other, and the
// DirectX text depends on what it held: no value after for those. A value no fix writes is left to
// the view's raw name.
std::vector<ChangeWords> describe_registry_record(const Json& item) {
  const Json& hive_v = member(item, "hive");
  const Json& path_v = member(item, "path");
  const Json& name_v = member(item, "name");
  if (!hive_v.is_string() || !path_v.is_string() || !name_v.is_string()) return {};
  const std::string& hive = hive_v.get_ref<const std::string&>();
  const std::string& path = path_v.get_ref<const std::string&>();
  const std::string& name = name_v.get_ref<const std::string&>();
  const bool existed = norvane::json_bool(item, "existed");
  const Json& old_value = member(item, "value");
  ChangeWords w;
  const RegValueWords* words = nullptr;
  bool taken_away = false;  // one fix writes the value, another deletes it
  for (const CheckFix& fix : kCheckFixes)
    for (const FixRegValue& v : fix.reg)
      if (same_key(hive, v.hive) && same_key(path, v.path) && same_key(name, v.name)) {
        words = reg_value_words_of(name);
        taken_away = taken_away || fix.run == FixRun::MpoOn;
        if (words)
          w.new_value = value_words(*words, norvane::reg_value_to_json(reg_value_of(v)), true, path);
      }
  if (taken_away) w.new_value.clear();
  if ((same_key(hive, kDxHive) && same_key(path, kDxPath) && same_key(name, kDxValue)) ||
      (same_key(hive, kEdgeHive) && same_key(path, kEdgePolicy) && same_key(name, kEdgeHwaccValue))) {
    words = reg_value_words_of(name);
    // The Edge fix takes the policy away.
    if (words && same_key(name, kEdgeHwaccValue)) w.new_value = words->absent;
  } else if (same_key(hive, "HKLM") && class_device_key(path, kDisplayClassKey)) {
    for (const AmdDriverSetting& s : amd_driver_settings())
      if (same_key(name, s.value_name)) {
        w.label = s.name;
        w.new_value = driver_switch_words(Json(s.wanted), true);
        w.old_value = driver_switch_words(old_value, existed);
      }
    return w.label.empty() ? std::vector<ChangeWords>{} : std::vector<ChangeWords>{w};
  } else if (same_key(hive, "HKLM") && class_device_key(path, kNetClassKey)) {
    const auto props = nic_power_properties();
    if (same_key(name, "*RSS")) {
      words = reg_value_words_of(name);
      if (words) w.new_value = value_words(*words, Json("1"), true, path);
    } else if (std::any_of(props.begin(), props.end(), [&](const char* prop) { return same_key(name, prop); })) {
      w.label = norvane::fill_placeholders("Ahorro de energía de la tarjeta de red ({})", {name});
      w.new_value = driver_switch_words(Json("0"), true);
      w.old_value = driver_switch_words(old_value, existed);
      return {w};
    }
  } else if (same_key(hive, "HKLM") && same_key(name, kMsiSupportedValue) && msi_key_shape(path)) {
    words = reg_value_words_of(name);
    if (words) w.new_value = value_words(*words, Json(1), true, path);
  }
  if (!words) return {};
  w.label = words->label;
  w.old_value = value_words(*words, old_value, existed, path);
  w.reads_same = !w.new_value.empty() && (!existed || old_value.is_null()) && absent_reading(w.old_value) == w.new_value;
  return {w};
}

// The values of the power-saving options, in words.
std::string power_option_words(std::string_view setting, std::uint64_t v) {
  if (same_key(setting, "PERFBOOSTMODE")) {
    static constexpr const char* kBoost[] = {"Desactivado", "Activado", "Agresivo", "Activado eficiente",
                                             "Agresivo eficiente", "Agresivo con garantía", "Agresivo eficiente con garantía"};
    if (v < std::size(kBoost)) return kBoost[v];
  } else if (same_key(setting, "ASPM")) {
    static constexpr const char* kAspm[] = {"Desactivado", "Ahorro de energía moderado", "Máximo ahorro de energía"};
    if (v < std::size(kAspm)) return kAspm[v];
  } else if (same_key(setting, kUsbSetting)) {
    if (v <= 1) return v == 0 ? "Desactivada" : "Activada";
  } else if (same_key(setting, kWifiSetting)) {
    static constexpr const char* kWifi[] = {"Rendimiento máximo", "Ahorro de energía bajo", "Ahorro de energía medio",
                                            "Ahorro de energía máximo"};
    if (v < std::size(kWifi)) return kWifi[v];
  } else if (same_key(setting, "DISKIDLE")) {
    if (v == 0) return "Nunca";
    if (v % 60 == 0) return norvane::fill_placeholders("{} min", {norvane::format_uint(v / 60)});
    return norvane::fill_placeholders("{} s", {norvane::format_uint(v)});
  }
  return norvane::format_uint(v);
}

std::vector<ChangeWords> describe_power_value(const Json& item) {
  const Json& sub = member(item, "sub");
  const Json& key = member(item, "key");
  if (!power_setting_ok(sub, key)) return {};
  const std::string setting = key.get<std::string>();
  ChangeWords w;
  std::uint64_t target = 0;  // the USB and wireless fixes turn their option to 0
  w.label = same_key(setting, kWifiSetting) ? "Ahorro de energía del adaptador Wi-Fi" : "";
  for (const PowerSettingRule& rule : power_saving_settings())
    if (same_key(setting, rule.setting)) {
      w.label = rule.label;
      target = rule.target;
    }
  const Json& ac = member(item, "ac");
  if (whole_number(ac, UINT32_MAX)) w.old_value = power_option_words(setting, ac.get<std::uint64_t>());
  w.new_value = power_option_words(setting, target);
  return {w};
}

// The plans Windows brings, by GUID; another plan by its GUID.
std::string power_plan_words(const std::string& guid) {
  const std::string g = norvane::ascii_lower(guid);
  if (g == kBalancedPlan) return "Equilibrado";
  if (g == kHighPerformancePlan) return "Alto rendimiento";
  if (g == kUltimatePlan) return "Máximo rendimiento";
  if (g == kPowerSaverPlan) return "Economizador de energía";
  return guid;
}

std::vector<ChangeWords> describe_fix_record(std::string_view kind, const Json& item) {
  if (kind == "reg") return describe_registry_record(item);
  if (kind == "power_value") return describe_power_value(item);
  if (kind == "power_scheme") {
    const Json& guid = member(item, "guid");
    if (!guid_text(guid)) return {};
    // The plan after it, where the record has it (a record of an earlier version has only the one
    // before: whether the fix moved to another plan depended on the processor).
    const Json& to = member(item, "to");
    return {ChangeWords{"Plan de energía", power_plan_words(guid.get<std::string>()),
                        guid_text(to) ? power_plan_words(to.get<std::string>()) : std::string()}};
  }
  if (kind == "cpu_max") {
    const Json& ac = member(item, "ac");
    if (!ac.is_null() && !whole_number(ac, 100)) return {};
    return {ChangeWords{"Estado máximo del procesador",
                        ac.is_null() ? std::string() : norvane::format_uint(ac.get<std::uint64_t>()) + " %", "100 %"}};
  }
  if (kind == "defender_excl" || kind == "qos_dscp") {
    const Json& list = member(item, kind == "defender_excl" ? "paths" : "keys");
    if (!texts_only(list)) return {};
    std::vector<ChangeWords> out;
    for (const Json& v : list)
      out.push_back(ChangeWords{kind == "defender_excl" ? "Exclusión de Windows Defender" : "Regla de prioridad de red (QoS)",
                                {}, v.get<std::string>()});
    return out;
  }
  if (kind == "file") {
    const std::string label = norvane::json_str(item, "label");
    if (label.empty()) return {};
    // Edge is the one application whose acceleration the program turns back on.
    const bool edge = label == "Microsoft Edge";
    return {ChangeWords{"Aceleración por hardware de " + label, edge ? "Desactivada" : "Activada",
                        edge ? "Activada" : "Desactivada"}};
  }
  return {};
}

// The rows of the fixes the check table runs by itself, by fix id (a button of a row with several,
// such as MPO's or the NVIDIA App's key presses, names its row). The driver settings' rows are
// named by the setting their text begins with, the rows of the tables by the tables.
struct FixRowName {
  std::string_view id;
  const char* name;
};
constexpr FixRowName kFixRowNames[] = {
    {check_fix("power_plan").id, "Plan de energía"},
    {check_fix("hags").id, "Programación de GPU acelerada por hardware (HAGS)"},
    {check_fix("windowed_opt").id, "Optimizaciones para juegos en ventana"},
    {check_fix("auto_hdr").id, "Auto HDR de Windows"},
    {check_fix("win_vrr").id, "Frecuencia de actualización variable (VRR de Windows)"},
    {check_fix("cpu_max_state").id, "Estado máximo del procesador"},
    {check_fix("mmcss").id, "Perfil «Games» de Windows (MMCSS)"},
    {check_fix("usb_suspend").id, "Suspensión selectiva de USB"},
    {check_fix("mouse_raw").id, "Aceleración del puntero de Windows (movimiento 1:1)"},
    {check_fix("win_transp").id, "Efectos de transparencia de Windows"},
    {check_fix("defender_excl").id, "Exclusión de shaders y juego en Windows Defender"},
    {check_fix("game_mode").id, "Modo de juego"},
    {check_fix("game_dvr").id, "Capturas de Game Bar"},
    {check_fix("mpo_off").id, "MPO (Multiplane Overlay)"},
    {check_fix("mpo_on").id, "MPO (Multiplane Overlay)"},
    {check_fix("msi_mode").id, "Modo MSI (interrupciones de GPU y red)"},
    {check_fix("nic_tune").id, "Ahorro de energía y RSS de la tarjeta de red"},
    {check_fix("wu_p2p").id, "Envío P2P de actualizaciones de Windows"},
    {check_fix("wifi_power").id, "Ahorro de energía del adaptador Wi-Fi"},
    {check_fix("nv_record_off").id, "Grabación y Repetición instantánea (NVIDIA App)"},
    {check_fix("nv_replay_off").id, "Grabación y Repetición instantánea (NVIDIA App)"},
    {check_fix("bf6_usercfg").id, "user.cfg (hilos del procesador)"},
};

// Every entry that runs a fix of its own has its row's name here, but the driver settings' (named
// by their text) and the families' (named by their tables, which the fix catalogue's test asks).
constexpr bool every_fix_has_its_row_name() {
  for (const CheckFix& fix : kCheckFixes) {
    if (fix.run == FixRun::None || fix.run == FixRun::NvDriver || fix.family) continue;
    bool named = false;
    for (const FixRowName& row : kFixRowNames) named = named || row.id == fix.id;
    if (!named) return false;
  }
  return true;
}
static_assert(every_fix_has_its_row_name(), "a fix of the check table has no row name in kFixRowNames");

// A fix event's title "Corrección: <fix id>", or its label "<fix id>", in words; empty for any
// other text (a row's name already is words).
std::string fix_event_words(std::string_view text) {
  if (!text.starts_with(kFixEventTitle)) return fix_row_name(text);
  const std::string name = fix_row_name(text.substr(kFixEventTitle.size()));
  return name.empty() ? std::string() : std::string(kFixEventTitle) + name;
}

}  // namespace

std::string fix_row_name(std::string_view id) {
  for (const FixRowName& row : kFixRowNames)
    if (row.id == id) return row.name;
  if (const CheckFix* fix = find_check_fix(id); fix && fix->run == FixRun::NvDriver)
    return std::string(fix->text.substr(0, fix->text.find(" → ")));
  if (const AmdDriverSetting* amd = find_amd_driver_setting(id)) return amd->name;
  if (const HwaccTarget* app = hwacc_target(id)) return std::string("Aceleración por hardware de ") + app->label;
  if (id.starts_with("bf6:"))
    for (const Bf6Rule& rule : bf6_rules())
      if (rule.key == id.substr(4)) return std::string(rule.label);
  return {};
}

void add_fix_change_checks(ChangeKinds& kinds) {
  kinds.set_registry_writer(reg_write_value_perm);
  for (const char* kind : {"reg", "power_value", "power_scheme", "cpu_max", "defender_excl", "qos_dscp", "file"})
    kinds.add_describe(kind, [kind = std::string(kind)](const Json& item) { return describe_fix_record(kind, item); });
  kinds.add_describe("gamecfg", describe_game_config_record);
  kinds.add_reword("correccion", fix_event_words);
  kinds.add_check("reg", registry_record_ok);
  kinds.add_check("power_scheme", [](const Json& item) { return power_plan_of_this_machine(member(item, "guid")); });
  kinds.add_check("power_value", [](const Json& item) {
    const Json& scheme = member(item, "scheme");
    return (scheme.is_null() || guid_text(scheme)) && power_setting_ok(member(item, "sub"), member(item, "key")) &&
           whole_number(member(item, "ac"), UINT32_MAX);
  });
  kinds.add_check("cpu_max", [](const Json& item) {
    const Json& ac = member(item, "ac");
    return ac.is_null() || whole_number(ac, 100);
  });
  // Their undo only takes away what the program added: exclusions of the folders the exclusion
  // fix offers (never one the player made), its own QoS rules.
  kinds.add_check("defender_excl", [](const Json& item) {
    const Json& paths = member(item, "paths");
    if (!texts_only(paths)) return false;
    const Json config = neighbours().config;
    return std::all_of(paths.begin(), paths.end(),
                       [&](const Json& p) { return exclusion_the_fix_adds(p.get_ref<const std::string&>(), config); });
  });
  kinds.add_check("qos_dscp", [](const Json& item) { return texts_only(member(item, "keys")); });
  kinds.add_check("file", hwacc_file_record_ok);
  kinds.add_check("gamecfg", game_config_record_ok);
}

void attach_fixes(AppContext& app) {
  add_fix_change_checks(*app.change_kinds);
  // The Windows rows show the applications whose acceleration these fixes change.
  windows_row_neighbours().hwacc_apps = [] {
    std::vector<HwaccApp> apps;
    for (const HwaccTarget& t : hwacc_target_table()) apps.push_back({t.id, t.label, t.note, hwacc_targets(t.id)});
    return apps;
  };
  // The match panel's game-file writes are recorded as the optimisation's are.
  match_host_neighbours().record_game_config_change = [](const Json& written) { record_game_config_change(written); };
  FixSeams n;
  n.config = app.config;
  if (BackendHandle backend = app.backend) n.review_info = [backend] { return review_info(*backend); };
  n.dlss_preset_choice = apply_dlss_preset_rec;
  n.dlss_fix_key = dlss_fix_key;
  n.dlss_preset_applied = apply_dlss_preset;
  n.write_bf6 = [](const std::vector<std::string>& ids) -> std::expected<std::pair<int, Json>, std::string> {
    auto written = write_bf6_user_cfg(ids);
    if (!written) return std::unexpected(written.error());
    return std::make_pair(written->changed, std::move(written->items));
  };
  n.apply_nv = [](std::string_view key) {
    if (!find_nv_setting(key)) return NvFixResult{};
    NvApplyResult r = apply_nv_fix(key);
    NvFixResult out;
    out.text = std::move(r.msg);
    out.records = std::move(r.items);
    out.kind = r.kind == NvApplyResult::Kind::Applied   ? NvFixResult::Kind::Applied
               : r.kind == NvApplyResult::Kind::Refused ? NvFixResult::Kind::Refused
                                                        : NvFixResult::Kind::Failed;
    return out;
  };
  set_fix_seams(std::move(n));
}

}  // namespace tervalune
