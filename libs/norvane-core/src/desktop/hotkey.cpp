// What the global hotkeys share on every target: the grammar of a combination, its display form,
// the registration protocol with its registration thread and the outcome it answers.
#include "norvane-core/desktop/hotkey.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "norvane-core/text/unicode.h"

namespace norvane {

// The state one registration thread shares with the call that started it.
struct HotkeyRegistration {
  // Pending lasts until the thread reports. An abandoned registration stays Pending for good,
  // since its thread quits without publishing Registered.
  enum class State { Pending, Registered, Failed };
  std::mutex m;
  std::condition_variable cv;
  State state = State::Pending;
  // Meaningful only once state is Registered; both are written under m.
  std::uint32_t thread_id = 0;
  bool abandoned = false;  // the caller stopped waiting: a late success unregisters at once
  bool released = false;   // the combination is free again (or was never taken)
};

namespace {

// One budget for a whole hotkey_register call, covering the wait for the old thread and the wait
// for the new one.
std::atomic<std::chrono::milliseconds> register_wait{std::chrono::seconds(2)};
// While this is null, messages come from plain_words.
std::atomic<HotkeyWords> g_words{nullptr};

// A binding named "rec" registered as "Ctrl+F9" gives "rec: registered Ctrl+F9"; with empty keys
// the text ends after the outcome.
std::string plain_words(std::string_view binding, HotkeyOutcome outcome, std::string_view keys) {
  const char* what = "taken";
  switch (outcome) {
    case HotkeyOutcome::Cleared: what = "cleared"; break;
    case HotkeyOutcome::Registered: what = "registered"; break;
    case HotkeyOutcome::NotAKey: what = "not a key"; break;
    case HotkeyOutcome::Taken: break;
  }
  std::string out(binding);
  out += ": ";
  out += what;
  if (!keys.empty()) {
    out += ' ';
    out += keys;
  }
  return out;
}

HotkeyResult outcome_of(const HotkeyBinding& binding, HotkeyOutcome outcome, std::string keys) {
  const HotkeyWords words = g_words.load();
  HotkeyResult r;
  r.ok = outcome == HotkeyOutcome::Cleared || outcome == HotkeyOutcome::Registered;
  r.message = words ? words(binding.name, outcome, keys) : plain_words(binding.name, outcome, keys);
  r.outcome = outcome;
  // Moved only now, because the message above is built from keys.
  r.keys = std::move(keys);
  return r;
}

struct NamedKey {
  // Compared with text that upper_without_spaces has already treated, so an entry must be upper
  // case and free of spaces: "Page Up" arrives as "PAGEUP".
  std::string_view piece;
  std::uint32_t key;
  std::string_view display;
};
constexpr NamedKey kNamedKeys[] = {
    {"END", 0x23, "End"},           {"HOME", 0x24, "Home"},         {"PAUSE", 0x13, "Pause"},
    {"INSERT", 0x2D, "Insert"},     {"PAGEUP", 0x21, "PageUp"},     {"PAGEDOWN", 0x22, "PageDown"},
    {"SCROLLLOCK", 0x91, "ScrollLock"},
};

struct Modifier {
  std::string_view piece;
  std::uint32_t bit;
  std::string_view display;
};
// In the order of the display form.
constexpr Modifier kModifiers[] = {
    {"CTRL", kModCtrl, "Ctrl"}, {"ALT", kModAlt, "Alt"}, {"SHIFT", kModShift, "Shift"}, {"WIN", kModWin, "Win"}};

// Unicode upper case with every U+0020 removed (other white space stays).
std::string upper_without_spaces(std::string_view text) {
  std::u32string out;
  for (char32_t c : utf8_to_u32(text)) {
    if (c == U' ') continue;
    out += uni_to_upper(c);
  }
  return u32_to_utf8(out);
}

// Keeps empty pieces, which the callers skip: "CTRL++A" gives "CTRL", "" and "A". Empty text gives
// one empty piece.
std::vector<std::string> split_plus(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto plus = text.find('+', start);
    pieces.push_back(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) return pieces;
    start = plus + 1;
  }
}

const Modifier* modifier_of(std::string_view piece) {
  for (const auto& m : kModifiers)
    if (m.piece == piece) return &m;
  return nullptr;
}

// Function keys run from F1 to F24: "F12" gives 0x6F + 12 = 0x7B, while "F25" matches nothing. A
// lone "F" is too short for this branch and is taken as a letter below.
std::optional<std::uint32_t> key_of(std::string_view piece) {
  if (piece.size() >= 2 && piece[0] == 'F') {
    const std::string_view digits = piece.substr(1);
    // At most three digits are accepted, so a long run of digits cannot wrap n round into the
    // valid range.
    bool all_digits = digits.size() <= 3;
    unsigned n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') all_digits = false;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (all_digits && n >= 1 && n <= 24) return 0x6F + n;
  }
  if (piece.size() == 1) {
    const char c = piece[0];
    // The virtual-key codes of letters and digits equal their ASCII codes, so 'A' is 0x41.
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<std::uint32_t>(c);
  }
  for (const auto& k : kNamedKeys)
    if (k.piece == piece) return k.key;
  return std::nullopt;
}

// Registers, waits and unregisters on one thread, because the platform ties a hotkey to the thread
// that registered it. Holding reg by shared pointer keeps the state alive after the starting call
// has returned.
void hotkey_thread(HotkeyCombo combo, std::function<void()> callback, std::shared_ptr<HotkeyRegistration> reg) {
  const bool registered = platform_hotkey_register(combo);
  bool quit_now;
  {
    // Reading abandoned and publishing Registered under one lock leaves no gap: either the caller
    // sees the success, or this thread sees that the caller has given up.
    std::lock_guard l(reg->m);
    if (!registered) {
      reg->state = HotkeyRegistration::State::Failed;
      reg->released = true;
      reg->cv.notify_all();
      return;
    }
    // A registration whose caller gave up waiting quits at once, so the combination does not
    // stay taken by a thread nobody can stop.
    quit_now = reg->abandoned;
    if (!quit_now) {
      reg->state = HotkeyRegistration::State::Registered;
      reg->thread_id = platform_hotkey_thread_id();
      reg->cv.notify_all();
    }
  }
  // Each press runs the callback on a thread of its own, so a slow callback holds up neither the
  // next press nor the quit message. Two runs may therefore overlap.
  if (!quit_now) {
    while (platform_hotkey_wait() == HotkeyMessage::Press) std::thread(callback).detach();
  }
  platform_hotkey_unregister(combo);
  std::lock_guard l(reg->m);
  // Set only after the unregister call, since hotkey_register takes it to mean that the
  // combination can be registered again.
  reg->released = true;
  reg->cv.notify_all();
}

}  // namespace

