// The program as the start assembles it: every route of the table answers through a handler some
// module attached, and every fix button a check row can show reaches a fix of the catalogue (a
// button whose id the catalogue does not know would answer "Corrección desconocida.").
#include "api/routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "api/appcontext.h"
#include "base/app.h"
#include "base/checkfix.h"
#include "checks/checks.h"
#include "checks/checkwin.h"
#include "gamesettings/bf6cfg.h"
#include "optimize/fixes.h"
#include "shell/main.h"
#include "datadir.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

class ProgramWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    std::filesystem::create_directories(norvane::data_dir());
    app_.config = Json::object();
    build_app_records(app_);
    ASSERT_TRUE(app_.backend);
    attach_modules(app_);
  }

  norvane::testing::ScratchDir dir_;
  AppContext app_ = make_app_context();
};

TEST_F(ProgramWiring, EveryRouteOfTheTableHasItsHandler) {
  std::vector<std::string> missing;
  for (const RouteRow& row : route_table()) {
    const RouteRegistry::Entry* entry = app_.routes->find(row.method, row.path);
    if (!entry || !entry->handler)
      missing.push_back(std::string(row.method == Method::Get ? "GET " : "POST ") + std::string(row.path));
  }
  EXPECT_GT(route_table().size(), 100u);
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

// The ids a fix button can send: the entries of the check table with a fix, and the rows of the
// families' own tables as the check rows list them.
std::vector<std::string> fix_button_ids() {
  std::vector<std::string> ids;
  std::set<std::string_view> families;
  for (const CheckFix& fix : kCheckFixes) {
    if (fix.family)
      families.insert(fix.id);
    else if (fix.run != FixRun::None)
      ids.emplace_back(fix.id);
  }
  EXPECT_EQ(families, (std::set<std::string_view>{"amd_", "hwacc_", "bf6:"})) << "a new family lists its rows here";
  for (const AmdDriverSetting& setting : amd_driver_settings()) ids.emplace_back(setting.id);
  const auto& apps = windows_row_neighbours().hwacc_apps;
  EXPECT_TRUE(apps);
  if (apps)
    for (const HwaccApp& app : apps()) ids.push_back(app.id);
  for (const Bf6Rule& rule : bf6_rules()) ids.push_back("bf6:" + std::string(rule.key));
  return ids;
}

TEST_F(ProgramWiring, EveryFixButtonReachesAFixOfTheCatalogue) {
  std::vector<std::string> unknown;
  const std::vector<std::string> ids = fix_button_ids();
  for (const std::string& id : ids)
    if (!fix_known(id)) unknown.push_back(id);
  EXPECT_GT(ids.size(), 100u);
  EXPECT_TRUE(unknown.empty()) << "these buttons would answer \"Corrección desconocida.\": "
                               << ::testing::PrintToString(unknown);
  // Rows without a fix of their own stay without one.
  for (const char* id : {"tpm", "nv_capture", "hwacc_steam", "amd_profile", "nv_texq_x", "mpo"})
    EXPECT_FALSE(fix_known(id)) << id;
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
