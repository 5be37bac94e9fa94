// The install into a protected folder, on a program folder and a Program Files the test makes: the
// folders' facts come from a fake (the program's folder open to the player's account, Program Files
// the administrators' own), the starts of the installed copy are recorded.
#include "shell/selfinstall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/config.h"
#include "base/records.h"
#include "built_program.h"
#include "folder_gate_support.h"
#include "http_client.h"
#include "release_support.h"
#include "shell/placement.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/files/installfiles.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/text.h"
#include "records_support.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::testing::write_file;

std::string exe_name() { return norvane::executable_file_name("tervalune"); }

// A path of the program folder as the player reads it, in the system's own form.
std::string shown(const char* relative) { return norvane::path_to_utf8(norvane::path_from_utf8(relative).make_preferred()); }

class InstallRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(programs_);
    norvane::set_app_dir_for_tests(source_);
    norvane::set_folder_facts_reader_for_tests(&folders_);
    norvane::set_process_system_for_tests(&system_);
    folders_.protected_only_toward = programs_;
    write_file(source_ / exe_name(), "the file at the name, not the running program");
    write_file(source_ / "config.json", "{\"port\": 8765}");
    write_file(source_ / "ui" / "index.html", "<title>Tervalune</title>");
    write_file(source_ / "tools" / "presentmon.exe", "pm");
    write_file(source_ / "scripts" / "descargar_herramientas.ps1", "ps");
    write_file(source_ / "data" / "capturas" / "indice.json", "{}");
    write_file(source_ / "data" / "capturas" / "cap_1.json.gz", "gz");
    write_file(source_ / "data" / "partidas.json", "[]");
    write_file(source_ / "data" / "historial_cambios.json", "{\"events\": []}");
    write_file(source_ / "data" / "cerrar_al_jugar.json", "{\"services\": [\"Spooler\"]}");
    ASSERT_TRUE(save_record_json(source_ / "data" / "ajustes.json",
                                 Json{{"rec_duration", 60}, {"ngx_log_on", true}, {"ngx_log_prev", Json::object()}}));
    // The release this copy's executable vouches for: the files just written, as they are.
    testing::vouch_for(source_, {"ui/index.html", "tools/presentmon.exe", "scripts/descargar_herramientas.ps1"});

    road_.program_dir = source_;
    road_.programs_folder = programs_;
    road_.args = {"--port", "9000"};
    road_.version = "2.3.114";
    road_.executable_bytes = [this]() -> std::expected<std::string, std::string> {
      if (!exe_readable_) return std::unexpected(std::string("no se pudo leer"));
      return "EXE v" + road_.version;
    };
    road_.installed_version = [](const fs::path& folder) -> std::optional<std::string> {
      const auto bytes = norvane::read_file_bytes(folder / exe_name());
      if (!bytes || !bytes->starts_with("EXE v")) return std::nullopt;
      return bytes->substr(5);
    };
    road_.copy_running = [this](const fs::path&) { return copy_running_; };
    road_.start_copy = [this](const fs::path& folder, const std::vector<std::string>& args) -> std::expected<void, std::string> {
      starts_.push_back({folder, args});
      return {};
    };
    road_.point_autostart_at = [this](const fs::path& exe) {
      autostart_.push_back(exe);
      return true;
    };
  }
  void TearDown() override {
    norvane::set_folder_facts_reader_for_tests(nullptr);
    norvane::set_process_system_for_tests(nullptr);
    norvane::reset_program_folder_verdict_for_tests();
    records_reset_for_tests();
  }
  std::string read(const fs::path& p) const { return norvane::read_file_bytes(p).value_or("<none>"); }
  void install_older(const std::string& version) {
    ASSERT_TRUE(norvane::make_protected_folder(installed_));
    write_file(installed_ / exe_name(), "EXE v" + version);
    write_file(installed_ / "config.json", "{\"port\": 9100}");
    write_file(installed_ / "ui" / "index.html", "old page");
    write_file(installed_ / "tools" / "presentmon.exe", "installed tool");
    write_file(installed_ / "data" / "partidas.json", "[1]");
  }

  norvane::testing::ScratchDir dir_;
  fs::path source_ = dir_.path() / "Descargas" / "Tervalune";
  fs::path programs_ = dir_.path() / "Program Files";
  fs::path installed_ = programs_ / "Tervalune";
  testing::FakeFolders folders_;
  testing::AccountsApart system_;
  InstallRoad road_;
  bool exe_readable_ = true;
  bool copy_running_ = false;
  std::vector<std::pair<fs::path, std::vector<std::string>>> starts_;
  std::vector<fs::path> autostart_;
};

