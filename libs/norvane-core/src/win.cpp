// What the window facilities share on every target: the seam and the choice of the main window.
#include "win.h"

#include <algorithm>
#include <atomic>


namespace norvane {

namespace {
// Not owned: a fake must outlive its installation and every call still using it. Null selects the
// real system.
std::atomic<WindowSystem*> g_fake{nullptr};
}  // namespace

WindowSystem& window_system() {
  static WindowSystem real;
  // Loaded once, so the null test and the dereference see the same pointer even if another thread
  // swaps it in between.
  WindowSystem* fake = g_fake.load();
  return fake ? *fake : real;
}

void set_window_system_for_tests(WindowSystem* fake) { g_fake.store(fake); }

// These wrappers ask for the current system on every call, so a newly installed fake takes effect
// from the next call.
std::optional<std::uint32_t> foreground_window_pid() { return window_system().foreground_pid(); }
std::string foreground_window_title() { return window_system().foreground_title(); }
std::optional<WindowHandle> find_main_window(std::uint32_t pid) { return window_system().main_window(pid); }
std::optional<std::string> window_monitor_info(WindowHandle w) { return window_system().monitor_info(w); }
std::vector<WindowHandle> visible_windows_of(std::uint32_t pid) { return window_system().visible_windows(pid); }
std::set<std::uint32_t> processes_with_visible_windows() { return window_system().pids_with_windows(); }
void post_window_close(WindowHandle w) { window_system().post_close(w); }
void message_box(const std::string& text, const std::string& caption) {
  window_system().message_box(text, caption);
}

std::optional<WindowHandle> pick_main_window(const std::vector<WindowCandidate>& candidates) {
  std::optional<WindowHandle> best;
  long long best_area = 0;
  for (const auto& c : candidates) {
    if (!c.visible || c.minimised || !c.has_rect) continue;
    // Widened before subtracting, so the difference cannot overflow a 32-bit `long`. Each side is
    // clamped by itself because two negative extents, say -50 and -20, would otherwise multiply to
    // an area of 1000.
    const long long w = std::max(0LL, static_cast<long long>(c.right) - c.left);
    const long long h = std::max(0LL, static_cast<long long>(c.bottom) - c.top);
    if (w * h > best_area) {
      best_area = w * h;
      best = c.window;
    }
  }
  return best;
}

}  // namespace norvane
