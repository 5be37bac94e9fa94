// Switching slimming items off and back on, the cleaning of the page's targets and the feature-use
// answers. Every switch keeps the state Windows had before the first change in the state
// document's `backup`, and records a "slim" change in the open history event.
#include <algorithm>
#include <cctype>
#include <variant>

#include "base/history.h"
#include "base/records.h"
#include "slimming/extras.h"
#include "slimming/slimcat.h"
#include "slimming/slimpage.h"
#include "slimming/slimstore.h"
#include "slimming/svcctl.h"
#include "slimming/winslim.h"
#include "norvane-core/files/dirwalk.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/files/recyclebin.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace {

using norvane::json_member;

constexpr const char* kInfoOnly = "Solo informativo: hazlo a mano en Configuración de Windows.";
constexpr const char* kPausedForGame =
    "en pausa mientras juegas: al cerrar el juego vuelve como estaba; cámbialo después.";
constexpr const char* kApprovedKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";

std::string text_of(const Json& obj, const char* key) { return norvane::json_str(obj, key); }

std::optional<long long> non_negative(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= INT64_MAX ? std::optional(v.get<long long>()) : std::nullopt;
  if (v.is_number_integer()) return v.get<long long>() >= 0 ? std::optional(v.get<long long>()) : std::nullopt;
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (d >= 0 && d < 9.2e18 && d == static_cast<double>(static_cast<long long>(d))) return static_cast<long long>(d);
  }
  return std::nullopt;
}

std::string lower_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// ---- Services ---------------------------------------------------------------------------------

void sc_start(const std::string& name) { (void)norvane::run_capture(norvane::system_tool("sc"), {"start", name}, 20); }

void service_off(Json& backup, const std::string& id, const Json& item, bool third_party) {
  const std::string name = text_of(item, "tech");
  if (!backup.contains(id)) {
    const ServiceStart now = service_read_start(name);
    backup[id] = Json{{"start", now.found ? Json(now.start) : Json()}, {"delayed", now.delayed}, {"running", json_member(item, "running")}};
  }
  if (third_party) {
    service_set_start(name, 3, false);
    return;
  }
  service_set_start(name, 4, false);
  service_stop(name, false, pause_generation().load());
}

void service_on(const Json& backup, const std::string& id, const Json& item, bool third_party) {
  const std::string name = text_of(item, "tech");
  const Json& record = json_member(backup, id.c_str());
  if (const auto start = non_negative(json_member(record, "start"))) {
    const Json& d = json_member(record, "delayed");
    const bool delayed = (d.is_boolean() && d.get<bool>()) || (non_negative(d).value_or(0) > 0);
    service_set_start(name, *start, delayed);
    const Json& running = json_member(record, "running");
    if (running.is_boolean() && running.get<bool>()) sc_start(name);
    return;
  }
  service_set_start(name, third_party ? 2 : 3, false);
  sc_start(name);
}

// ---- Tasks ------------------------------------------------------------------------------------

std::expected<void, std::string> task_switch(Json& backup, const std::string& id, const Json& item, bool off) {
  const std::string path = text_of(item, "tech");
  bool disable = off;
  if (off) {
    if (!backup.contains(id)) backup[id] = Json{{"enabled", text_of(item, "state") == "on"}};
  } else {
    const Json& enabled = json_member(json_member(backup, id.c_str()), "enabled");
    disable = enabled.is_boolean() && !enabled.get<bool>();
  }
  const auto out = norvane::run_capture(norvane::system_tool("schtasks"),
                                        {"/Change", "/TN", path, disable ? "/Disable" : "/Enable"}, 20);
  if (out.code != 0) return std::unexpected(norvane::first_chars(norvane::trim_space(out.text), 160));
  return {};
}

// ---- Privacy settings -------------------------------------------------------------------------

const PrivacyTweak* privacy_row(const std::string& id) {
  const auto colon = id.find(':');
  const std::string key = colon == std::string::npos ? std::string() : id.substr(colon + 1);
  for (const PrivacyTweak& t : privacy_tweaks_table())
    if (t.id == key) return &t;
  return nullptr;
}

std::string denied_key(const SlimRegEntry& e) { return e.hive + "\\" + e.path + "\\" + e.name; }

