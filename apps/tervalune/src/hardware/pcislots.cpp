/*
 * Judges whether the graphics card runs as wide and as fast as it could, and writes the verdict as
 * one row. gpu_pcie_link picks one adapter from the system's chain data and lays the NVIDIA values
 * over it, while smbios_pcie_slots decodes the board's slot list. pcie_link_check joins the two by
 * bus number, compares the width in use with what card and slot allow, and settles on gray, green,
 * yellow or red. Facts travel between these steps as JSON in which null means unknown, and a width
 * or generation of zero is treated as unknown as well.
 */
#include "hardware/pcislots.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <limits>
#include <regex>
#include <vector>

#include "base/backend.h"
#include "base/checkdefs.h"
#include "base/checkfix.h"
#include "norvane-core/process/command.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

using norvane::json_member;

// A set value that is not text ends the reading; an empty value reads as "".
std::optional<std::string> text_or_empty(const Json& v) {
  if (!norvane::json_truthy(v)) return std::string();
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

bool nonzero_int(const std::optional<long long>& v) { return v && *v != 0; }

// A width or generation of the check: known when it is a non-zero number (floats truncated).
std::optional<long long> known_number(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  // A float of 0.7 truncates to 0 and so counts as unknown. An unsigned integer above the signed
  // range reads as none, becomes 0 here and is unknown too.
  const long long n = v.is_number_float() ? norvane::saturate_i64(std::trunc(v.get<double>())) : json_lenient_int(v).value_or(0);
  if (n == 0) return std::nullopt;
  return n;
}

// A non-zero JSON integer.
std::optional<long long> nonzero_json_int(const Json& v) {
  // Stricter than known_number: a float such as 16.0 is refused, so it is left out of the reading
  // text although the verdict may use it.
  if (!v.is_number_integer()) return std::nullopt;
  const long long n = v.get<long long>();
  if (n == 0) return std::nullopt;
  return n;
}

Json int_or_null(const std::optional<long long>& v) { return v ? Json(*v) : Json(nullptr); }

std::string x(long long n) { return "x" + norvane::format_int(n); }

// The link facts of one adapter before the best one is chosen. Any number may be empty while it is
// being filled, but adapter_candidate hands a candidate out only when cur is known and not zero.
struct Candidate {
  std::optional<long long> cur, gpu_max, port_max, gpu_gen, port_gen;
  Json loc;
  // True when the widths were taken from a later device of the chain than the card's first entry;
  // the reading text then mentions the card's internal bridge.
  bool internal = false;
};

// The candidate of one adapter, none when it has no usable width; an error when an id is not text.
std::expected<std::optional<Candidate>, std::string> adapter_candidate(const Json& adapter) {
  // The pointers refer into the adapter's own JSON, so nothing may change it while they are in
  // use. Entries that are not objects are dropped first and do not count as links.
  std::vector<const Json*> chain;
  if (const Json& c = json_member(adapter, "Chain"); c.is_array())
    for (const Json& e : c)
      if (e.is_object()) chain.push_back(&e);
  Candidate cand;
  if (!chain.empty()) {
    const auto card_vendor = pci_vendor_of_id(json_member(*chain[0], "Id"));
    if (!card_vendor) return std::unexpected(card_vendor.error());
    std::size_t link = 0;
    // Climbs while the next device has the card's vendor and a non-zero current width, so that a
    // bridge on the card itself is not taken for the slot. With ids VEN_AAAA, VEN_AAAA, VEN_BBBB
    // and widths 16, 8, 8 the walk stops at link 1: the width read is 8 and the BBBB entry is the
    // port. A card without a vendor stays at link 0.
    while (*card_vendor && link + 1 < chain.size()) {
      const Json& next = *chain[link + 1];
      const auto vendor = pci_vendor_of_id(json_member(next, "Id"));
      if (!vendor) return std::unexpected(vendor.error());
      if (!*vendor || **vendor != **card_vendor || !nonzero_int(json_lenient_int(json_member(next, "Cur")))) break;
      ++link;
    }
    // Gives the port reference something to bind to when the chain ends at the card; the port
    // facts then read as none. It is static because the reference needs an object that outlives
    // the expression.
    static const Json kEmpty = Json::object();
    const Json& dev = *chain[link];
    const Json& port = link + 1 < chain.size() ? *chain[link + 1] : kEmpty;
    cand.cur = json_lenient_int(json_member(dev, "Cur"));
    cand.gpu_max = json_lenient_int(json_member(dev, "Max"));
    cand.gpu_gen = json_lenient_int(json_member(dev, "MaxSpd"));
    cand.port_max = json_lenient_int(json_member(port, "Max"));
    cand.port_gen = json_lenient_int(json_member(port, "MaxSpd"));
    // The location is that of the first entry, even when the widths come from a later one.
    cand.loc = json_member(*chain[0], "Loc");
    cand.internal = link != 0;
  } else {
    // Without a usable chain the adapter's own members supply the same facts, and internal keeps
    // its default of false.
    cand.cur = json_lenient_int(json_member(adapter, "Cur"));
    cand.gpu_max = json_lenient_int(json_member(adapter, "Max"));
    cand.gpu_gen = json_lenient_int(json_member(adapter, "MaxSpd"));
    cand.port_max = json_lenient_int(json_member(adapter, "PortMax"));
    cand.port_gen = json_lenient_int(json_member(adapter, "PortSpd"));
    cand.loc = json_member(adapter, "Loc");
  }
  // An empty inner value means "skip this adapter". The caller treats it differently from an
  // error, which ends the whole reading.
  if (!nonzero_int(cand.cur)) return std::optional<Candidate>();
  return std::optional<Candidate>(std::move(cand));
}

// The string of an SMBIOS structure by its number (from 1), none for 0 or beyond the strings.
std::optional<std::string> structure_string(const std::vector<std::string>& strings, unsigned number) {
  if (number == 0 || number > strings.size()) return std::nullopt;
  return strings[number - 1];
}

// Also serves as the test for a PCIe slot: smbios_pcie_slots leaves out a slot whose type gives no
// generation. Within the range the codes go in groups of six, so 0xAA is (0xAA - 0xA5) / 6 = 0 and
// gives generation 1.
std::optional<long long> slot_gen(unsigned type) {
  if (type >= 0xA5 && type <= 0xC2) return 1 + (type - 0xA5) / 6;
  if (type == 0xC3) return 6;
  return std::nullopt;
}

// The explicit width code decides first, and the type is the fallback: 0xAA has place 5 in its
// group and gives 16, while place 0 names no width. The type must have passed slot_gen, since a
// smaller one would wrap around in the unsigned subtraction.
std::optional<long long> slot_width(unsigned width_code, unsigned type) {
  switch (width_code) {
    case 0x08: return 1;
    case 0x09: return 2;
    case 0x0A: return 4;
    case 0x0B: return 8;
    case 0x0C: return 12;
    case 0x0D: return 16;
    case 0x0E: return 32;
    default: break;
  }
  if (type == 0xC3) return std::nullopt;
  static constexpr long long kByPlace[] = {0, 1, 2, 4, 8, 16};
  const long long w = kByPlace[(type - 0xA5) % 6];
  return w ? std::optional(w) : std::nullopt;
}

// These texts are data as well as wording: faster_slot_filter compares with "en uso" to leave out
// occupied slots, so both places must change together.
Json slot_usage(unsigned code) {
  switch (code) {
    case 3: return "libre";
    case 4: return "en uso";
    case 5: return "no disponible";
    default: return nullptr;
  }
}

// Bytes of 0x80 and above each as U+FFFD.
std::string latin_bytes_as_text(std::string_view bytes) {
  // Keeps the name valid UTF-8, which the JSON library requires when it writes text out. The
  // replacement goes byte by byte, so a two-byte character becomes two marks.
  std::string out;
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) out += "\xEF\xBF\xBD";
    else out += c;
  }
  return out;
}

