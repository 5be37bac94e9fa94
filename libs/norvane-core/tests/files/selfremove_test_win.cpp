/*
 * Checks the Windows removal script in two ways: its text line by line, then its effect when cmd
 * runs it on a scratch folder. The first pins the quoting, the waits and the order of the steps;
 * the second shows that only the listed entries go.
 */
#include <gtest/gtest.h>

#include "norvane-core/files/selfremove.h"
#include "norvane-core/process/command.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

// Splits at CR LF and drops the ends. The break matters because EXPECT_NE does not stop the
// function: npos + 2 wraps round to 1, and the loop would never finish.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
    if (end == std::string::npos) break;
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

TEST(RemovalScript, KeepsTheWaitTheRetryAndTheSelfDeletion) {
  // The folder's % has to come out doubled, since a batch file reads %% as one %. The backslash at
  // the end of the path is gone in the expected lines.
  const std::string text = removal_script_text(path_from_utf8("C:\\Juegos\\100%\\Tervalune\\"), {"tervalune.exe", "data"});
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_EQ(lines[0], "@echo off");
  // Four pings go out about a second apart, which makes a wait of some three seconds.
  EXPECT_EQ(lines[1], "ping 127.0.0.1 -n 4 >nul");
  EXPECT_EQ(lines[4], "(goto) 2>nul & del \"%~f0\" & rmdir \"%~dp0.\" 2>nul") << "itself, then its own folder when empty";
  EXPECT_NE(lines[2].find("rmdir /s /q \"C:\\Juegos\\100%%\\Tervalune\\data\""), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("del /f /q \"C:\\Juegos\\100%%\\Tervalune\\tervalune.exe\""), std::string::npos);
  EXPECT_TRUE(lines[2].ends_with("rmdir \"C:\\Juegos\\100%%\\Tervalune\" 2>nul")) << "the folder only when empty";
  EXPECT_EQ(text.find("/s /q \"C:\\Juegos\\100%%\\Tervalune\""), std::string::npos) << "never the whole folder";
  // The second attempt waits again, and only when the folder is still there after the first.
  EXPECT_TRUE(lines[3].starts_with("if exist \"C:\\Juegos\\100%%\\Tervalune\" (ping 127.0.0.1 -n 4 >nul & "));
}

// The script itself, run by the system's cmd on a scratch program folder: the program's entries go,
// a file of the player's stays, and so does the folder that holds it.
TEST(RemovalScript, RunsOnAProgramFolderAndKeepsForeignFiles) {
  testing::ScratchDir scratch;
  // The spaces and the % put the quoting and the doubling to a real test.
  const fs::path folder = scratch.path() / "Ter 100% valune";
  for (const char* f : {"tervalune.exe", "config.json", "ui/index.html", "data/ajustes.json"})
    testing::write_file(folder / f, "x");
  // This file keeps the folder from being removed, so the retry line runs too.
  testing::write_file(folder / "mis notas.txt", "mine");
  const fs::path script = scratch.path() / removal_script_name();
  EXPECT_EQ(removal_script_name(), "ensayo_quitar.cmd") << "the product's name for it";
  testing::write_file(script, removal_script_text(folder, {"tervalune.exe", "config.json", "ui", "data"}));
  const CommandOutput out = run_capture(system_tool("cmd"), {"/c", path_to_utf8(script)}, 60);
  if (out.code == -1) GTEST_SKIP() << "no cmd here: " << out.text;
  EXPECT_TRUE(fs::exists(folder / "mis notas.txt"));
  EXPECT_FALSE(fs::exists(folder / "tervalune.exe"));
  EXPECT_FALSE(fs::exists(folder / "config.json"));
  EXPECT_FALSE(fs::exists(folder / "ui"));
  EXPECT_FALSE(fs::exists(folder / "data"));
}

}  // namespace
}  // namespace norvane
