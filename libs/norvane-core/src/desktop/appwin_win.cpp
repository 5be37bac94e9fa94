// The browser app window on Windows: the browsers' App Paths and install folders, the browser's
// top-level windows ("Chrome_WidgetWin…") and the shell's "open".
#include <windows.h>
#include <shellapi.h>

#include <algorithm>

#include "norvane-core/desktop/appwin.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/system/uniquehandle_win.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/widetext_win.h"

namespace norvane {

namespace {

// EnumWindows passes its callback a single LPARAM, so the search terms and the result travel
// together here. pids is borrowed and must outlive the enumeration.
struct MatchContext {
  const std::vector<std::uint32_t>* pids;
  std::wstring prefix;
  HWND found = nullptr;
};

// Returning TRUE moves on to the next window and FALSE ends the enumeration, so the first window
// that passes the class, title and process tests wins.
BOOL CALLBACK match_app_window_cb(HWND hwnd, LPARAM lp) {
  auto* ctx = reinterpret_cast<MatchContext*>(lp);
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  // Only the first 16 characters count, so a class such as "Chrome_WidgetWin_1" passes whatever
  // its suffix; a shorter name cannot match.
  if (std::wstring_view(cls).substr(0, 16) != L"Chrome_WidgetWin") return TRUE;
  wchar_t title[256] = {};
  // The buffer holds 255 characters and the terminator, so a longer prefix never matches.
  GetWindowTextW(hwnd, title, 256);
  if (!std::wstring_view(title).starts_with(ctx->prefix)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (std::find(ctx->pids->begin(), ctx->pids->end(), pid) == ctx->pids->end()) return TRUE;
  ctx->found = hwnd;
  return FALSE;
}

}  // namespace

std::vector<BrowserCandidate> AppWindowSystem::browser_candidates() { return registry_browser_candidates(); }

// symlink_status does not follow links, so a symbolic link is refused even when it leads to a
// regular file.
bool AppWindowSystem::is_browser_file(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  return !ec && fs::is_regular_file(st);
}

std::optional<WindowHandle> AppWindowSystem::window_of(const std::vector<std::uint32_t>& pids,
                                                       const std::string& title_prefix) {
  MatchContext ctx{&pids, wide_string(title_prefix)};
  EnumWindows(match_app_window_cb, reinterpret_cast<LPARAM>(&ctx));
  // EnumWindows also returns FALSE when the callback stops it, so its result cannot tell a match
  // from a failure; found can.
  if (!ctx.found) return std::nullopt;
  return ctx.found;
}

void AppWindowSystem::bring_forward(WindowHandle window) {
  HWND hwnd = static_cast<HWND>(window);
  ShowWindow(hwnd, SW_SHOW);
  // SW_SHOW makes a hidden window visible but leaves a minimized one minimized, hence the second
  // call.
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(hwnd);
}

void AppWindowSystem::hide(WindowHandle window) { ShowWindow(static_cast<HWND>(window), SW_HIDE); }

bool AppWindowSystem::is_shown(WindowHandle window) {
  HWND hwnd = static_cast<HWND>(window);
  // A minimized window still counts as visible to IsWindowVisible.
  return IsWindowVisible(hwnd) && !IsIconic(hwnd);
}

// Posting returns without waiting for the window to handle the message.
void AppWindowSystem::post_close(WindowHandle window) { PostMessageW(static_cast<HWND>(window), WM_CLOSE, 0, 0); }

void AppWindowSystem::close_windows_of(std::uint32_t pid) {
  for (WindowHandle w : visible_windows_of(pid)) post_window_close(w);
}

bool AppWindowSystem::start_browser(const fs::path& exe, const std::vector<std::string>& args) {
  std::string line = quote_windows_arg(path_to_utf8(exe));
  // GCC 12 false positive inside std::string (a text put before or over a string).
  NORVANE_GCC_WARNING_OFF("-Wrestrict")
  for (const auto& a : args) line += " " + quote_windows_arg(a);
  NORVANE_GCC_WARNING_ON
  std::wstring cmd = wide_string(line);
  const std::wstring app = exe.wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The program is named apart from the command line, so Windows does not have to work out where
  // its path ends. CreateProcessW may write into the command line, which is why cmd is a mutable
  // buffer.
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  const UniqueHandle thread(pi.hThread), process(pi.hProcess);
  return true;
}

bool AppWindowSystem::open_default(const std::string& target) {
  const std::wstring t = wide_string(target);
  const auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", t.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success as a value above 32, not as a real instance handle.
  return r > 32;
}

}  // namespace norvane
