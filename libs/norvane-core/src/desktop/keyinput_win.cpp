// Windows: keybd_event and SystemParametersInfoW.
#include <windows.h>

#include "norvane-core/desktop/keyinput.h"

namespace norvane {

void InputSystem::key_event(std::uint8_t vk, bool up) { keybd_event(vk, 0, up ? KEYEVENTF_KEYUP : 0, 0); }

bool InputSystem::set_mouse_params(int threshold1, int threshold2, int acceleration) {
  int params[3] = {threshold1, threshold2, acceleration};
  // SPI_SETMOUSE reads the three values in this order. SPIF_SENDCHANGE announces the change to
  // other windows; without SPIF_UPDATEINIFILE it is not saved to the user profile.
  return SystemParametersInfoW(SPI_SETMOUSE, 0, params, SPIF_SENDCHANGE) != 0;
}

std::vector<std::string> recorded_input_calls() { return {}; }

}  // namespace norvane
