/*
 * Checks which running processes are counted as the suite's own, how a program name is brought to
 * one spelling, and how stored session settings are filled in and migrated. The ownership tests
 * swap the system's process source for a fake one, so owners follow from the process list and
 * command lines a test supplies. The settings tests feed JSON through normalize_session_settings
 * and then through the helpers that read its result.
 */
#include "gamesession.h"

#include <gtest/gtest.h>

#include <map>

#include "datadir.h"
#include "process_rows.h"
#include "test_support.h"
#include "text.h"

namespace tervalune {
namespace {

using norvane::ProcessInfo;

using testing::proc;

// Processes whose command lines the test gives; any other pid's cannot be read.
struct FakeCommandLines : norvane::ProcessSystem {
  std::map<std::uint32_t, std::string> lines;
  // Pids are noted before the lookup, so a request for a pid without a command line counts too and
  // a test can prove that a process was not inspected.
  std::vector<std::uint32_t> asked;
  std::optional<std::string> command_line(std::uint32_t pid) override {
    asked.push_back(pid);
    auto it = lines.find(pid);
    if (it == lines.end()) return std::nullopt;
    return it->second;
  }
};

// The fake is installed by address in SetUp, so a test may still fill fake_.lines afterwards,
// before it calls snapshot_processes.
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
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which bytes of a UTF-8 path can be.
  for (auto& c : overlay) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  norvane::replace_all(overlay, "\\", "/");
  // Pid 20 is owned through the data folder despite capitals and slashes, 21 and 22 through
  // gardvik\perfil without and with quotes. 23 and 24 are browsers with other profiles, and 25
  // names a tervalune folder under a program that is not looked at.
  fake_.lines = {
      {20, "\"C:\\Program Files\\Edge\\msedge.exe\" --user-data-dir=\"" + overlay + "\" --app=http://x"},
      {21, R"(chrome.exe --user-data-dir=C:\Users\u\AppData\Local\Gardvik\perfil --no-first-run)"},
      {22, R"(chrome.exe --user-data-dir="C:\Users\u\Mis Datos\gardvik\perfil" --x)"},
      {23, R"(brave.exe --user-data-dir=C:\Users\u\Brave)"},
      {24, R"(brave.exe --profile-directory=Default)"},
      {25, R"(vivaldi.exe --user-data-dir=C:\x\tervalune\p)"},
  };
  const auto owners = snapshot_processes({proc(10, "TERVALUNE.EXE"), proc(11, "Sonmira.exe"), proc(12, "lumfor"),
                                          proc(20, "msedge.exe"), proc(21, "chrome.exe"), proc(22, "Chrome.exe"),
                                          proc(23, "brave.exe"), proc(24, "brave.exe"), proc(25, "vivaldi.exe"),
                                          proc(26, "msedge.exe"), proc(30, "notepad.exe")});
  const ProcessSnapshot expected = {{10, "Tervalune"}, {11, "Sonmira"}, {12, "Lumfor"},
                                    {20, "Tervalune"}, {21, "Gardvik"}, {22, "Gardvik"}};
  EXPECT_EQ(owners, expected);
  EXPECT_EQ(std::count(fake_.asked.begin(), fake_.asked.end(), 25u), 0) << "vivaldi is never inspected";
}

TEST_F(Snapshot, DescendantsInheritForFourGenerations) {
  std::vector<ProcessInfo> list = {proc(100, "tervalune.exe")};
  // Each process names the one before it as parent, so pid 104 is the fourth generation and 105
  // the first that inherits nothing.
  for (std::uint32_t g = 1; g <= 5; ++g) list.push_back(proc(100 + g, "child.exe", 100 + g - 1));
  const auto owners = snapshot_processes(list);
  for (std::uint32_t g = 1; g <= 4; ++g) EXPECT_EQ(owners.count(100 + g), 1u) << "generation " << g;
  EXPECT_EQ(owners.count(105), 0u) << "the fifth generation";
  EXPECT_TRUE(snapshot_processes({proc(1, "a.exe"), proc(2, "b.exe", 1)}).empty());
}

// Blanks, quotes and the folder go, capitals are lowered and a missing .exe is added. A path
// ending in a separator has no name and gives an empty text. 120 letters pass and become 124 with
// .exe, while 121 give an empty text.
TEST(NormalizeExeName, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"  \"C:\\Apps\\Discord.EXE\"  ", "discord.exe"},
      {"obs64", "obs64.exe"},
      {"C:\\x\\", ""},
      {"", ""},
      {std::string(121, 'a'), ""},
      {std::string(120, 'a'), std::string(120, 'a') + ".exe"},
      {"D:/Games/Tool.exe", "tool.exe"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_exe_name(in), out) << in;
}