// An unknown width or generation reads as 0 and therefore loses every comparison for a faster
// slot.
long long slot_number(const Json& slot, const char* key) {
  const Json& v = json_member(slot, key);
  return v.is_number_integer() ? v.get<long long>() : 0;
}

// The placeholders are filled in order with the current width, the slot label and the expected
// width. The yellow outcome cuts this text at the word "Revisa" to reuse the advice, so that word
// must stay at the start of the advice.
constexpr const char* kMismatch =
    "La tarjeta está usando x{} pero su slot{} da x{}. Revisa que esté bien asentada y limpia, que en la BIOS el slot "
    "no esté forzado a x8 (bifurcación) y si tu placa le quita líneas al slot cuando usas ciertos M.2 (lo dice el "
    "manual).";

}  // namespace

std::optional<long long> json_lenient_int(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer: return v.get<long long>();
    // The JSON parser stores integers without a minus sign as unsigned, so ordinary widths come
    // through here.
    case Json::value_t::number_unsigned: {
      const auto u = v.get<unsigned long long>();
      if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
      return static_cast<long long>(u);
    }
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      if (!std::isfinite(d)) return std::nullopt;
      return norvane::saturate_i64(std::trunc(d));
    }
    case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case Json::value_t::string: {
      std::string t = norvane::trim_space(v.get_ref<const std::string&>());
      bool negative = false;
      // One sign at most is taken off. In "+-5" or "- 5" the character that follows is not a
      // digit, and the loop below refuses the text.
      if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.erase(0, 1);
      }
      std::string digits;
      for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '_') {
          // With the sign already removed, "1_000" reads as 1000, while "_1", "-_1", "1_" and
          // "1__0" are refused.
          if (i == 0 || i + 1 == t.size() || t[i + 1] == '_') return std::nullopt;
          continue;
        }
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        digits += t[i];
      }
      if (digits.empty()) return std::nullopt;
      unsigned long long magnitude = 0;
      if (!norvane::parse_u64(digits, magnitude, false)) return std::nullopt;
      constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
      if (negative) {
        // The negative side reaches one further than the positive one. The magnitude
        // 9223372036854775808 does not fit a signed value before negation, so the minimum is
        // returned directly instead of being computed.
        if (magnitude > kMax + 1) return std::nullopt;
        return magnitude == kMax + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
      }
      if (magnitude > kMax) return std::nullopt;
      return static_cast<long long>(magnitude);
    }
    default: return std::nullopt;
  }
}