// Lenient: unknown pieces are skipped and the last key wins, so "Ctrl+A+B" yields B with Ctrl.
// hotkey_display_form is the strict check.
std::optional<HotkeyCombo> parse_hotkey_combo(std::string_view text) {
  HotkeyCombo combo{kModNoRepeat, 0};
  bool have_key = false;
  for (const auto& piece : split_plus(upper_without_spaces(text))) {
    if (piece.empty()) continue;
    if (const Modifier* m = modifier_of(piece)) {
      combo.modifiers |= m->bit;
    } else if (auto key = key_of(piece)) {
      combo.key = *key;
      have_key = true;
    }
  }
  if (!have_key) return std::nullopt;
  return combo;
}

// Puts the modifiers in table order and folds repeated ones: "shift + ctrl + page up" becomes
// "Ctrl+Shift+PageUp". A key without modifiers is accepted.
std::optional<std::string> hotkey_display_form(std::string_view text) {
  const auto pieces = split_plus(upper_without_spaces(text));
  std::vector<std::string> keys;
  std::uint32_t mods = 0;
  for (const auto& p : pieces) {
    if (p.empty()) continue;
    if (const Modifier* m = modifier_of(p)) {
      mods |= m->bit;
    } else {
      keys.push_back(p);
    }
  }
  // Exactly one piece may be something other than a modifier; the parse then tells whether that
  // piece is a known key.
  if (keys.size() != 1 || !parse_hotkey_combo(text)) return std::nullopt;
  std::string out;
  for (const auto& m : kModifiers)
    if (mods & m.bit) out += std::string(m.display) + "+";
  std::string key = keys[0];
  for (const auto& k : kNamedKeys)
    if (k.piece == key) key = k.display;
  return out + key;
}

