/*
 * Checks how the optimisation state is stored and how check rows are ignored, adjusted to a
 * profile, ranked, filtered and scored. The fixture's tests go through a backend record to a JSON
 * file in a scratch folder, so they can look at both the file and the record's own copy. The other
 * tests hand JSON rows straight to the functions and compare the results, often as compact text,
 * where the key order counts as much as the values. Small row builders further down supply the
 * ranking, regression and score tests.
 */
#include "optimize/optimize.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/backend.h"
#include "base/engine.h"
#include "norvane-core/files/datadir.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// gtest builds a new fixture object for each test, so every test starts with its own scratch
// folder and no state file.
class OptimizeState : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keep this order: data_dir() has to be asked for after the app folder is switched, or the
    // folder created here would not be the one file() points into.
    norvane::set_app_dir_for_tests(dir_.path());
    std::filesystem::create_directories(norvane::data_dir());
  }
  // Each call makes a separate record with its own EngineShared, so what one record wrote reaches
  // the next one through the file.
  BackendHandle state() { return make_backend_state(Json::object(), std::make_shared<EngineShared>()); }
  std::filesystem::path file() const { return norvane::data_dir() / "optimizacion.json"; }
  // "(none)" stands for a file that could not be read, so a failed comparison tells a missing file
  // from an empty one.
  std::string text() const { return norvane::read_file_bytes(file()).value_or("(none)"); }

  norvane::testing::ScratchDir dir_;
};

