// What the tray shares on every target: the configuration cell, the custom items, the notice
// slot, the window-shown flag, the menu and what each of its ids does.
#include "norvane-core/desktop/tray.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "norvane-core/desktop/appwin.h"

namespace norvane {

namespace {

// Not owned: a test's host must outlive its use. Null selects the real one.
std::atomic<TrayHost*> g_fake{nullptr};

// An item's position in the list determines its menu id. Items are only appended outside the test
// reset, so an id in an open menu keeps its meaning.
struct Item {
  std::string label;
  std::function<void()> callback;
};

// Reached from the tray's and the callbacks' detached threads, which may run while the process
// exits, so it is never destroyed.
struct State {
  std::mutex config_lock;
  // Never changed once stored. Readers copy the pointer under the lock and then work without it,
  // and a running thread's copy keeps the configuration alive after a reset.
  std::shared_ptr<const TrayConfig> config;
  std::mutex items_lock;
  std::vector<Item> items;
  std::mutex notice_lock;
  std::optional<std::pair<std::string, std::string>> notice;
  std::atomic<bool> window_shown{false};
};
State& st() {
  static State* s = new State;
  return *s;
}

std::shared_ptr<const TrayConfig> config() {
  std::lock_guard l(st().config_lock);
  return st().config;
}

template <class F>
void on_new_thread(const F& f) {
  // An empty function starts nothing. The thread gets its own copy of f.
  if (f) std::thread(f).detach();
}

// Reads the current setting and asks for the opposite; the text that autostart_set returns becomes
// the notice.
void autostart_toggle_thread(std::shared_ptr<const TrayConfig> cfg) {
  if (!cfg->autostart_get || !cfg->autostart_set) return;
  const bool on = cfg->autostart_get();
  tray_notify(cfg->app_name, cfg->autostart_set(!on));
}

}  // namespace

TrayHost& tray_host() {
  static TrayHost real;
  // Loaded once, so the pointer tested is also the one used.
  TrayHost* fake = g_fake.load();
  return fake ? *fake : real;
}

void set_tray_host_for_tests(TrayHost* fake) { g_fake.store(fake); }

// Only the first call takes effect; later ones return false until tray_reset_for_tests clears the
// configuration.
bool tray_start(TrayConfig cfg) {
  std::shared_ptr<const TrayConfig> stored;
  {
    std::lock_guard l(st().config_lock);
    if (st().config) return false;
    st().config = std::make_shared<const TrayConfig>(std::move(cfg));
    stored = st().config;
  }
  // Runs after the configuration is stored and its lock released, since tray_menu and
  // tray_run_command read it under that same lock.
  tray_host().start(*stored);
  ClosedWindowNotice notice{stored->words.window_closed_title, stored->words.window_closed_text};
  std::thread(app_window_watch_loop(std::move(notice), stored->window_shown)).detach();
  return true;
}

void tray_add_menu_item(std::string label, std::function<void()> callback) {
  std::lock_guard l(st().items_lock);
  st().items.push_back({std::move(label), std::move(callback)});
}

// There is a single slot: a new notice replaces one not yet taken. It is stored before the host is
// told, so the host finds it there.
void tray_notify(std::string title, std::string text) {
  {
    std::lock_guard l(st().notice_lock);
    st().notice.emplace(std::move(title), std::move(text));
  }
  tray_host().post_notice();
}

void tray_close() { tray_host().close(); }

void tray_set_window_shown(bool shown) { st().window_shown.store(shown); }
bool tray_window_shown() { return st().window_shown.load(); }

std::optional<std::pair<std::string, std::string>> tray_take_notice() {
  std::lock_guard l(st().notice_lock);
  auto n = std::move(st().notice);
  // Moving from an optional leaves it holding a value, so without the reset tray_notice_waiting
  // would still answer true.
  st().notice.reset();
  return n;
}

bool tray_notice_waiting() {
  std::lock_guard l(st().notice_lock);
  return st().notice.has_value();
}

// "My App" gives "MyAppTray"; only plain spaces are dropped.
std::string tray_class_name(const std::string& app_name) {
  std::string out;
  for (char c : app_name)
    if (c != ' ') out += c;
  return out + "Tray";
}

// Built afresh on each call, so the labels and check marks follow the current state. Before
// tray_start it is empty.
std::vector<TrayMenuEntry> tray_menu() {
  auto cfg = config();
  if (!cfg) return {};
  std::vector<TrayMenuEntry> menu;
  menu.push_back({kTrayTitle, cfg->title_line, false, true, false});
  menu.push_back({0, "", true});
  if (tray_window_shown())
    menu.push_back({kTrayHide, cfg->words.hide});
  else
    menu.push_back({kTrayShow, cfg->words.show});
  if (cfg->overlay_state) menu.push_back({kTrayOverlay, cfg->words.overlay, false, false, cfg->overlay_state()});
  {
    std::lock_guard l(st().items_lock);
    // The third item, i = 2, gets the id kTrayFirstItem + 2, which tray_run_command turns back
    // into index 2.
    for (std::size_t i = 0; i < st().items.size(); ++i)
      menu.push_back({kTrayFirstItem + static_cast<int>(i), st().items[i].label});
  }
  menu.push_back({kTrayAutostart, cfg->words.autostart, false, false, cfg->autostart_get && cfg->autostart_get()});
  menu.push_back({0, "", true});
  menu.push_back({kTrayQuit, cfg->words.quit});
  return menu;
}

void tray_run_command(int id) {
  auto cfg = config();
  if (!cfg) return;
  switch (id) {
    case kTrayShow:
      // The flag changes before the callback has run, so the next menu already offers the opposite
      // command.
      tray_set_window_shown(true);
      on_new_thread(cfg->show);
      return;
    case kTrayHide:
      tray_set_window_shown(false);
      on_new_thread(cfg->hide);
      return;
    case kTrayOverlay:
      // Runs on the calling thread, unlike the other commands, so a slow toggle holds up the
      // caller.
      if (cfg->overlay_toggle) cfg->overlay_toggle();
      return;
    case kTrayAutostart:
      std::thread(autostart_toggle_thread, cfg).detach();
      return;
    case kTrayQuit:
      on_new_thread(cfg->quit);
      return;
    default:
      break;
  }
  // Must come before the subtraction: a negative difference would become a huge index once
  // converted to size_t.
  if (id < kTrayFirstItem) return;
  std::function<void()> callback;
  {
    std::lock_guard l(st().items_lock);
    const auto index = static_cast<std::size_t>(id - kTrayFirstItem);
    // Copied under the lock and started after it is released; an id past the end leaves callback
    // empty and nothing runs.
    if (index < st().items.size()) callback = st().items[index].callback;
  }
  on_new_thread(callback);
}

// Closes the host before clearing what it reads. Detached threads are not waited for.
void tray_reset_for_tests() {
  tray_host().close();
  app_window_reset_for_tests();
  {
    std::lock_guard l(st().config_lock);
    st().config.reset();
  }
  {
    std::lock_guard l(st().items_lock);
    st().items.clear();
  }
  (void)tray_take_notice();
  st().window_shown.store(false);
}

}  // namespace norvane
