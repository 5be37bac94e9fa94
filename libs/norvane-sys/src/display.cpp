// Display facts shared by both targets.
#include "norvane-sys/display.h"

#include <cmath>
#include <cstdio>

namespace norvane {

std::optional<double> primary_max_hz(const Json& modes) {
  if (!modes.is_array() || modes.empty()) return std::nullopt;
  // The first entry stands in until one flagged primary is found. With 60 Hz first and a primary
  // of 144 Hz second, the answer is 144.
  const Json* pick = &modes.front();
  for (const auto& m : modes)
    if (m.is_object() && m.contains("primary") && m["primary"] == true) {
      pick = &m;
      break;
    }
  // A primary entry without a numeric max_hz yields nothing; the other monitors are not tried.
  if (!pick->is_object() || !pick->contains("max_hz") || !(*pick)["max_hz"].is_number()) return std::nullopt;
  return (*pick)["max_hz"].get<double>();
}

std::uint32_t max_hz_at(const DisplayMode& current, const std::vector<DisplayMode>& modes) {
  // Starting from the current rate means an empty or unmatched list still gives a usable answer.
  // At 1920×1080 and 60 Hz, a 1920×1080 mode at 144 wins while 2560×1440 at 165 is ignored.
  std::uint32_t best = current.hz;
  for (const auto& m : modes)
    if (m.width == current.width && m.height == current.height && m.hz > best) best = m.hz;
  return best;
}

std::string adapter_text(std::uint64_t luid) {
  char buf[32];
  // High half first, each padded to eight digits: 0x10000C3F2 becomes "0x00000001_0x0000c3f2", 21
  // characters.
  std::snprintf(buf, sizeof buf, "0x%08x_0x%08x", static_cast<unsigned>(luid >> 32), static_cast<unsigned>(luid & 0xFFFFFFFFu));
  return buf;
}

namespace {
void timing(std::string_view d, std::vector<DisplayMode>& out) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(d[i])); };
  const std::uint32_t clock_10khz = b(0) | (b(1) << 8);
  // A zero clock marks a descriptor that holds text or limits, or padding, rather than a timing.
  if (clock_10khz == 0) return;
  // Byte 4 carries the top four bits of both widths: 0x80 with 0x70 gives 0x780, or 1920.
  const std::uint32_t h_active = b(2) | ((b(4) >> 4) << 8);
  const std::uint32_t h_blank = b(3) | ((b(4) & 0xF) << 8);
  const std::uint32_t v_active = b(5) | ((b(7) >> 4) << 8);
  const std::uint32_t v_blank = b(6) | ((b(7) & 0xF) << 8);
  const double total = static_cast<double>(h_active + h_blank) * static_cast<double>(v_active + v_blank);
  if (total <= 0) return;
  // A clock of 14850 over 2200 × 1125 total pixels gives 60 Hz.
  const double hz = clock_10khz * 10000.0 / total;
  out.push_back(DisplayMode{h_active, v_active, static_cast<std::uint32_t>(std::lround(hz))});
}
}  // namespace

std::vector<DisplayMode> edid_modes(std::string_view edid) {
  std::vector<DisplayMode> out;
  if (edid.size() < 128) return out;
  for (std::size_t at : {54u, 72u, 90u, 108u}) timing(edid.substr(at, 18), out);
  // Extension blocks of the consumer-electronics kind (tag 2) carry more detailed timings.
  for (std::size_t block = 128; block + 128 <= edid.size(); block += 128) {
    if (static_cast<unsigned char>(edid[block]) != 0x02) continue;
    const std::size_t start = static_cast<unsigned char>(edid[block + 2]);
    if (start < 4) continue;
    // Stops before the block's last byte, its checksum.
    for (std::size_t at = block + start; at + 18 <= block + 127; at += 18) timing(edid.substr(at, 18), out);
  }
  return out;
}

Json monitor_mode_json(const std::string& name, const std::string& adapter, bool primary, const DisplayMode& current,
                       std::uint32_t max_hz) {
  Json m = Json::object();
  m["name"] = name;
  m["adapter"] = adapter;
  m["primary"] = primary;
  m["width"] = current.width;
  m["height"] = current.height;
  m["hz"] = current.hz;
  m["max_hz"] = max_hz;
  return m;
}

}  // namespace norvane