TEST_F(OptimizeState, WritesCreateTheFileIndentedAndKeepTheKeyOrder) {
  auto s = state();
  // A key that was not stored reads as null, and reading alone must not create the file.
  EXPECT_EQ(optimize_state_read(*s, "ignored"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(file()));
  optimize_state_write(*s, {{"profile", "competitivo"}, {"optimized_at", "2026-12-01 10:00"}});
  EXPECT_EQ(text(), "{\n  \"profile\": \"competitivo\",\n  \"optimized_at\": \"2026-12-01 10:00\"\n}");
  // The write merges into what is stored: profile changes in its old place, optimized_at stays
  // although it is not passed, and ignored goes to the end although it is passed first.
  optimize_state_write(*s, {{"ignored", {"mpo"}}, {"profile", "streaming"}});
  EXPECT_EQ(text(),
            "{\n  \"profile\": \"streaming\",\n  \"optimized_at\": \"2026-12-01 10:00\",\n  \"ignored\": [\n    \"mpo\"\n  ]\n}");
  EXPECT_EQ(optimize_state_read(*s, "ignored"), Json::array({"mpo"}));
  // A new record reads what the file holds.
  EXPECT_EQ(optimize_state_read(*state(), "profile"), "streaming");
}

// The file is valid JSON but holds an array, which counts as no state: key "0" reads as null, not
// as the element 1, and the next write leaves an object with just the new key.
TEST_F(OptimizeState, ANonObjectFileStartsEmptyAndIsReplaced) {
  norvane::testing::write_file(file(), "[1, 2]");
  auto s = state();
  EXPECT_EQ(optimize_state_read(*s, "0"), nullptr);
  optimize_state_write(*s, {{"rwc_choice", {{"cod25", 8}}}});
  EXPECT_EQ(*norvane::read_json_file(file()), (Json{{"rwc_choice", {{"cod25", 8}}}}));
}

TEST_F(OptimizeState, AFailedWriteKeepsTheValueInMemory) {
  auto s = state();
  // SetUp made only the data folder, so this path has a missing parent. The record's copy must
  // still take the new value, and both ways of reading it must agree.
  s->optimize_path = dir_.path() / "no-such-folder" / "optimizacion.json";
  optimize_state_write(*s, {{"ignored", {"hags"}}});
  EXPECT_EQ(optimize_state_read(*s, "ignored"), Json::array({"hags"}));
  EXPECT_EQ(ignored_check_ids(*s), std::vector<std::string>{"hags"});
}

TEST_F(OptimizeState, IgnoredIdsAreTheTextsOfAList) {
  auto s = state();
  EXPECT_TRUE(ignored_check_ids(*s).empty());
  // A bare text is not taken for a list of one, so "mpo" gives no ids.
  s->optimize_doc = Json{{"ignored", "mpo"}};
  EXPECT_TRUE(ignored_check_ids(*s).empty());
  // Entries that are not text are skipped one by one: 3 and null drop out, while "hags" behind
  // them is still kept, in list order.
  s->optimize_doc = Json{{"ignored", {"mpo", 3, nullptr, "hags"}}};
  EXPECT_EQ(ignored_check_ids(*s), (std::vector<std::string>{"mpo", "hags"}));
}

TEST(IgnoredStatus, MarksAndRestores) {
  struct Case {
    const char* name;
    Json row;
    std::vector<std::string> ids;
    const char* after;
  };
  // A listed id turns red or manual into ignored and saves the old status in status_orig; a listed
  // green row stays green. Off the list, the saved status returns and both extra keys go; with
  // nothing saved, status becomes null. A row already ignored and still listed keeps gray in
  // status_orig, so a second pass does not save "ignored" over it. The number 5 does not match the
  // text "5".
  const Case cases[] = {
      {"red listed", {{"id", "a"}, {"status", "red"}}, {"a"}, R"({"id":"a","status":"ignored","status_orig":"red","ignored":true})"},
      {"manual listed", {{"id", "a"}, {"status", "manual"}}, {"a"}, R"({"id":"a","status":"ignored","status_orig":"manual","ignored":true})"},
      {"green listed", {{"id", "a"}, {"status", "green"}}, {"a"}, R"({"id":"a","status":"green"})"},
      {"yellow not listed", {{"id", "a"}, {"status", "yellow"}}, {"b"}, R"({"id":"a","status":"yellow"})"},
      {"restored", {{"id", "a"}, {"status", "ignored"}, {"status_orig", "red"}, {"ignored", true}}, {}, R"({"id":"a","status":"red"})"},
      {"restored without orig", {{"id", "a"}, {"status", "ignored"}, {"ignored", true}}, {}, R"({"id":"a","status":null})"},
      {"still listed", {{"id", "a"}, {"status", "ignored"}, {"status_orig", "gray"}, {"ignored", true}}, {"a"},
       R"({"id":"a","status":"ignored","status_orig":"gray","ignored":true})"},
      {"id not a text", {{"id", 5}, {"status", "red"}}, {"5"}, R"({"id":5,"status":"red"})"},
  };
  for (const auto& c : cases) {
    // The rows are rewritten in place, so each case works on a copy and c.row stays as it was for
    // the table.
    Json checks = Json::array({c.row});
    apply_ignored_status(checks, c.ids);
    EXPECT_EQ(norvane::dump_compact(checks[0]), c.after) << c.name;
  }
}

TEST(ProfileAdjust, NamesAndFrameRateCapRows) {
  // Names are compared with their case: "Streaming" and the empty name fall back to competitivo,
  // and the return value tells which profile was applied.
  const std::pair<const char*, const char*> names[] = {{"streaming", "streaming"}, {"equilibrado", "equilibrado"},
                                                       {"competitivo", "competitivo"}, {"Streaming", "competitivo"},
                                                       {"", "competitivo"}};
  for (const auto& [given, applied] : names) {
    Json none = Json::array();
    EXPECT_EQ(profile_adjust_item(none, given), applied);
  }
  // A row with the id nv_frl or the rule fps takes status, rec, detail and action from its orig.
  // In the first row yellow, x and d become green, 140 and "Bien."; in the second, orig is a text,
  // so all four become null. The third has an orig but neither that id nor a rule, and the fourth
  // has no orig, so both stay as they are.
  Json checks = {
      {{"id", "nv_frl"}, {"status", "yellow"}, {"rec", "x"}, {"detail", "d"}, {"action", nullptr},
       {"orig", {{"status", "green"}, {"rec", "140"}, {"detail", "Bien."}}}},
      {{"id", "g"}, {"rule", "fps"}, {"status", "red"}, {"orig", "roto"}},
      {{"id", "otro"}, {"status", "red"}, {"orig", {{"status", "green"}}}},
      {{"id", "nv_frl"}, {"status", "red"}},
  };
  EXPECT_EQ(profile_adjust_item(checks, "streaming"), "streaming");
  EXPECT_EQ(norvane::dump_compact(checks[0]),
            R"({"id":"nv_frl","status":"green","rec":"140","detail":"Bien.","action":null,)"
            R"("orig":{"status":"green","rec":"140","detail":"Bien."}})");
  // status is overwritten where it stood, while rec, detail and action are new to this row and so
  // come after orig.
  EXPECT_EQ(norvane::dump_compact(checks[1]),
            R"({"id":"g","rule":"fps","status":null,"orig":"roto","rec":null,"detail":null,"action":null})");
  EXPECT_EQ(checks[2]["status"], "red");
  // Comparing the whole row also shows that no null keys were added to it.
  EXPECT_EQ(checks[3], (Json{{"id", "nv_frl"}, {"status", "red"}}));
}

// id and status come first; extra then adds its keys behind them, or replaces a value if it names
// one of the two.
Json row(const char* id, const char* status, Json extra = Json::object()) {
  Json r = {{"id", id}, {"status", status}};
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

TEST(CheckRows, HandWorkAndRank) {
  const Json guide = {{"type", "guide"}};
  struct Case {
    Json item;
    bool hand_work;
    int rank;
  };
  // The rank does not follow the status: tpm gives 4 both green and red. For hags the rule fps
  // lifts its own 2 to 3; shadow gives 2, but "Shadow" gives 1. A null rule counts as none, so the
  // guide action still makes x hand-work, which an action of type fix does not. The last two
  // items, one without an id and one not an object, must give false and 1.
  const Case cases[] = {
      {row("tpm", "green"), true, 4},
      {row("tpm", "red"), true, 4},
      {row("secure_boot", "yellow"), true, 4},
      {row("smt", "red"), true, 1},
      {row("refresh_144", "yellow"), false, 3},
      {row("nv_frl", "red"), false, 2},
      {row("g1", "red", {{"rule", "fps"}, {"action", guide}}), false, 3},  // a rule outranks and is never hand-work
      {row("hags", "red", {{"rule", "fps"}}), false, 3},
      {row("g2", "red", {{"rule", "shadow"}}), false, 2},
      {row("g3", "red", {{"rule", "Shadow"}}), false, 1},
      {row("x", "red", {{"action", guide}}), true, 1},
      {row("x", "red", {{"action", guide}, {"rule", nullptr}}), true, 1},
      {row("x", "red", {{"action", {{"type", "fix"}}}}), false, 1},
      {row("x", "manual"), true, 1},
      {Json{{"status", "red"}}, false, 1},
      {Json("not an object"), false, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_is_hand_work(c.item), c.hand_work) << c.item.dump();
    EXPECT_EQ(rule_sort_rank(c.item), c.rank) << c.item.dump();
  }
}

// The weight each id carries of its own, without a rule: the two requirements, the high rows, the
// 39 rows the player can put right from the list; every other id weighs 1. And the 30 ids whose
// rows always need the player's own hand.
TEST(CheckRows, TheIdsOwnRanksAndHandWork) {
  struct Case {
    std::vector<const char*> ids;
    int rank;
  };
  // Ids are matched with their case and whole: "MMCSS" and "mmcss " give 1 although mmcss gives 2.
  // Both refresh_144 and the bare refresh_ give 3, as a prefix match would, whereas amd_ and
  // hwacc_ stay at 1.
  const Case cases[] = {
      {{"tpm", "secure_boot"}, 4},
      {{"pcie", "net_type", "game_dvr", "ram_speed", "ram_channels", "render_workers", "refresh_144", "refresh_"}, 3},
      {{"power_plan", "hags", "core_isolation", "vbs", "windowed_opt", "auto_hdr", "win_vrr", "cpu_max_state",
        "nv_texq", "nv_shader", "nv_refresh", "nv_vsync", "nv_threaded", "gpu_power", "rebar", "game_disk",
        "ram_total", "net_speed", "nv_frl", "pagefile", "nv_dlss_fg", "nv_dlss_rr", "nv_dlss_srmode",
        "nv_dlss_fgmode", "nv_vrr", "nv_lowlat", "nv_overlay", "nv_capture", "nv_photo", "mmcss", "usb_suspend",
        "mouse_raw", "win_transp", "nic_tune", "wu_p2p", "net_bloat", "wifi_power", "defender_excl", "msi_mode"},
       2},
      {{"game_mode", "mpo_off", "mpo_on", "nv_fxaa", "nv_dlss_sr", "nv_dlss_sr_k", "nv_record_off", "bf6_usercfg",
        "bf6:GstRender.Dx12Enabled", "amd_boost", "amd_", "hwacc_discord", "hwacc_", "board", "MMCSS", "mmcss ", ""},
       1},
  };
  std::size_t medium = 0;
  for (const auto& c : cases) {
    // Keeps the length of the rank 2 list for the count after the loop, so an id dropped from this
    // table fails the test instead of going unnoticed.
    if (c.rank == 2) medium = c.ids.size();
    for (const char* id : c.ids) EXPECT_EQ(rule_sort_rank(row(id, "yellow")), c.rank) << id;
  }
  EXPECT_EQ(medium, 39u);
  const char* hand_work[] = {"board", "bios_ver", "ucode", "secure_boot", "tpm", "pcie", "rebar", "gpu_power",
                             "gpu_driver", "ram_total", "ram_channels", "ram_speed", "cpu", "smt", "x3d_driver",
                             "pagefile", "game_disk", "game_disk_free", "net_type", "net_speed", "net_bloat",
                             "core_isolation", "vbs", "hypervisor", "reboot", "stutter", "hwacc_steam", "nv_other",
                             "nv_overlay", "nv_capture"};
  EXPECT_EQ(std::size(hand_work), 30u);
  // The rows are green because the status manual makes a row hand-work by itself and would hide an
  // id missing from the set.
  for (const char* id : hand_work) EXPECT_TRUE(check_is_hand_work(row(id, "green"))) << id;
  // Rank and hand-work are independent: game_dvr ranks 3 and hags 2, yet neither is hand-work,
  // while smt ranks 1 and is.
  for (const char* id : {"hags", "nv_texq", "game_dvr", "render_workers", "mpo_off", "amd_boost", "refresh_144"})
    EXPECT_FALSE(check_is_hand_work(row(id, "yellow"))) << id;
}

TEST(CheckRows, PendingHandWorkIsSortedStablyRedFirstWithinARank) {
  // Three rows drop out: ram_total is green, hags is not hand-work, and tpm, despite its rank 4,
  // belongs to the game's configuration file category.
  const Json items = {
      row("smt", "yellow", {{"name", "a"}}),
      row("cpu", "red", {{"name", "b"}}),
      row("ram_total", "green"),
      row("pagefile", "yellow", {{"name", "c"}}),
      row("reboot", "yellow", {{"name", "d"}}),
      row("tpm", "yellow", {{"name", "e"}, {"cat", "Battlefield 6 / REDSEC: archivo de configuración"}}),
      row("hags", "red"),
      row("secure_boot", "red", {{"name", "f"}, {"value", 0}}),
  };
  std::vector<std::string> names;
  // An absent name comes out as null, on which get throws, so every row expected here needs a
  // name.
  for (const Json& r : pending_items_sorted(items)) names.push_back(r["name"].get<std::string>());
  // secure_boot (4), pagefile (2), then rank 1: the red cpu before the yellow smt and reboot, which keep their order.
  EXPECT_EQ(names, (std::vector<std::string>{"f", "c", "b", "a", "d"}));
  // The result has a fixed set of keys in a fixed order: absent ones become null, while a value of
  // 0 stays 0.
  EXPECT_EQ(norvane::dump_compact(pending_items_sorted(items)[0]),
            R"({"id":"secure_boot","cat":null,"name":"f","value":0,"rec":null,"detail":null,"status":"red","action":null})");
}

TEST_F(OptimizeState, RegressedRowsAreFormerlyGreenIdsNowRedOrYellow) {
  auto s = state();
  const Json items = {row("hags", "yellow", {{"name", "HAGS"}, {"value", "off"}, {"rec", "on"}}), row("mpo", "gray"),
                      row("vbs", "red")};
  EXPECT_EQ(regressed_since_optimize(*s, items), Json::array());
  // hags is on the list and now yellow, so it is reported. mpo is on the list too, but gray does
  // not count; vbs is red but not on the list.
  optimize_state_write(*s, {{"green_ids", {"hags", "mpo"}}});
  EXPECT_EQ(norvane::dump_compact(regressed_since_optimize(*s, items)), R"([{"id":"hags","name":"HAGS","value":"off"}])");
  // A text in place of the list is not searched, so nothing counts as regressed.
  optimize_state_write(*s, {{"green_ids", "hags"}});
  EXPECT_EQ(regressed_since_optimize(*s, items), Json::array());
}

// The ids c0, c1 and so on are not hand-work, so these rows enter the score. Joined lists repeat
// ids, and the score counts rows, not distinct ids: 23 + 17 makes 40.
Json many(int n, const char* status) {
  Json out = Json::array();
  for (int i = 0; i < n; ++i) out.push_back(row(("c" + std::to_string(i)).c_str(), status));
  return out;
}

Json join(Json a, const Json& b) {
  for (const Json& v : b) a.push_back(v);
  return a;
}

TEST(CheckRows, ReadinessScore) {
  const std::string bf6 = "Battlefield 6 / REDSEC: archivo de configuración";
  struct Case {
    Json items;
    long long score;
    const char* level;
    const char* label;
  };
  // The score is the ready share of the counted rows in percent: 17 of 20 gives 85, 1 of 3 gives
  // 33 and 2 of 3 gives 67. Ignored rows count as ready; gray rows and those of the game's file
  // category are left out. With no rows it is 100. The label changes between 67 and 85.
  const Case cases[] = {
      {join(many(23, "green"), many(17, "yellow")), 57, "yellow", "Mejoras de software disponibles"},  // 57.5 → 57
      {join(many(17, "green"), many(3, "red")), 85, "yellow", "Casi lista · faltan pocos ajustes"},
      {Json::array(), 100, "green", "Lista para competir"},
      {join(many(3, "green"), many(1, "ignored")), 100, "green", "Optimizada a tu medida"},
      {join(many(1, "green"), Json::array({row("b", "red", {{"cat", bf6}}), row("x", "gray")})), 100, "green",
       "Lista para competir"},
      {join(many(1, "yellow"), many(1, "green")), 50, "yellow", "Mejoras de software disponibles"},
      {join(many(1, "green"), many(2, "red")), 33, "yellow", "Mejoras de software disponibles"},
      {join(many(2, "green"), many(1, "red")), 67, "yellow", "Mejoras de software disponibles"},
  };
  for (const auto& c : cases) {
    const Json s = optimize_score(c.items);
    EXPECT_EQ(s["score"], c.score) << c.items.size();
    EXPECT_EQ(s["level"], c.level) << c.items.size();
    EXPECT_EQ(s["label"], c.label) << c.items.size();
  }
  // tpm is hand-work, so it stays out of the score but adds to hw_notes and sets req_missing. hags
  // counts as ready and as custom, mpo as ready: 2 of 2 gives 100 and a green level even with a
  // requirement missing.
  const Json s = optimize_score({row("tpm", "red"), row("hags", "ignored"), row("mpo", "green")});
  EXPECT_EQ(norvane::dump_compact(s),
            R"({"score":100,"ready":2,"total":2,"pending":0,"custom":1,"hw_notes":1,"req_missing":true,)"
            R"("label":"Optimizada a tu medida","level":"green"})");
}

}  // namespace
}  // namespace tervalune