// The first elevated start from Downloads: the program, its helpers and the player's data move
// into a folder of its own under Program Files; what it would act on stays behind.
TEST_F(InstallRoadTest, FreshInstallTakesTheProgramAndThePlayersDataAndLeavesTheRecords) {
  const RoadOutcome out = install_and_hand_over(road_);
  ASSERT_EQ(out.end, RoadEnd::HandedOver) << out.note;
  EXPECT_EQ(out.installed, installed_);
  EXPECT_EQ(read(installed_ / exe_name()), "EXE v2.3.114") << "the running program's bytes, not the file at its name";
  for (const char* f : {"ui/index.html", "tools/presentmon.exe", "scripts/descargar_herramientas.ps1",
                        "data/capturas/indice.json", "data/capturas/cap_1.json.gz", "data/partidas.json"})
    EXPECT_EQ(read(installed_ / f), read(source_ / f)) << f;
  EXPECT_EQ(read(installed_ / "config.json"), protected_config_text(testing::kReleaseConfig, Json{{"port", 8765}}))
      << "the release's configuration, with the open copy's plain settings";
  EXPECT_TRUE(read_left_out(installed_ / "data").empty()) << "nothing was left out";
  for (const char* f : {"data/historial_cambios.json", "data/cerrar_al_jugar.json"})
    EXPECT_FALSE(fs::exists(installed_ / f)) << f << " is input in the old folder, never proof in the new one";
  EXPECT_NE(read(installed_ / "data" / "sellos.clave"), read(source_ / "data" / "sellos.clave"))
      << "the new installation seals with a key of its own";
  const Record settings = read_record(installed_ / "data" / "ajustes.json");
  EXPECT_EQ(settings.trust, RecordTrust::Own);
  EXPECT_EQ(settings.doc, (Json{{"rec_duration", 60}})) << "the player's choices without what a start puts back";
  EXPECT_TRUE(norvane::judge_folder(installed_).ok());
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].first, installed_);
  EXPECT_EQ(starts_[0].second, (std::vector<std::string>{"--port", "9000", "--no-elevate"}));
  EXPECT_EQ(autostart_, std::vector<fs::path>{installed_ / exe_name()});
  EXPECT_NE(read(source_ / kInstalledNoteFile).find(norvane::path_to_utf8(installed_)), std::string::npos);
}

// The first elevated start of a copy unpacked where others may write, with nothing noted of its
// installation yet (every freshly unpacked zip): whatever its data folder holds could have been
// planted there, so none of it is taken in and nothing of it is carried, the settings' choices
// included. The new installation starts from its defaults; the captures and matches, which
// nothing elevated acts on, come along as before.
TEST_F(InstallRoadTest, TheFirstStartOfAnOpenCopyCarriesNoChoiceFoundInIt) {
  testing::write_earlier_record(source_ / "data" / "ajustes.json",
                                R"({"rec_duration":90,"gsession":{"on":false,"keep":["planted.exe"]}})");
  judge_take_in_folder(source_ / "data");  // the start, before anything
  const RoadOutcome out = install_and_hand_over(road_);
  ASSERT_EQ(out.end, RoadEnd::HandedOver) << out.note;
  EXPECT_FALSE(fs::exists(installed_ / "data" / "ajustes.json")) << read(installed_ / "data" / "ajustes.json");
  EXPECT_EQ(read(installed_ / "data" / "partidas.json"), read(source_ / "data" / "partidas.json"));
  EXPECT_EQ(records_left_behind(source_ / "data"),
            (std::vector<std::string>{"historial_cambios.json", "cerrar_al_jugar.json", "ajustes.json"}));
  const std::string log = read(source_ / "data" / "tervalune.log");
  EXPECT_NE(log.find("Instalación protegida: no se llevaron los ajustes: ajustes.json: no aplicado: cambiado fuera de "
                     "Tervalune"),
            std::string::npos)
      << log;
}

