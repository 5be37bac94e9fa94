// The Windows heap keeps freed blocks for the process already (it decommits only well above the
// sizes a request frees): nothing to set.
#include "norvane-core/process/heapkeep.h"

namespace norvane {

void keep_freed_memory(unsigned) {}

}  // namespace norvane
