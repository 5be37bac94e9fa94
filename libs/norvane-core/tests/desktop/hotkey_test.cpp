/*
 * Checks how shortcut text becomes a key combination and how a binding takes, refuses, clears and
 * releases one. Parsing and display form run from plain tables; tests that hold a real key begin
 * with SKIP_WITHOUT_DESKTOP. Each registration answers with an outcome, the keys and a message,
 * while hotkey_current tells what the binding last took. A press reaches the callback on another
 * thread, so presses are counted in an atomic and awaited. The message wording is not tied to a
 * binding, so a test that swaps it must put it back.
 */
#include "norvane-core/desktop/hotkey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "desktop_support.h"

namespace norvane {
namespace TVN_TEST_NS {

using namespace std::chrono_literals;

// Waits up to fifteen seconds for the counter to reach `want` (Wine on a busy machine is slow).
bool reaches(const std::atomic<int>& counter, int want) {
  for (int i = 0; i < 1500 && counter.load() < want; ++i) std::this_thread::sleep_for(10ms);
  // Reads the counter again, so a press during the last sleep still counts. More presses than
  // `want` also pass, so callers check the exact number themselves.
  return counter.load() >= want;
}

TEST(HotkeyParse, CombinationsAndKeys) {
  struct Case {
    const char* text;
    std::optional<HotkeyCombo> want;
  };
  // Every wanted modifier value contains 0x4000; Ctrl adds 2 and Shift 4, hence 0x4006 for both.
  // Function keys count up from F1 at 0x70, so F12 is 0x70 + 11 = 0x7B and F24, the last one
  // accepted, is 0x87.
  const Case cases[] = {
      {"ctrl+shift+l", HotkeyCombo{0x4006, 0x4C}},
      {"CTRL + SHIFT + L", HotkeyCombo{0x4006, 0x4C}},
      {"Shift+Ctrl+L", HotkeyCombo{0x4006, 0x4C}},
      {"L", HotkeyCombo{0x4000, 0x4C}},
      {"Ctrl+F", HotkeyCombo{0x4002, 0x46}},
      {"Ctrl+F12", HotkeyCombo{0x4002, 0x7B}},
      {"Alt+Win+F1", HotkeyCombo{0x4009, 0x70}},
      {"F24", HotkeyCombo{0x4000, 0x87}},
      {"Ctrl+7", HotkeyCombo{0x4002, 0x37}},
      {"Ctrl+pagedown", HotkeyCombo{0x4002, 0x22}},
      {"Ctrl+scrolllock", HotkeyCombo{0x4002, 0x91}},
      {"Ctrl+A+B", HotkeyCombo{0x4002, 0x42}},       // the last key wins
      {"Ctrl+Foo+L", HotkeyCombo{0x4002, 0x4C}},     // unknown pieces are ignored
      {"Ctrl+F25", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Ctrl+\tL", std::nullopt},                    // only blanks are removed
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hotkey_combo(c.text), c.want) << c.text;
}

TEST(HotkeyParse, DisplayForm) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  // The display form puts modifiers in the order Ctrl, Alt, Shift, Win and drops repeats. It is
  // stricter than the parser: two keys, as in Ctrl+L+K, give nothing here, while
  // parse_hotkey_combo takes the last.
  const Case cases[] = {
      {"shift + ctrl + l", "Ctrl+Shift+L"}, {"win+shift+alt+ctrl+f9", "Ctrl+Alt+Shift+Win+F9"},
      {"end", "End"},                       {"Ctrl+Ctrl+L", "Ctrl+L"},
      {"ctrl+pageup", "Ctrl+PageUp"},       {"5", "5"},
      {"Ctrl+L+K", std::nullopt},           {"Ctrl+", std::nullopt},
      {"Ctrl+Alt", std::nullopt},           {"Ctrl+F25", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hotkey_display_form(c.text), c.want) << c.text;
}

TEST(HotkeyRegister, RefusalsHoldTheTextAsTypedAndClearTheBinding) {
  HotkeyBinding b("overlay", [] {});
  // Registration follows the strict rule of the display form, so Ctrl+L+K is refused too. With no
  // display form to show, the result repeats the raw text.
  for (const char* text : {"Ctrl+F25", "Ctrl+L+K", "Ctrl+", "Ctrl+Alt"}) {
    const auto r = hotkey_register(b, text);
    EXPECT_FALSE(r.ok) << text;
    EXPECT_EQ(r.outcome, HotkeyOutcome::NotAKey) << text;
    EXPECT_EQ(r.keys, text);
    EXPECT_EQ(r.message, "overlay: not a key " + std::string(text));
    EXPECT_FALSE(hotkey_current(b));
  }
}

TEST(HotkeyRegister, BlankTextSwitchesTheShortcutOff) {
  HotkeyBinding mira("mira", [] {});
  // Tabs and line breaks count as blank when nothing else is there, although a tab inside a
  // combination makes it unreadable.
  for (const char* text : {"", "  ", "\t\n"}) {
    const auto r = hotkey_register(mira, text);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.outcome, HotkeyOutcome::Cleared);
    EXPECT_EQ(r.message, "mira: cleared");
    EXPECT_FALSE(hotkey_current(mira));
  }
}

// The message is the application's words for the slot, the outcome and the keys.
std::string words_seen(std::string_view binding, HotkeyOutcome outcome, std::string_view keys) {
  return std::string(binding) + "|" + std::to_string(static_cast<int>(outcome)) + "|" + std::string(keys);
}

TEST(HotkeyRegister, TheMessageIsInTheApplicationsWords) {
  HotkeyBinding b("grabar", [] {});
  set_hotkey_words(words_seen);
  const auto refused = hotkey_register(b, "Ctrl+F25");
  const auto cleared = hotkey_register(b, " ");
  // Null brings the plain text back. Without it the last check here would still get words_seen's
  // format.
  set_hotkey_words(nullptr);
  EXPECT_EQ(refused.message, "grabar|" + std::to_string(static_cast<int>(HotkeyOutcome::NotAKey)) + "|Ctrl+F25");
  EXPECT_EQ(cleared.message, "grabar|" + std::to_string(static_cast<int>(HotkeyOutcome::Cleared)) + "|");
  EXPECT_EQ(hotkey_register(b, "").message, "grabar: cleared") << "the plain text again";
}

TEST(HotkeyRegister, RegistersTwiceInARowAndEachPressRunsTheCallbackOnce) {
  SKIP_WITHOUT_DESKTOP();
  std::atomic<int> presses{0};
  std::atomic<bool> on_caller_thread{false};
  const auto caller = std::this_thread::get_id();
  HotkeyBinding b("overlay", [&] {
    if (std::this_thread::get_id() == caller) on_caller_thread = true;
    ++presses;
  });
  // The second round asks for keys this binding already holds, which must succeed and not answer
  // Taken.
  for (int round = 0; round < 2; ++round) {
    const auto r = hotkey_register(b, "shift + ctrl + l");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.outcome, HotkeyOutcome::Registered);
    EXPECT_EQ(r.keys, "Ctrl+Shift+L");
    EXPECT_EQ(r.message, "overlay: registered Ctrl+Shift+L");
    EXPECT_EQ(hotkey_current(b), "Ctrl+Shift+L");
  }
  ASSERT_TRUE(hotkey_press_for_tests(b));
  EXPECT_TRUE(reaches(presses, 1));
  // `reaches` returns at the first press, so this pause gives a second, unwanted one time to show.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(presses.load(), 1) << "only the live registration answers a press";
  EXPECT_FALSE(on_caller_thread.load());