std::expected<std::optional<std::string>, std::string> pci_vendor_of_id(const Json& id) {
  const auto text = text_or_empty(id);
  if (!text) return std::unexpected("the id is not text");
  static const std::regex kVendor("VEN_([0-9A-F]{4})", std::regex::ECMAScript | std::regex::icase);
  std::smatch m;
  // No match is a normal answer, an empty value inside a successful result; the error is kept for
  // ids that are not text.
  if (!std::regex_search(*text, m, kVendor)) return std::optional<std::string>();
  std::string vendor = m[1].str();
  // The search ignores case, so the digits are brought to upper case to let the caller compare two
  // vendors with a plain inequality.
  for (char& c : vendor) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::optional(vendor);
}

std::optional<Json> gpu_pcie_link(const Json& nvidia, const Json& info) {
  std::optional<Candidate> chosen;
  if (const Json& adapters = json_member(info, "gpulink"); adapters.is_array()) {
    for (const Json& adapter : adapters) {
      if (!adapter.is_object()) continue;
      auto cand = adapter_candidate(adapter);
      // One adapter with an unreadable id ends the reading for all of them, including those
      // already accepted.
      if (!cand) return std::nullopt;
      // The greatest supported width wins, not the current one, and an unknown maximum counts as
      // 0. The comparison is strict, so of two x16 adapters the first in the list stays.
      if (*cand && (!chosen || (*cand)->gpu_max.value_or(0) > chosen->gpu_max.value_or(0))) chosen = std::move(**cand);
    }
  }
  Json link = Json::object();
  if (chosen) {
    const auto loc = text_or_empty(chosen->loc);
    if (!loc) return std::nullopt;
    static const std::regex kBus("bus\\s+(\\d+)", std::regex::ECMAScript | std::regex::icase);
    std::smatch m;
    Json bus = nullptr;
    long long n = 0;
    // A location such as "PCI bus 3, device 0, function 0" gives 3. Without a match, or with a
    // number that cannot be parsed, the bus stays null and the NVIDIA value may fill it below.
    if (std::regex_search(*loc, m, kBus) && norvane::parse_i64(m[1].str(), n)) bus = n;
    // cur and win_cur start out equal. Only cur may be raised by the NVIDIA reading later, while
    // win_cur keeps the system's own figure for the reading text.
    link = Json{{"cur", int_or_null(chosen->cur)},         {"win_cur", int_or_null(chosen->cur)},
                {"gpu_max", int_or_null(chosen->gpu_max)}, {"port_max", int_or_null(chosen->port_max)},
                {"gpu_gen", int_or_null(chosen->gpu_gen)}, {"port_gen", int_or_null(chosen->port_gen)},
                {"bus", bus},                              {"internal", chosen->internal},
                {"nv_cur", nullptr},                       {"nv_max", nullptr}};
  } else {
    link = Json{{"cur", nullptr},  {"win_cur", nullptr}, {"gpu_max", nullptr}, {"port_max", nullptr},
                {"gpu_gen", nullptr}, {"port_gen", nullptr}, {"bus", nullptr}, {"internal", false},
                {"nv_cur", nullptr}, {"nv_max", nullptr}};
  }
  if (const Json& width = json_member(nvidia, "pcie_width"); norvane::json_truthy(width)) {
    link["nv_cur"] = width;
    link["nv_max"] = json_member(nvidia, "pcie_width_max");
    const long long cur = link["cur"].is_number_integer() ? link["cur"].get<long long>() : 0;
    const long long nv = json_lenient_int(width).value_or(0);
    // The higher of the two readings counts: 8 from the system and 16 from NVIDIA give 16. An
    // NVIDIA width that cannot be read as a number counts as 0 and leaves the system's value.
    link["cur"] = std::max(cur, nv);
    if (link["bus"].is_null()) link["bus"] = json_member(nvidia, "pci_bus");
    if (!norvane::json_truthy(link["gpu_max"])) {
      link["gpu_max"] = json_member(nvidia, "pcie_width_max");
      // Marks that the card's maximum came from NVIDIA alone. Unless a slot width is found
      // elsewhere, pcie_link_check then takes the branch that goes no further than gray.
      link["nvml_only"] = true;
    }
    if (!norvane::json_truthy(link["gpu_gen"])) link["gpu_gen"] = json_member(nvidia, "pcie_gen_max");
  }
  if (!norvane::json_truthy(link["cur"])) return std::nullopt;
  return link;
}

