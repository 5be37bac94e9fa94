// The overlay's controls and views.
#include "overlay/ovcontrol.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/http.h"
#include "api/routes.h"
#include "base/app.h"
#include "base/corewords.h"
#include "overlay/ovlayout.h"
#include "overlay/ovwindow.h"
#include "norvane-core/desktop/hotkey.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

constexpr const char* kConfigSaved = "Overlay: configuración guardada.";
constexpr const char* kBackOnAnchor = "Overlay de vuelta en su esquina.";
constexpr const char* kMoveOn =
    "Arrastra el overlay con el mouse a donde quieras. Pulsa «Listo» al terminar (si no lo mueves en 90 s se fija solo).";
constexpr const char* kMoveOff = "Posición guardada.";
constexpr const char* kSwitchedOff = "Overlay apagado.";
// Bound on both sides for an offset after a nudge: nudged() clamps its result to -4000..4000.
constexpr std::int64_t kMaxOffset = 4000;
// Longest age, on the monotonic clock, at which overlay_feed_json still reuses the built values. A
// new snapshot time or another signature ends the reuse sooner.
constexpr double kFeedCacheSecs = 0.5;

// Gives a pointer into `obj`, so the result is good only while that object lives and is not
// changed. Null means a missing key or a value that is not an object; a key stored as JSON null
// still gives a pointer, which is why callers check the type as well.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() ? &*it : nullptr;
}

