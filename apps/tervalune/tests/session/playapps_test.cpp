/*
 * Checks the table of programs that play mode may pin, slow or close: how a program is named,
 * classified and protected, how entries are matched to running processes, how the table is loaded,
 * rescanned and saved, and how its routes change and show it. A fake machine supplies processes
 * and image paths, while autostart and uninstall entries are written to the user's registry and
 * removed again. The route tests build on the file fixture and put their own entries in the shared
 * table under its lock. A rescan adds to the table, so tests that need a known table set it first.
 */
#include "session/playapps.h"

#include <gtest/gtest.h>

#include <map>

#include "api/appcontext.h"
#include "base/app.h"
#include "slimming/extras.h"
#include "norvane-core/files/datadir.h"
#include "records_support.h"
#include "http_support.h"
#include "process_rows.h"
#include "norvane-core/process/proctune.h"
#include "norvane-core/system/registry.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

const bool kPlayAppsReset = norvane::testing::register_test_reset([] { play_apps_reset_for_tests(); });

using norvane::ProcessInfo;

using norvane::testing::proc;

// The machine's processes and their image paths as a test gives them; counts path reads.
struct FakeMachine : norvane::ProcessSystem {
  std::vector<ProcessInfo> list;
  std::map<std::uint32_t, std::string> paths;
  // Counts attempts, including those for pids without a known path, so a test can tell whether a
  // path was asked for twice.
  std::map<std::uint32_t, int> path_reads;
  std::vector<ProcessInfo> list_nt(std::optional<std::uint32_t>, norvane::ProcessCounters) override { return list; }
  // Built from the same list, so both ways of listing processes agree.
  std::vector<norvane::ProcessEntry> list_toolhelp() override {
    std::vector<norvane::ProcessEntry> out;
    for (const auto& p : list) out.push_back({p.name, p.pid});
    return out;
  }
  // No command line can be read here, so tests that use this machine cannot depend on one.
  std::optional<std::string> command_line(std::uint32_t) override { return std::nullopt; }
  std::optional<std::string> image_path(std::uint32_t pid) override {
    ++path_reads[pid];
    auto it = paths.find(pid);
    if (it == paths.end()) return std::nullopt;
    return it->second;
  }
};

