#include "shell/instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/records.h"

#include "norvane-core/files/datadir.h"
#include "http_support.h"
#include "norvane-core/net/loopback.h"
#include "norvane-core/process/processes.h"
#include "test_support.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using namespace std::chrono_literals;

// Message boxes go to the list instead of the screen.
struct BoxFake : norvane::WindowSystem {
  std::vector<std::string> boxes;
  void message_box(const std::string& text, const std::string& caption) override {
    boxes.push_back(caption + "|" + text);
  }
};

struct InstanceFixture : ::testing::Test {
  norvane::testing::ScratchDir dir;
  BoxFake windows;
  std::vector<std::string>& boxes = windows.boxes;
  std::atomic<int> shown{0};
  // The copies a test runs are servers of this test program: the system would name it as their
  // listener (where it tells one at all).
  std::vector<std::uint32_t> listeners{norvane::current_process_id()};
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir.path());
    norvane::set_window_system_for_tests(&windows);
    norvane::set_loopback_listeners_for_tests([this](std::uint16_t) { return listeners; });
  }
  void TearDown() override { norvane::set_window_system_for_tests(nullptr); }
  void write_file(const Json& doc) { ASSERT_TRUE(norvane::save_json_atomic(norvane::data_dir() / "instancia.json", doc)); }
  // A running copy that counts the requests to show its window.
  testing::RunningServer running_copy() {
    return testing::RunningServer(testing::OwnRoutesOnly{[this](RouteRegistry& r) {
      r.attach(Method::Get, "/", [](const RouteCall& c) { return respond_bytes(c.ctx.index_page, "text/html", 200); });
      r.attach(Method::Get, "/api/show", [this](const RouteCall& c) {
        ++shown;
        return c.json(Json{{"ok", true}});
      });
    }});
  }
  bool wait_shown() {
    for (int i = 0; i < 1500 && shown == 0; ++i) std::this_thread::sleep_for(20ms);
    return shown > 0;
  }
};

// A port on which nobody listens (bound once, then released).
std::uint16_t closed_port() {
  auto s = bind_http_server(0);
  const auto p = s->port();
  s->stop();
  return p;
}

