/*
 * Covers the optimisation state kept in a JSON file, the marking of ignored checks, the adjustment
 * of rows to a profile and the reading of a number at the start of a text. The state tests share a
 * fixture that moves the data folder into a scratch folder, and they judge a write by the file as
 * well as by what the backend record gives back. The remaining tests run small tables of inputs
 * through functions that change rows in place or return a value.
 */
#include "optimize.h"

#include <gtest/gtest.h>

#include "backend.h"
#include "datadir.h"
#include "test_support.h"

namespace tervalune {
namespace {

class OptimizeState : public ::testing::Test {
 protected:
  // Runs before each test body. The app folder must be switched before data_dir() is called, both
  // here and in file(), so that the two agree on a path for this test alone.
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    std::filesystem::create_directories(norvane::data_dir());
  }
  BackendHandle state() { return make_backend_state(Json::object(), std::make_shared<EngineShared>()); }
  std::filesystem::path file() const { return norvane::data_dir() / "optimizacion.json"; }
  std::string text() const { return norvane::read_file_bytes(file()).value_or("(none)"); }

  norvane::testing::ScratchDir dir_;
};

TEST_F(OptimizeState, WritesCreateTheFileIndentedAndKeepTheKeyOrder) {
  auto s = state();
  EXPECT_EQ(optimize_state_read(*s, "ignored"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(file()));
  optimize_state_write(*s, {{"profile", "competitivo"}, {"optimized_at", "2026-12-01 10:00"}});
  EXPECT_EQ(text(), "{\n  \"profile\": \"competitivo\",\n  \"optimized_at\": \"2026-12-01 10:00\"\n}");
  // Keys not named in a write survive it, as optimized_at does here. A known key keeps its
  // position and a new one is appended, whatever the order in the call.
  optimize_state_write(*s, {{"ignored", {"mpo"}}, {"profile", "streaming"}});
  EXPECT_EQ(text(),
            "{\n  \"profile\": \"streaming\",\n  \"optimized_at\": \"2026-12-01 10:00\",\n  \"ignored\": [\n    \"mpo\"\n  ]\n}");
  EXPECT_EQ(optimize_state_read(*s, "ignored"), Json::array({"mpo"}));
  // A new record reads what the file holds.
  EXPECT_EQ(optimize_state_read(*state(), "profile"), "streaming");
}

TEST_F(OptimizeState, ANonObjectFileStartsEmptyAndIsReplaced) {
  norvane::testing::write_file(file(), "[1, 2]");
  auto s = state();
  // The array has an element at index 0, but it must not be reachable as key "0".
  EXPECT_EQ(optimize_state_read(*s, "0"), nullptr);
  optimize_state_write(*s, {{"rwc_choice", {{"cod25", 8}}}});
  EXPECT_EQ(*norvane::read_json_file(file()), (Json{{"rwc_choice", {{"cod25", 8}}}}));
}

TEST_F(OptimizeState, AFailedWriteKeepsTheValueInMemory) {
  auto s = state();
  // The parent folder of this path was not created. The checks below look at the record rather
  // than at a file.
  s->optimize_path = dir_.path() / "no-such-folder" / "optimizacion.json";
  optimize_state_write(*s, {{"ignored", {"hags"}}});
  EXPECT_EQ(optimize_state_read(*s, "ignored"), Json::array({"hags"}));
  EXPECT_EQ(ignored_check_ids(*s), std::vector<std::string>{"hags"});
}

TEST_F(OptimizeState, IgnoredIdsAreTheTextsOfAList) {
  auto s = state();
  EXPECT_TRUE(ignored_check_ids(*s).empty());
  s->optimize_doc = Json{{"ignored", "mpo"}};
  EXPECT_TRUE(ignored_check_ids(*s).empty());
  // A mixed list is filtered, not rejected as a whole: two of its four entries are texts and come
  // back in order.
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
  // The expected texts fix the key order too: marking leaves status in place and appends
  // status_orig and ignored, and restoring removes both. Marking is repeatable, since the row that
  // is still listed comes out unchanged, with gray as its saved status.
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
    Json checks = Json::array({c.row});
    apply_ignored_status(checks, c.ids);
    EXPECT_EQ(norvane::dump_compact(checks[0]), c.after) << c.name;
  }
}

TEST(ProfileAdjust, NamesAndFrameRateCapRows) {
  const std::pair<const char*, const char*> names[] = {{"streaming", "streaming"}, {"equilibrado", "equilibrado"},
                                                       {"competitivo", "competitivo"}, {"Streaming", "competitivo"},
                                                       {"", "competitivo"}};
  for (const auto& [given, applied] : names) {
    Json none = Json::array();
    EXPECT_EQ(profile_adjust_item(none, given), applied);
  }
  // Only the first two rows may change. One matches by id and has a full orig; the other matches
  // by rule, but its orig is not an object, so its fields are reset to null. "otro" matches
  // neither way, and the last row has nothing to restore from.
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
  EXPECT_EQ(norvane::dump_compact(checks[1]),
            R"({"id":"g","rule":"fps","status":null,"orig":"roto","rec":null,"detail":null,"action":null})");
  EXPECT_EQ(checks[2]["status"], "red");
  EXPECT_EQ(checks[3], (Json{{"id", "nv_frl"}, {"status", "red"}}));
}

TEST(LeadingInt, Texts) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {" 8 hilos (recomendado)", 8}, {"6", 6},       {"\t12x", 12},  {"hilos 8", std::nullopt},
      {"-4", std::nullopt},          {"", std::nullopt}, {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt}, {"\u00A07", 7},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_leading_int(text), want) << text;
}

}  // namespace
}  // namespace tervalune
