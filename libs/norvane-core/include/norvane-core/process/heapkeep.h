// The heap's handling of freed memory: whether large blocks freed by one request stay with the
// process for the next one. Called once at the program's start; never frees or allocates itself.
#pragma once

namespace norvane {

// Large blocks (the lists of a long capture, its reply text) are taken from the heap and, once
// freed, kept for the next request instead of being handed back to the system and faulted in
// page by page again. The heap keeps at most `keep_mb` megabytes of freed memory at its top.
void keep_freed_memory(unsigned keep_mb);

}  // namespace norvane
