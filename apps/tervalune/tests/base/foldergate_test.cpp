// The gate of what runs from the program folder with this process's rights, decided file by file:
// elevated, a helper or script runs only from a protected folder, along a path no other account
// could change, and as the release's own bytes (or a pinned helper's); what a file of the folder
// names runs only while that file could not have been changed; a page is served only as the
// release's. Each refusal in the player's words, logged once, in Spanish and English.
#include "base/foldergate.h"

#include <gtest/gtest.h>

#include "base/i18n.h"
#include "folder_gate_support.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/text.h"
#include "release_support.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::testing::write_file;

class FolderGate : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(helper_, "the release's PresentMon");
    write_file(folder_ / "scripts" / "descargar_herramientas.ps1", "# accesos");
    write_file(folder_ / "config.json", "{}");
    testing::vouch_for(folder_, {"tools/presentmon.exe", "scripts/descargar_herramientas.ps1"});
    norvane::set_app_dir_for_tests(folder_);
    norvane::set_process_system_for_tests(&system_);
    norvane::set_folder_facts_reader_for_tests(&folders_);
    norvane::set_program_folder_verdict({norvane::FolderTrust::Protected, folder_, ""});
  }
  std::string shown(const char* relative) const {
    return norvane::path_to_utf8(norvane::path_from_utf8(relative).make_preferred());
  }
  std::optional<std::string> refusal(const fs::path& file) { return program_file_refusal_text(kGatePresentMon, file); }

  norvane::testing::ScratchDir dir_;
  fs::path folder_ = dir_.path() / "Tervalune";
  fs::path helper_ = folder_ / "tools" / "presentmon.exe";
  testing::AccountsApart system_;
  testing::FakeFolders folders_;
};

TEST_F(FolderGate, EachHelperByItsFolderItsPathAndItsBytes) {
  EXPECT_EQ(refusal(helper_), std::nullopt) << "the release's helper in a protected folder";
  EXPECT_EQ(program_file_refusal_text(kGateShortcuts, folder_ / "scripts" / "descargar_herramientas.ps1"), std::nullopt);

  write_file(folder_ / "tools" / "PresentMon-x64.exe", "the release's PresentMon");
  EXPECT_EQ(refusal(folder_ / "tools" / "PresentMon-x64.exe"),
            "PresentMon (los FPS) no se inicia: " + shown("tools/PresentMon-x64.exe") +
                " no es el de esta versión de Tervalune. Descarga Tervalune de nuevo.")
      << "the same bytes at a path the release does not name";
  EXPECT_EQ(refusal(folder_ / "tools" / "falta.exe"), "PresentMon (los FPS) no se inicia: falta " + shown("tools/falta.exe") +
                                                          " en esta copia de Tervalune. Descarga Tervalune de nuevo.");
  EXPECT_EQ(refusal(dir_.path() / "otro" / "presentmon.exe"),
            "PresentMon (los FPS) no se inicia: " + norvane::path_to_utf8(dir_.path() / "otro" / "presentmon.exe") +
                " no está en la carpeta de Tervalune.");

  folders_.open = {folder_ / "tools"};
  EXPECT_EQ(refusal(helper_), "PresentMon (los FPS) no se inicia: Tervalune corre como administrador y otra cuenta de este "
                              "equipo puede cambiar " + norvane::path_to_utf8(folder_ / "tools") +
                                  ". Solo los administradores deben poder cambiarlo.");
  folders_.open = {helper_};
  EXPECT_NE(refusal(helper_).value_or("").find("puede cambiar " + norvane::path_to_utf8(helper_)), std::string::npos);
  folders_.open.clear();

  write_file(helper_, "#!/bin/sh\nid -u\n");
  EXPECT_EQ(refusal(helper_), "PresentMon (los FPS) no se inicia: " + shown("tools/presentmon.exe") +
                                  " no es el de esta versión de Tervalune. Descarga Tervalune de nuevo.");
  // A helper from elsewhere runs only with its digest pinned in the program.
  set_helper_pins_for_tests(std::vector<HelperPin>{{"tools/presentmon.exe", testing::sha256_text("#!/bin/sh\nid -u\n")}});
  EXPECT_EQ(refusal(helper_), std::nullopt);
  set_helper_pins_for_tests(std::nullopt);

  norvane::set_program_folder_verdict({norvane::FolderTrust::OthersMayChange, folder_, "S-1-5-21-1-2-3-1001"});
  EXPECT_EQ(refusal(helper_), "PresentMon (los FPS) no se inicia: Tervalune corre como administrador desde una carpeta que no "
                              "está protegida (otra cuenta de este equipo puede cambiar " +
                                  norvane::path_to_utf8(folder_) + ").");
  system_.elevated = false;
  EXPECT_EQ(refusal(helper_), std::nullopt) << "unelevated it runs with the player's own rights";
}