// Only the catalogue row's own values are put back: a recorded entry supplies the "old" value of
// the row's entry with the same hive, path and name, and nothing else of the record is written.
void privacy_restore(const PrivacyTweak& row, const Json& record) {
  for (const SlimRegEntry& e : row.entries) {
    Json old;
    if (record.is_array()) {
      for (const Json& r : record) {
        if (text_of(r, "h") == e.hive && text_of(r, "p") == e.path && text_of(r, "n") == e.name) {
          old = json_member(r, "old");
          break;
        }
      }
    }
    std::optional<norvane::RegValue> value;
    if (old.is_array() && !old.empty()) {
      std::uint32_t type = norvane::kRegDword;
      if (old.size() >= 2)
        if (const auto n = non_negative(old[1]); n && *n <= UINT32_MAX) type = static_cast<std::uint32_t>(*n);
      value = norvane::reg_value_from_json(old[0], type);
    }
    if (value) (void)norvane::reg_set_value(e.hive, e.path, e.name, *value);
    else norvane::reg_delete_value(e.hive, e.path, e.name);
  }
}

// ---- Startup apps -----------------------------------------------------------------------------

struct RunId {
  std::string hive, subkey, name;
};
std::optional<RunId> split_run_id(const std::string& id) {
  const auto a = id.find(':');
  const auto b = a == std::string::npos ? a : id.find(':', a + 1);
  const auto c = b == std::string::npos ? b : id.find(':', b + 1);
  if (c == std::string::npos) return std::nullopt;
  return RunId{id.substr(a + 1, b - a - 1), id.substr(b + 1, c - b - 1), id.substr(c + 1)};
}

std::expected<void, std::string> write_binary(const RunId& run, std::vector<std::uint8_t> bytes) {
  const auto r = norvane::reg_set_value(run.hive, kApprovedKey + run.subkey, run.name, norvane::RegBinary{std::move(bytes)});
  if (!r) return std::unexpected(norvane::fmt_registry_error(r.error()));
  return {};
}

std::expected<void, std::string> run_switch(Json& backup, const std::string& id, bool off) {
  const auto run = split_run_id(id);
  if (!run) return std::unexpected(std::string("id"));
  if (off) {
    if (!backup.contains(id)) {
      const auto now = norvane::reg_get_value(run->hive, kApprovedKey + run->subkey, run->name);
      const auto* bin = now ? std::get_if<norvane::RegBinary>(&*now) : nullptr;
      backup[id] = Json{{"old", bin ? Json(lower_hex(bin->bytes)) : Json()}};
    }
    return write_binary(*run, startup_approved_value(false));
  }
  std::vector<std::uint8_t> kept = backup.contains(id) ? backup_hex_bytes(backup[id]) : std::vector<std::uint8_t>{};
  return write_binary(*run, kept.empty() ? startup_approved_value(true) : std::move(kept));
}

std::expected<void, std::string> switch_item(Json& backup, Json& denied, const Json& item, bool off) {
  const std::string id = text_of(item, "id");
  const std::string kind = text_of(item, "kind");
  if (kind == "svc" || kind == "svc3") {
    if (off) service_off(backup, id, item, kind == "svc3");
    else service_on(backup, id, item, kind == "svc3");
    return {};
  }
  if (kind == "task") return task_switch(backup, id, item, off);
  if (kind == "reg") {
    const PrivacyTweak* row = privacy_row(id);
    if (!row) return std::unexpected(std::string("desconocido"));
    if (!off) {
      privacy_restore(*row, json_member(backup, id.c_str()));
      return {};
    }
    if (!backup.contains(id)) backup[id] = slim_reg_entries_backup(row->entries);
    return apply_privacy_values(row->id, row->entries, denied);
  }
  if (kind == "run") return run_switch(backup, id, off);
  return {};
}

// ---- Cleaning ---------------------------------------------------------------------------------

// "C:\…", "\\server\…" or "/…": a path that does not depend on the working folder.
bool absolute_path_text(const std::string& p) {
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (p[2] == '\\' || p[2] == '/'))
    return true;
  return p.starts_with("\\\\") || p.starts_with("/");
}

