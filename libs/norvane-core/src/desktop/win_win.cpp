// Window lookups and the message box on Windows.
#include <windows.h>

#include "norvane-core/desktop/win.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

// EnumWindows passes its callback a single LPARAM, so the output list and the wanted pid travel
// together. The pointer may refer to the caller's local vector because EnumWindows returns only
// after the last callback.
struct VisibleWindowsContext {
  std::vector<WindowHandle>* windows;
  DWORD pid;
};

struct MainWindowContext {
  std::vector<WindowCandidate>* candidates;
  DWORD pid;
};

// Preset to 0, which stays when the lookup fails, for example because the window was destroyed
// meanwhile. Callers that report a pid treat 0 as no process.
DWORD window_pid(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid;
}

BOOL CALLBACK find_visible_window_cb(HWND hwnd, LPARAM lp) {
  auto* ctx = reinterpret_cast<VisibleWindowsContext*>(lp);
  if (IsWindowVisible(hwnd) && window_pid(hwnd) == ctx->pid) ctx->windows->push_back(hwnd);
  return TRUE;
}

// Counts a process only for a window a user could notice: visible, titled and larger than one
// pixel both ways. A 1 x 300 window is skipped. Returning TRUE in each case matters, since FALSE
// would end the enumeration early.
BOOL CALLBACK collect_visible_windows_cb(HWND hwnd, LPARAM lp) {
  auto* pids = reinterpret_cast<std::set<std::uint32_t>*>(lp);
  if (!IsWindowVisible(hwnd) || GetWindowTextLengthW(hwnd) <= 0) return TRUE;
  RECT r;
  if (!GetWindowRect(hwnd, &r) || r.right - r.left <= 1 || r.bottom - r.top <= 1) return TRUE;
  const DWORD pid = window_pid(hwnd);
  if (pid != 0) pids->insert(pid);
  return TRUE;
}

// Hidden and minimised windows are recorded too, because the choice belongs to pick_main_window. A
// window whose rectangle can't be read still becomes a candidate, with has_rect false.
BOOL CALLBACK main_window_candidate_cb(HWND hwnd, LPARAM lp) {
  auto* ctx = reinterpret_cast<MainWindowContext*>(lp);
  if (window_pid(hwnd) != ctx->pid) return TRUE;
  WindowCandidate c;
  c.window = hwnd;
  c.visible = IsWindowVisible(hwnd) != 0;
  c.minimised = IsIconic(hwnd) != 0;
  RECT r;
  c.has_rect = GetWindowRect(hwnd, &r) != 0;
  if (c.has_rect) {
    c.left = r.left;
    c.top = r.top;
    c.right = r.right;
    c.bottom = r.bottom;
  }
  ctx->candidates->push_back(c);
  return TRUE;
}

// The cast relies on wchar_t being 16 bits wide on Windows. `n` counts UTF-16 units, and no
// terminator is needed.
std::string wide_to_text(const wchar_t* w, size_t n) {
  return from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(w), n));
}

}  // namespace

std::optional<std::uint32_t> WindowSystem::foreground_pid() {
  HWND fg = GetForegroundWindow();
  if (!fg) return std::nullopt;
  const DWORD pid = window_pid(fg);
  if (pid == 0) return std::nullopt;
  return pid;
}

std::string WindowSystem::foreground_title() {
  HWND fg = GetForegroundWindow();
  if (!fg) return "";
  wchar_t buf[256];
  // The limit of 256 includes the terminator, so a longer title is cut to 255 units. A result of 0
  // covers both an untitled window and a failed call.
  const int n = GetWindowTextW(fg, buf, 256);
  return n > 0 ? wide_to_text(buf, static_cast<size_t>(n)) : "";
}

std::optional<WindowHandle> WindowSystem::main_window(std::uint32_t pid) {
  std::vector<WindowCandidate> candidates;
  MainWindowContext ctx{&candidates, pid};
  EnumWindows(main_window_candidate_cb, reinterpret_cast<LPARAM>(&ctx));
  return pick_main_window(candidates);
}

std::optional<std::string> WindowSystem::monitor_info(WindowHandle window) {
  HMONITOR mon = MonitorFromWindow(static_cast<HWND>(window), MONITOR_DEFAULTTONEAREST);
  if (!mon) return std::nullopt;
  MONITORINFOEXW info{};
  // The size must be set before the call: it tells GetMonitorInfoW that this is the extended
  // structure, with room for szDevice.
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(mon, &info)) return std::nullopt;
  return wide_to_text(info.szDevice, wcsnlen(info.szDevice, CCHDEVICENAME));
}

std::vector<WindowHandle> WindowSystem::visible_windows(std::uint32_t pid) {
  std::vector<WindowHandle> windows;
  VisibleWindowsContext ctx{&windows, pid};
  EnumWindows(find_visible_window_cb, reinterpret_cast<LPARAM>(&ctx));
  return windows;
}

std::set<std::uint32_t> WindowSystem::pids_with_windows() {
  std::set<std::uint32_t> pids;
  EnumWindows(collect_visible_windows_cb, reinterpret_cast<LPARAM>(&pids));
  return pids;
}

// Posting queues the request and returns without waiting, so the window may still be open
// afterwards, or may decline to close.
void WindowSystem::post_close(WindowHandle window) { PostMessageW(static_cast<HWND>(window), WM_CLOSE, 0, 0); }

void WindowSystem::message_box(const std::string& text, const std::string& caption) {
  // The log keeps what the player was shown, as on targets without a desktop.
  log_line(caption + ": " + text);
  // Named locals keep the converted text alive while MessageBoxW uses its pointers. That call
  // blocks until the user answers, so the log line is written before it.
  const std::u16string t = to_wide(text);
  const std::u16string c = to_wide(caption);
  MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(t.c_str()), reinterpret_cast<LPCWSTR>(c.c_str()),
              MB_OK | MB_ICONINFORMATION);
}

}  // namespace norvane
