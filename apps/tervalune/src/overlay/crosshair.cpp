/*
 * Keeps the crosshair settings, answers the two crosshair routes and paints the picture. A change
 * from a POST or from the toggle goes through apply_crosshair_settings, which replaces the shared
 * copy, stores and saves it, then wakes the window. The paint callback takes its own copy, derives
 * geometry and a hash from it, and redraws when the hash differs, the picture is old or the window
 * is hidden. Settings, hotkey and window handle have a lock each, held only long enough to copy or
 * replace a value and never nested here. The state must be published before the routes can answer
 * with it.
 */
#include "overlay/crosshair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "api/routes.h"
#include "base/app.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/setonce.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

using norvane::PointF;

// The ids must match the comparisons in draw_style, since an id without a branch there comes out
// as a plain dot. The last flag is false for the styles that already draw a dot of their own.
constexpr CrosshairStyle kStyles[kCrosshairStyleCount] = {
    {"cross", "Cruz clásica", "Classic cross", "classic", true},
    {"cross_dot", "Cruz + punto", "Cross + dot", "classic", false},
    {"dot", "Punto táctico", "Tactical dot", "dot", false},
    {"circle_dot", "Círculo + punto", "Circle + dot", "reflex", false},
    {"circle_cross", "Holo (círculo + cruz)", "Holo (circle + cross)", "reflex", false},
    {"t_shape", "Forma T", "T-shape", "classic", true},
    {"chevron", "Chevrón / ACOG", "Chevron / ACOG", "tactical", true},
    {"triangle", "Triángulo", "Triangle", "geometric", true},
    {"triangle_inv", "Triángulo invertido", "Inverted triangle", "geometric", true},
    {"square", "Cuadrado", "Square", "geometric", true},
    {"diamond", "Rombo / Diamante", "Diamond", "geometric", true},
    {"x_mark", "Aspa (X)", "X-Mark", "tactical", true},
    {"brackets", "Corchetes [ · ]", "Brackets [ · ]", "tactical", false},
    {"sniper", "Sniper / Mil-Dot", "Sniper / Mil-Dot", "tactical", false},
};

// Exact, case-sensitive match. The pointer leads into the static table, so it stays valid; an
// unknown id gives null.
const CrosshairStyle* find_style(std::string_view id) {
  for (const auto& s : kStyles)
    if (s.id == id) return &s;
  return nullptr;
}

norvane::SetOnceCell<CrosshairState> g_state;

// A JSON integer that fits 64 signed bits, clamped to [lo, hi]; anything else leaves `out`.
void read_clamped(const Json& obj, const char* key, std::int32_t lo, std::int32_t hi, std::int32_t& out) {
  const auto it = obj.find(key);
  // Fractional numbers are not integers here: 22.0 leaves the default just as a string does.
  if (it == obj.end() || !it->is_number_integer()) return;
  std::int64_t v = 0;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    // Above the signed maximum the cast below would turn negative and clamp to the low end, so
    // such a value is ignored instead.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return;
    v = static_cast<std::int64_t>(u);
  } else {
    v = it->get<std::int64_t>();
  }
  // Clamped while still 64 bits wide, so a size of 5000000000 becomes 80 and not whatever its low
  // 32 bits hold.
  out = static_cast<std::int32_t>(std::clamp<std::int64_t>(v, lo, hi));
}

// Takes JSON booleans only; 1 or "true" leaves the value as it was.
void read_flag(const Json& obj, const char* key, bool& out) {
  if (const auto it = obj.find(key); it != obj.end() && it->is_boolean()) out = it->get<bool>();
}