Json smbios_pcie_slots(const Json& smbios) {
  Json slots = Json::array();
  if (!smbios.is_string()) return slots;
  const std::string block = norvane::base64_decode_lenient(smbios.get_ref<const std::string&>());
  // The structure table starts after the 8-byte header. A block of 8 bytes or fewer is taken as it
  // is and yields no slots, as nothing that short can hold a slot structure.
  const std::string_view table = block.size() > 8 ? std::string_view(block).substr(8) : std::string_view(block);
  if (table.size() < 4) return slots;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(table[i]); };
  std::size_t at = 0;
  while (true) {
    if (at + 1 >= table.size()) break;
    const std::size_t length = byte(at + 1);
    // The length covers the 4-byte structure header, so a smaller value is damaged data, and a
    // structure running past the table is cut off. The walk stops there and keeps the slots
    // already found.
    if (length < 4 || at + length > table.size()) break;
    const std::size_t strings_at = at + length;
    // The strings follow the fixed part, each ended by a zero, with a second zero closing the set.
    // A structure without strings has the two zeros right after its fixed part, which makes the
    // area empty.
    const std::size_t end = table.find(std::string_view("\0\0", 2), strings_at);
    const std::string_view area = table.substr(strings_at, (end == std::string_view::npos ? table.size() : end) - strings_at);
    std::vector<std::string> strings;
    for (std::size_t p = 0; p < area.size();) {
      // The search for the pair of zeros leaves the last string without its own terminator, so the
      // end is limited to the area: "A\0B" gives "A" and "B".
      const std::size_t z = std::min(area.find('\0', p), area.size());
      strings.emplace_back(area.substr(p, z - p));
      p = z + 1;
    }
    const unsigned type = byte(at);
    // Type 9 describes a system slot. The length test covers the bytes read up to offset 7; the
    // bus number at offset 15 exists only in longer structures and has its own test below.
    if (type == 9 && length >= 12) {
      const unsigned slot_type = byte(at + 5);
      if (const auto gen = slot_gen(slot_type)) {
        const auto raw_name = structure_string(strings, byte(at + 4));
        std::string name = raw_name ? norvane::trim_space(latin_bytes_as_text(*raw_name)) : std::string();
        // Counts the slots kept so far, not the structures seen: a nameless slot after two kept
        // ones becomes "Slot 3".
        if (name.empty()) name = "Slot " + norvane::format_int(static_cast<long long>(slots.size()) + 1);
        slots.push_back(Json{{"name", name},
                             {"gen", *gen},
                             {"width", int_or_null(slot_width(byte(at + 6), slot_type))},
                             {"usage", slot_usage(byte(at + 7))},
                             {"bus", length >= 16 ? Json(byte(at + 15)) : Json(nullptr)}});
      }
    }
    // Type 127 marks the end of the table, and without a closing pair of zeros there is no known
    // start for a next structure.
    if (type == 127 || end == std::string_view::npos) break;
    at = end + 2;
    if (at > table.size() || table.size() - at < 4) break;
  }
  return slots;
}

