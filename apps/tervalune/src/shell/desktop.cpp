// Desktop wiring.
#include "shell/desktop.h"

#include <memory>
#include <optional>

#include "base/config.h"
#include "base/corewords.h"
#include "base/engine.h"
#include "base/product.h"
#include "shell/autostart.h"
#include "shell/quit.h"
#include "norvane-core/desktop/appwin.h"
#include "norvane-core/desktop/hotkey.h"
#include "norvane-core/desktop/tray.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

// A member that is missing or not a string, or an `obj` that is not an object, gives "", which the
// callers below treat as no hotkey configured.
std::string text_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON boolean true counts: a 1 or the text "true" gives false, as does a missing key.
bool true_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Drops spaces but no other white space, so "Ctrl + Shift + O" becomes "Ctrl+Shift+O" and, once
// lower-cased, matches the old combination in start_overlay.
std::string without_blanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

}  // namespace

// The binding's callback holds `overlay` by reference, so the module must outlive the binding.
void start_overlay(OverlayModule& overlay, const EngineHandle& engine) {
  // Published before its hotkey is registered, so a press at once finds the state.
  auto hotkey = std::make_shared<norvane::HotkeyBinding>("overlay", [&overlay] { overlay.toggle_overlay(); });
  overlay.publish_overlay_state(engine, hotkey);
  // `loaded` stays as it was read, because the save below takes both the settings before the
  // change and those after it.
  const Json loaded = overlay.load_overlay_settings();
  Json settings = loaded;
  bool hotkey_o_ok = false;
  {
    // Held just long enough to read the flag; the lock is released before the save, the window and
    // the hotkey calls.
    std::lock_guard l(engine->settings_lock);
    hotkey_o_ok = true_member(engine->settings, "ov_hk_o_ok");
  }
  // Ctrl+Shift+O of earlier versions collides with common game keys; it moves to Ctrl+Shift+L
  // unless the player confirmed it.
  if (norvane::ascii_lower(without_blanks(text_member(settings, "hotkey"))) == "ctrl+shift+o" && !hotkey_o_ok) {
    // Changing the local copy also makes the registration below use the new combination in this
    // same start.
    settings["hotkey"] = "Ctrl+Shift+L";
    overlay.save_overlay_settings(loaded, settings);
  }
  overlay.open_overlay_window();
  // Without a configured key neither call is made, so the module's registered flag keeps the value
  // it had.
  if (const std::string key = text_member(settings, "hotkey"); !key.empty())
    overlay.set_overlay_hotkey_registered(norvane::hotkey_register(*hotkey, key).ok);
  if (true_member(settings, "enabled")) overlay.set_overlay_on();
}

// The state is published before the window and the hotkey exist, since their callbacks, painting
// and toggling, go through the same module and may run as soon as they are set up.
void start_crosshair(OverlayModule& overlay, const EngineHandle& engine) {
  Json settings;
  {
    std::lock_guard l(engine->settings_lock);
    // Without a "crosshair" entry the module is given null to read. The call runs under
    // settings_lock.
    auto it = engine->settings.find("crosshair");
    settings = overlay.read_crosshair_settings(it != engine->settings.end() ? *it : Json(nullptr));
  }
  overlay.publish_crosshair_state(engine, settings);
  auto window = norvane::spawn_layered_window("Tervalune · Crosshair", 500,
                                              [&overlay](norvane::LayeredPaintContext& ctx) { overlay.paint_crosshair(ctx); });
  overlay.set_crosshair_window(window);
  auto hotkey = std::make_shared<norvane::HotkeyBinding>("mira", [&overlay] { overlay.toggle_crosshair(); });
  // Stays empty when no key is configured, which keeps "nothing to register" apart from a
  // registration that failed.
  std::optional<norvane::HotkeyResult> outcome;
  if (const std::string key = text_member(settings, "hotkey"); !key.empty()) outcome = norvane::hotkey_register(*hotkey, key);
  overlay.set_crosshair_hotkey(hotkey, outcome);
  // The window is woken only if it has a handle; a crosshair that is not enabled is left unwoken
  // until something else wakes it.
  if (true_member(settings, "enabled") && window->hwnd.load()) norvane::layered_wake(window);
}

bool start_tray(const StartOptions& options, const Json& config, std::uint16_t port, const EngineHandle& engine) {
  if (options.no_tray || !config_flag_on(config, "tray")) return false;
  // The port is fixed here, but the language is looked up at each click, so a later change of
  // language applies without restarting the tray.
  norvane::tray_add_menu_item("Mostrar el overlay en ventana",
                              [port, engine] { open_overlay_window_cb(port, player_english(engine)); });
  OverlayModule* overlay = overlay_module();
  std::function<void()> crosshair_toggle, overlay_toggle;
  // Whether the states exist is tested once, here, so start_overlay and start_crosshair must have
  // run before; otherwise the toggles stay empty for the whole run.
  if (overlay && overlay->crosshair_state_exists()) crosshair_toggle = [overlay] { overlay->toggle_crosshair(); };
  if (overlay && overlay->overlay_state_exists()) overlay_toggle = [overlay] { overlay->toggle_overlay(); };
  // The item is added even without a crosshair state; a click then runs an empty lambda instead of
  // calling an empty std::function, which would throw.
  norvane::tray_add_menu_item("Encender / apagar mira (Crosshair)", crosshair_toggle ? crosshair_toggle : [] {});

  norvane::TrayConfig cfg;
  cfg.app_name = kProductName;
  cfg.words = tray_words();
  cfg.title_line = std::string(kProductName) + " v" + kVersion;
  cfg.icon_path = norvane::path_to_utf8(norvane::app_dir() / "ui" / "img" / "tervalune_v2.ico");
  cfg.show = norvane::show_app_window;
  cfg.hide = tray_hide_window_cb;
  cfg.window_shown = tray_window_shown_cb;
  cfg.autostart_get = tray_autostart_get_cb;
  cfg.autostart_set = tray_autostart_set_cb;
  cfg.quit = [] { quit_app(true); };
  cfg.overlay_state = tray_overlay_checked_cb;
  cfg.overlay_toggle = overlay_toggle;
  norvane::tray_start(std::move(cfg));

  norvane::clock().sleep_secs(0.3);
  if (options.startup)
    norvane::tray_notify("Tervalune está listo",
                         "Se abrió con Windows y espera en la bandeja. Doble clic en el ícono para ver la ventana.");
  else
    norvane::tray_notify("Tervalune está en la bandeja",
                         "Doble clic en el ícono para abrir la ventana. Clic derecho para el menú y salir.");
  return true;
}

void open_overlay_window_cb(std::uint16_t port, bool english) {
  const std::string address =
      "http://127.0.0.1:" + norvane::format_int(port) + "/overlay?win=1" + (english ? "&lang=en" : "");
  if (!norvane::launch_app_window(address, true))
    norvane::tray_notify(kProductName, "No se pudo abrir la ventana del overlay.");
}

void tray_hide_window_cb() { norvane::hide_app_window(); }

bool tray_window_shown_cb() { return norvane::app_window_shown(); }

// Unlike the toggles captured in start_tray, this looks the module up at each call, and it asks
// for the on state only once the overlay state is known to exist.
bool tray_overlay_checked_cb() {
  OverlayModule* overlay = overlay_module();
  return overlay && overlay->overlay_state_exists() && overlay->overlay_on_or_moving();
}

}  // namespace tervalune
