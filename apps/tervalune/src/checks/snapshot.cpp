// Check-list snapshots and status labels.
#include "checks/snapshot.h"

#include <algorithm>
#include <cmath>

#include "gamesettings/gameconfig.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::parse_number_text;
using norvane::py_str;

// Turns check reviews and PC inventories into ordered lists of labels that can be compared between
// two runs. A review passes through checks_change_snapshot alone, while hardware_changes sends
// both inventories through inventory_snapshot_pairs and then compares their texts label by label.
// On the inventory path set_snapshot_pair is the single way in: it drops empty values and keeps
// labels unique. The lists are vectors searched from the front, not maps, so first-seen order
// survives into the result. Nothing is kept between calls, and input of the wrong shape gives a
// shorter or empty list.
CheckSnapshot checks_change_snapshot(const Json& review) {
  CheckSnapshot out;
  if (!review.is_object()) return out;
  auto checks = review.find("checks");
  if (checks == review.end() || !checks->is_array()) return out;
  for (const Json& row : *checks) {
    if (!row.is_object()) continue;
    auto id = row.find("id");
    if (id == row.end() || !norvane::json_truthy(*id)) continue;
    // The id is compared as text, so a numeric 7 and the string "7" fall on the same entry.
    const std::string key = py_str(*id);
    auto member = [&](const char* k) {
      auto it = row.find(k);
      return it == row.end() ? Json(nullptr) : *it;
    };
    const Json value = member("value");
    // A falsy value is stored as "" because py_str would turn a null into the text "None". Name
    // and status stay raw JSON, null when the row lacks them.
    Json entry{{"name", member("name")},
               {"value", norvane::json_truthy(value) ? py_str(value) : std::string()},
               {"status", member("status")}};
    // A game-file row's value as the list shows it, for the list of what changed.
    if (const Json words = member("value_text"); words.is_string()) entry["value_text"] = words;
    // The flag also guards the move: entry goes either into the old slot or into a new one at the
    // end, never both.
    bool replaced = false;
    for (auto& [k, e] : out) {
      if (k == key) {
        e = std::move(entry);
        replaced = true;
        break;
      }
    }
    if (!replaced) out.emplace_back(key, std::move(entry));
  }
  return out;
}

std::string check_status_label(const Json& status) {
  // The type is tested before get_ref, which needs a real string; a null, a number or an unknown
  // word falls through to py_str.
  if (status.is_string()) {
    const auto& s = status.get_ref<const std::string&>();
    if (s == "gray") return "Informativo";
    if (s == "green") return "Bien";
    if (s == "yellow") return "Revisar";
    if (s == "manual") return "A mano";
    if (s == "red") return "Problema";
  }
  return py_str(status);
}

// ---------------------------------------------------------------------------------------------
// PC inventory

namespace {

Json member_of(const Json& obj, std::string_view key) {
  // A non-object gives null as well, so lookups can run over missing sections without a check at
  // each step. The result is a copy and does not depend on the parent staying alive.
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// A non-empty array of the inventory, else nothing to list.
std::vector<Json> listed(const Json& inventory, std::string_view key) {
  const Json list = member_of(inventory, key);
  if (!list.is_array()) return {};
  return {list.begin(), list.end()};
}

// "500 GB" for a disk's size in bytes (a boolean as 1 or 0, a text read as a number); nothing
// when the size is not a number.
std::optional<std::string> disk_size_text(const Json& size) {
  std::optional<double> bytes;
  if (size.is_boolean()) bytes = size.get<bool>() ? 1 : 0;
  else if (size.is_number()) bytes = size.get<double>();
  else if (size.is_string()) bytes = parse_number_text(size.get_ref<const std::string&>());
  if (!bytes || !std::isfinite(*bytes)) return std::nullopt;
  // The divisor is the decimal gigabyte, as on disk labels, not 2^30: 500107862016 bytes gives
  // 500.1 and prints as "500 GB".
  return norvane::format_fixed(*bytes / 1e9, 0) + " GB";
}

}  // namespace

Json json_or_empty_object(const Json& value) { return norvane::json_truthy(value) ? value : Json::object(); }

std::string join_truthy_texts(const std::vector<Json>& values, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const Json& v : values) {
    // A skipped value leaves no stray separator: "A", null, "B" joined by a space give "A B". If
    // all are skipped the result is "", which set_snapshot_pair then drops.
    if (!norvane::json_truthy(v)) continue;
    if (!first) out += separator;
    out += py_str(v);
    first = false;
  }
  return out;
}

