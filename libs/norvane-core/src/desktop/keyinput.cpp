// The input seam; the calls themselves are implemented once per target.
#include "norvane-core/desktop/keyinput.h"

#include <atomic>

namespace norvane {
namespace {
std::atomic<InputSystem*> g_fake{nullptr};
}  // namespace

InputSystem& input_system() {
  static InputSystem real;
  if (InputSystem* f = g_fake.load()) return *f;
  return real;
}

void set_input_system_for_tests(InputSystem* fake) { g_fake = fake; }

void send_key_event(std::uint8_t vk, bool up) { input_system().key_event(vk, up); }

bool set_mouse_params(int threshold1, int threshold2, int acceleration) {
  return input_system().set_mouse_params(threshold1, threshold2, acceleration);
}

}  // namespace norvane
