// glibc hands a freed block above the mmap threshold straight back to the system and trims the
// heap's top above the trim threshold; both move with the sizes freed, so a request that builds
// and frees lists of a few megabytes faults its pages in again each time.
#include "norvane-core/process/heapkeep.h"

#include <malloc.h>

namespace norvane {

void keep_freed_memory(unsigned keep_mb) {
  const int bytes = static_cast<int>(keep_mb > 1024 ? 1024u : keep_mb) * 1024 * 1024;
  // Fixed values also stop glibc's own moving of both thresholds.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);  // glibc's largest
  mallopt(M_TRIM_THRESHOLD, bytes);
}

}  // namespace norvane
