// Linux has no dependable speaker tone for a desktop program: the stand-in stays silent, waits the
// tone's length the way the real call does, and says once in the log that it is a stand-in.
#include <atomic>
#include <chrono>
#include <thread>

#include "norvane-core/desktop/beep.h"
#include "norvane-core/files/datadir.h"

namespace norvane {

void platform_beep(std::uint32_t hz, std::uint32_t ms) {
  (void)hz;
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) log_line("Linux: pitido de grabación mudo (sustituto): solo se espera la duración del tono.");
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace norvane
