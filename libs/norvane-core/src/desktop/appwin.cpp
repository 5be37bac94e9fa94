// What the browser app window shares on every target: the browser tables, the profile folders and
// their processes, the command line, showing the window, the watch loop and the overlay's close.
#include "norvane-core/desktop/appwin.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "norvane-core/desktop/tray.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/productnames.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

// The exe name does three jobs: it ends the App Paths key, it is the file looked for below the
// folder, and it becomes the candidate's name, from which the profile folder and the Edge rules
// follow.
struct TableRow {
  const char* exe;
  const char* folder;  // below each base folder
};
// Row order is preference, since find_browser takes the first candidate that passes: an Edge found
// in its last place still wins over a Chrome found in its first. Names stay lower case, because
// is_edge and the process filter compare them exactly.
constexpr TableRow kBrowserTable[] = {
    {"msedge.exe", "Microsoft\\Edge\\Application"},
    {"chrome.exe", "Google\\Chrome\\Application"},
    {"brave.exe", "BraveSoftware\\Brave-Browser\\Application"},
    {"vivaldi.exe", "Vivaldi\\Application"},
    {"opera.exe", "Programs\\Opera"},
};

// Linux launchers in order of preference, each with the rules of a browser of the table.
struct Launcher {
  const char* command;
  // Becomes the candidate's name in place of the command, so google-chrome and
  // google-chrome-stable share one profile folder.
  const char* rules;
};
constexpr Launcher kLaunchers[] = {
    {"chromium", "chromium"},
    {"google-chrome", "chrome.exe"},
    {"google-chrome-stable", "chrome.exe"},
    {"microsoft-edge", "msedge.exe"},
    {"microsoft-edge-stable", "msedge.exe"},
    {"brave-browser", "brave.exe"},
    {"vivaldi", "vivaldi.exe"},
    {"opera", "opera.exe"},
};
// What the browsers' processes are called on Linux.
constexpr const char* kLinuxProcessNames[] = {"chromium", "chrome", "msedge", "brave", "vivaldi-bin", "opera"};

// Null means the real system is in use.
std::atomic<AppWindowSystem*> g_fake{nullptr};

// Reached from detached threads (the watch, showing the window) that may run while the process
// exits, so it is never destroyed.
struct State {
  std::mutex url_lock;
  std::string url;
  std::mutex title_lock;
  std::string title;
  std::mutex launch_lock;
  // Monotonic seconds of the last start made by show_app_window; empty before the first one, so no
  // grace period applies then.
  std::optional<double> last_launch;
  // Held for the whole of show_app_window, waits included, while the other locks cover only short
  // reads and writes. A second caller therefore looks for the window after the first has finished,
  // rather than starting another browser beside it.
  std::mutex show_lock;
  // The watch loops end only when a test asks; each sleeps on this so the end is immediate.
  std::mutex watch_lock;
  std::condition_variable watch_cv;
  // Each loop remembers the value from its creation and ends once it differs. Guarded by
  // watch_lock.
  unsigned watch_generation = 0;
};
State& st() {
  static State* s = new State;
  return *s;
}

// Matches the 48 waits of 0.25 s in show_app_window (48 x 0.25 = 12), so the two change together.
constexpr double kLaunchGraceSecs = 12.0;

std::string strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

bool is_edge(std::string_view name) { return name == "msedge.exe"; }

void end_processes(const std::vector<std::uint32_t>& pids) {
  for (std::uint32_t pid : pids) kill_process(pid);
}

}  // namespace

AppWindowSystem& app_window_system() {
  static AppWindowSystem real;
  AppWindowSystem* fake = g_fake.load();
  return fake ? *fake : real;
}

// The pointer is kept, not owned: the object must outlive its use, and null brings the real system
// back.
void set_app_window_system_for_tests(AppWindowSystem* fake) { g_fake.store(fake); }

// ---- Browser and profile ---------------------------------------------------------------------------

std::vector<BrowserCandidate> registry_browser_candidates() {
  // Candidates are only paths that might exist; find_browser does the checking. For each browser
  // the registered paths come first, the machine's before the user's, then the usual folders, with
  // unset variables skipped.
  std::vector<BrowserCandidate> out;
  for (const auto& row : kBrowserTable) {
    const std::string key = std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + row.exe;
    for (const char* root : {"HKLM", "HKCU"}) {
      auto v = reg_get_value(root, key, "");
      const auto* sz = v ? std::get_if<RegSz>(&*v) : nullptr;
      // Only a plain string that fits the 2,048-byte buffer the lookup reads it into.
      if (!sz || to_wide(sz->text).size() * 2 > 2048) continue;  // the size counts the final 0
      // Registry text can carry its final 0 or more text after it; the path ends at the first 0,
      // and text without one is taken whole.
      const std::string text = sz->text.substr(0, sz->text.find('\0'));
      out.push_back({path_from_utf8(strip_quotes(text)), row.exe});
    }
    for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
      if (auto base = env_var(var))
        out.push_back({path_from_utf8(*base + "\\" + row.folder + "\\" + row.exe), row.exe});
    }
  }
  return out;
}