// A missing key, a value of another type and a stored empty string all come back as "", so callers
// can't tell them apart.
std::string text_of(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// "ctrl + SHIFT+o" and "Ctrl+Shift+O" are the same combination.
bool is_ctrl_shift_o(std::string_view combination) {
  // Only spaces and tabs are dropped and case is folded; the order of the keys still counts, so
  // "Shift+Ctrl+O" does not match.
  std::string compact;
  for (char c : combination)
    if (c != ' ' && c != '\t') compact.push_back(c);
  return norvane::ascii_lower(compact) == "ctrl+shift+o";
}

std::string last_error(OverlayState& state) {
  // The string is copied while the lock is held, so the caller works on its own text and not on
  // one another thread may be replacing.
  std::lock_guard l(state.error_lock);
  return state.last_error;
}

// Asks the hotkey object for its current combination, not the settings. The settings' `hotkey` can
// differ from it, for example while a new one is being registered.
std::string stored_hotkey(OverlayState& state) {
  return state.hotkey ? norvane::hotkey_current(*state.hotkey).value_or("") : std::string();
}

norvane::HotkeyResult register_hotkey(OverlayState& state, std::string_view text) {
  // Without a hotkey object the answer is an ordinary failed result with its own message, so
  // callers need only look at `ok` and `message`.
  if (!state.hotkey) {
    const std::string typed(text);
    constexpr auto kNotAKey = norvane::HotkeyOutcome::NotAKey;
    return {false, hotkey_words("overlay", kNotAKey, typed), kNotAKey, typed};
  }
  return norvane::hotkey_register(*state.hotkey, text);
}

// ---- the feed ------------------------------------------------------------------------------------

double number_or(const Json* v, double fallback) { return v && v->is_number() ? v->get<double>() : fallback; }

// Builds {p, m} for a graph item. Points are taken only while `fps.active` is true and entries
// that are not numbers are skipped: [16.66, "x", 7.04] gives p = [16.7, 7.0]. The median does not
// depend on `active`.
Json ftgraph_value(const Json& snapshot) {
  const Json* fps = member(snapshot, "fps");
  Json points = Json::array();
  const Json* active = fps ? member(*fps, "active") : nullptr;
  if (active && active->is_boolean() && active->get<bool>())
    if (const Json* spark = member(*fps, "ft_spark"); spark && spark->is_array())
      for (const auto& v : *spark)
        if (v.is_number()) points.push_back(norvane::round_half_even(v.get<double>(), 1));
  // A single point makes no line, so fewer than two are sent as an empty list.
  if (points.size() < 2) points = Json::array();
  const Json* med = fps ? member(*fps, "ft_med") : nullptr;
  Json median = 0.0;
  if (med && med->is_number()) {
    const double m = med->get<double>();
    // JSON has no NaN or infinity, so a median that is not finite goes out as null; a missing one
    // stays 0.0.
    median = std::isfinite(m) ? Json(norvane::round_half_even(m, 2)) : Json(nullptr);
  }
  return Json{{"p", std::move(points)}, {"m", std::move(median)}};
}

// Maps each selected id to what the page shows: [text, colour] for plain items, [text, list of
// colours] for items painted as lines, and the {p, m} object for graphs. An idle snapshot leaves
// only the graphs.
Json feed_values(const Json& snapshot, const Json& settings, const std::vector<std::string>& selected, bool english) {
  auto is_selected = [&](std::string_view id) { return std::find(selected.begin(), selected.end(), id) != selected.end(); };
  Json values = Json::object();
  if (!(member(snapshot, "idle") && (*member(snapshot, "idle")) == true)) {
    const bool row_layout = text_of(settings, "layout") == "row";
    for (const auto& row : overlay_item_values(snapshot, english)) {
      if (row.item->paint == OverlayPaint::graph || !is_selected(row.id)) continue;
      if (row.item->paint == OverlayPaint::lines) {
        std::string text;
        Json colours = Json::array();
        for (const auto& line : split_level_lines(row.value, row.level, row_layout, english)) {
          // The colour list doubles as the "not the first line" test. Testing `text` instead would
          // lose the line break after an empty first line, and the lines would no longer match
          // their colours one to one.
          if (!colours.empty()) text += '\n';
          text += line.text;
          colours.push_back(line.color);
        }
        values[row.id] = Json::array({text, colours});
        continue;
      }
      const std::optional<std::string> level =
          row.level.is_string() ? std::optional(row.level.get<std::string>()) : std::nullopt;
      // The unit is joined with a space and the result trimmed, so an item with an empty unit
      // doesn't end in a blank.
      values[row.id] = Json::array(
          {norvane::trim_space(translate_item_text(row.id, row.value, english) + " " + row.unit), level_color_hex(level)});
    }
  }
  // The graphs' points come after the values, also while the engine is idle.
  for (const auto& item : overlay_items())
    if (item.paint == OverlayPaint::graph && is_selected(item.id)) values[std::string(item.id)] = ftgraph_value(snapshot);
  return values;
}

// Font size and emblem size of the feed's layout.
std::pair<double, int> feed_sizes(const std::string& layout, const std::string& size) {
  // A size other than "s" or "l", the empty one included, falls to the medium pair at the end of
  // each branch. In the row layout small and medium differ only in the font, since both use an
  // emblem of 22.
  if (layout == "row") {
    if (size == "l") return {14.0, 28};
    if (size == "s") return {10.0, 22};
    return {12.0, 22};
  }
  if (size == "s") return {11.0, 22};
  if (size == "l") return {18.0, 36};
  return {14.0, 28};
}

// Builds the part of the feed that changes rarely. Whatever it reads must also be in the signature
// of overlay_feed_json, or a polling page would keep the old layout after a change.
Json feed_layout(const Json& settings, const std::vector<std::string>& selected, const std::string& title_line,
                 bool english) {
  const Json* size_v = member(settings, "size");
  const std::string layout = text_of(settings, "layout");
  const auto [font, emblem] = feed_sizes(layout, size_v && size_v->is_string() ? size_v->get<std::string>() : "");
  const Json* logo = member(settings, "logo");
  const Json* opacity = member(settings, "opacity");
  Json groups = Json::array();
  for (const auto& group : overlay_groups()) {
    Json members = Json::array();
    // The outer loop runs over the item table, so the members of a group come in that table's
    // order, not in the order of the user's selection or of `group.items`.
    for (const auto& item : overlay_items()) {
      if (std::find(group.items.begin(), group.items.end(), item.id) == group.items.end()) continue;
      if (std::find(selected.begin(), selected.end(), item.id) == selected.end()) continue;
      members.push_back(Json::array({std::string(item.id), overlay_row_labels(item.id, english)}));
    }
    // A group with none of its items selected is left out, so the page gets no title without rows.
    if (members.empty()) continue;
    groups.push_back(
        Json{{"t", overlay_title_en(group.title, english)}, {"c", std::string(group.color)}, {"i", std::move(members)}});
  }
  Json l = Json::object();
  l["fs"] = font;
  l["row"] = layout == "row";
  l["logo"] = logo && logo->is_boolean() ? logo->get<bool>() : true;
  // Only an integer is passed on; otherwise 85 is used, the same figure as in
  // default_overlay_settings.
  l["op"] = opacity && opacity->is_number_integer() ? *opacity : Json(85);
  l["g"] = std::move(groups);
  l["lp"] = emblem;
  l["h"] = title_line;
  return l;
}

}  // namespace