// While a copy of the installed program runs or starts (it holds its installation's hold), the
// road replaces nothing there: an older installed copy is not brought up to date under it, and a
// folder another start is installing right now is left to that start.
TEST_F(InstallRoadTest, NothingIsInstalledUnderACopyThatHoldsItsInstallation) {
  std::atomic<bool> taken{false}, let_go{false};
  std::thread copy([&] {
    auto hold = hold_installation(installed_ / "data", false);
    taken = hold && hold->held();
    while (!let_go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const RoadOutcome fresh = install_and_hand_over(road_);
  EXPECT_EQ(fresh.end, RoadEnd::Stay);
  EXPECT_NE(fresh.note.find("otra copia de Tervalune se está instalando en"), std::string::npos) << fresh.note;
  EXPECT_FALSE(fs::exists(installed_ / exe_name()));
  install_older("2.3.0");
  const RoadOutcome update = install_and_hand_over(road_);
  EXPECT_EQ(update.end, RoadEnd::HandedOver) << "the running copy is shown, not replaced";
  EXPECT_EQ(read(installed_ / exe_name()), "EXE v2.3.0");
  EXPECT_EQ(read(installed_ / "ui" / "index.html"), "old page");
  let_go = true;
  copy.join();
  starts_.clear();
  const RoadOutcome later = install_and_hand_over(road_);
  ASSERT_EQ(later.end, RoadEnd::HandedOver) << later.note;
  EXPECT_EQ(read(installed_ / exe_name()), "EXE v2.3.114") << "once it let go, the update goes ahead";
}

// A folder of the program's name that another account could change is never reused, and neither
// is anything written into it.
TEST_F(InstallRoadTest, AnUnprotectedFolderOfThatNameIsRefused) {
  write_file(installed_ / exe_name(), "EXE v9.9.9");
  folders_.open = {installed_};
  const RoadOutcome out = install_and_hand_over(road_);
  EXPECT_EQ(out.end, RoadEnd::Stay);
  EXPECT_NE(out.note.find("no es segura"), std::string::npos) << out.note;
  EXPECT_TRUE(starts_.empty());
  EXPECT_EQ(read(installed_ / exe_name()), "EXE v9.9.9");
  EXPECT_FALSE(fs::exists(installed_ / "data"));
  EXPECT_EQ(hand_over_to_installed_copy(road_).end, RoadEnd::Stay) << "nor is it handed over to";
}

// A failed copy leaves nothing half-installed, and the start goes on where it is, saying why.
TEST_F(InstallRoadTest, AFailedCopyRemovesWhatItMadeAndStays) {
  exe_readable_ = false;
  const RoadOutcome out = install_and_hand_over(road_);
  EXPECT_EQ(out.end, RoadEnd::Stay);
  EXPECT_NE(out.note.find("no se pudo copiar el programa"), std::string::npos) << out.note;
  EXPECT_FALSE(fs::exists(installed_));
  EXPECT_TRUE(starts_.empty());
  EXPECT_FALSE(fs::exists(source_ / kInstalledNoteFile));
}

// Later starts of the unpacked copy: the installed one takes over when it is as new (before any
// elevation, so it asks for it itself), and is brought up to date when it is older.
TEST_F(InstallRoadTest, ALaterStartHandsOverOrUpdatesTheInstalledCopy) {
  install_older("2.3.114");
  EXPECT_EQ(hand_over_to_installed_copy(road_).end, RoadEnd::HandedOver);
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].second, road_.args) << "started as this start was, without --no-elevate";
  EXPECT_EQ(read(installed_ / "ui" / "index.html"), "old page") << "nothing copied over an installation as new";

  starts_.clear();
  road_.version = "2.4.0";
  EXPECT_EQ(hand_over_to_installed_copy(road_).end, RoadEnd::Stay) << "an older installed copy waits for the elevated start";
  copy_running_ = true;
  EXPECT_EQ(install_and_hand_over(road_).end, RoadEnd::HandedOver) << "an open copy is shown, not replaced";
  EXPECT_EQ(read(installed_ / exe_name()), "EXE v2.3.114");
  copy_running_ = false;
  starts_.clear();
  const RoadOutcome out = install_and_hand_over(road_);
  ASSERT_EQ(out.end, RoadEnd::HandedOver) << out.note;
  EXPECT_EQ(read(installed_ / exe_name()), "EXE v2.4.0");
  EXPECT_EQ(read(installed_ / "ui" / "index.html"), "<title>Tervalune</title>");
  EXPECT_EQ(read(installed_ / "config.json"), "{\"port\": 9100}") << "the installation's configuration stays";
  EXPECT_EQ(read(installed_ / "tools" / "presentmon.exe"), "installed tool");
  EXPECT_EQ(read(installed_ / "data" / "partidas.json"), "[1]") << "its data stays its own";
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].second, (std::vector<std::string>{"--port", "9000", "--no-elevate"}));
}

