/*
 * Checks the JSON layer and the small helpers beside it: reading, writing, typed access, the tree
 * form, a random identifier, a hash and a time predicate. Short tables fix exact results;
 * expect_as_library then gives one text to the library's parser, to parse_json_text and to
 * read_json_text and asks for the same outcome from the three. The compact writer is held to the
 * library writer's bytes in the same way. Generated inputs come from fixed seeds, so a failing
 * document comes back on the next run. The comparison with Python's hash skips itself when python3
 * cannot be run.
 */
#include "norvane-core/text/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "norvane-core/files/datadir.h"
#include "json_samples.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

// The innermost pair is an empty array, so nested(2) is "[[]]" and the depth equals levels. The
// count must not be negative, because the string constructor takes it as an unsigned size.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(ParseJsonText, AcceptsOnlyWhitespaceAfterTheValue) {
  struct Case { const char* name; std::string text; bool ok; };
  // The two nested rows sit on either side of the depth limit: 127 open containers are read and
  // 128 are refused. The row of 200 brackets stays at depth 1, since they are characters of one
  // string.
  const Case cases[] = {
      {"array then LF", "[1,2]\n", true},
      {"object then CRLF", "{}\r\n", true},
      {"tabs and blanks", " \t{\"a\":1} \t", true},
      {"letter after", "[1,2]x", false},
      {"object then blank and letter", "{} x", false},
      {"two values", "{} {}", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"empty", "", false},
      {"broken", "{\"a\":", false},
      {"127 levels", nested(127), true},
      {"128 levels", nested(128), false},
      {"brackets inside a string do not count", "[\"" + std::string(200, '[') + "\"]", true},
  };
  // Only acceptance is compared here; the values that come out are checked by the tests below.
  for (const auto& c : cases) EXPECT_EQ(parse_json_text(c.text).has_value(), c.ok) << c.name;
}