// ---- views ---------------------------------------------------------------------------------------

Json overlay_status_json(OverlayState& state) {
  Json out = Json::object();
  out["on"] = state.enabled.load();
  out["hotkey"] = stored_hotkey(state);
  out["err"] = last_error(state);
  return out;
}

// The flags, the error and the settings are read one after another, with no lock held across them,
// so a change made meanwhile can show in one field and not yet in another.
Json overlay_config_json(OverlayState& state) {
  Json doc = Json::object();
  doc["on"] = state.enabled.load();
  doc["moving"] = state.moving.load();
  doc["err"] = last_error(state);
  // Loading can do more than read: with a migration still pending it updates the stored settings
  // and writes the settings file.
  doc["cfg"] = load_overlay_settings(state);
  doc["hotkey"] = stored_hotkey(state);
  doc["hotkey_ok"] = state.hotkey_ok.load();
  Json items = Json::array();
  for (const auto& item : overlay_items())
    items.push_back(Json{{"id", std::string(item.id)}, {"label", std::string(item.label.text)}, {"name", std::string(item.name.text)}});
  doc["items"] = std::move(items);
  Json groups = Json::array();
  for (const auto& group : overlay_groups()) {
    Json ids = Json::array();
    for (const auto id : group.items) ids.push_back(std::string(id));
    groups.push_back(Json{{"id", std::string(group.id)},
                          {"title", std::string(group.title)},
                          {"color", std::string(group.color)},
                          {"items", std::move(ids)}});
  }
  doc["groups"] = std::move(groups);
  Json positions = Json::object();
  for (const auto& a : overlay_anchors()) positions[std::string(a.id)] = std::string(a.name);
  doc["positions"] = std::move(positions);
  Json sizes = Json::object();
  for (const auto& s : overlay_sizes()) sizes[std::string(s.id)] = std::string(s.name);
  doc["sizes"] = std::move(sizes);
  return doc;
}

Json overlay_feed_json(OverlayState& state, std::string_view page_signature, bool english) {
  {
    // The stamp is set before the feed is built, so a poll counts even if the rest is slow, and
    // the lock is released before any other is taken.
    std::lock_guard l(state.page_lock);
    state.page_polled_at = norvane::now_unix_secs();
  }
  const Json settings = load_overlay_settings(state);
  const auto handle = snapshot_handle(state.engine);
  // Works on its own copy of the snapshot; when there is none, an empty object takes its place and
  // the lookups below find nothing.
  const Json snapshot = handle && handle->is_object() ? *handle : Json::object();

  const Json* game = member(snapshot, "game");
  const Json* no_fps = game ? member(*game, "no_fps") : nullptr;
  const bool without_frames = no_fps && *no_fps == true;
  // Items that need frames are dropped while the game is marked `no_fps`. As the selection is part
  // of the signature, the page is sent a new layout when that mark comes or goes.
  std::vector<std::string> selected;
  if (const Json* items = member(settings, "items"); items && items->is_array())
    for (const auto& id : *items)
      if (id.is_string() && !(without_frames && item_needs_frames(id.get<std::string>())))
        selected.push_back(id.get<std::string>());

  const OverlayTitle title = overlay_title(snapshot, english);
  const std::string title_line = title.game ? title.status + " " + *title.game : title.status;
  const Json* size = member(settings, "size");
  const Json* logo = member(settings, "logo");
  const Json* opacity = member(settings, "opacity");
  // Spells out what the layout depends on. Items ft and ping, size m, layout list, the logo on,
  // Spanish and opacity 85 give "ft,ping|m|list|True|es|85|" followed by the title line. The
  // anchor and the offsets are not in it, so moving the overlay does not resend the layout.
  std::string signature;
  for (const auto& id : selected) signature += (signature.empty() ? "" : ",") + id;
  signature += "|" + (size && size->is_string() ? size->get<std::string>() : std::string("m"));
  signature += "|" + text_of(settings, "layout");
  signature += logo && *logo == false ? "|False" : "|True";
  signature += (english ? "|en|" : "|es|") + (opacity ? opacity->dump() : std::string("null"));
  signature += "|" + title_line;

  const double snapshot_time = number_or(member(snapshot, "time"), 0);
  const double now = norvane::clock().monotonic_secs();
  std::optional<Json> values;
  {
    // Cached values are reused only if the signature and the snapshot time are the same and they
    // are under half a second old. They are copied out under the lock, because another poll may
    // replace the cache right after.
    std::lock_guard l(state.feed_lock);
    const auto& c = state.feed_cache;
    if (c && c->signature == signature && c->snapshot_time == snapshot_time && now - c->made_mono < kFeedCacheSecs)
      values = c->values;
  }
  // The values are built without the lock, so a slow build does not hold up other polls. Two polls
  // may both build; the later one to finish stays in the cache.
  if (!values) {
    values = feed_values(snapshot, settings, selected, english);
    std::lock_guard l(state.feed_lock);
    state.feed_cache = OverlayFeedCache{signature, now, snapshot_time, *values};
  }

  Json out = Json::object();
  out["s"] = signature;
  out["v"] = std::move(*values);
  // The page sends back the `s` it last received, and the layout is added only when that is out of
  // date; the values go out with each reply.
  if (page_signature != signature) out["l"] = feed_layout(settings, selected, title_line, english);
  return out;
}

