/*
 * Checks how review rows and a PC inventory are reduced to ordered pairs of key and content, so
 * that two states can be compared. Check rows become an entry per id, inventory groups become
 * labelled texts, and hardware_changes reports the differences between two inventories. In both
 * kinds a repeated key keeps its first position but takes the later content. Numbers and missing
 * values turn into text the way Python prints them, such as "True", "None" and "12.0".
 */
#include "checks/snapshot.h"

#include <gtest/gtest.h>

namespace tervalune {
namespace TVN_TEST_NS {

// Flattens the snapshot into one string, so a single comparison covers the order of ids, the
// entries and the key order inside them.
std::string dump(const CheckSnapshot& s) {
  std::string out;
  for (const auto& [id, e] : s) out += id + "=" + norvane::dump_compact(e) + ";";
  return out;
}

TEST(CheckSnapshot, RowsByIdInFirstPositionWithTheLaterRowsEntry) {
  // The first "a" fixes the position and the last one the content. Rows with an empty or missing
  // id and entries that are not objects are dropped, while the number 7 is a usable id and becomes
  // "7".
  const Json review = {{"checks",
                        {{{"id", "a"}, {"name", "A"}, {"value", "1"}, {"status", "green"}},
                         {{"id", ""}, {"name", "sin id"}},
                         {{"name", "sin id"}},
                         "no es un objeto",
                         {{"id", 7}, {"name", "Siete"}, {"value", 2.5}, {"status", "red"}},
                         {{"id", "a"}, {"name", "A2"}, {"value", "3"}, {"status", "yellow"}}}}};
  EXPECT_EQ(dump(checks_change_snapshot(review)),
            R"(a={"name":"A2","value":"3","status":"yellow"};7={"name":"Siete","value":"2.5","status":"red"};)");
}

TEST(CheckSnapshot, FalsyValuesAreEmptyText) {
  // Zero, false, empty text, null and an empty array all count as no value, so a change from one
  // to another is not seen as a change.
  for (const Json& v : {Json(0), Json(false), Json(""), Json(nullptr), Json::array()}) {
    const auto s = checks_change_snapshot(Json{{"checks", {{{"id", "x"}, {"value", v}, {"status", "gray"}}}}});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].second["value"], "") << v;
  }
  const auto s = checks_change_snapshot(Json{{"checks", {{{"id", "x"}, {"value", true}}}}});
  EXPECT_EQ(s[0].second["value"], "True");
  // A missing status stays null and is not turned into text, unlike the value.
  EXPECT_EQ(s[0].second["status"], nullptr);
}

TEST(CheckSnapshot, NoChecksNoEntries) {
  // A null review, a missing or empty list and a "checks" that is not a list all give an empty
  // snapshot instead of an error.
  for (const Json& review : {Json(nullptr), Json::object(), Json{{"checks", Json::array()}}, Json{{"checks", "x"}}})
    EXPECT_TRUE(checks_change_snapshot(review).empty()) << review;
}

TEST(CheckStatusLabel, Words) {
  // The match is exact, so "Red" is passed through unchanged while "red" becomes "Problema".
  // Statuses without a label show their own text.
  const std::pair<Json, const char*> cases[] = {
      {"gray", "Informativo"}, {"green", "Bien"},   {"yellow", "Revisar"}, {"manual", "A mano"}, {"red", "Problema"},
      {"Red", "Red"},          {"info", "info"},    {"ignored", "ignored"}, {nullptr, "None"},    {3, "3"},
  };
  for (const auto& [status, label] : cases) EXPECT_EQ(check_status_label(status), label) << status;
}