std::vector<BrowserCandidate> path_browser_candidates(std::string_view path_env) {
  std::vector<std::string> dirs;
  std::size_t start = 0;
  for (;;) {
    const auto colon = path_env.find(':', start);
    const auto dir = path_env.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // Empty pieces are dropped, so "/usr/bin::/bin" gives two folders and the current folder is
    // not searched in place of the gap.
    if (!dir.empty()) dirs.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  std::vector<BrowserCandidate> out;
  // Launchers are the outer loop so that preference beats PATH order: with "/a:/b", /b/chromium is
  // tried before /a/google-chrome.
  for (const auto& l : kLaunchers)
    for (const auto& d : dirs) out.push_back({path_from_utf8(d) / l.command, l.rules});
  return out;
}

// Names from all the tables together, whatever the platform. Some repeat ("chromium", "opera"),
// which does no harm to a plain search.
std::vector<std::string> browser_process_names() {
  std::vector<std::string> names;
  for (const auto& row : kBrowserTable) names.emplace_back(row.exe);
  for (const auto& l : kLaunchers) names.emplace_back(l.command);
  for (const char* n : kLinuxProcessNames) names.emplace_back(n);
  return names;
}

// Nothing is remembered between calls. Showing, finding and closing each ask again, and they agree
// on the profile folder only while the same browser comes first.
std::optional<Browser> find_browser() {
  AppWindowSystem& sys = app_window_system();
  for (const auto& c : sys.browser_candidates())
    if (sys.is_browser_file(c.exe)) return c;
  return std::nullopt;
}

// Each browser gets a folder of its own, so two of them never share a profile: Edge uses the bare
// kind, "chrome.exe" gives kind_chrome and "chromium" gives kind_chromium.
fs::path browser_profile_dir(std::string_view kind, std::string_view browser_name) {
  if (is_edge(browser_name)) return data_dir() / std::string(kind);
  std::string stem(browser_name);
  if (stem.size() >= 4 && ascii_lower(stem.substr(stem.size() - 4)) == ".exe") stem.resize(stem.size() - 4);
  return data_dir() / (std::string(kind) + "_" + stem);
}

// For comparing only, never for opening: "C:/Data/App" in quotes becomes c:\data\app. Both sides
// of a comparison must pass through here. Only ASCII letters are folded, so accented ones keep
// their case.
std::string normalize_path_text(std::string_view text) {
  std::string s = strip_quotes(text);
  while (!s.empty() && s.back() == '\\') s.pop_back();
  for (char& c : s)
    if (c == '/') c = '\\';
  return ascii_lower(s);
}

// The flag is matched in lower case as written; find_profile_processes passes a command line
// already lowered.
std::optional<std::string> user_data_dir_of(std::string_view cmd) {
  constexpr std::string_view kFlag = "--user-data-dir=";
  const auto at = cmd.find(kFlag);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = cmd.substr(at + kFlag.size());
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  // Unquoted, the value runs to the next " --" rather than the next space, so "c:\my data\app
  // --no-first-run" keeps its folder whole. If the quotes enclosed the entire argument, the
  // closing one is still here, and normalize_path_text removes it.
  return trim_space(rest.substr(0, rest.find(" --")));
}

std::vector<std::uint32_t> find_profile_processes(const fs::path& profile, bool main_only) {
  const std::string wanted = normalize_path_text(path_to_utf8(profile));
  const auto names = browser_process_names();
  std::vector<std::uint32_t> out;
  for (const auto& p : list_processes_toolhelp()) {
    // The cheap name check goes first, so command lines are read only for processes named like a
    // browser.
    if (std::find(names.begin(), names.end(), ascii_lower(p.exe_name)) == names.end()) continue;
    auto cmd = process_command_line(p.pid);
    if (!cmd) continue;
    const std::string lower = ascii_lower(*cmd);
    auto dir = user_data_dir_of(lower);
    if (!dir || normalize_path_text(*dir) != wanted) continue;
    // Chromium marks its helper processes (renderers, GPU) with "--type="; the main process has
    // none.
    if (main_only && lower.find("--type=") != std::string::npos) continue;
    out.push_back(p.pid);
  }
  return out;
}

// ---- The windows -----------------------------------------------------------------------------------

std::optional<WindowHandle> find_app_window() {
  auto browser = find_browser();
  if (!browser) return std::nullopt;
  // Helpers are included; window_of picks the window out of the whole set.
  const auto pids = find_profile_processes(browser_profile_dir(kAppProfile, browser->name), false);
  if (pids.empty()) return std::nullopt;
  return app_window_system().window_of(pids, app_window_title());
}

std::vector<std::string> app_window_args(const std::string& address, const fs::path& profile,
                                         std::string_view browser_name, bool overlay) {
  // Each element is one complete argument with no quoting added, even when the profile path has
  // spaces.
  std::vector<std::string> args = {
      "--app=" + address,
      overlay ? "--window-size=360,520" : "--window-size=1480,940",
      "--user-data-dir=" + path_to_utf8(profile),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-sync",
      "--disable-background-networking",
      overlay ? "--disk-cache-size=4194304" : "--disk-cache-size=8388608",
  };
  if (overlay) {
    // An overlay is often covered or out of focus, and these keep the browser from slowing its
    // timers and drawing then. Chromium honours only the last "--disable-features" given, so
    // everything to disable goes in one list.
    for (const char* a : {"--disable-backgrounding-occluded-windows", "--disable-renderer-backgrounding",
                          "--disable-background-timer-throttling", "--hide-crash-restore-bubble",
                          "--disable-features=CalculateNativeWinOcclusion,Translate,msEdgeSidebarV2"})
      args.emplace_back(a);
  } else if (is_edge(browser_name)) {
    args.emplace_back("--disable-features=Translate,msEdgeSidebarV2");
  }
  return args;
}

bool prepare_profile_folder(const fs::path& profile) {
  // A failure to make the parent is not reported here; it shows when the profile folder itself
  // cannot be made.
  std::error_code ec;
  fs::create_directories(profile.parent_path(), ec);
  const std::string name = path_to_utf8(profile);
  const auto found = entry_info(name);
  if (found && found->kind == EntryKind::Folder) return true;
  if (found) {
    // The entry itself is renamed (a link or junction, never what it leads to): whatever it is
    // stays for whoever wants to look at it.
    fs::path aside = profile;
    // The new name stays in the same parent, so this is a plain rename within one volume, and the
    // random part keeps earlier set-aside entries from being hit.
    aside += ".ajeno-" + random_name_part().substr(0, 8);
    if (const auto moved = rename_replacing(profile, aside)) {
      log_line(product_names().display + " no abrió el navegador con el perfil " + name +
               ": no es una carpeta común (un enlace o una unión a otro lugar, o un archivo) y no se pudo apartar (" +
               system_error_text(moved.value()) + ").");
      return false;
    }
    log_line(product_names().display + " no usó " + name + " como perfil del navegador: no era una carpeta común (un enlace o una unión a otro lugar, o un archivo). Quedó apartado como " +
             path_to_utf8(aside) + " y se creó una carpeta nueva.");
  }
  // Made here, exclusively: a name taken again meanwhile is not used either.
  const bool made = fs::create_directory(profile, ec) && !ec;
  const auto now = entry_info(name);
  if (made && now && now->kind == EntryKind::Folder) return true;
  // The reason is added only when the system gave one: create_directory returns false without an
  // error if a folder already has the name.
  log_line(product_names().display + " no abrió el navegador con el perfil " + name + ": no se pudo crear la carpeta" +
           (ec ? " (" + system_error_text(ec.value()) + ")." : "."));
  return false;
}

bool launch_app_window(const std::string& address, bool overlay) {
  auto browser = find_browser();
  // With no browser from the tables the address goes to the default opener, and the overlay choice
  // has no effect.
  if (!browser) return open_url_default(address);
  const fs::path profile = browser_profile_dir(overlay ? kOverlayProfile : kAppProfile, browser->name);
  if (!prepare_profile_folder(profile)) return false;
  return app_window_system().start_browser(browser->exe, app_window_args(address, profile, browser->name, overlay));
}

bool open_url_default(const std::string& target) { return app_window_system().open_default(target); }

void set_app_url(const std::string& address) {
  std::lock_guard l(st().url_lock);
  st().url = address;
}

void set_app_window_title(const std::string& title) {
  std::lock_guard l(st().title_lock);
  st().title = title;
}

std::string app_url() {
  std::lock_guard l(st().url_lock);
  return st().url;
}

std::string app_window_title() {
  std::lock_guard l(st().title_lock);
  return st().title;
}

void show_app_window() {
  std::lock_guard show(st().show_lock);
  AppWindowSystem& sys = app_window_system();
  if (auto w = find_app_window()) {
    sys.bring_forward(*w);
    return;
  }
  std::optional<double> last;
  {
    // Copied out so that launch_lock is not held through the wait below.
    std::lock_guard l(st().launch_lock);
    last = st().last_launch;
  }
  // A browser launched a moment ago may still be opening its window: wait for it rather than
  // starting a second one.
  if (last && clock().monotonic_secs() - *last < kLaunchGraceSecs) {
    for (int i = 0; i < 48; ++i) {
      clock().sleep_secs(0.25);
      if (auto w = find_app_window()) {
        sys.bring_forward(*w);
        return;
      }
    }
  }
  // Processes that hold the profile without showing a window would make the new start hand its
  // address to them and show nothing.
  if (auto browser = find_browser()) end_processes(find_profile_processes(browser_profile_dir(kAppProfile, browser->name), false));
  {
    std::lock_guard l(st().launch_lock);
    // Stamped before the start, so a caller that comes next counts its grace period from here.
    st().last_launch = clock().monotonic_secs();
  }
  (void)launch_app_window(app_url(), false);
}

void open_app_window_thread() { show_app_window(); }

void hide_app_window() {
  if (auto w = find_app_window()) app_window_system().hide(*w);
}

bool app_window_shown() {
  auto w = find_app_window();
  return w && app_window_system().is_shown(*w);
}

void close_app_window() {
  if (auto w = find_app_window()) app_window_system().post_close(*w);
}

void close_overlay_window() {
  auto browser = find_browser();
  if (!browser) return;
  const fs::path profile = browser_profile_dir(kOverlayProfile, browser->name);
  AppWindowSystem& sys = app_window_system();
  // Only main processes are asked to close. Each has up to 3 s, polled every 0.15 s, and the
  // caller is blocked meanwhile.
  for (std::uint32_t pid : find_profile_processes(profile, true)) {
    sys.close_windows_of(pid);
    const double start = clock().monotonic_secs();
    while (process_is_running(pid) && clock().monotonic_secs() - start < 3.0) clock().sleep_secs(0.15);
    // The profile's processes are listed afresh, helpers included, so none is left holding the
    // folder.
    if (process_is_running(pid)) end_processes(find_profile_processes(profile, false));
  }
}

// ---- The watch -------------------------------------------------------------------------------------

void app_window_watch_turn(AppWindowWatch& watch, const ClosedWindowNotice& notice,
                           const std::function<bool()>& shown) {
  // An empty function counts as not shown; calling it would throw.
  const bool is_shown = shown && shown();
  tray_set_window_shown(is_shown);
  if (is_shown) {
    watch.waiting = watch.notified;
    return;
  }
  if (watch.waiting) return;
  if (find_app_window()) {
    // Hidden or minimised, not closed.
    watch.notified = false;
    watch.waiting = false;
    return;
  }
  tray_notify(notice.title, notice.text);
  watch.notified = true;
  watch.waiting = true;
}

std::function<void()> app_window_watch_loop(ClosedWindowNotice notice, std::function<bool()> shown) {
  unsigned generation;
  {
    std::lock_guard l(st().watch_lock);
    // Read when the loop is made, not when it starts running, so a reset in between ends it at its
    // first wait.
    generation = st().watch_generation;
  }
  return [notice = std::move(notice), shown = std::move(shown), generation] {
    AppWindowWatch watch;
    for (;;) {
      {
        std::unique_lock l(st().watch_lock);
        // True means the generation changed and the loop ends; false means 2 s passed and a turn
        // is due. The first turn therefore comes 2 s after the start, and the lock is released
        // before it runs.
        if (st().watch_cv.wait_for(l, std::chrono::seconds(2), [&] { return st().watch_generation != generation; }))
          return;
      }
      app_window_watch_turn(watch, notice, shown);
    }
  };
}

void app_window_reset_for_tests() {
  {
    std::lock_guard l(st().watch_lock);
    // Changed under the lock, so a loop about to sleep cannot miss it. A turn already running
    // finishes first; nothing here waits for it.
    ++st().watch_generation;
  }
  st().watch_cv.notify_all();
  std::lock_guard l(st().launch_lock);
  st().last_launch.reset();
}

}  // namespace norvane