// ---- controls ------------------------------------------------------------------------------------

void request_overlay_repaint(OverlayState& state) {
  // The lock is held from the test to the wake, so no other holder of it can swap the window
  // handle in between.
  std::lock_guard l(state.window_lock);
  if (state.window) norvane::layered_wake(state.window);
}

void toggle_overlay() {
  const OverlayStateHandle state = overlay_state();
  if (!state) return;
  const bool was_on = state->enabled.load();
  // The window is opened only when switching on. If that fails, `enabled` stays false and the code
  // below still saves that state.
  if (was_on || open_overlay_window(state)) {
    state->enabled.store(!was_on);
    request_overlay_repaint(*state);
  }
  // The settings are loaded after the switch and only one key is changed in the copy. Since
  // save_overlay_settings writes the differences between the two, no other setting is touched.
  const Json loaded = load_overlay_settings(*state);
  Json changed = loaded;
  changed["enabled"] = state->enabled.load();
  save_overlay_settings(*state, loaded, changed);
}

namespace {

// The `cfg` sub-fields that are valid, applied to the working copy.
void apply_looks(Json& work, const Json& cfg) {
  // The new list replaces the old one whole. Unknown ids are dropped, while the order, repeated
  // ids and an empty list are kept as sent.
  if (const Json* items = member(cfg, "items"); items && items->is_array()) {
    Json kept = Json::array();
    for (const auto& id : *items)
      if (id.is_string() && find_overlay_item(id.get<std::string>())) kept.push_back(id);
    work["items"] = std::move(kept);
  }
  if (const Json* pos = member(cfg, "pos"); pos && pos->is_string()) {
    const std::string p = pos->get<std::string>();
    const auto& anchors = overlay_anchors();
    if (p.size() == 2 && std::any_of(anchors.begin(), anchors.end(), [&](const OverlayAnchor& a) { return a.id == p; })) {
      const Json* current = member(work, "pos");
      // Offsets are relative to an anchor, so choosing another one sets them to zero. Sending the
      // current anchor again keeps them, so a page may post all its fields without undoing a
      // nudge.
      if (!(current && current->is_string() && current->get<std::string>().size() == 2 && current->get<std::string>() == p)) {
        work["dx"] = 0;
        work["dy"] = 0;
      }
      work["pos"] = p;
    }
  }
  if (const Json* size = member(cfg, "size"); size && size->is_string()) {
    const std::string s = size->get<std::string>();
    if (s == "s" || s == "m" || s == "l") work["size"] = s;
  }
  if (const Json* layout = member(cfg, "layout"); layout && (*layout == "row" || *layout == "list")) work["layout"] = *layout;
  // Out of range values are pulled in rather than refused: 5 becomes 30 and 120 becomes 100.
  if (const Json* opacity = member(cfg, "opacity"); opacity && opacity->is_number())
    work["opacity"] = std::clamp<std::int64_t>(overlay_offset_value(*opacity), 30, 100);
  // Unlike the other fields, a value of the wrong type is not ignored here: anything but a boolean
  // turns the logo on.
  if (const Json* logo = member(cfg, "logo")) work["logo"] = logo->is_boolean() ? logo->get<bool>() : true;
}

// A stored offset counts only as a whole number; a nudge element as any number, truncated.
std::int64_t nudged(const Json& work, const char* key, const Json& nudge, std::size_t index) {
  // A missing offset or nudge element counts as 0, so a nudge of one element moves only dx. The
  // sum saturates before it is clamped, so huge input cannot wrap to the other side: 3990 nudged
  // by 25 is 4015 and ends at 4000.
  const Json* current = member(work, key);
  const std::int64_t base = current && current->is_number_integer() ? overlay_offset_value(*current) : 0;
  const std::int64_t step = index < nudge.size() && nudge[index].is_number() ? overlay_offset_value(nudge[index]) : 0;
  return std::clamp(saturating_add(base, step), -kMaxOffset, kMaxOffset);
}

std::string switched_on_message(const Json& work) {
  // The hotkey comes from the working copy, so one set earlier in the same request is already
  // named in the message.
  const std::string hotkey = text_of(work, "hotkey");
  if (hotkey.empty()) return "Overlay encendido. Se ve con KQ en «Pantalla completa sin bordes» o en ventana.";
  std::string text = "Overlay encendido · {0} para apagarlo. Se ve con KQ en «Pantalla completa sin bordes» o en ventana.";
  norvane::replace_all(text, "{0}", hotkey);
  return text;
}

}  // namespace

