/*
 * Checks the Windows slimming helpers without changing real settings: which items a preset or an
 * explicit choice acts on, which services may be paused, what a registry backup records, and how
 * startup bytes, file patterns and folder sizes are worked out. Several helpers report through a
 * callback, so the tests collect what arrives in a vector and compare content and order together.
 * App folder, clock and folder walker are replaced through process-wide hooks, which have to be
 * set before the helper runs. The registry test writes under its own HKCU key, and the link test
 * uses a scratch folder on disk.
 */
#include "slimming/winslim.h"

#include <gtest/gtest.h>

#include <fstream>

#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/registry.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Collects the pairs in the order slim_item_rule emits them, so an expectation fails on a changed
// order as well as on a wrong item.
Pairs rule(const Json& items, std::vector<std::string> levels, const Json& uses) {
  Pairs out;
  slim_item_rule(items, levels, uses, [&](const std::string& id, const std::string& s) { out.emplace_back(id, s); });
  return out;
}

// The defaults describe an item the preset would act on: it is on and the recommendation is off. A
// test then alters one field to see that field alone decide.
Json item(const char* id, const char* kind, const char* level, const char* group = "g") {
  return Json{{"id", id}, {"kind", kind}, {"group", group}, {"level", level}, {"state", "on"}, {"rec", "off"}};
}

TEST(WinSlim, PresetRuleSelectsByLevelGroupAndDeclaredUse) {
  // Items t3 and u3 are both of kind svc3, but only u3 sits in the group "updaters". The
  // expectations show t3 left out at a level that was asked for, and u3 let through.
  Json items = Json::array({item("a", "svc", "safe"), item("m", "svc", "moderate"), item("t3", "svc3", "safe"),
                            item("u3", "svc3", "moderate", "updaters")});
  // The extras each differ in one point: already in the recommended state, recommended to stay on,
  // a level that is a number instead of text, and a declared use.
  Json off = item("already", "svc", "safe");
  off["state"] = "off";
  Json keep = item("kept", "svc", "safe");
  keep["rec"] = "on";
  Json nolevel = item("nolevel", "svc", "safe");
  nolevel["level"] = 1;
  Json printer = item("printer", "svc", "safe");
  printer["uses"] = "printer";
  for (const Json& extra : {off, keep, nolevel, printer}) items.push_back(extra);

  EXPECT_EQ(rule(items, {"safe"}, Json::object()), (Pairs{{"a", "off"}, {"printer", "off"}}));
  // The output follows the item array, not the list of levels: printer was pushed last, so it
  // comes after the moderate items.
  EXPECT_EQ(rule(items, {"safe", "moderate"}, Json::object()),
            (Pairs{{"a", "off"}, {"m", "off"}, {"u3", "off"}, {"printer", "off"}}));
  // Only a JSON true for the use keeps the item out. A missing key, false and the number 1 leave
  // it to be switched off.
  EXPECT_EQ(rule(items, {"safe"}, Json{{"printer", true}}), (Pairs{{"a", "off"}}));
  EXPECT_EQ(rule(items, {"safe"}, Json{{"printer", false}}), (Pairs{{"a", "off"}, {"printer", "off"}}));
  EXPECT_EQ(rule(items, {"safe"}, Json{{"printer", 1}}), (Pairs{{"a", "off"}, {"printer", "off"}}));
  EXPECT_TRUE(rule(Json::object(), {"safe"}, Json::object()).empty());
}

TEST(WinSlim, ExplicitChoicesAndPauseFilterKeepOnlyExactTexts) {
  Pairs choices;
  // Only the exact texts "on" and "off" count as a choice, so true, "ON", 1 and an object are
  // dropped without stopping the entries after them.
  explicit_slim_choices(Json{{"a", "off"}, {"b", true}, {"c", "on"}, {"d", "ON"}, {"e", 1}, {"f", Json::object()}},
                        [&](const std::string& id, const std::string& s) { choices.emplace_back(id, s); });
  EXPECT_EQ(choices, (Pairs{{"a", "off"}, {"c", "on"}}));

  std::vector<std::string> paused;
  auto collect = [&](const std::string& s) { paused.push_back(s); };
  // The filter compares letter case and does not remove duplicates: "wuauserv" passes twice, while
  // "WUAUSERV", the number 5 and "Fax" are dropped.
  next_pausable_service(Json::array({"wuauserv", "WUAUSERV", 5, "wuauserv", "Fax", "Intel(R) SUR QC SAM"}), collect);
  EXPECT_EQ(paused, (std::vector<std::string>{"wuauserv", "wuauserv", "Intel(R) SUR QC SAM"}));
  paused.clear();
  // An object is not searched by its keys, even when a key is a pausable name.
  next_pausable_service(Json{{"wuauserv", true}}, collect);
  EXPECT_TRUE(paused.empty());

  // The assertion on the size comes first because front() and back() on an empty table would be
  // undefined behaviour.
  ASSERT_EQ(pausable_services().size(), 35u);
  EXPECT_STREQ(pausable_services().front().service, "wuauserv");
  EXPECT_STREQ(pausable_services().back().service, "USER_ESRV_SVC_QUEENCREEK");
}

class SlimRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    // The random part keeps runs apart, which matters because TearDown deletes the whole tree
    // below this key.
    key_ = "Software\\TervaluneTests\\" + norvane::random_u64();
  }
  void TearDown() override { norvane::reg_delete_key_tree("HKCU", key_); }
  norvane::testing::ScratchDir scratch_;
  std::string key_;
};

TEST_F(SlimRegistry, BackupKeepsEachValueWithItsTypeNumber) {
  using namespace norvane;
  ASSERT_TRUE(reg_set_value("HKCU", key_, "dw", RegDword{7}));
  ASSERT_TRUE(reg_set_value("HKCU", key_, "qw", RegQword{1ULL << 40}));
  ASSERT_TRUE(reg_set_value("HKCU", key_, "sz", RegSz{"año"}));
  ASSERT_TRUE(reg_set_value("HKCU", key_, "ex", RegExpandSz{"%TEMP%\\x"}));
  ASSERT_TRUE(reg_set_value("HKCU", key_, "multi", RegMultiSz{{"uno", "dos"}}));
  ASSERT_TRUE(reg_set_value("HKCU", key_, "bin", RegBinary{{0x0A, 0xFF}}));
  // A DWORD needs four bytes. This one has two, which the typed setter cannot produce, so it goes
  // in raw.
  ASSERT_TRUE(reg_set_raw_value("HKCU", key_, "short", kRegDword, {1, 0}));
  ASSERT_TRUE(reg_set_raw_value("HKCU", key_, "none", 0, {0xAB}));

  const std::vector<SlimRegEntry> entries = {
      {"HKCU", key_, "dw", 0},   {"HKCU", key_, "qw", 0},    {"HKCU", key_, "sz", 0},
      {"HKCU", key_, "ex", 0},   {"HKCU", key_, "multi", 0}, {"HKCU", key_, "bin", 0},
      {"HKCU", key_, "short", 0}, {"HKCU", key_, "none", 0}, {"HKCU", key_, "missing", 0},
      {"HKCU", key_ + "\\nokey", "x", 0}};
  const Json backup = slim_reg_entries_backup(entries);
  // Each pair is value and registry type number, for example 1 << 40 as 1099511627776 with type
  // 11. Bytes become lower-case hex. The short DWORD, the missing value and the missing key give
  // null, and the value stored with type 0 is recorded as type 3.
  const Json old = Json::parse(R"([[7,4],[1099511627776,11],["año",1],["%TEMP%\\x",2],[["uno","dos"],7],)"
                               R"(["0aff",3],null,["ab",3],null,null])");
  ASSERT_EQ(backup.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Comparing dumped text also fixes the order of the four keys, which an equality of parsed
    // objects need not do.
    EXPECT_EQ(dump_compact(backup[i]),
              dump_compact(Json{{"h", "HKCU"}, {"p", entries[i].path}, {"n", entries[i].name}, {"old", old[i]}}))
        << entries[i].name;
  }
}