std::string width_gen_text(std::optional<long long> width, std::optional<long long> gen) {
  std::vector<std::string> parts;
  if (width) parts.push_back(x(*width));
  if (gen) parts.push_back("PCIe " + norvane::format_int(*gen) + ".0");
  return norvane::join_texts(parts, " ");
}

Json faster_slot_filter(const Json& slots, std::optional<std::size_t> current, long long width, long long gen) {
  Json out = Json::array();
  if (!slots.is_array()) return out;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const Json& s = slots[i];
    if (current && *current == i) continue;
    if (json_member(s, "usage") == Json("en uso")) continue;
    const long long w = slot_number(s, "width"), g = slot_number(s, "gen");
    // A slot must be at least x8 and either wider without being older, or equally wide and newer.
    // From x8 at generation 4, a x16 slot of generation 4 passes and one of generation 3 does not.
    if (w >= 8 && ((w > width && g >= gen) || (w == width && g > gen))) out.push_back(s);
  }
  return out;
}

// Each source appears only when its current width is known, and its maximum is added only behind
// it. The leading " Lectura: " is also the mark by which pcie_link_check sees that a detail text
// already holds a reading.
std::string pcie_reading_text(const Json& link, bool slot_known, long long slot_width_value) {
  std::vector<std::string> parts;
  if (const auto win = nonzero_json_int(json_member(link, "win_cur"))) {
    std::string p = "Windows " + x(*win);
    if (const auto max = nonzero_json_int(json_member(link, "gpu_max"))) p += "/" + x(*max);
    if (json_member(link, "internal") == Json(true)) p += " (puente interno de la tarjeta)";
    parts.push_back(std::move(p));
  }
  if (const auto nv = nonzero_json_int(json_member(link, "nv_cur"))) {
    std::string p = "NVIDIA " + x(*nv);
    if (const auto max = nonzero_json_int(json_member(link, "nv_max"))) p += "/" + x(*max);
    parts.push_back(std::move(p));
  }
  if (slot_known && slot_width_value != 0) parts.push_back("slot " + x(slot_width_value));
  if (parts.empty()) return {};
  return " Lectura: " + norvane::join_texts(parts, " · ") + ".";
}

PcieOutcome pcie_green_result(std::string value, std::string rec, std::string detail) {
  return PcieOutcome{"green", std::move(value), std::move(rec), std::move(detail)};
}

