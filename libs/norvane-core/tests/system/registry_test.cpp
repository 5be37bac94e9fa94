// Registry values through the whole layer: the stand-in tree on Linux, the real registry under
// Wine. Every test works below a fresh key of HKCU and removes it afterwards.
#include "norvane-core/system/registry.h"

#include <gtest/gtest.h>

#include "norvane-core/files/datadir.h"
#include "test_support.h"

using namespace norvane;

namespace TVN_TEST_NS {

// Gives each test its own app folder and a random key. SetUp only makes up the name, so the key
// does not exist until the test's first write creates it.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_app_dir_for_tests(scratch_.path());
    key_ = "Software\\TervaluneTests\\" + random_u64();
  }
  void TearDown() override {
    // A failed ASSERT leaves the test body early, perhaps with a root still denied. Both denials
    // are lifted before the deletion, so that neither it nor the next test in this process meets
    // them.
    reg_deny_root_for_tests("HKLM", false);
    reg_deny_root_for_tests("HKCU", false);
    reg_delete_key_tree("HKCU", key_);
  }
  norvane::testing::ScratchDir scratch_;
  std::string key_;
};

// Gives the code units as the registry stores them, low byte first: u"a" becomes 61 00. No
// terminator is added, so a case holds exactly the bytes it spells out.
std::vector<std::uint8_t> utf16(std::u16string_view s) {
  std::vector<std::uint8_t> out;
  for (char16_t u : s) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

TEST_F(RegistryTest, EveryKindRoundTripsThroughTheRegistryAndJson) {
  struct Case {
    const char* name;
    RegValue value;
    Json json;
  };
  // The numbers sit where a narrower path would show: 4294967295 does not fit a signed 32-bit
  // integer, and 0x8000000000000001 would lose its last bit in a double. The emoji needs a
  // surrogate pair in UTF-16.
  const Case cases[] = {
      {"dword", RegDword{4294967295u}, 4294967295u},
      {"qword", RegQword{0x8000000000000001ull}, 0x8000000000000001ull},
      {"sz", RegSz{"Configuración 😀"}, "Configuración 😀"},
      {"empty sz", RegSz{""}, ""},
      {"expand sz", RegExpandSz{"%SystemRoot%\\x"}, "%SystemRoot%\\x"},
      {"multi sz", RegMultiSz{{"a", "ñ", "c d"}}, Json::array({"a", "ñ", "c d"})},
      {"empty multi sz", RegMultiSz{}, Json::array()},
      {"binary", RegBinary{{0x0a, 0x1b, 0xff, 0x00}}, Json::array({10, 27, 255, 0})},
      {"empty binary", RegBinary{}, Json::array()},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(reg_set_value("HKCU", key_, c.name, c.value)) << c.name;
    EXPECT_EQ(reg_get_value("HKCU", key_, c.name), c.value) << c.name;
    EXPECT_EQ(reg_value_to_json(c.value), c.json) << c.name;
    // The type is passed along because the JSON alone is ambiguous: an empty array stands for both
    // the empty multi sz and the empty binary.
    EXPECT_EQ(reg_value_from_json(c.json, reg_value_type(c.value)), c.value) << c.name;
  }
  const auto listed = reg_enum_values("HKCU", key_);
  ASSERT_EQ(listed.size(), std::size(cases));
  for (const auto& c : cases) {
    const auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& p) { return p.first == c.name; });
    ASSERT_NE(it, listed.end()) << c.name;
    EXPECT_EQ(it->second, c.value) << c.name;
  }
}