TEST(AppClassification, FoldersNamesAndIds) {
  // Works upwards from the program: x64, bin and 2.0 are taken off, but 1.2.3 stays although it
  // looks like a version too. The result is in lower case, so folders can be compared as text.
  EXPECT_EQ(install_folder_of_exe(R"(D:\Apps\Tool\1.2.3\2.0\bin\x64\tool.exe)"), R"(d:\apps\tool\1.2.3)");
  // A versioned folder such as app-1.0.9 is dropped, so an update of the program keeps the same
  // install folder.
  EXPECT_EQ(install_folder_of_exe(R"(C:\Users\user\AppData\Local\Discord\app-1.0.9\Discord.exe)"),
            R"(c:\users\user\appdata\local\discord)");
  EXPECT_EQ(install_folder_of_exe(R"(C:\Program Files\OBS\bin\64bit\obs64.exe)"), R"(c:\program files\obs)");
  // Programs in the Windows folder get no install folder; otherwise one entry could cover every
  // program there.
  EXPECT_EQ(install_folder_of_exe(R"(C:\Windows\System32\notepad.exe)"), "");
  EXPECT_EQ(install_folder_of_exe(R"(C:\Windows\explorer.exe)"), "");
  EXPECT_EQ(install_folder_of_exe("tool.exe"), "");
  // Spaces, quotes, forward slashes and the final slash are all evened out, and a path of nothing
  // but slashes becomes empty.
  EXPECT_EQ(normalize_dir(R"(  "C:/Games/Tool/" )"), R"(c:\games\tool)");
  EXPECT_EQ(normalize_dir(R"(\\\)"), "");

  EXPECT_EQ(app_name_from_folder("discord.exe", R"(c:\users\user\appdata\local\discord)"), "discord");
  // Separators become spaces and the architecture suffix goes: my.tool_x64 gives "my tool".
  EXPECT_EQ(app_name_from_folder("t.exe", R"(c:\program files\my.tool_x64)"), "my tool");
  EXPECT_EQ(app_name_from_folder("go.exe", R"(d:\go)"), "go");
  // None of these folders names a program, so the name falls back to the file's own, without its
  // extension.
  EXPECT_EQ(app_name_from_folder("x.exe", R"(c:\program files (x86)\app-1.0.9\1.2.3)"), "x");
  EXPECT_EQ(app_name_from_folder("Tool.exe", ""), "Tool");
  // The extension is taken off when written .exe, but .Exe stays in the name.
  EXPECT_EQ(app_name_from_folder("Tool.Exe", ""), "Tool.Exe");

  // Cuts a command down to the program's path: arguments and an icon index such as ",0" go, and a
  // missing closing quote is tolerated. A path that does not end in a program, like the .ico
  // below, gives nothing.
  EXPECT_EQ(exe_path_from_command(R"("C:\Apps\Tool\tool.exe" --tray)"), R"(C:\Apps\Tool\tool.exe)");
  EXPECT_EQ(exe_path_from_command(R"(C:\Apps\Tool\tool.exe,0)"), R"(C:\Apps\Tool\tool.exe)");
  EXPECT_EQ(exe_path_from_command(R"("C:\A\b.exe",0)"), R"(C:\A\b.exe)");
  EXPECT_EQ(exe_path_from_command(R"("C:\A\b.exe)"), R"(C:\A\b.exe)");
  EXPECT_EQ(exe_path_from_command(R"(C:\Apps\Tool\tool.ico)"), std::nullopt);
  EXPECT_EQ(exe_path_from_command("   "), std::nullopt);

  // Letters are lowered and each run of other characters becomes a single underscore, with none
  // left at the ends. The ú takes two bytes in UTF-8 and still gives one underscore. A name with
  // no usable characters gives an empty id.
  const std::pair<const char*, const char*> ids[] = {{"Música", "m_sica"},
                                                     {"OBS Studio", "obs_studio"},
                                                     {"WSL (Subsistemas Linux)", "wsl_subsistemas_linux"},
                                                     {"discord.exe", "discord_exe"},
                                                     {" - - ", ""}};
  for (const auto& [in, out] : ids) EXPECT_EQ(app_id_from_name(in), out) << in;
}

TEST(AppClassification, Rules) {
  using C = AppClassification;
  const C stream{"companion", "Transmisión y grabación", true, false, false};
  // For a program that fits no special rule, the last two arguments of the call decide the
  // category: the first says it is open now, the second that it starts with Windows.
  const C open{"untouched", "Abierta en tu PC", false, false, false};
  const C startup{"untouched", "Inicio de Windows", false, false, false};
  EXPECT_EQ(classify_known_app("OBS Studio", R"(obs64.exe c:\program files\obs-studio)", false, false), stream);
  // Starting with Windows is not enough for a runtime to be listed; being open, as in the next
  // line, is.
  EXPECT_EQ(classify_known_app("Vulkan Runtime", " ", false, true), std::nullopt);
  EXPECT_EQ(classify_known_app("Vulkan Runtime", " ", true, false), open);
  EXPECT_EQ(classify_known_app("spotify", "spotify.exe c:\\x\\spotify", true, false), std::nullopt);
  EXPECT_EQ(classify_known_app("Spotify", "spotify.exe c:\\x\\spotify", false, true), startup);
  EXPECT_EQ(classify_known_app("x", "chrome.exe ", true, false), std::nullopt);
  EXPECT_EQ(classify_known_app("Claude", "claude.exe ", false, true),
            (C{"closeable", "Prescindible al jugar", false, false, true}));
  EXPECT_EQ(classify_known_app("Steam", R"(steam.exe c:\steam)", false, true)->category, "Control, driver o launcher");
  // Neither open, nor started with Windows, nor known by name, so it is not classified at all.
  EXPECT_EQ(classify_known_app("Installer", "setup.exe ", false, false), std::nullopt);
}

TEST(AppClassification, Protection) {
  // The folder decides here: the same program name inside the game's folder is protected.
  EXPECT_TRUE(is_protected_process("Discord.exe", R"(C:\Program Files\Call of Duty\Discord.exe)"));
  EXPECT_TRUE(is_protected_process("presentmon-x64.exe"));
  EXPECT_TRUE(is_protected_process("SVCHOST.EXE"));
  EXPECT_TRUE(is_protected_process("cod.exe"));
  // An empty name still gets a verdict from the path, whatever the slashes and the final
  // separator.
  EXPECT_TRUE(is_protected_process("", "C:/Windows/System32/"));
  EXPECT_FALSE(is_protected_process("notepad.exe"));
  EXPECT_FALSE(is_protected_process("", R"(C:\Apps\Tool)"));
}

TEST(PlayAppsEntry, MatchingAndNormalisation) {
  // A trailing star matches by prefix without regard to case, so "Steam*" also covers
  // steamwebhelper.exe.
  AppEntry steam{.id = "steam", .exes = {"Steam*"}};
  EXPECT_TRUE(app_entry_matches(steam, "steamwebhelper.exe", std::nullopt));
  EXPECT_TRUE(app_entry_matches(AppEntry{.exes = {"*"}}, "anything.exe", std::nullopt));
  EXPECT_TRUE(app_entry_matches(AppEntry{.exes = {"obs64.exe"}}, "OBS64.EXE", std::nullopt));
  AppEntry foo{.exes = {"none.exe"}, .dir = "C:/Games/Foo/"};
  EXPECT_TRUE(app_entry_matches(foo, "x.exe", R"(C:\Games\Foo\bin\x.exe)"));
  // The folder must end at a separator: Foobar begins with Foo but is another folder.
  EXPECT_FALSE(app_entry_matches(foo, "x.exe", R"(C:\Games\Foobar\x.exe)"));
  // An entry without a folder must not match by path, although an empty text is the start of any
  // path.
  EXPECT_FALSE(app_entry_matches(AppEntry{.exes = {"none.exe"}}, "x.exe", R"(C:\Games\Foo\x.exe)"));

  struct Case {
    bool affinity, priority, close, custom;
    const char* group;
  };
  // Pinning and slowing together give "untouched", pinning alone "companion". A close mark gives
  // "closeable" and clears pinning, unless the entry was added by hand, which keeps it "custom".
  const Case cases[] = {{true, true, false, false, "untouched"},
                        {true, false, false, false, "companion"},
                        {true, false, true, false, "closeable"},
                        {false, false, true, true, "custom"}};
  for (const auto& c : cases) {
    AppEntry e{.affinity = c.affinity, .priority = c.priority, .close = c.close, .custom = c.custom};
    normalize_app_entry(e);
    EXPECT_EQ(e.group, c.group);
    if (c.close) { EXPECT_FALSE(e.affinity || e.priority); }
  }
}

TEST(PlayAppsPids, ResolvesEntriesToRunningProcesses) {
  FakeMachine fake;
  // The third argument is the parent: 11 is a child of obs64.exe and 12 a child of 11, so both
  // follow it into its set. 13 is this program itself and is left out although obs64.exe started
  // it.
  fake.list = {proc(4, "obs64.exe"),       proc(10, "obs64.exe"),        proc(11, "helper.exe", 10),
               proc(12, "render.exe", 11), proc(13, "tervalune.exe", 10), proc(14, "svchost.exe"),
               proc(20, "onedrive.exe"),   proc(30, "other.exe"),         proc(31, "tool.exe")};
  // Two similar folders: 31 lies inside the entry's folder and is matched, while 30 lies in Foobar
  // and is not.
  fake.paths = {{31, R"(C:\Games\Foo\bin\tool.exe)"}, {30, R"(C:\Games\Foobar\other.exe)"}};
  norvane::set_process_system_for_tests(&fake);
  // "od" asks for both pinning and closing, and "gone" has no running process. Closing wins for
  // the first, and the second yields nothing to close.
  const std::vector<AppEntry> entries = {
      {.id = "obs", .exes = {"obs64.exe"}, .affinity = true},
      {.id = "sys", .exes = {"svchost.exe"}, .priority = true},
      {.id = "od", .exes = {"onedrive.exe"}, .affinity = true, .close = true},
      {.id = "foo", .exes = {}, .dir = R"(c:\games\foo)", .affinity = true, .priority = true},
      {.id = "gone", .exes = {"gone.exe"}, .close = true},
  };
  // Each pid lands in the set for its entry's flags, so one pinned and slowed at once is found in
  // the combined set and not in the two single ones.
  const auto sets = running_pids_for_entries(entries, fake.list);
  EXPECT_EQ(sets.affinity_only, (std::unordered_set<std::uint32_t>{10, 11, 12}))
      << "pid 4 never directly, the program's own child never";
  EXPECT_TRUE(sets.priority_only.empty()) << "a protected process is not matched";
  EXPECT_EQ(sets.affinity_and_priority, (std::unordered_set<std::uint32_t>{31}));
  ASSERT_EQ(sets.to_close.size(), 1u);
  EXPECT_EQ(sets.to_close[0].first.id, "od");
  EXPECT_EQ(sets.to_close[0].second, (std::vector<std::uint32_t>{20}));
  // Several entries look at the same processes, but a path is read at most once per pid.
  for (const auto& [pid, n] : fake.path_reads) EXPECT_EQ(n, 1) << "pid " << pid;
}

// The registry entries the rescan test writes (under Wine they live in the test prefix): removed
// before each test too, so a run stopped halfway leaves no candidates for the next one.
void remove_rescan_candidates() {
  for (const char* name : {"Steam App 730", "Hidden", "OBS", "Named"})
    norvane::reg_delete_key_tree("HKCU", std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + name);
  // The empty name is the key's default value, which is where the rescan test puts its autostart
  // command.
  norvane::reg_delete_value("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "");
}

// Gives each test its own data folder and process list. The registry is not replaced, which is why
// the entries are cleared in the setup.
class PlayAppsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    norvane::set_process_system_for_tests(&fake_);
    remove_rescan_candidates();
  }
  std::filesystem::path file() const { return norvane::data_dir() / "apps_modo_juego.json"; }
  // Both the file and its JSON must be there, as the result is dereferenced without a check.
  Json saved() const { return *norvane::read_json_file(file()); }
  norvane::testing::ScratchDir dir_;
  FakeMachine fake_;
};

