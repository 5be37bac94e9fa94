#include "norvane-core/text/unicode.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

TEST(Unicode, PropertiesOfCommonCharacters) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\u00A0', U'\u2003', U'\u3000', U'\u0085', U'\u2028'})
    EXPECT_TRUE(uni_is_white_space(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U'a', U'\u200B', U'\u001C', U'0'}) EXPECT_FALSE(uni_is_white_space(c)) << static_cast<unsigned>(c);
  EXPECT_TRUE(uni_is_alphabetic(U'ñ'));
  EXPECT_TRUE(uni_is_alphabetic(U'\u0345'));  // a combining mark that is Alphabetic
  EXPECT_FALSE(uni_is_alphabetic(U'5'));
  EXPECT_TRUE(uni_is_number(U'\u00BD'));
  EXPECT_TRUE(uni_is_number(U'\u0663'));
  EXPECT_EQ(uni_decimal_value(U'\u0663'), 3);
  EXPECT_EQ(uni_decimal_value(U'\U0001D7FF'), 9);  // the fifth run of ten in one block
  EXPECT_EQ(uni_decimal_value(U'\u00B2'), -1);      // a digit, but not a decimal one
  EXPECT_TRUE(uni_is_letter(U'ñ'));
  EXPECT_FALSE(uni_is_letter(U'\u0345'));
  EXPECT_TRUE(uni_is_lowercase(U'ª'));  // Other_Lowercase
  EXPECT_TRUE(uni_is_uppercase(U'Á'));
  EXPECT_FALSE(uni_is_uppercase(U'\u01C5'));  // title case is neither
  EXPECT_EQ(uni_to_upper(U'á'), U"Á");
  EXPECT_EQ(uni_to_upper(U'ß'), U"SS");
  EXPECT_EQ(uni_to_lower(U'İ'), U"i\u0307");
  EXPECT_EQ(uni_to_upper(U'1'), U"1");
}

TEST(Unicode, WholeTextLowerCaseAndTrim) {
  EXPECT_EQ(uni_lower_text("Ñandú İSTANBUL ÉTÉ"), "ñandú i\u0307stanbul été");
  EXPECT_EQ(uni_lower_text(""), "");
  const std::pair<const char*, const char*> cases[] = {
      {"  a b \r\n", "a b"}, {"\u00A0\u3000x\u2003", "x"}, {"", ""}, {" \t ", ""}, {"\u00E9", "\u00E9"},
      {"\u3000\u00A0 Activado\t\u2028", "Activado"}, {" \u00A0 ", ""}, {"a b", "a b"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(uni_trim_space(text), want) << text;
}

TEST(Unicode, Utf8RoundTrip) {
  const std::string text = "a\xC3\xB1\xE2\x86\x92\xF0\x9F\x8E\xAE";
  EXPECT_EQ(utf8_to_u32(text), U"añ→🎮");
  EXPECT_EQ(u32_to_utf8(utf8_to_u32(text)), text);
  EXPECT_EQ(utf8_to_u32("a\xFF" "b"), U"a\uFFFDb");
  EXPECT_EQ(u32_to_utf8(std::u32string(U"x\0", 2)), std::string("x\0", 2));
  EXPECT_EQ(u32_to_utf8(U""), "");
}

// Python's character database is the reference for the properties it exposes exactly: letter and
// number categories, decimal digit values, Lowercase (islower of one character), Uppercase (isupper) and the full case mappings.
// Characters Python's (possibly older) database does not assign are left out, and so are the
// modifier letters that Unicode 15 made Lowercase (Python's database may be 14).
TEST(Unicode, AgreesWithPythonCharacterDatabase) {
  const auto out = testing::run_python(R"PY(
import sys, unicodedata
w = sys.stdout.write
for cp in range(0x110000):
    if 0xD800 <= cp < 0xE000: continue
    c = chr(cp)
    cat = unicodedata.category(c)
    if cat == 'Cn': continue
    f = (1 if cat[0] == 'N' else 0) | (2 if c.islower() else 0) | (4 if c.isupper() else 0)
    f |= (8 if cat[0] == 'L' else 0) | ((unicodedata.decimal(c, -1) + 1) << 4)
    u = c.upper(); l = c.lower()
    if f or u != c or l != c:
        w('%X %d %s %s\n' % (cp, f, ','.join('%X' % ord(x) for x in u), ','.join('%X' % ord(x) for x in l)))
    else:
        w('%X\n' % cp)
)PY");
  if (!out) GTEST_SKIP() << "python3 is not available";
  auto hex_list = [](std::u32string s) {
    std::string t;
    for (char32_t c : s) {
      if (!t.empty()) t += ',';
      char buf[16];
      std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(c));
      t += buf;
    }
    return t;
  };
  std::istringstream in(*out);
  std::string line;
  int checked = 0, mismatches = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string cp_hex, flags = "0";
    fields >> cp_hex;
    const char32_t c = static_cast<char32_t>(std::stoul(cp_hex, nullptr, 16));
    std::string up = hex_list(std::u32string(1, c)), low = up;
    if (fields >> flags) fields >> up >> low;
    int f = std::stoi(flags);
    if (c == 0x10FC || (c >= 0xA7F2 && c <= 0xA7F4) || c == 0xAB69) f |= 2;
    const bool ok = uni_is_number(c) == ((f & 1) != 0) && uni_is_lowercase(c) == ((f & 2) != 0) &&
                    uni_is_letter(c) == ((f & 8) != 0) && uni_decimal_value(c) == (f >> 4) - 1 &&
                    uni_is_uppercase(c) == ((f & 4) != 0) && hex_list(uni_to_upper(c)) == up &&
                    hex_list(uni_to_lower(c)) == low;
    if (!ok && ++mismatches <= 10) ADD_FAILURE() << "U+" << cp_hex << " differs from Python: " << line;
    ++checked;
  }
  EXPECT_GT(checked, 100000);
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace norvane
