// The stand-in program that tests start for real (tests/stand_in/stand_in.cpp): where the build
// put it, and the record it leaves beside itself.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"

namespace norvane::testing {

inline std::optional<std::filesystem::path> stand_in_program() {
  auto exe = executable_path();
  if (!exe) return std::nullopt;
  auto p = exe->parent_path().parent_path().parent_path() / "test-helpers" /
           executable_file_name("tervalune_stand_in");
  if (!std::filesystem::exists(p)) return std::nullopt;
  return p;
}

struct StandInRecord {
  std::string working_dir;  // with "/" separators
  std::vector<std::string> args;
};

// The record the stand-in copy in `folder` wrote, once it is there (waiting at most `limit`).
// The stand-in renames a finished file into place, but for a moment after the rename its handle may
// still hold the file open for deletion, and on Windows an open for reading fails then: such a read
// is tried again.
inline std::optional<StandInRecord> wait_for_stand_in_record(const std::filesystem::path& folder,
                                                             std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const auto file = folder / "stand_in_record.txt";
  for (;;) {
    if (std::filesystem::exists(file)) {
      std::ifstream in(file, std::ios::binary);
      StandInRecord r;
      if (in && std::getline(in, r.working_dir)) {
        for (std::string line; std::getline(in, line);) r.args.push_back(line);
        return r;
      }
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace norvane::testing
