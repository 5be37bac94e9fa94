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

// The run's token, from the page the program serves.
std::string token_of(testing::HttpClient& client) {
  const std::string page = client.request("GET", "/").body;
  const auto at = page.find("content=\"");
  return at == std::string::npos ? "" : page.substr(at + 9, 32);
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

}  // namespace TVN_TEST_NS
}  // namespace tervalune
