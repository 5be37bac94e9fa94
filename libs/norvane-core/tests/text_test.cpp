/*
 * Pins down what the text helpers do with input they cannot represent: the conversions put U+FFFD
 * in its place instead of failing, while the validator answers false. The case helpers leave
 * everything outside ASCII as it is. Each test stands alone and shares no state with the others.
 */
#include "text.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(ToWide, EncodesUtf16WithATrailingZero) {
  EXPECT_EQ(to_wide(""), std::u16string(1, u'\0'));
  EXPECT_EQ(to_wide("é"), (std::u16string{0x00E9, 0}));
  EXPECT_EQ(to_wide("\xF0\x9F\x8E\xAE"), (std::u16string{0xD83C, 0xDFAE, 0}));  // U+1F3AE
  // FF can never occur in UTF-8, so it becomes one U+FFFD and decoding resumes at the next byte.
  EXPECT_EQ(to_wide("a\xFFz"), (std::u16string{u'a', 0xFFFD, u'z', 0}));
}

TEST(FromWide, ReplacesUnpairedSurrogates) {
  EXPECT_EQ(from_wide(u"ñ"), "ñ");
  // The zero at the end of the input does not appear in the expected text, so a terminated buffer
  // can be passed whole.
  EXPECT_EQ(from_wide(std::u16string{0xD83C, 0xDFAE, 0}), "\xF0\x9F\x8E\xAE");
  EXPECT_EQ(from_wide(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(from_wide(std::u16string{0xDC00}), "\xEF\xBF\xBD");
}

TEST(IsValidUtf8, RejectsOverlongSurrogatesAndTruncation) {
  struct Case { std::string s; bool ok; };
  // The refused forms are an overlong "/", the surrogate U+D800, a sequence missing its last byte,
  // U+110000 and a continuation byte without a lead.
  const Case cases[] = {
      {"plain", true},         {"ñandú", true},        {"\xF0\x9F\x8E\xAE", true},
      {"\xC0\xAF", false},     {"\xED\xA0\x80", false}, {"\xE2\x82", false},
      {"\xF4\x90\x80\x80", false}, {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.s), c.ok);
}

// One replacement per invalid sequence (its longest valid beginning), as Python's
// errors="replace"; the zip tests compare random names with Python itself.
TEST(DecodeUtf8Lossy, ReplacesEachInvalidSequenceOnce) {
  struct Case { const char* name; std::string in; std::string out; };
  const Case cases[] = {
      {"valid text passes", "caf\xC3\xA9 \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xF0\x9F\x8E\xAE"},
      {"stray byte", "a\xFF" "b", "a\uFFFD" "b"},
      {"cut sequence", "a\xE2\x82z", "a\uFFFDz"},
      {"cut at the end", "a\xF0\x9F\x8E", "a\uFFFD"},
      {"overlong form", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lone continuation", "\x80x", "\uFFFDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.name;
}

TEST(Paths, RoundTripUtf8) {
  const std::string name = "datos/ñandú é.json";
  EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
}

TEST(AsciiCase, OnlyFoldsAscii) {
  EXPECT_EQ(ascii_lower("COD25-Cod.EXE"), "cod25-cod.exe");
  EXPECT_TRUE(iequals_ascii("Cod.exe", "cOD.EXE"));
  EXPECT_FALSE(iequals_ascii("É", "é"));
  EXPECT_TRUE(starts_with_ascii_ci("Tervalune - app", "tervalune"));
}

}  // namespace
}  // namespace norvane
