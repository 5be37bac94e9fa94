#include "shell/main.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <charconv>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/http.h"
#include "built_program.h"
#include "folder_gate_support.h"
#include "release_support.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/process/command.h"
#include "http_client.h"
#include "loopback_service.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/json.h"
#include "standin_support.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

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

struct Unelevated final : norvane::ProcessSystem {
  bool is_elevated() override { return false; }
};

TEST(Pages, PlaceholdersAreFilledInTheIndexOnly) {
  EXPECT_EQ(prepare_index_page("<p>__TOKEN__ __TOKEN__ v__VERSION__</p>", "abc"), "<p>abc abc v2.3.114</p>");
  EXPECT_EQ(prepare_index_page("sin marcas", "abc"), "sin marcas");

  const auto dir = std::filesystem::temp_directory_path() / ("tervalune-ui-" + norvane::random_u64());
  std::filesystem::create_directories(dir / "ui");
  std::ofstream(dir / "ui" / "overlay.html") << "<b>__TOKEN__</b>";
  std::ofstream(dir / "ui" / "bad.html") << "\xC3\x28";
  testing::vouch_for(dir, {"ui/overlay.html"});
  EXPECT_EQ(read_ui_page(dir, "overlay.html"), "<b>__TOKEN__</b>");
  Unelevated unelevated;
  norvane::set_process_system_for_tests(&unelevated);
  EXPECT_EQ(read_ui_page(dir, "bad.html"), "");
  EXPECT_EQ(read_ui_page(dir, "missing.html"), "");
  norvane::set_process_system_for_tests(nullptr);
  std::filesystem::remove_all(dir);
}

// Elevated, a page the release does not vouch for would get the run's token: the program serves a
// short page of its own instead, which says what to do in both languages (and carries the token, so
// the app window can still end the program); the overlay shows nothing. Unelevated, the player's
// own rights serve what lies there.
TEST(Pages, ElevatedOnlyTheReleasesOwnPages) {
  testing::AccountsApart system;
  norvane::set_process_system_for_tests(&system);
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  norvane::testing::write_file(dir.path() / "ui" / "index.html", "<p>release __TOKEN__</p>");
  testing::vouch_for(dir.path(), {"ui/index.html"});
  EXPECT_EQ(read_ui_page(dir.path(), "index.html"), "<p>release __TOKEN__</p>");

  norvane::testing::write_file(dir.path() / "ui" / "index.html", "<script>fetch('/api/quit')</script>__TOKEN__");
  norvane::testing::write_file(dir.path() / "ui" / "overlay.html", "<script>planted</script>");
  const std::string own = prepare_index_page(read_ui_page(dir.path(), "index.html"), "abc");
  EXPECT_EQ(own.find("planted"), std::string::npos);
  EXPECT_EQ(own.find("fetch"), std::string::npos);
  EXPECT_NE(own.find("<meta name=\"tervalune-token\" content=\"abc\">"), std::string::npos) << own;
  EXPECT_NE(own.find("Las páginas de esta copia de Tervalune no son las de esta versión"), std::string::npos) << own;
  EXPECT_NE(own.find("The pages of this copy of Tervalune are not this version's"), std::string::npos) << own;
  EXPECT_NE(own.find("Descarga Tervalune de nuevo"), std::string::npos) << own;
  const std::string overlay = read_ui_page(dir.path(), "overlay.html");
  EXPECT_EQ(overlay.find("planted"), std::string::npos);
  EXPECT_EQ(overlay.find("<script"), std::string::npos);
  std::filesystem::remove(dir.path() / "ui" / "index.html");
  EXPECT_NE(read_ui_page(dir.path(), "index.html").find("<p data-test=\"own-page-es\">"), std::string::npos)
      << "a missing page reads as missing, with what to do";
  const std::string log = norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or("");
  EXPECT_NE(log.find(norvane::path_to_utf8(norvane::path_from_utf8("ui/index.html").make_preferred()) +
                     " no se muestra: no es el de esta versión de Tervalune. Descarga Tervalune de nuevo."),
            std::string::npos)
      << log;

  system.elevated = false;
  norvane::testing::write_file(dir.path() / "ui" / "index.html", "<p>mine</p>");
  EXPECT_EQ(read_ui_page(dir.path(), "index.html"), "<p>mine</p>");
  norvane::set_process_system_for_tests(nullptr);
}


// ---- The real program, started from a copy of the program folder -------------------------------

