// The judge of who could change a folder, on facts a test gives: both systems' rules run on both.
#include "norvane-core/files/folderjudge.h"

#include <gtest/gtest.h>

#include <map>

#include "norvane-core/process/processes.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

// Takes the place of the disk: by_path holds facts under exact UTF-8 paths, and a path without an
// entry gives nullopt, which the judge reports as Unreadable. asked keeps the paths in the order
// of the calls, so a test can check the walk as well as its verdict.
struct FactsTable final : FolderFactsReader {
  std::map<std::string, FolderFacts> by_path;
  std::vector<std::string> asked;
  std::optional<FolderFacts> read(const fs::path& folder) override {
    const std::string key = path_to_utf8(folder);
    // Recorded before the lookup, so a path with no facts is listed too.
    asked.push_back(key);
    const auto it = by_path.find(key);
    if (it == by_path.end()) return std::nullopt;
    return it->second;
  }
};

constexpr const char* kAdmins = "S-1-5-32-544";
constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kAuthenticated = "S-1-5-11";
// An ordinary account with an invented identifier, neither administrator nor system, so a right to
// change things counts against the folder when this account holds it.
constexpr const char* kPlayer = "S-1-5-21-1-2-3-1001";

// kModify contains kAddFolder and kDelete but neither kDeleteChild nor kWriteDac; kReadExecute
// contains none of these four, and kFull contains them all. So kReadExecute entries leave a
// verdict alone, while a single added bit can turn it.
constexpr std::uint32_t kFull = 0x1f01ff, kReadExecute = 0x1200a9, kModify = 0x1301bf;
constexpr std::uint32_t kAddFolder = 0x4, kDeleteChild = 0x40, kDelete = 0x10000, kWriteDac = 0x40000;
constexpr std::uint32_t kGenericAll = 0x10000000, kGenericWrite = 0x40000000;

// An inherit-only entry is passed down to new children and grants nothing on the folder that
// carries it.
AccessEntry allow(const char* sid, std::uint32_t mask, bool inherit_only = false) { return {true, inherit_only, mask, sid}; }
AccessEntry deny(const char* sid, std::uint32_t mask) { return {false, false, mask, sid}; }

// Sets the Windows facts alone; folder and link keep their defaults, which the judge takes for a
// folder that is no link.
FolderFacts windows_folder(const char* owner, std::vector<AccessEntry> entries) {
  FolderFacts f;
  f.owner_sid = owner;
  f.entries = std::move(entries);
  return f;
}

// The lists Windows ships: the drive's root lets authenticated users make folders in it, Program
// Files lets users read, a folder made there takes that list.
FolderFacts drive_root() {
  // This root must pass as a parent although authenticated users hold kAddFolder: making a new
  // folder beside an existing one does not replace it. Their kModify is inherit-only and so does
  // not count here.
  return windows_folder(kInstaller, {allow(kAdmins, kFull), allow(kSystem, kFull), allow(kUsers, kReadExecute),
                                     allow(kAuthenticated, kAddFolder), allow(kAuthenticated, kModify, true),
                                     allow("S-1-3-0", kGenericAll, true)});
}
FolderFacts program_files() {
  // The wide right for S-1-3-0 is inherit-only, and S-1-15-2-1 gets reading alone, so neither
  // gives a way to change the folder.
  return windows_folder(kInstaller, {allow(kInstaller, kFull), allow(kAdmins, kModify), allow(kSystem, kModify),
                                     allow(kUsers, kReadExecute), allow("S-1-3-0", kGenericAll, true),
                                     allow("S-1-15-2-1", kReadExecute)});
}
FolderFacts installed_folder() {
  // Base for many cases: it passes as it stands, so one entry or flag changed on top of it is the
  // sole reason for another verdict.
  return windows_folder(kAdmins, {allow(kAdmins, kFull), allow(kSystem, kFull), allow(kUsers, kReadExecute),
                                  allow("S-1-3-4", kReadExecute)});
}

