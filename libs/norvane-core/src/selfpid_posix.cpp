/*
 * Gives the running process's id by asking getpid on each call.
 */
#include "selfpid.h"

#include <unistd.h>

namespace norvane {

std::uint32_t own_process_id() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace norvane
