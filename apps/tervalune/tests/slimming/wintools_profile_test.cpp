// The settings profile: the export of a fresh and of a filled data folder, the import's refusals,
// sections, backup folders (one per import, also within one second), and the running program's
// copies taking the imported files so a later save keeps them.
#include "slimming/wintools_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "api/appcontext.h"
#include "api/http.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/settings.h"
#include "optimize/optimize.h"
#include "session/playapps.h"
#include "shell/main.h"
#include "slimming/slimstore.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"
#include "http_support.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// These modules keep state for the whole process, so without the reset a test could see documents
// loaded from the data folder of an earlier one.
const bool kModuleReset = norvane::testing::register_test_reset([] {
  slim_store_reset_for_tests();
  play_apps_reset_for_tests();
  wintools_profile_reset_for_tests();
});

class WinToolsProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is set before the stores are reset, so whatever they load next comes from the
    // scratch folder.
    norvane::set_app_dir_for_tests(scratch_.path());
    slim_store_reset_for_tests();
    play_apps_reset_for_tests();
    // The fraction is there to show that export times and backup names use whole seconds.
    clock_->set_unix(1700000000.75);
    // Stays empty if the variable was not set, in which case TearDown removes it again instead of
    // leaving an empty text.
    computer_ = norvane::env_var("COMPUTERNAME");
    norvane::testing::set_env("COMPUTERNAME", "ESCRITORIO-7");
  }
  // Windows has the name set for every program: it is given back as it was.
  void TearDown() override { norvane::testing::set_env("COMPUTERNAME", computer_ ? computer_->c_str() : nullptr); }
  static fs::path data(const char* name) { return norvane::data_dir() / name; }
  static void write(const char* name, const std::string& text) { norvane::testing::write_file(data(name), text); }
  // An absent or unreadable file becomes the text "missing", which differs from every document
  // expected here, so a comparison fails clearly instead of throwing.
  static Json read(const fs::path& p) { return norvane::read_json_file(p).value_or(Json("missing")); }
  norvane::testing::ScratchDir scratch_;
  norvane::testing::ScopedFakeClock clock_;
  std::optional<std::string> computer_;
};

TEST_F(WinToolsProfile, ExportOfAFreshFolder) {
  const Json bundle = export_settings_profile();
  // Absent files export as empty objects, but the slimming preferences are filled with their
  // defaults. The time 1700000000.75 is exported as 1700000000.
  EXPECT_EQ(norvane::dump_compact(bundle),
            std::string(R"({"ok":true,"format":"tervalune_profile","schema":1,"app_version":")") + kVersion +
                R"(","pc":"ESCRITORIO-7","exported_at":1700000000,"data":{"ajustes":{},"playapps":{},"optimizacion":{},)"
                R"("slim_prefs":{"uses":{},"pause_on":true,"pause_mode":"standard","close_on":true}}})");
  norvane::testing::set_env("COMPUTERNAME", nullptr);
  // Without a computer name the export uses the fixed text "PC".
  EXPECT_EQ(export_settings_profile()["pc"], "PC");
}

TEST_F(WinToolsProfile, ExportCarriesTheFilesAsTheyAre) {
  write("ajustes.json", R"({"crosshair":{"size":4},"lang":"es"})");
  // A valid document is exported whatever its type, here an array where a fresh folder gives an
  // object.
  write("apps_modo_juego.json", "[1, 2]");
  // A file that does not parse is exported as an empty object and does not make the export fail.
  write("optimizacion.json", "{broken");
  write("windows_ligero.json", R"({"uses":["printer"],"pause_on":"yes","close_on":false,"backup":{"a":1}})");
  const Json d = export_settings_profile()["data"];
  EXPECT_EQ(d["ajustes"], norvane::parse_json_text(R"({"crosshair":{"size":4},"lang":"es"})"));
  EXPECT_EQ(d["playapps"], Json::array({1, 2}));
  EXPECT_EQ(d["optimizacion"], Json::object());
  // Stored preferences are copied without a type check, so "yes" stays a text. The missing
  // pause_mode gets its default, and the backup is left out because it is not a preference.
  EXPECT_EQ(norvane::dump_compact(d["slim_prefs"]), R"({"uses":["printer"],"pause_on":"yes","pause_mode":"standard","close_on":false})");
}