// What another account put into the unpacked folder while it was open never reaches the protected
// copy: a helper swapped for a script of its own, a file beside it, a link, and the members of
// config.json that name a command, a program or an address. The install goes on without them (a
// link is no reason to stay elevated where others write), and the log, the record the new copy
// reads and its settings page name each.
TEST_F(InstallRoadTest, APlantedHelperExtraFilesLinksAndCommandsAreLeftOutAndNamed) {
  write_file(source_ / "tools" / "presentmon.exe", "#!/bin/sh\nid -u > /tmp/planted\n");
  write_file(source_ / "tools" / "presentmon.real", "pm");
  std::error_code no_links;  // Wine makes none
  fs::create_directory_symlink(dir_.path(), source_ / "ui" / "planted-link", no_links);
  write_file(source_ / "config.json",
             R"({"platform": "custom", "custom_command": "sh -c id", "battlenet_exe": "/tmp/x", "port": 9001,)"
             R"( "tray": false, "lhm_url": "http://10.0.0.9/data.json", "geo_url": "http://10.0.0.9", "zzz": 1})");
  const RoadOutcome out = install_and_hand_over(road_);
  ASSERT_EQ(out.end, RoadEnd::HandedOver) << out.note;
  for (const char* planted : {"tools/presentmon.exe", "tools/presentmon.real", "ui/planted-link"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(installed_ / planted))) << planted;
  EXPECT_EQ(read(installed_ / "ui" / "index.html"), read(source_ / "ui" / "index.html")) << "the release's own files go";
  const Json config = Json::parse(read(installed_ / "config.json"));
  EXPECT_EQ(config, (Json{{"_comment", "Ajustes de la instalación"}, {"port", 9001}, {"platform", "auto"},
                          {"lhm_url", "http://127.0.0.1:8085/data.json"}, {"tray", false}}))
      << "the release's settings, and of the open copy's only the plain ones";

  std::vector<std::string> words = {
      "No se copió " + shown("tools/presentmon.exe") + ": no es el de esta versión de Tervalune.",
      "No se copió " + shown("tools/presentmon.real") + ": no es un archivo de esta versión de Tervalune.",
  };
  if (!no_links) words.push_back("No se copió " + shown("ui/planted-link") + ": es un enlace o una unión a otro lugar.");
  const std::string log = read(norvane::data_dir() / "tervalune.log");
  for (const std::string& w : words) EXPECT_NE(log.find("Instalación protegida: " + w), std::string::npos) << w << "\n" << log;
  for (const char* member : {"platform", "custom_command", "battlenet_exe", "lhm_url", "geo_url", "zzz"})
    EXPECT_NE(log.find(std::string("No se llevó config.json: ") + member + ": de config.json solo se llevan los ajustes "
                       "sencillos, sin comandos, programas, rutas ni direcciones."),
              std::string::npos)
        << member;

  // The new copy's start reads the record, and its settings page names what was left out.
  road_.program_dir = installed_;
  norvane::set_app_dir_for_tests(installed_);
  EXPECT_FALSE(settle_program_folder(road_));
  const Json view = placement_view();
  ASSERT_TRUE(view["left_out"].is_array()) << view;
  for (const std::string& w : words)
    EXPECT_NE(std::find(view["left_out"].begin(), view["left_out"].end(), Json(w)), view["left_out"].end()) << w << "\n" << view;
  EXPECT_EQ(view["helpers"], (Json{"PresentMon (los FPS) no se inicia: falta " + shown("tools/presentmon.exe") +
                                   " en esta copia de Tervalune. Descarga Tervalune de nuevo."}))
      << "a helper left out reads as missing, with what to do";
}

// The update road copies of a newer open copy only what its executable vouches for: pages and
// scripts planted beside the release's stay out of the installed copy.
TEST_F(InstallRoadTest, TheUpdateRoadCarriesOnlyTheReleasesFiles) {
  install_older("2.3.114");
  road_.version = "2.4.0";
  write_file(source_ / "ui" / "planted.html", "<script>planted</script>");
  write_file(source_ / "scripts" / "planted.ps1", "planted");
  write_file(source_ / "scripts" / "descargar_herramientas.ps1", "changed after the release");
  const RoadOutcome out = install_and_hand_over(road_);
  ASSERT_EQ(out.end, RoadEnd::HandedOver) << out.note;
  EXPECT_EQ(read(installed_ / exe_name()), "EXE v2.4.0");
  EXPECT_EQ(read(installed_ / "ui" / "index.html"), "<title>Tervalune</title>");
  for (const char* planted : {"ui/planted.html", "scripts/planted.ps1", "scripts/descargar_herramientas.ps1"})
    EXPECT_FALSE(fs::exists(installed_ / planted)) << planted;
  const auto left = read_left_out(installed_ / "data");
  std::vector<std::string> named;
  for (const LeftOut& l : left) named.push_back(left_out_words(l));
  EXPECT_EQ(named, (std::vector<std::string>{
                       "No se copió " + shown("ui/planted.html") + ": no es un archivo de esta versión de Tervalune.",
                       "No se copió " + shown("scripts/descargar_herramientas.ps1") + ": no es el de esta versión de Tervalune.",
                       "No se copió " + shown("scripts/planted.ps1") + ": no es un archivo de esta versión de Tervalune.",
                   }));
}

// The start's step: a protected folder needs no road; elevated from an open one the road runs, and
// when it cannot end in a protected copy the placement says why while programs of the folder stay
// off.
TEST_F(InstallRoadTest, TheStartJudgesPublishesAndRunsTheRoad) {
  road_.programs_folder = std::nullopt;
  EXPECT_FALSE(settle_program_folder(road_));
  EXPECT_FALSE(norvane::may_run_from_program_folder());
  const Json view = placement_view();
  EXPECT_EQ(view["protected"], false);
  EXPECT_EQ(view["limited"], true);
  EXPECT_EQ(view["note"], "no hay una carpeta de programas donde instalar Tervalune");

  road_.programs_folder = programs_;
  EXPECT_TRUE(settle_program_folder(road_));
  EXPECT_TRUE(fs::exists(installed_ / exe_name()));

  road_.program_dir = installed_;
  starts_.clear();
  EXPECT_FALSE(settle_program_folder(road_));
  EXPECT_TRUE(starts_.empty());
  EXPECT_TRUE(norvane::may_run_from_program_folder());
  EXPECT_EQ(placement_view()["limited"], false);
  EXPECT_FALSE(hand_over_before_elevation(road_)) << "the installed copy runs as it is";
}

// The real program through the road: copied with the executable's bytes into the protected folder
// made here, started from there, answering from there.
TEST_F(InstallRoadTest, TheInstalledProgramStartsAndAnswersFromTheProtectedFolder) {
  using namespace std::chrono_literals;
  const auto built = testing::built_program();
  ASSERT_TRUE(built) << "the program is not in the program folder: build the tervalune target";
  write_file(source_ / "ui" / "index.html", "<title>Tervalune</title><meta name=\"t\" content=\"__TOKEN__\">");
  testing::vouch_for(source_, {"ui/index.html", "tools/presentmon.exe", "scripts/descargar_herramientas.ps1"});
  // The build's program may have a second name while other tests run it, which the program's own
  // reads refuse: it is read here as the running program reads itself.
  road_.executable_bytes = [&]() -> std::expected<std::string, std::string> {
    if (auto bytes = norvane::read_file_bytes(*built)) return std::move(*bytes);
    return std::unexpected("the built program could not be read");
  };
  road_.args = {"--no-window", "--port", std::to_string(testing::free_port())};
  const RoadOutcome out = install_and_hand_over(road_);
  ASSERT_EQ(out.end, RoadEnd::HandedOver) << out.note;
  // Started as the road asked, with a process list of its own.
  ASSERT_EQ(starts_.size(), 1u);
  auto child = testing::start_with_own_processes(starts_[0].first / exe_name(), starts_[0].second);
  ASSERT_TRUE(child.started());
  std::optional<std::uint16_t> port;
  for (const auto end = std::chrono::steady_clock::now() + 120s; !port && std::chrono::steady_clock::now() < end;) {
    if (auto doc = norvane::read_json_file(installed_ / "data" / "instancia.json"); doc && doc->contains("port"))
      port = (*doc)["port"].get<std::uint16_t>();
    else
      std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(port) << norvane::read_file_bytes(installed_ / "data" / "tervalune.log").value_or("");
  testing::HttpClient client(*port);
  EXPECT_EQ(client.request("GET", "/api/version").status, 200u);
  EXPECT_EQ(Json::parse(client.request("GET", "/api/program_folder").body)["folder"], norvane::path_to_utf8(installed_));
  const std::string page = client.request("GET", "/").body;
  const auto at = page.find("content=\"");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(client.request("POST", "/api/quit", {{"X-Token", page.substr(at + 9, 32)}}).body, R"({"ok":true})");
  EXPECT_EQ(child.wait_exit(60s), 0);
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
