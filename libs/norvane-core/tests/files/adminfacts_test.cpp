// Facts only administrators can change: the system's place itself (a product name of the test's
// own), read back by a later run, merged name by name, forgotten per scope; the test fake's seam.
#include "norvane-core/files/adminfacts.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "admin_facts_fake.h"
#include "norvane-core/text/json.h"
#include "norvane-core/text/text.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

// The system's place under a product name nobody else uses: on Linux a state folder in a scratch
// folder, named by a variable of the test's own; on Windows keys of both hives, deleted at the end.
class AdminFactsPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::set_env(kVariable, path_to_utf8(scratch_.path() / "estado").c_str());
  }
  void TearDown() override {
    testing::set_env(kVariable, nullptr);
#ifdef _WIN32
    const std::wstring product = std::wstring(L"Software\\") + std::wstring(place_.product.begin(), place_.product.end());
    RegDeleteTreeW(HKEY_CURRENT_USER, product.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, product.c_str());
#endif
  }
  std::unique_ptr<AdminFacts> open() const { return open_admin_facts(place_); }

  static constexpr const char* kVariable = "NORVANE_TEST_STATE_DIR";
  testing::ScratchDir scratch_;
  FactsPlace place_{"NorvaneTests " + random_u64(), kVariable};
};

TEST_F(AdminFactsPlace, FactsAreKeptPerScopeAndReadByALaterRun) {
  const std::string a(32, 'a'), b = "0123456789abcdef";
  {
    auto facts = open();
    ASSERT_EQ(facts->read(a), Facts{});
    ASSERT_TRUE(facts->write(a, {{"huella", "f1"}, {"gen:x.json", "1"}}));
    ASSERT_TRUE(facts->write(a, {{"gen:x.json", "2"}, {"gen:y.json", "7"}}));  // the others kept
    ASSERT_TRUE(facts->write(b, {{"huella", "f2"}}));
  }
  auto later = open();
  EXPECT_EQ(later->read(a), (Facts{{"gen:x.json", "2"}, {"gen:y.json", "7"}, {"huella", "f1"}}));
  EXPECT_EQ(later->read(b), (Facts{{"huella", "f2"}}));
  ASSERT_TRUE(later->remove(a));
  EXPECT_EQ(later->read(a), Facts{});
  EXPECT_EQ(later->read(b), (Facts{{"huella", "f2"}}));
  EXPECT_TRUE(later->remove(a)) << "a scope with nothing is no error";
}

TEST_F(AdminFactsPlace, WhatThePlaceCannotKeepIsRefused) {
  auto facts = open();
  for (const char* scope : {"", "UPPER", "a/b", "..", "a b", "x\\y"}) {
    EXPECT_FALSE(facts->read(scope)) << scope;
    EXPECT_FALSE(facts->write(scope, {{"n", "v"}})) << scope;
  }
  const std::string scope = "abc";
  EXPECT_FALSE(facts->write(scope, {{"", "v"}}));
  EXPECT_FALSE(facts->write(scope, {{"a name", "v"}}));
  EXPECT_FALSE(facts->write(scope, {{std::string(101, 'n'), "v"}}));
  EXPECT_FALSE(facts->write(scope, {{"n", std::string(1001, 'v')}}));
  EXPECT_EQ(facts->read(scope), Facts{}) << "nothing of a refused write is kept";
  EXPECT_FALSE(open_admin_facts({"Bad\\Name", kVariable})->write(scope, {{"n", "v"}}));
  EXPECT_FALSE(open_admin_facts({"", kVariable})->read(scope));
}

TEST(AdminFacts, TheTextFormKeepsEveryFactAndRefusesAnythingElse) {
  const Facts facts{{"huella", "0a"}, {"gen:historial_cambios.json", "12"}};
  EXPECT_EQ(facts_of_text(facts_text(facts)), facts);
  for (const char* text : {"", "[]", R"({"a":1})", R"({"a":"b"} x)", R"({"a b":"c"})"}) EXPECT_FALSE(facts_of_text(text)) << text;
}

// Before the application names its product nothing can be kept; a test's fake stands in for the
// system's place and goes again with nullptr.
TEST(AdminFacts, TheSeamGivesTheFakeOrThePlace) {
  testing::MemoryAdminFacts fake;
  set_admin_facts_for_tests(&fake);
  ASSERT_TRUE(admin_facts().write("abc", {{"n", "v"}}));
  EXPECT_EQ(fake.all().at("abc"), (Facts{{"n", "v"}}));
  set_admin_facts_for_tests(nullptr);
  EXPECT_FALSE(admin_facts().read("abc")) << "no product named in this test program";
  set_admin_facts_for_tests(&testing::test_admin_facts());
}

TEST(AdminFacts, AFolderIsTheSameFolderHoweverItIsWritten) {
  testing::ScratchDir dir;
  const std::filesystem::path a = dir.path() / "Data";
  EXPECT_EQ(folder_identity(a), folder_identity(dir.path() / "x" / ".." / "Data"));
  EXPECT_NE(folder_identity(a), folder_identity(dir.path() / "Other"));
#ifdef _WIN32
  EXPECT_EQ(folder_identity(a), folder_identity(dir.path() / "DATA"));
#else
  EXPECT_NE(folder_identity(a), folder_identity(dir.path() / "DATA"));
#endif
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