TEST_F(PlayAppsFile, DamagedFilesAreRebuiltAndOptionalKeysDefault) {
  // A running app gives the rebuilt table something to hold.
  fake_.list = {proc(50, "Discord.exe"), proc(51, "DiscordHelper.exe")};
  fake_.paths = {{50, R"(C:\Users\u\AppData\Local\Discord\app-1.0.9\Discord.exe)"},
                 {51, R"(C:\Users\u\AppData\Local\Discord\app-1.0.9\DiscordHelper.exe)"}};
  // The first text lacks the "affinity" key, the second has a text where "close" needs a boolean.
  // Either one makes the whole table count as damaged, not just that entry.
  const char* damaged[] = {
      R"({"apps":[{"id":"a","name":"A","exes":[],"priority":false,"close":false}]})",
      R"({"apps":[{"id":"a","name":"A","exes":[],"affinity":false,"priority":false,"close":"yes"}]})",
  };
  for (const char* text : damaged) {
    tervalune::testing::write_earlier_record(file(), text);
    // Forgets the table in memory, so the snapshot below has to read the file just written.
    play_apps_reset_for_tests();
    const auto apps = play_apps_snapshot();
    ASSERT_EQ(apps.size(), 1u) << text;
    EXPECT_EQ(apps[0].id, "discord");
    // Both programs run from app-1.0.9, which is dropped, so they share an install folder and
    // become one entry with two names.
    EXPECT_EQ(apps[0].exes, (std::vector<std::string>{"discord.exe", "discordhelper.exe"}));
    EXPECT_EQ(apps[0].category, "Chat de voz");
    EXPECT_EQ(saved()["apps"][0]["id"], "discord") << "the file is rewritten";
  }

  // With nothing running, the entries seen next come from the file and not from a rebuild.
  fake_.list.clear();
  tervalune::testing::write_earlier_record(
      file(), R"({"version":1,"apps":[{"id":"a","name":"A","exes":["a.exe"],"affinity":true,"priority":false,"close":true},
                  {"id":"r","name":"R","exes":["r.exe"],"affinity":false,"priority":false,"close":false,"removed":true}]})");
  play_apps_reset_for_tests();
  const auto apps = play_apps_snapshot();
  ASSERT_EQ(apps.size(), 1u) << "a removed entry is not in the snapshot";
  // The file gives no group, and the missing key reads as "untouched" even though the close mark
  // is set.
  EXPECT_EQ(apps[0].group, "untouched");
  EXPECT_EQ(apps[0].dir, "");
  EXPECT_FALSE(apps[0].custom);
  const Json first = saved()["apps"][0];
  // The file asked for closing and pinning at once; loading settles that in favour of closing and
  // saves the result.
  EXPECT_EQ(first["affinity"], false);
  EXPECT_EQ(first.begin().key(), "id");
  EXPECT_EQ(saved()["apps"].size(), 2u) << "the removed entry stays in the file";
}