// Applies the parts of the body to `work`, a copy of the loaded settings, in a fixed order.
// Several branches reply at once, so the order decides which part wins when a body carries more
// than one. Looks, a new hotkey and a switch can be combined; a nudge or an offset reset ends the
// request before the switch is reached.
Json handle_overlay_post(const OverlayStateHandle& handle, const Json& body) {
  OverlayState& state = *handle;
  const Json loaded = load_overlay_settings(state);
  Json work = loaded;
  std::string message;
  // Hands over both copies, so only the keys this request changed are written and changes others
  // made to different keys in the meantime survive.
  auto save = [&] { save_overlay_settings(state, loaded, work); };
  // The state is read afresh when the reply is built, so save() and the flag changes must come
  // first for the page to see them. With no message the `msg` key is left out.
  auto reply = [&](bool ok, std::optional<std::string> msg) {
    Json out = Json::object();
    out["ok"] = ok;
    if (msg) out["msg"] = *msg;
    out["state"] = overlay_config_json(state);
    return out;
  };

  // 1. Looks.
  if (const Json* cfg = member(body, "cfg"); cfg && cfg->is_object()) {
    apply_looks(work, *cfg);
    message = kConfigSaved;
  }

  // 2. Pausing and resuming the hotkey: nothing is saved.
  if (const Json* action = member(body, "hk_action"); action && action->is_string()) {
    // Registers the combination from the settings again. When none is set there is nothing to
    // register, and the reply is ok with `hotkey_ok` left as it was.
    if (*action == "resume") {
      const std::string hotkey = text_of(work, "hotkey");
      if (!hotkey.empty()) {
        const auto result = register_hotkey(state, hotkey);
        state.hotkey_ok.store(result.ok);
        // A failed registration says so instead of answering ok.
        if (!result.ok) return reply(false, result.message);
      }
      return reply(true, std::nullopt);
    }
    // Stops the hotkey while the settings keep it, which is what lets a later "resume" find it.
    // This reply carries only `ok`, without the state.
    if (*action == "pause") {
      if (state.hotkey) norvane::hotkey_stop(*state.hotkey);
      return Json{{"ok", true}};
    }
  }

  // 3. A new hotkey.
  if (const Json* hotkey = member(body, "hotkey")) {
    const std::string text = norvane::trim_space(hotkey->is_string() ? hotkey->get<std::string>() : std::string());
    const auto result = register_hotkey(state, text);
    message = result.message;
    // The attempt may have cost the old combination, so it is registered again, without checking
    // the outcome. The save keeps any looks from step 1; `work` still holds the old hotkey.
    if (!result.ok) {
      if (const std::string old = text_of(work, "hotkey"); !old.empty()) (void)register_hotkey(state, old);
      state.hotkey_ok.store(false);
      save();
      return reply(false, message);
    }
    // What is saved is the combination as the hotkey object reports it, not the text the user
    // typed.
    const std::string now_registered = stored_hotkey(state);
    work["hotkey"] = now_registered;
    {
      // This flag lies beside the `overlay` member, not in it, so save_overlay_settings does not
      // compare it; it reaches the file because that function writes the whole settings object.
      // The block must end before save(), which takes the same lock.
      std::lock_guard l(state.engine->settings_lock);
      if (state.engine->settings.is_object()) state.engine->settings["ov_hk_o_ok"] = is_ctrl_shift_o(now_registered);
    }
    state.hotkey_ok.store(true);
  }

  // 4. Nudging the offsets.
  if (const Json* nudge = member(body, "nudge"); nudge && nudge->is_array()) {
    // The first element moves dx and the second dy. Both start from the working copy, so an anchor
    // change in the same request has already set them to zero.
    const std::int64_t dx = nudged(work, "dx", *nudge, 0), dy = nudged(work, "dy", *nudge, 1);
    work["dx"] = dx;
    work["dy"] = dy;
    save();
    request_overlay_repaint(state);
    return reply(true, std::nullopt);
  }

  // 5. Back on the anchor.
  if (const Json* reset = member(body, "reset_offset"); reset && *reset == true) {
    work["dx"] = 0;
    work["dy"] = 0;
    save();
    request_overlay_repaint(state);
    return reply(true, kBackOnAnchor);
  }

  // 6. Move mode (the working copy is not saved).
  if (const Json* move = member(body, "move")) {
    // Anything but a boolean true ends move mode.
    const bool on = *move == true;
    // The window is needed before the flag is raised; if it can't be opened, `moving` keeps its
    // value and the window's error is the reply.
    if (on && !open_overlay_window(handle)) return reply(false, last_error(state));
    {
      // The start time is stored before `moving` is set, so a thread that sees the flag go up does
      // not read the start of an earlier move.
      std::lock_guard l(state.move_lock);
      state.move_started_at = norvane::now_unix_secs();
    }
    state.moving.store(on);
    request_overlay_repaint(state);
    return reply(true, on ? kMoveOn : kMoveOff);
  }

  // 7. Switching.
  if (const Json* action = member(body, "action"); action && action->is_string()) {
    const std::string a = action->get<std::string>();
    const bool was_on = state.enabled.load();
    // Stays empty for an unknown action, and then nothing is switched. "toggle" is resolved
    // against the state read just above: when off it acts as "on", when on as "off".
    std::optional<bool> next;
    if (a == "on" || (a == "toggle" && !was_on)) {
      // "on" asks for the window even if the overlay is already on. On failure the switch keeps
      // its value, but looks and hotkey from the earlier steps are still saved.
      if (!open_overlay_window(handle)) {
        work["enabled"] = state.enabled.load();
        save();
        return reply(false, last_error(state));
      }
      next = true;
    } else if (a == "off" || (a == "toggle" && was_on)) {
      next = false;
    }
    if (next) {
      state.enabled.store(*next);
      request_overlay_repaint(state);
      work["enabled"] = *next;
      message = *next ? switched_on_message(work) : kSwitchedOff;
    }
  }

  // Common end for looks, a new hotkey and a switch, so a request that combines them is written
  // once. The message is that of the last step that set one.
  save();
  request_overlay_repaint(state);
  return reply(true, message);
}