// "#" and six upper-case hex digits, from a text with blanks around and any leading "#"s.
std::optional<std::string> normal_color(const std::string& text) {
  std::string s = norvane::trim_space(text);
  // A text made of nothing but "#" is erased whole and then fails the length test. " ##00ff66 "
  // becomes "00ff66" here and "#00FF66" at the end.
  s.erase(0, s.find_first_not_of('#') == std::string::npos ? s.size() : s.find_first_not_of('#'));
  // Short three-digit colours and eight-digit ones with alpha are refused.
  if (s.size() != 6) return std::nullopt;
  for (char& ch : s) {
    // The casts matter: a byte of a non-ASCII character may be negative as char, which the ctype
    // functions do not accept.
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return std::nullopt;
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  return "#" + s;
}

// Copies the handle under the lock and wakes the window after letting go of it. Without a window,
// or before it has a native handle, nothing is done.
void request_repaint(CrosshairState& state) {
  norvane::LayeredWindowHandle window;
  {
    std::lock_guard l(state.window_lock);
    window = state.window;
  }
  if (window && window->hwnd.load()) norvane::layered_wake(window);
}

// The state is read after the caller's change, so the reply shows the resulting settings. Without
// a message the "msg" member is absent; an empty message still appears.
Json post_reply(CrosshairState& state, bool ok, std::optional<std::string> msg) {
  Json reply{{"ok", ok}};
  if (msg) reply["msg"] = std::move(*msg);
  reply["state"] = crosshair_state_json(state);
  return reply;
}

std::optional<Json> text_member(const Json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return *it;
}

// A pause stops the binding but leaves the combination in the settings, which is where a resume
// takes it from. With no binding, or another action, nothing changes and the answer is ok.
Json hotkey_action(CrosshairState& state, const std::string& action) {
  const auto binding = state.binding();
  if (binding && action == "pause") norvane::hotkey_stop(*binding);
  if (binding && action == "resume") {
    const std::string key = state.current().hotkey;
    if (!key.empty()) {
      const auto outcome = norvane::hotkey_register(*binding, key);
      state.set_hotkey_status(outcome.ok, outcome.message);
      // A failed registration says so (and why) instead of answering success.
      if (!outcome.ok) return post_reply(state, false, outcome.message);
    }
  }
  return post_reply(state, true, std::nullopt);
}

// Registers first and stores only what was accepted, so a refused combination never reaches the
// saved settings. A blank text switches the hotkey off.
Json hotkey_change(CrosshairState& state, norvane::HotkeyBinding& binding, const std::string& raw) {
  const std::string text = norvane::trim_space(raw);
  CrosshairSettings copy = state.current();
  if (text.empty()) {
    norvane::hotkey_stop(binding);
    state.set_hotkey_status(true, "");
    copy.hotkey.clear();
    apply_crosshair_settings(state, copy);
    return post_reply(state, true, std::string("Atajo de mira desactivado."));
  }
  const auto outcome = norvane::hotkey_register(binding, text);
  state.set_hotkey_status(outcome.ok, outcome.message);
  if (!outcome.ok) {
    // The settings still hold the previous combination, so that one is registered again; the
    // status and the reply keep the message about the refused one.
    if (!copy.hotkey.empty()) norvane::hotkey_register(binding, copy.hotkey);
    return post_reply(state, false, outcome.message);
  }
  // Stores the combination as the binding reports it, or the trimmed input if it reports none.
  const std::string combination = norvane::hotkey_current(binding).value_or(text);
  copy.hotkey = combination;
  apply_crosshair_settings(state, copy);
  return post_reply(state, true, "Atajo de mira guardado: " + combination);
}

}  // namespace

const CrosshairStyle (&crosshair_styles())[kCrosshairStyleCount] { return kStyles; }

CrosshairSettings default_crosshair_settings() { return {}; }

