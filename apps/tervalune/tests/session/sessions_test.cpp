/*
 * Runs the listing and deletion of play sessions against a real sesiones.json in a scratch folder.
 * Each test puts raw text in that file, calls api_sessions or api_sessions_delete, and compares
 * the JSON answer and often the bytes left on disk. The fixture has to point the app folder at the
 * scratch folder before a path is computed, because file() and the code under test both derive
 * theirs from data_dir().
 */
#include "session/sessions.h"

#include <gtest/gtest.h>

#include "norvane-core/files/datadir.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::testing::write_file;

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    fs::create_directories(norvane::data_dir());
  }
  fs::path file() const { return norvane::data_dir() / "sesiones.json"; }
  // The "(none)" marker keeps a file that cannot be read apart from one that is empty.
  std::string text() const { return norvane::read_file_bytes(file()).value_or("(none)"); }

  norvane::testing::ScratchDir dir_;
};

TEST_F(Sessions, SessionsWithoutAnIdGetOneMadeOfStartAndMinutes) {
  write_file(file(), R"([{"start":120,"minutes":42},null,{"id":"a","start":1},{"minutes":3.5,"map":"Ñ"},7])");
  const Json list = api_sessions();
  // A missing start or minutes is spelled None in the id. A null counts as a session with neither,
  // while the bare number 7 passes through without an id.
  EXPECT_EQ(list, Json::parse(R"([{"start":120,"minutes":42,"id":"120|42"},{"id":"None|None"},{"id":"a","start":1},
                                  {"minutes":3.5,"map":"Ñ","id":"None|3.5"},7])"));
  EXPECT_EQ(text().substr(0, 2), "[{") << "reading leaves the file alone";
}

TEST_F(Sessions, AMissingOrBrokenFileListsNothing) {
  EXPECT_EQ(api_sessions(), Json::array());
  write_file(file(), R"({"start":1})");
  EXPECT_EQ(api_sessions(), Json::array());
  write_file(file(), "[1,");
  EXPECT_EQ(api_sessions(), Json::array());
}

TEST_F(Sessions, DeletionKeepsTheOthersInOrderAndRewritesThemIndented) {
  write_file(file(), R"([{"start":120,"minutes":42},null,{"id":"5"},"x"])");
  // The id 120|42 is nowhere in the file; it matches because ids are derived before the
  // comparison.
  EXPECT_EQ(api_sessions_delete(Json{{"ids", {"120|42", 5}}}), (Json{{"ok", true}, {"msg", "Se eliminó 1 sesión."}}));
  // Unlike reading, a deletion stores the derived ids, so the null comes back as an object.
  EXPECT_EQ(text(), "[\n  {\n    \"id\": \"None|None\"\n  },\n  {\n    \"id\": \"5\"\n  },\n  \"x\"\n]")
      << "the number 5 does not remove the session whose id is the text 5";
}

TEST_F(Sessions, DeletingEverythingLeavesAnEmptyList) {
  struct Case {
    const char* file;
    Json body;
  };
  // In the last case the broken text already lists nothing, so the file becomes [] although ids is
  // not a list.
  const Case cases[] = {
      {R"([{"start":120,"minutes":42}])", Json{{"ids", {"120|42"}}}},
      {R"([{"id":"a"},{"id":"b"}])", Json{{"all", true}}},
      {"not json", Json{{"ids", "a"}}},
  };
  for (const auto& c : cases) {
    write_file(file(), c.file);
    EXPECT_EQ(api_sessions_delete(c.body), (Json{{"ok", true}, {"msg", "Historial de sesiones vacío."}})) << c.file;
    EXPECT_EQ(text(), "[]") << c.file;
  }
  write_file(file(), R"([{"id":"a"},{"id":"b"}])");
  EXPECT_EQ(api_sessions_delete(Json{{"all", 1}, {"ids", "a"}})["msg"], "Se eliminaron 0 sesiones.")
      << "only the boolean true deletes all; ids that are not a list delete nothing";
}

TEST_F(Sessions, AFailedWriteAnswersTheSystemsError) {
  write_file(file(), R"([{"id":"a"}])");
  // The file has to go first, since no folder can be created beneath a regular file.
  fs::remove(file());
  fs::create_directories(file() / "blocked");  // a folder where the file should be
  const Json r = api_sessions_delete(Json{{"all", true}});
  EXPECT_EQ(r["ok"], false);
  // Stops here on a non-text msg, because get<std::string> would throw on it.
  ASSERT_TRUE(r["msg"].is_string());
  EXPECT_FALSE(r["msg"].get<std::string>().empty());
}

}  // namespace
}  // namespace tervalune