TEST_F(RegistryTest, RawDataAsOtherProgramsStoreIt) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::vector<std::uint8_t> raw;
    std::optional<RegValue> want;
  };
  // Text ends at the first NUL, and a lone surrogate turns into U+FFFD, EF BF BD in UTF-8. An
  // empty piece in a multi sz is skipped and does not end the list. A number needs its full width:
  // three bytes give no dword, while the first four of 01 00 00 00 09 give 1. Types without a kind
  // of their own come back as binary. The explicit u16string lengths keep the inner NULs, where a
  // bare literal would be cut.
  const Case cases[] = {
      {"sz without terminator", kRegSz, utf16(u"abc"), RegSz{"abc"}},
      {"sz with inner nul", kRegSz, utf16(std::u16string(u"ab\0cd", 5)), RegSz{"ab"}},
      {"sz odd last byte", kRegSz, {'h', 0, 'i', 0, 'x'}, RegSz{"hi"}},
      {"sz unpaired surrogate", kRegSz, utf16(u"a\xD800" "b"), RegSz{"a\xEF\xBF\xBD" "b"}},
      {"multi sz with empty piece", kRegMultiSz, utf16(std::u16string(u"a\0\0b\0\0", 6)), RegMultiSz{{"a", "b"}}},
      {"short dword", kRegDword, {1, 2, 3}, std::nullopt},
      {"long dword", kRegDword, {1, 0, 0, 0, 9}, RegDword{1}},
      {"short qword", kRegQword, {1, 2, 3, 4, 5, 6, 7}, std::nullopt},
      {"big endian dword", kRegDwordBigEndian, {0, 0, 0, 1}, RegBinary{{0, 0, 0, 1}}},
      {"none", 0, {7}, RegBinary{{7}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(reg_set_raw_value("HKCU", key_, c.name, c.type, c.raw)) << c.name;
    EXPECT_EQ(reg_get_value("HKCU", key_, c.name), c.want) << c.name;
  }
  // A value that cannot be read is left out of the listing, the others stay.
  EXPECT_EQ(reg_enum_values("HKCU", key_).size(), std::size(cases) - 2);
}

TEST(RegistryRaw, WrittenForms) {
  EXPECT_EQ(reg_value_to_raw(RegMultiSz{}), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(reg_value_to_raw(RegSz{""}), (std::vector<std::uint8_t>{0, 0}));
  // Each string carries its own NUL and one more closes the list: five code units, ten bytes. The
  // empty list above is that closing NUL alone.
  EXPECT_EQ(reg_value_to_raw(RegMultiSz{{"a", "b"}}), (std::vector<std::uint8_t>{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
  EXPECT_EQ(reg_value_to_raw(RegDword{0x01020304}), (std::vector<std::uint8_t>{4, 3, 2, 1}));
}

TEST_F(RegistryTest, KeysValuesAndDeletion) {
  EXPECT_FALSE(reg_key_exists("HKCU", key_));
  // Neither key_ nor Sub1 exists yet: the write creates the whole path.
  ASSERT_TRUE(reg_set_value("HKCU", key_ + "\\Sub1", "v", RegDword{1}));
  ASSERT_TRUE(reg_set_value("HKCU", key_ + "\\Sub2", "v", RegDword{2}));
  ASSERT_TRUE(reg_set_value("HKCU", key_, "Name", RegSz{"x"}));
  EXPECT_TRUE(reg_key_exists("HKCU", key_));
  EXPECT_TRUE(reg_key_exists("HKCUxyz", key_)) << "the root comes from the first four characters";
  auto subkeys = reg_enum_subkeys("HKCU", key_);
  std::sort(subkeys.begin(), subkeys.end());
  EXPECT_EQ(subkeys, (std::vector<std::string>{"Sub1", "Sub2"}));
  // Names compare without regard to case, as in the registry.
  EXPECT_EQ(reg_get_value("HKCU", key_, "NAME"), RegValue{RegSz{"x"}});
  reg_delete_value("HKCU", key_, "name");
  EXPECT_FALSE(reg_get_value("HKCU", key_, "Name"));
  reg_delete_value("HKCU", key_, "name");            // already gone: silent
  reg_delete_value("HKCU", key_ + "\\Missing", "v");  // no key: silent
  auto key = reg_open_key("HKCU", key_ + "\\Sub1", RegAccess::SetValue);
  ASSERT_TRUE(key);
  key->delete_value("v");
  key->close();
  EXPECT_FALSE(reg_get_value("HKCU", key_ + "\\Sub1", "v"));
  // Opening for Read creates nothing and reports the missing key, while the two listings below
  // just come back empty.
  EXPECT_EQ(reg_open_key("HKCU", key_ + "\\Missing", RegAccess::Read).error(), kRegErrorFileNotFound);
  EXPECT_TRUE(reg_enum_values("HKCU", key_ + "\\Missing").empty());
  EXPECT_TRUE(reg_enum_subkeys("HKCU", key_ + "\\Missing").empty());
}

TEST_F(RegistryTest, DeniedRootGivesAccessDenied) {
  ASSERT_TRUE(reg_set_value("HKCU", key_, "v", RegDword{1}));
  reg_deny_root_for_tests("HKCU", true);
  const auto r = reg_set_value("HKCU", key_, "v", RegDword{2});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().access_denied);
  EXPECT_EQ(fmt_registry_error(r.error()), "acceso denegado");
  // These two calls show no error: under a denied root, a value and a key that do exist look
  // absent.
  EXPECT_FALSE(reg_get_value("HKCU", key_, "v"));
  EXPECT_FALSE(reg_key_exists("HKCU", key_));
  reg_deny_root_for_tests("HKCU", false);
  EXPECT_EQ(reg_get_value("HKCU", key_, "v"), RegValue{RegDword{1}});
}

TEST_F(RegistryTest, KeyCreatedForWriting) {
  ASSERT_TRUE(reg_create_key("HKCU", key_ + "\\A\\B"));
  EXPECT_TRUE(reg_key_exists("HKCU", key_ + "\\A\\B"));
  ASSERT_TRUE(reg_create_key("HKCU", key_ + "\\A\\B")) << "an existing key opens too";
  reg_deny_root_for_tests("HKCU", true);
  EXPECT_EQ(reg_create_key("HKCU", key_ + "\\C").error(), kRegErrorAccessDenied);
  // The denial has to go before the check: under it reg_key_exists gives false for an existing key
  // too, and the test would pass even if C had been created.
  reg_deny_root_for_tests("HKCU", false);
  EXPECT_FALSE(reg_key_exists("HKCU", key_ + "\\C"));
}

// reg_root_of compares the whole name, case included, so a trailing space or the long form falls
// through to LocalMachine.
TEST(RegistryRoots, OnlyThreeShortNamesLeaveLocalMachine) {
  EXPECT_EQ(reg_root_of("HKCU"), RegRoot::CurrentUser);
  EXPECT_EQ(reg_root_of("HKCR"), RegRoot::ClassesRoot);
  EXPECT_EQ(reg_root_of("HKU"), RegRoot::Users);
  for (const char* other : {"HKLM", "hkcu", "HKEY_CURRENT_USER", "HKCU ", "", "HKUU"})
    EXPECT_EQ(reg_root_of(other), RegRoot::LocalMachine) << other;
  // A write through a misspelt root lands in HKLM: deny HKLM and the write is refused.
  reg_deny_root_for_tests("HKLM", true);
  const auto r = reg_set_value("hkcu", "Software\\TervaluneTests", "v", RegDword{1});
  // Lifted before the first ASSERT: no fixture's TearDown would do it here, and leaving early
  // would keep HKLM denied for later tests in the process.
  reg_deny_root_for_tests("HKLM", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_registry_error(r.error()), "acceso denegado");
  EXPECT_EQ(fmt_registry_error(RegError{false, 2}), "error 2");
}

TEST_F(RegistryTest, ValuesSurviveAReload) {
  ASSERT_TRUE(reg_set_value("HKCU", key_, "kept", RegQword{42}));
  norvane::testing::ScratchDir other;
  set_app_dir_for_tests(other.path());  // the stand-in drops its tree and reads the other folder
  set_app_dir_for_tests(scratch_.path());
  EXPECT_EQ(reg_get_value("HKCU", key_, "kept"), RegValue{RegQword{42}});
}

TEST(RegistryJson, FromJsonByType) {
  struct Case {
    const char* name;
    Json json;
    std::uint32_t type;
    std::optional<RegValue> want;
  };
  // In hex text, neither the pair zz nor the odd last digit yields a byte, and 0a is still read
  // after a non-ASCII letter. Array elements keep their low eight bits, so 300 becomes 0x2c, while
  // negatives, fractions and texts are skipped. A dword keeps the low 32 bits: -1 gives 4294967295
  // and 4294967297 gives 1. It refuses 18446744073709551615, which a qword takes, and 1.0, though
  // that is a whole number.
  const Case cases[] = {
      {"hex text", "0a1bzz3", 3, RegBinary{{0x0a, 0x1b}}},
      {"hex upper", "FF00", 3, RegBinary{{0xff, 0x00}}},
      {"hex touching non-ascii", "\xC3\xB1" "0a", 3, RegBinary{{0x0a}}},
      {"byte array", Json::array({1, 300, -1, 2.5, "x"}), 3, RegBinary{{0x01, 0x2c}}},
      {"binary from object", Json::object(), 3, std::nullopt},
      {"dword -1", -1, 4, RegDword{4294967295u}},
      {"dword low bits", 4294967297ll, 4, RegDword{1}},
      {"dword fraction", 1.0, 4, std::nullopt},
      {"dword too large", 18446744073709551615ull, 4, std::nullopt},
      {"dword text", "1", 4, std::nullopt},
      {"qword negative", -2, 11, RegQword{18446744073709551614ull}},
      {"qword large", 18446744073709551615ull, 11, RegQword{18446744073709551615ull}},
      {"qword fraction", 2.5, 11, std::nullopt},
      {"sz", "t", 1, RegSz{"t"}},
      {"expand sz", "t", 2, RegExpandSz{"t"}},
      {"sz from number", 1, 1, std::nullopt},
      {"multi sz skips non-texts", Json::array({"a", 1, "b"}), 7, RegMultiSz{{"a", "b"}}},
      {"multi sz from text", "a", 7, std::nullopt},
      {"unknown type", 1, 5, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reg_value_from_json(c.json, c.type), c.want) << c.name;
}

TEST(RegistryJson, FromPair) {
  struct Case {
    const char* name;
    Json pair;
    std::optional<RegValue> want;
  };
  // The second element is the type number, and a missing or negative one means dword. A type that
  // is a text refuses the pair instead of falling back to dword.
  const Case cases[] = {
      {"number alone", Json::array({1}), RegDword{1}},
      {"text and type 1", Json::array({"s", 1}), RegSz{"s"}},
      {"two texts", Json::array({"s", "t"}), std::nullopt},
      {"negative type means dword", Json::array({5, -1}), RegDword{5}},
      {"extra elements ignored", Json::array({7, 11, "x"}), RegQword{7}},
      {"empty", Json::array(), std::nullopt},
      {"not an array", 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reg_value_from_json_pair(c.pair), c.want) << c.name;
}

TEST_F(RegistryTest, StandInSaysOnceThatItIsOne) {
#ifdef _WIN32
  GTEST_SKIP() << "the real registry";
#endif
  ASSERT_TRUE(reg_set_value("HKCU", key_, "a", RegDword{1}));
  (void)reg_get_value("HKCU", key_, "a");
  const auto log = read_file_bytes(log_path());
  // The line goes to the data folder of the first use in the process (each CTest entry is one).
  if (!log) GTEST_SKIP() << "the stand-in announced itself earlier in this process";
  const std::string text = *log;
  // A write and a read came before, so a notice per call would stand in the log twice. The second
  // search starts one past the first hit to catch that.
  const size_t first = text.find("registro simulado");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("registro simulado", first + 1), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "registro_local.json"));
}

// A key refused to tests refuses writes at and below it; reads and its neighbours are untouched.
TEST(RegistryDenial, OneKeyRefusesWritesBelowIt) {
  norvane::testing::ScratchDir scratch;
  norvane::set_app_dir_for_tests(scratch.path());
  const std::string key = "Software\\TervaluneTests\\" + norvane::random_u64();
  ASSERT_TRUE(norvane::reg_set_value("HKCU", key + "\\Sub", "A", norvane::RegDword{1}));
  // The trailing backslash is accepted, and the write below spells Sub as sub: the denial matches
  // without regard to case.
  norvane::reg_deny_key_for_tests("HKCU", key + "\\", true);
  const auto refused = norvane::reg_set_value("HKCU", key + "\\sub", "A", norvane::RegDword{2});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().access_denied);
  EXPECT_FALSE(norvane::reg_open_key("HKCU", key + "\\Sub", norvane::RegAccess::SetValue));
  EXPECT_EQ(norvane::reg_get_value("HKCU", key + "\\Sub", "A"), norvane::RegValue(norvane::RegDword{1}));
  // This key is a sibling that only shares its beginning with the denied one. A plain prefix
  // comparison would refuse it, so the match has to respect the path separator.
  EXPECT_TRUE(norvane::reg_set_value("HKCU", key + "x", "A", norvane::RegDword{3}));
  norvane::reg_clear_denied_keys_for_tests();
  EXPECT_TRUE(norvane::reg_set_value("HKCU", key + "\\Sub", "A", norvane::RegDword{2}));
  // No fixture cleans up here, and the sibling is not below the first key, so it needs a deletion
  // of its own.
  norvane::reg_delete_key_tree("HKCU", key);
  norvane::reg_delete_key_tree("HKCU", key + "x");
}

}  // namespace TVN_TEST_NS