// config.json's command and launcher are no release's bytes: they run while config.json's own
// path is one no other account could change.
TEST_F(FolderGate, WhatConfigNamesRunsOnlyWhileConfigCouldNotBeChanged) {
  const fs::path config = folder_ / "config.json";
  write_file(config, R"({"custom_command": "start juego.exe"})");
  EXPECT_EQ(program_path_refusal_text(kGateCustomCommand, config), std::nullopt);
  folders_.open = {config};
  EXPECT_EQ(program_path_refusal_text(kGateCustomCommand, config),
            "El comando personalizado de config.json no se inicia: Tervalune corre como administrador y otra cuenta de este "
            "equipo puede cambiar " + norvane::path_to_utf8(config) + ". Solo los administradores deben poder cambiarlo.");
}

// The pages are served as read: elevated, only the release's bytes; the words logged once.
TEST_F(FolderGate, PagesOnlyAsTheRelease) {
  testing::vouch_for(folder_, {"tools/presentmon.exe", "ui/index.html"});
  EXPECT_EQ(program_page_refusal("ui/index.html", "<p>planted</p>"),
            shown("ui/index.html") + " no se muestra: no es el de esta versión de Tervalune. Descarga Tervalune de nuevo.");
  write_file(folder_ / "ui" / "index.html", "<p>release</p>");
  testing::vouch_for(folder_, {"ui/index.html"});
  EXPECT_EQ(program_page_refusal("ui/index.html", "<p>release</p>"), std::nullopt);
  system_.elevated = false;
  EXPECT_EQ(program_page_refusal("ui/index.html", "<p>planted</p>"), std::nullopt);
}

// Each refusal is logged once in its words however often it is asked; the view's words log nothing.
TEST_F(FolderGate, EachRefusalIsLoggedOnce) {
  write_file(helper_, "changed");
  const fs::path log = norvane::data_dir() / "tervalune.log";
  const auto words = program_file_refusal_text(kGatePresentMon, helper_);
  ASSERT_TRUE(words);
  EXPECT_EQ(testing::ElevatedFromAnOpenFolder::times_logged(*words, log), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(program_file_refusal(kGatePresentMon, helper_), words);
  EXPECT_EQ(testing::ElevatedFromAnOpenFolder::times_logged(*words, log), 1u);
  fs::remove(helper_);
  const auto missing = program_file_refusal(kGatePresentMon, helper_);
  ASSERT_TRUE(missing);
  EXPECT_EQ(testing::ElevatedFromAnOpenFolder::times_logged(*missing, log), 1u) << "other words are said too";
}

TEST_F(FolderGate, TheWordsInEnglish) {
  write_file(helper_, "changed");
  const std::string folder = norvane::path_to_utf8(folder_);
  struct Case {
    std::string spanish, english;
  };
  const Case cases[] = {
      {*refusal(helper_), "PresentMon (the FPS) does not start: " + shown("tools/presentmon.exe") +
                              " is not the one of this version of Tervalune. Download Tervalune again."},
      {*refusal(folder_ / "tools" / "falta.exe"), "PresentMon (the FPS) does not start: " + shown("tools/falta.exe") +
                                                      " is missing from this copy of Tervalune. Download Tervalune again."},
      {*program_page_refusal("ui/index.html", "x"),
       shown("ui/index.html") + " is not shown: it is not the one of this version of Tervalune. Download Tervalune again."},
  };
  for (const Case& c : cases) EXPECT_EQ(translate_text(c.spanish).text, c.english) << c.spanish;
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
