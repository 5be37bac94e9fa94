/*
 * Checks which suite program snapshot_processes credits a process to: by its own executable name,
 * by the profile folder on a browser's command line, or by descent from a process already
 * credited. The fixture installs a scratch application folder and a fake process system, so
 * command lines come from a table and not from the machine. Each test passes in hand-made rows and
 * examines the map from pid to program name that comes back.
 */
#include "norvane-core/process/ownprocs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "norvane-core/files/datadir.h"
#include "process_rows.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace TVN_TEST_NS {

using testing::proc;

// Processes whose command lines the test gives; any other pid's cannot be read.
struct FakeCommandLines : norvane::ProcessSystem {
  std::map<std::uint32_t, std::string> lines;
  // Pids in the order they were asked about, repeats included, so a test can also show that a
  // process was not queried.
  std::vector<std::uint32_t> asked;
  std::optional<std::string> command_line(std::uint32_t pid) override {
    asked.push_back(pid);
    auto it = lines.find(pid);
    if (it == lines.end()) return std::nullopt;
    return it->second;
  }
};

class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    norvane::set_process_system_for_tests(&fake_);
  }
  norvane::testing::ScratchDir dir_;
  FakeCommandLines fake_;
};

TEST_F(Snapshot, RecognisesSuiteExecutablesAndProfiles) {
  // The data folder's overlay profile, in capitals and written with "/".
  std::string overlay = norvane::path_to_utf8(norvane::data_dir() / "ventana_overlay");
  // The match has to ignore case and the kind of separator. The cast matters because toupper is
  // undefined for negative values, which a char of a non-ASCII path can have.
  for (auto& c : overlay) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  norvane::replace_all(overlay, "\\", "/");
  // Pid 26 runs as msedge.exe below but has no entry here, so its command line cannot be read and
  // it must stay out of the result.
  fake_.lines = {
      {20, "\"C:\\Program Files\\Edge\\msedge.exe\" --user-data-dir=\"" + overlay + "\" --app=http://x"},
      {21, R"(chrome.exe --user-data-dir=C:\Users\u\AppData\Local\Vecino\perfil --no-first-run)"},
      {22, R"(chrome.exe --user-data-dir="C:\Users\u\Mis Datos\vecino\perfil" --x)"},
      {23, R"(brave.exe --user-data-dir=C:\Users\u\Brave)"},
      {24, R"(brave.exe --profile-directory=Default)"},
      {25, R"(vivaldi.exe --user-data-dir=C:\x\ensayo\p)"},
      // A folder of the product's is one between two separators, named just so.
      {27, R"(chrome.exe --user-data-dir=C:\Users\u\ensayos\primo-viejo\perfil)"},
      {28, R"(chrome.exe --user-data-dir=C:\Users\u\primo)"},
      {29, R"(chrome.exe --user-data-dir=/home/u/.config/ensayo/perfil --x)"},
  };
  const auto owners = snapshot_processes({proc(10, "ENSAYO.EXE"), proc(11, "Primo.exe"), proc(12, "vecino"),
                                          proc(20, "msedge.exe"), proc(21, "chrome.exe"), proc(22, "Chrome.exe"),
                                          proc(23, "brave.exe"), proc(24, "brave.exe"), proc(25, "vivaldi.exe"),
                                          proc(26, "msedge.exe"), proc(27, "chrome.exe"), proc(28, "chrome.exe"),
                                          proc(29, "chrome.exe"), proc(30, "notepad.exe")});
  // Pid 28 is missing because its path ends in "primo" with no separator after it.
  const ProcessSnapshot expected = {{10, "Ensayo"}, {11, "Primo"}, {12, "Vecino"}, {20, "Ensayo"},
                                    {21, "Vecino"}, {22, "Vecino"}, {29, "Ensayo"}};
  EXPECT_EQ(owners, expected);
  EXPECT_EQ(std::count(fake_.asked.begin(), fake_.asked.end(), 25u), 0) << "vivaldi is never inspected";
}

TEST_F(Snapshot, DescendantsInheritForFourGenerations) {
  std::vector<ProcessInfo> list = {proc(100, "ensayo.exe")};
  // A chain in which each process is the parent of the next: 101 is a child of 100, and 105 of
  // 104.
  for (std::uint32_t g = 1; g <= 5; ++g) list.push_back(proc(100 + g, "child.exe", 100 + g - 1));
  const auto owners = snapshot_processes(list);
  for (std::uint32_t g = 1; g <= 4; ++g) EXPECT_EQ(owners.count(100 + g), 1u) << "generation " << g;
  EXPECT_EQ(owners.count(105), 0u) << "the fifth generation";
  EXPECT_TRUE(snapshot_processes({proc(1, "a.exe"), proc(2, "b.exe", 1)}).empty());
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