TEST(FolderJudge, WindowsRule) {
  struct Case {
    const char* what;
    std::map<std::string, FolderFacts> facts;
    FolderTrust trust;
    const char* at;
    const char* who;
  };
  const char* folder = "C:\\Program Files\\Tervalune";
  // Takes the facts by value, so a change touches this case's copy alone.
  const auto with = [](FolderFacts f, auto change) {
    change(f);
    return f;
  };
  // The case without a list resets entries rather than emptying it: on Windows an absent list lets
  // everyone in, an empty one no one.
  const std::vector<Case> cases = {
      {"installed under Program Files",
       {{"C:\\", drive_root()}, {"C:\\Program Files", program_files()}, {folder, installed_folder()}},
       FolderTrust::Protected, folder, ""},
      {"the player's own account owns the folder (it may always rewrite the list)",
       {{"C:\\", drive_root()}, {"C:\\Program Files", program_files()},
        {folder, windows_folder(kPlayer, {allow(kAdmins, kFull), allow(kUsers, kReadExecute)})}},
       FolderTrust::OwnerMayChange, folder, kPlayer},
      {"users may add files to the folder",
       {{"C:\\", drive_root()}, {"C:\\Program Files", program_files()},
        {folder, with(installed_folder(), [](FolderFacts& f) { f.entries->push_back(allow(kUsers, 0x2)); })}},
       FolderTrust::OthersMayChange, folder, kUsers},
      {"a generic write for users counts as writing",
       {{"C:\\", drive_root()}, {"C:\\Program Files", program_files()},
        {folder, with(installed_folder(), [](FolderFacts& f) { f.entries->push_back(allow(kUsers, kGenericWrite)); })}},
       FolderTrust::OthersMayChange, folder, kUsers},
      {"a parent the player may rename things in (unpacked in Downloads)",
       {{"C:\\", drive_root()}, {"C:\\Program Files", with(program_files(), [](FolderFacts& f) {
                                   // kDeleteChild on the parent is enough: whoever holds it can
                                   // move the installed folder away and put another in its place,
                                   // however strict that folder's own list is.
                                   f.entries->push_back(allow(kPlayer, kDeleteChild));
                                 })},
        {folder, installed_folder()}},
       FolderTrust::OthersMayChange, "C:\\Program Files", kPlayer},
      {"a parent whose list the player may change",
       {{"C:\\", drive_root()}, {"C:\\Program Files", with(program_files(), [](FolderFacts& f) {
                                   // With kWriteDac the player could grant itself the other
                                   // rights, so changing a list weighs as much as writing.
                                   f.entries->push_back(allow(kPlayer, kWriteDac));
                                 })},
        {folder, installed_folder()}},
       FolderTrust::OthersMayChange, "C:\\Program Files", kPlayer},
      {"the player owns a parent",
       {{"C:\\", drive_root()}, {"C:\\Program Files", windows_folder(kPlayer, program_files().entries.value())},
        {folder, installed_folder()}},
       FolderTrust::OwnerMayChange, "C:\\Program Files", kPlayer},
      {"the player may remove the folder itself",
       {{"C:\\", drive_root()}, {"C:\\Program Files", program_files()},
        {folder, with(installed_folder(), [](FolderFacts& f) { f.entries->push_back(allow(kPlayer, kDelete)); })}},
       FolderTrust::OthersMayChange, folder, kPlayer},
      {"a denial and entries only passed down change nothing",
       {{"C:\\", drive_root()}, {"C:\\Program Files", program_files()},
        {folder, with(installed_folder(), [](FolderFacts& f) {
           // Neither entry grants the player anything on this folder: the first denies, the second
           // is inherit-only although its mask is kFull.
           f.entries->push_back(deny(kPlayer, kFull));
           f.entries->push_back(allow(kPlayer, kFull, true));
         })}},
       FolderTrust::Protected, folder, ""},
      {"a junction on the way",
       {{"C:\\", drive_root()}, {"C:\\Program Files", with(program_files(), [](FolderFacts& f) { f.link = true; })},
        {folder, installed_folder()}},
       FolderTrust::Link, "C:\\Program Files", ""},
      {"no access list at all",
       {{"C:\\", drive_root()}, {"C:\\Program Files", program_files()},
        {folder, with(installed_folder(), [](FolderFacts& f) { f.entries.reset(); })}},
       FolderTrust::NoList, folder, ""},
      {"the drive's root unreadable", {{"C:\\Program Files", program_files()}, {folder, installed_folder()}},
       FolderTrust::Unreadable, "C:\\", ""},
      {"a file at the folder's name",
       {{"C:\\", drive_root()}, {"C:\\Program Files", program_files()},
        {folder, with(installed_folder(), [](FolderFacts& f) { f.folder = false; })}},
       FolderTrust::NotAFolder, folder, ""},
  };
  for (const Case& c : cases) {
    FactsTable table;
    table.by_path = c.facts;
    const FolderVerdict v = judge_windows_folder(path_from_utf8(folder), table);
    EXPECT_EQ(v.trust, c.trust) << c.what;
    EXPECT_EQ(path_to_utf8(v.at), c.at) << c.what;
    EXPECT_EQ(v.who, c.who) << c.what;
  }
}

