// Where the build put the real program, for the tests that start it from a copy.
#pragma once

#include <filesystem>
#include <optional>

#include "child_process.h"
#include "datadir.h"
#include "http.h"

namespace tervalune::testing {

using norvane::testing::ChildProcess;

// The program that the build put into the program folder, beside the test's build folder.
inline std::optional<std::filesystem::path> built_program() {
  auto exe = norvane::executable_path();
  if (!exe) return std::nullopt;
#ifdef _WIN32
  const char* name = "tervalune.exe";
#else
  const char* name = "tervalune";
#endif
  auto p = exe->parent_path().parent_path().parent_path() / "program" / name;
  if (!std::filesystem::exists(p)) return std::nullopt;
  return p;
}

// A loopback port nobody listens on, with room above it (a started program moves up when its
// port is taken).
inline std::uint16_t free_port() {
  for (;;) {
    auto s = bind_http_server(0);
    const auto p = s->port();
    s->stop();
    if (p <= 65000) return p;
  }
}

}  // namespace tervalune::testing
