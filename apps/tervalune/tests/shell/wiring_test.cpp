// The program as the start assembles it: every route of the table answers through a handler some
// module attached, and every fix button a check row can show reaches a fix of the catalogue (a
// button whose id the catalogue does not know would answer "Corrección desconocida.").
#include "api/routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/appcontext.h"
#include "api/http.h"
#include "base/app.h"
#include "base/checkfix.h"
#include "checks/checks.h"
#include "checks/checkwin.h"
#include "devices/padtest.h"
#include "gamesettings/bf6cfg.h"
#include "optimize/fixes.h"
#include "shell/main.h"
#include "norvane-core/files/datadir.h"
#include "http_support.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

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

// Every file of the data folder with its bytes.
std::map<std::string, std::string> data_folder() {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(norvane::data_dir()))
    if (e.is_regular_file())
      files[norvane::path_to_utf8(e.path())] = norvane::read_file_bytes(e.path()).value_or("");
  return files;
}

// Each route that stores an id or a name from its body refuses one longer than the limit (400, a
// message, the data folder as it was) before its handler runs, and still takes one of the limit.
TEST_F(ProgramWiring, EveryIdOrNameARouteStoresHasALimit) {
  publish_pad_state(make_pad_state(app_.engine));
  const auto ctx = testing::make_context();
  ctx->routes = app_.routes;
  ctx->engine_shared = app_.engine;
  const std::string over(kMaxStoredTextChars + 1, 'x'), limit(kMaxStoredTextChars - 2, 'y');
  const std::string wide = std::string(kMaxStoredTextChars - 1, 'z') + "ñ";  // 200 characters, 201 bytes
  const Json array_of_texts(std::vector<std::string>(20, over));
  struct Case {
    const char* path;
    Json too_long;
    Json within;            // answered by the handler
    const char* file;       // where the handler keeps what it stored, "" when nothing is kept
    std::string stored;     // the text that file then holds
  };
  const Case cases[] = {
      {"/api/checks/ignore", {{"id", over}, {"on", true}}, {{"id", limit}, {"on", true}}, "optimizacion.json", limit},
      {"/api/checks/ignore", {{"id", over + "ñ"}}, {{"id", wide}}, "optimizacion.json", wide},
      {"/api/home/dismiss", {{"kind", over}, {"key", "591.44"}}, {{"kind", limit}, {"key", "591.44"}}, "optimizacion.json", limit},
      {"/api/home/dismiss", {{"kind", "driver"}, {"key", over}}, {{"kind", "driver"}, {"key", limit}}, "optimizacion.json", limit},
      {"/api/home/dismiss", {{"kind", "driver"}, {"key", array_of_texts}}, {{"kind", "game"}, {"key", 1}}, "optimizacion.json", "game"},
      {"/api/panel", {{"name", over}, {"type", "ips"}}, {{"name", limit}, {"type", "ips"}}, "ajustes.json", limit},
      {"/api/pad/select", {{"key", over}}, {{"key", limit}}, "control.json", limit},
      {"/api/pad/test", {{"key", over}}, {{"key", "XInput:045e:02ea:1"}}, "", ""},
      {"/api/playapps", {{"action", "add"}, {"exe", "tool.exe"}, {"name", over}},
       {{"action", "add"}, {"exe", "tool.exe"}, {"name", limit}}, "apps_modo_juego.json", limit},
      {"/api/playapps", {{"action", "add"}, {"exe", "other.exe"}, {"group", over}},
       {{"action", "add"}, {"exe", "other.exe"}, {"name", "Other"}}, "apps_modo_juego.json", "Other"},
      {"/api/playapps", {{"action", "add"}, {"exe", over + ".exe"}}, {{"action", "add"}, {"exe", "third.exe"}},
       "apps_modo_juego.json", "third.exe"},
  };
  std::set<std::string> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + norvane::first_chars(norvane::dump_compact(c.too_long), 60));
    covered.insert(c.path);
    const auto before = data_folder();
    const HttpReply refused = handle_request(testing::post(c.path, norvane::dump_compact(c.too_long)), *ctx);
    EXPECT_EQ(refused.status, 400u);
    const Json reply = testing::body_json(refused);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_TRUE(norvane::json_str(reply, "msg").ends_with(
        "es demasiado largo (más de 200 caracteres): no se ha cambiado nada."))
        << reply;
    EXPECT_EQ(data_folder(), before) << "a refused request changes nothing";

    const HttpReply taken = handle_request(testing::post(c.path, norvane::dump_compact(c.within)), *ctx);
    EXPECT_EQ(taken.status, 200u) << reply_bytes(taken);
    if (*c.file) {
      EXPECT_NE(norvane::read_file_bytes(norvane::data_dir() / c.file).value_or("").find(c.stored), std::string::npos)
          << c.file;
    }
  }
  // Every route of the table that stores such texts is in the cases.
  std::set<std::string> listed;
  for (const RouteRow& row : route_table())
    if (!row.stored_texts.empty()) listed.insert(std::string(row.path));
  EXPECT_EQ(covered, listed);
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
