#include "shell/instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

}  // namespace
}  // namespace tervalune
