// Linux has no desktop input the program may send to: a stand-in records each call.
#include <cstdio>
#include <mutex>

#include "norvane-core/desktop/keyinput.h"
#include "norvane-core/files/datadir.h"

namespace norvane {
namespace {

struct Recorded {
  std::mutex lock;
  std::vector<std::string> calls;
};

Recorded& recorded() {
  static Recorded r;
  return r;
}

void record(std::string line) {
  static std::once_flag once;
  // Logged once per process, before the lock on the list is taken.
  std::call_once(once, [] { log_line("Linux: las teclas y el ratón se registran en un sustituto, no se envían."); });
  std::lock_guard g(recorded().lock);
  recorded().calls.push_back(std::move(line));
}

}  // namespace

void InputSystem::key_event(std::uint8_t vk, bool up) {
  char line[32];
  // Key 0x41 released is recorded as "key 0x41 up".
  std::snprintf(line, sizeof line, "key 0x%02X %s", static_cast<unsigned>(vk), up ? "up" : "down");
  record(line);
}

bool InputSystem::set_mouse_params(int threshold1, int threshold2, int acceleration) {
  // Values 6, 10 and 1 are recorded as "mouse 6 10 1".
  record("mouse " + std::to_string(threshold1) + " " + std::to_string(threshold2) + " " + std::to_string(acceleration));
  return true;
}

// Returns a copy made under the lock, so later calls do not change the caller's list.
std::vector<std::string> recorded_input_calls() {
  std::lock_guard g(recorded().lock);
  return recorded().calls;
}

}  // namespace norvane