TEST_F(PlayAppsFile, RescanMergesRegistryCandidates) {
  const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  // The default value of the Run key has no name, so this candidate has to be known by its program
  // alone.
  ASSERT_TRUE(norvane::reg_set_value("HKCU", kRun, "", norvane::RegSz{R"("C:\Apps\Discord\Discord.exe" --tray)"}));
  // An uninstall entry named after a Steam game must add nothing to the table.
  ASSERT_TRUE(norvane::reg_set_value("HKCU", std::string(kUninstall) + "\\Steam App 730", "DisplayName",
                                     norvane::RegSz{"Counter"}));
  ASSERT_TRUE(norvane::reg_set_value("HKCU", std::string(kUninstall) + "\\Hidden", "DisplayName",
                                     norvane::RegSz{"Hidden OBS"}));
  // Marks the entry as a Windows component, which keeps it out although its name contains OBS.
  ASSERT_TRUE(norvane::reg_set_value("HKCU", std::string(kUninstall) + "\\Hidden", "SystemComponent",
                                     norvane::RegDword{1}));
  ASSERT_TRUE(norvane::reg_set_value("HKCU", std::string(kUninstall) + "\\OBS", "DisplayName",
                                     norvane::RegSz{"OBS Studio"}));
  // The final backslash has to be removed before this folder can equal the one in the table.
  ASSERT_TRUE(norvane::reg_set_value("HKCU", std::string(kUninstall) + "\\OBS", "InstallLocation",
                                     norvane::RegSz{R"(C:\Program Files\obs-studio\)"}));
  ASSERT_TRUE(norvane::reg_set_value("HKCU", std::string(kUninstall) + "\\Named", "DisplayName",
                                     norvane::RegSz{"Nombre largo de una aplicación"}));
  // There is no install folder here, so the program is found through its icon path, without the
  // ",0".
  ASSERT_TRUE(norvane::reg_set_value("HKCU", std::string(kUninstall) + "\\Named", "DisplayIcon",
                                     norvane::RegSz{R"(C:\Tools\Streamlabs\streamlabs.exe,0)"}));

  // A local table is passed in directly, so the shared one and its lock play no part.
  PlayAppsTable table;
  // Ten filler entries bring the table to 15 with the five below, which fixes both the positions
  // checked later and the number in the new id.
  for (int i = 1; i <= 10; ++i) table.apps.push_back({.id = "e" + std::to_string(i), .name = "E", .exes = {"e.exe"}});
  table.apps.push_back({.id = "discord", .name = "Vieja", .exes = {"old.exe"}});
  table.apps.push_back({.id = "obs", .name = "OBS", .exes = {"obs64.exe"}, .dir = R"(c:\program files\obs-studio)"});
  table.apps.push_back({.id = "long", .name = std::string(28, 'n'), .exes = {"streamlabs.exe"}});
  table.apps.push_back({.id = "discord_exe", .name = "X", .exes = {"x.exe"}, .removed = true});
  table.apps.push_back({.id = "discord_exe_15", .name = "Y", .exes = {"y.exe"}});
  rescan_play_apps(table, false, false);

  const auto& apps = table.apps;
  // Of the five candidates just one is new: two are skipped and two match entries already there.
  ASSERT_EQ(apps.size(), 16u);
  const AppEntry& added = apps.back();
  EXPECT_EQ(added.name, "");
  // The suffix starts at the table's length plus one: 15 entries give 16, so the existing
  // discord_exe_15 is no obstacle.
  EXPECT_EQ(added.id, "discord_exe_16") << "discord_exe is taken (by a removed entry too)";
  EXPECT_EQ(added.exes, (std::vector<std::string>{"discord.exe"}));
  EXPECT_EQ(added.dir, R"(c:\apps\discord)");
  EXPECT_EQ(added.category, "Chat de voz");
  EXPECT_EQ(apps[11].name, "OBS Studio") << "a short name takes the candidate's";
  EXPECT_EQ(apps[11].group, "companion");
  // The candidate matched through streamlabs.exe has a longer name, but this one is long enough to
  // be kept.
  EXPECT_EQ(apps[12].name, std::string(28, 'n')) << "28 bytes or more stay";
  EXPECT_TRUE(apps[13].removed) << "a plain rescan keeps removed entries removed";
  EXPECT_EQ(saved()["apps"].size(), 16u);

  // With both flags set, the filler entry e1 is dropped from the table.
  rescan_play_apps(table, true, true);
  EXPECT_TRUE(std::none_of(table.apps.begin(), table.apps.end(), [](const AppEntry& e) { return e.id == "e1"; }));
  remove_rescan_candidates();
}

