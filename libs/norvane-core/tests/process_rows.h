// A row of a test's process list: id, executable name and parent.
#pragma once

#include <cstdint>
#include <string>

#include "norvane-core/process/processes.h"

namespace norvane::testing {

inline ProcessInfo proc(std::uint32_t pid, std::string name, std::uint32_t parent = 0) {
  ProcessInfo p;
  p.pid = pid;
  p.name = std::move(name);
  p.parent_pid = parent;
  return p;
}

}  // namespace norvane::testing