// Starts from the defaults and overwrites field by field, so stored settings and posted changes
// obey the same ranges. A number out of range is clamped, while a wrong type, unknown style or bad
// colour keeps the default.
CrosshairSettings read_crosshair_settings(const Json& value) {
  CrosshairSettings s;
  if (!value.is_object()) return s;
  read_flag(value, "enabled", s.enabled);
  read_flag(value, "only_game", s.only_game);
  if (const auto it = value.find("style"); it != value.end() && it->is_string() && find_style(it->get<std::string>()))
    s.style = it->get<std::string>();
  if (const auto it = value.find("color"); it != value.end() && it->is_string())
    if (auto c = normal_color(it->get<std::string>())) s.color = *c;
  read_clamped(value, "size", 6, 80, s.size);
  read_clamped(value, "thickness", 1, 6, s.thickness);
  read_clamped(value, "gap", 0, 24, s.gap);
  read_clamped(value, "opacity", 15, 100, s.opacity);
  read_flag(value, "outline", s.outline);
  read_clamped(value, "outline_px", 1, 3, s.outline_px);
  read_flag(value, "center_dot", s.center_dot);
  read_clamped(value, "dx", -20, 20, s.dx);
  read_clamped(value, "dy", -20, 20, s.dy);
  // An empty hotkey is valid and means none. The text is only trimmed here, not checked as a
  // combination.
  if (const auto it = value.find("hotkey"); it != value.end() && it->is_string())
    s.hotkey = norvane::trim_space(it->get<std::string>());
  return s;
}

// The keys must stay the same as in read_crosshair_settings: this object is what gets saved, what
// a posted "cfg" is merged into and what the routes return.
Json write_crosshair_settings(const CrosshairSettings& s) {
  return Json{{"enabled", s.enabled},     {"only_game", s.only_game},   {"style", s.style},   {"color", s.color},
              {"size", s.size},           {"thickness", s.thickness},   {"gap", s.gap},       {"opacity", s.opacity},
              {"outline", s.outline},     {"outline_px", s.outline_px}, {"center_dot", s.center_dot},
              {"dx", s.dx},               {"dy", s.dy},                 {"hotkey", s.hotkey}};
}

// Returns a copy, so callers such as the paint callback can use one consistent set of values
// without holding the lock.
CrosshairSettings CrosshairState::current() {
  std::lock_guard l(settings_lock);
  return settings;
}

// The returned shared pointer keeps the binding alive while the caller uses it, even if the cell
// is changed meanwhile.
std::shared_ptr<norvane::HotkeyBinding> CrosshairState::binding() {
  std::lock_guard l(hotkey_lock);
  return hotkey;
}

// Both values change under one lock, so crosshair_state_json never pairs a new flag with an old
// message.
void CrosshairState::set_hotkey_status(bool ok, std::string msg) {
  std::lock_guard l(hotkey_lock);
  hotkey_ok = ok;
  hotkey_msg = std::move(msg);
}

CrosshairStateHandle crosshair_state() { return g_state.get(); }
bool set_crosshair_state(CrosshairStateHandle state) { return g_state.set(std::move(state)); }
void crosshair_state_reset_for_tests() { g_state.clear_for_tests(); }

void apply_crosshair_settings(CrosshairState& state, const CrosshairSettings& settings) {
  {
    std::lock_guard l(state.settings_lock);
    state.settings = settings;
  }
  {
    std::lock_guard l(state.engine->settings_lock);
    // Replaces only the "crosshair" member; the other user settings stay as they are.
    state.engine->settings["crosshair"] = write_crosshair_settings(settings);
  }
  save_settings(state.engine);
  // Comes after the new settings are in place, because the woken callback reads them. A
  // switched-off window has stopped its timer, so this wake is what makes it appear when enabled.
  request_repaint(state);
}

void toggle_crosshair(CrosshairState& state) {
  CrosshairSettings copy = state.current();
  copy.enabled = !copy.enabled;
  apply_crosshair_settings(state, copy);
}

Json crosshair_state_json(CrosshairState& state) {
  const CrosshairSettings s = state.current();
  // A paused binding still reports its combination; a cleared hotkey reports none (the stopped
  // binding would otherwise keep showing the combination the user just removed).
  std::string hotkey = s.hotkey;
  if (const auto binding = state.binding(); binding && !s.hotkey.empty())
    if (auto current = norvane::hotkey_current(*binding)) hotkey = *current;
  bool ok = true;
  std::string msg;
  {
    std::lock_guard l(state.hotkey_lock);
    ok = state.hotkey_ok;
    msg = state.hotkey_msg;
  }
  Json styles = Json::array();
  for (const auto& row : kStyles) styles.push_back(Json{{"id", row.id}, {"name", row.name}, {"name_en", row.name_en}, {"cat", row.cat}});
  return Json{{"on", s.enabled},   {"cfg", write_crosshair_settings(s)}, {"hotkey", hotkey},
              {"hotkey_ok", ok},   {"hotkey_msg", msg},                  {"styles", std::move(styles)},
              {"game_running", game_running(state.engine)}};
}