// ---- PC inventory ----------------------------------------------------------------------------

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(InventorySnapshot, LabelledTextsInOrder) {
  // The gaps are deliberate: cores without threads print "8 / None", and an empty RAM type leaves
  // two spaces in "16 GB  a 3200 MT/s". A module without a slot is numbered, giving "RAM 1". The
  // size "1e12" is text but still reads as a number and gives 1000 GB.
  const Json inv = Json::parse(R"({
    "os": {"caption": "Microsoft Windows 11 Pro", "display": "23H2", "build": "22631"},
    "cpu": {"name": "AMD Ryzen 7 7800X3D 8-Core Processor", "cores": 8},
    "gpu": {"name": "NVIDIA GeForce RTX 4070", "driver": "566.36", "vram_gb": 12.0, "pcie": null},
    "ram": {"gb": 16, "type": "", "speed": 3200, "modules": 0,
            "items": [{"gb": 8, "speed": 3200, "maker": "Kingston", "part": "KF432"}, {"slot": "DIMM_B2", "gb": 8, "speed": null}]},
    "board": {"maker": "ASUSTeK", "product": "", "bios": "3024", "bios_date": "2024-08-02"},
    "disks": [{"name": "990 PRO", "bus": "NVMe", "media": "SSD", "size": 500107862016, "health": "Healthy"},
              {"name": "Barracuda", "bus": "SATA", "media": "HDD", "size": "1e12"},
              {"name": "990 PRO", "bus": "NVMe", "size": "big"}],
    "monitors": [{"name": "XG27", "res": "2560×1440", "hz": 165, "max_hz": 170.0, "hdr": true, "vrr": true}],
    "net": [{"name": "Ethernet", "desc": "Realtek", "speed": "1 Gbps"}],
    "cod": [{"exes": [{"exe": "cod.exe", "title": "Call of Duty", "version": "9.12"}, {"exe": "bo7.exe", "title": "", "version": null}]}]
  })");
  const Pairs expected = {
      {"Windows", "Microsoft Windows 11 Pro 23H2"},
      {"Compilación de Windows", "22631"},
      {"Placa base", "ASUSTeK"},
      {"BIOS", "3024 (2024-08-02)"},
      {"Procesador", "AMD Ryzen 7 7800X3D 8-Core Processor"},
      {"Núcleos / hilos", "8 / None"},
      {"Tarjeta gráfica", "NVIDIA GeForce RTX 4070"},
      {"Driver de video", "566.36"},
      {"VRAM", "12.0 GB"},
      {"Memoria RAM", "16 GB  a 3200 MT/s"},
      {"Módulos de RAM", "0"},
      {"RAM 1", "8 GB · 3200 MT/s · Kingston KF432"},
      {"RAM DIMM_B2", "8 GB · None MT/s · "},
      // The later disk of a repeated name, at the first one's place; a size that is no number is left out.
      {"Disco 990 PRO", "NVMe"},
      {"Disco Barracuda", "SATA · HDD · 1000 GB"},
      {"Monitor XG27", "2560×1440 a 165 Hz (máx. 170.0 Hz) · HDR · frecuencia variable"},
      {"Red Ethernet", "Realtek · 1 Gbps"},
      {"Call of Duty", "v9.12"},
  };
  EXPECT_EQ(inventory_snapshot_pairs(inv), expected);
  // A size is divided by 10^9 and shown whole: 500107862016 bytes give 500 GB. It needs its own
  // inventory because the repeated disk above replaces this text.
  const Json disk{{"disks", Json::array({Json{{"name", "A"}, {"size", 500107862016}, {"health", "Healthy"}}})}};
  EXPECT_EQ(inventory_snapshot_pairs(disk), (Pairs{{"Disco A", "500 GB · salud Healthy"}}));
  EXPECT_TRUE(inventory_snapshot_pairs(Json::array({1})).empty());
  // Without an amount of memory there is no RAM line, even when the type is known.
  EXPECT_TRUE(inventory_snapshot_pairs(Json{{"ram", Json{{"gb", 0}, {"type", "DDR4"}}}}).empty());
}

TEST(InventorySnapshot, PairRules) {
  InventorySnapshot s;
  // Only null, empty text and an empty array are skipped; 0, false and an empty object are real
  // values and are kept.
  for (const Json& v : {Json(nullptr), Json(""), Json::array()}) set_snapshot_pair(s, "x", v);
  EXPECT_TRUE(s.empty());
  set_snapshot_pair(s, "a", 0);
  set_snapshot_pair(s, "b", false);
  set_snapshot_pair(s, "c", Json::object());
  // Setting "a" again replaces the text where it stands, so it remains ahead of "b" and "c".
  set_snapshot_pair(s, "a", 16.0);
  EXPECT_EQ(s, (Pairs{{"a", "16.0"}, {"b", "False"}, {"c", "{}"}}));
  // Stricter than set_snapshot_pair: here 0 is left out as well, so no stray separator appears.
  EXPECT_EQ(join_truthy_texts({Json("a"), Json(0), Json(""), Json(2.5), Json(true)}, " · "), "a · 2.5 · True");
  EXPECT_EQ(json_or_empty_object(Json::array()), Json::object());
  EXPECT_EQ(json_or_empty_object(Json{{"k", 1}}), (Json{{"k", 1}}));
}

TEST(HardwareChanges, GoneNewAndChanged) {
  const Json before = Json::parse(R"({"cpu": {"name": "Ryzen 5 5600"}, "ram": {"gb": 16, "type": "DDR4", "speed": 3200},
      "disks": [{"name": "Old HDD", "bus": "SATA"}, {"name": "990 PRO", "bus": "NVMe"}]})");
  const Json after = Json::parse(R"({"cpu": {"name": "Ryzen 5 5600"}, "ram": {"gb": 16.0, "type": "DDR4", "speed": 3200},
      "disks": [{"name": "990 PRO", "bus": "NVMe"}, {"name": "New SSD", "bus": "SATA"}]})");
  // The comparison works on the texts, so 16 against 16.0 counts as a change. The 990 PRO moved
  // from second to first place and is not reported, since labels are matched and not positions.
  // The disk that only the new inventory has comes last.
  const Json expected = Json::parse(R"J([
      {"what": "Memoria RAM", "old": "16 GB DDR4 a 3200 MT/s", "new": "16.0 GB DDR4 a 3200 MT/s"},
      {"what": "Disco Old HDD", "old": "SATA", "new": "(ya no está)"},
      {"what": "Disco New SSD", "old": "—", "new": "SATA"}])J");
  EXPECT_EQ(hardware_changes(before, after), expected);
  EXPECT_EQ(hardware_changes(after, after), Json::array());
  // A saved inventory without any group: everything of the new one is new.
  const Json all_new = hardware_changes(Json::object(), after);
  // Processor, memory and two disks make four.
  ASSERT_EQ(all_new.size(), 4u);
  for (const Json& c : all_new) EXPECT_EQ(c["old"], "—");
}

}  // namespace
}  // namespace tervalune
