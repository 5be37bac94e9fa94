#include "base/app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "api/appcontext.h"
#include "base/backend.h"
#include "base/cellcall.h"
#include "checks/checkwin.h"
#include "frames/recorder.h"
#include "gamesettings/gameanalysis.h"
#include "hardware/sysinfo.h"
#include "matches/matchhost.h"
#include "optimize/fixes.h"
#include "report/report.h"
#include "shell/backendstart.h"
#include "shell/main.h"
#include "slimming/winslim.h"
#include "slimming/wintools_profile.h"
#include "norvane-core/files/datadir.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// Cells that may stay empty after the start, with the reason; none on either target today. A cell
// listed here on one target only says which (`#ifdef` is kept out of the tests' logic).
const std::map<std::string, std::string>& cells_allowed_empty() {
  static const std::map<std::string, std::string> allowed = {};
  return allowed;
}

struct EmptyCells {
  std::vector<std::string> names;
  int seen = 0;
  template <class Struct>
  void of(const std::string& prefix, const Struct& cells) {
    cells.visit_cells([&](const char* name, const auto& cell) {
      ++seen;
      const std::string full = prefix + "." + name;
      if (!cell && !cells_allowed_empty().contains(full)) names.push_back(full);
    });
  }
};

// The start's own assembly (the records of steps 9–11 and every module attached, as the program
// runs it); then no neighbour cell, no report view and no hook may be empty.
TEST(ProgramAssembly, EveryNeighbourCellIsFilledByTheStart) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  std::filesystem::create_directories(norvane::data_dir());
  AppContext app = make_app_context();
  app.config = Json::object();
  assemble_program(app);
  ASSERT_TRUE(app.backend);
  EXPECT_EQ(empty_cell_reads(), std::vector<std::string>{}) << "no cell is called before its module attaches";

  EmptyCells empty;
  empty.of("ReviewNeighbours", review_neighbours());
  empty.of("MatchHostNeighbours", match_host_neighbours());
  empty.of("FixSeams", fix_seams());
  empty.of("NvmlAccess", wired_nvml_access());
  empty.of("ReportViews", real_report_views());
  empty.of("PlayCloseNeighbours", play_close_neighbours());
  empty.of("ProfileNeighbours", profile_neighbours());
  empty.of("RecorderNeighbours", recorder_neighbours());
  empty.of("GameSettingsNeighbours", game_settings_neighbours());
  empty.of("InventoryNeighbours", inventory_neighbours());
  empty.of("WindowsRowNeighbours", windows_row_neighbours());
  empty.of("ReportNeighbours", report_neighbours());
  if (!game_config_analyzer_wired()) empty.names.push_back("game config analyzer");
  EXPECT_EQ(empty.seen, 1 + 1 + 6 + 3 + 27 + 2 + 1 + 6 + 1 + 2 + 1 + 1) << "each struct's visitor names all of its cells";
  EXPECT_TRUE(empty.names.empty()) << ::testing::PrintToString(empty.names);
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