Json parse(const char* text) { return *norvane::parse_json_text(text); }

// Json keeps keys in the order they were inserted, so the key list checks the written order too.
TEST(SessionSettings, DefaultsInOrder) {
  const Json g = normalize_session_settings(Json::object());
  std::vector<std::string> keys;
  for (auto it = g.begin(); it != g.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"on", "cats", "cats_v2", "ecores", "ecores_v1", "cat_modes", "keep",
                                            "excl_groups", "trim", "trim_v2"}));
  EXPECT_EQ(g["cats"], parse(R"(["browser","launcher","sync","updaters","wallpaper","windows","adobe","rgb"])"));
  EXPECT_EQ(g["cat_modes"]["media"], parse(R"({"priority":false,"affinity":false})"));
  EXPECT_EQ(g["cat_modes"]["chat"], parse(R"({"priority":false,"affinity":false})"));
  EXPECT_EQ(g["cat_modes"]["rgb"], parse(R"({"priority":true,"affinity":true})"));
  EXPECT_EQ(g["excl_groups"].size(), 7u);
  EXPECT_EQ(normalize_session_settings(Json(5)), g) << "a non-object reads as {}";
}

// Without cats_v2 a stored list gains updaters, windows and rgb, and a cats value that is not a
// list counts as empty first. A stored false for ecores or trim holds when its marker ecores_v1 or
// trim_v2 is there and turns back to true without it.
TEST(SessionSettings, Migrations) {
  const Json a = normalize_session_settings(parse(R"({"on":false,"cats":["browser"]})"));
  EXPECT_EQ(a["on"], false);
  EXPECT_EQ(a["cats"], parse(R"(["browser","updaters","windows","rgb"])"));
  EXPECT_EQ(active_session_categories(a), (std::vector<std::string>{"browser", "updaters", "windows", "rgb"}));

  const Json b = normalize_session_settings(parse(R"({"cats":"x","ecores":false,"ecores_v1":true})"));
  EXPECT_EQ(b["cats"], parse(R"(["updaters","windows","rgb"])"));
  EXPECT_EQ(b["ecores"], false);
  EXPECT_EQ(b["cat_modes"]["windows"], parse(R"({"priority":true,"affinity":false})"));

  EXPECT_EQ(normalize_session_settings(parse(R"({"ecores":false})"))["ecores"], true);
  EXPECT_EQ(normalize_session_settings(parse(R"({"trim":false})"))["trim"], true);
  EXPECT_EQ(normalize_session_settings(parse(R"({"trim":false,"trim_v2":true})"))["trim"], false);
  const Json c = normalize_session_settings(parse(R"({"cat_modes":{"media":{"priority":true}},"cats_v2":true,"cats":[]})"));
  EXPECT_EQ(c["cat_modes"]["media"], parse(R"({"priority":true})")) << "existing entries stay as they are";
  EXPECT_EQ(c["cat_modes"]["browser"], parse(R"({"priority":false,"affinity":false})"));
}

// Normalising leaves the four keep entries alone, and session_keep_set then takes the two strings.
// Group names must match exactly: VOICE and launcher are dropped.
TEST(SessionSettings, LoadsFromTheHolderAndReadsTheKeepList) {
  auto engine = std::make_shared<EngineShared>();
  engine->settings = parse(R"({"gsession":{"keep":["obs64.exe",3,{"a":1},"discord.exe"]}})");
  const Json g = load_session_settings(engine);
  EXPECT_EQ(g["keep"].size(), 4u);
  EXPECT_EQ(session_keep_set(g), (std::unordered_set<std::string>{"obs64.exe", "discord.exe"}));
  EXPECT_FALSE(engine->settings["gsession"].contains("on")) << "loading never writes back";
  EXPECT_TRUE(session_keep_set(parse(R"({"keep":"x"})")).empty());
  EXPECT_EQ(valid_exclusion_groups(parse(R"(["voice","VOICE",3,"launcher","launchers"])")),
            (std::vector<std::string>{"voice", "launchers"}));
}

}  // namespace
}  // namespace tervalune
