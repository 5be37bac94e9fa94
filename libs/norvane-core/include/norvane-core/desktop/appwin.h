// The browser app window: the program's pages shown in an installed Chromium-based browser
// started in app mode with a profile folder of the program's own, plus the small overlay window.
// Finds the browser, builds its command line, finds the window again through the processes that
// use the profile, brings it forward, watches whether the user closed it and closes the overlay
// window at quit. Without a supported browser, addresses open in the default browser.
// Called by the start, the single-instance hand-over, the tray, the routes and the quit sequence.
// Never fails loudly: what cannot be found is nothing, what cannot be started is false.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/desktop/win.h"

namespace norvane {

namespace fs = std::filesystem;

// The browser found: its executable and the table's executable name that decides its rules
// ("msedge.exe", "chrome.exe", "brave.exe", "vivaldi.exe", "opera.exe"; "chromium" on Linux).
struct Browser {
  fs::path exe;
  std::string name;
  bool operator==(const Browser&) const = default;
};
using BrowserCandidate = Browser;

std::optional<Browser> find_browser();
// data folder \ kind for Edge; data folder \ kind "_" name without ".exe" for the others.
fs::path browser_profile_dir(std::string_view kind, std::string_view browser_name);
inline constexpr const char* kAppProfile = "ventana";
inline constexpr const char* kOverlayProfile = "ventana_overlay";
// Quotes stripped from both ends, trailing backslashes dropped, "/" turned to "\", lower case.
std::string normalize_path_text(std::string_view text);
// Ids of the browser processes whose --user-data-dir is the profile folder (only the main
// processes, without "--type=", when asked), in the system's order.
std::vector<std::uint32_t> find_profile_processes(const fs::path& profile, bool main_only);
// The --user-data-dir value of a lower-cased command line, as the profile lookup reads it.
std::optional<std::string> user_data_dir_of(std::string_view lower_command_line);

std::optional<WindowHandle> find_app_window();
// The browser's arguments for the main window or the overlay window.
std::vector<std::string> app_window_args(const std::string& address, const fs::path& profile,
                                         std::string_view browser_name, bool overlay);
// True when a window was started (or, without a browser, the default browser took the address).
// The browser gets its profile folder only once prepare_profile_folder made sure of it.
bool launch_app_window(const std::string& address, bool overlay);
// Whether `profile` is a plain folder the browser may use, made when missing. Anything else at
// the name (a link or junction to another place, a file) is never handed to the browser: it is
// renamed aside ("<name>.ajeno-<8 hexadecimal digits>") and a new folder made, or, when that
// fails, the browser is not started; either is said in the log.
bool prepare_profile_folder(const fs::path& profile);
bool open_url_default(const std::string& target);

void set_app_url(const std::string& address);
void set_app_window_title(const std::string& title);
std::string app_url();
std::string app_window_title();

// Brings the main window up, launching the browser when needed; concurrent calls run one after
// another. `open_app_window_thread` is a thread body that only calls it.
void show_app_window();
void open_app_window_thread();
// The tray's pieces: hide the window when found; shown = found, visible and not minimised.
void hide_app_window();
bool app_window_shown();
// The quit sequence's close message to the main window, when it is found.
void close_app_window();
// Closes the overlay window; a browser that ignores the request is ended after about 3 s.
void close_overlay_window();

// The watch that tells the tray whether the window is shown and says once per run, the first time
// a shown window is gone altogether, that the program goes on in the tray: a balloon in the
// application's words.
struct AppWindowWatch {
  bool notified = false;
  bool waiting = true;
};
struct ClosedWindowNotice {
  std::string title;
  std::string text;
};
// One turn (after the loop's 2-second sleep).
void app_window_watch_turn(AppWindowWatch& watch, const ClosedWindowNotice& notice, const std::function<bool()>& shown);
// The loop that runs the turns every 2 seconds for the rest of the process, to run on a thread of
// its own. It belongs to the run it is made in: a test reset after this call ends it, however late
// its thread starts.
std::function<void()> app_window_watch_loop(ClosedWindowNotice notice, std::function<bool()> shown);
// Tests: ends every running watch loop and forgets the last launch time.
void app_window_reset_for_tests();

// Candidate lists, in table order (shared so that both targets test them).
// Windows: App Paths of HKLM then HKCU, then the install folders under ProgramFiles(x86),
// ProgramFiles and LOCALAPPDATA, browser by browser.
std::vector<BrowserCandidate> registry_browser_candidates();
// Linux: the launchers found in the folders of a PATH text, launcher by launcher.
std::vector<BrowserCandidate> path_browser_candidates(std::string_view path_env);
// Lower-case executable names of the processes that may hold a profile.
std::vector<std::string> browser_process_names();

// The facilities of the browser window that tests replace; every method is the real system
// (implemented once per target). On Linux the profile's main browser process stands for its
// window: found and shown while it runs; bringing forward and hiding do nothing; a close message
// is SIGTERM.
struct AppWindowSystem {
  virtual ~AppWindowSystem() = default;
  virtual std::vector<BrowserCandidate> browser_candidates();
  // An existing regular file (Windows: not a link; Linux: links followed, executable).
  virtual bool is_browser_file(const fs::path& path);
  // The first top-level browser window of one of the processes whose title begins with the prefix.
  virtual std::optional<WindowHandle> window_of(const std::vector<std::uint32_t>& pids, const std::string& title_prefix);
  virtual void bring_forward(WindowHandle window);
  virtual void hide(WindowHandle window);
  virtual bool is_shown(WindowHandle window);
  virtual void post_close(WindowHandle window);
  // Asks every visible window of the process to close.
  virtual void close_windows_of(std::uint32_t pid);
  virtual bool start_browser(const fs::path& exe, const std::vector<std::string>& args);
  virtual bool open_default(const std::string& target);
};
AppWindowSystem& app_window_system();
void set_app_window_system_for_tests(AppWindowSystem* fake);  // nullptr restores the real one

}  // namespace norvane
