/*
 * Decodes monitor EDID bytes into small JSON objects and turns them into the items served at
 * /api/devices. For each output, devices_info takes the EDID from the output itself or the
 * registry, parses it, and hands the pairs with the HDR map to device_items, which settles the
 * name, refresh range and advice. Facts that were not found stay absent or become null, and the
 * parsing reads through byte_at, so short data reads as zeros.
 */
#include "devices/devices.h"

#include <regex>

#include "api/routes.h"
#include "base/app.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::py_str;

namespace {

// Captures the two parts after DISPLAY: "DISPLAY#ABC1234#5&1&UID7#" gives "ABC1234" and
// "5&1&UID7", the two key names edid_of puts in its registry path.
const std::regex& display_device_id_regex() {
  static const std::regex re("DISPLAY#([^#]+)#([^#]+)#");
  return re;
}

// Past the end the result is 0; the unsigned cast keeps bytes from 0x80 up from turning negative.
unsigned byte_at(std::string_view b, std::size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0u; }

// Bytes 5–17 of a name descriptor up to the first line feed; non-ASCII bytes become U+FFFD.
std::string descriptor_name(std::string_view d) {
  std::string out;
  for (std::size_t i = 5; i < 18; ++i) {
    const unsigned c = byte_at(d, i);
    if (c == 0x0A) break;
    out += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
  }
  return norvane::trim_space(out);
}

// Walks data blocks from offset 4 to the offset held in byte 2. A header has the tag in its top
// three bits and the payload length in the low five: 0x67 is tag 3, length 7.
void parse_cta_block(std::string_view block, Json& out) {
  const std::size_t end = std::min<std::size_t>(byte_at(block, 2), block.size());
  std::size_t at = 4;
  while (at < end) {
    const unsigned header = byte_at(block, at);
    const unsigned tag = header >> 5, len = header & 0x1F;
    // The slice keeps the header at index 0, so payload byte n is data[n].
    const std::string_view data = block.substr(at, std::min<std::size_t>(len + 1, block.size() - at));
    if (tag == 3 && len >= 3) {
      // The identifier is stored low byte first: D8 5D C4 reads as 0xC45DD8.
      const unsigned oui = byte_at(data, 1) | (byte_at(data, 2) << 8) | (byte_at(data, 3) << 16);
      if (oui == 0x00001A && len >= 7) out["freesync"] = Json::array({byte_at(data, 6), byte_at(data, 7)});
      if (oui == 0xC45DD8) out["hdmi_vrr"] = true;
    } else if (tag == 7 && len >= 1 && byte_at(data, 1) == 6) {
      out["hdr"] = true;
    }
    // The extra 1 covers the header, so even a zero-length block moves the walk forward.
    at += len + 1;
  }
}

Json member(const Json& o, const char* key) {
  const auto it = o.find(key);
  return it == o.end() ? Json(nullptr) : *it;
}

double limit_number(const Json& v) { return v.is_number() ? v.get<double>() : 0.0; }

}  // namespace

Json parse_edid(std::string_view bytes) {
  Json out = Json::object();
  if (bytes.size() < 128) return out;
  // Four 18-byte descriptors fill bytes 54 to 125; if a tag repeats, the later descriptor
  // overwrites the earlier.
  for (std::size_t at : {54u, 72u, 90u, 108u}) {
    const std::string_view d = bytes.substr(at, 18);
    if (byte_at(d, 0) != 0 || byte_at(d, 1) != 0 || byte_at(d, 2) != 0) continue;
    const unsigned tag = byte_at(d, 3);
    if (tag == 0xFD) {
      const unsigned flags = byte_at(d, 4);
      // The flag bits extend one-byte limits: a maximum byte of 45 with bit 1 set gives 300.
      out["vmin"] = byte_at(d, 5) + ((flags & 1) ? 255 : 0);
      out["vmax"] = byte_at(d, 6) + ((flags & 2) ? 255 : 0);
    } else if (tag == 0xFC) {
      out["name"] = descriptor_name(d);
    }
  }
  const unsigned extensions = byte_at(bytes, 126);
  for (unsigned i = 1; i <= extensions; ++i) {
    const std::size_t start = 128u * i;
    // The declared count may exceed the bytes at hand, so the walk ends at the first block that is
    // missing or too short.
    if (start >= bytes.size() || bytes.size() - start <= 3) break;
    const std::string_view block = bytes.substr(start, 128);
    if (byte_at(block, 0) == 0x02) parse_cta_block(block, out);
  }
  return out;
}

