// The address wait on Windows: WaitOnAddress and WakeByAddressSingle.
#include <windows.h>

#include "norvane-core/system/wakeword.h"

namespace norvane {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void wait_on_word(std::atomic<std::uint32_t>& word, std::uint32_t value) {
  WaitOnAddress(reinterpret_cast<volatile std::uint32_t*>(&word), &value, sizeof value, INFINITE);
}

void wake_word(std::atomic<std::uint32_t>& word) { WakeByAddressSingle(reinterpret_cast<std::uint32_t*>(&word)); }

}  // namespace norvane
