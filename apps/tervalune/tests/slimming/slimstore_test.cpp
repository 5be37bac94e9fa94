// The slimming state file: the never-saved document, the defaults of mistyped keys, the indented
// save, a broken file set aside before it is replaced, and the reload that empties the page cache.
#include "slimming/slimstore.h"

#include <gtest/gtest.h>

#include "norvane-core/files/datadir.h"
#include "records_support.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// The reset is registered while this constant is initialized, which happens before the first test
// of the program runs.
const bool kStoreReset = norvane::testing::register_test_reset([] { slim_store_reset_for_tests(); });

class SlimStoreTest : public ::testing::Test {
 protected:
  // The folder is set before the reset: the store reads its file once and keeps it in memory, so
  // the next read has to find the scratch folder already in place.
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    slim_store_reset_for_tests();
  }
  std::filesystem::path file() const { return norvane::data_dir() / "windows_ligero.json"; }
  // A missing file and an empty one both read as "".
  std::string text() const { return norvane::read_file_bytes(file()).value_or(""); }
  norvane::testing::ScratchDir scratch_;
};

TEST_F(SlimStoreTest, FirstSaveWritesTheNeverSavedDocumentPlusTheChangeIndented) {
  EXPECT_FALSE(std::filesystem::exists(file()));
  slim_state_change([](Json& doc) { doc["pause_on"] = false; });
  EXPECT_FALSE(std::filesystem::exists(file()));  // nothing is written until a save
  save_slim_state();
  // The whole text is compared, so key order, the two-space indent and the lack of a final line
  // break are all fixed here. The changed key comes last because the default document has no
  // "pause_on" of its own.
  EXPECT_EQ(text(),
            "{\n  \"backup\": {},\n  \"uses\": {},\n  \"pause\": null,\n  \"paused_now\": [],\n  \"pause_on\": false\n}");
}

TEST_F(SlimStoreTest, MistypedKeysReadAsTheirDefaults) {
  struct Case {
    const char* doc;
    bool pause_on, close_on;
    const char* mode;
    const char* paused;
  };
  // In the second row nothing is converted: "Aggressive" differs in case from a known mode,
  // "false" is a string, 0 is a number and 5 is no list, so all four keys give the same answers as
  // the empty document.
  const Case cases[] = {
      {R"({})", true, true, "standard", "[]"},
      {R"({"pause_mode":"Aggressive","pause_on":"false","close_on":0,"paused_now":5})", true, true, "standard", "[]"},
      {R"({"pause_mode":"aggressive","pause_on":false,"close_on":false,"paused_now":["DoSvc"]})", false, false,
       "aggressive", R"(["DoSvc"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    const Json doc = Json::parse(c.doc);
    EXPECT_EQ(slim_pause_on_pref(doc), c.pause_on);
    EXPECT_EQ(slim_close_on_pref(doc), c.close_on);
    EXPECT_EQ(slim_pause_mode_pref(doc), c.mode);
    EXPECT_EQ(slim_paused_now(doc), Json::parse(c.paused));
  }
}

TEST_F(SlimStoreTest, AFileThatReadsIsUsedUnchangedAndABrokenOneIsSetAsideBeforeTheFirstSave) {
  tervalune::testing::write_sealed_record(file(), R"({"uses":{"printer":true},"odd":1})");
  // A document that reads is not filled up with the default keys, and the key "odd" stays in it.
  EXPECT_EQ(slim_state_copy(), Json::parse(R"({"uses":{"printer":true},"odd":1})"));

  // An earlier version's file that no longer reads.
  slim_store_reset_for_tests();
  tervalune::testing::write_earlier_record(file(), "{\"backup\": {\"svc:Fax\": ");
  // With the first name already taken, the broken file has to go to the ".2" name and "older" must
  // survive.
  norvane::testing::write_file(norvane::data_dir() / "windows_ligero.json.broken", "older");
  EXPECT_EQ(slim_state_copy(), slim_state_default());
  save_slim_state();
  EXPECT_EQ(norvane::read_file_bytes(norvane::data_dir() / "windows_ligero.json.broken"), "older");
  EXPECT_EQ(norvane::read_file_bytes(norvane::data_dir() / "windows_ligero.json.broken.2"),
            "{\"backup\": {\"svc:Fax\": ");
  EXPECT_EQ(norvane::read_json_file(file()), slim_state_default());
  // Only the file found at start is set aside: later saves just replace.
  save_slim_state();
  EXPECT_FALSE(std::filesystem::exists(norvane::data_dir() / "windows_ligero.json.broken.3"));
}

TEST_F(SlimStoreTest, ReloadReadsTheFileAgainAndEmptiesThePageCache) {
  slim_page_cache_store(Json{{"items", Json::array()}});
  tervalune::testing::write_sealed_record(file(), R"({"pause_on":false})");
  // Storing the page above already created the store, before the file was written, so memory still
  // holds the default.
  EXPECT_TRUE(slim_pause_on_pref(slim_state_copy()));  // read once, at creation
  slim_state_reload();
  EXPECT_FALSE(slim_pause_on_pref(slim_state_copy()));
  EXPECT_FALSE(slim_page_cache());

  // A build is claimed by one caller at a time: the second claim is refused until slim_build_end
  // gives it back.
  EXPECT_TRUE(slim_build_begin());
  EXPECT_FALSE(slim_build_begin());
  slim_build_end();
  EXPECT_TRUE(slim_build_begin());
}

}  // namespace
}  // namespace tervalune
