#include "main.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "built_program.h"
#include "command.h"
#include "datadir.h"
#include "files.h"
#include "http.h"
#include "http_client.h"
#include "json.h"
#include "processes.h"
#include "standin_support.h"
#include "test_support.h"
#include "text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using Args = std::vector<std::string>;

TEST(CommandLine, ModesInOrder) {
  struct Case { const char* name; Args args; Mode mode; };
  const Case cases[] = {
      {"nothing", {}, Mode::Start},
      {"version", {"--version"}, Mode::Version},
      {"update with two values", {"--apply-update", "new", "prog", "--version", "2.4.0"}, Mode::ApplyUpdate},
      {"update with one value is ignored", {"--apply-update", "new"}, Mode::Start},
      {"update with one value then version", {"--apply-update", "new", "--version"}, Mode::ApplyUpdate},
      {"uninstall", {"--no-tray", "--uninstall"}, Mode::Uninstall},
      {"version beats uninstall", {"--uninstall", "--version"}, Mode::Version},
      {"case-sensitive", {"--VERSION"}, Mode::Start},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_command_line(c.args).mode, c.mode) << c.name;
}

TEST(CommandLine, ApplyUpdateValues) {
  auto cl = parse_command_line({"--quiet", "--apply-update", "C:/new", "C:/prog", "+4242", "--version", "2.4.0",
                                "--from-version", "2.3.114", "--no-relaunch"});
  ASSERT_EQ(cl.mode, Mode::ApplyUpdate);
  EXPECT_EQ(cl.update.new_dir, "C:/new");
  EXPECT_EQ(cl.update.program_dir, "C:/prog");
  EXPECT_EQ(cl.update.wait_pid, 4242u);
  EXPECT_EQ(cl.update.version, "2.4.0");
  EXPECT_EQ(cl.update.from_version, "2.3.114");
  EXPECT_TRUE(cl.update.quiet);
  EXPECT_TRUE(cl.update.no_relaunch);

  auto no_pid = parse_command_line({"--apply-update", "a", "b", "--version"});
  EXPECT_EQ(no_pid.update.wait_pid, 0u);  // "--version" is not a number
  EXPECT_EQ(no_pid.update.version, "");   // the option is last
}

TEST(CommandLine, PortOverride) {
  struct Case { Args args; std::optional<unsigned short> port; };
  const Case cases[] = {
      {{"--port", "8766"}, 8766}, {{"--port", "+8766"}, 8766}, {{"--port", "70000"}, std::nullopt},
      {{"--port", "8x"}, std::nullopt}, {{"--port", "+"}, std::nullopt}, {{"--port", "-1"}, std::nullopt},
      {{"--port"}, std::nullopt}, {{"--port", "0"}, 0}, {{"--port", "65535"}, 65535},
      {{"--port", "9000", "--port", "9100"}, 9000},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_command_line(c.args).start.port, c.port) << c.args.back();
}

TEST(CommandLine, StartFlags) {
  auto cl = parse_command_line({"x", "--no-elevate", "--startup", "--no-tray"});
  EXPECT_TRUE(cl.start.no_elevate);
  EXPECT_TRUE(cl.start.startup);
  EXPECT_TRUE(cl.start.no_tray);
  EXPECT_FALSE(cl.start.no_window);
  EXPECT_TRUE(cl.start.hidden());
  EXPECT_FALSE(parse_command_line({}).start.hidden());
}

TEST(VersionLine, NamesProductVersionAndTag) { EXPECT_EQ(version_line(), "Tervalune v2.3.114 (norvane)"); }

TEST(Pages, PlaceholdersAreFilledInTheIndexOnly) {
  EXPECT_EQ(prepare_index_page("<p>__TOKEN__ __TOKEN__ v__VERSION__</p>", "abc"), "<p>abc abc v2.3.114</p>");
  EXPECT_EQ(prepare_index_page("sin marcas", "abc"), "sin marcas");

  const auto dir = std::filesystem::temp_directory_path() / ("tervalune-ui-" + norvane::random_u64());
  std::filesystem::create_directories(dir / "ui");
  std::ofstream(dir / "ui" / "overlay.html") << "<b>__TOKEN__</b>";
  std::ofstream(dir / "ui" / "bad.html") << "\xC3\x28";
  EXPECT_EQ(read_ui_page(dir, "overlay.html"), "<b>__TOKEN__</b>");
  EXPECT_EQ(read_ui_page(dir, "bad.html"), "");
  EXPECT_EQ(read_ui_page(dir, "missing.html"), "");
  std::filesystem::remove_all(dir);
}