TEST_F(PlayAppsFile, NewIdsClimbPastTakenSuffixes) {
  fake_.list = {proc(60, "Discord.exe")};
  fake_.paths = {{60, R"(C:\Apps\Discord\app-1.0.9\Discord.exe)"}};
  PlayAppsTable table;
  for (int i = 1; i <= 11; ++i) table.apps.push_back({.id = "e" + std::to_string(i), .exes = {"e.exe"}});
  // Same id as the one the running program would get, but another program and folder, so it is not
  // taken for the same entry.
  table.apps.push_back({.id = "discord", .exes = {"d.exe"}, .dir = R"(c:\other)"});
  rescan_play_apps(table, false, false);
  // Twelve entries are in the table, so the first number tried is 13.
  EXPECT_EQ(table.apps.back().id, "discord_13");

  table.apps.pop_back();
  // The table is back to twelve entries and 13 is now taken, so the number goes up by one until it
  // is free.
  table.apps[0].id = "discord_13";
  rescan_play_apps(table, false, false);
  EXPECT_EQ(table.apps.back().id, "discord_14");
}

TEST(CloudSync, OneDriveProcesses) {
  FakeMachine fake;
  fake.list = {proc(7, "OneDrive.exe"), proc(8, "ONEDRIVE.SYNC.SERVICE.EXE"), proc(9, "onedrive2.exe")};
  norvane::set_process_system_for_tests(&fake);
  // Names are compared whole and without regard to case, so onedrive2.exe is not taken for a sync
  // process.
  const auto found = cloud_sync_processes();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].pid, 7u);
  EXPECT_EQ(found[1].pid, 8u);
}

