// The tray on Windows: a hidden window on a thread of its own that owns the notification icon,
// opens the menu on a right click and shows the balloons.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <memory>
#include <thread>

#include "norvane-core/desktop/tray.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/widetext_win.h"

namespace norvane {

namespace {

// Runs the tray icon from one detached thread, which creates the window, adds the icon and then
// pumps messages until the window is destroyed. The public calls never touch the icon themselves:
// they post messages to the window, whose procedure does the icon, balloon and menu work. A notice
// message carries no text, so its handler fetches the notice with tray_take_notice. The
// configuration has to be stored before the thread starts, because the thread reads it without a
// lock.
constexpr UINT kCallbackMessage = WM_APP + 1;
constexpr UINT kNoticeMessage = WM_APP + 2;
constexpr UINT kIconId = 1;

// Null until the window exists and again once close has taken the handle; post_notice returns
// false in both states.
std::atomic<HWND> g_hwnd{nullptr};
std::atomic<UINT> g_taskbar_created{0};
std::shared_ptr<const TrayConfig> g_cfg;  // written before the thread starts, then read-only

// The text into a fixed field: at most size − 1 units and a NUL.
void copy_wide_truncated(wchar_t* field, std::size_t size, std::string_view text) {
  const std::wstring w = wide_string(text);
  // The field must hold at least one unit, or size - 1 would wrap. A 70-unit title in a 64-unit
  // field keeps 63 units and gets its NUL at index 63.
  const std::size_t n = std::min(w.size(), size - 1);
  std::copy_n(w.data(), n, field);
  field[n] = L'\0';
}

void tray_add_icon(HWND hwnd) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = kIconId;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = kCallbackMessage;
  const std::wstring icon = wide_string(g_cfg->icon_path);
  nid.hIcon = static_cast<HICON>(LoadImageW(nullptr, icon.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
  // An icon file that cannot be loaded leaves the handle null, so the stock application icon is
  // used.
  if (!nid.hIcon) nid.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  copy_wide_truncated(nid.szTip, std::size(nid.szTip), g_cfg->title_line);
  Shell_NotifyIconW(NIM_ADD, &nid);
}

void show_notice(HWND hwnd) {
  auto notice = tray_take_notice();
  if (!notice) return;
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = kIconId;
  // Only the balloon fields are marked valid, so the icon, tip and callback set by tray_add_icon
  // stay as they are.
  nid.uFlags = NIF_INFO;
  copy_wide_truncated(nid.szInfoTitle, std::size(nid.szInfoTitle), notice->first);
  copy_wide_truncated(nid.szInfo, std::size(nid.szInfo), notice->second);
  nid.dwInfoFlags = NIIF_INFO;
  Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void show_menu(HWND hwnd) {
  HMENU menu = CreatePopupMenu();
  for (const auto& e : tray_menu()) {
    if (e.separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const std::wstring text = wide_string(e.text);
    UINT flags = MF_STRING;
    if (e.grayed) flags |= MF_GRAYED;
    if (e.checked) flags |= MF_CHECKED;
    AppendMenuW(menu, flags, static_cast<UINT_PTR>(e.id), text.c_str());
  }
  POINT p{};
  GetCursorPos(&p);
  // The menu's owner must be in the foreground, or a click outside the menu would not close it.
  SetForegroundWindow(hwnd);
  // The chosen id is returned directly, with no WM_COMMAND; a dismissed menu gives 0, which is
  // passed on to tray_run_command too.
  const int id = static_cast<int>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, p.x, p.y, 0, hwnd, nullptr));
  PostMessageW(hwnd, WM_NULL, 0, 0);
  DestroyMenu(menu);
  tray_run_command(id);
}

LRESULT CALLBACK tray_wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kNoticeMessage) {
    show_notice(hwnd);
    return 0;
  }
  if (msg == kCallbackMessage) {
    const UINT mouse = LOWORD(lp);
    if (mouse == WM_RBUTTONUP) show_menu(hwnd);
    // The callback gets its own thread so that a slow one does not hold up the tray's messages.
    if (mouse == WM_LBUTTONDBLCLK && g_cfg->show) std::thread(g_cfg->show).detach();
    return 0;
  }
  const UINT taskbar = g_taskbar_created.load();
  // The number is assigned at run time, so it cannot be a case label. The zero test matters
  // because show_menu posts WM_NULL, which is 0.
  if (taskbar != 0 && msg == taskbar) {
    tray_add_icon(hwnd);  // Explorer restarted: the icon comes back
    return 0;
  }
  switch (msg) {
    case WM_CLOSE: {
      NOTIFYICONDATAW nid{};
      nid.cbSize = sizeof nid;
      nid.hWnd = hwnd;
      nid.uID = kIconId;
      // The icon is identified by window and id, so it is removed while the window still exists.
      Shell_NotifyIconW(NIM_DELETE, &nid);
      DestroyWindow(hwnd);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

void tray_thread_main() {
  const std::wstring cls = wide_string(tray_class_name(g_cfg->app_name));
  const std::wstring title = wide_string(g_cfg->app_name);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = tray_wndproc;
  wc.hInstance = instance;
  wc.lpszClassName = cls.c_str();
  RegisterClassW(&wc);
  g_taskbar_created.store(RegisterWindowMessageW(L"TaskbarCreated"));
  HWND hwnd = CreateWindowExW(0, cls.c_str(), title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!hwnd) return;
  // A notice posted from here on waits in the queue until the loop below runs, by which time the
  // icon has been added.
  g_hwnd.store(hwnd);
  tray_add_icon(hwnd);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

}  // namespace

void TrayHost::start(const TrayConfig& config) {
  g_cfg = std::make_shared<const TrayConfig>(config);
  std::thread(tray_thread_main).detach();
}

bool TrayHost::post_notice() {
  HWND hwnd = g_hwnd.load();
  // True means the message was queued, not that a balloon was shown.
  return hwnd && PostMessageW(hwnd, kNoticeMessage, 0, 0) != 0;
}

void TrayHost::close() {
  // Taking the handle out makes a second close do nothing.
  HWND hwnd = g_hwnd.exchange(nullptr);
  if (hwnd) PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

}  // namespace norvane
