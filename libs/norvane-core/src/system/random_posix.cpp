// The operating system's random source on Linux.
#include <sys/random.h>

#include <cerrno>

#include "norvane-core/text/json.h"

namespace norvane {

bool os_random_bytes(void* out, size_t len) {
  auto* p = static_cast<unsigned char*>(out);
  while (len > 0) {
    const ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace norvane