// ---- The apps-table routes.

class PlayAppsRoutes : public PlayAppsFile {
 protected:
  // The base setup has to run first, so that the data folder and the fake machine are in place
  // before the table is filled.
  void SetUp() override {
    PlayAppsFile::SetUp();
    set_apps({{.id = "discord", .name = "Discord", .exes = {"discord.exe"}, .group = "companion",
               .category = "Chat de voz", .affinity = true, .priority = true}});
  }
  // Replaces the table in memory under its lock and writes no file itself.
  static void set_apps(std::vector<AppEntry> apps) {
    auto& table = play_apps_table();
    std::lock_guard lock(table.lock);
    table.apps = std::move(apps);
  }
  // Returns a copy that still holds entries marked as removed, which the snapshot and the view
  // leave out.
  static std::vector<AppEntry> all() {
    auto& table = play_apps_table();
    std::lock_guard lock(table.lock);
    return table.apps;
  }
  static Json post(const char* body) { return api_playapps_action(*norvane::parse_json_text(body), false); }
};

TEST_F(PlayAppsRoutes, UpdateChangesOnlyTheFlagsGiven) {
  // A body without an action counts as an update, and the flags it does not name are left out of
  // the request.
  Json view = post(R"({"id":"discord","close":true})");
  EXPECT_FALSE(view.contains("msg"));
  const AppEntry e = all()[0];
  EXPECT_TRUE(e.close);
  EXPECT_FALSE(e.affinity) << "a closed app is neither pinned nor slowed";
  EXPECT_FALSE(e.priority);
  EXPECT_EQ(saved()["apps"][0]["close"], true);

  post(R"({"id":"discord","close":false})");
  EXPECT_FALSE(all()[0].close) << "the player can take the close mark off";
  // A wrongly cased action, an unknown one and an unknown id each get the plain view back, with no
  // message and no change.
  for (const char* body : {R"({"action":"Update","id":"discord","close":true})",
                           R"({"action":"reset_defaults","id":"discord","close":true})",
                           R"({"id":"nobody","close":true})"}) {
    view = post(body);
    EXPECT_FALSE(view.contains("msg")) << body;
    EXPECT_FALSE(all()[0].close) << body;
  }
}

