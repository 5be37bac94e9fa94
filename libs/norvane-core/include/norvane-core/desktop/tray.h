// The tray icon: an icon in the notification area whose right-button menu shows or hides the app
// window, toggles the overlay, switches the start with Windows, offers the entry's own items and
// quits; a double click shows the window; balloons tell the user about events. The tray knows
// nothing of what its items do: the entry passes callbacks. Starting it also starts the app
// window watch. Callable from any thread; never blocks its message loop on a callback.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace norvane {

// The tray's description, stored once for the whole process.
// The tray's lines and its notice, in the application's words.
struct TrayWords {
  std::string show;       // the line that shows the app window (while it is hidden)
  std::string hide;       // the line that hides it (while it is shown)
  std::string overlay;    // the overlay's check line
  std::string autostart;  // the start with Windows' check line
  std::string quit;       // the last line
  // The balloon shown once a run, the first time the app window is gone while the program goes on.
  std::string window_closed_title;
  std::string window_closed_text;
};

struct TrayConfig {
  std::string app_name;    // window title and class, autostart balloon title
  TrayWords words;
  std::string title_line;  // tooltip and the first, grayed menu line
  std::string icon_path;   // an .ico file; the standard application icon when unreadable
  std::function<void()> show;
  std::function<void()> hide;
  std::function<bool()> window_shown;
  std::function<bool()> autostart_get;
  std::function<std::string(bool)> autostart_set;  // the message to show after the change
  std::function<void()> quit;
  std::function<bool()> overlay_state;   // absent: no overlay line
  std::function<void()> overlay_toggle;  // runs on the tray thread: must return quickly
};

// Stores the configuration, starts the tray thread and then the app window watch. A second call
// is discarded: false.
bool tray_start(TrayConfig config);
// Appends an item (ids 100, 101, … in order); it shows from the next opening of the menu on.
void tray_add_menu_item(std::string label, std::function<void()> callback);
// Shows a balloon. A notice still waiting is replaced; without a tray window it waits.
void tray_notify(std::string title, std::string text);
// Removes the icon and ends the tray thread (the quit sequence).
void tray_close();
// Whether the app window is shown: written by the watch and by the menu, read by the menu.
void tray_set_window_shown(bool shown);
bool tray_window_shown();

// The menu as it opens now.
struct TrayMenuEntry {
  int id = 0;  // 0 for a separator
  std::string text;
  bool separator = false;
  bool grayed = false;
  bool checked = false;
};
inline constexpr int kTrayTitle = 1, kTrayShow = 2, kTrayHide = 3, kTrayOverlay = 4, kTrayAutostart = 5,
                     kTrayQuit = 9, kTrayFirstItem = 100;
std::vector<TrayMenuEntry> tray_menu();
// What choosing an id does; every action but the overlay toggle runs on a thread of its own.
void tray_run_command(int id);
// Takes the waiting notice out of its slot.
std::optional<std::pair<std::string, std::string>> tray_take_notice();
// Whether a notice waits in the slot (nothing is taken).
bool tray_notice_waiting();
// "{app name without blanks}Tray".
std::string tray_class_name(const std::string& app_name);

// The platform side that tests replace; every method is the real system (one per target).
struct TrayHost {
  virtual ~TrayHost() = default;
  // Starts the tray thread with its hidden window and icon.
  virtual void start(const TrayConfig& config);
  // Asks the tray thread to show the waiting notice; false when there is no tray window yet.
  virtual bool post_notice();
  virtual void close();
};
TrayHost& tray_host();
void set_tray_host_for_tests(TrayHost* fake);  // nullptr restores the real one
// Tests: closes the tray, ends the watch and forgets the configuration, items, notice and flag.
void tray_reset_for_tests();

}  // namespace norvane
