// The whole install road with the real program on Linux, where root stands for an elevated start:
// started from a folder another account could change, it installs itself into the Program Files
// stand-in, starts again from there and ends; a later start hands over to the installed copy.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "built_program.h"
#include "http_client.h"
#include "shell/selfinstall.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/text.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::uint16_t> wait_port(const fs::path& data, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (auto doc = norvane::read_json_file(data / "instancia.json"); doc && doc->contains("port"))
      return (*doc)["port"].get<std::uint16_t>();
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// Ends whatever still runs the installed copy's executable when the test ends early.
struct EndsTheInstalledCopy {
  fs::path exe;
  ~EndsTheInstalledCopy() {
    for (const auto& p : norvane::list_processes_nt())
      if (norvane::process_image_path(p.pid) == norvane::path_to_utf8(exe)) norvane::kill_process(p.pid);
  }
};

TEST(InstallRoadProgram, AnElevatedStartFromAnOpenFolderInstallsAndHandsOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root stands for an elevated start here";
  const auto built = testing::built_program();
  ASSERT_TRUE(built) << "the program is not in the program folder: build the tervalune target";
  norvane::testing::ScratchDir dir;
  const fs::path open = dir.path() / "abierta";
  const fs::path source = open / "Tervalune";
  const fs::path programs = dir.path() / "Archivos de programa";
  const fs::path installed = programs / "Tervalune";
  fs::create_directories(source);
  fs::create_directories(programs);
  fs::permissions(open, fs::perms::all);  // any account may rename what lies in it
  testing::place_program(*built, source / "tervalune");
  norvane::testing::write_file(source / "ui" / "index.html",
                               "<title>Tervalune</title><meta name=\"t\" content=\"__TOKEN__\">");
  norvane::testing::write_file(source / "data" / "partidas.json", "{\"matches\": []}");
  norvane::testing::write_file(source / "data" / "historial_cambios.json", "{\"events\": []}");
  EndsTheInstalledCopy guard{installed / "tervalune"};
  const std::vector<std::string> env = {"PATH=" + norvane::path_to_utf8(dir.path()),
                                        "TERVALUNE_PROGRAM_FILES=" + norvane::path_to_utf8(programs)};
  const std::vector<std::string> args = {"--no-window", "--port", std::to_string(testing::free_port())};

  // A session of its own: the copy it starts detached outlives it.
  auto first = testing::start_with_own_processes(source / "tervalune", args, env, testing::OwnList::Session);
  ASSERT_TRUE(first.started());
  EXPECT_EQ(first.wait_exit(120s), 0) << "the unpacked copy hands over and ends";
  const auto port = wait_port(installed / "data", 60s);
  ASSERT_TRUE(port) << norvane::read_file_bytes(source / "data" / "tervalune.log").value_or("");
  testing::HttpClient client(*port);
  const Json view = Json::parse(client.request("GET", "/api/program_folder").body);
  EXPECT_EQ(view["folder"], norvane::path_to_utf8(installed));
  EXPECT_EQ(view["protected"], true);
  EXPECT_EQ(view["limited"], false);
  EXPECT_TRUE(fs::exists(installed / "data" / "partidas.json"));
  EXPECT_FALSE(fs::exists(installed / "data" / "historial_cambios.json"));
  EXPECT_TRUE(fs::exists(source / kInstalledNoteFile));
  const auto running = norvane::read_json_file(installed / "data" / "instancia.json").value_or(Json::object());

  // A later start of the unpacked copy opens the installed one, which is already running.
  auto second = testing::start_with_own_processes(source / "tervalune", args, env, testing::OwnList::Session);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(120s), 0);
  EXPECT_EQ(norvane::read_json_file(installed / "data" / "instancia.json").value_or(Json::object())["pid"], running["pid"])
      << "the running installed copy stays the one";

  const std::string page = client.request("GET", "/").body;
  const auto at = page.find("content=\"");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(client.request("POST", "/api/quit", {{"X-Token", page.substr(at + 9, 32)}}).body, R"({"ok":true})");
}

// The log of a copy's data folder.
std::string log_of(const fs::path& data) { return norvane::read_file_bytes(data / "tervalune.log").value_or(""); }

// The program's reply to GET `path` and the quit, on the port its instance file names.
Json view_of(std::uint16_t port, const std::string& path) {
  return Json::parse(testing::HttpClient(port).request("GET", path).body);
}
void quit_at(std::uint16_t port) {
  testing::HttpClient client(port);
  const std::string page = client.request("GET", "/").body;
  const auto at = page.find("content=\"");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(client.request("POST", "/api/quit", {{"X-Token", page.substr(at + 9, 32)}}).body, R"({"ok":true})");
}

