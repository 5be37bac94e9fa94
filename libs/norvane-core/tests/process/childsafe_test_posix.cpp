#include "norvane-core/process/childsafe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "norvane-core/desktop/appwin.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/net/httpserver.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "test_support.h"

namespace TVN_TEST_NS {

namespace fs = std::filesystem;

// The lines of `ls -l /proc/self/fd` that name a descriptor ("lr-x… 3 -> /proc/…/fd").
std::vector<std::string> descriptor_lines(const std::string& listing) {
  std::vector<std::string> out;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);)
    if (line.find(" -> ") != std::string::npos) out.push_back(line);
  return out;
}

// What the child had open: 0, 1, 2 and the one `ls` opens for the listing itself; never a socket
// and never the descriptor the test left inheritable.
void expect_only_standard_descriptors(const std::string& how, const std::string& listing) {
  const auto lines = descriptor_lines(listing);
  EXPECT_EQ(lines.size(), 4u) << how << ":\n" << listing;
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("socket:"), std::string::npos) << how << ": " << l;
    EXPECT_EQ(l.find("leaked-marker"), std::string::npos) << how << ": " << l;
  }
}

std::string wait_for_file(const fs::path& file) {
  for (int i = 0; i < 300; ++i) {
    if (auto bytes = norvane::read_file_bytes(file); bytes && bytes->find("\n") != std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the listing may still be written
      return norvane::read_file_bytes(file).value_or("");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

TEST(ChildDescriptors, ServerSocketsAreNeverInheritable) {
  auto server = norvane::http_listen_loopback(0, {});
  ASSERT_TRUE(server) << server.error();
  bool any_socket = false;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    const auto target = fs::read_symlink(e.path()).string();
    if (!target.starts_with("socket:")) continue;
    any_socket = true;
    const int fd = std::stoi(e.path().filename().string());
    EXPECT_FALSE(norvane::inherited_by_children(static_cast<norvane::NativeSocket>(fd))) << fd << " " << target;
  }
  EXPECT_TRUE(any_socket);
  (*server)->stop();
}

// Every way the platform layer starts a program, while the server listens and a descriptor
// opened without close-on-exec (as a library might) is open: the child sees only its standard ones.
TEST(ChildDescriptors, ChildrenGetOnlyTheirStandardDescriptors) {
  norvane::testing::ScratchDir dir;
  auto server = norvane::http_listen_loopback(0, {});
  ASSERT_TRUE(server) << server.error();
  const fs::path marker = dir.path() / "leaked-marker";
  norvane::testing::write_file(marker, "x");
  const int leaked = ::open(marker.c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 0);

  const auto run = norvane::run_capture("/bin/sh", {"-c", "exec ls -l /proc/self/fd"}, 30);
  EXPECT_EQ(run.code, 0) << run.text;
  expect_only_standard_descriptors("command runner", run.text);

  const auto listing = [&](const char* name) {
    const fs::path out = dir.path() / name;
    return std::vector<std::string>{"-c", "exec ls -l /proc/self/fd > '" + out.string() + "'"};
  };
  ASSERT_TRUE(norvane::spawn_hidden("/bin/sh", listing("spawned")));
  expect_only_standard_descriptors("spawned", wait_for_file(dir.path() / "spawned"));

  ASSERT_FALSE(norvane::start_detached("/bin/sh", listing("detached"), dir.path()));
  expect_only_standard_descriptors("detached", wait_for_file(dir.path() / "detached"));

  norvane::AppWindowSystem browsers;
  ASSERT_TRUE(browsers.start_browser("/bin/sh", listing("browser")));
  expect_only_standard_descriptors("browser", wait_for_file(dir.path() / "browser"));

  ::close(leaked);
  (*server)->stop();
}

}  // namespace TVN_TEST_NS
