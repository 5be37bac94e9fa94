/*
 * Checks three pieces of start-up work on scratch folders: choosing an executable from the tools
 * folder, undoing the NGX logging values, and gathering the facts the engine starts with. The NGX
 * tests share a fixture that plants a settings file and three registry values, runs the restore on
 * the engine loaded from that file, then compares both the file and the registry. The other tests
 * lay out files on disk and check what the function under test returns.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include "base/settings.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/registry.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

TEST(PresentMonExecutable, PreferenceOrder) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    std::optional<const char*> found;
  };
  // The position in a row gives no preference: the winner is the second of three files in the
  // first row and the last in the second, so a finder that took the first file written would fail
  // both.
  const Case cases[] = {
      {"exact name in any case wins", {"PresentMon-2.3.0-x64.exe", "PRESENTMON.EXE", "presentmon-x86.exe"}, "PRESENTMON.EXE"},
      {"an x64 build over another", {"presentmon-1.9.exe", "PresentMon-2.3.0-x64.exe"}, "PresentMon-2.3.0-x64.exe"},
      {"any presentmon executable", {"readme.txt", "presentmon_old.exe"}, "presentmon_old.exe"},
      {"other names ignored", {"mypresentmon.exe", "presentmon.txt", "presentmon-x64.zip"}, std::nullopt},
      {"empty tools folder", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so one row's files cannot be found by the next.
    norvane::testing::ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "tools");
    for (const char* f : c.files) norvane::testing::write_file(dir.path() / "tools" / f, "x");
    auto found = find_presentmon_exe(dir.path());
    // The comparison is on path text, so the finder has to return the name as it was written:
    // PRESENTMON.EXE, not a lower-cased form.
    if (c.found)
      EXPECT_EQ(found, dir.path() / "tools" / *c.found) << c.name;
    else
      EXPECT_EQ(found, std::nullopt) << c.name;
  }
  // The rows above create tools even when it stays empty. Here the folder itself is absent, and
  // that must also give nullopt.
  norvane::testing::ScratchDir no_tools;
  EXPECT_EQ(find_presentmon_exe(no_tools.path()), std::nullopt);
}

constexpr const char* kNgxKey = "SOFTWARE\\NVIDIA Corporation\\Global\\NGXCore";

struct NgxFixture {
  norvane::testing::ScratchDir dir;
  EngineHandle engine;
  // The order matters: the app directory is set before data_dir() is used, and the file is written
  // before load_settings reads it.
  explicit NgxFixture(const Json& settings) {
    norvane::set_app_dir_for_tests(dir.path());
    norvane::testing::write_file(norvane::data_dir() / "ajustes.json", norvane::dump_compact(settings));
    engine = load_settings(Json::object());
    // All three values start at 9, whatever an earlier test left. Afterwards 9 means untouched and
    // nullopt means deleted.
    for (const char* v : {"LogLevel", "EnableLogPathOverride", "LogPath"}) {
      norvane::reg_delete_value("HKLM", kNgxKey, v);
      (void)norvane::reg_set_value("HKLM", kNgxKey, v, norvane::RegDword{9});
    }
  }
  ~NgxFixture() {
    // The denial is lifted first, or the deletions below would be refused and the values would
    // stay for the next test.
    norvane::reg_deny_root_for_tests("HKLM", false);
    for (const char* v : {"LogLevel", "EnableLogPathOverride", "LogPath"}) norvane::reg_delete_value("HKLM", kNgxKey, v);
  }
  // Reads from disk on every call, so the tests see what was saved and not what the engine holds
  // in memory.
  Json file() { return norvane::read_json_file(norvane::data_dir() / "ajustes.json").value_or(Json()); }
};

TEST(NgxLoggingRestore, ValuesBackAndMarkersGone) {
  // The marker is on but no earlier values are saved, so there is nothing to write back and the
  // restore deletes all three. The unrelated setting must survive the rewrite of the file.
  NgxFixture f(Json{{"tema", 1}, {"ngx_log_on", true}});
  restore_ngx_logging(f.engine);
  for (const char* v : {"LogLevel", "EnableLogPathOverride", "LogPath"})
    EXPECT_EQ(norvane::reg_get_value("HKLM", kNgxKey, v), std::nullopt) << v;
  const Json file = f.file();
  EXPECT_EQ(file["tema"], 1);
  EXPECT_FALSE(file.contains("ngx_log_on"));
  EXPECT_FALSE(file.contains("ngx_log_prev"));
}

TEST(NgxLoggingRestore, SavedValuesWrittenBack) {
  // A saved 1 comes back as a dword and the saved path as a string. A saved null stands for a
  // value that was absent, so its planted 9 is deleted instead of replaced.
  NgxFixture f(Json{{"ngx_log_on", true},
                    {"ngx_log_prev", {{"LogLevel", {1}}, {"LogPath", {"C:\\ngx", 1}}, {"EnableLogPathOverride", nullptr}}}});
  restore_ngx_logging(f.engine);
  EXPECT_EQ(norvane::reg_get_value("HKLM", kNgxKey, "LogLevel"), norvane::RegValue(norvane::RegDword{1}));
  EXPECT_EQ(norvane::reg_get_value("HKLM", kNgxKey, "LogPath"), norvane::RegValue(norvane::RegSz{"C:\\ngx"}));
  EXPECT_EQ(norvane::reg_get_value("HKLM", kNgxKey, "EnableLogPathOverride"), std::nullopt);
  EXPECT_FALSE(f.file().contains("ngx_log_prev"));
  EXPECT_FALSE(f.file().contains("ngx_log_on"));
}

TEST(NgxLoggingRestore, NothingChangesWhenItCannotBeDone) {
  struct Case {
    const char* name;
    Json settings;
    bool deny;
  };
  // In the second row the saved LogLevel is a bare string, where the test above saves a list. In
  // the third the marker exists but is false, which counts as nothing to restore.
  const Case cases[] = {
      {"key not writable", Json{{"ngx_log_on", true}}, true},
      {"unreadable saved value", Json{{"ngx_log_on", true}, {"ngx_log_prev", {{"LogLevel", "3"}}}}, false},
      {"no markers", Json{{"ngx_log_on", false}}, false},
  };
  for (const auto& c : cases) {
    NgxFixture f(c.settings);
    // Denied only after the fixture is built, because its constructor has to write the 9s.
    norvane::reg_deny_root_for_tests("HKLM", c.deny);
    restore_ngx_logging(f.engine);
    norvane::reg_deny_root_for_tests("HKLM", false);
    // The whole document is compared, so the markers must stay as long as the restore has not been
    // done.
    EXPECT_EQ(f.file(), c.settings) << c.name;
    EXPECT_EQ(norvane::reg_get_value("HKLM", kNgxKey, "LogLevel"), norvane::RegValue(norvane::RegDword{9})) << c.name;
  }
}

// Fixes the elevation answer, so the admin check does not depend on the account that runs the
// tests.
struct Elevated : norvane::ProcessSystem {
  bool is_elevated() override { return true; }
};

TEST(EngineStartFacts, FromTheMachineAndTheToolsFolder) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  std::filesystem::create_directories(dir.path() / "tools");
  norvane::testing::write_file(dir.path() / "tools" / "PresentMon.exe", "x");
  // Removed so that finding the directory afterwards shows that gathering the facts created it.
  std::filesystem::remove_all(norvane::data_dir());
  Elevated elevated;
  norvane::set_process_system_for_tests(&elevated);
  auto engine = std::make_shared<EngineShared>();
  const Json config{{"port", 8765}};
  const EngineStartRecord r = gather_engine_start_facts(config, engine, dir.path());
  EXPECT_TRUE(std::filesystem::is_directory(norvane::data_dir()));
  EXPECT_EQ(r.presentmon, dir.path() / "tools" / "PresentMon.exe");
  EXPECT_TRUE(r.admin);
  EXPECT_EQ(r.engine, engine);
  EXPECT_EQ(r.config, config);
  EXPECT_TRUE(r.frame_store);
  // The processor name differs between machines, so only its form is checked: no two spaces in a
  // row.
  EXPECT_EQ(r.cpu_name.find("  "), std::string::npos);
  EXPECT_TRUE(r.events.empty());
  EXPECT_FALSE(r.game);
}

}  // namespace
}  // namespace tervalune
