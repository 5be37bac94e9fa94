// The tone through the system's Beep, which returns when the tone has played.
#include <windows.h>

#include "norvane-core/desktop/beep.h"

namespace norvane {

void platform_beep(std::uint32_t hz, std::uint32_t ms) { Beep(hz, ms); }

}  // namespace norvane