Json overlay_items_for_matches() {
  const OverlayStateHandle state = overlay_state();
  if (!state) return nullptr;
  const Json doc = overlay_config_json(*state);
  // The key is tested first because `doc` is const, and operator[] on a const JSON object requires
  // the key to exist.
  return doc["cfg"].contains("items") ? doc["cfg"]["items"] : Json(nullptr);
}

bool overlay_shown() {
  const OverlayStateHandle state = overlay_state();
  return state && (state->enabled.load() || state->moving.load());
}

void attach_ovcontrol(AppContext& app) {
  // The handlers look the state up on each request instead of capturing it, so routes may be
  // attached before the state is set; until then they answer with unset().
  app.routes->attach(Method::Get, "/api/overlay", [](const RouteCall& c) {
    const auto state = overlay_state();
    return state ? c.json(overlay_config_json(*state)) : c.unset();
  });
  app.routes->attach(Method::Get, "/api/obs", [](const RouteCall& c) {
    const auto state = overlay_state();
    return state ? c.json(overlay_feed_json(*state, c.query("s").value_or(""), wants_english(c.request.headers))) : c.unset();
  });
  app.routes->attach(Method::Post, "/api/overlay", [](const RouteCall& c) {
    const auto state = overlay_state();
    return state ? c.json(handle_overlay_post(state, c.body)) : c.unset();
  });
}

std::optional<Json> overlay_status() {
  const auto state = overlay_state();
  return state ? std::optional(overlay_status_json(*state)) : std::nullopt;
}

}  // namespace tervalune
