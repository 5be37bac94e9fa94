/*
 * Checks the conversions between UTF-8, UTF-16 and paths, and the case helpers that fold ASCII
 * only. Broken input is the main subject: the same kinds of malformed bytes go through the
 * validator, the lossy decoder and the error finder, so their verdicts, replacements and positions
 * can be compared case by case. The error finder is also run on 300 random strings, with a
 * generated Python script supplying the expected answers.
 */
#include "norvane-core/text/text.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

TEST(ToWide, EncodesUtf16WithATrailingZero) {
  // The terminator is a counted element of the result, so even empty text gives a string of size
  // 1.
  EXPECT_EQ(to_wide(""), std::u16string(1, u'\0'));
  EXPECT_EQ(to_wide("é"), (std::u16string{0x00E9, 0}));
  // 0x1F3AE less 0x10000 is 0xF3AE; its upper ten bits (0x3C) go onto 0xD800 and its lower ten
  // (0x3AE) onto 0xDC00.
  EXPECT_EQ(to_wide("\xF0\x9F\x8E\xAE"), (std::u16string{0xD83C, 0xDFAE, 0}));  // U+1F3AE
  EXPECT_EQ(to_wide("a\xFFz"), (std::u16string{u'a', 0xFFFD, u'z', 0}));
}

TEST(FromWide, ReplacesUnpairedSurrogates) {
  EXPECT_EQ(from_wide(u"ñ"), "ñ");
  EXPECT_EQ(from_wide(std::u16string{0xD83C, 0xDFAE, 0}), "\xF0\x9F\x8E\xAE");
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one.
  EXPECT_EQ(from_wide(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(from_wide(std::u16string{0xDC00}), "\xEF\xBF\xBD");
}

TEST(IsValidUtf8, RejectsOverlongSurrogatesAndTruncation) {
  struct Case { std::string s; bool ok; };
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
  // A cut E2 82 is a valid beginning and gives one replacement. In ED A0 80 the A0 may not follow
  // ED, so each of the three bytes is replaced on its own.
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

// Flattens the result to "index length", the same form the Python script prints, or "ok" when no
// error is found.
std::string utf8_error_text(std::string_view bytes) {
  const auto e = find_utf8_error(bytes);
  return e ? std::to_string(e->valid_up_to) + " " + std::to_string(e->error_len) : "ok";
}

TEST(FindUtf8Error, GivesTheIndexAndTheLengthOfTheBadSequence) {
  struct Case { const char* name; std::string in; const char* out; };
  // F0 9F 8E followed by "!" is wrong for good and has length 3; the same bytes at the end of the
  // input could still be completed, which length 0 expresses.
  const Case cases[] = {
      {"valid", "caf\xC3\xA9 \xF0\x9F\x8E\xAE", "ok"},
      {"stray byte", "\xFF", "0 1"},
      {"two valid bytes of three", "ab\xE2\x82z", "2 2"},
      {"three valid bytes of four", "\xF0\x9F\x8E!", "0 3"},
      {"ends inside a sequence", "a\xF0\x9F\x8E", "1 0"},
      {"lead byte alone at the end", "a\xE2", "1 0"},
      {"overlong lead", "\xC0\xAF", "0 1"},
      {"surrogate", "\xED\xA0\x80", "0 1"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "0 1"},
      {"lone continuation", "x\x80", "1 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error_text(c.in), c.out) << c.name;
}

// Python's decoder reports the same place: the start of the bad sequence, its length (the end
// minus the start), and "unexpected end of data" where the bytes end inside a sequence.
TEST(FindUtf8Error, MatchesPythonsDecoder) {
#ifdef _WIN32
  GTEST_SKIP() << "Python is the reference on Linux";
#else
  // The fixed seed gives the same inputs on every run, so a mismatch can be repeated.
  std::mt19937 rng(68);
  // Joined pieces can also repair each other: E2 82 followed by 80 is a complete character.
  const std::string pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xAE", "\xE2\x82", "\xF0\x9F",
                                "\x80", "\xFF", "\xC0", "\xED\xA0", "\xF4\x90", "\xE0\x80", "\xF0\x80"};
  std::vector<std::string> inputs;
  for (int i = 0; i < 300; ++i) {
    std::string s;
    const int n = static_cast<int>(rng() % 5);
    for (int k = 0; k < n; ++k) s += pieces[rng() % std::size(pieces)];
    inputs.push_back(s);
  }
  std::ostringstream program;
  program << "import sys\nfor h in sys.argv[1:] or [\n";
  for (const auto& in : inputs) {
    program << "'";
    // The unsigned type keeps the index within 0 to 15 for bytes from 0x80 up.
    for (unsigned char c : in) program << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
    program << "',\n";
  }
  program << "]:\n"
          << "    b = bytes.fromhex(h)\n"
          << "    try:\n"
          << "        b.decode('utf-8'); print('ok')\n"
          << "    except UnicodeDecodeError as e:\n"
          << "        print(e.start, 0 if e.reason == 'unexpected end of data' else e.end - e.start)\n";
  const auto answer = testing::run_python(program.str());
  ASSERT_TRUE(answer);
  std::istringstream lines(*answer);
  std::string line;
  // Python prints one line per input in list order, so the two sequences are read in step.
  for (const auto& in : inputs) {
    std::getline(lines, line);
    EXPECT_EQ(utf8_error_text(in), line);
  }
#endif
}

TEST(Paths, RoundTripUtf8) {
  const std::string name = "datos/ñandú é.json";
  EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
}

TEST(AsciiCase, OnlyFoldsAscii) {
  EXPECT_EQ(ascii_lower("COD25-Cod.EXE"), "cod25-cod.exe");
  EXPECT_TRUE(iequals_ascii("Cod.exe", "cOD.EXE"));
  // The two letters differ in their second byte (89 and A9), which is outside ASCII and so
  // compared exactly.
  EXPECT_FALSE(iequals_ascii("É", "é"));
  EXPECT_TRUE(starts_with_ascii_ci("Tervalune - app", "tervalune"));
}

}  // namespace
}  // namespace norvane
