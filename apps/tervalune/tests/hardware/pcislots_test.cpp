/*
 * Checks how the graphics card's PCIe width and generation are read, matched with the
 * motherboard's slots and turned into a row of advice. The first tests give hand-made Json to the
 * link reader; the next ones build a binary SMBIOS table from SlotSpec rows, wrap it in Base64 and
 * compare the parsed slots with fixed rows or with dmidecode's text. The last group joins both
 * halves: flat_link makes the link part, with_slots adds a slot table, and run_check passes the
 * result through pcie_link_check and returns the appended row. Slots and link meet through the bus
 * number, so the two inputs of a case have to agree on it.
 */
#include "hardware/pcislots.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "base/backend.h"
#include "norvane-core/process/command.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// Fractions are cut toward zero (-3.7 gives -3) and booleans count as 1 or 0. Text may carry outer
// spaces, a sign and single underscores between digits, so "1_000_0" is 10000, while "1__6" is
// refused. Unreadable input gives no value instead of 0, which would look like a real width.
TEST(PcieLinkFacts, LenientIntegers) {
  const struct {
    Json value;
    // An empty `{}` in this column stands for "no number could be read".
    std::optional<long long> want;
  } cases[] = {
      {16, 16},          {16.9, 16},          {-3.7, -3},        {true, 1},         {false, 0},
      {"16", 16},        {" +16 ", 16},       {"-8", -8},        {"1_6", 16},       {"1_000_0", 10000},
      {"_16", {}},       {"16_", {}},         {"1__6", {}},      {"x16", {}},       {"", {}},
      {"+", {}},         {"99999999999999999999", {}},           {1e300, LLONG_MAX}, {nullptr, {}},
      {Json::array({16}), {}}, {Json::object(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(json_lenient_int(c.value), c.want) << c.value;
  // A double beyond the range is clamped (1e300 gives LLONG_MAX above), but NaN has no nearest
  // integer, so it gives no value.
  EXPECT_EQ(json_lenient_int(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
}

// The result has two layers. The outer optional is empty when the id is set but is not text; the
// inner one is empty when there is simply no vendor in it. Letters are raised to upper case, so
// "ven_10de" and "VEN_10DE" compare equal.
TEST(PcieLinkFacts, VendorOfId) {
  EXPECT_EQ(pci_vendor_of_id("PCI\\ven_10de&DEV_2684&SUBSYS").value(), std::optional<std::string>("10DE"));
  EXPECT_EQ(pci_vendor_of_id("PCI\\DEV_2684").value(), std::optional<std::string>());
  EXPECT_EQ(pci_vendor_of_id(nullptr).value(), std::optional<std::string>());
  EXPECT_EQ(pci_vendor_of_id(0).value(), std::optional<std::string>());
  // Null and 0 above pass as "no id", but 5 is a set value of the wrong kind. The distinction
  // matters to gpu_pcie_link, which gives up its whole reading on such an id.
  EXPECT_FALSE(pci_vendor_of_id(5).has_value());
  EXPECT_FALSE(pci_vendor_of_id(Json::array({"VEN_10DE"})).has_value());
}

// Builds one device of a "Chain" list, which runs from the card up toward the processor. Whatever
// a test leaves out stays null, and CurSpd is null in every entry.
Json entry(const char* id, Json cur, Json max = nullptr, Json max_spd = nullptr, Json loc = nullptr) {
  return Json{{"Id", id}, {"Cur", cur}, {"Max", max}, {"CurSpd", nullptr}, {"MaxSpd", max_spd}, {"Loc", loc}};
}

// The first three devices share vendor 1002 and the fourth has another. All four carry the same
// widths and speed, so the facts that tell this case apart are `internal`, set by the neighbour of
// the same vendor, and the bus, taken from the first device's location text.
TEST(PcieLinkFacts, RadeonChainTakesTheCardsOwnBridge) {
  const Json info = {{"gpulink", Json::array({Json{
                                     {"Name", "Radeon"},
                                     {"Chain", Json::array({entry("PCI\\VEN_1002&DEV_744C", 16, 16, 4, "PCI bus 3, device 0"),
                                                            entry("PCI\\VEN_1002&DEV_1479", 16, 16, 4),
                                                            entry("PCI\\VEN_1002&DEV_1478", 16, 16, 4),
                                                            entry("PCI\\VEN_1022&DEV_1483", 16, 16, 4)})}}})}};
  const auto link = gpu_pcie_link(Json::object(), info);
  ASSERT_TRUE(link);
  // Comparing the whole object also fixes its set of keys: nv_cur and nv_max are present as null
  // even with no second source, and nvml_only is absent.
  EXPECT_EQ(*link, (Json{{"cur", 16},     {"win_cur", 16},   {"gpu_max", 16}, {"port_max", 16},
                         {"gpu_gen", 4},  {"port_gen", 4},   {"bus", 3},      {"internal", true},
                         {"nv_cur", nullptr}, {"nv_max", nullptr}}));
  // With `internal` true, the text names the card's own bridge where other readings print the slot
  // width. The leading space is part of the result because it is appended to a sentence.
  EXPECT_EQ(pcie_reading_text(*link, false, 0), " Lectura: Windows x16/x16 (puente interno de la tarjeta).");
}

TEST(PcieLinkFacts, ChainsAdaptersAndNvidiaMerge) {
  // A parent without a VEN_ part: the card is the link device, the parent its port.
  Json info = {{"gpulink", Json::array({Json{{"Chain", Json::array({entry("PCI\\VEN_10DE&DEV_1", 8, 16, 4),
                                                                      entry("ACPI\\PNP0A08", 16, 16, 3)})}}})}};
  auto link = gpu_pcie_link(Json::object(), info);
  ASSERT_TRUE(link);
  EXPECT_EQ((*link)["internal"], false);
  // The card's own generation is 4 and its parent's is 3, so a 3 here proves that the port figures
  // come from the second device of the chain.
  EXPECT_EQ((*link)["port_gen"], 3);
  EXPECT_EQ((*link)["bus"], nullptr);

  // Windows x8, NVIDIA x16: cur 16, win_cur 8.
  const Json nv = {{"pcie_width", 16}, {"pcie_width_max", 16}, {"pcie_gen_max", 4}, {"pci_bus", 1}};
  // The width from `nv` overrides the 8 from Windows in `cur`, while win_cur keeps the 8 so that
  // both can be shown to the user. The chain gave no location, so pci_bus supplies the bus.
  link = gpu_pcie_link(nv, info);
  EXPECT_EQ((*link)["cur"], 16);
  EXPECT_EQ((*link)["win_cur"], 8);
  EXPECT_EQ((*link)["nv_cur"], 16);
  EXPECT_EQ((*link)["bus"], 1);
  EXPECT_FALSE(link->contains("nvml_only"));

  // Two adapters: the widest `Max` wins, the first between equals; flat shape and text widths.
  info = {{"gpulink", Json::array({Json{{"Cur", 16}, {"Max", 0}, {"Loc", "PCI bus 0"}},
                                   Json{{"Cur", "1_6"}, {"Max", 16}, {"PortMax", 8}, {"Loc", "PCI bus 1, device 0"}},
                                   Json{{"Cur", 4}, {"Max", 16}, {"Loc", "PCI bus 2"}}, 7})}};
  link = gpu_pcie_link(Json::object(), info);
  // A `cur` of 16 alone would not tell the first adapter from the second; port_max 8 and bus 1 do.
  // The first loses with its `Max` of 0, the third ties at 16 but comes later, and the stray 7 is
  // passed over because it is not an object.
  EXPECT_EQ((*link)["cur"], 16);
  EXPECT_EQ((*link)["port_max"], 8);
  EXPECT_EQ((*link)["bus"], 1);
  info["gpulink"][1]["Cur"] = "_16";  // reads nothing: that adapter is no candidate
  EXPECT_EQ((*gpu_pcie_link(Json::object(), info))["bus"], 2);

  // Only NVIDIA knows the width.
  link = gpu_pcie_link(nv, Json{{"gpulink", Json::array({Json{{"Cur", nullptr}}})}});
  // A null "Cur" leaves no usable adapter, so width, maximum and generation all come from `nv`,
  // and nvml_only marks that no port figures stand behind them.
  ASSERT_TRUE(link);
  EXPECT_EQ((*link)["cur"], 16);
  EXPECT_EQ((*link)["gpu_max"], 16);
  EXPECT_EQ((*link)["gpu_gen"], 4);
  EXPECT_EQ((*link)["nvml_only"], true);

  // With neither source there is no link at all, which the check later turns into "no row".
  EXPECT_FALSE(gpu_pcie_link(Json::object(), Json::object()));
  // An id or location that is set but not text ends the reading.
  EXPECT_FALSE(gpu_pcie_link(nv, Json{{"gpulink", Json::array({Json{{"Chain", Json::array({entry("x", 16)})}}})}}.
                                  patch(Json::array({{{"op", "replace"}, {"path", "/gpulink/0/Chain/0/Id"}, {"value", 5}}}))));
  // Both cases hold a readable width of 16 and still give nothing. In the one above, not even the
  // complete `nv` reading rescues a link whose id has the wrong type.
  EXPECT_FALSE(gpu_pcie_link(Json::object(), Json{{"gpulink", Json::array({Json{{"Cur", 16}, {"Loc", 12}}})}}));
}

// ---- SMBIOS slot table ----------------------------------------------------------------------------

struct SlotSpec {
  std::string designation;  // "" for no string
  // Raw byte codes, copied unchanged to offsets 5, 6, 7 and 15 of the slot structure. Each is
  // narrowed to one byte, so values must stay below 256.
  unsigned type, width_code, usage, bus;
};

// Lays structures end to end as SMBIOS does: a formatted area whose second byte holds its length,
// then the strings, closed by a double null. A reader finds the next structure only by getting
// both parts right, so one wrong length here would spoil all the slots after it.
std::string smbios_table(const std::vector<SlotSpec>& slots) {
  std::string t;
  // A BIOS structure (type 0) first, with strings, so the walk has to step over it.
  t += std::string("\x00\x18\x00\x00\x01\x02\x00\xF0\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 24);
  // The explicit length keeps the embedded nulls, at which a plain C string would stop: 5 + 1 + 4
  // + 2 = 12 bytes. With the 24 above, the first slot starts at offset 36.
  t += std::string("Maker\0v1.0\0\0", 12);
  unsigned handle = 1;
  for (const SlotSpec& s : slots) {
    // Starting from zeros leaves the offsets not set below, such as the segment group at 13 and
    // 14, at 0.
    std::string f(17, '\0');
    f[0] = 9;
    f[1] = 17;
    // Handle 0 belongs to the BIOS structure, so slots count from 1. Just the low byte is written,
    // which is enough for fewer than 256 slots.
    f[2] = static_cast<char>(handle++);
    // This byte is a string number, not an offset: 1 means the first string after the formatted
    // area, 0 means the slot has no name.
    f[4] = s.designation.empty() ? 0 : 1;
    f[5] = static_cast<char>(s.type);
    f[6] = static_cast<char>(s.width_code);
    f[7] = static_cast<char>(s.usage);
    f[8] = 4;   // long
    f[9] = 1;   // slot id
    f[11] = 0x0C;
    f[15] = static_cast<char>(s.bus);
    t += f;
    // A structure without strings still needs both nulls. With a name, the first null ends the
    // name and the second ends the set.
    t += s.designation.empty() ? std::string("\0\0", 2) : s.designation + std::string("\0\0", 2);
  }
  // The end-of-table structure: type 127, length 4, its handle, then the two nulls of an empty
  // string set.
  t += std::string("\x7F\x04\x7F\x00\x00\x00", 6);
  return t;
}

// The raw block as Windows hands it: an 8-byte header, then the table.
Json smbios_base64(const std::string& table) { return norvane::base64_encode(std::string(8, '\x01') + table); }

// Each row tests one decision of the parser, so five slots go in and four come out. The 0xE9 in
// the third name is not valid UTF-8, and the space after it has to be trimmed.
const std::vector<SlotSpec> kBoard = {
    {"PCIEX16_1", 0xBC, 0x0D, 4, 1},  // Gen 4 x16, in use, bus 1
    {"", 0xB6, 0x0B, 3, 4},           // Gen 3 x16 slot type, x8 bus width, free: "Slot 2"
    {"M.2 \xE9 ", 0xBF, 0x02, 5, 5},  // Gen 5 x2 by its type (width code "other"), unavailable
    {"PCI", 0x06, 0x05, 3, 6},        // plain PCI: not listed
    {"Gen6", 0xC3, 0x02, 9, 7},       // Gen 6, no width, unknown usage
};

TEST(PcieSlots, SlotTable) {
  const Json slots = smbios_pcie_slots(smbios_base64(smbios_table(kBoard)));
  // The width code wins over the width in the slot type, so the second row reads 8 although its
  // type is x16; the third has no usable code and falls back to its type's 2. A nameless slot is
  // called by its place, a bad byte becomes the replacement character, and an unknown usage
  // becomes null.
  EXPECT_EQ(slots, (Json::array({
                       Json{{"name", "PCIEX16_1"}, {"gen", 4}, {"width", 16}, {"usage", "en uso"}, {"bus", 1}},
                       Json{{"name", "Slot 2"}, {"gen", 3}, {"width", 8}, {"usage", "libre"}, {"bus", 4}},
                       Json{{"name", "M.2 \xEF\xBF\xBD"}, {"gen", 5}, {"width", 2}, {"usage", "no disponible"}, {"bus", 5}},
                       Json{{"name", "Gen6"}, {"gen", 6}, {"width", nullptr}, {"usage", nullptr}, {"bus", 7}},
                   })));
  // Line breaks inside the Base64 text are skipped.
  std::string wrapped = smbios_base64(smbios_table(kBoard)).get<std::string>();
  wrapped.insert(20, "\r\n");
  EXPECT_EQ(smbios_pcie_slots(wrapped), slots);
  // A structure running past the table ends the walk with the slots found so far.
  std::string cut = smbios_table(kBoard);
  // The BIOS structure takes 36 bytes and the first slot 28 (17, a 9-letter name and two nulls),
  // so it ends at 64. Cutting at 70 leaves 6 of the 17 bytes the second slot announces.
  cut.resize(36 + 17 + 12 + 5);
  EXPECT_EQ(smbios_pcie_slots(smbios_base64(cut)).size(), 1u);
  EXPECT_EQ(smbios_pcie_slots(nullptr), Json::array());
  // Three Base64 characters hold at most two bytes, less than the 8-byte header, so there is no
  // table to walk. The answer is an empty list, as it is for null.
  EXPECT_EQ(smbios_pcie_slots("AAA"), Json::array());
}

// dmidecode reads a dump file of an SMBIOS 3.0 entry point (24 bytes, the table at offset 32).
TEST(PcieSlots, SlotTableAgreesWithDmidecode) {
  // Named slots with a known width and usage, because the parser's fallbacks, such as "Slot 2" or
  // a null usage, have no counterpart in dmidecode's text.
  const std::vector<SlotSpec> board = {kBoard[0], {"SLOT2", 0xB6, 0x0B, 3, 4}, {"SLOT3", 0xBA, 0x0C, 5, 5}};
  const std::string table = smbios_table(board);
  // The entry point fills the first 24 bytes; the rest is padding up to the table. Byte 6 holds
  // that length, byte 7 the major version and byte 16 the table's offset.
  std::string entry(32, '\0');
  entry.replace(0, 5, "_SM3_");
  entry[6] = 0x18;
  entry[7] = 3;
  entry[10] = 1;
  // The table size goes in with its lowest byte first. This board gives 36 + 28 + 24 + 24 + 6 =
  // 118, so byte 12 holds 118 and the next three hold 0.
  for (int i = 0; i < 4; ++i) entry[12 + i] = static_cast<char>((table.size() >> (8 * i)) & 0xFF);
  entry[16] = 32;
  unsigned sum = 0;
  for (int i = 0; i < 24; ++i) sum += static_cast<unsigned char>(entry[i]);
  // Computed last, while byte 5 is still 0, so that the 24 bytes add up to a multiple of 256. The
  // outer remainder turns 256 into 0 when the sum is already a multiple.
  entry[5] = static_cast<char>((256 - sum % 256) % 256);
  norvane::testing::ScratchDir dir;
  const auto dump = dir.path() / "smbios.bin";
  norvane::testing::write_file(dump, entry + table);
  const auto out = norvane::testing::run_python(
      "import os,shutil,subprocess,sys\n"
      "exe = shutil.which('dmidecode') or '/usr/sbin/dmidecode'\n"
      "if os.path.exists(exe):\n"
      "  sys.stdout.write(subprocess.run([exe, '--from-dump', r'" + dump.string() + "', '-t', '9'],"
      " capture_output=True, text=True).stdout)\n");
  // The script prints nothing when the tool is not installed, so a machine without it skips the
  // comparison instead of failing it.
  if (!out || out->find("System Slot Information") == std::string::npos) GTEST_SKIP() << "dmidecode not available";

  // Designation, the generation and width of "Type: x16 PCI Express 4", usage and bus.
  Json theirs = Json::array();
  // The lazy `[\s\S]*?` crosses the lines between usage and bus address and stops at the nearest
  // one, which keeps a match inside its own slot when that slot has an address.
  static const std::regex kSlot(
      "Designation: (.*)\\n\\s*Type: x(\\d+) PCI Express ?(\\d?)[^\\n]*\\n\\s*Current Usage: ([^\\n]*)\\n[\\s\\S]*?Bus "
      "Address: [0-9a-f]{4}:([0-9a-f]{2})");
  const std::map<std::string, std::string> usage = {{"Available", "libre"}, {"In Use", "en uso"}, {"Unavailable", "no disponible"}};
  for (std::sregex_iterator it(out->begin(), out->end(), kSlot), end; it != end; ++it) {
    const auto& m = *it;
    // A type without a number after "PCI Express" is generation 1. The bus is printed in
    // hexadecimal, hence base 16, and `at` throws on a usage text missing from the map.
    theirs.push_back(Json{{"name", m[1].str()},
                          {"gen", m[3].str().empty() ? 1 : std::stoi(m[3].str())},
                          {"width", std::stoi(m[2].str())},
                          {"usage", usage.at(m[4].str())},
                          {"bus", std::stoi(m[5].str(), nullptr, 16)}});
  }
  // Checked first so that an output format the expression cannot read shows up as dmidecode's full
  // text rather than as a confusing difference.
  ASSERT_EQ(theirs.size(), board.size()) << *out;
  EXPECT_EQ(smbios_pcie_slots(smbios_base64(table)), theirs);
}

// ---- The check ------------------------------------------------------------------------------------

Json flat_link(Json cur, Json max, Json gen, Json port_max, Json port_gen, Json loc = "PCI bus 1, device 0") {
  // The flat shape has no "Chain"; the port's width and speed sit beside the card's own. The
  // default location puts the card on bus 1, which the slot tables below use for the slot it
  // occupies.
  return Json{{"gpulink", Json::array({Json{{"Cur", cur}, {"Max", max}, {"MaxSpd", gen}, {"PortMax", port_max},
                                            {"PortSpd", port_gen}, {"Loc", loc}}})}};
}

// `info` is taken by value, so the caller's link facts stay as they were.
Json with_slots(Json info, const std::vector<SlotSpec>& slots) {
  info["smbios"] = smbios_base64(smbios_table(slots));
  return info;
}

// Starts with one row already present, which proves that the check appends. The stage is tested
// even when no row comes out. Failures are non-fatal because ASSERT macros cannot be used in a
// function that returns a value.
Json run_check(const Json& info, const Json& nv = Json::object()) {
  Json rows = Json::array({Json{{"id", "cpu"}}});
  pcie_link_check(info, rows, nv);
  EXPECT_EQ(review_stage(), kStagePcieSlots);
  if (rows.size() != 2) return nullptr;
  EXPECT_EQ(rows[1]["id"], "pcie");
  EXPECT_EQ(rows[1]["cat"], "Gráficos y pantalla");
  EXPECT_EQ(rows[1]["name"], "Enlace PCIe de la GPU");
  EXPECT_EQ(rows[1]["action"], nullptr);
  return rows[1];
}

const char* const kWindowsX8 =
    "Windows reporta x8 y el slot da x16. Esta lectura a veces sale más baja que la real; compruébalo con GPU-Z: en "
    "«Bus Interface» pulsa «?» y luego «Start Render Test» (con la tarjeta trabajando debe decir x16). Si GPU-Z también "
    "marca menos: Revisa que esté bien asentada y limpia, que en la BIOS el slot no esté forzado a x8 (bifurcación) y "
    "si tu placa le quita líneas al slot cuando usas ciertos M.2 (lo dice el manual). Lectura: Windows x8/x16 · slot "
    "x16.";

// The same Windows reading of x8 out of x16 ends differently by context: yellow when it stands
// alone at generation 3, red when `nv` confirms x8, green when `nv` says x16, and gray at
// generation 4, where x8 has bandwidth to spare.
TEST(PcieCheck, Outcomes) {
  const std::string mismatch =
      "La tarjeta está usando x8 pero su slot da x16. Revisa que esté bien asentada y limpia, que en la BIOS el slot no "
      "esté forzado a x8 (bifurcación) y si tu placa le quita líneas al slot cuando usas ciertos M.2 (lo dice el "
      "manual).";
  // In both boards the card sits in the second slot (bus 1) and a free x16 slot waits on bus 9.
  // Only the generation of the occupied slot differs: at 4 the advice is informative, at 3 the
  // same free slot makes the row red.
  const std::vector<SlotSpec> free_x16_gen4 = {{"PCIEX16_1", 0xBC, 0x0D, 3, 9}, {"PCIEX16_2", 0xB9, 0x0B, 4, 1}};
  const std::vector<SlotSpec> free_x16_gen3 = {{"PCIEX16_1", 0xBC, 0x0D, 3, 9}, {"PCIEX8", 0xB3, 0x0B, 4, 1}};
  const struct {
    const char* what;
    Json info, nv;
    const char *status, *value, *rec;
    std::string detail;
  } cases[] = {
      {"full width", flat_link(16, 16, 4, 16, 4), Json::object(), "green", "x16 · PCIe 4.0", "x16",
       "La tarjeta usa todo el ancho y la velocidad que soporta. Lectura: Windows x16/x16 · slot x16."},
      {"windows x8, gen 3", flat_link(8, 16, 3, 16, 3), Json::object(), "yellow", "x8 · PCIe 3.0", "x16", kWindowsX8},
      {"windows and nvidia x8", flat_link(8, 16, 3, 16, 3), Json{{"pcie_width", 8}, {"pcie_width_max", 16}}, "red",
       "x8 · PCIe 3.0", "x16", mismatch + " Lectura: Windows x8/x16 · NVIDIA x8/x16 · slot x16."},
      {"nvidia x16", flat_link(8, 16, 3, 16, 3), Json{{"pcie_width", 16}, {"pcie_width_max", 16}}, "green",
       "x16 · PCIe 3.0", "x16",
       "La tarjeta usa todo el ancho y la velocidad que soporta. Lectura: Windows x8/x16 · NVIDIA x16/x16 · slot x16."},
      {"windows x8, gen 4: informative", flat_link(8, 16, 4, 16, 4), Json::object(), "gray", "x8 · PCIe 4.0",
       "Ancho de banda óptimo (x8 Gen 4/5)",
       std::string("Informativo (no afecta tu optimización): tu tarjeta corre a x8 · PCIe 4.0. En PCIe 4.0 / 5.0 x8 el "
                   "ancho de banda sobra para jugar (menos de 1 % de diferencia en FPS) y es normal en tarjetas físicas "
                   "x8 o en placas que comparten líneas con SSD NVMe M.2. (") +
           std::regex_replace(kWindowsX8, std::regex("3\\.0"), "4.0") + ")"},
      {"x8 card in a x16 slot", flat_link(8, 8, 4, 16, 4), Json::object(), "green", "x8 · PCIe 4.0", "x8",
       "La tarjeta usa todo el ancho y la velocidad que soporta. Lectura: Windows x8/x8 · slot x16."},
      {"gen 4 card, x8 gen 3 slot, free x16", with_slots(flat_link(8, 16, 4, 8, 3), free_x16_gen3),
       Json::object(), "red", "x8 · PCIe 3.0", "x16 PCIe 4.0",
       "Tu tarjeta admite x16 PCIe 4.0 y está en un slot x8 PCIe 3.0 (PCIEX8), pero según la información de tu placa hay "
       "un slot más rápido: PCIEX16_1 (x16, PCIe 4.0). Mueve la tarjeta a ese slot (normalmente el más cercano al "
       "procesador). Lectura: Windows x8/x16 · slot x8."},
      {"gen 4 card, x8 gen 4 slot, free x16: informative", with_slots(flat_link(8, 16, 4, 8, 4), free_x16_gen4),
       Json::object(), "gray", "x8 · PCIe 4.0", "Ancho de banda óptimo (x8 Gen 4/5)",
       "Informativo (no afecta tu optimización): tu tarjeta corre a x8 · PCIe 4.0. En PCIe 4.0 / 5.0 x8 el ancho de "
       "banda sobra para jugar (menos de 1 % de diferencia en FPS) y es normal en tarjetas físicas x8 o en placas que "
       "comparten líneas con SSD NVMe M.2. (Tu tarjeta admite x16 PCIe 4.0 y está en un slot x8 PCIe 4.0 (PCIEX16_2), "
       "pero según la información de tu placa hay un slot más rápido: PCIEX16_1 (x16, PCIe 4.0). Mueve la tarjeta a "
       "ese slot (normalmente el más cercano al procesador). Lectura: Windows x8/x16 · slot x8.)"},
      {"slot list without a faster free slot",
       with_slots(flat_link(8, 16, 4, 8, 3), {{"A", 0xBC, 0x0D, 4, 9}, {"B", 0xB3, 0x0B, 4, 1}}),
       Json::object(), "green", "x8 · PCIe 3.0", "El máximo de tu placa",
       "Observación: tu tarjeta admite x16 PCIe 4.0, pero el slot (B) es x8 PCIe 3.0 y es lo más rápido que ofrece tu "
       "placa, así que está bien instalada. En juegos la diferencia suele ser pequeña (≈1–3 %), algo más si la VRAM se "
       "llena. Lectura: Windows x8/x16 · slot x8."},
      {"no slot list", flat_link(8, 16, 4, 8, 4), Json::object(), "green", "x8 · PCIe 4.0", "El máximo de tu placa",
       "Observación: tu tarjeta admite x16 PCIe 4.0 y el slot donde está es x8 PCIe 4.0. No se pudo leer la lista de "
       "slots de tu placa: si el manual no indica otro slot más rápido para la gráfica, está bien así. En juegos la "
       "diferencia suele ser pequeña (≈1–3 %), algo más si la VRAM se llena. Lectura: Windows x8/x16 · slot x8."},
      {"nvidia only, below its maximum", Json::object(), Json{{"pcie_width", 8}, {"pcie_width_max", 16}}, "gray",
       "x8", "x16 si tu placa lo permite",
       "Observación: la tarjeta está a x8 y admite x16. No se pudo leer el ancho del slot: si tu placa solo tiene un "
       "slot x8 para la gráfica, está bien así; si tiene un slot x16, revisa que la tarjeta esté en ese y bien asentada. "
       "Lectura: NVIDIA x8/x16."},
      {"nvidia only, full width", Json::object(), Json{{"pcie_width", 16}, {"pcie_width_max", 16}, {"pcie_gen_max", 4}},
       "green", "x16 · PCIe 4.0", "x16", "La tarjeta usa todo el ancho que soporta. Lectura: NVIDIA x16/x16."},
  };
  for (const auto& c : cases) {
    const Json row = run_check(c.info, c.nv);
    // run_check returns null when no row was added, so this stops the test before the fields are
    // read. `what` names the failing case.
    ASSERT_TRUE(row.is_object()) << c.what;
    EXPECT_EQ(row["status"], c.status) << c.what;
    EXPECT_EQ(row["value"], c.value) << c.what;
    EXPECT_EQ(row["rec"], c.rec) << c.what;
    EXPECT_EQ(row["detail"], c.detail) << c.what;
  }
  // Without link facts no row is added.
  EXPECT_EQ(run_check(Json::object()), nullptr);
}

TEST(PcieCheck, FasterSlotChoice) {
  const Json slots = Json::array({
      Json{{"name", "cur"}, {"gen", 5}, {"width", 16}, {"usage", "libre"}},
      Json{{"name", "busy"}, {"gen", 5}, {"width", 16}, {"usage", "en uso"}},
      Json{{"name", "unavailable"}, {"gen", 4}, {"width", 16}, {"usage", "no disponible"}},
      Json{{"name", "narrow"}, {"gen", 5}, {"width", 4}, {"usage", "libre"}},
      Json{{"name", "same width newer"}, {"gen", 4}, {"width", 8}, {"usage", nullptr}},
      Json{{"name", "no width"}, {"gen", 5}, {"width", nullptr}, {"usage", "libre"}},
  });
  // The current slot is index 0, at x8 generation 3. It is left out itself, as are the slot in
  // use, the x4 one and the one of unknown width. A slot passes by being wider, or equally wide
  // and newer; "no disponible" and an unknown usage do not exclude it.
  const Json faster = faster_slot_filter(slots, 0, 8, 3);
  std::vector<std::string> names;
  for (const Json& s : faster) names.push_back(s["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"unavailable", "same width newer"}));
  EXPECT_EQ(width_gen_text(16, 4), "x16 PCIe 4.0");
  // An unknown part is dropped together with its space, so no stray "x" or blank reaches the
  // sentence.
  EXPECT_EQ(width_gen_text(std::nullopt, 4), "PCIe 4.0");
  EXPECT_EQ(width_gen_text(std::nullopt, std::nullopt), "");
}

}  // namespace
}  // namespace tervalune