void set_snapshot_pair(InventorySnapshot& snapshot, const std::string& label, const Json& value) {
  // This test runs before the lookup, so an empty value never erases a text stored earlier. The
  // number 0 is not caught here and is stored as "0".
  if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
      (value.is_array() && value.empty()))
    return;
  std::string text = py_str(value);
  for (auto& [l, t] : snapshot) {
    if (l == label) {
      t = std::move(text);
      return;
    }
  }
  snapshot.emplace_back(label, std::move(text));
}

InventorySnapshot inventory_snapshot_pairs(const Json& inventory) {
  InventorySnapshot s;
  if (!inventory.is_object()) return s;
  const Json os = json_or_empty_object(member_of(inventory, "os"));
  const Json cpu = json_or_empty_object(member_of(inventory, "cpu"));
  const Json gpu = json_or_empty_object(member_of(inventory, "gpu"));
  const Json ram = json_or_empty_object(member_of(inventory, "ram"));
  const Json board = json_or_empty_object(member_of(inventory, "board"));
  auto m = member_of;

  set_snapshot_pair(s, "Windows", join_truthy_texts({m(os, "caption"), m(os, "display")}, " "));
  set_snapshot_pair(s, "Compilación de Windows", m(os, "build"));
  set_snapshot_pair(s, "Placa base", join_truthy_texts({m(board, "maker"), m(board, "product")}, " "));
  const Json date = m(board, "bios_date");
  // The brackets are built only around a truthy date, so a board with BIOS "F20" and no date shows
  // "F20", not "F20 ()".
  set_snapshot_pair(s, "BIOS", join_truthy_texts({m(board, "bios"), norvane::json_truthy(date) ? Json("(" + py_str(date) + ")") : Json(nullptr)}, " "));
  set_snapshot_pair(s, "Procesador", m(cpu, "name"));
  // The cores are tested here because the joined text always holds " / " and so would never look
  // empty to set_snapshot_pair. The VRAM and RAM rows are guarded for the same reason.
  if (norvane::json_truthy(m(cpu, "cores")))
    set_snapshot_pair(s, "Núcleos / hilos", py_str(m(cpu, "cores")) + " / " + py_str(m(cpu, "threads")));
  set_snapshot_pair(s, "Tarjeta gráfica", m(gpu, "name"));
  set_snapshot_pair(s, "Driver de video", m(gpu, "driver"));
  if (norvane::json_truthy(m(gpu, "vram_gb"))) set_snapshot_pair(s, "VRAM", py_str(m(gpu, "vram_gb")) + " GB");
  set_snapshot_pair(s, "Enlace PCIe de la GPU", m(gpu, "pcie"));
  if (norvane::json_truthy(m(ram, "gb"))) {
    const Json type = m(ram, "type");
    // With gb 32, type "DDR5" and speed 6000 this gives "32 GB DDR5 a 6000 MT/s".
    const std::string text = py_str(m(ram, "gb")) + " GB " + (norvane::json_truthy(type) ? py_str(type) : "") + " a " +
                             py_str(m(ram, "speed")) + " MT/s";
    set_snapshot_pair(s, "Memoria RAM", norvane::trim_space(text));
  }
  set_snapshot_pair(s, "Módulos de RAM", m(ram, "modules"));
  const Json items = m(ram, "items");
  if (items.is_array()) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Json& it = items[i];
      const Json slot = m(it, "slot");
      // A module without a slot name is labelled by its position counted from 1, so the first one
      // becomes "RAM 1".
      const std::string label = "RAM " + (norvane::json_truthy(slot) ? py_str(slot) : std::to_string(i + 1));
      set_snapshot_pair(s, label, py_str(m(it, "gb")) + " GB · " + py_str(m(it, "speed")) + " MT/s · " +
                                      join_truthy_texts({m(it, "maker"), m(it, "part")}, " "));
    }
  }
  for (const Json& d : listed(inventory, "disks")) {
    const std::optional<std::string> size = disk_size_text(m(d, "size"));
    const Json health = m(d, "health");
    set_snapshot_pair(s, "Disco " + py_str(m(d, "name")),
                      join_truthy_texts({m(d, "bus"), m(d, "media"), size ? Json(*size) : Json(nullptr),
                                         norvane::json_truthy(health) ? Json("salud " + py_str(health)) : Json(nullptr)},
                                        " · "));
  }
  for (const Json& mon : listed(inventory, "monitors")) {
    std::string text = py_str(m(mon, "res")) + " a " + py_str(m(mon, "hz")) + " Hz (máx. " + py_str(m(mon, "max_hz")) + " Hz)";
    if (norvane::json_truthy(m(mon, "hdr"))) text += " · HDR";
    if (norvane::json_truthy(m(mon, "vrr"))) text += " · frecuencia variable";
    set_snapshot_pair(s, "Monitor " + py_str(m(mon, "name")), text);
  }
  for (const Json& n : listed(inventory, "net"))
    set_snapshot_pair(s, "Red " + py_str(m(n, "name")), join_truthy_texts({m(n, "desc"), m(n, "speed")}, " · "));
  for (const Json& game : listed(inventory, "cod")) {
    const Json exes = m(game, "exes");
    if (!exes.is_array()) continue;
    for (const Json& e : exes) {
      const Json title = m(e, "title"), version = m(e, "version");
      // The title is the label when there is one, else the executable's name. An executable
      // without a version adds no row.
      const std::string label = norvane::json_truthy(title) ? py_str(title) : py_str(m(e, "exe"));
      // GCC 12 false positive inside std::string (a text put before or over a string).
      NORVANE_GCC_WARNING_OFF("-Wrestrict")
      if (norvane::json_truthy(version)) set_snapshot_pair(s, label, "v" + py_str(version));
      NORVANE_GCC_WARNING_ON
    }
  }
  return s;
}