TEST_F(WinToolsProfile, ImportOfTheFreshExportAndItsWrappedForm) {
  const Json bundle = export_settings_profile();
  // The import accepts the bundle itself or the same bundle under "profile".
  for (const Json& body : {bundle, Json{{"profile", bundle}}}) {
    const Json r = import_settings_profile(body, false);
    ASSERT_EQ(r["ok"], true) << r;
    // Two of the four sections are restored: the fresh export has empty documents for the apps and
    // the optimization, and these are skipped. Empty settings do count as a section.
    EXPECT_EQ(r["restored"], Json::array({"Preferencias, mira y overlay", "«Lo que sí usas» y modo de pausa"}));
    EXPECT_TRUE(fs::is_directory(norvane::path_from_utf8(r["backup_dir"].get<std::string>())));
  }
  EXPECT_EQ(read(data("ajustes.json")), Json::object());
  EXPECT_EQ(norvane::dump_compact(read(data("windows_ligero.json"))),
            R"({"uses":{},"pause_on":true,"pause_mode":"standard","close_on":true})");
  // A skipped section must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(data("apps_modo_juego.json")));
  EXPECT_FALSE(fs::exists(data("optimizacion.json")));
  const Json r = import_settings_profile(bundle, false);
  // This is the third import at the same frozen second, so its backup folder ends in _3.
  EXPECT_EQ(r["msg"], "Perfil importado (Preferencias, mira y overlay, «Lo que sí usas» y modo de pausa). Se guardó un "
                      "respaldo automático en data\\respaldo_perfil_1700000000_3. Reinicia Tervalune para recargar todos "
                      "los módulos.");
}

TEST_F(WinToolsProfile, Refusals) {
  // Valid sections, so that in the cases using them the format or the running game is the only
  // reason to refuse.
  const Json sections = Json{{"ajustes", Json::object()}};
  struct Case {
    const char* name;
    Json body;
    bool game;
    const char* msg;
    // Tells whether a backup folder exists afterwards. The cases share one data folder, so the one
    // that creates a backup has to stay last; placed earlier, it would make the following checks
    // fail.
    bool backup;
  } cases[] = {
      {"the game runs", Json{{"format", "tervalune_profile"}, {"data", sections}}, true,
       "Cierra el juego antes de importar un perfil de configuración.", false},
      {"letter case of the format", Json{{"format", "Tervalune_profile"}, {"data", sections}}, false,
       "El archivo no es un perfil válido de Tervalune (falta format = tervalune_profile).", false},
      {"no format", Json{{"data", sections}}, false,
       "El archivo no es un perfil válido de Tervalune (falta format = tervalune_profile).", false},
      {"a profile that is not an object", Json{{"profile", "x"}, {"format", "tervalune_profile"}, {"data", sections}}, false,
       "El archivo no es un perfil válido de Tervalune (falta format = tervalune_profile).", false},
      {"data not an object", Json{{"format", "tervalune_profile"}, {"data", Json::array()}}, false,
       "El archivo de perfil no contiene la sección 'data'.", false},
      {"nothing to write, after the backup", Json{{"format", "tervalune_profile"}, {"data", Json::object()}}, false,
       "El perfil no contenía secciones para importar.", true},
  };
  for (const auto& c : cases) {
    const Json r = import_settings_profile(c.body, c.game);
    // A refusal holds ok and msg and nothing else, so even the last case does not name its backup
    // folder.
    EXPECT_EQ(norvane::dump_compact(r), norvane::dump_compact(Json{{"ok", false}, {"msg", c.msg}})) << c.name;
    EXPECT_EQ(fs::exists(data("respaldo_perfil_1700000000")), c.backup) << c.name;
  }
}

