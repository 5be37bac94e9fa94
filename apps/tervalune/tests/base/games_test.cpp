/*
 * Checks how the configured game list is merged with a built-in one, and how an executable's name
 * alone decides whether it is a game, which Call of Duty family it belongs to and which map table
 * it gets. The tests build a configuration from the defaults, replace or drop its "games" value,
 * and compare the rows and lookups that come back. Nothing is shared between tests, so they can
 * run in any order.
 */
#include "base/games.h"

#include <gtest/gtest.h>

#include "base/config.h"

namespace tervalune {
namespace TVN_TEST_NS {

// Takes any JSON value, not just an array, so a test can also plant a "games" value of the wrong
// type.
Json with_games(Json games) {
  Json c = default_app_config();
  c["games"] = std::move(games);
  return c;
}

TEST(Games, DefaultListHoldsTheTwoConfiguredTitlesAndTheFifteenBuiltins) {
  const Json list = games_list(default_app_config());
  ASSERT_EQ(list.size(), 17u);
  // Comparing the dumped text pins the key order and the absence of further keys, such as "main"
  // on the second row.
  EXPECT_EQ(norvane::dump_compact(list[0]), R"({"name":"Black Ops 7","exe":"cod25-cod.exe","cfg":"cod25","main":true})");
  EXPECT_EQ(norvane::dump_compact(list[1]), R"({"name":"Modern Warfare 4","exe":"cod.exe","cfg":"cod26"})");
  EXPECT_EQ(norvane::dump_compact(list[2]), R"({"name":"Battlefield 6","exe":"bf6.exe","cfg":"","cod":false})");
  EXPECT_EQ(norvane::dump_compact(list[16]),
            R"({"name":"Delta Force","exe":"deltaforceclient-win64-shipping.exe","cfg":"","cod":false})");
}

TEST(Games, EmptyMissingOrBadGamesFallBackToThreeCallOfDutyRows) {
  Json missing = default_app_config();
  missing.erase("games");
  for (const Json& c : {with_games(Json::array()), with_games("x"), missing}) {
    const Json list = games_list(c);
    // Three fallback rows plus the 15 built-in ones; the default configuration has two rows of its
    // own and so gives 17.
    ASSERT_EQ(list.size(), 18u) << c.dump();
    EXPECT_EQ(list[2]["exe"], "cod26-cod.exe");
    EXPECT_EQ(list[2]["cfg"], "cod26");
    EXPECT_FALSE(list[2].contains("main"));
  }
}

TEST(Games, OldNamesAreRenamedAndCodExeGetsItsFamily) {
  const Json list = games_list(with_games(Json::array({
      Json{{"name", "Warzone"}, {"exe", "cod.exe"}},
      Json{{"name", "KQ"}, {"exe", "COD26-cod.exe"}, {"cfg", "cod26"}},
      Json{{"name", "Warzone"}, {"exe", "cod25-cod.exe"}},
      Json{{"name", "Warzone 2"}, {"exe", "Cod.exe"}, {"cfg", ""}},
  })));
  // The executable picks the new name: "Warzone" becomes Modern Warfare 4 with cod.exe but Black
  // Ops 7 with cod25-cod.exe. "Warzone 2" is not an old name and stays, though its empty cfg is
  // still filled in.
  EXPECT_EQ(norvane::dump_compact(list[0]), R"({"name":"Modern Warfare 4","exe":"cod.exe","cfg":"cod26"})");
  EXPECT_EQ(list[1]["name"], "Modern Warfare 4");
  EXPECT_EQ(list[2]["name"], "Black Ops 7");
  EXPECT_FALSE(list[2].contains("cfg"));
  EXPECT_EQ(list[3]["name"], "Warzone 2");
  EXPECT_EQ(list[3]["cfg"], "cod26");
}

TEST(Games, UserEntryWithTheSameExeSuppressesTheBuiltinRow) {
  const Json list = games_list(with_games(Json::array({Json{{"name", "Mi BF"}, {"exe", "BF6.EXE"}}})));
  // One user row plus 14 built-in ones: BF6.EXE matches bf6.exe whatever the case, so that title
  // is not listed twice.
  EXPECT_EQ(list.size(), 15u);
  for (const auto& e : list) EXPECT_NE(e["name"], "Battlefield 6");
}

TEST(Games, IsGameExe) {
  const Json c = default_app_config();
  EXPECT_TRUE(is_game_exe("COD27-COD.EXE", c));  // by the name pattern alone
  EXPECT_TRUE(is_game_exe("R5Apex.exe", c));
  EXPECT_TRUE(is_game_exe("cod.exe", c));
  EXPECT_FALSE(is_game_exe("notepad.exe", c));
  Json extra = c;
  // The number among the names must be passed over without hiding the valid entry after it.
  extra["game_process_names"] = Json::array({1, "Notepad.EXE"});
  EXPECT_TRUE(is_game_exe("notepad.exe", extra));
}

TEST(Games, InfoOfListedAndUnlistedExecutables) {
  const Json c = default_app_config();
  // An unlisted executable keeps the caller's spelling, while a listed one, as COD25-cod.exe
  // below, comes back as the list spells it.
  EXPECT_EQ(norvane::dump_compact(game_info_for_exe("COD27-COD.EXE", c)),
            R"J({"title":"Call of Duty (cod27)","exe":"COD27-COD.EXE","cfg":"cod27","main":false,"cod":true})J");
  EXPECT_EQ(norvane::dump_compact(game_info_for_exe("r5apex_dx12.exe", c)),
            R"({"title":"Apex Legends","exe":"r5apex_dx12.exe","cfg":"","main":false,"cod":false})");
  EXPECT_EQ(norvane::dump_compact(game_info_for_exe("COD25-cod.exe", c)),
            R"({"title":"Black Ops 7","exe":"cod25-cod.exe","cfg":"cod25","main":true,"cod":true})");
  EXPECT_EQ(norvane::dump_compact(game_info_for_exe("cod25.exe", c)),
            R"({"title":"Call of Duty","exe":"cod25.exe","cfg":"","main":false,"cod":true})");
}

TEST(Games, CallOfDutyNamesAndFamilies) {
  // A null fam means no family is expected: that takes both digits and the "-cod" suffix, so
  // cod25.exe and cod-cod.exe are Call of Duty names without one.
  struct Row { const char* name; bool cod; const char* fam; };
  const Row rows[] = {
      {"cod.exe", true, nullptr},          {"cod25.exe", true, nullptr},
      {"cod26-cod.exe", true, "cod26"},    {"cod-cod.exe", true, nullptr},
      {"codex.exe", false, nullptr},       {"cod25-cod2.exe", false, nullptr},
      {"cod25", false, nullptr},           {"cod1234-cod.exe", true, "cod1234"},
      {"cod25-cod.ex", false, nullptr},    {"xcod25-cod.exe", false, nullptr},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(is_cod_exe_name(r.name), r.cod) << r.name;
    EXPECT_EQ(cfg_family_for_exe(r.name), r.fam ? std::optional<std::string>(r.fam) : std::nullopt) << r.name;
  }
}

TEST(Games, ServedTitles) {
  ASSERT_TRUE(game_map_table("cod.exe"));
  EXPECT_EQ(game_map_table("cod.exe")->key, "mw4");
  EXPECT_EQ(game_map_table("COD26-cod.exe")->key, "mw4");
  const auto bo7 = game_map_table("cod25-cod.exe");
  ASSERT_TRUE(bo7);
  EXPECT_EQ(bo7->title, "Black Ops 7");
  EXPECT_EQ(bo7->cfg, "cod25");
  ASSERT_EQ(bo7->maps.size(), 5u);
  EXPECT_EQ(bo7->maps[2].name, "Haven's Hollow");
  EXPECT_EQ(bo7->maps[2].size, "chico");
  EXPECT_EQ(game_map_table("cod26-cod.exe")->maps[0].id, "hajin");
  // A Call of Duty name is not enough to get a map table.
  EXPECT_FALSE(game_map_table("cod24-cod.exe"));
  EXPECT_FALSE(game_map_table("cod25.exe"));
}

}  // namespace
}  // namespace tervalune