// Only posts the quit message; the thread unregisters later by itself. Clearing active under the
// lock makes a second call do nothing, and current keeps its value.
void hotkey_stop(HotkeyBinding& binding) {
  bool was_active;
  std::uint32_t tid;
  {
    std::lock_guard l(binding.lock);
    was_active = binding.active;
    tid = binding.thread_id;
    binding.active = false;
  }
  if (was_active) platform_hotkey_post_quit(tid);
}

HotkeyResult hotkey_register(HotkeyBinding& binding, std::string_view text) {
  // Fixed once at the start, so time spent on the old thread shortens the wait for the new one.
  const auto deadline = std::chrono::steady_clock::now() + register_wait.load();
  hotkey_stop(binding);
  auto clear = [&binding] {
    std::lock_guard l(binding.lock);
    binding.current.reset();
  };

  bool blank = true;
  for (char32_t c : utf8_to_u32(text))
    if (!uni_is_white_space(c)) blank = false;
  // Empty or all-white-space text is a request to remove the hotkey and counts as success.
  if (blank) {
    clear();
    return outcome_of(binding, HotkeyOutcome::Cleared, "");
  }
  const auto display = hotkey_display_form(text);
  if (!display) {
    clear();
    return outcome_of(binding, HotkeyOutcome::NotAKey, std::string(text));
  }
  // The dereference holds because every display form parses again: its names turn back into the
  // same pieces once upper-cased.
  const HotkeyCombo combo = *parse_hotkey_combo(*display);

  // The previous registration thread unregisters after its quit message; waiting for it keeps a
  // registration of the same combination from colliding with the binding's own old one.
  std::shared_ptr<HotkeyRegistration> old;
  {
    std::lock_guard l(binding.lock);
    old = binding.registration;
  }
  if (old) {
    std::unique_lock l(old->m);
    // A registration that failed is already marked released and costs no wait. If the deadline
    // passes first, the new registration is tried all the same.
    old->cv.wait_until(l, deadline, [&] { return old->released; });
  }

  auto reg = std::make_shared<HotkeyRegistration>();
  {
    std::lock_guard l(binding.lock);
    binding.registration = reg;
  }
  std::thread(hotkey_thread, combo, binding.callback, reg).detach();

  std::unique_lock l(reg->m);
  // The predicate is checked even when the deadline has already passed, so an answer that is
  // already there is still used.
  reg->cv.wait_until(l, deadline, [&] { return reg->state != HotkeyRegistration::State::Pending; });
  if (reg->state == HotkeyRegistration::State::Registered) {
    const std::uint32_t tid = reg->thread_id;
    // Let go before binding.lock is taken, so this function never holds both locks at once.
    l.unlock();
    std::lock_guard b(binding.lock);
    binding.current = *display;
    binding.active = true;
    binding.thread_id = tid;
    // The message is built with binding.lock still held, so a HotkeyWords function must not ask
    // for the same binding's state.
    return outcome_of(binding, HotkeyOutcome::Registered, *display);
  }
  // Set under the same lock as the state check; a thread that succeeds later finds it and
  // unregisters. A refusal and a timeout both answer Taken.
  if (reg->state == HotkeyRegistration::State::Pending) reg->abandoned = true;
  l.unlock();
  clear();
  return outcome_of(binding, HotkeyOutcome::Taken, *display);
}

void set_hotkey_words(HotkeyWords words) { g_words.store(words); }

std::optional<std::string> hotkey_current(HotkeyBinding& binding) {
  std::lock_guard l(binding.lock);
  return binding.current;
}

void set_hotkey_register_wait_for_tests(std::chrono::milliseconds wait) { register_wait = wait; }

// Posts to the registration thread, so the press takes the same path through platform_hotkey_wait
// as a real one.
bool hotkey_press_for_tests(HotkeyBinding& binding) {
  std::uint32_t tid;
  {
    std::lock_guard l(binding.lock);
    if (!binding.active) return false;
    tid = binding.thread_id;
  }
  return platform_hotkey_post_press(tid);
}

}  // namespace norvane
