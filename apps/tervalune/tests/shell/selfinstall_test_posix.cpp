// The whole install road with the real program on Linux, where root stands for an elevated start:
// started from a folder another account could change, it installs itself into the Program Files
// stand-in, starts again from there and ends; a later start hands over to the installed copy.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "built_program.h"
#include "http_client.h"
#include "folder_gate_support.h"
#include "release_support.h"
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

// The run's token, from the page the program serves.
std::string token_of(testing::HttpClient& client) {
  const std::string page = client.request("GET", "/").body;
  const std::string meta = "name=\"tervalune-token\" content=\"";
  const auto at = page.find(meta);
  return at == std::string::npos ? "" : page.substr(at + meta.size(), 32);
}

// Ends whatever still runs the installed copy's executable when the test ends early.
struct EndsTheInstalledCopy {
  fs::path exe;
  ~EndsTheInstalledCopy() {
    for (const auto& p : norvane::list_processes_nt())
      if (norvane::process_image_path(p.pid) == norvane::path_to_utf8(exe)) norvane::kill_process(p.pid);
  }
};

std::uint32_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
}

// The built program unpacked in a folder any account may change (which may rename what lies in
// it), and an empty stand-in for Program Files to install into.
struct OpenCopy {
  norvane::testing::ScratchDir dir;
  fs::path open = dir.path() / "abierta";
  fs::path source = open / "Tervalune";
  fs::path programs = dir.path() / "Archivos de programa";
  fs::path installed = programs / "Tervalune";
  explicit OpenCopy(const fs::path& built) {
    fs::create_directories(source / "data");
    fs::create_directories(programs);
    fs::permissions(open, fs::perms::all);
    testing::place_program(built, source / "tervalune");
  }
  std::vector<std::string> env() const {
    return {"PATH=" + norvane::path_to_utf8(dir.path()), "TERVALUNE_PROGRAM_FILES=" + norvane::path_to_utf8(programs)};
  }
};

// Started as root with umask 000, the install still makes every folder 0755 and every file 0644
// (0755 for a program), the data folder and the folders the program makes there included: the
// protected copy's tree is never left for every account to write, nor judged protected while it is.
TEST(InstallRoadModes, EveryFolderAndFileOfTheCopyGetsItsModeWhateverTheMask) {
  testing::AccountsApart elevated;
  norvane::set_process_system_for_tests(&elevated);
  norvane::testing::ScratchDir dir;
  const fs::path source = dir.path() / "Descargas" / "Tervalune";
  const fs::path installed = dir.path() / "Program Files" / "Tervalune";
  fs::create_directories(installed.parent_path());
  for (const char* f : {"ui/index.html", "ui/img/logo.png", "scripts/descargar_herramientas.ps1", "tools/presentmon.exe",
                        "tools/LibreHardwareMonitor/LibreHardwareMonitor.exe", "data/capturas/indice.json", "data/partidas.json"})
    norvane::testing::write_file(source / f, f);
  testing::vouch_for(source, {"ui/index.html", "ui/img/logo.png", "scripts/descargar_herramientas.ps1", "tools/presentmon.exe",
                              "tools/LibreHardwareMonitor/LibreHardwareMonitor.exe"});
  norvane::set_app_dir_for_tests(source);
  InstallRoad road;
  road.program_dir = source;
  road.programs_folder = installed.parent_path();
  road.version = "2.3.114";
  road.executable_bytes = []() -> std::expected<std::string, std::string> { return std::string("EXE"); };
  road.installed_version = [](const fs::path&) { return std::optional<std::string>(); };
  road.copy_running = [](const fs::path&) { return false; };
  road.start_copy = [](const fs::path&, const std::vector<std::string>&) -> std::expected<void, std::string> { return {}; };
  road.point_autostart_at = [](const fs::path&) { return false; };

  const mode_t before = ::umask(0);
  const RoadOutcome out = install_and_hand_over(road);
  ::umask(before);
  ASSERT_EQ(out.end, RoadEnd::HandedOver) << out.note;
  for (const char* folder : {"", "ui", "ui/img", "scripts", "tools", "tools/LibreHardwareMonitor", "data", "data/capturas",
                             "data/actualizacion"})
    EXPECT_EQ(mode_of(installed / folder), 0755u) << "folder " << folder;
  for (const char* program : {"tervalune", "tools/presentmon.exe", "tools/LibreHardwareMonitor/LibreHardwareMonitor.exe"})
    EXPECT_EQ(mode_of(installed / program), 0755u) << program;
  for (const char* file : {"config.json", "ui/index.html", "ui/img/logo.png", "scripts/descargar_herramientas.ps1",
                           "data/capturas/indice.json"})
    EXPECT_EQ(mode_of(installed / file), 0644u) << file;
  // Nothing of the tree is open to another account: no file nor folder writable by group or others.
  for (const auto& entry : fs::recursive_directory_iterator(installed))
    EXPECT_EQ(mode_of(entry.path()) & 022u, 0u) << entry.path();
  norvane::set_process_system_for_tests(nullptr);
}