// ---- The real program, started from a copy of the program folder -------------------------------

using namespace std::chrono_literals;

// The copies started here find no browser: their search path holds none (Linux), and they start
// without their window unless a second start asks the first one for it.
struct ProgramCopy {
  norvane::testing::ScratchDir dir;
  std::filesystem::path exe;
  std::optional<std::string> saved_path = norvane::env_var("PATH");

  ~ProgramCopy() {
#ifndef _WIN32
    norvane::testing::set_env("PATH", saved_path ? saved_path->c_str() : nullptr);
#endif
  }
  ProgramCopy() {
#ifndef _WIN32
    norvane::testing::set_env("PATH", norvane::path_to_utf8(dir.path()).c_str());
#endif
    auto src = testing::built_program();
    if (!src) return;
    exe = dir.path() / src->filename();
    std::filesystem::copy_file(*src, exe);
    norvane::testing::write_file(dir.path() / "ui" / "index.html",
                                 "<title>Tervalune</title><meta name=\"t\" content=\"__TOKEN__\">");
  }
  bool ready() const { return !exe.empty(); }
  std::filesystem::path data() const { return dir.path() / "data"; }
  std::optional<Json> instance() const { return norvane::read_json_file(data() / "instancia.json"); }
  // The instance file once it names a port.
  std::optional<std::uint16_t> wait_instance(std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (auto doc = instance(); doc && doc->contains("port")) return (*doc)["port"].get<std::uint16_t>();
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  std::string log() const { return norvane::read_file_bytes(data() / "tervalune.log").value_or(""); }
  // True once the log holds `text`: the start line follows the instance file by a moment.
  bool wait_log(const std::string& text, std::chrono::seconds limit = 30s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
};

using testing::free_port;

std::string token_of(std::uint16_t port) {
  testing::HttpClient client(port);
  const std::string page = client.request("GET", "/").body;
  const auto at = page.find("content=\"");
  return at == std::string::npos ? "" : page.substr(at + 9, 32);
}

void quit_program(std::uint16_t port, testing::ChildProcess& child) {
  testing::HttpClient client(port);
  auto r = client.request("POST", "/api/quit", {{"X-Token", token_of(port)}});
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(child.wait_exit(30s), 0);
}

TEST(Program, QuitRouteEndsTheProcessAndRemovesTheInstanceFile) {
  ProgramCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  const auto port = free_port();
  testing::ChildProcess child(prog.exe, {"--no-elevate", "--no-window", "--port", std::to_string(port)});
  ASSERT_TRUE(child.started());
  auto bound = prog.wait_instance(60s);
  ASSERT_EQ(bound, port);
  EXPECT_TRUE(prog.wait_log("Tervalune v2.3.114 (norvane) en marcha · http://127.0.0.1:" + std::to_string(port) + "/"))
      << prog.log();
  testing::HttpClient client(port);
  EXPECT_EQ(client.request("GET", "/api/version").status, 200u);
  const std::string token = token_of(port);
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(client.request("POST", "/api/quit").status, 403u);
  EXPECT_TRUE(child.running());
  quit_program(port, child);
  EXPECT_FALSE(std::filesystem::exists(prog.data() / "instancia.json"));
}

// A PresentMon whose session stop never ends: the start waits 15 s for its own session, the
// clean-up thread goes on with the older ones, and the quit in the middle leaves no helper behind.
TEST(Program, NoPresentMonHelperOutlivesTheQuit) {
  ProgramCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  testing::StandIn standin(Json{{"hang_terminate", true}});
  const auto tools = prog.dir.path() / "tools";
  std::filesystem::create_directories(tools);
  const auto helper = tools / "PresentMon-x64.exe";  // the name the program looks for, on both systems
  std::filesystem::copy_file(testing::standin_exe(), helper);
  std::filesystem::permissions(helper, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  const auto port = free_port();
  testing::ChildProcess child(prog.exe, {"--no-elevate", "--no-window", "--port", std::to_string(port)});
  ASSERT_TRUE(child.started());
  ASSERT_EQ(prog.wait_instance(60s), port);
  testing::HttpClient client(port);
  EXPECT_EQ(client.request("POST", "/api/quit", {{"X-Token", token_of(port)}}).body, R"({"ok":true})");
  // The quit's own two session stops wait their 15 s each.
  EXPECT_EQ(child.wait_exit(90s), 0);
  std::this_thread::sleep_for(1s);
  const std::string helper_text = norvane::path_to_utf8(helper);
  for (const auto& p : norvane::list_processes_nt()) {
    const auto line = norvane::process_command_line(p.pid).value_or("");
    if (line.find(helper_text) == std::string::npos) continue;
    ADD_FAILURE() << "left running: " << line;
    norvane::kill_process(p.pid);
  }
}

TEST(Program, BusyPortMovesToTheNextAndASecondStartHandsOver) {
  ProgramCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  const auto port = free_port();
  auto holder = norvane::http_listen_loopback(port);
  ASSERT_TRUE(holder);
  testing::ChildProcess first(prog.exe, {"--no-elevate", "--no-window", "--port", std::to_string(port)});
  auto bound = prog.wait_instance(60s);
  ASSERT_TRUE(bound);
  EXPECT_GT(*bound, port);
  EXPECT_LE(*bound, port + 19);
  EXPECT_TRUE(prog.wait_log("en marcha · http://127.0.0.1:" + std::to_string(*bound) + "/")) << prog.log();

  testing::ChildProcess second(prog.exe, {"--no-elevate", "--port", std::to_string(port)});
  EXPECT_EQ(second.wait_exit(60s), 0);
  EXPECT_EQ((*prog.instance())["port"], *bound);  // the first copy's file stays
  EXPECT_TRUE(first.running());
  quit_program(*bound, first);
  (*holder)->stop();
}

// A start while another version runs tells the player through the message box (on a target
// without a desktop, its stand-in writes the log and standard error), then ends.
TEST(Program, SecondStartNamesTheOtherVersionThroughTheMessageBox) {
  ProgramCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  const auto port = free_port();
  testing::ChildProcess first(prog.exe, {"--no-elevate", "--no-window", "--port", std::to_string(port)});
  ASSERT_EQ(prog.wait_instance(60s), port);
  Json doc = *prog.instance();
  doc["version"] = "2.2.0";
  ASSERT_TRUE(norvane::save_json_atomic(prog.data() / "instancia.json", doc));

  testing::ChildProcess second(prog.exe, {"--no-elevate", "--port", std::to_string(port)});
  EXPECT_EQ(second.wait_exit(60s), 0);
  EXPECT_NE(prog.log().find("Tervalune: Ya hay un Tervalune abierto (v2.2.0) y esta es la v2.3.114."), std::string::npos)
      << prog.log();
  EXPECT_TRUE(first.running());
  quit_program(port, first);
}

// The installer copy in the update folder replaces the installation and ends; the other options
// of the normal start are never looked at.
TEST(Program, ApplyUpdateModeInstallsTheNewVersion) {
  ProgramCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  const auto update = prog.data() / "actualizacion";
  const auto installer = update / prog.exe.filename();
  std::filesystem::create_directories(update);
  std::filesystem::copy_file(prog.exe, installer);
  norvane::testing::ScratchDir other;
  const auto fresh = other.path() / "nueva";
  norvane::testing::write_file(fresh / "ui" / "index.html", "nueva");
  std::filesystem::copy_file(prog.exe, fresh / prog.exe.filename());

  testing::ChildProcess child(installer, {"--apply-update", norvane::path_to_utf8(fresh), norvane::path_to_utf8(prog.dir.path()),
                                          "--version", "2.4.0", "--from-version", "2.3.114", "--no-relaunch", "--port", "1"});
  EXPECT_EQ(child.wait_exit(30s), 0);
  const auto result = norvane::read_json_file(update / "resultado.json");
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["ok"], true) << norvane::read_file_bytes(update / "actualizacion.log").value_or("");
  EXPECT_EQ(norvane::read_file_bytes(prog.dir.path() / "ui" / "index.html"), "nueva");
  EXPECT_TRUE(std::filesystem::exists(prog.exe));
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_FALSE(prog.instance()) << "no normal start";
}

TEST(Program, ApplyUpdateWithoutAProcessIdPrintsNoVersionLine) {
  auto exe = testing::built_program();
  ASSERT_TRUE(exe) << "the program is not in the program folder: build the tervalune target";
  norvane::testing::ScratchDir dir;
  const auto out = norvane::run_capture(norvane::path_to_utf8(*exe),
                                        {"--apply-update", norvane::path_to_utf8(dir.path() / "a"),
                                         norvane::path_to_utf8(dir.path() / "b"), "--version", "2.4"}, 60);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.text, "");
  const auto result = norvane::read_json_file(dir.path() / "b" / "data" / "actualizacion" / "resultado.json");
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["version"], "2.4");
  EXPECT_EQ((*result)["from"], "");
  EXPECT_EQ((*result)["error"], "no existe la carpeta de la versión nueva: " + norvane::path_to_utf8(dir.path() / "a"));
  const auto log = norvane::read_file_bytes(dir.path() / "b" / "data" / "actualizacion" / "actualizacion.log");
  EXPECT_NE(log.value_or("").find("No se pudo volver a abrir Tervalune: no se encontró " + exe->filename().string()),
            std::string::npos) << log.value_or("");
}