// The first match wins: "hk_action", then "hotkey", then "action" together with "cfg". The two
// hotkey forms return at once and ignore the rest of the body.
Json handle_crosshair_post(CrosshairState& state, const Json& body) {
  if (const auto action = text_member(body, "hk_action")) return hotkey_action(state, action->get<std::string>());
  // Without a binding the hotkey text is passed over and the body is still handled for "action"
  // and "cfg".
  if (const auto hotkey = text_member(body, "hotkey"))
    if (const auto binding = state.binding()) return hotkey_change(state, *binding, hotkey->get<std::string>());

  CrosshairSettings work = state.current();
  std::string msg;
  if (const auto action = text_member(body, "action")) {
    const std::string a = action->get<std::string>();
    if (a == "on") {
      work.enabled = true;
      msg = "Mira encendida.";
    } else if (a == "off") {
      work.enabled = false;
      msg = "Mira apagada.";
    } else if (a == "toggle") {
      // The message is picked from the value before the flip, so the order of these two lines
      // matters.
      msg = work.enabled ? "Mira apagada." : "Mira encendida en el centro de la pantalla.";
      work.enabled = !work.enabled;
    } else if (a == "reset") {
      // Keeps the on/off state and the hotkey, since the registered combination is not touched
      // here; everything else, offsets included, returns to its default.
      CrosshairSettings fresh;
      fresh.enabled = work.enabled;
      fresh.hotkey = work.hotkey;
      work = fresh;
      msg = "Mira restablecida a valores recomendados.";
    }
  }
  if (body.is_object())
    if (const auto cfg = body.find("cfg"); cfg != body.end() && cfg->is_object()) {
      // Merging over the full current settings lets a partial "cfg" work: {"size": 30} changes the
      // size alone. An invalid value replaces the current one before reading, so {"size": "big"}
      // gives the default 22. Unknown keys are dropped by the reader.
      Json merged = write_crosshair_settings(work);
      for (const auto& [k, v] : cfg->items()) merged[k] = v;
      work = read_crosshair_settings(merged);
    }
  apply_crosshair_settings(state, work);
  return post_reply(state, true, msg);
}

// ---- drawing -------------------------------------------------------------------------------------

CrosshairGeometry crosshair_geometry(const CrosshairSettings& s, const norvane::MonitorBounds& m) {
  CrosshairGeometry g;
  // Room for the widest shape plus a margin, at least 48. The defaults give 22 + 2 + 4 + 1 + 18 =
  // 47, hence 48; the largest settings give 131.
  g.half = std::max(s.size + s.thickness + s.gap + s.outline_px + 18, 48);
  // An odd side leaves one pixel exactly in the middle, at index half.
  g.side = 2 * g.half + 1;
  // Puts the middle pixel on the monitor's centre plus the offset. On 1920x1080 at the origin with
  // half 48 the window starts at 912, 492, so its middle pixel is 960, 540.
  const auto x = m.left + (m.right - m.left) / 2 + s.dx - g.half;
  const auto y = m.top + (m.bottom - m.top) / 2 + s.dy - g.half;
  auto fit = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
  };
  g.at = {fit(x), fit(y)};
  // Opacity in percent becomes window alpha: 95 gives 242 and 15 gives 38. The floor of 0.15 also
  // covers settings that did not pass through the reader.
  const double a = std::round(std::min(1.0, std::max(0.15, s.opacity / 100.0)) * 255.0);
  g.alpha = static_cast<std::uint8_t>(std::clamp(a, 0.0, 255.0));
  return g;
}