TEST_F(PlayAppsRoutes, RemoveAnswersAlsoForAnUnknownId) {
  const char* kMsg = "Aplicación quitada de la tabla. Usa «Reescanear PC» si deseas recuperarla.";
  // The reply is the same whether or not the id exists; only the table shows the difference.
  EXPECT_EQ(post(R"({"action":"remove","id":"nobody"})")["msg"], kMsg);
  EXPECT_FALSE(all()[0].removed);
  const Json view = post(R"({"action":"remove","id":"discord"})");
  EXPECT_EQ(view["msg"], kMsg);
  // Removal sets a mark and keeps the entry, which lets a later add bring it back, while the view
  // no longer shows it.
  EXPECT_TRUE(all()[0].removed);
  EXPECT_TRUE(view["apps"].empty());
}

TEST_F(PlayAppsRoutes, AddCreatesOrRevivesAnEntry) {
  // The name is lowered and completed with .exe, and the id comes from that: ExitLag gives
  // exitlag.exe and then exitlag_exe.
  Json view = post(R"({"action":"add","exe":"ExitLag"})");
  EXPECT_EQ(view["msg"], "Aplicación agregada a la tabla.");
  AppEntry added = all().back();
  EXPECT_EQ(added.id, "exitlag_exe");
  EXPECT_EQ(added.exes, (std::vector<std::string>{"exitlag.exe"}));
  EXPECT_EQ(added.category, "Agregada manualmente");
  EXPECT_EQ(added.group, "custom");
  EXPECT_TRUE(added.custom);
  EXPECT_FALSE(added.name.empty());

  post(R"({"action":"remove","id":"exitlag_exe"})");
  // The full path is cut down to the file name, which finds the removed entry again. The flag in
  // the request is taken over, the new name is not.
  post(R"({"action":"add","exe":"C:\\ExitLag\\exitlag.exe","affinity":true,"name":"Otro"})");
  ASSERT_EQ(all().size(), 2u) << "the same entry comes back";
  added = all().back();
  EXPECT_FALSE(added.removed);
  EXPECT_TRUE(added.affinity);
  EXPECT_EQ(added.group, "custom") << "its kind and name stay";

  post(R"({"action":"add","exe":"tool.exe","close":true,"affinity":true})");
  added = all().back();
  // For a newly added program the flags choose the group, and the close mark again wins over
  // pinning.
  EXPECT_EQ(added.group, "closeable");
  EXPECT_FALSE(added.affinity);
  post(R"({"action":"add","exe":"pin.exe","affinity":true})");
  EXPECT_EQ(all().back().group, "companion");

  // An id already taken gets the table's length plus one.
  set_apps({{.id = "exitlag_exe", .exes = {"other.exe"}}});
  post(R"({"action":"add","exe":"exitlag.exe"})");
  // One entry in the table plus one gives the suffix 2.
  EXPECT_EQ(all().back().id, "exitlag_exe_2");
}

// A change of the table that could not be saved (no record can be sealed) is answered as not
// made, and the table in memory stays as it was: the app is not added, marked or removed.
TEST_F(PlayAppsRoutes, AChangeThatCouldNotBeSavedIsNotMade) {
  const std::vector<AppEntry> before = all();
  // Lives until the end of the test, so all three requests meet the same failure to save.
  const testing::UnreadableFacts unreadable;
  for (const char* body : {R"({"action":"add","exe":"exitlag.exe"})", R"({"id":"discord","close":true})",
                           R"({"action":"remove","id":"discord"})"}) {
    SCOPED_TRACE(body);
    const Json reply = post(body);
    EXPECT_EQ(reply.value("ok", Json(true)), false) << reply.dump();
    EXPECT_TRUE(norvane::json_str(reply, "msg").starts_with("No se guardó el cambio: ")) << reply.dump();
    // The size would show an entry that was added and not taken back; the two flags below do the
    // same for the update and the removal.
    EXPECT_EQ(all().size(), before.size());
    EXPECT_FALSE(all()[0].close);
    EXPECT_FALSE(all()[0].removed);
  }
}

TEST_F(PlayAppsRoutes, AddRefusesUnusableAndProtectedNames) {
  const Json no_name = {{"ok", false}, {"msg", "Escribe el nombre de la aplicación o su .exe (por ejemplo: exitlag.exe)."}};
  // A name of 121 characters is too long and gets the same answer as a missing one.
  const Json body = {{"action", "add"}, {"exe", std::string(121, 'a')}};
  EXPECT_EQ(api_playapps_action(body, false), no_name);
  // A path that ends in a backslash has no file name left.
  EXPECT_EQ(post(R"({"action":"add","exe":"C:\\Tools\\"})"), no_name);
  EXPECT_EQ(post(R"({"action":"add"})"), no_name);
  // A protected process is refused with a message of its own, so the player learns that the name
  // was understood.
  EXPECT_EQ(post(R"({"action":"add","exe":"svchost.exe"})"),
            (Json{{"ok", false}, {"msg", "Ese proceso pertenece a Windows, al juego o a la Norvane y está protegido."}}));
  EXPECT_EQ(all().size(), 1u);
}

