/*
 * Checks how a review's "checks" list becomes an ordered list of id and entry pairs, and how a
 * status becomes the word shown for it. The reviews are built in place as JSON. dump flattens a
 * whole snapshot to one line, so that the order of the entries and their content are compared at
 * once.
 */
#include "snapshot.h"

#include <gtest/gtest.h>

namespace tervalune {
namespace {

std::string dump(const CheckSnapshot& s) {
  std::string out;
  for (const auto& [id, e] : s) out += id + "=" + norvane::dump_compact(e) + ";";
  return out;
}

// The empty id, the missing id and the element that is not an object give no entry. The number 7
// becomes the id "7" and 2.5 the text "2.5".
TEST(CheckSnapshot, RowsByIdInFirstPositionWithTheLaterRowsEntry) {
  const Json review = {{"checks",
                        {{{"id", "a"}, {"name", "A"}, {"value", "1"}, {"status", "green"}},
                         {{"id", ""}, {"name", "sin id"}},
                         {{"name", "sin id"}},
                         "no es un objeto",
                         {{"id", 7}, {"name", "Siete"}, {"value", 2.5}, {"status", "red"}},
                         {{"id", "a"}, {"name", "A2"}, {"value", "3"}, {"status", "yellow"}}}}};
  EXPECT_EQ(dump(checks_change_snapshot(review)),
            R"(a={"name":"A2","value":"3","status":"yellow"};7={"name":"Siete","value":"2.5","status":"red"};)");
}

TEST(CheckSnapshot, FalsyValuesAreEmptyText) {
  for (const Json& v : {Json(0), Json(false), Json(""), Json(nullptr), Json::array()}) {
    const auto s = checks_change_snapshot(Json{{"checks", {{{"id", "x"}, {"value", v}, {"status", "gray"}}}}});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].second["value"], "") << v;
  }
  // Here true reads "True", and a row without a status still has the member, as null.
  const auto s = checks_change_snapshot(Json{{"checks", {{{"id", "x"}, {"value", true}}}}});
  EXPECT_EQ(s[0].second["value"], "True");
  EXPECT_EQ(s[0].second["status"], nullptr);
}

TEST(CheckSnapshot, NoChecksNoEntries) {
  for (const Json& review : {Json(nullptr), Json::object(), Json{{"checks", Json::array()}}, Json{{"checks", "x"}}})
    EXPECT_TRUE(checks_change_snapshot(review).empty()) << review;
}

TEST(CheckStatusLabel, Words) {
  // Matching depends on case: "Red" comes back unchanged, like other unknown words. Null reads
  // "None".
  const std::pair<Json, const char*> cases[] = {
      {"gray", "Informativo"}, {"green", "Bien"},   {"yellow", "Revisar"}, {"manual", "A mano"}, {"red", "Problema"},
      {"Red", "Red"},          {"info", "info"},    {"ignored", "ignored"}, {nullptr, "None"},    {3, "3"},
  };
  for (const auto& [status, label] : cases) EXPECT_EQ(check_status_label(status), label) << status;
}

}  // namespace
}  // namespace tervalune
