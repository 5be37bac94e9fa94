// The stand-in PresentMon the build makes, for the frame-capture tests: its path, its place as the
// vouched helper of a program folder of the test's own, and a control file in a scratch folder of
// its own, named by the stand-in's variable for the life of the object.
#pragma once

#include <filesystem>

#include "norvane-core/files/datadir.h"
#include "norvane-core/text/json.h"
#include "release_support.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune::testing {

inline std::filesystem::path standin_exe() { return norvane::path_from_utf8(TERVALUNE_PM_STANDIN_EXE); }

// The stand-in as the PresentMon of a program folder of the test's own, as the program finds its
// helper: `folder` becomes the program folder (norvane::app_dir, its data/ the data folder),
// tools/presentmon.exe there is the build's stand-in (a second name of it where both sit on one
// disk, else a copy), and the release's list vouches for it, so that the gate lets a test run as
// root, which is elevated, start it. Gives its path.
inline std::filesystem::path vouched_standin(const std::filesystem::path& folder) {
  const std::filesystem::path helper = folder / "tools" / "presentmon.exe";
  std::error_code ec;
  std::filesystem::create_directories(helper.parent_path(), ec);
  if (!std::filesystem::exists(helper, ec)) {
    std::filesystem::create_hard_link(standin_exe(), helper, ec);
    if (ec) std::filesystem::copy_file(standin_exe(), helper);
  }
  norvane::set_app_dir_for_tests(folder);
  vouch_for(folder, {"tools/presentmon.exe"});
  return helper;
}

// The scratch folder is also the program folder of the test, with the stand-in as its vouched
// helper (vouched_standin): `exe()` is what the program would start.
struct StandIn {
  norvane::testing::ScratchDir dir;
  explicit StandIn(const norvane::Json& control) {
    norvane::testing::write_file(dir.path() / "control.json", norvane::dump_compact(control));
    norvane::testing::set_env("TERVALUNE_PM_STANDIN", norvane::path_to_utf8(dir.path() / "control.json").c_str());
    vouched_standin(dir.path());
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn() { norvane::testing::set_env("TERVALUNE_PM_STANDIN", nullptr); }
  std::filesystem::path log() const { return dir.path() / "presentmon.log"; }
  std::filesystem::path exe() const { return dir.path() / "tools" / "presentmon.exe"; }
};

}  // namespace tervalune::testing