TEST_F(InstanceFixture, FileWrittenInOrderAndDeletedOnlyByItsProcess) {
  write_instance_file(8766);
  const auto path = norvane::data_dir() / "instancia.json";
  EXPECT_EQ(norvane::read_file_bytes(path), R"({"port":8766,"pid":)" + std::to_string(norvane::current_process_id()) +
                                                 R"(,"version":"2.3.114"})");
  delete_own_instance_file();
  EXPECT_FALSE(std::filesystem::exists(path));
  write_file(Json{{"port", 1}, {"pid", -1}});
  delete_own_instance_file();
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(InstanceFixture, ProbeReadsTheWholeReply) {
  testing::RunningServer srv;
  auto page = probe_running_instance(srv.port(), "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << *page;
  EXPECT_TRUE(page->ends_with("<title>Tervalune</title> index"));
  EXPECT_EQ(probe_running_instance(closed_port(), "/"), std::nullopt);
}

TEST_F(InstanceFixture, NoRunningCopyLetsTheStartGoOn) {
  StartOptions opts;
  EXPECT_FALSE(hand_over_to_running_copy(opts));  // no file
  write_file(Json{{"port", "8765"}});
  EXPECT_FALSE(hand_over_to_running_copy(opts));
  write_file(Json{{"port", -1}});
  EXPECT_FALSE(hand_over_to_running_copy(opts));
  write_file(Json{{"port", closed_port()}, {"version", "2.3.114"}});
  EXPECT_FALSE(hand_over_to_running_copy(opts));
  testing::RunningServer other(nullptr, std::string("<title>Otro programa</title>"));
  write_file(Json{{"port", other.port()}, {"version", "2.3.114"}});
  EXPECT_FALSE(hand_over_to_running_copy(opts));
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(boxes.empty());
}

// A page that says "Tervalune" is no proof: the copy named by the file is handed over to only when
// the process that listens on its port runs this program's executable.
TEST_F(InstanceFixture, ACopyThatDoesNotRunThisProgramIsNotHandedOver) {
  auto srv = running_copy();
  write_file(Json{{"port", srv.port()}, {"pid", 1}, {"version", "2.3.114"}});
  // Process 777 runs another program of the same file name as this one.
  struct OtherProgram : norvane::ProcessSystem {
    std::filesystem::path file;
    std::optional<std::string> image_path(std::uint32_t pid) override {
      return pid == 777 ? std::optional(norvane::path_to_utf8(file)) : ProcessSystem::image_path(pid);
    }
  } processes;
  processes.file = dir.path() / norvane::executable_path()->filename();
  norvane::testing::write_file(processes.file, "another program");
  norvane::set_process_system_for_tests(&processes);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> owners;
  };
  const Case cases[] = {{"nobody seen listening", {}},
                        {"another program", {777}},
                        {"a process that has ended", {0xFFFFFFF0u}},
                        {"this program beside another", {norvane::current_process_id(), 777}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listeners = c.owners;
    EXPECT_FALSE(hand_over_to_running_copy(StartOptions{}));
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(InstanceFixture, SameVersionIsAskedToShowItself) {
  auto srv = running_copy();
  write_file(Json{{"port", srv.port() + 65536}, {"pid", 1}, {"version", "2.3.114"}});  // low 16 bits
  EXPECT_TRUE(hand_over_to_running_copy(StartOptions{}));
  EXPECT_TRUE(wait_shown());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(InstanceFixture, OtherVersionIsNamedFirst) {
  auto srv = running_copy();
  write_file(Json{{"port", srv.port()}, {"version", "2.2.0"}});
  EXPECT_TRUE(hand_over_to_running_copy(StartOptions{}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Tervalune|Ya hay un Tervalune abierto (v2.2.0) y esta es la v2.3.114.\n\nCiérralo", 0), 0u)
      << boxes[0];
  EXPECT_TRUE(wait_shown());
}

TEST_F(InstanceFixture, StartupStartEndsSilently) {
  auto srv = running_copy();
  write_file(Json{{"port", srv.port()}, {"version", "2.2.0"}});
  StartOptions opts;
  opts.startup = true;
  EXPECT_TRUE(hand_over_to_running_copy(opts));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(boxes.empty());
}

// One program per installation, the start's first step, on pieces a test scripts: each row says
// what taking the installation's hold gives at each try and when the running copy answers.
TEST_F(InstanceFixture, ASecondStartWaitsForTheFirstAndHandsOverOrEndsButNeverRunsBesideIt) {
  norvane::testing::ScopedFakeClock clock;
  enum class Take { Free, Taken, Refused };
  struct Case {
    const char* name;
    bool startup;
    std::vector<Take> takes;  // the last repeats
    int answers_at;           // the look at which the first answers (-1: never)
    bool end, holds, box;
  };
  const Case cases[] = {
      {"nobody holds it", false, {Take::Free}, -1, false, true, false},
      {"the first answers", false, {Take::Taken}, 3, true, false, false},
      {"the first ends first (it asked for administrator rights)", false, {Take::Taken, Take::Taken, Take::Free}, -1, false,
       true, false},
      {"the first never answers", false, {Take::Taken}, -1, true, false, true},
      {"the first never answers, at logon", true, {Take::Taken}, -1, true, false, false},
      {"the administrators' place refuses", false, {Take::Refused}, -1, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    std::size_t tries = 0;
    int looks = 0;
    const double started = clock->monotonic_secs();
    OneProgram pieces;
    pieces.take = [&]() -> std::expected<norvane::FactsHold, std::string> {
      const Take t = c.takes[std::min(tries++, c.takes.size() - 1)];
      if (t == Take::Refused) return std::unexpected(std::string("lugar rechazado"));
      if (t == Take::Taken) return norvane::FactsHold{};
      return norvane::FactsHold([] {});
    };
    pieces.hand_over = [&] { return looks++ == c.answers_at; };
    StartOptions options;
    options.startup = c.startup;
    FirstStep step = settle_one_program(options, pieces);
    EXPECT_EQ(step.end, c.end);
    EXPECT_EQ(step.hold.held(), c.holds);
    EXPECT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (c.box && !boxes.empty()) {
      EXPECT_EQ(boxes[0], "Tervalune|Ya hay un Tervalune abriéndose desde esta carpeta y todavía no responde. Espera a "
                          "que termine de abrirse (o ciérralo desde su ícono en la bandeja del sistema) y vuelve a abrir "
                          "Tervalune.");
    }
    if (c.answers_at < 0 && c.end) {
      EXPECT_GE(clock->monotonic_secs() - started, kFirstStartAnswerSecs) << "it waited its whole bound";
    }
  }
  const std::string log = norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or("");
  EXPECT_NE(log.find("Instancia única: ya hay un Tervalune abriéndose desde esta carpeta; se espera a que responda"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Instancia única: no se pudo comprobar si ya hay un Tervalune abierto desde esta carpeta (lugar "
                     "rechazado); se arranca igualmente"),
            std::string::npos)
      << log;
}

// The start's own pieces: while another holds this installation's hold (here another thread, as
// the test's place keeps it), a start that finds no copy answering does not run; once the holder
// let go, the next start holds it.
TEST_F(InstanceFixture, TheInstallationsHoldDecidesWhichStartRuns) {
  norvane::testing::ScopedFakeClock clock;
  std::atomic<bool> taken{false}, let_go{false};
  std::thread first([&] {
    auto hold = hold_installation(norvane::data_dir(), false);
    taken = hold && hold->held();
    while (!let_go) std::this_thread::sleep_for(5ms);
  });
  while (!taken) std::this_thread::sleep_for(5ms);
  StartOptions options;
  options.startup = true;
  FirstStep second = settle_one_program(options);
  EXPECT_TRUE(second.end) << "a second start never runs beside the first";
  EXPECT_FALSE(second.hold.held());
  let_go = true;
  first.join();
  FirstStep third = settle_one_program(options);
  EXPECT_FALSE(third.end);
  EXPECT_TRUE(third.hold.held());
}

}  // namespace
}  // namespace tervalune
