// The slimming catalogue: the sizes of the tables, the values the privacy rows write, and the pause
// list that ignores the document.
#include "slimming/slimcat.h"

#include <gtest/gtest.h>

#include <set>

namespace tervalune {
namespace TVN_TEST_NS {

// Checks the catalogue as a whole: row counts first, then the references between tables. A row
// added to or removed from a table needs its count here changed with it.
TEST(SlimCatalogue, TablesHoldTheirRowsWithUniqueKeysAndKnownReferences) {
  EXPECT_EQ(slim_services().size(), 61u);
  EXPECT_EQ(slim_tasks().size(), 29u);
  EXPECT_EQ(privacy_tweaks_table().size(), 14u);
  EXPECT_EQ(slim_groups().size(), 7u);
  EXPECT_EQ(slim_subgroups().size(), 11u);
  EXPECT_EQ(slim_feature_uses().size(), 14u);
  EXPECT_EQ(pausable_services().size(), 35u);
  EXPECT_EQ(slim_clean_targets().size(), 8u);

  // The first two sets hold the ids that service rows may refer to. The third finds duplicates,
  // since insert().second is false for a name already present.
  std::set<std::string> groups, subs, names;
  for (const SlimGroup& g : slim_groups()) groups.insert(g.id);
  for (const SlimLabel& s : slim_subgroups()) subs.insert(s.id);
  for (const SlimServiceRow& r : slim_services()) {
    SCOPED_TRACE(r.service);
    EXPECT_TRUE(names.insert(r.service).second);
    EXPECT_TRUE(groups.count(r.group));
    EXPECT_TRUE(subs.count(r.sub));
    EXPECT_TRUE(std::string_view(r.level) == "safe" || std::string_view(r.level) == "moderate");
    EXPECT_TRUE(!r.uses || is_feature_use(r.uses));
    EXPECT_TRUE(std::string_view(r.description).ends_with("."));
  }
  for (const SlimTaskRow& t : slim_tasks()) EXPECT_EQ(t.path[0], '\\');
  std::size_t entries = 0;
  for (const PrivacyTweak& p : privacy_tweaks_table()) {
    // A privacy row without a use holds an empty text, where a service row holds a null pointer,
    // so the two checks differ.
    EXPECT_TRUE(p.uses.empty() || is_feature_use(p.uses)) << p.id;
    entries += p.entries.size();
  }
  EXPECT_EQ(entries, 29u);
  // Lookups stay inside one table: "telemetry" is a group, a sub-group and a privacy id at once.
  EXPECT_EQ(privacy_tweaks_table()[2].id, "telemetry");
  EXPECT_TRUE(groups.count("telemetry") && subs.count("telemetry"));
}

TEST(SlimCatalogue, PrivacyValuesAndServiceNamesAreExact) {
  const PrivacyTweak& telemetry = privacy_tweaks_table()[2];
  ASSERT_EQ(telemetry.entries.size(), 2u);
  EXPECT_EQ(telemetry.entries[0].name, "AllowTelemetry");
  EXPECT_EQ(telemetry.entries[0].data, 1u);
  EXPECT_EQ(privacy_tweaks_table()[13].entries[0].data, 2u);
  EXPECT_EQ(privacy_tweaks_table()[7].level, "info");
  EXPECT_EQ(privacy_tweaks_table()[13].uses, "storeapps");
  // Two calls return the same address, so the table is one lasting object and references into it,
  // such as telemetry above, stay valid.
  EXPECT_EQ(&privacy_tweaks_table(), &privacy_tweaks_table());

  EXPECT_NE(find_slim_service("DiagTrack"), nullptr);
  // The lookup is case-sensitive: a name that differs only in case is not found.
  EXPECT_EQ(find_slim_service("diagtrack"), nullptr);
  EXPECT_TRUE(is_known_slim_service("wuauserv"));  // pause table only
  EXPECT_FALSE(is_known_slim_service("WUAUSERV"));
}

TEST(SlimCatalogue, PauseListIsTheWholeTableWhateverTheDocumentHolds) {
  // An empty object, a document that names one service and a bare number must each give the same
  // 35 names in table order.
  for (const Json& doc : {Json::object(), Json{{"pause", Json::array({"wuauserv"})}}, Json(5)}) {
    const std::vector<std::string> names = pause_services_list(doc);
    ASSERT_EQ(names.size(), 35u);
    EXPECT_EQ(names.front(), "wuauserv");
    EXPECT_EQ(names.back(), "USER_ESRV_SVC_QUEENCREEK");
  }
}

}  // namespace
}  // namespace tervalune