TEST_F(PlayAppsRoutes, ViewCountsRunningProcessesAndListsUncoveredOnes) {
  // The two spellings of zeta.exe become one open program. svchost.exe is protected and notes.txt
  // is no program, so neither is offered.
  fake_.list = {proc(3, "discord.exe"),  proc(40, "zeta.exe"), proc(41, "Discord.exe"), proc(42, "Zeta.exe"),
                proc(43, "alpha.exe"),   proc(44, "svchost.exe"), proc(45, "notes.txt"), proc(46, "Tool.exe")};
  fake_.paths = {{46, R"(C:\Program Files\Acme\Tool.exe)"}};
  // Given in an order that differs from the expected one, so the sorting has something to do.
  // "tool" names no running program and can match only through its folder.
  set_apps({{.id = "b", .name = "bravo", .exes = {"b.exe"}},
            {.id = "a", .name = "Alpha", .exes = {"x.exe"}},
            {.id = "tool", .name = "Tool", .exes = {"none.exe"}, .dir = R"(c:\program files\acme)"},
            {.id = "discord", .name = "Discord", .exes = {"discord.exe"}}});
  const Json view = api_playapps_view(false, true);
  std::vector<std::string> order;
  for (const auto& row : view["apps"]) order.push_back(row["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"discord", "tool", "a", "b"})) << "running first, then by name";
  EXPECT_EQ(view["apps"][0]["procs"], 1) << "pid 3 is the system's";
  EXPECT_EQ(view["apps"][1]["procs"], 1) << "covered through its folder";
  EXPECT_FALSE(view["apps"][0].contains("removed"));
  EXPECT_EQ(view["open_exes"].dump(), R"([{"exe":"alpha.exe","name":"alpha"},{"exe":"zeta.exe","name":"zeta"}])");
  EXPECT_EQ(view["game_open"], true);
  EXPECT_EQ(view["pinned_now"], 0);
  // The processor is the real one of the machine running the test, so the reply is compared with
  // what the core query says and not with fixed numbers.
  const auto& cores = norvane::efficiency_core_sets();
  EXPECT_EQ(view["hybrid"], !cores.ids.empty());
  EXPECT_EQ(view["e_cores"], cores.e_core_count);
  if (cores.ids.empty()) { EXPECT_EQ(view["p_cores"], cores.other_core_count); }
  // The order of the keys is part of the check, not just their presence.
  std::vector<std::string> keys;
  for (const auto& [k, v] : view.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "hybrid", "e_cores", "p_cores", "game_open", "pinned_now", "apps",
                                            "open_exes"}));
}

TEST_F(PlayAppsRoutes, OnlyRefreshOneRescansBeforeTheView) {
  auto ctx = testing::make_context();
  AppContext app = make_app_context();
  attach_playapps(app);
  ctx->routes = app.routes;
  // A program the rescan would add.
  fake_.list = {proc(60, "Discord.exe")};
  fake_.paths = {{60, R"(C:\Apps\Discord\app-1.0.9\Discord.exe)"}};
  // Sends a real request through the router, so the query text is read the way the program reads
  // it, and returns the ids in the order shown.
  const auto ids = [&](const char* target) {
    std::vector<std::string> out;
    const Json reply = testing::body_json(handle_request(testing::make_request("GET", target), *ctx));
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    for (const auto& row : reply["apps"]) out.push_back(row["id"]);
    return out;
  };
  set_apps({});
  // "true" does not count as a request to rescan; the value has to be 1. The rescan comes last
  // because it fills the table and would spoil the two empty results.
  EXPECT_TRUE(ids("/api/playapps?refresh=true").empty());
  EXPECT_TRUE(ids("/api/playapps").empty());
  EXPECT_EQ(ids("/api/playapps?refresh=1"), (std::vector<std::string>{"discord"}));
}

}  // namespace
}  // namespace tervalune