Json edid_of(const norvane::MonitorOutput& output) {
  if (output.edid) return parse_edid(*output.edid);
  std::smatch m;
  if (!std::regex_search(output.interface_path, m, display_device_id_regex())) return Json::object();
  const auto value = norvane::reg_get_value(
      "HKLM", norvane::fill_placeholders("SYSTEM\\CurrentControlSet\\Enum\\DISPLAY\\{}\\{}\\Device Parameters",
                                         {m[1].str(), m[2].str()}),
      "EDID");
  // A value of another registry type yields null here and so an empty object.
  const auto* binary = value ? std::get_if<norvane::RegBinary>(&*value) : nullptr;
  if (!binary) return Json::object();
  return parse_edid(std::string_view(reinterpret_cast<const char*>(binary->bytes.data()), binary->bytes.size()));
}

bool windows_vrr_enabled(const Json& settings_text) {
  return settings_text.is_string() &&
         settings_text.get_ref<const std::string&>().find("VRROptimizeEnable=1") != std::string::npos;
}

Json device_items(const std::vector<std::pair<norvane::MonitorOutput, Json>>& outputs,
                  const std::map<std::string, bool>& hdr) {
  Json items = Json::array();
  for (const auto& [output, edid] : outputs) {
    Json o = Json::object();
    o["device"] = output.device;
    o["primary"] = output.primary;
    const Json edid_name = member(edid, "name");
    o["name"] = edid_name.is_string() && !edid_name.get<std::string>().empty() ? edid_name : Json(output.description);
    for (const auto& [k, v] : edid.items())
      if (k != "name") o[k] = v;

    const auto state = hdr.find(output.device);
    // An output missing from the map gets null, which stays distinct from HDR being off.
    const Json hdr_on = state == hdr.end() ? Json(nullptr) : Json(state->second);
    const Json freesync = member(o, "freesync");
    const bool by_freesync = !freesync.is_null();
    Json low, high;
    // A FreeSync range takes precedence over the general vertical limits.
    if (by_freesync) {
      low = freesync.is_array() && freesync.size() > 0 ? freesync[0] : Json(nullptr);
      high = freesync.is_array() && freesync.size() > 1 ? freesync[1] : Json(nullptr);
    } else {
      low = member(o, "vmin");
      high = member(o, "vmax");
    }
    const bool limits = norvane::json_truthy(low) && norvane::json_truthy(high);
    bool vrr = by_freesync || norvane::json_truthy(member(o, "hdmi_vrr"));
    // Without an explicit marker the limits decide: 48 to 144 passes (span 96, low end 48), 60 to
    // 75 fails with a span of 15.
    if (!vrr && limits) vrr = limit_number(high) - limit_number(low) >= 30 && limit_number(low) <= 60;
    const Json range = limits ? Json(norvane::fill_placeholders("{}–{} Hz", {py_str(low), py_str(high)})) : Json(nullptr);
    Json tips = Json::array();
    if (vrr)
      tips.push_back(norvane::fill_placeholders(
          "Soporta frecuencia variable ({}): actívala en el panel de NVIDIA (Configurar G-SYNC) o en AMD Software "
          "(FreeSync). Con eso, la recomendación es V-Sync activado en el panel + Reflex en el juego: Reflex limita "
          "los FPS solo, un poco debajo de tus Hz, sin tearing ni latencia extra.",
          {range.is_string() ? range.get<std::string>() : std::string("G-SYNC Compatible / FreeSync")}));
    else
      tips.push_back("No se detectó frecuencia variable: deja V-Sync apagado y sin límite de FPS (o uno estable).");
    if (hdr_on == true)
      tips.push_back(
          "El HDR de Windows está activado. Si no lo usas a propósito, apágalo (Configuración → Pantalla): en algunos "
          "monitores agrega procesamiento y lava los colores en SDR.");
    o["hdr_on"] = hdr_on;
    o["vrr"] = vrr;
    o["vrr_range"] = range;
    o["tips"] = std::move(tips);
    items.push_back(std::move(o));
  }
  return items;
}

Json devices_info() {
  std::vector<std::pair<norvane::MonitorOutput, Json>> outputs;
  for (auto& output : norvane::monitor_outputs()) {
    // The EDID must be read before the output is moved into the pair.
    Json edid = edid_of(output);
    outputs.emplace_back(std::move(output), std::move(edid));
  }
  Json out = Json::object();
  out["items"] = device_items(outputs, norvane::hdr_states());
  // Stays null when the value is missing or not text, which windows_vrr_enabled reports as false.
  Json text = nullptr;
  if (const auto v = norvane::reg_get_value("HKCU", "Software\\Microsoft\\DirectX\\UserGpuPreferences",
                                            "DirectXUserGlobalSettings")) {
    if (const auto* sz = std::get_if<norvane::RegSz>(&*v)) text = sz->text;
    if (const auto* ex = std::get_if<norvane::RegExpandSz>(&*v)) text = ex->text;
  }
  out["windows_vrr"] = windows_vrr_enabled(text);
  return out;
}

void attach_devices(AppContext& app) {
  app.routes->attach(Method::Get, "/api/devices", [](const RouteCall& c) { return c.json(devices_info()); });
}

}  // namespace tervalune