// Covers what alters the picture or its place: the offsets and the monitor enter through the
// position, the alpha through the opacity. A new setting that affects drawing must be added here,
// or its change waits for the periodic redraw.
std::uint64_t crosshair_change_hash(const CrosshairSettings& s, const CrosshairGeometry& g) {
  std::vector<std::uint8_t> bytes;
  auto text = [&](const std::string& t) {
    bytes.insert(bytes.end(), t.begin(), t.end());
    // The byte 0xFF never occurs in UTF-8, so it separates the texts: "ab" and "c" hash
    // differently from "a" and "bc".
    bytes.push_back(0xFF);
  };
  auto i32 = [&](std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
  };
  text(s.style);
  text(s.color);
  for (const auto v : {s.size, s.thickness, s.gap, s.opacity}) i32(v);
  bytes.push_back(s.outline ? 1 : 0);
  i32(s.outline_px);
  bytes.push_back(s.center_dot ? 1 : 0);
  for (const auto v : {g.at.x, g.at.y, g.side, g.side}) i32(v);
  return norvane::siphash13(0, 0, bytes.data(), bytes.size());
}

namespace {

// One pass of a style: its colour, extra width E, pen width w and dot radius r.
struct Pass {
  norvane::GraphicsHandle g;
  norvane::ArgbColor color;
  float e, w, r;
  float c;
  void line(float x0, float y0, float x1, float y1, float width) const {
    norvane::gdip_draw_lines(g, {PointF{x0, y0}, PointF{x1, y1}}, color, width);
  }
  void line(float x0, float y0, float x1, float y1) const { line(x0, y0, x1, y1, w); }
  void dot(float radius) const { norvane::gdip_fill_ellipse(g, {c, c}, radius, color); }
};

// Draws the arms from the gap outwards; without the upper one the cross becomes the T shape. Size
// 22 and gap 4 give arms 14.3 long, from 4 to 18.3 pixels off the centre.
void cross_arms(const Pass& p, const CrosshairSettings& s, bool upper) {
  const float c = p.c;
  const float gp = std::max<float>(static_cast<float>(s.gap), 1.0f), a = std::max(0.65f * static_cast<float>(s.size), 4.0f);
  p.line(c - gp - a, c, c - gp, c);
  p.line(c + gp, c, c + gp + a, c);
  if (upper) p.line(c, c - gp - a, c, c - gp);
  p.line(c, c + gp, c, c + gp + a);
}

// Runs once per pass with the same positions; only the colour, pen width and dot radius differ, so
// the outline follows the coloured shape. Minimum lengths keep small sizes recognisable.
void draw_style(const Pass& p, const CrosshairSettings& s) {
  const float c = p.c, S = static_cast<float>(s.size), G = static_cast<float>(s.gap);
  const std::string& id = s.style;
  if (id == "cross") {
    cross_arms(p, s, true);
  } else if (id == "cross_dot") {
    cross_arms(p, s, true);
    p.dot(p.r);
  } else if (id == "dot") {
    // This dot scales with the size instead of using the pass radius, so half the extra width is
    // added by hand to leave an outline around it.
    p.dot(std::max(0.22f * S, 2.5f) + p.e / 2);
  } else if (id == "circle_dot") {
    norvane::gdip_draw_ellipse(p.g, {c, c}, std::max(0.65f * S, 6.0f), p.color, p.w);
    p.dot(p.r);
  } else if (id == "circle_cross") {
    const float R = std::max(0.62f * S, 7.0f), k = std::max(0.36f * S, 4.0f);
    norvane::gdip_draw_ellipse(p.g, {c, c}, R, p.color, p.w);
    p.line(c - R - k, c, c - 0.55f * R, c);
    p.line(c + 0.55f * R, c, c + R + k, c);
    p.line(c, c - R - k, c, c - 0.55f * R);
    p.line(c, c + 0.55f * R, c, c + R + k);
    p.dot(0.85f * p.r);
  } else if (id == "t_shape") {
    cross_arms(p, s, false);
  } else if (id == "chevron") {
    const float a = std::max(0.65f * S, 6.0f), b = std::max(0.55f * S, 5.0f);
    // The tip sits on the exact centre and the arms run downwards, since y grows towards the
    // bottom.
    norvane::gdip_draw_lines(p.g, {{c - a, c + b}, {c, c}, {c + a, c + b}}, p.color, p.w);
  } else if (id == "triangle" || id == "triangle_inv") {
    // The sign mirrors the triangle vertically about the centre. Size 22 gives d = 15.84: the tip
    // is 15.84 from the centre and the base 8.71 on the other side.
    const float d = std::max(0.72f * S, 7.0f), sign = id == "triangle" ? 1.0f : -1.0f;
    norvane::gdip_draw_polygon(p.g, {{c, c - sign * d}, {c + 0.88f * d, c + sign * 0.55f * d}, {c - 0.88f * d, c + sign * 0.55f * d}},
                               p.color, p.w);
  } else if (id == "square") {
    const float q = std::max(0.62f * S, 6.0f);
    norvane::gdip_draw_rect(p.g, c - q, c - q, 2 * q, 2 * q, p.color, p.w);
  } else if (id == "diamond") {
    const float d = std::max(0.72f * S, 7.0f);
    norvane::gdip_draw_polygon(p.g, {{c, c - d}, {c + d, c}, {c, c + d}, {c - d, c}}, p.color, p.w);
  } else if (id == "x_mark") {
    // The factor 0.707 turns a length along the diagonal into its x and y parts, so gap and arm
    // length are measured along the arm.
    const float g = 0.707f * std::max(G, 2.0f), L = 0.707f * std::max(0.65f * S, 5.0f);
    p.line(c - g - L, c - g - L, c - g, c - g);
    p.line(c + g, c - g, c + g + L, c - g - L);
    p.line(c - g - L, c + g + L, c - g, c + g);
    p.line(c + g, c + g, c + g + L, c + g + L);
  } else if (id == "brackets") {
    const float z = std::max(0.68f * S, 7.0f);
    // The two arcs span 84 degrees each, from -42 to 42 on the right and from 138 to 222 on the
    // left, leaving top and bottom open.
    norvane::gdip_draw_arc(p.g, {c, c}, z, -42, 84, p.color, p.w);
    norvane::gdip_draw_arc(p.g, {c, c}, z, 138, 84, p.color, p.w);
    p.dot(p.r);
  } else if (id == "sniper") {
    // Thinner than the other styles, but at least one pixel wider than the extra width, so the
    // outline pass stays wider than the coloured one. Thickness 1 with outline 1 gives pens of 3
    // and 1.
    const float pen = std::max(0.75f * p.w, p.e + 1);
    // Each arm gets two marks, a third and two thirds of the way out. Size 22 and gap 4 give A =
    // 24.2 and m = 6.73, so marks at 10.73 and 17.47.
    const float h0 = std::max(G, 2.0f), A = std::max(1.1f * S, 14.0f), m = std::max((A - h0) / 3, 4.0f);
    const float t = std::min(std::max(0.14f * S, 2.5f), 6.0f);
    p.line(c - A, c, c - h0, c, pen);
    p.line(c + h0, c, c + A, c, pen);
    p.line(c, c - A, c, c - h0, pen);
    p.line(c, c + h0, c, c + A, pen);
    for (const float q : {h0 + m, h0 + 2 * m}) {
      p.line(c - q, c - t, c - q, c + t, pen);
      p.line(c + q, c - t, c + q, c + t, pen);
      p.line(c - t, c + q, c + t, c + q, pen);
    }
    p.dot(0.75f * p.r);
  } else {
    // An unknown style still shows something: a plain dot, with no second dot from the setting.
    p.dot(p.r);
    return;
  }
  if (s.center_dot && find_style(id) && find_style(id)->center_dot) p.dot(p.r);
}

}  // namespace

