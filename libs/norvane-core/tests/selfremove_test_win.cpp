/*
 * Checks the text of the Windows removal script line by line without running it: the script is
 * split at its line ends, then the wait, the deletions, the retry and the self-deletion are
 * compared.
 */
#include <gtest/gtest.h>

#include "selfremove.h"
#include "text.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    // A fatal assertion needs a void function, so the break below ends the walk instead; without
    // it npos + 2 would wrap to 1 and the loop would start over.
    EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
    if (end == std::string::npos) break;
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

TEST(RemovalScript, KeepsTheWaitTheRetryAndTheSelfDeletion) {
  // A batch file reads %% as one %, so 100% must appear as 100%%. The backslash at the folder's
  // end must be gone too.
  const std::string text = removal_script_text(path_from_utf8("C:\\Juegos\\100%\\Tervalune\\"), {"tervalune.exe", "data"});
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_EQ(lines[0], "@echo off");
  EXPECT_EQ(lines[1], "ping 127.0.0.1 -n 4 >nul");
  EXPECT_EQ(lines[4], "(goto) 2>nul & del \"%~f0\"");
  EXPECT_NE(lines[2].find("rmdir /s /q \"C:\\Juegos\\100%%\\Tervalune\\data\""), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("del /f /q \"C:\\Juegos\\100%%\\Tervalune\\tervalune.exe\""), std::string::npos);
  EXPECT_TRUE(lines[2].ends_with("rmdir \"C:\\Juegos\\100%%\\Tervalune\" 2>nul")) << "the folder only when empty";
  EXPECT_EQ(text.find("/s /q \"C:\\Juegos\\100%%\\Tervalune\""), std::string::npos) << "never the whole folder";
  EXPECT_TRUE(lines[3].starts_with("if exist \"C:\\Juegos\\100%%\\Tervalune\" (ping 127.0.0.1 -n 4 >nul & "));
}

}  // namespace
}  // namespace norvane
