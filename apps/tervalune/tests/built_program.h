// Where the build put the real program, for the tests that start it from a copy.
#pragma once

#include <filesystem>
#include <optional>

#include "child_process.h"
#include "datadir.h"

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

}  // namespace tervalune::testing