// A security review's attempt: a fresh copy unpacked in a folder every account may write, the print
// spooler and the telemetry service stopped and disabled, and a record of services paused for play
// planted in its data folder. Its first elevated start, with nowhere to install itself, acts on
// nothing planted: both services stay as they were, the log and the settings page name the record
// left. Its next start takes nothing in either.
TEST(InstallRoadProgram, TheFirstElevatedStartOfAnOpenCopyActsOnNothingPlantedInIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root stands for an elevated start here";
  const auto built = testing::built_program();
  ASSERT_TRUE(built) << "the program is not in the program folder: build the tervalune target";
  norvane::testing::ScratchDir dir;
  const fs::path source = dir.path() / "abierta" / "Tervalune";
  const fs::path data = source / "data";
  fs::create_directories(data);
  fs::permissions(source, fs::perms::all);  // any account may write it
  testing::place_program(*built, source / "tervalune");
  norvane::testing::write_file(source / "ui" / "index.html",
                               "<title>Tervalune</title><meta name=\"t\" content=\"__TOKEN__\">");
  const auto service = [](const char* name, const char* path) {
    return Json{{"name", name}, {"pid", 0}, {"path", path}, {"start_mode", "Disabled"}, {"state", "Stopped"}};
  };
  norvane::testing::write_file(
      data / "servicios_locales.json",
      norvane::dump_compact(Json{{"services", {service("Spooler", R"(C:\WINDOWS\System32\spoolsv.exe)"),
                                               service("DiagTrack", R"(C:\WINDOWS\System32\svchost.exe -k utcsvc)")}}}));
  norvane::testing::write_file(data / "windows_ligero.json",
                               R"({"paused_now":["Spooler","DiagTrack"],"paused_starts":{"Spooler":{"start":2},"DiagTrack":{"start":2}}})");
  const std::vector<std::string> env = {"PATH=" + norvane::path_to_utf8(dir.path())};
  const std::vector<std::string> args = {"--no-window", "--port", std::to_string(testing::free_port())};
  const auto services_stay = [&] {
    const auto machine = norvane::read_json_file(data / "servicios_locales.json").value_or(Json::object());
    std::size_t seen = 0;
    for (const Json& s : machine.value("services", Json::array())) {
      if (s["name"] != "Spooler" && s["name"] != "DiagTrack") continue;
      ++seen;
      EXPECT_EQ(s["state"], "Stopped") << s.dump();
      EXPECT_EQ(s["start_mode"], "Disabled") << s.dump();
    }
    EXPECT_EQ(seen, 2u) << machine.dump();
  };

  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start == 1 ? "the first start" : "the next start");
    fs::remove(data / "instancia.json");
    auto copy = testing::start_with_own_processes(source / "tervalune", args, env);
    ASSERT_TRUE(copy.started());
    const auto port = wait_port(data, 60s);
    ASSERT_TRUE(port) << log_of(data);
    services_stay();
    const std::string log = log_of(data);
    EXPECT_EQ(log.find("Servicios reanudados"), std::string::npos) << log;
    EXPECT_EQ(log.find("sellado como estaba"), std::string::npos) << log;
    const Json view = view_of(*port, "/api/program_folder");
    EXPECT_EQ(view["limited"], true);
    if (start == 1) {
      EXPECT_NE(log.find("Sellos de los registros: la carpeta de datos no está protegida (otra cuenta de este equipo "
                         "puede cambiar " + norvane::path_to_utf8(source) + "); no se aplica nada de lo que ya había en "
                         "ella y se deja como estaba: windows_ligero.json"),
                std::string::npos)
          << log;
      EXPECT_EQ(view["records_left"], Json::array({"windows_ligero.json"}));
      EXPECT_EQ(view["records_note"],
                "No se aplica lo que ya había en la carpeta de datos, porque otras cuentas de este equipo podían "
                "cambiarla: windows_ligero.json. Se dejó como estaba.");
    } else {
      EXPECT_NE(log.find("windows_ligero.json: no aplicado: cambiado fuera de Tervalune"), std::string::npos) << log;
    }
    quit_at(*port);
    EXPECT_EQ(copy.wait_exit(60s), 0);
  }
}

// The same review: a plain settings file in the open copy, with a choice the player never made
// (the session rules off, a program kept open), and a successful install. The installed copy
// answers with its own defaults, not that choice.
TEST(InstallRoadProgram, ASettingsChoicePlantedInTheOpenCopyIsNotCarriedByTheInstall) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root stands for an elevated start here";
  const auto built = testing::built_program();
  ASSERT_TRUE(built) << "the program is not in the program folder: build the tervalune target";
  norvane::testing::ScratchDir dir;
  const fs::path open = dir.path() / "abierta";
  const fs::path source = open / "Tervalune";
  const fs::path programs = dir.path() / "Archivos de programa";
  const fs::path installed = programs / "Tervalune";
  fs::create_directories(source / "data");
  fs::create_directories(programs);
  fs::permissions(open, fs::perms::all);
  testing::place_program(*built, source / "tervalune");
  norvane::testing::write_file(source / "ui" / "index.html",
                               "<title>Tervalune</title><meta name=\"t\" content=\"__TOKEN__\">");
  norvane::testing::write_file(source / "data" / "ajustes.json", R"({"gsession":{"on":false,"keep":["planted.exe"]}})");
  EndsTheInstalledCopy guard{installed / "tervalune"};
  const std::vector<std::string> env = {"PATH=" + norvane::path_to_utf8(dir.path()),
                                        "TERVALUNE_PROGRAM_FILES=" + norvane::path_to_utf8(programs)};
  const std::vector<std::string> args = {"--no-window", "--port", std::to_string(testing::free_port())};
  auto first = testing::start_with_own_processes(source / "tervalune", args, env, testing::OwnList::Session);
  ASSERT_TRUE(first.started());
  EXPECT_EQ(first.wait_exit(120s), 0) << "the unpacked copy hands over and ends";
  const auto port = wait_port(installed / "data", 60s);
  ASSERT_TRUE(port) << log_of(source / "data");
  const Json session = view_of(*port, "/api/gsession");
  EXPECT_EQ(session["cfg"]["on"], true) << session.dump();
  EXPECT_EQ(session["cfg"]["keep"], Json::array()) << session.dump();
  EXPECT_NE(log_of(source / "data").find("Instalación protegida: no se llevaron los ajustes: ajustes.json: no aplicado"),
            std::string::npos)
      << log_of(source / "data");
  quit_at(*port);
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