TEST(WinSlim, StartupApprovedBytes) {
  // The value has twelve bytes: the state in the first, three zeros, then eight bytes of time that
  // stay zero when the entry is enabled.
  EXPECT_EQ(startup_approved_value(true), (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  norvane::testing::FakeClock clock;
  norvane::set_clock_for_tests(&clock);
  clock.set_unix(0);
  // Unix time 0 is 0x019DB1DED53E8000 in 100 ns ticks since 1601, written here with the lowest
  // byte first.
  EXPECT_EQ(startup_approved_value(false),
            (std::vector<std::uint8_t>{3, 0, 0, 0, 0x00, 0x80, 0x3E, 0xD5, 0xDE, 0xB1, 0x9D, 0x01}));
  clock.ticks = 1000;  // a clock before 1970 reads as 1970
  EXPECT_EQ(startup_approved_value(false),
            (std::vector<std::uint8_t>{3, 0, 0, 0, 0x00, 0x80, 0x3E, 0xD5, 0xDE, 0xB1, 0x9D, 0x01}));
  // Each byte of this tick count is different, so a swapped or shifted byte would show.
  clock.ticks = 0x0223456789ABCDEFULL;
  EXPECT_EQ(startup_approved_value(false),
            (std::vector<std::uint8_t>{3, 0, 0, 0, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x02}));
}

TEST(WinSlim, WildcardMatchesLowerCasedNamesAtBothEnds) {
  struct Case {
    const char* name;
    const char* prefix;
    const char* suffix;
    bool match;
  };
  // Prefix and suffix are tested separately and may overlap: "ab" matches prefix "ab" with suffix
  // "b". Lower-casing reaches beyond ASCII, and the invalid byte 0xFF is read as U+FFFD, whose
  // UTF-8 form is the prefix given.
  const Case cases[] = {
      {"Cache_1.TMP", "cache", ".tmp", true},  {"ab", "ab", "b", true},        {"a", "ab", "b", false},
      {"xcache.tmp", "cache", ".tmp", false},  {"cache.tmp.bak", "cache", ".tmp", false},
      {"ÑANDÚ.LOG", "ñandú", ".log", true},    {"\xff" "x.tmp", "\xef\xbf\xbd", ".tmp", true},
      {"anything", "", "", true},
  };
  for (const Case& c : cases) {
    std::vector<norvane::WalkEntry> listing{{c.name, false, false, 1}};
    std::vector<std::string> got;
    match_wildcard_entries("C:\\Temp", listing, c.prefix, c.suffix, [&](const std::string& p) { got.push_back(p); });
    EXPECT_EQ(got.size(), c.match ? 1u : 0u) << c.name;
    if (c.match && !got.empty()) {
      // The reported path keeps the letter case of the listing; lower-casing serves the comparison
      // only.
      EXPECT_EQ(got[0], std::string("C:\\Temp\\") + c.name);
    }
  }
}

void write_file(const std::filesystem::path& p, std::size_t n) {
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are on disk before a
  // test measures the folder.
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

TEST(WinSlim, FolderSizeCapStopsAtTheFileAfterTheCap) {
  // A walker that lists a generated tree without touching the disk.
  struct Generated final : norvane::FolderWalker {
    std::uint64_t files = 0;
    std::optional<std::vector<norvane::WalkEntry>> list(std::string_view folder) override {
      if (folder == "missing") return std::nullopt;
      std::vector<norvane::WalkEntry> out;
      if (folder == "root") {
        for (int i = 0; i < 4; ++i) out.push_back({"d" + std::to_string(i), true, false, 0});
        // A remainder of 1, 2 or 3 adds one file, so counts are exact only for multiples of four
        // and one above them. Its size of 7 tells it apart from the others.
        if (files % 4) out.push_back({"extra", false, false, 7});
        return out;
      }
      for (std::uint64_t i = 0; i < files / 4; ++i) out.push_back({"f" + std::to_string(i), false, false, 3});
      return out;
    }
    bool delete_entry(std::string_view, const norvane::WalkEntry&) override { return false; }
    bool remove_folder(std::string_view) override { return false; }
  } walker;
  norvane::set_folder_walker_for_tests(&walker);

  std::uint64_t total = 0, count = 0;
  walker.files = 200'000;
  // Four folders of 50,000 files at 3 bytes give 600,000, and a count exactly at the cap still
  // succeeds.
  EXPECT_TRUE(slim_folder_size("root", total, count));
  EXPECT_EQ(count, 200'000u);
  EXPECT_EQ(total, 600'000u);

  total = count = 0;
  walker.files = 200'001;  // four folders of 50,000 and one more file at the end
  // The file that passes the cap is counted, but its 7 bytes are not added to the total.
  EXPECT_FALSE(slim_folder_size("root", total, count));
  EXPECT_EQ(count, 200'001u);
  EXPECT_EQ(total, 600'000u);

  total = count = 0;
  // A folder that cannot be listed is an empty result, not a failure.
  EXPECT_TRUE(slim_folder_size("missing", total, count));
  EXPECT_EQ(total + count, 0u);
  // The walker is a local object, so the hook must let go of it before the test returns.
  norvane::set_folder_walker_for_tests(nullptr);
}

TEST(WinSlim, FolderSizeCountsLinksAsEntriesOnDisk) {
  norvane::testing::ScratchDir dir;
  write_file(dir.path() / "cache" / "a", 100);
  write_file(dir.path() / "cache" / "sub" / "b", 50);
  write_file(dir.path() / "elsewhere" / "big", 100000);
  std::error_code ec;
  // Creating a link can be refused, as on Windows without the privilege, so the error code chooses
  // which expectation applies.
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "cache" / "link", ec);
  std::uint64_t total = 0, count = 0;
  EXPECT_TRUE(slim_folder_size(norvane::path_to_utf8(dir.path() / "cache"), total, count));
  if (ec) {
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(total, 150u);
  } else {
    // The link counts as one entry of its own size; nothing behind it.
    EXPECT_EQ(count, 3u);
    // The size of the link itself depends on the file system, so only a bound is checked.
    // Following it would add 100,000 bytes.
    EXPECT_LT(total, 150u + 1000u);
  }
}

}  // namespace
}  // namespace tervalune