TEST(FolderJudge, WindowsWalkReachesTheRootOfEachKindOfPath) {
  struct Case {
    const char* folder;
    std::vector<std::string> way;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Tervalune\\", {"C:\\Program Files\\Tervalune", "C:\\Program Files", "C:\\"}},
      {"\\\\?\\C:\\Juegos\\Tervalune", {"C:\\Juegos\\Tervalune", "C:\\Juegos", "C:\\"}},
      {"\\\\servidor\\compartida\\Tervalune", {"\\\\servidor\\compartida\\Tervalune", "\\\\servidor\\compartida"}},
      {"/opt/tervalune", {"/opt/tervalune", "/opt", "/"}},
  };
  for (const Case& c : cases) {
    FactsTable table;
    // Each step gets a list that passes; a path the judge spelled differently would find no facts
    // and fail as Unreadable.
    for (const auto& at : c.way) table.by_path[at] = installed_folder();
    EXPECT_TRUE(judge_windows_folder(path_from_utf8(c.folder), table).ok()) << c.folder;
    // Compares whole vectors, so a skipped, repeated or extra step fails even with a good verdict.
    EXPECT_EQ(table.asked, c.way) << c.folder;
  }
}

// Sets owner and mode alone. Modes are octal, as for chmod: 01777 is the sticky bit over 0777.
FolderFacts posix_folder(std::uint32_t uid, std::uint32_t mode) {
  FolderFacts f;
  f.uid = uid;
  f.mode = mode;
  return f;
}