void pcie_link_check(const Json& info, Json& rows, const Json& nvidia) {
  set_review_stage(kStagePcieSlots);
  const std::optional<Json> found = gpu_pcie_link(nvidia, info);
  if (!found) return;
  const Json& link = *found;
  const Json slots = smbios_pcie_slots(json_member(info, "smbios"));

  const long long cur = known_number(json_member(link, "cur")).value_or(0);
  const auto card_width = known_number(json_member(link, "gpu_max"));
  const auto port_width = known_number(json_member(link, "port_max"));
  const auto card_gen = known_number(json_member(link, "gpu_gen"));
  const auto port_gen = known_number(json_member(link, "port_gen"));

  std::optional<std::size_t> current;
  if (const Json& bus = json_member(link, "bus"); bus.is_number()) {
    // An unreadable bus becomes -1, which matches no slot because slot buses are single bytes from
    // 0 to 255.
    const long long b = json_lenient_int(bus).value_or(-1);
    for (std::size_t i = 0; i < slots.size() && !current; ++i)
      if (json_member(slots[i], "bus").is_number_integer() && slots[i]["bus"].get<long long>() == b) current = i;
  }
  const Json* slot = current ? &slots[*current] : nullptr;
  // The port facts of the device chain come first, and the board's slot table only fills what they
  // leave open.
  std::optional<long long> slot_w = port_width, slot_g = port_gen;
  if (!slot_w && slot) slot_w = nonzero_json_int(json_member(*slot, "width"));
  if (!slot_g && slot) slot_g = nonzero_json_int(json_member(*slot, "gen"));
  std::string label;
  if (const Json& name = slot ? json_member(*slot, "name") : Json(); name.is_string() && !name.get_ref<const std::string&>().empty())
    label = " (" + name.get<std::string>() + ")";

  std::string value = x(cur);
  if (card_gen || port_gen)
    value += " · PCIe " + norvane::format_int(std::min(card_gen.value_or(LLONG_MAX), port_gen.value_or(LLONG_MAX))) + ".0";
  const std::string cur_text = norvane::format_int(cur);

  PcieOutcome out;
  // With only NVIDIA's word and no slot width, a narrow link may simply be all the slot has, so
  // this branch asks the user to check and raises no alarm.
  if (json_member(link, "nvml_only") == Json(true) && !slot_w) {
    if (card_width && cur < *card_width) {
      out = PcieOutcome{"gray", value, x(*card_width) + " si tu placa lo permite",
                        norvane::fill_placeholders(
                            "Observación: la tarjeta está a x{} y admite x{}. No se pudo leer el ancho del slot: si tu "
                            "placa solo tiene un slot x8 para la gráfica, está bien así; si tiene un slot x16, revisa "
                            "que la tarjeta esté en ese y bien asentada.",
                            {cur_text, norvane::format_int(*card_width)})};
    } else {
      out = pcie_green_result(value, x(card_width.value_or(cur)), "La tarjeta usa todo el ancho que soporta.");
    }
  } else {
    std::optional<long long> expected = card_width;
    // The target is the smaller of card and slot. A x16 card in a x8 slot is expected to run at 8,
    // so the narrow slot is handled as a slower slot further down and not as a bad contact.
    if (slot_w) expected = expected ? std::min(*expected, *slot_w) : *slot_w;
    const bool slower_slot = (card_gen && slot_g && *slot_g < *card_gen) || (card_width && slot_w && *slot_w < *card_width);
    if (expected && cur < *expected) {
      const std::string expected_text = norvane::format_int(*expected);
      const std::string reading = pcie_reading_text(link, slot_w.has_value(), slot_w.value_or(0));
      const std::string mismatch = norvane::fill_placeholders(kMismatch, {cur_text, label, expected_text});
      // Red needs a width from NVIDIA. The system's figure alone can be lower than the real one,
      // so it leads to yellow and a way to verify it.
      if (known_number(json_member(link, "nv_cur"))) {
        out = PcieOutcome{"red", value, x(*expected), mismatch + reading};
      } else {
        // substr throws if "Revisa" is not found, so the constant must keep the word.
        const std::string advice = mismatch.substr(mismatch.find("Revisa"));
        std::string text = norvane::fill_placeholders(
            "Windows reporta x{} y el slot{} da x{}. Esta lectura a veces sale más baja que la real; compruébalo con "
            "GPU-Z: en «Bus Interface» pulsa «?» y luego «Start Render Test» (con la tarjeta trabajando debe decir "
            "x{#2}). Si GPU-Z también marca menos: {}{}",
            {cur_text, label, expected_text, advice, reading});
        // The expected width appears a second time in this sentence, and the placeholders filled
        // in order have no further value for it.
        norvane::replace_all(text, "{#2}", expected_text);
        out = PcieOutcome{"yellow", value, x(*expected), std::move(text)};
      }
    } else if (slower_slot) {
      const std::string card_text = width_gen_text(card_width, card_gen);
      const std::string slot_text = width_gen_text(slot_w, slot_g);
      // An unknown slot width falls back to the width in use. An unknown generation becomes 0, so
      // a wider slot of any generation then qualifies.
      const Json faster = faster_slot_filter(slots, current, slot_w.value_or(cur), slot_g.value_or(0));
      if (!faster.empty()) {
        const Json* best = &faster[0];
        for (const Json& s : faster) {
          const long long w = slot_number(s, "width"), g = slot_number(s, "gen");
          const long long bw = slot_number(*best, "width"), bg = slot_number(*best, "gen");
          // Width counts before generation, and a full tie keeps the slot listed first.
          if (w > bw || (w == bw && g > bg)) best = &s;
        }
        const std::string name = norvane::json_value_py_text(json_member(*best, "name"));
        const std::string bw = norvane::json_value_py_text(json_member(*best, "width"));
        const std::string bg = norvane::json_value_py_text(json_member(*best, "gen"));
        out = PcieOutcome{"red", value, "x" + bw + " PCIe " + bg + ".0",
                          norvane::fill_placeholders(
                              "Tu tarjeta admite {} y está en un slot {}{}, pero según la información de tu placa hay "
                              "un slot más rápido: {} (x{}, PCIe {}.0). Mueve la tarjeta a ese slot (normalmente el "
                              "más cercano al procesador).",
                              {card_text, slot_text, label, name, bw, bg})};
      } else if (!slots.empty()) {
        // The board's list was read and holds no faster slot that is usable, so the slower link is
        // accepted as the best possible.
        out = pcie_green_result(
            value, "El máximo de tu placa",
            norvane::fill_placeholders(
                "Observación: tu tarjeta admite {}, pero el slot{} es {} y es lo más rápido que ofrece tu placa, así "
                "que está bien instalada. En juegos la diferencia suele ser pequeña (≈1–3 %), algo más si la VRAM se "
                "llena.",
                {card_text, label, slot_text}));
      } else {
        out = pcie_green_result(
            value, "El máximo de tu placa",
            norvane::fill_placeholders(
                "Observación: tu tarjeta admite {} y el slot donde está es {}. No se pudo leer la lista de slots de "
                "tu placa: si el manual no indica otro slot más rápido para la gráfica, está bien así. En juegos la "
                "diferencia suele ser pequeña (≈1–3 %), algo más si la VRAM se llena.",
                {card_text, slot_text}));
      }
    } else {
      out = pcie_green_result(value, x(card_width.value_or(cur)), "La tarjeta usa todo el ancho y la velocidad que soporta.");
    }
  }

  // The outcomes for a link below its target already hold their reading. The others get it here,
  // with the slot part taken from the port width alone and not from the slot table.
  if (out.detail.find(" Lectura: ") == std::string::npos) {
    const Json again = gpu_pcie_link(nvidia, info).value_or(Json::object());
    const auto again_port = known_number(json_member(again, "port_max"));
    out.detail += pcie_reading_text(again, again_port.has_value(), again_port.value_or(0));
  }
  // Runs after the verdict so that it can soften it. A x16 card running x8 at PCIe 4.0 in a x16
  // slot would be red or yellow; it becomes gray, with the earlier text kept in brackets. Green
  // outcomes stay as they are.
  if (value.starts_with("x8") &&
      (value.find("PCIe 4.0") != std::string::npos || value.find("PCIe 5.0") != std::string::npos) &&
      out.status != "green") {
    out.detail = norvane::fill_placeholders(
        "Informativo (no afecta tu optimización): tu tarjeta corre a {}. En PCIe 4.0 / 5.0 x8 el ancho de banda sobra "
        "para jugar (menos de 1 % de diferencia en FPS) y es normal en tarjetas físicas x8 o en placas que comparten "
        "líneas con SSD NVMe M.2. ({})",
        {value, out.detail});
    out.status = "gray";
    out.rec = "Ancho de banda óptimo (x8 Gen 4/5)";
  }
  // Anything but an array is replaced by an empty one before the row is added, so its former
  // content is lost.
  if (!rows.is_array()) rows = Json::array();
  rows.push_back(check_item(check_fix("pcie").id, "Gráficos y pantalla", "Enlace PCIe de la GPU", out.status, out.value,
                            out.rec, out.detail, nullptr));
}

}  // namespace tervalune