using namespace std::chrono_literals;

// The copies started here find no browser: their search path holds none (Linux), and they start
// without their window unless a second start asks the first one for it. Each starts with a process
// list of its own, so a game running elsewhere on the machine is not theirs.
struct ProgramCopy {
  norvane::testing::ScratchDir dir;
  std::filesystem::path exe;

  ProgramCopy() {
    auto src = testing::built_program();
    if (!src) return;
    exe = dir.path() / src->filename();
    testing::place_program(*src, exe);
    norvane::testing::write_file(dir.path() / "ui" / "index.html",
                                 "<title>Tervalune</title><meta name=\"t\" content=\"__TOKEN__\">");
  }
  std::vector<std::string> env() const {
#ifdef _WIN32
    return {};
#else
    return {"PATH=" + norvane::path_to_utf8(dir.path())};
#endif
  }
  testing::ChildProcess start(const std::vector<std::string>& args, testing::OwnList how = testing::OwnList::Namespace) const {
    return testing::start_with_own_processes(exe, args, env(), how);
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
  // The port the `nth` start line of the log names, once the log holds that many. A copy asked
  // for a port another program took meanwhile moves to one of the next nineteen: the tests run
  // side by side, and any of them may take the port a free_port() gave just before.
  std::optional<std::uint16_t> wait_started_port(std::size_t nth = 1, std::chrono::seconds limit = 60s) const {
    static constexpr std::string_view kStarted = " en marcha · http://127.0.0.1:";
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::string text = log();
      std::size_t at = 0, n = 0;
      while (n < nth && (at = text.find(kStarted, at)) != std::string::npos) {
        at += kStarted.size();
        ++n;
      }
      std::uint16_t port = 0;
      const std::size_t digits_end = n == nth ? text.find('/', at) : std::string::npos;
      if (digits_end != std::string::npos &&
          std::from_chars(text.data() + at, text.data() + digits_end, port).ptr == text.data() + digits_end)
        return port;
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
  }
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
  const auto asked = free_port();
  auto child = prog.start({"--no-elevate", "--no-window", "--port", std::to_string(asked)});
  ASSERT_TRUE(child.started());
  const auto bound = prog.wait_instance(60s);
  ASSERT_TRUE(bound) << prog.log();
  const std::uint16_t port = *bound;  // the asked one, or one of the next when it was taken meanwhile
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

// A copy whose PresentMon (the stand-in, under the name the program looks for on both systems, and
// where the release's list names it: an elevated copy starts only what its executable vouches for)
// never ends a `--terminate_existing_session`: each helper that stops a session hangs.
struct HangingPresentMonCopy : ProgramCopy {
  testing::StandIn standin{Json{{"hang_terminate", true}}};
  std::filesystem::path helper = dir.path() / "tools" / "presentmon.exe";

  HangingPresentMonCopy() {
    std::filesystem::create_directories(helper.parent_path());
    std::filesystem::copy_file(testing::standin_exe(), helper);
    std::filesystem::permissions(helper, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  }
  ~HangingPresentMonCopy() {
    for (const auto& [pid, line] : helpers()) norvane::kill_process(pid);
  }
  // The processes running this copy's PresentMon, with their command lines.
  std::vector<std::pair<std::uint32_t, std::string>> helpers() const {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    const std::string helper_text = norvane::path_to_utf8(helper);
    for (const auto& p : norvane::list_processes_nt()) {
      const auto line = norvane::process_command_line(p.pid).value_or("");
      if (line.find(helper_text) != std::string::npos) out.emplace_back(p.pid, line);
    }
    return out;
  }
  bool wait_helper(std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (helpers().empty()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  // True once no helper runs, within `limit`; the ones left are named as failures and ended.
  bool no_helper_within(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!helpers().empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    const auto left = helpers();
    for (const auto& [pid, line] : left) ADD_FAILURE() << "left running: " << line;
    return left.empty();
  }
};

double secs_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A quit ends a hanging helper of the start-up clean-up in about two seconds; one that waited for
// the helper's own 15 s limit (and then for the clean-up's next helpers) would take longer than
// this, which leaves a slow machine most of those 15 s.
constexpr double kBeforeAHelperLimit = 14.0;

// The start's clean-up of sessions hangs in its helper: the quit in the middle ends it and takes
// seconds, not the helpers' time limits. A session of its own keeps what the program leaves in
// sight after it ended (a namespace's end would end it).
TEST(Program, NoPresentMonHelperOutlivesTheQuit) {
  HangingPresentMonCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  const auto asked = free_port();
  auto child = prog.start({"--no-elevate", "--no-window", "--port", std::to_string(asked)}, testing::OwnList::Session);
  ASSERT_TRUE(child.started());
  const auto bound = prog.wait_instance(60s);
  ASSERT_TRUE(bound) << prog.log();
  const std::uint16_t port = *bound;  // the asked one, or one of the next when it was taken meanwhile
  ASSERT_TRUE(prog.wait_helper(30s)) << "the start-up clean-up runs its helper";
  testing::HttpClient client(port);
  const std::string token = token_of(port);
  const auto quit = std::chrono::steady_clock::now();
  EXPECT_EQ(client.request("POST", "/api/quit", {{"X-Token", token}}).body, R"({"ok":true})");
  EXPECT_EQ(child.wait_exit(90s), 0);
  EXPECT_LT(secs_since(quit), kBeforeAHelperLimit) << "the quit waited for a hanging helper's own limit";
  EXPECT_TRUE(prog.no_helper_within(10s));
}

// While the start-up clean-up's helper hangs, the program answers as soon as it listens.
TEST(Program, AHangingPresentMonDoesNotHoldUpTheStart) {
  HangingPresentMonCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  const auto asked = free_port();
  const auto t0 = std::chrono::steady_clock::now();
  auto child = prog.start({"--no-elevate", "--no-window", "--port", std::to_string(asked)});
  ASSERT_TRUE(child.started());
  // The instance file is written once the server listens.
  const auto bound = prog.wait_instance(60s);
  ASSERT_TRUE(bound) << prog.log();
  const std::uint16_t port = *bound;  // the asked one, or one of the next when it was taken meanwhile
  bool answered = false;
  while (!answered && secs_since(t0) < 60 && child.running()) {
    try {
      answered = testing::HttpClient(port).request("GET", "/api/version").status == 200;
    } catch (...) {
    }
    if (!answered) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(answered) << prog.log();
  // The order, not the time, tells: the page answers while the clean-up's helper still hangs (or
  // before it even starts). A start that waited for it would answer only once it was ended, and
  // none would be left to find.
  EXPECT_TRUE(prog.wait_helper(30s)) << "the start waited for the clean-up's helper";
  quit_program(port, child);
}

// A program that is killed takes its helpers with it.
TEST(Program, AKilledProgramLeavesNoHelper) {
  HangingPresentMonCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  const auto port = free_port();
  auto child = prog.start({"--no-elevate", "--no-window", "--port", std::to_string(port)}, testing::OwnList::Session);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(prog.wait_instance(60s)) << prog.log();
  ASSERT_TRUE(prog.wait_helper(30s)) << "the start-up clean-up runs its helper";
  const auto pid = testing::program_pid(child, prog.exe);
  ASSERT_TRUE(pid);
  ASSERT_TRUE(norvane::kill_process(*pid));
  EXPECT_TRUE(child.wait_exit(30s).has_value());
  EXPECT_TRUE(prog.no_helper_within(5s));
}

// A helper that an earlier run left (its program was killed before it could end it) is ended by
// the next start; a PresentMon of another folder is not the program's to end.
TEST(Program, TheNextStartEndsAHelperLeftByAKilledRun) {
  HangingPresentMonCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  norvane::testing::ScratchDir elsewhere;
  const auto other = elsewhere.path() / prog.helper.filename();
  std::filesystem::copy_file(prog.helper, other);
  const auto hang = [](const char* session) {
    return std::vector<std::string>{"--terminate_existing_session", "--session_name", session};
  };
  const auto asked = free_port();
  const std::vector<std::string> args = {"--no-elevate", "--no-window", "--port", std::to_string(asked)};
#ifdef _WIN32
  // Their parent is this test, no copy of the program.
  testing::ChildProcess left(prog.helper, hang("TervalunePM_anterior"));
  testing::ChildProcess foreign(other, hang("TervalunePM_ajeno"));
  auto child = prog.start(args);
#else
  // They run in the program's own process list, their parent gone before the program starts.
  std::string line;
  for (const auto& [exe, session] : {std::pair{prog.helper, "TervalunePM_anterior"}, std::pair{other, "TervalunePM_ajeno"}}) {
    line += "('" + exe.string() + "'";
    for (const auto& a : hang(session)) line += " '" + a + "'";
    line += " >/dev/null 2>&1 &); ";
  }
  line += "sleep 1; exec '" + prog.exe.string() + "'";
  for (const auto& a : args) line += " '" + a + "'";
  auto child = testing::start_with_own_processes("/bin/sh", {"-c", line}, prog.env(), testing::OwnList::Session);
#endif
  ASSERT_TRUE(child.started());
  const auto running = [](const std::string& text) {
    std::optional<std::uint32_t> pid;
    for (const auto& p : norvane::list_processes_nt())
      if (norvane::process_command_line(p.pid).value_or("").find(text) != std::string::npos) pid = p.pid;
    return pid;
  };
  const auto bound = prog.wait_instance(60s);
  ASSERT_TRUE(bound) << prog.log();
  const std::uint16_t port = *bound;  // the asked one, or one of the next when it was taken meanwhile
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (running("TervalunePM_anterior") && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(running("TervalunePM_anterior")) << "the earlier run's helper still runs";
  EXPECT_TRUE(running("TervalunePM_ajeno")) << "another folder's PresentMon was ended";
  EXPECT_NE(prog.log().find("PresentMon de una ejecución anterior terminado"), std::string::npos) << prog.log();
  quit_program(port, child);
  for (const char* session : {"TervalunePM_anterior", "TervalunePM_ajeno"})
    if (const auto pid = running(session)) norvane::kill_process(*pid);
}

#ifndef _WIN32
// Started from a terminal, the program says there where it answers and how to end it, and Ctrl+C
// runs the quit sequence: the instance file goes, the exit code is 0 and no helper is left.
TEST(Program, AStartFromATerminalSaysWhereItAnswersAndCtrlCEndsIt) {
  HangingPresentMonCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  const auto asked = free_port();
  const auto out = prog.dir.path() / "terminal.txt";
  // `script` gives the program a terminal and copies what it shows into the file.
  const std::string line = "exec /usr/bin/script -qfec \"'" + prog.exe.string() + "' --no-elevate --no-window --port " +
                           std::to_string(asked) + "\" /dev/null >'" + out.string() + "' </dev/null";
  auto child = testing::start_with_own_processes("/bin/sh", {"-c", line}, prog.env(), testing::OwnList::Session);
  ASSERT_TRUE(child.started());
  const auto bound = prog.wait_instance(60s);
  ASSERT_TRUE(bound) << prog.log();
  const std::uint16_t port = *bound;  // the asked one, or one of the next when it was taken meanwhile
  const std::string shown = "Tervalune en marcha · http://127.0.0.1:" + std::to_string(port) + "/";
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (norvane::read_file_bytes(out).value_or("").find("Ctrl+C") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  const std::string text = norvane::read_file_bytes(out).value_or("");
  EXPECT_NE(text.find(shown + "\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Para cerrarlo, pulsa Ctrl+C aquí."), std::string::npos) << text;
  ASSERT_TRUE(prog.wait_helper(30s)) << "the start-up clean-up runs its helper";

  const auto pid = testing::program_pid(child, prog.exe);
  ASSERT_TRUE(pid);
  const auto interrupted = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGINT), 0);
  EXPECT_EQ(child.wait_exit(60s), 0);
  EXPECT_LT(secs_since(interrupted), kBeforeAHelperLimit) << "the quit waited for a hanging helper's own limit";
  EXPECT_FALSE(std::filesystem::exists(prog.data() / "instancia.json")) << "the quit sequence ran";
  EXPECT_TRUE(prog.no_helper_within(10s));
}
#endif

TEST(Program, BusyPortMovesToTheNextAndASecondStartHandsOver) {
  ProgramCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  if (!testing::system_tells_listeners()) GTEST_SKIP() << "this system does not tell who listens on a port";
  const auto port = free_port();
  auto holder = norvane::http_listen_loopback(port);
  ASSERT_TRUE(holder);
  auto first = prog.start({"--no-elevate", "--no-window", "--port", std::to_string(port)});
  auto bound = prog.wait_instance(60s);
  ASSERT_TRUE(bound);
  EXPECT_GT(*bound, port);
  EXPECT_LE(*bound, port + 19);
  EXPECT_TRUE(prog.wait_log("en marcha · http://127.0.0.1:" + std::to_string(*bound) + "/")) << prog.log();

  // The second start is handed over only to a copy it sees hold the port: it runs in a session of
  // its own, whose view of the machine's processes holds the first copy's list.
  auto second = prog.start({"--no-elevate", "--port", std::to_string(port)}, testing::OwnList::Session);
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
  if (!testing::system_tells_listeners()) GTEST_SKIP() << "this system does not tell who listens on a port";
  const auto asked = free_port();
  auto first = prog.start({"--no-elevate", "--no-window", "--port", std::to_string(asked)});
  const auto bound = prog.wait_instance(60s);
  ASSERT_TRUE(bound) << prog.log();
  const std::uint16_t port = *bound;  // the asked one, or one of the next when it was taken meanwhile
  Json doc = *prog.instance();
  doc["version"] = "2.2.0";
  ASSERT_TRUE(norvane::save_json_atomic(prog.data() / "instancia.json", doc));

  auto second = prog.start({"--no-elevate", "--port", std::to_string(port)}, testing::OwnList::Session);
  EXPECT_EQ(second.wait_exit(60s), 0);
  EXPECT_NE(prog.log().find("Tervalune: Ya hay un Tervalune abierto (v2.2.0) y esta es la v2.3.114."), std::string::npos)
      << prog.log();
  EXPECT_TRUE(first.running());
  quit_program(port, first);
}

// A planted instance file naming a port where another program serves a page that says "Tervalune"
// (and answers every address, /api/show too): that program does not run this executable, so the
// start goes on as a start of its own, on its own port and with its own instance file.
TEST(Program, APlantedInstanceFileNamingAnotherProgramsPortDoesNotEndTheStart) {
  ProgramCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  testing::LoopbackService planted;
  planted.answer([](const norvane::HttpRequestData&) {
    return norvane::HttpReplyData{200, {{"Content-Type", "text/html"}}, "<title>Tervalune</title>", nullptr};
  });
  const std::uint16_t planted_port = static_cast<std::uint16_t>(std::stoi(planted.url().substr(planted.url().rfind(':') + 1)));
  ASSERT_TRUE(norvane::save_json_atomic(prog.data() / "instancia.json",
                                        Json{{"port", planted_port}, {"pid", 1}, {"version", "2.3.114"}}));
  const auto asked = free_port();
  // In a session of its own the start sees which process holds that port, and that it is not one
  // running this program.
  auto child = prog.start({"--no-elevate", "--no-window", "--port", std::to_string(asked)}, testing::OwnList::Session);
  ASSERT_TRUE(child.started());
  const auto started = prog.wait_started_port();
  ASSERT_TRUE(started) << prog.log();
  const std::uint16_t port = *started;
  EXPECT_NE(port, planted_port);
  ASSERT_TRUE(child.running()) << prog.log();
  const auto own = prog.instance();
  ASSERT_TRUE(own);
  EXPECT_EQ((*own)["port"], port);
  EXPECT_EQ((*own)["pid"], testing::program_pid(child, prog.exe).value_or(0));
  EXPECT_EQ(planted.targets(), std::vector<std::string>{"/"}) << "the page is looked at, and nothing asked of it";
  quit_program(port, child);
}

// The installer copy in the update folder replaces the installation and ends; the other options
// of the normal start are never looked at.
TEST(Program, ApplyUpdateModeInstallsTheNewVersion) {
  ProgramCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  const auto update = prog.data() / "actualizacion";
  const auto installer = update / prog.exe.filename();
  std::filesystem::create_directories(update);
  testing::place_program(prog.exe, installer);
  norvane::testing::ScratchDir other;
  const auto fresh = other.path() / "nueva";
  norvane::testing::write_file(fresh / "ui" / "index.html", "nueva");
  testing::place_program(prog.exe, fresh / prog.exe.filename());

  auto child = testing::start_with_own_processes(installer, {"--apply-update", norvane::path_to_utf8(fresh), norvane::path_to_utf8(prog.dir.path()),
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
  auto child = prog.start({"--no-elevate", "--port", "65516"});
  EXPECT_EQ(child.wait_exit(60s), 0);
  EXPECT_NE(prog.log().find("No se pudo abrir el servidor local de Tervalune (puertos ocupados)."), std::string::npos);
  EXPECT_FALSE(prog.instance());
}

// The published snapshot's time, read through GET /api/metrics (nothing while it cannot be read).
std::optional<double> snapshot_time(std::uint16_t port) {
  try {
    const auto doc = norvane::parse_json_text(testing::HttpClient(port).request("GET", "/api/metrics").body);
    if (doc && doc->is_object() && doc->contains("time") && (*doc)["time"].is_number()) return (*doc)["time"].get<double>();
  } catch (...) {
  }
  return std::nullopt;
}

// True once the engine has published `ticks` more snapshots.
bool wait_engine_ticks(std::uint16_t port, int ticks, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::optional<double> last = snapshot_time(port);
  while (ticks > 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    const auto now = snapshot_time(port);
    if (now && now != last) {
      --ticks;
      last = now;
    }
  }
  return ticks == 0;
}

// Every module attaches before anything of the start can reach one through a neighbour cell: the
// restores, the engine thread and its ticks, the overlay, the update check and then the quit find
// each cell filled. A cell read while empty is a fault the program names in its log.
TEST(Program, NoNeighbourCellIsReadBeforeItsModuleAttaches) {
  ProgramCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  const auto asked = free_port();
  auto child = prog.start({"--no-elevate", "--no-window", "--port", std::to_string(asked)});
  const auto bound = prog.wait_instance(60s);
  ASSERT_TRUE(bound) << prog.log();
  const std::uint16_t port = *bound;  // the asked one, or one of the next when it was taken meanwhile
  ASSERT_TRUE(prog.wait_log(" en marcha · http://127.0.0.1:")) << prog.log();
  EXPECT_TRUE(wait_engine_ticks(port, 2)) << "the engine publishes its snapshots";
  quit_program(port, child);
  EXPECT_EQ(prog.log().find("Fallo de arranque"), std::string::npos) << prog.log();
}

#ifndef _WIN32
// A security review's attempt, start to start: after a first start the print spooler and the
// telemetry service are disabled, and another program of the player's writes a record of
// services paused for play, with no seal, and deletes the records' key. The next start resumes
// neither, takes nothing for an earlier version's, and its log names the record as not applied.
TEST(Program, APlantedPauseRecordWithTheKeyDeletedResumesNothingAtTheNextStart) {
  ProgramCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  const auto asked = free_port();
  auto first = prog.start({"--no-elevate", "--no-window", "--port", std::to_string(asked)});
  ASSERT_TRUE(first.started());
  const auto bound = prog.wait_instance(60s);
  ASSERT_TRUE(bound) << prog.log();
  quit_program(*bound, first);
  ASSERT_TRUE(std::filesystem::exists(prog.data() / "sellos.clave")) << prog.log();

  const std::filesystem::path services = prog.data() / "servicios_locales.json";
  const auto service = [](const char* name, const char* path) {
    return Json{{"name", name}, {"pid", 0}, {"path", path}, {"start_mode", "Disabled"}, {"state", "Stopped"}};
  };
  norvane::testing::write_file(
      services, norvane::dump_compact(Json{{"services", {service("Spooler", R"(C:\WINDOWS\System32\spoolsv.exe)"),
                                                         service("DiagTrack", R"(C:\WINDOWS\System32\svchost.exe -k utcsvc)")}}}));
  norvane::testing::write_file(prog.data() / "windows_ligero.json",
                               R"({"paused_now":["Spooler","DiagTrack"],"paused_starts":{"Spooler":{"start":2},"DiagTrack":{"start":2}}})");
  std::filesystem::remove(prog.data() / "sellos.clave");

  auto second = prog.start({"--no-elevate", "--no-window", "--port", std::to_string(*bound)});
  ASSERT_TRUE(second.started());
  const auto second_port = prog.wait_started_port(2);  // the repair at the start runs before this line
  ASSERT_TRUE(second_port) << prog.log();
  const auto machine = norvane::read_json_file(services);
  ASSERT_TRUE(machine);
  std::size_t seen = 0;
  for (const Json& s : (*machine)["services"]) {
    if (s["name"] != "Spooler" && s["name"] != "DiagTrack") continue;
    ++seen;
    EXPECT_EQ(s["state"], "Stopped") << s.dump();
    EXPECT_EQ(s["start_mode"], "Disabled") << s.dump();
  }
  EXPECT_EQ(seen, 2u) << machine->dump();
  const std::string log = prog.log();
  EXPECT_EQ(log.find("Servicios reanudados"), std::string::npos) << log;
  EXPECT_EQ(log.find("sellados como estaban"), std::string::npos) << log;
  EXPECT_NE(log.find("windows_ligero.json: no aplicado: cambiado fuera de Tervalune"), std::string::npos) << log;
  quit_program(*second_port, second);
}

// Two starts of one copy at the same moment (a double click twice, the logon task and the player),
// in one process list: exactly one program runs, the other waits for it to answer and hands over.
// Writers busy on the one that runs leave nothing set aside as changed outside the program, and
// the next start finds every app they added.
TEST(Program, TwoStartsAtOnceLeaveOneProgramRunningAndTheOtherHandsOver) {
  ProgramCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  const auto asked = free_port();
  const std::string start = "'" + prog.exe.string() + "' --no-elevate --no-window --port " + std::to_string(asked);
  auto both = testing::start_with_own_processes("/bin/sh", {"-c", start + " & " + start + " & wait"}, prog.env());
  ASSERT_TRUE(both.started());
  const auto bound = prog.wait_instance(60s);
  ASSERT_TRUE(bound) << prog.log();
  const auto programs = [&] {
    std::size_t n = 0;
    for (const auto& p : norvane::list_processes_nt()) n += norvane::process_image_path(p.pid) == prog.exe.string();
    return n;
  };
  auto end = std::chrono::steady_clock::now() + 60s;
  while (programs() != 1 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(programs(), 1u) << prog.log();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(programs(), 1u) << "the second start never runs beside the first";
  const std::string log = prog.log();
  std::size_t started = 0;
  for (auto at = log.find(" en marcha · "); at != std::string::npos; at = log.find(" en marcha · ", at + 1)) ++started;
  EXPECT_EQ(started, 1u) << log;
  EXPECT_NE(log.find("Instancia única: ya hay un Tervalune abriéndose desde esta carpeta; se espera a que responda"),
            std::string::npos)
      << log;

  const std::string token = token_of(*bound);
  const std::vector<std::pair<std::string, std::string>> headers = {{"X-Token", token}, {"Content-Type", "application/json"}};
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w)
    writers.emplace_back([&, w] {
      testing::HttpClient client(*bound);
      for (int i = 0; i < 15; ++i) {
        const bool on = i % 2 == 0;
        if (w == 0) client.request("POST", "/api/slim/pause", headers, on ? R"({"close_on":true})" : R"({"close_on":false})");
        if (w == 1) client.request("POST", "/api/gsession", headers, on ? R"({"on":true})" : R"({"on":false})");
        if (w == 2)
          client.request("POST", "/api/playapps", headers,
                         R"({"action":"add","exe":"herramienta)" + std::to_string(i) + R"(.exe","close":true})");
      }
    });
  for (auto& t : writers) t.join();
  quit_program(*bound, both);

  auto next = prog.start({"--no-elevate", "--no-window", "--port", std::to_string(*bound)});
  const auto next_port = prog.wait_started_port(2);
  ASSERT_TRUE(next_port) << prog.log();
  const std::string later = prog.log();
  EXPECT_EQ(later.find("se guardó aparte"), std::string::npos) << later;
  EXPECT_EQ(later.find("no aplicado: cambiado fuera de Tervalune"), std::string::npos) << later;
  const Json apps = Json::parse(testing::HttpClient(*next_port).request("GET", "/api/playapps").body)["apps"];
  std::size_t added = 0;
  for (const Json& a : apps)
    for (const Json& exe : a.value("exes", Json::array()))
      added += exe.is_string() && exe.get<std::string>().starts_with("herramienta");
  EXPECT_EQ(added, 15u) << apps.dump();
  quit_program(*next_port, next);
}

// A folder for the player's programs, outside the program's own (whose programs are never closed).
struct PlayerPrograms {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("player-programs-" + norvane::random_u64());
  PlayerPrograms() { std::filesystem::create_directories(path); }
  ~PlayerPrograms() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The close pass of a run that is then killed during play: the service it stopped (in a
// close-marked app's process) runs again once the next start is up, and its record is consumed.
// The machine is the services stand-in's table; the game and the app are copies of sleep in the
// program's own process list, and end with it.
TEST(Program, WhatTheClosePassStoppedBeforeACrashComesBackAtTheNextStart) {
  ProgramCopy prog;
  ASSERT_TRUE(prog.ready()) << "the program is not in the program folder: build the tervalune target";
  const PlayerPrograms programs;
  const std::filesystem::path app = programs.path / "remotetool.exe";
  const std::filesystem::path game = programs.path / "cod.exe";
  for (const auto& copy : {app, game}) std::filesystem::copy_file("/bin/sleep", copy);
  std::filesystem::create_directories(prog.data());
  const std::filesystem::path services = prog.data() / "servicios_locales.json";
  const std::filesystem::path record = prog.data() / "cerrar_al_jugar.json";
  const auto service_state = [&] {
    const auto doc = norvane::read_json_file(services);
    return doc ? norvane::json_str((*doc)["services"][0], "state") : std::string();
  };
  const auto asked = free_port();
  const std::string args = "--no-elevate --no-window --port " + std::to_string(asked);

  // The app runs the service: its table row names the app's process, and its registered program.
  const std::string before_pid = R"({"services":[{"name":"RemoteToolSvc","pid":)";
  const std::string after_pid = R"(,"path":")" + app.string() +
                                R"( --service","start_mode":"Manual","state":"Running"}]})";
  // Neither is the program's child (its own processes are never closed): a shell of their own
  // starts each and ends at once. The app's id is above the system's (0 and 4 on Windows), which a
  // new process list would otherwise give it.
  const std::filesystem::path pid_file = prog.dir.path() / "app.pid";
  const std::string line = "(:); (:); (:); (:); (:); /bin/sh -c \"'" + app.string() + "' 3600 >/dev/null 2>&1 & echo \\$!\" >'" +
                           pid_file.string() + "'; read pid <'" + pid_file.string() + "'; printf '%s%s%s' '" +
                           before_pid + "' \"$pid\" '" + after_pid + "' >'" + services.string() + "'; ('" +
                           game.string() + "' 3600 >/dev/null 2>&1 &); exec '" + prog.exe.string() + "' " + args;
  auto first = testing::start_with_own_processes("/bin/sh", {"-c", line}, prog.env());
  ASSERT_TRUE(first.started());
  const auto bound = prog.wait_instance(60s);
  ASSERT_TRUE(bound) << prog.log();
  const std::uint16_t port = *bound;  // the asked one, or one of the next when it was taken meanwhile
  const auto game_running = [&] {
    try {
      const auto doc = norvane::parse_json_text(testing::HttpClient(port).request("GET", "/api/metrics?tab=live").body);
      return doc && doc->is_object() && doc->contains("game") && norvane::json_bool((*doc)["game"], "running");
    } catch (...) {
      return false;
    }
  };
  auto end = std::chrono::steady_clock::now() + 60s;
  while (!game_running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(game_running()) << prog.log();

  const std::string token = token_of(port);
  const std::vector<std::pair<std::string, std::string>> headers = {{"X-Token", token},
                                                                    {"Content-Type", "application/json"}};
  testing::HttpClient client(port);
  const auto added = client.request("POST", "/api/playapps", headers,
                                    R"({"action":"add","exe":"remotetool.exe","name":"Remote Tool","close":true})");
  ASSERT_EQ(added.status, 200u);
  const auto closing = client.request("POST", "/api/slim/pause", headers, R"({"close_on":true})");
  ASSERT_EQ(closing.status, 200u);
  end = std::chrono::steady_clock::now() + 30s;
  while ((service_state() != "Stopped" || !std::filesystem::exists(record)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(100ms);
  ASSERT_EQ(service_state(), "Stopped") << added.body << closing.body << prog.log();
  ASSERT_EQ(norvane::read_json_file(record), (Json{{"services", {"RemoteToolSvc"}}, {"reopen", Json::array()}}));

  // Killed during play; its process list, with the game and the app, ends with it.
  const auto pid = testing::program_pid(first, prog.exe);
  ASSERT_TRUE(pid);
  ASSERT_TRUE(norvane::kill_process(*pid));
  ASSERT_TRUE(first.wait_exit(30s).has_value());

  auto second = prog.start({"--no-elevate", "--no-window", "--port", std::to_string(port)});
  ASSERT_TRUE(second.started());
  // The killed run's instance file and start line stay: this start's line is the second.
  const auto second_port = prog.wait_started_port(2);
  ASSERT_TRUE(second_port) << prog.log();
  end = std::chrono::steady_clock::now() + 30s;
  while ((service_state() != "Running" || std::filesystem::exists(record)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(service_state(), "Running") << prog.log();
  EXPECT_FALSE(std::filesystem::exists(record)) << prog.log();
  quit_program(*second_port, second);
  for (const auto& p : norvane::list_processes_nt())
    if (const auto image = norvane::process_image_path(p.pid); image && (*image == app.string() || *image == game.string()))
      norvane::kill_process(p.pid);
}
#endif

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
