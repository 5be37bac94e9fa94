// Global hotkeys: one named slot per shortcut (overlay, crosshair, recording) that holds at most
// one registered key combination and the callback a press runs on a fresh thread. Parses the
// combination the user typed, registers it on a thread of its own and answers with the outcome
// and the message the page shows, in the application's words. Called by the start-up wiring and
// the settings routes.
// Never runs a callback on the caller's thread and never blocks the caller for more than 2 s.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// The modifier mask of the system's hotkey call and the virtual-key code.
struct HotkeyCombo {
  std::uint32_t modifiers = 0;
  std::uint32_t key = 0;
  bool operator==(const HotkeyCombo&) const = default;
};

inline constexpr std::uint32_t kModAlt = 0x0001, kModCtrl = 0x0002, kModShift = 0x0004, kModWin = 0x0008,
                               kModNoRepeat = 0x4000;

struct HotkeyRegistration;  // one registration thread's shared state (hotkey.cpp)

// One shortcut slot. The lock guards `current`, `active` and `thread_id` and is never held while
// waiting for a registration thread.
struct HotkeyBinding {
  HotkeyBinding(std::string name, std::function<void()> callback)
      : name(std::move(name)), callback(std::move(callback)) {}
  HotkeyBinding(const HotkeyBinding&) = delete;
  HotkeyBinding& operator=(const HotkeyBinding&) = delete;

  const std::string name;                 // "overlay", "mira", "grabar": part of the messages
  const std::function<void()> callback;   // may run on any thread, several times at once

  std::mutex lock;
  std::optional<std::string> current;     // display form of the registered combination
  bool active = false;                    // a registration thread owns the system hotkey
  std::uint32_t thread_id = 0;            // that thread's id
  std::shared_ptr<HotkeyRegistration> registration;  // the live (or last) registration thread
};

// What a registration came to: the blank text cleared the slot, the combination was registered,
// the text names no valid key, or another program (or Windows) holds the combination.
enum class HotkeyOutcome { Cleared, Registered, NotAKey, Taken };
struct HotkeyResult {
  bool ok = false;
  std::string message;  // the outcome in the application's words
  HotkeyOutcome outcome = HotkeyOutcome::NotAKey;
  std::string keys;     // the display form of the combination; the text as typed for NotAKey
};
// The words of an outcome for the slot named `binding`: the application's, given once at its
// start (nullptr: the plain text again). Until then the message reads "<binding>: <outcome> <keys>".
using HotkeyWords = std::string (*)(std::string_view binding, HotkeyOutcome outcome, std::string_view keys);
void set_hotkey_words(HotkeyWords words);

// The combination's (modifiers, key); nothing when no key is recognised. Modifiers always hold
// kModNoRepeat; unknown pieces are ignored and the last key wins.
std::optional<HotkeyCombo> parse_hotkey_combo(std::string_view text);
// The normalised display form ("Ctrl+Shift+L") of a valid combination with exactly one key
// piece; nothing otherwise.
std::optional<std::string> hotkey_display_form(std::string_view text);

// Replaces the binding's registration by the combination, or clears it for blank text.
HotkeyResult hotkey_register(HotkeyBinding& binding, std::string_view text);
// Ends the binding's registration thread, if any; `current` keeps the last display form.
void hotkey_stop(HotkeyBinding& binding);
std::optional<std::string> hotkey_current(HotkeyBinding& binding);

// Tests: delivers one press of the binding's registered combination to its registration thread
// (the way the system does); false when nothing is registered.
bool hotkey_press_for_tests(HotkeyBinding& binding);
// Tests: how long `hotkey_register` waits for its registration thread (2 s otherwise). Under Wine
// on a busy machine starting that thread alone can take longer.
void set_hotkey_register_wait_for_tests(std::chrono::milliseconds wait);

// ---- Platform side (one implementation per target), used by hotkey.cpp only ----------------

// Called on the registration thread: registers the combination for this thread; false when it is
// taken (by another program, or on Linux by another live registration of this process).
bool platform_hotkey_register(const HotkeyCombo& combo);
void platform_hotkey_unregister(const HotkeyCombo& combo);
// The calling thread's id in the system's numbering.
std::uint32_t platform_hotkey_thread_id();
enum class HotkeyMessage { Press, Quit };
// Blocks for the next press or quit posted to the calling thread; other messages are skipped.
HotkeyMessage platform_hotkey_wait();
// Posts a quit, or a press, to a registration thread; false when it cannot be posted.
bool platform_hotkey_post_quit(std::uint32_t thread_id);
bool platform_hotkey_post_press(std::uint32_t thread_id);

}  // namespace norvane