TEST(Program, NoPortAboveTheTopEndsWithTheMessage) {
  ProgramCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  testing::ChildProcess child(prog.exe, {"--no-elevate", "--port", "65516"});
  EXPECT_EQ(child.wait_exit(60s), 0);
  EXPECT_NE(prog.log().find("No se pudo abrir el servidor local de Tervalune (puertos ocupados)."), std::string::npos);
  EXPECT_FALSE(prog.instance());
}

}  // namespace
}  // namespace tervalune

namespace tervalune {
namespace TVN_TEST_NS {

struct ElevationFake : norvane::ProcessSystem {
  bool elevated = false;
  bool accept = false;
  std::vector<std::vector<std::string>> relaunches;
  std::vector<std::pair<std::uint32_t, bool>> lowered;
  bool is_elevated() override { return elevated; }
  bool relaunch_elevated(const std::vector<std::string>& args) override {
    relaunches.push_back(args);
    return accept;
  }
  void set_priority(std::uint32_t pid, bool throttle) override { lowered.emplace_back(pid, throttle); }
};

struct ScopedProcessFake {
  explicit ScopedProcessFake(norvane::ProcessSystem* f) { norvane::set_process_system_for_tests(f); }
  ~ScopedProcessFake() { norvane::set_process_system_for_tests(nullptr); }
};


TEST(StartElevation, RelaunchesWithOneNoElevateUnlessElevatedOrToldNot) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  ElevationFake fake;
  ScopedProcessFake scope(&fake);
  const std::vector<std::string> args = {"--no-elevate", "--port", "8766", "--no-elevate", "--startup"};
  EXPECT_EQ(elevated_copy_args(args), (std::vector<std::string>{"--port", "8766", "--startup", "--no-elevate"}));

