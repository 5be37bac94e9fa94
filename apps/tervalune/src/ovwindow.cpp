// The overlay on screen.
#include "ovwindow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "numtext.h"

namespace tervalune {

namespace {

// Holds the arithmetic of the overlay without any window, lock or shared state: results depend
// only on the arguments. One group turns the JSON settings into a position, an alpha and an
// opacity, reading keys through small helpers that treat a missing key or a non-object as absent.
// The other prepares pixels for the page: they are converted in place to straight RGBA first, and
// the frame body then copies them unchanged behind its header.
std::string text_or(const Json& settings, const char* key, std::string fallback) {
  if (!settings.is_object()) return fallback;
  auto it = settings.find(key);
  return it != settings.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Returns a pointer into the caller's JSON, not a copy; it must not be kept after the settings
// change or go away.
const Json* member(const Json& settings, const char* key) {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(key);
  return it != settings.end() ? &*it : nullptr;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::int64_t overlay_offset_value(const Json& value) {
  // Tested before the signed case because the library counts unsigned numbers as integers too.
  // 2^63 doesn't fit the signed type and is capped at 2^63 - 1.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                  : static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return norvane::saturate_i64(value.get<double>());
  return 0;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  // Reached only on overflow, where both operands share a sign: a positive b means the sum was too
  // large, a negative one too small.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

OverlayPlacement place_overlay(const MonitorRect& m, std::int64_t width, std::int64_t height, const Json& settings) {
  const std::string pos = text_or(settings, "pos", "tl");
  OverlayPlacement p;
  const std::int64_t centred = m.left + (m.right - m.left - width) / 2;
  if (pos.size() == 2) {
    const std::string_view v(pos);
    if (v == "tl" || v == "bl")
      p.anchor_x = m.left + 12;
    else if (v == "tr" || v == "br")
      p.anchor_x = m.right - width - 12;
    else
      p.anchor_x = centred;
  } else {
    p.anchor_x = centred;
  }
  // Only the first letter decides the vertical side, and an empty or unknown value lands at the
  // bottom.
  p.anchor_y = !pos.empty() && pos[0] == 't' ? m.top + 12 : m.bottom - height - 48;
  const Json* dx = member(settings, "dx");
  const Json* dy = member(settings, "dy");
  // Clamping comes after the offset, so a position saved on a larger monitor is pulled back into
  // view: x = 2500 with a 300 wide panel on a 1920 wide monitor becomes 1620.
  p.x = std::clamp(saturating_add(p.anchor_x, dx ? overlay_offset_value(*dx) : 0), m.left, std::max(m.left, m.right - width));
  p.y = std::clamp(saturating_add(p.anchor_y, dy ? overlay_offset_value(*dy) : 0), m.top, std::max(m.top, m.bottom - height));
  return p;
}

std::uint8_t overlay_window_alpha(const Json& settings) {
  const Json* o = member(settings, "opacity");
  const double opacity = o && o->is_number() ? o->get<double>() : 85.0;
  const double fraction = std::min(std::max(opacity / 100.0, 0.3), 1.0);
  // Always within 76..255, so the cast is exact.
  return static_cast<std::uint8_t>(fraction * 255.0);
}

std::uint32_t overlay_frame_opacity(const Json& settings) {
  const Json* o = member(settings, "opacity");
  if (!o) return 85;
  // Clamped while still 64 bits wide; narrowing first could turn a huge number into a small one.
  if (o->is_number_unsigned()) return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(o->get<std::uint64_t>(), 30, 100));
  if (o->is_number_integer()) {
    const auto v = o->get<std::int64_t>();
    return v < 0 ? 85 : static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 30, 100));
  }
  return 85;
}

std::optional<float> overlay_shrink_scale(float scale, std::optional<std::int64_t> monitor_width, float layout_width) {
  const double available = monitor_width ? static_cast<double>(*monitor_width - 24) : 1896.0;
  // Written as a negated test so that a layout width that is not a number also gives no scale.
  if (!(available > 200.0 && available < layout_width)) return std::nullopt;
  return static_cast<float>(scale * std::max(available / layout_width * 0.98, 0.45));
}

void premultiplied_bgra_to_straight_rgba(std::uint8_t* data, std::size_t pixel_count) {
  for (std::size_t i = 0; i < pixel_count; ++i) {
    std::uint8_t* px = data + i * 4;
    const unsigned b = px[0], g = px[1], r = px[2], a = px[3];
    if (a == 0) {
      px[0] = px[1] = px[2] = 0;
      continue;
    }
    // Undoes the premultiplication with rounding: c = 50 and a = 100 give (12750 + 50) / 100 =
    // 128. The alpha byte itself is left as it is.
    auto straight = [a](unsigned c) { return static_cast<std::uint8_t>(std::min(255u, (c * 255u + a / 2) / a)); };
    px[0] = straight(r);
    px[1] = straight(g);
    px[2] = straight(b);
  }
}

std::string overlay_frame_body(const OverlayFrame& frame, std::uint32_t opacity) {
  std::string out;
  const std::size_t bytes = frame.pixels ? frame.pixels->size() : 0;
  // Reserves header and pixels together, so appending a large frame needs no second allocation.
  out.reserve(16 + bytes);
  put_u32(out, static_cast<std::uint32_t>(frame.width));
  put_u32(out, static_cast<std::uint32_t>(frame.height));
  put_u32(out, frame.number);
  put_u32(out, opacity);
  if (bytes) out.append(reinterpret_cast<const char*>(frame.pixels->data()), bytes);
  return out;
}

}  // namespace tervalune
