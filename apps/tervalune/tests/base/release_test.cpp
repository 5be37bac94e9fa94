// What the executable vouches for: a file's bytes against the release's list and the pinned
// helpers, by its path in the program folder, and a reading kept only while the file stays as read.
#include "base/release.h"

#include <gtest/gtest.h>

#include "release_support.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::testing::write_file;

TEST(ReleaseFiles, BytesAgainstTheListAndThePins) {
  const std::string pm = "the release's PresentMon";
  ReleaseFiles release;
  // The list holds hashes of the two texts, not files on disk, so this test needs no scratch
  // folder.
  release.files = {{"tools/presentmon.exe", testing::sha256_text(pm), true}, {"ui/index.html", testing::sha256_text("<p>"), false}};
  struct Case {
    const char* what;
    const char* path;
    std::string bytes;
    Vouch vouch;
  };
  const auto check = [](const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(vouch_bytes(c.path, c.bytes), c.vouch) << c.what;
  };
  // This row has to run before the two setters below: the same path and bytes give Vouched once
  // the list is registered.
  check({{"nothing registered: nothing is vouched for", "tools/presentmon.exe", pm, Vouch::Unknown}});
  set_release_files_for_tests(release);
  // The pinned path is not in the release's list, so the two helper rows below can only be
  // answered from the pins.
  set_helper_pins_for_tests(std::vector<HelperPin>{{"tools/LibreHardwareMonitor/LibreHardwareMonitor.exe", testing::sha256_text("lhm")}});
  // The path decides first. A known path with other bytes is Changed, while an unknown path is
  // Unknown even when its bytes match a listed file, as presentmon.real shows.
  check({
      {"the release's bytes at the release's path", "tools/presentmon.exe", pm, Vouch::Vouched},
      {"the letter case of the path is not told apart", "TOOLS/PresentMon.EXE", pm, Vouch::Vouched},
      {"other bytes at that path", "tools/presentmon.exe", pm + " with a script behind", Vouch::Changed},
      {"the release's bytes at another path", "tools/presentmon.real", pm, Vouch::Unknown},
      {"a page of the release", "ui/index.html", "<p>", Vouch::Vouched},
      {"a pinned helper", "tools/LibreHardwareMonitor/LibreHardwareMonitor.exe", "lhm", Vouch::Vouched},
      {"a pinned path with other bytes", "tools/LibreHardwareMonitor/LibreHardwareMonitor.exe", "otro", Vouch::Changed},
  });
  const auto all = vouched_files();
  // Two files of the release and one pin make three. The assertion stops the test here on a wrong
  // count, since back() on an empty list is undefined.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all.back().path, "tools/LibreHardwareMonitor/LibreHardwareMonitor.exe");
  EXPECT_TRUE(all.back().program) << "a pinned helper is a program";
}

TEST(ReleaseFiles, PathsInsideTheFolder) {
  const fs::path folder = fs::path("/opt") / "tv";
  struct Case {
    fs::path file;
    std::optional<std::string> relative;
  };
  // Dots are resolved before the comparison: /opt/tv/../otro/x.exe is /opt/otro/x.exe, outside the
  // folder. The match goes by whole path components, so /opt/tv2/x is outside although its text
  // begins with /opt/tv. The folder itself has no path inside it.
  const Case cases[] = {{folder / "tools" / "presentmon.exe", "tools/presentmon.exe"},
                        {folder / "ui" / "." / "img" / "a.png", "ui/img/a.png"},
                        {folder / "ui" / ".." / "ui" / "index.html", "ui/index.html"},
                        {folder / ".." / "otro" / "x.exe", std::nullopt},
                        {folder, std::nullopt},
                        {fs::path("/opt") / "tv2" / "x", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(path_in_folder(folder, c.file), c.relative) << c.file;
}

// The reading of a file is kept for as long as the file is what it was; one rewritten is read again.
TEST(ReleaseFiles, AFileIsReadAgainOnceItChanged) {
  norvane::testing::ScratchDir dir;
  const fs::path helper = dir.path() / "tools" / "presentmon.exe";
  write_file(helper, "pm");
  // Registered while the file holds "pm", so this must come before the rewrite below.
  testing::vouch_for(dir.path(), {"tools/presentmon.exe"});
  EXPECT_EQ(vouch_file(dir.path(), helper), Vouch::Vouched);
  EXPECT_EQ(vouch_file(dir.path(), helper), Vouch::Vouched);
  // "pm" and "ps" are both two bytes long, so a kept reading checked by size alone would still
  // answer Vouched.
  write_file(helper, "ps");  // the same size
  EXPECT_EQ(vouch_file(dir.path(), helper), Vouch::Changed);
  EXPECT_EQ(vouch_file(dir.path(), dir.path() / "tools" / "falta.exe"), Vouch::Unknown);
  // Taken from tools, the same file's relative path is presentmon.exe, which is not registered, so
  // the answer is Unknown rather than Changed.
  EXPECT_EQ(vouch_file(dir.path() / "tools", helper), Vouch::Unknown) << "by its path in the program folder";
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
