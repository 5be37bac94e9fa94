/*
 * Checks what the player is told about the folder the program runs from. The tests set the start's
 * verdict by hand, or let a replaced folder reader and a failing narrowing supply one, then read
 * placement_view for the Spanish text and GET /api/program_folder for the English. The placement
 * and the result of the folder guard outlast a single test, so both are reset after each one. Two
 * judgements are kept apart: the one made at the start, and the one on the executable's folder
 * made when the view is built.
 */
#include "shell/placement.h"

#include <gtest/gtest.h>

#include <set>

#include "api/appcontext.h"
#include "base/app.h"
#include "http_support.h"
#include "folder_gate_support.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folderjudge.h"
#include "norvane-core/process/processes.h"
#include "shell/folderguard.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

// Reports that accounts are kept apart whatever system the tests run on, so the folder rules do
// not depend on the machine.
struct SeparateAccounts final : norvane::ProcessSystem {
  bool separates_accounts() override { return true; }
};

class PlacementView : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    norvane::set_folder_facts_reader_for_tests(&folders_);
    norvane::set_process_system_for_tests(&accounts_);
  }
  // Both calls clear state that lives outside the fixture; without them the next test would begin
  // with this one's placement or failed narrowing.
  void TearDown() override {
    placement_reset_for_tests();
    program_folder_guard_reset_for_tests();
  }
  // The start's placement: elevated, from the player's Downloads or from a protected folder.
  void placed(bool open) {
    Placement p;
    p.folder = downloads_ / "Tervalune";
    // The folder at fault is the parent, not the program folder itself. That is why the view's
    // folder ends in Tervalune while its reason names Descargas.
    p.verdict = open ? norvane::FolderVerdict{norvane::FolderTrust::OthersMayChange, downloads_, "S-1-5-21-1-2-3-1001"}
                     : norvane::FolderVerdict{norvane::FolderTrust::Protected, p.folder, ""};
    // Elevated in both cases, so the verdict is the one difference between a limited view and an
    // unlimited one.
    p.elevated = true;
    set_placement(p);
  }
  Json english() {
    const auto ctx = testing::make_context(8765, [](RouteRegistry& routes) {
      AppContext app = make_app_context();
      // The registry belongs to the context being built, so the shared pointer gets a deleter that
      // does nothing; an ordinary one would free it a second time.
      app.routes = std::shared_ptr<RouteRegistry>(&routes, [](RouteRegistry*) {});
      attach_placement(app);
    });
    return testing::body_json(
        handle_request(testing::make_request("GET", "/api/program_folder", {{"X-Lang", "en"}}), *ctx));
  }

  norvane::testing::ScratchDir dir_;
  tervalune::testing::FakeFolders folders_;
  SeparateAccounts accounts_;
  // Built from dir_, so it has to be declared after it. The folder is not created: the verdict is
  // handed over ready-made.
  fs::path downloads_ = dir_.path() / "Descargas";
};

// Elevated from a folder another account could change, the view says where the program runs from,
// why that folder is not protected and what that leaves out, in the player's words and in English;
// the folder's own name is never translated.
TEST_F(PlacementView, ElevatedFromAnOpenFolderItTellsWhatThatCosts) {
  placed(true);
  const Json view = placement_view();
  EXPECT_EQ(view["folder"], norvane::path_to_utf8(downloads_ / "Tervalune"));
  EXPECT_EQ(view["protected"], false);
  EXPECT_EQ(view["limited"], true);
  EXPECT_EQ(view["reason"], "otra cuenta de este equipo puede cambiar " + norvane::path_to_utf8(downloads_));
  // The full list in its order, because the page shows these sentences as they are. The English
  // check below relies on the same order for entries 0 and 4.
  EXPECT_EQ(view["costs"], (Json{"No hay FPS: PresentMon no se inicia.",
                                 "No hay sensores de LibreHardwareMonitor (temperaturas y consumo).",
                                 "No se lanza el juego con el comando personalizado ni con el Battle.net que indica "
                                 "config.json.",
                                 "No se renuevan los accesos directos.",
                                 "Las actualizaciones no se instalan desde aquí: descárgalas del sitio.",
                                 "Al iniciar Windows, Tervalune se abre sin permisos de administrador y los pide al "
                                 "abrirse."}));
  const Json en = english();
  EXPECT_EQ(en["folder"], view["folder"]);
  EXPECT_EQ(en["reason"], "another account of this computer may change " + norvane::path_to_utf8(downloads_));
  // Stops the test if the list is shorter, since entries are read by index right after.
  ASSERT_EQ(en["costs"].size(), 6u) << en;
  EXPECT_EQ(en["costs"][0], "No FPS: PresentMon does not start.");
  EXPECT_EQ(en["costs"][4], "Updates are not installed from here: download them from the website.");

  placed(false);
  EXPECT_EQ(placement_view()["limited"], false);
  // With nothing lost the costs are an empty list, not null, so a reader can walk them without a
  // special case.
  EXPECT_EQ(placement_view()["costs"], Json::array());
}

// The logon task's level follows the executable's folder, judged now, whatever the start found;
// a narrowing that failed at this start is told too.
TEST_F(PlacementView, TheLogonTaskAndAFailedNarrowingAreTold) {
  placed(false);
  Json view = placement_view();
  EXPECT_EQ(view["autostart_limited"], false);
  EXPECT_EQ(view["autostart_note"], "");
  EXPECT_EQ(view["narrowing"], "");

  // The folder of the running test program, which is not the one placed() names. The logon task
  // starts the executable, so its note has to follow this one.
  const fs::path exe_folder = norvane::executable_path()->parent_path();
  // Changed after placed() and without a new placement: the view built below differs from the
  // first, which shows that the folder is judged afresh.
  folders_.open = {exe_folder};
  const std::string error = "Acceso denegado.";
  // The callback replaces the real narrowing and reports failure. Its result is remembered and
  // turns up in the next view.
  guard_program_folder(dir_.path(), [&](const fs::path&) {
    return norvane::FolderNarrowing{norvane::FolderGuard::Failed, error, 1, {}, {}};
  });
  view = placement_view();
  EXPECT_EQ(view["autostart_limited"], true);
  EXPECT_EQ(view["autostart_note"],
            "Al iniciar Windows, Tervalune se abre sin permisos de administrador y los pide al abrirse, porque su "
            "carpeta no está protegida: otra cuenta de este equipo puede cambiar " +
                norvane::path_to_utf8(exe_folder) + ".");
  // The error text brings its own full stop, so the next sentence follows directly and no second
  // one is added.
  EXPECT_EQ(view["narrowing"], "No se pudo limitar quién escribe en " + norvane::path_to_utf8(dir_.path()) +
                                   ": Acceso denegado. Se intentará de nuevo al próximo inicio.");
  const Json en = english();
  EXPECT_EQ(en["autostart_note"], "When Windows starts, Tervalune opens without administrator rights and asks for them "
                                  "as it opens, because its folder is not protected: another account of this computer "
                                  "may change " +
                                      norvane::path_to_utf8(exe_folder) + ".");
  // The sentence around it is translated, but the system's error text stays as it was received.
  EXPECT_EQ(en["narrowing"], "Who may write in " + norvane::path_to_utf8(dir_.path()) +
                                 " could not be limited: Acceso denegado. It will be tried again at the next start.");
}

}  // namespace
}  // namespace tervalune