// Both sides are flattened here from the raw inventories, so an edit to a label or a text format
// reaches old and new alike and does not show up as a hardware change.
Json hardware_changes(const Json& old_inventory, const Json& new_inventory) {
  const InventorySnapshot before = inventory_snapshot_pairs(old_inventory);
  const InventorySnapshot after = inventory_snapshot_pairs(new_inventory);
  auto find = [](const InventorySnapshot& s, const std::string& label) -> const std::string* {
    for (const auto& [l, t] : s)
      if (l == label) return &t;
    return nullptr;
  };
  std::vector<std::string> labels;
  for (const auto& [l, t] : before) labels.push_back(l);
  for (const auto& [l, t] : after)
    if (!find(before, l)) labels.push_back(l);
  Json changes = Json::array();
  for (const std::string& label : labels) {
    const std::string* o = find(before, label);
    const std::string* n = find(after, label);
    // Each label came from at least one side, so the two pointers are never both null. A label
    // found on one side only is always reported, and an empty old inventory therefore lists
    // everything in the new one with "—" as its old text.
    if (o && n && *o == *n) continue;
    changes.push_back(Json{{"what", label}, {"old", o ? *o : "—"}, {"new", n ? *n : "(ya no está)"}});
  }
  return changes;
}

}  // namespace tervalune
