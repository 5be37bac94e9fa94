// The operating system's random source on Windows.
#include <windows.h>
#include <bcrypt.h>

#include "norvane-core/text/json.h"

namespace norvane {

bool os_random_bytes(void* out, size_t len) {
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(len),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace norvane
