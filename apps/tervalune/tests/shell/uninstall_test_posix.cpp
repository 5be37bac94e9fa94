// The built program's uninstall on Linux, end to end: the question is answered on standard input,
// and the removal script deletes the program's own entries once the program has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "built_program.h"
#include "norvane-core/files/selfremove.h"
#include "norvane-core/process/command.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::testing::write_file;

struct InstalledCopy {
  norvane::testing::ScratchDir dir;
  fs::path folder = dir.path() / "Tervalune";
  fs::path temp = dir.path() / "tmp";
  // A game of the catalogue open elsewhere on the machine (a copy of sleep under its name): the
  // uninstall's own process list does not hold it.
  std::optional<norvane::testing::ChildProcess> game_elsewhere;
  InstalledCopy() {
    auto built = testing::built_program();
    if (!built) return;
    fs::copy_file("/bin/sleep", dir.path() / "cod.exe");
    game_elsewhere.emplace(dir.path() / "cod.exe", std::vector<std::string>{"600"});
    fs::create_directories(temp);
    fs::create_directories(folder);
    testing::place_program(*built, folder / "tervalune");
    write_file(folder / "config.json", "{}");
    write_file(folder / "ui" / "index.html", "<title>Tervalune</title>");
    write_file(folder / "data" / "ajustes.json", "{}");
    write_file(folder / "partidas guardadas" / "a.txt", "mine");
  }
  // The uninstall with `answer` on standard input (nothing: end of input), with a process list of
  // its own: a game running elsewhere on the machine is not the player's open game. A session of
  // its own, as the removal script it starts must outlive it.
  norvane::CommandOutput uninstall(const std::string& answer) {
    const std::string feed = answer.empty() ? "</dev/null" : "<<'EOF'\n" + answer + "\nEOF";
    const auto [program, args] = testing::own_processes_command(
        "/bin/sh", {"-c", "'" + (folder / "tervalune").string() + "' --uninstall --no-elevate " + feed},
        {"TMPDIR=" + temp.string()}, testing::OwnList::Session);
    return norvane::run_capture(program, args, 60);
  }
};

TEST(ProgramUninstall, EndOfInputCancelsAndNoRemovesTheProgramsOwnFiles) {
  InstalledCopy copy;
  ASSERT_TRUE(fs::exists(copy.folder / "tervalune")) << "the program is not in the program folder: build the tervalune target";

  auto out = copy.uninstall("");
  EXPECT_EQ(out.code, 0);
  EXPECT_NE(out.text.find("¿Desinstalar Tervalune de esta PC?"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("Tervalune se desinstaló."), std::string::npos) << "no answer is a cancel";
  EXPECT_TRUE(fs::exists(copy.folder / "tervalune"));
  EXPECT_TRUE(fs::is_empty(copy.temp)) << "no removal script";

  out = copy.uninstall("n");
  EXPECT_EQ(out.code, 0);
  EXPECT_NE(out.text.find("Tervalune se desinstaló."), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("tiene otros archivos: se dejaron en su lugar."), std::string::npos) << out.text;
  // The script waits about three seconds after the program ends, twice while the folder stays.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!fs::is_empty(copy.temp) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(fs::is_empty(copy.temp)) << "the script deletes itself and its own folder";
  for (const char* gone : {"tervalune", "config.json", "ui", "data"}) EXPECT_FALSE(fs::exists(copy.folder / gone)) << gone;
  EXPECT_TRUE(fs::exists(copy.folder / "partidas guardadas" / "a.txt"));
}

// A planted instance file naming a process that is no copy of the program (here a copy of sleep
// the test started) does not make the uninstall end it.
TEST(ProgramUninstall, APlantedInstanceFileEndsNoOtherProcess) {
  InstalledCopy copy;
  ASSERT_TRUE(fs::exists(copy.folder / "tervalune")) << "the program is not in the program folder: build the tervalune target";
  norvane::testing::ChildProcess other("/bin/sleep", {"600"});
  ASSERT_TRUE(other.started());
  write_file(copy.folder / "data" / "instancia.json", R"({"port":8765,"pid":)" + std::to_string(other.pid()) + "}");

  const auto out = copy.uninstall("n");
  EXPECT_EQ(out.code, 0);
  EXPECT_NE(out.text.find("Tervalune se desinstaló."), std::string::npos) << out.text;
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(other.running()) << "the process the file named was ended";
}

}  // namespace
}  // namespace tervalune
