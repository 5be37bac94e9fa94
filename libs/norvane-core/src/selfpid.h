// The running process's own id.
#pragma once

#include <cstdint>

namespace norvane {

std::uint32_t own_process_id();

}  // namespace norvane