TEST_F(WinToolsProfile, SectionsAreWrittenWithTheirRules) {
  // The file already holds a preference and two keys that belong to this machine's state. The
  // import has to merge into it, not replace it.
  write("windows_ligero.json", R"({"pause_on":false,"backup":{"svc:X":{"old":"3"}},"paused_now":["Y"]})");
  // Valid and invalid parts are mixed: an array for the settings, a text for pause_on, a number
  // for pause_mode and a backup that must not be taken.
  const Json body = *norvane::parse_json_text(R"({"format":"tervalune_profile","data":{
      "ajustes":[1],
      "playapps":{"version":1,"apps":[]},
      "optimizacion":{"ignored":["smt"]},
      "slim_prefs":{"uses":{"printer":true},"pause_on":"true","pause_mode":7,"close_on":false,"backup":{}}}})");
  const Json r = import_settings_profile(body, false);
  // The settings section is skipped for its type, and the rest is imported all the same.
  EXPECT_EQ(r["restored"], Json::array({"Matriz «Mientras juegas»", "Reglas conservadas e hilos de render",
                                        "«Lo que sí usas» y modo de pausa"}));
  EXPECT_FALSE(fs::exists(data("ajustes.json")));
  EXPECT_EQ(read(data("optimizacion.json")), Json({{"ignored", Json::array({"smt"})}}));
  // Only the four preferences of their own type are taken; the rest of the file stays.
  EXPECT_EQ(norvane::dump_compact(read(data("windows_ligero.json"))),
            R"({"pause_on":false,"backup":{"svc:X":{"old":"3"}},"paused_now":["Y"],"uses":{"printer":true},"close_on":false})");
}

TEST_F(WinToolsProfile, TwoImportsInOneSecondKeepTheFirstBackup) {
  write("ajustes.json", R"({"original":true})");
  const Json one = Json{{"format", "tervalune_profile"}, {"data", {{"ajustes", {{"primero", 1}}}}}};
  const Json two = Json{{"format", "tervalune_profile"}, {"data", {{"ajustes", {{"segundo", 2}}}}}};
  // The declarators are evaluated in order, so the first import is complete before the second
  // starts.
  const Json a = import_settings_profile(one, false), b = import_settings_profile(two, false);
  // Each backup holds the state just before its own import: the first has the original file, the
  // second what the first import wrote.
  EXPECT_EQ(read(data("respaldo_perfil_1700000000") / "ajustes.json"), Json({{"original", true}}));
  EXPECT_EQ(read(data("respaldo_perfil_1700000000_2") / "ajustes.json"), Json({{"primero", 1}}));
  EXPECT_EQ(norvane::path_from_utf8(b["backup_dir"].get<std::string>()), data("respaldo_perfil_1700000000_2"));
  // The full stop after _2 ends the sentence of the message, so a longer folder name would not
  // match.
  EXPECT_NE(b["msg"].get<std::string>().find("data\\respaldo_perfil_1700000000_2."), std::string::npos);
  EXPECT_EQ(read(data("ajustes.json")), Json({{"segundo", 2}}));
  (void)a;
}