// Root and the running user may own folders on the way; another owner, or write permission for
// group or others, fails the walk. A sticky parent is let through, because there a stranger cannot
// rename or delete an entry it does not own. The entry's own owner then decides: 1000 passes, 1001
// does not. The judged folder itself gets no such exception, since adding files to it is already a
// change.
TEST(FolderJudge, LinuxRule) {
  constexpr std::uint32_t kMe = 1000;
  struct Case {
    const char* what;
    std::map<std::string, FolderFacts> facts;
    FolderTrust trust;
    const char* at;
  };
  const auto root = posix_folder(0, 0755);
  const std::vector<Case> cases = {
      {"root's folders and the user's own", {{"/", root}, {"/home", root}, {"/home/j", posix_folder(kMe, 0700)},
                                             {"/home/j/tv", posix_folder(kMe, 0755)}}, FolderTrust::Protected, ""},
      {"a sticky folder above, as /tmp", {{"/", root}, {"/home", posix_folder(0, 01777)}, {"/home/j", posix_folder(kMe, 0700)},
                                          {"/home/j/tv", posix_folder(kMe, 0755)}}, FolderTrust::Protected, ""},
      {"the folder itself sticky and open to all", {{"/", root}, {"/home", root}, {"/home/j", posix_folder(kMe, 0700)},
                                                    {"/home/j/tv", posix_folder(kMe, 01777)}}, FolderTrust::OthersMayChange,
       "/home/j/tv"},
      {"a parent its group may write", {{"/", root}, {"/home", root}, {"/home/j", posix_folder(kMe, 0770)},
                                        {"/home/j/tv", posix_folder(kMe, 0755)}}, FolderTrust::OthersMayChange, "/home/j"},
      {"a parent owned by another user", {{"/", root}, {"/home", root}, {"/home/j", posix_folder(1001, 0755)},
                                          {"/home/j/tv", posix_folder(kMe, 0755)}}, FolderTrust::OwnerMayChange, "/home/j"},
      {"the folder owned by another user under a sticky parent",
       {{"/", root}, {"/home", posix_folder(0, 01777)}, {"/home/j", posix_folder(1001, 0755)},
        {"/home/j/tv", posix_folder(kMe, 0755)}}, FolderTrust::OwnerMayChange, "/home/j"},
      {"a link on the way", {{"/", root}, {"/home", root}, {"/home/j", [] {
                               // 0777 would fail as OthersMayChange on a real folder; the expected
                               // Link shows that the link takes precedence over the mode.
                               FolderFacts f = posix_folder(kMe, 0777);
                               f.link = true;
                               return f;
                             }()},
                             {"/home/j/tv", posix_folder(kMe, 0755)}}, FolderTrust::Link, "/home/j"},
      {"a folder that is gone", {{"/", root}, {"/home", root}, {"/home/j", posix_folder(kMe, 0700)}}, FolderTrust::Unreadable,
       "/home/j/tv"},
  };
  for (const Case& c : cases) {
    FactsTable table;
    table.by_path = c.facts;
    const FolderVerdict v = judge_posix_folder("/home/j/tv", table, kMe);
    EXPECT_EQ(v.trust, c.trust) << c.what;
    // The cases that pass leave their path empty, so it is compared for failures alone.
    if (!v.ok()) {
      EXPECT_EQ(path_to_utf8(v.at), c.at) << c.what;
    }
  }
}