  hotkey_stop(b);
  EXPECT_EQ(hotkey_current(b), "Ctrl+Shift+L") << "a stop keeps the last display form";
  EXPECT_FALSE(hotkey_press_for_tests(b));
  EXPECT_TRUE(hotkey_register(b, "").ok);
}

TEST(HotkeyRegister, ACombinationHeldElsewhereIsRefusedUntilReleased) {
  SKIP_WITHOUT_DESKTOP();
  HotkeyBinding first("overlay", [] {});
  HotkeyBinding second("mira", [] {});
  ASSERT_TRUE(hotkey_register(first, "Ctrl+Alt+K").ok);
  const auto r = hotkey_register(second, "ctrl + alt + k");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.outcome, HotkeyOutcome::Taken);
  EXPECT_EQ(r.message, "mira: taken Ctrl+Alt+K");
  EXPECT_FALSE(hotkey_current(second));
  // A failed change leaves the shortcut without a key: the old one was stopped first.
  ASSERT_TRUE(hotkey_register(second, "Ctrl+Alt+J").ok);
  EXPECT_FALSE(hotkey_register(second, "Ctrl+Alt+K").ok);
  EXPECT_FALSE(hotkey_press_for_tests(second));

  EXPECT_TRUE(hotkey_register(first, "").ok);
  // The other binding's thread unregisters after its quit message, a moment later.
  bool taken = false;
  // Up to 150 tries, 100 ms apart, make about fifteen seconds.
  for (int i = 0; i < 150 && !taken; ++i) {
    taken = hotkey_register(second, "Ctrl+Alt+K").ok;
    if (!taken) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(taken);
  hotkey_stop(second);
}

}  // namespace
}  // namespace norvane
