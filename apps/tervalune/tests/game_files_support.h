// A scratch machine for the tests that search the game's settings files: the variables the search
// reads are unset (and put back afterwards), the program folder (and with it the registry
// stand-in) is scratch, and the process list is the test's fake. And Battlefield 6's files where a
// test put them.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gamesettings/bf6cfg.h"
#include "gamesettings/gameconfig.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/text.h"
#include "test_support.h"

namespace tervalune::testing {

class ScratchGameMachine {
 public:
  explicit ScratchGameMachine(norvane::ProcessSystem& processes) {
    for (const char* name : kVariables) {
      saved_.emplace_back(name, norvane::env_var(name));
      norvane::testing::set_env(name, nullptr);
    }
    norvane::set_app_dir_for_tests(dir_.path() / "program");
    norvane::set_process_system_for_tests(&processes);
    root_ = norvane::path_to_utf8(dir_.path());
  }
  ~ScratchGameMachine() {
    for (const auto& [name, value] : saved_) norvane::testing::set_env(name.c_str(), value ? value->c_str() : nullptr);
  }
  ScratchGameMachine(const ScratchGameMachine&) = delete;
  ScratchGameMachine& operator=(const ScratchGameMachine&) = delete;

  // The scratch folder as a path text.
  const std::string& root() const { return root_; }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  static constexpr const char* kVariables[] = {"LOCALAPPDATA", "OneDrive",  "OneDriveConsumer", "OneDriveCommercial",
                                               "USERPROFILE",  "HOMEDRIVE", "HOMEPATH"};
  norvane::testing::ScratchDir dir_;
  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A file with its last write `secs` after 2024-01-01 (whole seconds: the C runtime of Windows sets
// no finer times), and its path.
inline std::string make_game_file(const std::string& folder, const std::string& name, int secs,
                                  const std::string& bytes) {
  const std::string path = join_path(folder, name);
  norvane::testing::write_file(norvane::native_path(path), bytes);
  using namespace std::chrono;
  const sys_time<seconds> t{seconds(1'704'067'200 + secs)};
  std::filesystem::last_write_time(norvane::native_path(path), file_clock::from_sys(t));
  return path;
}

// Battlefield 6's files where a test puts them: the profile file and install folders it names,
// each read from the disk.
struct Bf6FilesOnDisk final : Bf6Files {
  std::optional<std::string> profile;
  std::vector<std::string> installs;
  std::optional<std::string> profsave_file() override { return profile; }
  std::vector<std::string> install_folders() override { return installs; }
  std::expected<std::string, std::string> read_text(const std::string& path) override {
    if (auto bytes = norvane::read_file_bytes(norvane::path_from_utf8(path))) return *bytes;
    return std::unexpected(std::string("no existe"));
  }
};

}  // namespace tervalune::testing
