// Global hotkeys on Windows: RegisterHotKey without a window, so the hotkey belongs to the
// registration thread and WM_HOTKEY arrives in that thread's own message queue.
#include <windows.h>

#include "norvane-core/desktop/hotkey.h"

namespace norvane {

namespace {
// Every binding has its own thread, so all of them can use the same identifier.
constexpr int kHotkeyId = 0xA11;
}  // namespace

bool platform_hotkey_register(const HotkeyCombo& combo) {
  // The thread's message queue exists before anybody can post the quit message to it.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  return RegisterHotKey(nullptr, kHotkeyId, combo.modifiers, combo.key) != 0;
}

void platform_hotkey_unregister(const HotkeyCombo&) { UnregisterHotKey(nullptr, kHotkeyId); }

std::uint32_t platform_hotkey_thread_id() { return GetCurrentThreadId(); }

HotkeyMessage platform_hotkey_wait() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_HOTKEY) return HotkeyMessage::Press;
  }
  return HotkeyMessage::Quit;
}

bool platform_hotkey_post_quit(std::uint32_t thread_id) { return PostThreadMessageW(thread_id, WM_QUIT, 0, 0) != 0; }

bool platform_hotkey_post_press(std::uint32_t thread_id) {
  return PostThreadMessageW(thread_id, WM_HOTKEY, kHotkeyId, 0) != 0;
}

}  // namespace norvane