std::string last_component(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::uint64_t tree_size(const std::string& folder) {
  std::uint64_t total = 0, files = 0;
  (void)slim_folder_size(folder, total, files);
  return total;
}

std::uint64_t empty_folder(const std::string& folder) {
  norvane::FolderWalker& walker = norvane::folder_walker();
  const auto entries = walker.list(folder);
  if (!entries) return 0;
  std::uint64_t freed = 0;
  for (const norvane::WalkEntry& e : *entries) {
    const std::string path = norvane::walk_child_path(folder, e.name);
    if (!e.folder) {
      if (walker.delete_entry(path, e)) freed += e.size;
      continue;
    }
    const std::uint64_t before = tree_size(path);
    std::uint64_t gone = 0, kept = 0;
    delete_folder_tree_counting(path, gone, kept);
    if (walker.remove_folder(path) || !norvane::entry_info(path)) {
      freed += before;
    } else {
      const std::uint64_t after = tree_size(path);
      freed += before > after ? before - after : 0;
    }
  }
  return freed;
}

// The items the program switched on from off, each once, in the order first switched: the proof
// the history's revert asks for before it switches such an item off again.
void note_switched_on(const std::string& id) {
  slim_state_change([&](Json& doc) {
    if (!doc.contains("switched_on") || !doc["switched_on"].is_array()) doc["switched_on"] = Json::array();
    Json& ids = doc["switched_on"];
    if (std::find(ids.begin(), ids.end(), Json(id)) == ids.end()) ids.push_back(id);
  });
}

Json page_with(Json page, std::initializer_list<std::pair<const char*, Json>> extra) {
  if (!page.is_object()) page = Json::object();
  for (const auto& [key, value] : extra) page[key] = value;
  return page;
}

}  // namespace

// ---- Switching --------------------------------------------------------------------------------

std::vector<std::uint8_t> backup_hex_bytes(const Json& backup) {
  const Json& old = json_member(backup, "old");
  std::vector<std::uint8_t> out;
  if (!old.is_string()) return out;
  const std::string& s = old.get_ref<const std::string&>();
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    const std::string pair = s.substr(i, 2);
    const std::string_view digits = pair.starts_with('+') ? std::string_view(pair).substr(1) : std::string_view(pair);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      continue;
    out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(digits), nullptr, 16)));
  }
  return out;
}

std::expected<void, std::string> apply_privacy_values(std::string_view privacy_id,
                                                      std::span<const SlimRegEntry> entries, Json& denied) {
  if (!denied.is_array()) denied = Json::array();
  int written = 0, refused = 0;
  bool refused_machine = false;
  for (const SlimRegEntry& e : entries) {
    const std::string key = denied_key(e);
    Json kept = Json::array();
    for (const Json& d : denied)
      if (!(d.is_string() && d.get_ref<const std::string&>() == key)) kept.push_back(d);
    if (norvane::reg_set_value(e.hive, e.path, e.name, norvane::RegDword{e.data})) {
      ++written;
    } else {
      ++refused;
      refused_machine = refused_machine || e.hive == "HKLM";
      kept.push_back(key);
    }
    denied = std::move(kept);
  }
  if (refused == 0 || written > 0) return {};
  const std::string reason = !norvane::process_is_elevated() && refused_machine
                                 ? "Tervalune no está abierta como administrador"
                                 : "Windows protege esa configuración en esta PC";
  const char* hint = privacy_id == "widgets"   ? "; Apágalo a mano en Configuración › Personalización › Barra de tareas › Widgets."
                     : privacy_id == "copilot" ? "; Apágalo a mano en Configuración › Personalización › Barra de tareas › Copilot."
                                               : ".";
  return std::unexpected(reason + hint);
}

std::expected<void, std::string> slim_item_apply(const Json& item, std::string_view action) {
  std::expected<void, std::string> outcome;
  slim_state_change([&](Json& doc) {
    Json backup = doc.contains("backup") && doc["backup"].is_object() ? doc["backup"] : Json::object();
    Json denied = doc.contains("denied") && doc["denied"].is_array() ? doc["denied"] : Json::array();
    if (text_of(item, "level") == "info") outcome = std::unexpected(std::string(kInfoOnly));
    else outcome = switch_item(backup, denied, item, action == "off");
    doc["backup"] = std::move(backup);
    doc["denied"] = std::move(denied);
  });
  return outcome;
}

Json slim_items_by_id(const Json& items) {
  Json out = Json::object();
  if (!items.is_array()) return out;
  for (const Json& item : items)
    if (item.is_object() && json_member(item, "id").is_string()) out[text_of(item, "id")] = item;
  return out;
}

