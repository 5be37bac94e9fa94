// Facts only administrators can change: the system's place itself (a product name of the test's
// own), read back by a later run, merged name by name, forgotten per scope; the test fake's seam.
#include "norvane-core/files/adminfacts.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>

#include "admin_facts_fake.h"
#include "child_process.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/text/json.h"
#include "norvane-core/text/numtext.h"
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

// A hold of a scope excludes every other thread until it goes: re-entrant on the thread that took
// it, and apart from the other use and from other scopes. A thread that waits gets it once the
// holder lets go.
TEST_F(AdminFactsPlace, AHoldExcludesTheOtherThreadsUntilItGoes) {
  using namespace std::chrono_literals;
  auto facts = open();
  const std::string scope(32, 'c');
  const auto elsewhere = [&](HoldUse use, const std::string& which) {
    bool held = false;
    std::thread other([&] {
      auto h = facts->hold(which, use, false);
      held = h && h->held();
    });
    other.join();
    return held;
  };
  auto first = facts->hold(scope, HoldUse::Program, false);
  ASSERT_TRUE(first && first->held()) << (first ? "" : first.error());
  auto again = facts->hold(scope, HoldUse::Program, false);
  ASSERT_TRUE(again && again->held()) << "the holder's own thread takes it again";
  EXPECT_FALSE(elsewhere(HoldUse::Program, scope));
  EXPECT_TRUE(elsewhere(HoldUse::Writes, scope)) << "the other use is another hold";
  EXPECT_TRUE(elsewhere(HoldUse::Program, "d0")) << "another scope is another hold";
  again->release();
  EXPECT_FALSE(elsewhere(HoldUse::Program, scope)) << "taken twice, let go once: still held";
  first->release();
  EXPECT_TRUE(elsewhere(HoldUse::Program, scope));

  auto writing = facts->hold(scope, HoldUse::Writes, true);
  ASSERT_TRUE(writing && writing->held());
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto h = facts->hold(scope, HoldUse::Writes, true);
    got = h && h->held();
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(got) << "the waiter waits for the holder";
  writing->release();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(facts->hold("UPPER", HoldUse::Program, false)) << "a scope the place cannot keep";
}

// What a child of the tests does for the holds' tests (NORVANE_TEST_ROLE): "hold" takes the
// program's hold of "abc", says so in the file NORVANE_TEST_MARK and waits to be ended;
// "write:<prefix>" notes 150 facts of "abc" one write at a time.
TEST(AdminFactsChild, DISABLED_TakesItsPart) {
  const std::string role = env_var("NORVANE_TEST_ROLE").value_or("");
  auto facts = open_admin_facts({env_var("NORVANE_TEST_PRODUCT").value_or(""), "NORVANE_TEST_STATE_DIR"});
  if (role == "hold") {
    auto h = facts->hold("abc", HoldUse::Program, false);
    ASSERT_TRUE(h && h->held());
    testing::write_file(path_from_utf8(env_var("NORVANE_TEST_MARK").value_or("")), "held");
    std::this_thread::sleep_for(std::chrono::seconds(120));
    return;
  }
  ASSERT_TRUE(role.starts_with("write:"));
  for (int i = 0; i < 150; ++i)
    ASSERT_TRUE(facts->write("abc", {{role.substr(6) + format_int(i), "1"}}));
}

class AdminFactsAcrossProcesses : public AdminFactsPlace {
 protected:
  void SetUp() override {
    AdminFactsPlace::SetUp();
    testing::set_env("NORVANE_TEST_PRODUCT", place_.product.c_str());
    testing::set_env("NORVANE_TEST_MARK", path_to_utf8(mark_).c_str());
  }
  void TearDown() override {
    for (const char* name : {"NORVANE_TEST_PRODUCT", "NORVANE_TEST_MARK", "NORVANE_TEST_ROLE"}) testing::set_env(name, nullptr);
    AdminFactsPlace::TearDown();
  }
  std::unique_ptr<testing::ChildProcess> child(const std::string& role) const {
    testing::set_env("NORVANE_TEST_ROLE", role.c_str());
    return std::make_unique<testing::ChildProcess>(
        *executable_path(),
        std::vector<std::string>{"--gtest_also_run_disabled_tests", "--gtest_filter=AdminFactsChild.DISABLED_TakesItsPart"});
  }
  std::filesystem::path mark_ = scratch_.path() / "tomada";
};

// Another process holding the program's hold is told at once, and its end, however it ends, lets
// go of it: the system does, with nothing left for the next start to clean.
TEST_F(AdminFactsAcrossProcesses, AnotherProcessIsToldOfTheHoldAndItsEndLetsGo) {
  using namespace std::chrono_literals;
  auto holder = child("hold");
  ASSERT_TRUE(holder->started());
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(mark_) && std::chrono::steady_clock::now() < until && holder->running())
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(std::filesystem::exists(mark_)) << "the child did not take the hold";
  auto facts = open();
  auto taken = facts->hold("abc", HoldUse::Program, false);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_FALSE(taken->held()) << "the child holds it";
  holder->kill();
  auto after = facts->hold("abc", HoldUse::Program, false);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->held()) << "the killed child's hold went with it";
}

// Two processes note facts of one scope at the same moment: each write reads, merges and replaces
// the scope's facts under its hold, so none of either is lost.
TEST_F(AdminFactsAcrossProcesses, TwoProcessesWritingOneScopeAtOnceLoseNothing) {
  using namespace std::chrono_literals;
  auto a = child("write:a");
  auto b = child("write:b");
  ASSERT_TRUE(a->started() && b->started());
  EXPECT_EQ(a->wait_exit(120s), 0);
  EXPECT_EQ(b->wait_exit(120s), 0);
  const auto facts = open()->read("abc");
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_EQ(facts->size(), 300u) << facts_text(*facts);
}

// The Windows holds' mutexes, by what the process may do: elevated above the other accounts, in
// the administrators' private namespace (and the program's also in the session's namespace, which
// an unelevated start takes); unelevated, in the session's namespace alone. Their lists.
TEST(AdminFacts, TheHoldsObjectsAndTheirLists) {
  struct Case {
    const char* name;
    HoldUse use;
    bool elevated;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"program, elevated", HoldUse::Program, true, {"Tervalune\\programa-abc", "Local\\Tervalune-programa-abc"}},
      {"program, unelevated", HoldUse::Program, false, {"Local\\Tervalune-programa-abc"}},
      {"writes, elevated", HoldUse::Writes, true, {"Tervalune\\escritura-abc"}},
      {"writes, unelevated", HoldUse::Writes, false, {"Local\\Tervalune-escritura-abc"}},
  };
  for (const Case& c : cases) EXPECT_EQ(hold_object_names("Tervalune", "abc", c.use, c.elevated), c.want) << c.name;
  EXPECT_EQ(hold_object_sddl(true, "S-1-5-21-1-2-3-1001"), "D:P(A;;GA;;;SY)(A;;GA;;;BA)")
      << "the private namespace's objects: administrators and SYSTEM alone";
  EXPECT_EQ(hold_object_sddl(false, "S-1-5-21-1-2-3-1001"), "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;S-1-5-21-1-2-3-1001)");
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
