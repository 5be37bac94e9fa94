// Input sent to the desktop on the player's behalf: single key presses and releases (the
// overlay hotkeys of graphics-driver tools), and the pointer-acceleration parameters of the
// running session. Called by the fixes. On Windows the real calls; elsewhere a stand-in that
// records each call and says once in the log that it is one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvane {

// Virtual-key codes used by the program.
inline constexpr std::uint8_t kVkShift = 0x10, kVkMenu = 0x12, kVkF9 = 0x78, kVkF10 = 0x79;

struct InputSystem {
  virtual ~InputSystem() = default;
  // One key down (`up` false) or up, no scan code, no extra data.
  virtual void key_event(std::uint8_t vk, bool up);
  // Pointer thresholds and acceleration for the running session, sent to every window; true
  // when the system took them.
  virtual bool set_mouse_params(int threshold1, int threshold2, int acceleration);
};
InputSystem& input_system();
void set_input_system_for_tests(InputSystem* fake);  // nullptr restores the real one

void send_key_event(std::uint8_t vk, bool up);
bool set_mouse_params(int threshold1, int threshold2, int acceleration);

// What the stand-in recorded, one line per call ("key 0x12 down", "mouse 0 0 0"); always empty
// where the real calls run.
std::vector<std::string> recorded_input_calls();

}  // namespace norvane