// Below a folder already judged: each folder on the way to a helper and the helper itself, none a
// link, each the administrators' alone; the folder itself and those above are not asked again.
TEST(FolderJudge, WindowsRuleBelowTheFolder) {
  const char* folder = "C:\\Program Files\\Tervalune";
  const char* tools = "C:\\Program Files\\Tervalune\\tools";
  const char* helper = "C:\\Program Files\\Tervalune\\tools\\PresentMon.exe";
  // Turns folder facts into those of a file; owner and list stay, so the same rules can be tried
  // on the helper.
  const auto file = [](FolderFacts f) {
    f.folder = false;
    return f;
  };
  const auto with = [](FolderFacts f, auto change) {
    change(f);
    return f;
  };
  // entry is the path to judge below folder. The last two cases carry no facts: a path outside the
  // folder, or one with .. in it, must come back as Unreadable, with the path as it was given. The
  // one with .. begins with the folder's own text, so comparing beginnings alone would let it in.
  struct Case {
    const char* what;
    std::map<std::string, FolderFacts> facts;
    const char* entry;
    FolderTrust trust;
    const char* at;
    const char* who;
  };
  // Where tools is at fault the helper's facts are good, and the other way round, so the expected
  // path shows which of the two was refused.
  const std::vector<Case> cases = {
      {"the administrators' folder and file", {{tools, installed_folder()}, {helper, file(installed_folder())}}, helper,
       FolderTrust::Protected, helper, ""},
      {"a file the player owns (it may always rewrite its list)",
       {{tools, installed_folder()}, {helper, file(windows_folder(kPlayer, {allow(kAdmins, kFull), allow(kUsers, kReadExecute)}))}},
       helper, FolderTrust::OwnerMayChange, helper, kPlayer},
      {"a file users may write",
       {{tools, installed_folder()},
        {helper, file(with(installed_folder(), [](FolderFacts& f) { f.entries->push_back(allow(kUsers, kModify)); }))}},
       helper, FolderTrust::OthersMayChange, helper, kUsers},
      {"a file anyone may change the list of",
       {{tools, installed_folder()},
        {helper, file(with(installed_folder(), [](FolderFacts& f) { f.entries->push_back(allow(kAuthenticated, kWriteDac)); }))}},
       helper, FolderTrust::OthersMayChange, helper, kAuthenticated},
      {"a folder on the way others may add files to",
       {{tools, with(installed_folder(), [](FolderFacts& f) { f.entries->push_back(allow(kUsers, 0x2)); })},
        {helper, file(installed_folder())}},
       helper, FolderTrust::OthersMayChange, tools, kUsers},
      {"a junction on the way (to a folder of the player's)",
       {{tools, with(installed_folder(), [](FolderFacts& f) { f.link = true; })}, {helper, file(installed_folder())}}, helper,
       FolderTrust::Link, tools, ""},
      {"the helper itself a link",
       {{tools, installed_folder()}, {helper, with(file(installed_folder()), [](FolderFacts& f) { f.link = true; })}}, helper,
       FolderTrust::Link, helper, ""},
      {"a file where a folder of the way should be", {{tools, file(installed_folder())}, {helper, file(installed_folder())}},
       helper, FolderTrust::NotAFolder, tools, ""},
      {"no list on the file", {{tools, installed_folder()}, {helper, with(file(installed_folder()), [](FolderFacts& f) { f.entries.reset(); })}},
       helper, FolderTrust::NoList, helper, ""},
      {"a missing helper", {{tools, installed_folder()}}, helper, FolderTrust::Unreadable, helper, ""},
      {"an entry outside the folder", {}, "C:\\Program Files\\Otro\\x.exe", FolderTrust::Unreadable,
       "C:\\Program Files\\Otro\\x.exe", ""},
      {"a way that climbs out with ..", {}, "C:\\Program Files\\Tervalune\\..\\Otro\\x.exe", FolderTrust::Unreadable,
       "C:\\Program Files\\Tervalune\\..\\Otro\\x.exe", ""},
  };
  for (const Case& c : cases) {
    FactsTable table;
    table.by_path = c.facts;
    const FolderVerdict v = judge_windows_entries_below(path_from_utf8(folder), path_from_utf8(c.entry), table);
    EXPECT_EQ(v.trust, c.trust) << c.what;
    EXPECT_EQ(path_to_utf8(v.at), c.at) << c.what;
    EXPECT_EQ(v.who, c.who) << c.what;
    for (const std::string& asked : table.asked) EXPECT_NE(asked, folder) << c.what << ": the folder was judged already";
  }
}