SlimApplyResult apply_slim_items(const Json& items_by_id, const std::vector<SlimPlanEntry>& plan) {
  SlimApplyResult result;
  for (const SlimPlanEntry& entry : plan) {
    const Json& item = json_member(items_by_id, entry.id.c_str());
    if (!item.is_object()) continue;
    if (entry.action == "off" && text_of(item, "level") == "vital") continue;
    const std::string before = text_of(item, "state");
    const std::string name = text_of(item, "name");
    // Its start type now is the pause's: a switch would keep that as the state to go back to, and
    // the pause would undo the switch when the game ends.
    if (norvane::json_bool(item, "paused")) {
      result.errors.push_back(name + ": " + kPausedForGame);
      continue;
    }
    if (auto r = slim_item_apply(item, entry.action); !r) {
      result.errors.push_back(name + ": " + r.error());
      continue;
    }
    result.done.push_back(name);
    if (before != entry.action) {
      if (before == "off") note_switched_on(entry.id);
      history_add_item(Json{{"k", "slim"}, {"id", entry.id}, {"name", name}, {"before", before}});
      history_add_label(name + (entry.action == "off" ? ": desactivado" : ": activado"));
    }
  }
  return result;
}

Json handle_slim_apply(const Json& body, bool game_running) {
  const Json page = windows_slim_state_json(false, game_running);
  const Json items = slim_items_by_id(json_member(page, "items"));
  const Json& uses_member = json_member(page, "uses");
  const Json uses = uses_member.is_object() ? uses_member : Json::object();

  std::vector<SlimPlanEntry> plan;
  std::string title = "Windows ligero";
  if (const Json& preset = json_member(body, "preset"); preset.is_string()) {
    const std::string& p = preset.get_ref<const std::string&>();
    plan = slim_plan(json_member(page, "items"), p, uses);
    if (p == "recomendado") title += " · Recomendado";
    else if (p == "maximo") title += " · Máximo";
    else if (p == "restaurar") title += " · Restaurar todo";
  } else {
    explicit_slim_choices(json_member(body, "set"),
                          [&](const std::string& id, const std::string& state) { plan.push_back({id, state}); });
  }

  SlimApplyResult result;
  std::size_t n = 0;  // the changes, as the history counts its event
  {
    HistoryEventScope event(title, "windows");
    result = apply_slim_items(items, plan);
    n = history_open_event_change_count(nullptr);
  }
  save_slim_state();
  slim_page_cache_clear();

  const std::size_t m = result.errors.size();
  std::string msg = norvane::counted(n, "{} cambio aplicado.", "{} cambios aplicados.");
  if (n > 0) msg += " Algunos servicios terminan de detenerse al reiniciar.";
  if (m > 0) {
    msg += ' ';
    msg += norvane::counted(m, "{} no se pudo.", "{} no se pudieron.");
  }
  return page_with(windows_slim_state_json(true, game_running),
                   {{"ok", m == 0}, {"done", Json(result.done)}, {"errors", Json(result.errors)}, {"msg", msg}});
}

std::expected<int, std::string> undo_slim_changes(const Json& items, RevertPass& pass) {
  // The page state is read once per revert.
  if (!pass.scratch.contains("slim")) pass.scratch["slim"] = slim_items_by_id(json_member(windows_slim_state_json(true, pass.game_running), "items"));
  const Json& page_items = pass.scratch["slim"];
  int restored = 0;
  if (!items.is_array()) return 0;
  for (const Json& record : items) {
    const Json& item = json_member(page_items, text_of(record, "id").c_str());
    const std::string before = text_of(record, "before");
    if (!item.is_object() || text_of(item, "state") == before) continue;
    if (auto r = slim_item_apply(item, before); !r) return std::unexpected(text_of(record, "name") + ": " + r.error());
    // A switch-off during a revert may take a first backup: it must outlive the program.
    save_slim_state();
    // The page was read once: an older record of the same item meets the state just put back.
    pass.scratch["slim"][text_of(record, "id")]["state"] = before;
    ++restored;
  }
  return restored;
}

bool slim_record_ok(const Json& record) {
  if (!record.is_object()) return false;
  const std::string id = text_of(record, "id");
  const std::string before = text_of(record, "before");
  if (id.empty() || (before != "on" && before != "off")) return false;
  // Switching an item back on needs the backup taken when the program first switched it off;
  // switching it off again needs the note that the program switched it on. Without its own record
  // of the switch, the item names a change the program did not make (a service it never touched).
  const Json doc = slim_state_copy();
  if (before == "on") {
    const Json& backup = json_member(doc, "backup");
    return backup.is_object() && backup.contains(id);
  }
  const Json& on = json_member(doc, "switched_on");
  return on.is_array() && std::find(on.begin(), on.end(), Json(id)) != on.end();
}