void draw_crosshair_shapes(norvane::GraphicsHandle g, const CrosshairSettings& s, const CrosshairGeometry& geometry) {
  // The half pixel moves the centre to the middle of the middle pixel: 48.5 on a canvas of 97.
  const float t = static_cast<float>(s.thickness), c = static_cast<float>(geometry.half) + 0.5f;
  auto pass = [&](norvane::ArgbColor color, float e) {
    // The extra width counts for both sides of a line. Thickness 2 with outline 1 draws a pen of 4
    // under one of 2, leaving one pixel visible on each side; the dot radii are 3.8 and 2.8.
    draw_style(Pass{g, color, e, t + e, std::max(0.9f * t + 1, 2.0f) + e / 2, c}, s);
  };
  // The outline must come first, because the coloured pass is painted over it.
  if (s.outline) pass(0xE6000000u, 2.0f * static_cast<float>(s.outline_px));
  pass(norvane::parse_hex_color(s.color), 0);
}

void paint_crosshair(CrosshairPaintState& paint, norvane::LayeredPaintContext& ctx) {
  CrosshairState& state = *paint.state;
  const CrosshairSettings s = state.current();
  std::optional<unsigned long> game_pid;
  {
    // Only the process id is copied under the engine's lock; monitor lookup and drawing happen
    // after it is released.
    std::lock_guard l(state.engine->game_lock);
    if (state.engine->current_game) game_pid = state.engine->current_game->pid;
  }
  const bool visible = s.enabled && (!s.only_game || (game_pid && *game_pid != 0));
  if (!visible) {
    if (ctx.shown) norvane::layered_hide(ctx);
    // Forgetting the hash makes the next visible turn draw afresh.
    paint.drawn_hash.reset();
    // Switched off: no timer until a change of settings wakes the window (waiting for the game
    // needs the timer).
    if (!s.enabled) ctx.ticking = false;
    return;
  }
  if (!ctx.locked) norvane::layered_set_click_through(ctx, true);
  // Without a known game the lookup gets process id 0; if it yields no monitor, a 1920x1080 one at
  // the origin stands in.
  const auto monitor =
      norvane::game_monitor(static_cast<std::uint32_t>(game_pid.value_or(0))).value_or(norvane::MonitorBounds{0, 0, 1920, 1080});
  const CrosshairGeometry geometry = crosshair_geometry(s, monitor);
  const std::uint64_t hash = crosshair_change_hash(s, geometry);
  const double now = norvane::clock().monotonic_secs();
  // Skips the drawing while nothing changed, the window is up and the last picture is at most 4
  // seconds old. An unchanged crosshair is thus still redrawn on the first turn after that.
  if (paint.drawn_hash == hash && now - paint.drawn_at <= 4.0 && ctx.shown) return;

  if (const auto g = norvane::layered_frame_begin(ctx, geometry.side, geometry.side)) {
    draw_crosshair_shapes(g, s, geometry);
    norvane::layered_frame_present(ctx, geometry.at, geometry.alpha);
    ++paint.draws;
    // Every sixth drawing puts the window back on top. With an unchanged picture that is a little
    // over 24 seconds apart.
    if (paint.draws % 6 == 0 && ctx.shown) norvane::layered_reassert_topmost(ctx);
  }
  paint.drawn_hash = hash;
  paint.drawn_at = now;
  // Shown only after the frame was presented, so the window does not appear with an outdated
  // picture.
  if (!ctx.shown) norvane::layered_show_topmost(ctx);
}

// The new state has no hotkey binding and no window yet; until they are stored in it, hotkey
// changes and repaint requests find nothing to act on.
void publish_crosshair_state(const EngineHandle& engine, const CrosshairSettings& settings) {
  set_crosshair_state(std::make_shared<CrosshairState>(engine, settings));
}

// The handlers look the state up on each call instead of capturing it, so the routes may be
// attached before it is published; until then they answer with c.unset().
void attach_crosshair(AppContext& app) {
  app.routes->attach(Method::Get, "/api/crosshair", [](const RouteCall& c) {
    const auto state = crosshair_state();
    return state ? c.json(crosshair_state_json(*state)) : c.unset();
  });
  app.routes->attach(Method::Post, "/api/crosshair", [](const RouteCall& c) {
    const auto state = crosshair_state();
    return state ? c.json(handle_crosshair_post(*state, c.body)) : c.unset();
  });
}

}  // namespace tervalune
