/*
 * Adds the last status keys to a snapshot: the top refresh rate, how the current target is being
 * measured, the admin flag and the time. The measurement view combines the target's record with
 * the present mode and the count of drawing surfaces, then lists warnings in Spanish for setups
 * that affect the figures. It reads `fps` from the snapshot, so that key must be inserted first;
 * without it the mode is null.
 */
#include "engine/engine_tail.h"

#include <algorithm>
#include <cmath>

#include "engine/engine_state.h"
#include "engine/engine_target.h"
#include "frames/frames.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

// Gives a copy, or null when the key is missing or `obj` is not an object, so calls can be nested
// without checking each level.
Json member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// The unsigned char parameter matters: tolower is undefined for the negative values that bytes of
// non-ASCII text can have as plain char.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Two non-empty names that, lower-cased, neither contains the other.
bool different_cards(const Json& a, const Json& b) {
  // Anything but text gives false, so callers may read both values as strings once this function
  // returns true.
  if (!a.is_string() || !b.is_string()) return false;
  // Sources may name one card at different lengths: "Vendor Card 10" contains "card 10", so they
  // count as the same card.
  const std::string x = lower(a.get<std::string>()), y = lower(b.get<std::string>());
  if (x.empty() || y.empty()) return false;
  return x.find(y) == std::string::npos && y.find(x) == std::string::npos;
}

void warn(Json& warns, const char* level, std::string text) {
  Json row = Json::object();
  row["level"] = level;
  row["text"] = std::move(text);
  warns.push_back(std::move(row));
}

}  // namespace

// Builds the view from the target alone, without engine state. Missing target fields become null,
// and several warnings can apply at once; they are appended in the order of the checks below.
Json measure_view(const Json& target, const Json& fps, std::uint64_t swapchains) {
  const Json name = member(target, "name");
  const std::string exe = name.is_string() ? name.get<std::string>() : std::string();
  const Json monitor = member(target, "monitor");
  const Json game_gpu = member(target, "game_gpu");
  const Json stats_gpu = member(target, "stats_gpu");
  const Json monitors = member(target, "monitors");
  const Json label = member(member(fps, "present_mode"), "label");
  const std::string mode = label.is_string() ? label.get<std::string>() : std::string();

  Json v = Json::object();
  v["process"] = exe + " (PID " + member(target, "pid").dump() + ")";
  v["kind"] = member(target, "kind");
  v["game_gpu"] = game_gpu.is_string() ? game_gpu : Json(nullptr);
  v["stats_gpu"] = stats_gpu.is_string() ? stats_gpu : Json(nullptr);
  if (monitor.is_object()) {
    const Json dev = member(monitor, "name");
    std::string shown = dev.is_string() ? dev.get<std::string>() : dev.dump();
    // Removes the Windows device prefix for display, so "\\.\DISPLAY1" at 2560 by 1440 and 144 Hz
    // reads "DISPLAY1 · 2560×1440 · 144 Hz". `monitor_device` below keeps the full name.
    norvane::replace_all(shown, "\\\\.\\", "");
    v["monitor"] = shown + " · " + member(monitor, "width").dump() + "×" + member(monitor, "height").dump() + " · " +
                   member(monitor, "hz").dump() + " Hz";
  } else {
    v["monitor"] = nullptr;
  }
  v["monitor_device"] = member(monitor, "name");
  const Json primary = member(monitor, "primary");
  v["monitor_primary"] = primary.is_boolean() && primary.get<bool>();
  v["monitor_adapter"] = member(monitor, "adapter");
  v["monitors"] = monitors;
  // A dash is the label's way of showing no mode, so it becomes null just like an empty text.
  v["mode"] = mode.empty() || mode == "—" ? Json(nullptr) : Json(mode);
  v["swapchains"] = swapchains;

  Json warns = Json::array();
  if (member(target, "kind") == "app")
    warn(warns, "yellow",
         "No es un juego soportado (Black Ops 7, Modern Warfare 4 o Battlefield 6): se mide la app que está al frente (" +
             exe +
             "). Si das clic en otra app que dibuja cuadros, Tervalune pasa a medir esa. OBS, TikTok LIVE Studio, Discord "
             "y los navegadores ya no cuentan.");
  if (different_cards(game_gpu, stats_gpu))
    warn(warns, "yellow",
         "El juego corre en " + game_gpu.get<std::string>() + ", pero la temperatura y el uso salen de " +
             stats_gpu.get<std::string>() + ".");
  // Compares the game's card with the one driving its monitor; an unknown adapter is null and
  // raises no warning.
  const Json adapter = member(monitor, "adapter");
  if (different_cards(game_gpu, adapter)) {
    const std::string g = game_gpu.get<std::string>(), a = adapter.get<std::string>();
    warn(warns, "red",
         "El monitor del juego está conectado a " + a + ", pero el juego corre en " + g +
             ": cada cuadro se copia de una tarjeta a otra (menos FPS y más input lag). Conecta ese monitor a " + g +
             " o mueve el juego a un monitor conectado a ella.");
  }
  if (swapchains >= 2)
    warn(warns, "info",
         "El juego tiene " + std::to_string(swapchains) +
             " superficies de dibujo; se mide la que más cuadros presenta (la del juego).");
  // Needs both a whole number of at least two monitors and a mode label containing "Compos"; the
  // match is case-sensitive, so a change to that label's wording would silence this warning.
  if (monitors.is_number_integer() && monitors.get<long long>() >= 2 && mode.find("Compos") != std::string::npos)
    warn(warns, "info",
         "Windows está componiendo la imagen del juego con el escritorio (no es pantalla completa exclusiva). Con "
         "monitores de distinto Hz el juego puede ir más lento de lo que daría solo.");
  v["warns"] = std::move(warns);
  return v;
}

// Writes each key on every call, with null where there is no finite refresh rate, no target or no
// finite time, so readers find the same keys each time.
void add_tail_keys(EngineState& s, Json& snapshot) {
  const auto hz = effective_max_hz(s);
  snapshot["max_hz"] = hz && std::isfinite(*hz) ? Json(static_cast<double>(*hz)) : Json(nullptr);
  // The frame reader counts the game's drawing surfaces into the frame store.
  const std::uint64_t swapchains = s.capture.hub ? frame_store_swapchains(*s.capture.hub) : 0;
  snapshot["measure"] = s.measure ? measure_view(*s.measure, member(snapshot, "fps"), swapchains) : Json(nullptr);
  snapshot["admin"] = s.admin;
  const double now = norvane::now_unix_secs();
  snapshot["time"] = std::isfinite(now) ? Json(now) : Json(nullptr);
}

}  // namespace tervalune