// A slimming record: the item by its name, its state before and the one the change gave it. Only
// the record is read (the view reads nothing of the system).
std::vector<ChangeWords> describe_slim_record(const Json& record) {
  if (!record.is_object()) return {};
  const std::string before = text_of(record, "before");
  if (text_of(record, "id").empty() || (before != "on" && before != "off")) return {};
  const std::string name = text_of(record, "name");
  const bool was_on = before == "on";
  return {ChangeWords{name.empty() ? text_of(record, "id") : name, was_on ? "Activado" : "Desactivado",
                      was_on ? "Desactivado" : "Activado"}};
}

ChangeKind slim_change_kind() {
  return ChangeKind{undo_slim_changes, {}, [] { slim_page_cache_clear(); }, slim_record_ok, describe_slim_record};
}

// ---- Cleaning ---------------------------------------------------------------------------------

std::uint64_t clean_folders(const std::vector<std::string>& patterns) {
  std::uint64_t freed = 0;
  norvane::FolderWalker& walker = norvane::folder_walker();
  for (const std::string& pattern : patterns) {
    // An unset variable would leave a path relative to the working folder.
    const std::string expanded = norvane::expand_env_vars(pattern);
    if (expanded.find('%') != std::string::npos || !absolute_path_text(expanded)) continue;
    for (const std::string& path : list_folder_entries(pattern)) {
      const auto info = norvane::entry_info(path);
      if (!info || info->kind == norvane::EntryKind::Link) continue;
      if (info->kind == norvane::EntryKind::Folder) {
        freed += empty_folder(path);
        continue;
      }
      const norvane::WalkEntry entry{last_component(path), false, false, info->size};
      if (walker.delete_entry(path, entry)) freed += info->size;
    }
  }
  return freed;
}

Json handle_slim_clean(const Json& body, bool game_running) {
  std::vector<std::string> wanted;
  if (const Json& ids = json_member(body, "ids"); ids.is_array())
    for (const Json& id : ids)
      if (id.is_string()) wanted.push_back(id.get<std::string>());

  std::uint64_t total = 0;
  std::string labels;
  for (const SlimCleanTarget& target : slim_clean_targets()) {
    if (std::find(wanted.begin(), wanted.end(), target.id) == wanted.end()) continue;
    const std::string id = target.id;
    const std::vector<std::string> patterns(target.patterns.begin(), target.patterns.end());
    std::uint64_t bytes = 0;
    if (id == "recycle") {
      const auto size = norvane::recycle_bin_size();
      norvane::empty_recycle_bin();
      bytes = size && *size >= 1 ? *size : 0;
    } else if (id == "wucache") {
      const std::string net = norvane::system_tool("net");
      (void)norvane::run_capture(net, {"stop", "wuauserv"}, 60);
      (void)norvane::run_capture(net, {"stop", "bits"}, 60);
      bytes = clean_folders(patterns);
      (void)norvane::run_capture(net, {"start", "wuauserv"}, 60);
    } else if (id == "docache") {
      (void)norvane::run_capture(norvane::system_tool("powershell"),
                                 {"-NoProfile", "-Command", "Delete-DeliveryOptimizationCache", "-Force"}, 120);
      bytes = clean_folders(patterns);
    } else {
      bytes = clean_folders(patterns);
    }
    if (!labels.empty()) labels += ", ";
    labels += target.name;
    total += bytes;
  }
  slim_page_cache_clear();
  const std::string msg = "Se liberaron " + std::to_string(total / 1048576) + " MB (" + labels +
                          "). Lo que estaba en uso se quedó; se puede borrar tras reiniciar.";
  return page_with(windows_slim_state_json(true, game_running), {{"ok", true}, {"msg", msg}});
}

Json handle_slim_uses(const Json& body, bool game_running) {
  const Json& given = json_member(body, "uses");
  Json answers = Json::object();
  if (given.is_object())
    for (const auto& [key, value] : given.items())
      if (is_feature_use(key)) answers[key] = value.is_boolean() && value.get<bool>();
  if (auto saved = slim_state_change_saved([&](Json& doc) { doc["uses"] = answers; }); !saved)
    return page_with(windows_slim_state_json(false, game_running), {{"ok", false}, {"msg", unsaved_change_words(saved.error())}});
  return windows_slim_state_json(false, game_running);
}

}  // namespace tervalune