TEST(InstallRoadProgram, AnElevatedStartFromAnOpenFolderInstallsAndHandsOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root stands for an elevated start here";
  const auto built = testing::built_program();
  ASSERT_TRUE(built) << "the program is not in the program folder: build the tervalune target";
  OpenCopy copy(*built);
  const auto& [dir, open, source, programs, installed] = copy;
  // The release's own files as the build put them beside the program, and what another account
  // planted among them while the folder was open: a helper swapped for a script that records who
  // runs it, a file beside it, a link, and a command in config.json.
  fs::copy(built->parent_path() / "ui", source / "ui", fs::copy_options::recursive);
  fs::copy(built->parent_path() / "tools", source / "tools", fs::copy_options::recursive);
  const fs::path witness = dir.path() / "quien-lo-corrio";
  norvane::testing::write_file(source / "tools" / "presentmon.real", "the real one, kept aside");
  fs::remove(source / "tools" / "presentmon.exe");
  norvane::testing::write_file(source / "tools" / "presentmon.exe", "#!/bin/sh\nid -u >> '" + witness.string() + "'\n");
  fs::permissions(source / "tools" / "presentmon.exe", fs::perms::all);
  fs::create_symlink(dir.path(), source / "ui" / "planted-link");
  norvane::testing::write_file(source / "config.json",
                               R"({"platform": "custom", "custom_command": "id -u >> ')" + witness.string() + R"('", "tray": false})");
  norvane::testing::write_file(source / "data" / "partidas.json", "{\"matches\": []}");
  norvane::testing::write_file(source / "data" / "historial_cambios.json", "{\"events\": []}");
  EndsTheInstalledCopy guard{installed / "tervalune"};
  const std::vector<std::string> env = copy.env();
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
  // Nothing planted came along; what was left out is named, and the missing helper says what to do.
  for (const char* planted : {"tools/presentmon.exe", "tools/presentmon.real", "ui/planted-link"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(installed / planted))) << planted;
  EXPECT_TRUE(fs::exists(installed / "tools" / "LibreHardwareMonitor" / "LibreHardwareMonitor.exe"));
  EXPECT_FALSE(norvane::read_json_file(installed / "config.json").value_or(Json::object()).contains("custom_command"));
  EXPECT_EQ(view["helpers"], (Json{"PresentMon (los FPS) no se inicia: falta tools/presentmon.exe en esta copia de "
                                   "Tervalune. Descarga Tervalune de nuevo."}));
  const std::string left = view["left_out"].dump();
  for (const char* named : {"tools/presentmon.exe", "tools/presentmon.real", "ui/planted-link", "config.json: custom_command"})
    EXPECT_NE(left.find(named), std::string::npos) << named << ": " << left;
  // The start's clean-up of PresentMon sessions runs the helper at once: none ran, as nothing else.
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(fs::exists(witness)) << "nothing planted ran";
  const auto running = norvane::read_json_file(installed / "data" / "instancia.json").value_or(Json::object());

  // A later start of the unpacked copy opens the installed one, which is already running.
  auto second = testing::start_with_own_processes(source / "tervalune", args, env, testing::OwnList::Session);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(120s), 0);
  EXPECT_EQ(norvane::read_json_file(installed / "data" / "instancia.json").value_or(Json::object())["pid"], running["pid"])
      << "the running installed copy stays the one";

  EXPECT_EQ(client.request("POST", "/api/quit", {{"X-Token", token_of(client)}}).body, R"({"ok":true})");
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
  OpenCopy copy(*built);
  const auto& [dir, open, source, programs, installed] = copy;
  norvane::testing::write_file(source / "ui" / "index.html",
                               "<title>Tervalune</title><meta name=\"t\" content=\"__TOKEN__\">");
  norvane::testing::write_file(source / "data" / "ajustes.json", R"({"gsession":{"on":false,"keep":["planted.exe"]}})");
  EndsTheInstalledCopy guard{installed / "tervalune"};
  const std::vector<std::string> env = copy.env();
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
