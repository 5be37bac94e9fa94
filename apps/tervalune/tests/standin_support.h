// The stand-in PresentMon the build makes, for the frame-capture tests: its path, and a control
// file in a scratch folder of its own, named by the stand-in's variable for the life of the object.
#pragma once

#include <filesystem>

#include "norvane-core/text/json.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune::testing {

inline std::filesystem::path standin_exe() { return norvane::path_from_utf8(TERVALUNE_PM_STANDIN_EXE); }

struct StandIn {
  norvane::testing::ScratchDir dir;
  explicit StandIn(const norvane::Json& control) {
    norvane::testing::write_file(dir.path() / "control.json", norvane::dump_compact(control));
    norvane::testing::set_env("TERVALUNE_PM_STANDIN", norvane::path_to_utf8(dir.path() / "control.json").c_str());
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn() { norvane::testing::set_env("TERVALUNE_PM_STANDIN", nullptr); }
  std::filesystem::path log() const { return dir.path() / "presentmon.log"; }
};

}  // namespace tervalune::testing