  fake.accept = true;
  EXPECT_TRUE(relaunch_elevated_if_needed(parse_command_line({"--port", "8766"}).start, {"--port", "8766"}));
  ASSERT_EQ(fake.relaunches.size(), 1u);
  EXPECT_EQ(norvane::elevation_parameters(fake.relaunches[0]), "\"--port\" \"8766\" \"--no-elevate\"");

  EXPECT_FALSE(relaunch_elevated_if_needed(parse_command_line(args).start, args));
  fake.elevated = true;
  EXPECT_FALSE(relaunch_elevated_if_needed(parse_command_line({}).start, {}));
  EXPECT_EQ(fake.relaunches.size(), 1u) << "no relaunch when told not to or already elevated";

  // Refused: the warning goes to the log and the start goes on.
  fake.elevated = false;
  fake.accept = false;
  EXPECT_FALSE(relaunch_elevated_if_needed(parse_command_line({}).start, {}));
  const auto log = norvane::read_file_bytes(norvane::data_dir() / "tervalune.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("Aviso: sin permisos de administrador. FPS (PresentMon) y algunas correcciones no funcionarán."),
            std::string::npos);
}

TEST(StartPriority, LowersTheOwnProcessUnlessSwitchedOff) {
  ElevationFake fake;
  ScopedProcessFake scope(&fake);
  lower_own_priority(Json{{"low_priority", true}});
  lower_own_priority(Json{{"low_priority", 0}});
  lower_own_priority(Json{{"low_priority", false}});
  ASSERT_EQ(fake.lowered.size(), 2u);
  EXPECT_EQ(fake.lowered[0], std::make_pair(norvane::current_process_id(), true));
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