TEST_F(WinToolsProfile, TheRunningProgramKeepsWhatWasImported) {
  write("ajustes.json", R"({"lang":"es","overlay":{"on":false}})");
  write("optimizacion.json", R"({"ignored":["a"]})");
  write("windows_ligero.json", R"({"uses":{"printer":false}})");
  AppContext app = make_app_context();
  attach_playapps(app);
  // From here the settings, the optimization document, the slimming state and the play apps are
  // loaded into memory. A later save writes from those copies, so an import that changed only the
  // files would be undone by it.
  app.engine = load_settings(app.config);
  app.backend = make_backend_state(app.config, app.engine);
  app.backend->optimize_path = data("optimizacion.json");
  app.backend->optimize_doc = read(data("optimizacion.json"));
  slim_state_init();
  const auto entry = [](const char* id) {
    return Json{{"id", id}, {"name", id}, {"exes", Json::array({std::string(id) + ".exe"})}, {"affinity", false},
                {"priority", false}, {"close", true}, {"custom", true}};
  };
  // Written before init_play_apps, so the old entry is in the loaded list and its absence later
  // means something.
  write("apps_modo_juego.json", norvane::dump_compact(Json{{"version", 1}, {"apps", Json::array({entry("viejo")})}}));
  init_play_apps();

  // The bundle is a real export whose four sections are then changed, each to a value different
  // from the loaded one.
  Json bundle = export_settings_profile();
  bundle["data"]["playapps"] = Json{{"version", 1}, {"apps", Json::array({entry("nuevo")})}};
  bundle["data"]["ajustes"] = Json{{"lang", "en"}, {"overlay", {{"on", true}}}};
  bundle["data"]["optimizacion"] = Json{{"ignored", Json::array({"b"})}};
  bundle["data"]["slim_prefs"]["uses"] = Json{{"printer", true}};
  // Passes in the copies owned by the program so that the import can refresh them. The play apps
  // and the slimming state are kept by their own modules and are not passed.
  const Json r = import_settings_profile(bundle, false, ProfileLiveCopies{app.engine, app.config, app.backend});
  ASSERT_EQ(r["ok"], true) << r;

  // The next save of each module writes the imported document, not the copy loaded before.
  edit_settings(app.engine, [](Json& s) { s["alert_beep"] = false; });
  const Json settings = read(data("ajustes.json"));
  EXPECT_EQ(settings["lang"], "en");
  EXPECT_EQ(settings["overlay"]["on"], true);
  // Adds only a score, so an "ignored" list of b can come only from the refreshed document.
  optimize_state_write(*app.backend, {{"score", 90}});
  EXPECT_EQ(read(data("optimizacion.json"))["ignored"], Json::array({"b"}));
  slim_state_change([](Json& doc) { doc["pause_mode"] = "aggressive"; });
  // Changing the state and writing it are separate steps, and the file is read after the second.
  save_slim_state();
  EXPECT_EQ(read(data("windows_ligero.json"))["uses"], Json({{"printer", true}}));
  Texts ids;
  for (const auto& e : play_apps_snapshot()) ids.push_back(e.id);
  // The list is searched instead of compared whole, since only these two entries matter: the new
  // one has to be there and the loaded one gone.
  EXPECT_NE(std::find(ids.begin(), ids.end(), "nuevo"), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "viejo"), ids.end());
}

TEST_F(WinToolsProfile, RoutesAnswerTheBundleAndTheImport) {
  AppContext app = make_app_context();
  // Must run before the routes are copied into the context.
  attach_wintools_profile(app);
  auto ctx = std::make_shared<HttpContext>();
  ctx->routes = app.routes;
  ctx->token = testing::kToken;
  ctx->engine_shared = std::make_shared<EngineShared>();
  ctx->port = 8765;
  const auto exported = handle_request(testing::make_request("GET", "/api/wintools/profile/export", {{"X-Lang", "en"}}), *ctx);
  const Json bundle = testing::body_json(exported);
  // Never translated: the saved document keeps the texts as stored.
  EXPECT_EQ(bundle["format"], "tervalune_profile");
  // The exported bundle goes back in its wrapped form, so the two routes are shown to fit
  // together.
  const auto imported = handle_request(
      testing::post("/api/wintools/profile/import", norvane::dump_compact(Json{{"profile", bundle}}), {{"X-Lang", "en"}}), *ctx);
  const Json r = testing::body_json(imported);
  EXPECT_EQ(r["ok"], true) << r;
  // The answer of the import is meant for the screen, so unlike the exported document it follows
  // X-Lang.
  EXPECT_EQ(r["restored"][0], "Preferences, crosshair and overlay");
}

}  // namespace
}  // namespace tervalune