TEST(ParseJsonText, DuplicateKeyKeepsFirstPositionAndLastValue) {
  // The second "a" overwrites the value in the slot the first one made, so the order stays a, b
  // and the 1 is gone.
  auto v = parse_json_text(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(dump_compact(*v), R"({"a":3,"b":2})");
}

TEST(ParseJsonText, KeepsIntegersAndFloatsApart) {
  // 18446744073709551615 is 2^64 - 1, which fits an unsigned 64-bit integer but no signed one.
  // 16.0 has to keep its fraction, or it would come back as the integer 16.
  auto v = parse_json_text(R"([16,16.0,-3,18446744073709551615])");
  ASSERT_TRUE(v);
  EXPECT_EQ(dump_compact(*v), "[16,16.0,-3,18446744073709551615]");
}

// Folds both results into one string so that a table row can hold either. The "ok " prefix keeps a
// document from being taken for an error message.
std::string read_outcome(std::string_view text) {
  const auto r = read_json_text(text);
  return r ? "ok " + dump_compact(*r) : r.error().text();
}

TEST(ReadJsonText, SaysWhatWasWrongAndWhereReadingStopped) {
  struct Case { const char* name; std::string text; std::string outcome; };
  // Lines and columns count from 1, and column 0 means that nothing on the line was read. In the
  // "second line" row the text after the break is a blank, "b" in columns 2 to 4, a blank, and
  // then the 2 at column 6 where a colon was due. A text that ends too early reports the last
  // character read: "[1, 2" has five, so column 5. The é row would give 8 rather than 7 if bytes
  // were counted.
  const Case cases[] = {
      {"a letter", "x", "expected value at line 1 column 1"},
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"blanks only", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"column counts characters", "[\"é\", x]", "expected value at line 1 column 7"},
      {"second line", "{\"a\": 1,\n \"b\" 2}", "expected `:` at line 2 column 6"},
      {"trailing text", "{} {}", "trailing characters at line 1 column 4"},
      {"cut list", "[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"cut object", "{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"cut string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"list separator", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"object separator", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"key not a string", "{1: 2}", "key must be a string at line 1 column 2"},
      {"trailing comma", "[1,]", "trailing comma at line 1 column 4"},
      {"bad literal", "[tru]", "expected value at line 1 column 5"},
      {"leading plus", "+1", "expected value at line 1 column 1"},
      {"fraction without digits", "1.e5", "invalid number at line 1 column 3"},
      {"exponent without digits", "[1e]", "invalid number at line 1 column 4"},
      {"leading zero", "01", "trailing characters at line 1 column 2"},
      {"beyond the double range", "1e400", "number out of range at line 1 column 5"},
      {"control character", "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"bad escape", "\"\\x\"", "invalid escape at line 1 column 3"},
      {"lone high surrogate", "\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"lone low surrogate", "\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"invalid UTF-8", "[\"\xFF\"]", "invalid UTF-8 at line 1 column 3"},
      {"127 levels", nested(127), "ok " + nested(127)},
      {"128 levels", nested(128), "recursion limit exceeded at line 1 column 128"},
      {"kinds kept apart", R"([16, 16.0, -3, 18446744073709551616, 1E2, "\u00e9\ud83c\udfae\/"])",
       "ok [16,16.0,-3,1.8446744073709552e+19,100.0,\"é🎮/\"]"},
      {"duplicate key", R"({"a":1,"b":2,"a":3})", R"(ok {"a":3,"b":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome(c.text), c.outcome) << c.name;
}

// ---- the reader against the JSON library's own parser -------------------------------------

// Equal values of equal kinds all the way down (1, 1u and 1.0 differ; doubles to the bit), keys
// in the same order.
::testing::AssertionResult same_document(const Json& a, const Json& b) {
  // An empty text stands for equality. Otherwise the text itself becomes the failure message, so a
  // mismatch deep in a large document is described instead of both documents being printed.
  const std::string difference = testing::json_difference(a, b);
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << difference;
}

// parse_json_text reads the text exactly as the library's parser did, and read_json_text exactly
// as parse_json_text.
void expect_as_library(const std::string& text) {
  const auto want = testing::library_json_reading(text);
  const auto got = parse_json_text(text);
  // This has to be an ASSERT: the lines below dereference both results, which is undefined when
  // one of them is empty. In a helper it ends only this call, so a caller's loop still goes on to
  // its next text.
  ASSERT_EQ(got.has_value(), want.has_value()) << text.substr(0, 200);
  if (want) {
    EXPECT_TRUE(same_document(*got, *want)) << text.substr(0, 200);
  }
  // The comparison is with got and not with want. As got has just been matched to the library's
  // reading, agreement here ties all three together.
  const auto positioned = read_json_text(text);
  ASSERT_EQ(positioned.has_value(), got.has_value()) << text.substr(0, 200);
  if (got) {
    EXPECT_TRUE(same_document(*positioned, *got)) << text.substr(0, 200);
  }
}

using DocumentGen = testing::JsonValueGen;

TEST(ParseJsonText, ReadsWhatTheLibraryParserReads) {
  const char* const cases[] = {
      "0", "-0", "-0.0", "1", "01", "1.", ".5", "-", "+1", "1e5", "1E+05", "1e-5", "2.5e-3", "1e400", "-1e400",
      "1e-400", "5e-324", "2.2250738585072011e-308", "0.1", "9007199254740993", "9223372036854775807",
      "9223372036854775808", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "123456789012345678901234567890", "1.7976931348623157e308", "1.7976931348623159e308",
      R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\u20ac\ud83d\ude00")", R"("\u0000")", R"("\ud83d")", R"("\ude00")",
      R"("\ud83d\u0041")", R"("\uZZZZ")", R"("\x")", "\"tab\there\"", "\"é日本😀\"", "\"\xed\xa0\x80\"",
      "\"\xc0\xaf\"", "\"\xf4\x90\x80\x80\"", "\"cut", "\"\x7f\"", "true", "false", "null", "tru", "nul", "True",
      "[]", "{}", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "{\"a\":1,\"b\":2,\"a\":3}",
      " \t\r\n[ 1 , { \"k\" : [ ] } ] \n", "[1] x", "[1][2]", "\xEF\xBB\xBF[1]", "[1]\0",
      "", " ", "[", "]", "{\"a\":[1,{\"b\":null}],\"c\":\"\"}", "[1e5,1.0,1,-1,true]", "[\"NaN\",\"Infinity\"]",
      "\f[1]", "[1]\v", "[NaN]", "[-Infinity]", "null", " true ", "[1, -0, 0.5e-3, {\"k\": [\"\\n\"]}]\r\n",
      "{\"a\":{}}", "1 2", "[\"\x01\"]", "[\"\xff\"]", "[\"a\" \"b\"]", "{\"a\":1 \"b\":2}",
  };
  for (const char* c : cases) expect_as_library(c);
  // The length is given because a conversion from a plain literal stops at the first zero byte.
  // These 7 bytes hold a raw zero inside a string, and the next call's 10 bytes hold one after a
  // complete object.
  expect_as_library(std::string("[1,\"\0\"]", 7));
  expect_as_library(std::string("{\"a\":1}\0{]", 10));
  // Two depths on each side of the step from 127 to 128, once with arrays and once with objects,
  // so that both kinds of container are counted alike.
  for (int levels : {126, 127, 128, 129}) {
    expect_as_library(nested(levels));
    std::string objects;
    for (int i = 0; i < levels; ++i) objects += "{\"k\":";
    // The innermost value is the number 1, which adds no level: the depth is the number of opening
    // braces.
    expect_as_library(objects + "1" + std::string(static_cast<std::size_t>(levels), '}'));
  }
  expect_as_library("[\"" + std::string(300, '[') + "\"]");
  // Generated documents in several layouts, the real sensor trees and a capture text.
  DocumentGen g(11);
  for (int i = 0; i < 300; ++i) {
    const Json v = g.value(4);
    expect_as_library(dump_compact(v));
    expect_as_library(v.dump(2));
    expect_as_library(v.dump(-1, ' ', /*ensure_ascii=*/true));
  }
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(TERVALUNE_LHM_FIXTURES))) {
    // Other files may lie in the folder; only the JSON ones are compared.
    if (entry.path().extension() != ".json") continue;
    const auto text = read_file_bytes(entry.path());
    ASSERT_TRUE(text) << entry.path();
    expect_as_library(*text);
  }
  expect_as_library(g.capture_text(20000));
  // Plain decimals around the exact-division limits: up to 17 significant digits, up to 25
  // after the point, leading zeros on either side, both signs; every value to the bit.
  std::mt19937_64 rng(13);
  std::string list = "[";
  for (int i = 0; i < 20000; ++i) {
    const int whole = static_cast<int>(rng() % 8), fraction = 1 + static_cast<int>(rng() % 25);
    std::string n = rng() % 2 ? "-" : "";
    if (whole == 0 || rng() % 4 == 0) n += '0';
    for (int k = 0; k < whole && n.size() < 18; ++k) n += static_cast<char>((k == 0 ? '1' : '0') + rng() % (k == 0 ? 9 : 10));
    n += '.';
    const int zeros = rng() % 3 == 0 ? static_cast<int>(rng() % 20) : 0;
    for (int k = 0; k < fraction; ++k) n += k < zeros ? '0' : static_cast<char>('0' + rng() % 10);
    list += (i ? "," : "") + n;
  }
  expect_as_library(list + "]");
}

TEST(ParseJsonText, DamagedTextsAreRefusedAsTheLibraryParserRefusesThem) {
  DocumentGen g(12);
  // Mostly bytes that mean something in JSON, so an edit tends to leave a text that is nearly
  // valid. The control byte and the two halves of a two-byte character break strings and UTF-8.
  static const char kBytes[] = "{}[]\",:.-+eE0123456789 \\u/tfnrl\x01\xc3\xa9";
  // One capture text and nineteen indented documents. Edits are made to a copy, so the seeds stay
  // whole over all the rounds.
  std::vector<std::string> seeds = {g.capture_text(20)};
  while (seeds.size() < 20) seeds.push_back(g.value(3).dump(1));
  for (int round = 0; round < 4000; ++round) {
    std::string text = seeds[g.below(seeds.size())];
    if (text.empty()) continue;
    for (auto edits = 1 + g.below(3); edits > 0; --edits) {
      // The position is drawn again for each edit because the previous one may have changed the
      // length.
      const std::size_t at = g.below(text.size());
      switch (g.below(3)) {
        // The size of the array includes the terminating zero, and the minus one keeps it out of
        // the draw.
        case 0: text[at] = kBytes[g.below(sizeof kBytes - 1)]; break;
        // erase stops at the end of the text, so a count that reaches past it is harmless.
        case 1: text.erase(at, 1 + g.below(3)); break;
        default: text.insert(at, 1, kBytes[g.below(sizeof kBytes - 1)]); break;
      }
      // With nothing left there is no position to draw. The empty text still goes to the
      // comparison below.
      if (text.empty()) break;
    }
    expect_as_library(text);
  }
}

TEST(DumpCompact, WritesNonAsciiAsUtf8) {
  Json v = {{"msg", "token inválido"}, {"n", 1}};
  EXPECT_EQ(dump_compact(v), "{\"msg\":\"token inválido\",\"n\":1}");
}

// The compact writer gives the library writer's bytes for any document: floats of every
// magnitude (and the non-finite ones, written as null), integers at their limits, keys and
// strings that need escaping, broken UTF-8 (replaced), deep and empty containers, and float lists
// long enough to reuse the remembered texts (including values that share a table slot).
TEST(DumpCompact, SameBytesAsTheLibraryWriter) {
  std::mt19937_64 rng(7);
  // The shift leaves 53 random bits, and the divisor is 2^53, so the result lies in [0, 1) and is
  // exact in a double.
  auto unit = [&] { return static_cast<double>(rng() >> 11) / 9007199254740992.0; };
  // Used both as values and as keys, so escaping and the replacement of broken UTF-8 are tried in
  // both places.
  const std::string odd_texts[] = {"", "plain", "tab\there", "quote\"in", "back\\slash", "\x01\x1f\x7f",
                                   "ñandú €", "\xff\xfe broken", "\xc3", "emoji 😀", "/slash", "{\"k\":1}"};
  std::function<Json(int)> gen = [&](int depth) -> Json {
    // At depth 0 only the six scalar cases can be drawn, which is what ends the recursion.
    switch (rng() % (depth > 0 ? 9 : 6)) {
      case 0: return nullptr;
      case 1: return rng() % 2 == 0;
      case 2: {
        const std::int64_t picks[] = {0, -1, 1, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max(), static_cast<std::int64_t>(rng())};
        return picks[rng() % 6];
      }
      case 3: return rng() % 3 == 0 ? Json(std::numeric_limits<std::uint64_t>::max()) : Json(rng());
      case 4: {
        // All sixteen candidates are built on each call, so the same amount of randomness is used
        // whichever one is picked. The random bit pattern can be any double, NaN included; the
        // last entry spreads values over the powers 10^-20 to 10^19.
        const double picks[] = {0.0, -0.0, 1.0, 16.0, 1e15, 1e16, 1e-5, 1e-4, 123456789.125, 5e-324,
                                std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), std::nan(""), std::bit_cast<double>(rng()),
                                (unit() - 0.5) * std::pow(10.0, static_cast<double>(rng() % 40) - 20)};
        return picks[rng() % 16];
      }
      case 5: return odd_texts[rng() % std::size(odd_texts)];
      case 6: {
        Json list = Json::array();
        for (std::size_t n = rng() % 5; n > 0; --n) list.push_back(gen(depth - 1));
        return list;
      }
      case 7: {
        Json obj = Json::object();
        // A key drawn twice overwrites its earlier value, so an object can end up with fewer
        // members than n.
        for (std::size_t n = rng() % 5; n > 0; --n) obj[odd_texts[rng() % std::size(odd_texts)]] = gen(depth - 1);
        return obj;
      }
      default: {
        Json frames = Json::array();
        // Rounding to thousandths between 4 and 7 leaves at most 3001 different values, so a list
        // of 3000 repeats many of them.
        for (int i = 0; i < 3000; ++i) frames.push_back(std::round((4 + 3 * unit()) * 1000) / 1000);
        // Adding 4096 to the bit pattern moves 4.5 up by 4096 steps of 2^-50, about 3.6e-12. The
        // plain 4.5 that follows must get its own text and not the one remembered for its
        // neighbour.
        frames.push_back(std::bit_cast<double>(std::bit_cast<std::uint64_t>(4.5) + 4096));
        frames.push_back(4.5);
        return frames;
      }
    }
  };
  for (int i = 0; i < 400; ++i) {
    const Json v = gen(5);
    // The library's default is to throw on broken UTF-8, which odd_texts contains; with replace
    // both writers have to produce the same substitute.
    const std::string got = dump_compact(v), want = v.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The form of mismatch with four iterators stops at the end of the shorter text, so at is
    // valid for both even when one is a prefix of the other.
    const auto at = static_cast<std::size_t>(std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
    ASSERT_TRUE(got == want) << "document " << i << " differs at byte " << at << ": " << got.substr(at > 40 ? at - 40 : 0, 80)
                         << " / " << want.substr(at > 40 ? at - 40 : 0, 80);
  }
}

TEST(ReleaseJson, EmptiesNestedDocumentsToNull) {
  // The deepest document that the reader accepts.
  auto doc = parse_json_text(std::string(127, '[') + std::string(127, ']'));
  ASSERT_TRUE(doc);
  release_json(*doc);
  EXPECT_TRUE(doc->is_null());
  Json capture = {{"ft", Json(std::vector<double>(100000, 4.5))}, {"sensors", {{{"cpu", {{"t", 1}}}}}}, {"id", "x"}};
  // Copying a Json value copies everything below it, so kept has to survive the release of the
  // document it was taken from.
  const Json kept = capture["sensors"];
  release_json(capture);
  EXPECT_TRUE(capture.is_null());
  EXPECT_EQ(kept.dump(), R"([{"cpu":{"t":1}}])");
}

TEST(JsonTruthy, FollowsPythonTruth) {
  struct Case { Json v; bool truthy; bool nonzero; };
  // The two predicates part on whatever is not a number: true and "0" are truthy, yet neither
  // counts as nonzero. Containers go by their size, so [0] is truthy although its element is not.
  const Case cases[] = {
      {nullptr, false, false},   {true, true, false},        {false, false, false},
      {0, false, false},         {0.0, false, false},        {-0.0, false, false},
      {1, true, true},           {0.5, true, true},          {"", false, false},
      {"0", true, false},        {"1", true, false},         {Json::array(), false, false},
      {Json::array({0}), true, false}, {Json::object(), false, false}, {Json{{"a", 0}}, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_truthy(c.v), c.truthy) << c.v.dump();
    EXPECT_EQ(json_is_nonzero(c.v), c.nonzero) << c.v.dump();
  }
}

TEST(JsonValuePyText, WritesValuesAsUserTextsShowThem) {
  struct Case { Json v; const char* text; };
  // Strings appear without quotes and containers as compact JSON. Floats never take an exponent
  // here: 1e-7 is written out in full. A whole float keeps its ".0" at 123456789012345.0 but has
  // lost it at 1e16.
  const Case cases[] = {
      {nullptr, "None"},
      {true, "True"},
      {false, "False"},
      {3, "3"},
      {-7, "-7"},
      {18446744073709551615ULL, "18446744073709551615"},
      {3.0, "3.0"},
      {-0.0, "-0.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1e20, "100000000000000000000"},
      {1e16, "10000000000000000"},
      {123456789012345.0, "123456789012345.0"},
      {"texto é", "texto é"},
      {Json::array({1, 2}), "[1,2]"},
      {Json{{"a", "b"}}, "{\"a\":\"b\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_value_py_text(c.v), c.text) << c.v.dump();
}

TEST(TypedReads, FallBackOnMissingOrOtherType) {
  Json o = {{"s", "x"}, {"b", true}, {"n", 2.5}, {"i", 7}, {"u", 18446744073709551615ULL}};
  EXPECT_EQ(json_str(o, "s"), "x");
  EXPECT_EQ(json_str(o, "b", "def"), "def");
  EXPECT_TRUE(json_bool(o, "b"));
  EXPECT_TRUE(json_bool(o, "i", true));
  EXPECT_EQ(json_num(o, "n"), 2.5);
  // An integer is accepted where a float is asked for, but not the other way round: 2.5 read as an
  // integer gives the fallback.
  EXPECT_EQ(json_num(o, "i"), 7.0);
  EXPECT_EQ(json_int(o, "i"), 7);
  EXPECT_EQ(json_int(o, "n", -1), -1);
  // 2^64 - 1 lies beyond the signed 64-bit range, so the fallback comes back and not a wrapped
  // negative number.
  EXPECT_EQ(json_int(o, "u", -1), -1);
  // A container that is not an object counts as one without the key.
  EXPECT_EQ(json_int(Json::array(), "i", 5), 5);
}

TEST(JsonTree, DuplicateKeyAndFlattenOrder) {
  auto r = parse_json_document(R"({"a":1,"a":2,"list":[{"x":1},{"y":[{"z":0}]}]})");
  ASSERT_TRUE(r.tree) << r.error;
  const auto& root = std::get<JsonTree::Object>(r.tree->node);
  // Two entries and not three: the second "a" replaced the first.
  ASSERT_EQ(root.entries.size(), 2u);
  EXPECT_EQ(tree_to_json(*r.tree->find("a")), Json(2));
  std::vector<const JsonTree*> objects;
  // Objects are listed from the outside in and in text order: the root, {"x"}, the object holding
  // "y", then the one inside it. Arrays and leaves are passed through without being listed. The
  // pointers lead into r.tree, so they are good only as long as it lives.
  tree_flatten(*r.tree, objects);
  ASSERT_EQ(objects.size(), 4u);
  EXPECT_EQ(objects[0], &*r.tree);
  EXPECT_TRUE(objects[1]->find("x"));
  EXPECT_TRUE(objects[2]->find("y"));
  EXPECT_TRUE(objects[3]->find("z"));
  EXPECT_EQ(dump_compact(tree_to_json(*r.tree)), R"({"a":2,"list":[{"x":1},{"y":[{"z":0}]}]})");
}

// A vendor's answer is read as every other text: a byte-order mark, or a zero byte with more after
// it, refuses it as they refuse a state file, and the error is read_json_text's.
TEST(JsonTree, ReadsExactlyWhatParseJsonTextReads) {
  struct Case { const char* name; std::string text; const char* error; };
  // The object {"a":1} takes seven characters, so the zero byte is the eighth, where the trailing
  // text is reported.
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", "expected value at line 1 column 1"},
      {"zero byte and more after the value", std::string("{\"a\":1}\0{]", 10), "trailing characters at line 1 column 8"},
      {"128 levels", nested(128), "recursion limit exceeded at line 1 column 128"},
      {"cut list", "[1,", "EOF while parsing a value at line 1 column 3"},
  };
  for (const auto& c : cases) {
    const auto r = parse_json_document(c.text);
    EXPECT_FALSE(r.tree) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

TEST(JsonTree, InsertIntoLeafChangesNothingAndErrorsAreReported) {
  JsonTree leaf{JsonTree::Leaf{Json(1)}};
  // A leaf has no place for a key, so the call leaves it as it was and reports nothing.
  tree_insert(leaf, "k", JsonTree{JsonTree::Leaf{Json(2)}});
  EXPECT_EQ(tree_to_json(leaf), Json(1));
  EXPECT_FALSE(parse_json_document("[1,").tree);
  EXPECT_FALSE(parse_json_document("[1,").error.empty());
  EXPECT_FALSE(parse_json_document(nested(128)).tree);
  EXPECT_TRUE(parse_json_document(nested(127)).tree);
}

// The identifier is a text of 32 lowercase hex digits, 128 bits. Uniqueness is tested on 200 draws
// from one run.
TEST(RandomU64, IsThirtyTwoHexDigitsAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string t = random_u64();
    ASSERT_EQ(t.size(), 32u);
    for (char c : t) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << t;
    EXPECT_TRUE(seen.insert(t).second);
  }
}

TEST(SipHash13, DependsOnKeysAndEveryByte) {
  // Fifteen bytes are one full 8-byte word and a tail of seven, so the message goes through both
  // ways of taking in data. Cutting it to 14 changes the tail and the length.
  const std::uint8_t msg[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  const auto h = siphash13(1, 2, msg, sizeof msg);
  EXPECT_NE(h, siphash13(2, 2, msg, sizeof msg));
  EXPECT_NE(h, siphash13(1, 2, msg, 14));
  EXPECT_EQ(h, siphash13(1, 2, msg, sizeof msg));
}

TEST(SipHash13, MatchesPythonsBytesHash) {
  // Python hashes bytes with SipHash-1-3; PYTHONHASHSEED=0 makes both keys zero.
  auto out = testing::run_python(
      "for n in range(0, 40, 3): print(hash(bytes(range(n))) & 0xFFFFFFFFFFFFFFFF)\n");
  if (!out) GTEST_SKIP() << "python3 not available";
  std::istringstream lines(*out);
  std::uint8_t msg[40];
  for (int i = 0; i < 40; ++i) msg[i] = static_cast<std::uint8_t>(i);
  for (int n = 0; n < 40; n += 3) {
    unsigned long long expected = 0;
    // Read before the skip below, so that each line stays paired with its length.
    lines >> expected;
    if (n == 0) continue;  // Python gives the empty bytes hash 0 without hashing
    auto h = siphash13(0, 0, msg, n);
    // The value with all bits set is -1 as a signed number; Python puts -2 in its place, which is
    // one less.
    if (h == ~0ULL) h = ~0ULL - 1;  // Python never returns -1
    EXPECT_EQ(h, expected) << n;
  }
}

// Zero is not "below an hour": the predicate holds from 1 to 3599 only.
TEST(PowerValueTests, Bounds) {
  EXPECT_TRUE(power_value_is_zero(0));
  EXPECT_FALSE(power_value_is_zero(1));
  EXPECT_TRUE(power_value_is_nonzero(2));
  EXPECT_FALSE(power_value_below_hour(0));
  EXPECT_TRUE(power_value_below_hour(1));
  EXPECT_TRUE(power_value_below_hour(3599));
  EXPECT_FALSE(power_value_below_hour(3600));
}

}  // namespace
}  // namespace norvane