// The running user and root may own the way and the helper. Account 65534 is neither, so its
// helper fails as OwnerMayChange even at 0755. 0775 adds group writing and fails as
// OthersMayChange. Sticky 01777, accepted for a parent above the folder, is refused here for
// tools.
TEST(FolderJudge, LinuxRuleBelowTheFolder) {
  constexpr std::uint32_t kMe = 1000;
  const auto root = posix_folder(0, 0755);
  const auto file = [](std::uint32_t uid, std::uint32_t mode) {
    FolderFacts f = posix_folder(uid, mode);
    f.folder = false;
    return f;
  };
  struct Case {
    const char* what;
    std::map<std::string, FolderFacts> facts;
    FolderTrust trust;
    const char* at;
  };
  const std::vector<Case> cases = {
      {"root's folder and helper", {{"/opt/tv/tools", root}, {"/opt/tv/tools/presentmon.exe", file(0, 0755)}},
       FolderTrust::Protected, ""},
      {"the running user's own", {{"/opt/tv/tools", posix_folder(kMe, 0755)}, {"/opt/tv/tools/presentmon.exe", file(kMe, 0700)}},
       FolderTrust::Protected, ""},
      {"tools/ open to every account", {{"/opt/tv/tools", posix_folder(0, 0777)}, {"/opt/tv/tools/presentmon.exe", file(0, 0755)}},
       FolderTrust::OthersMayChange, "/opt/tv/tools"},
      {"tools/ sticky and open: no exception below the folder",
       {{"/opt/tv/tools", posix_folder(0, 01777)}, {"/opt/tv/tools/presentmon.exe", file(0, 0755)}},
       FolderTrust::OthersMayChange, "/opt/tv/tools"},
      {"a helper owned by nobody", {{"/opt/tv/tools", root}, {"/opt/tv/tools/presentmon.exe", file(65534, 0755)}},
       FolderTrust::OwnerMayChange, "/opt/tv/tools/presentmon.exe"},
      {"a helper its group may write", {{"/opt/tv/tools", root}, {"/opt/tv/tools/presentmon.exe", file(0, 0775)}},
       FolderTrust::OthersMayChange, "/opt/tv/tools/presentmon.exe"},
      {"a link on the way", {{"/opt/tv/tools", [] {
                               // Root's own 0755 would pass, so the link flag is the sole reason
                               // for this refusal.
                               FolderFacts f = posix_folder(0, 0755);
                               f.link = true;
                               return f;
                             }()},
                             {"/opt/tv/tools/presentmon.exe", file(0, 0755)}},
       FolderTrust::Link, "/opt/tv/tools"},
  };
  for (const Case& c : cases) {
    FactsTable table;
    table.by_path = c.facts;
    const FolderVerdict v = judge_posix_entries_below("/opt/tv", "/opt/tv/tools/presentmon.exe", table, kMe);
    EXPECT_EQ(v.trust, c.trust) << c.what;
    if (!v.ok()) {
      EXPECT_EQ(path_to_utf8(v.at), c.at) << c.what;
    }
    // The slash at the end matters: /opt/tv itself and its parents fail this check, as would a
    // neighbour such as /opt/tv2.
    for (const std::string& asked : table.asked) EXPECT_TRUE(asked.starts_with("/opt/tv/")) << c.what << ": " << asked;
  }
}

// elevated is read at each call, so the test can switch it during the run. Accounts are always
// reported as separate, which leaves elevation as the one thing that varies.
struct FakeElevation final : ProcessSystem {
  bool elevated = false;
  bool is_elevated() override { return elevated; }
  bool separates_accounts() override { return true; }
};

// The verdict is kept outside the test, so the steps depend on their order: reset, ask without
// elevation, ask with it and no verdict, then with a bad and a good verdict. Elevated without a
// verdict is refused: a missing judgement counts as a no.
TEST(FolderJudge, ProgramsOfTheFolderRunElevatedOnlyFromAProtectedFolder) {
  FakeElevation system;
  set_process_system_for_tests(&system);
  reset_program_folder_verdict_for_tests();
  EXPECT_TRUE(may_run_from_program_folder()) << "not elevated: nothing is run with more rights than the player's";
  system.elevated = true;
  EXPECT_FALSE(may_run_from_program_folder()) << "elevated before the start judged the folder";
  set_program_folder_verdict(FolderVerdict{FolderTrust::OthersMayChange, "C:\\Users\\j\\Downloads", kPlayer});
  EXPECT_FALSE(may_run_from_program_folder());
  set_program_folder_verdict(FolderVerdict{FolderTrust::Protected, "C:\\Program Files\\Tervalune", ""});
  EXPECT_TRUE(may_run_from_program_folder());
  // The reset keeps the Protected verdict from reaching a later test. system is a local, so its
  // pointer must be taken back as well before the test returns.
  reset_program_folder_verdict_for_tests();
  set_process_system_for_tests(nullptr);
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
