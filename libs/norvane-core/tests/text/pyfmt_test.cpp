/*
 * Checks the text, number and compression routines that have to agree with Python or with a
 * compression library. Fixed examples pin each routine down, including the places where it differs
 * from Python on purpose. Larger tests then send generated values through python_json, which runs
 * a Python program on them and returns its answer as JSON. The gzip tests go from the match finder
 * and the code lengths to whole files, read back by this decoder, by zlib and by Python.
 * SKIP_WITHOUT_ORACLE starts the tests that need such a reference.
 */
#include "norvane-core/text/pyfmt.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <filesystem>
#include <map>
#include <random>

#include "norvane-core/coders/crc32.h"
#include "deflate_streams.h"
#include "json_samples.h"
#include "test_support.h"
#include "zlib_reference.h"

#ifndef _WIN32
#include <openssl/evp.h>
#include <zlib.h>
#endif

namespace norvane {
namespace TVN_TEST_NS {

using norvane::testing::ScratchDir;

#ifdef _WIN32
// GTEST_SKIP returns from the test at once, so the macro has to come before any work that needs
// the reference.
#define SKIP_WITHOUT_ORACLE() GTEST_SKIP() << "reference implementations are checked on Linux"
#else
// An expression without effect, so the same line with its semicolon compiles on both kinds of
// platform.
#define SKIP_WITHOUT_ORACLE() (void)0
#endif

// Runs a python3 program that finds the test's data in INPUT (and the scratch folder in FOLDER)
// and prints one JSON document, which is returned.
std::optional<Json> python_json(const std::string& body, const Json& input = nullptr,
                                const std::string& folder = "") {
  // The folder object lives until the function returns, so the input file is still in place while
  // Python reads it.
  ScratchDir dir;
  const auto input_file = dir.path() / "input.json";
  norvane::testing::write_file(input_file, norvane::dump_compact(input));
  // Paths go in through dump_compact, which quotes them and escapes backslashes; the result is a
  // valid Python string literal as well as JSON. The imports serve all the programs here, so a
  // body can begin with its own work.
  const std::string program = "import json, sys, struct, re, gzip, zlib, random, statistics, subprocess, os\n"
                              "INPUT = json.load(open(" + norvane::dump_compact(input_file.string()) +
                              ", encoding='utf-8'))\n"
                              "FOLDER = " + norvane::dump_compact(folder) + "\n" + body;
  auto out = norvane::testing::run_python(program);
  if (!out) return std::nullopt;
  // An empty result means that Python could not be run or that its output was not one JSON
  // document. Callers assert on the result, so either case fails the test.
  return norvane::parse_json_text(*out);
}

// The defaults are the separators of Python's json.dumps.
std::string dumps(const Json& v, std::string_view item = ", ", std::string_view key = ": ") {
  return py_json_dumps(v, item, key);
}

// ---- generated values ----------------------------------------------------------------------

using Gen = norvane::testing::JsonValueGen;

// The seed alone decides the list, so a failing index names the same value on each run.
Json generated_values(std::uint64_t seed, int count) {
  Gen g(seed);
  Json values = Json::array();
  for (int i = 0; i < count; ++i) values.push_back(g.value(4));
  return values;
}

// ---- py_float_repr -------------------------------------------------------------------------

TEST(PyFloatRepr, Examples) {
  // The notation changes at 1e16 and below 0.0001, and exponents have at least two digits: 1e15 is
  // written out with ".0", 0.00001 becomes 1e-05.
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},           {1.0, "1.0"},
      {1e15, "1000000000000000.0"}, {1e16, "1e+16"},
      {0.0001, "0.0001"},     {0.00001, "1e-05"},
      {123456789.5, "123456789.5"}, {-0.0, "-0.0"},
      {2.5e-300, "2.5e-300"}, {1e100, "1e+100"},
      {1.5e-7, "1.5e-07"},    {0.0, "0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(py_float_repr(x), want) << want;
}

TEST(PyFloatRepr, MatchesPythonReprOverBitPatterns) {
  SKIP_WITHOUT_ORACLE();
  Gen g(20240601);
  std::vector<double> xs;
  for (int i = 0; i < 40000; ++i) xs.push_back(g.finite_double());
  // The edges of the positional range and the extremes.
  for (double base : {1e16, 1e-4, 1e15, 1e-5, 9999999999999998.0, 5e-324, 2.2250738585072014e-308,
                      1.7976931348623157e308, 0.1, 0.3, 2.0 / 3.0}) {
    // Each edge is tried with both of its neighbours, because a wrong comparison at a threshold
    // shows only one step away from it. The upper neighbour of the largest double is infinity,
    // which repr writes as "inf".
    xs.push_back(base);
    xs.push_back(std::nextafter(base, 0.0));
    xs.push_back(std::nextafter(base, INFINITY));
    xs.push_back(-base);
  }
  Json bits = Json::array();
  // The doubles travel as 64-bit integers. Sent as decimal text they would depend on a float
  // writer and a parser being right before the comparison began.
  for (double x : xs) bits.push_back(std::bit_cast<std::uint64_t>(x));
  auto want = python_json(
      "print(json.dumps([repr(struct.unpack('<d', b.to_bytes(8, 'little'))[0]) for b in INPUT]))", bits);
  ASSERT_TRUE(want && want->size() == xs.size());
  size_t wrong = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    // The counter goes up only on a mismatch, and the first nine are printed, so one systematic
    // error does not fill the log with 40000 messages.
    if (py_float_repr(xs[i]) != (*want)[i].get<std::string>() && ++wrong < 10)
      ADD_FAILURE() << py_float_repr(xs[i]) << " vs " << (*want)[i];
  }
  EXPECT_EQ(wrong, 0u);
}

// ---- py_json_dumps, py_json_str ------------------------------------------------------------

TEST(PyJsonDumps, SeparatorsAndNonAsciiKept) {
  Json v = Json::object();
  v["a"] = Json::array({1, 2.5, "ñ"});
  EXPECT_EQ(dumps(v), "{\"a\": [1, 2.5, \"ñ\"]}");
  EXPECT_EQ(dumps(v, ",", ":"), "{\"a\":[1,2.5,\"ñ\"]}");
  EXPECT_EQ(dumps(Json::array()), "[]");
  EXPECT_EQ(dumps(Json::object()), "{}");
  EXPECT_EQ(dumps(Json::array({Json::array(), Json::object(), nullptr, true, false})),
            "[[], {}, null, true, false]");
  EXPECT_EQ(dumps(Json(18446744073709551615ULL)), "18446744073709551615");
  // The smallest 64-bit integer has to be computed, since 9223372036854775808 without its sign
  // does not fit a long long literal.
  EXPECT_EQ(dumps(Json(-9223372036854775807LL - 1)), "-9223372036854775808");
  EXPECT_EQ(dumps(Json(16.0)), "16.0");
  EXPECT_EQ(dumps(Json(16)), "16");
}

TEST(PyJsonStr, Escapes) {
  // Only the quote, the backslash and the control characters below 0x20 are escaped. The slash,
  // 0x7f and U+2028 stay as they are. The row with a zero byte gives its length, or the text would
  // end at "a".
  const std::pair<std::string, std::string> cases[] = {
      {"\t", "\"\\t\""},
      {"\x1f", "\"\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"\"\\/\b\f\n\r", "\"\\\"\\\\/\\b\\f\\n\\r\""},
      {"é😀\xe2\x80\xa8", "\"é😀\xe2\x80\xa8\""},
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    py_json_str(in, out);
    EXPECT_EQ(out, want);
  }
}

TEST(PyJsonDumps, MatchesPythonOnGeneratedValues) {
  SKIP_WITHOUT_ORACLE();
  // The same values are written twice, with blanks after the separators and without, so a
  // separator fixed somewhere in the nesting would show.
  const Json values = generated_values(77, 1500);
  auto want = python_json(
      "print(json.dumps([[json.dumps(v, separators=(', ', ': '), ensure_ascii=False),\n"
      "                   json.dumps(v, separators=(',', ':'), ensure_ascii=False)] for v in INPUT]))",
      values);
  ASSERT_TRUE(want && want->size() == values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(dumps(values[i]), (*want)[i][0].get<std::string>()) << i;
    ASSERT_EQ(dumps(values[i], ",", ":"), (*want)[i][1].get<std::string>()) << i;
  }
}

// ---- py_json_loads -------------------------------------------------------------------------

TEST(PyJsonLoads, BareNonFiniteTokensReadAsNull) {
  // The quoted "NaN" has to survive, so the reader must know when it is inside a string. The last
  // element holds an escaped quote: taking that quote for the end of the string would turn the
  // following NaN into null.
  auto v = py_json_loads(R"([NaN, "NaN", -Infinity, Infinity, "a\"NaN"])");
  ASSERT_TRUE(v);
  EXPECT_EQ(dumps(*v), R"([null, "NaN", null, null, "a\"NaN"])");
  EXPECT_FALSE(py_json_loads("[1, 2"));
  EXPECT_FALSE(py_json_loads("[1] x"));
  // Accepting the bare tokens does not loosen the rest: text after the value is refused here just
  // as in the line above.
  EXPECT_FALSE(py_json_loads("[NaN] x"));
  EXPECT_FALSE(py_json_loads("[\"\xff\"]"));
  EXPECT_FALSE(py_json_loads("\xEF\xBB\xBF[1]"));
  EXPECT_TRUE(py_json_loads("[1] \r\n\t"));
}

TEST(PyJsonLoads, KeepsNumberKindsAndFirstKeyPosition) {
  auto v = py_json_loads(R"({"a": 1, "b": 1.0, "a": 2, "c": -5, "d": 1e+16})");
  ASSERT_TRUE(v);
  // The 1e+16 has to stay a float; as an integer it would be written 10000000000000000.
  EXPECT_EQ(dumps(*v), R"({"a": 2, "b": 1.0, "c": -5, "d": 1e+16})");
  EXPECT_TRUE((*v)["a"].is_number_integer());
  EXPECT_TRUE((*v)["b"].is_number_float());
}

TEST(PyJsonLoads, NestingLimit) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(py_json_loads(nested(127)));
  EXPECT_FALSE(py_json_loads(nested(128)));
  // The bare token sends the text past plain JSON, and the depth limit must hold there too. With
  // the outer list this one has 129 levels.
  EXPECT_FALSE(py_json_loads("[NaN," + nested(128) + "]"));
  // Brackets inside strings do not count.
  EXPECT_TRUE(py_json_loads("[\"" + std::string(300, '[') + "\"]"));
}

TEST(PyJsonLoads, ReadsBackWhatTheWriterWrote) {
  Gen g(5);
  for (int i = 0; i < 300; ++i) {
    const Json v = g.value(4);
    const std::string text = dumps(v);
    auto back = py_json_loads(text);
    ASSERT_TRUE(back) << text;
    // Comparing texts rather than values also catches a changed key order or an integer that came
    // back as a float.
    EXPECT_EQ(dumps(*back), text);
  }
}

// ---- py_builtin_str, py_repr_seq, py_str ---------------------------------------------------

TEST(PyBuiltinStr, Examples) {
  EXPECT_EQ(py_builtin_str(Json::array({"a", 1.0, nullptr})), "['a', 1.0, None]");
  Json o = Json::object();
  o["k"] = "it's";
  o["b\\"] = "back\\slash";
  EXPECT_EQ(py_builtin_str(o), R"({'k': 'it\'s', 'b\': 'back\\slash'})");
  // A string at the top level is returned bare; quotes appear only inside a container.
  EXPECT_EQ(py_builtin_str("plain 'text'"), "plain 'text'");
  EXPECT_EQ(py_builtin_str(true), "True");
  EXPECT_EQ(py_builtin_str(nullptr), "None");
  EXPECT_EQ(py_builtin_str(1e16), "1e+16");
  EXPECT_EQ(py_builtin_str(Json::array()), "[]");
  EXPECT_EQ(py_builtin_str(Json::object()), "{}");
  EXPECT_EQ(py_repr_seq(Json(7)), "7");
}

TEST(PyBuiltinStr, MatchesPythonStrForPlainTexts) {
  SKIP_WITHOUT_ORACLE();
  // Python's repr escapes quotes and unprintable characters its own way; the texts here are the
  // ones where both agree (the differences are pinned in Examples).
  Gen g(99);
  // No quotes, backslashes or unprintable characters, the ones that the two sides escape
  // differently.
  static const char* const kSafe[] = {"a", "B", "9", " ", "é", "ñ", "€", "😀", "-", "_", "."};
  // A std::function, because the lambda has to call itself for nested values.
  std::function<Json(int)> value = [&](int depth) -> Json {
    auto text = [&] {
      std::string s;
      for (auto n = g.below(6); n > 0; --n) s += kSafe[g.below(std::size(kSafe))];
      return s;
    };
    // Without depth left the draw covers scalars only, so the nesting ends. Floats own two of the
    // numbers and so come up twice as often.
    switch (g.below(depth > 0 ? 8 : 6)) {
      case 0: return nullptr;
      case 1: return g.below(2) == 1;
      case 2: return static_cast<long long>(g.rng());
      case 3:
      case 4: return g.finite_double();
      case 5: return text();
      case 6: {
        Json a = Json::array();
        for (auto n = g.below(4); n > 0; --n) a.push_back(value(depth - 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (auto n = g.below(4); n > 0; --n) o[text()] = value(depth - 1);
        return o;
      }
    }
  };
  Json values = Json::array();
  for (int i = 0; i < 800; ++i) values.push_back(value(3));
  auto want = python_json("print(json.dumps([str(v) for v in INPUT]))", values);
  ASSERT_TRUE(want && want->size() == values.size());
  for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(py_builtin_str(values[i]), (*want)[i]) << i;
}

TEST(PyStr, Examples) {
  // Unlike py_builtin_str, a large or small float is written without an exponent and a container
  // as compact JSON: 1e16 gives 10000000000000000 and a list comes out as [1,"x"].
  const std::pair<Json, const char*> cases[] = {
      {3.0, "3.0"},
      {-2.0, "-2.0"},
      {-0.0, "-0.0"},
      {1e16, "10000000000000000"},
      {2.5, "2.5"},
      {0.00001, "0.00001"},
      {1e22, "10000000000000000000000"},
      {true, "True"},
      {nullptr, "None"},
      {42, "42"},
      {"x y", "x y"},
      {Json::array({1, "x"}), "[1,\"x\"]"},
      {Json::object({{"a", 1.5}}), "{\"a\":1.5}"},
  };
  for (const auto& [v, want] : cases) {
    EXPECT_EQ(py_str(v), want);
    // For these values the plain variant gives the same text, so each row checks both functions.
    EXPECT_EQ(py_str_plain(v), want);
  }
}

// ---- py_json_escape, py_json_pretty --------------------------------------------------------

TEST(PyJsonEscape, AsciiOnly) {
  std::string out;
  // This escape leaves only ASCII, and 0x7f is escaped too, which py_json_str does not do. U+1F600
  // is above the 16-bit range and becomes a pair: subtracting 0x10000 leaves 0xF600, whose upper
  // ten bits give d83d and lower ten de00.
  py_json_escape("\x7f|é|😀|\t|\x01", out);
  EXPECT_EQ(out, R"("\u007f|\u00e9|\ud83d\ude00|\t|\u0001")");
}

TEST(PyJsonPretty, Layout) {
  Json v = Json::object();
  v["e"] = Json::object();
  v["l"] = Json::array({1, Json::array({2.0, 1e16, 1.5e-5})});
  std::string out;
  py_json_pretty(v, 0, out);
  // One blank for each level, and an empty container stays on one line. Exponents are bare: 1e16
  // without a plus, 1.5e-5 without a padding zero.
  EXPECT_EQ(out, "{\n \"e\": {},\n \"l\": [\n  1,\n  [\n   2.0,\n   1e16,\n   1.5e-5\n  ]\n ]\n}");
  out.clear();
  // The starting level indents the elements and the closing bracket but not the opening one, which
  // goes wherever the caller already is: three blanks before the 1, two before the bracket.
  py_json_pretty(Json::array({1}), 2, out);
  EXPECT_EQ(out, "[\n   1\n  ]");
}

TEST(PyJsonPretty, MatchesPythonIndentOne) {
  SKIP_WITHOUT_ORACLE();
  const Json values = generated_values(4242, 800);
  // Python writes exponents as e+16 / e-05; these texts write e16 / e-5.
  auto want = python_json(
      "class PlainExponent:\n"
      "    def __repr__(x):\n"
      "        return re.sub(r'e([+-])0*(\\d)', lambda m: 'e' + ('-' if m.group(1) == '-' else '') + m.group(2),\n"
      "                      float.__repr__(x))\n"
      "json.encoder.float = PlainExponent\n"
      "print(json.dumps([json.dumps(v, indent=1) for v in INPUT]))",
      values);
  ASSERT_TRUE(want && want->size() == values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    std::string out;
    py_json_pretty(values[i], 0, out);
    ASSERT_EQ(out, (*want)[i].get<std::string>()) << i;
  }
}

// ---- numbers -------------------------------------------------------------------------------

TEST(Pstdev, TextbookExample) {
  // The mean is 5 and the squared distances add up to 32. Divided by all 8 values that is 4, and
  // its root is 2; dividing by 7 would be the sample deviation.
  const std::vector<double> xs = {2, 4, 4, 4, 5, 5, 7, 9};
  EXPECT_EQ(pstdev(xs), 2.0);
  EXPECT_EQ(pstdev(std::vector<double>{3.5}), 0.0);
}

TEST(Pstdev, AgreesWithPythonStatistics) {
  SKIP_WITHOUT_ORACLE();
  Gen g(11);
  Json lists = Json::array();
  for (int i = 0; i < 200; ++i) {
    Json l = Json::array();
    const double centre = static_cast<double>(g.below(200)), spread = 0.01 + static_cast<double>(g.below(50));
    for (auto n = 1 + g.below(300); n > 0; --n)
      l.push_back(centre + spread * std::ldexp(static_cast<double>(g.below(1 << 20)), -20));
    // Up to 300 values lie between the centre and the centre plus the spread, in steps of 2^-20 of
    // the spread.
    lists.push_back(l);
  }
  auto want = python_json("print(json.dumps([statistics.pstdev(l) for l in INPUT]))", lists);
  ASSERT_TRUE(want && want->size() == lists.size());
  for (size_t i = 0; i < lists.size(); ++i) {
    const auto xs = lists[i].get<std::vector<double>>();
    const double w = (*want)[i].get<double>();
    // The tolerance is relative for deviations above 1 and absolute below, so a deviation near
    // zero is not held to an error it cannot meet.
    EXPECT_NEAR(pstdev(xs), w, 1e-12 * std::max(1.0, w)) << i;
  }
}

TEST(CompensatedSum, KeepsWhatPlainSummingLoses) {
  // Next to 1e100 the 1.0 is far below the last digit, so a plain sum gives 0. In the line below,
  // plain adding from the left gives 0.6000000000000001.
  EXPECT_EQ(compensated_sum(std::vector<double>{1e100, 1.0, -1e100}), 1.0);
  EXPECT_EQ(compensated_sum(std::vector<double>{0.1, 0.2, 0.3}), 0.6);
  EXPECT_EQ(compensated_mean(std::vector<double>{1, 2, 3, 4}), 2.5);
  EXPECT_EQ(compensated_sum(std::vector<double>{}), 0.0);
}

TEST(JsonMedianValue, Cases) {
  const Json three = Json::array({3, 1, 2});
  // With an odd count the middle element itself is returned, so an integer stays an integer; an
  // even count gives a mean, which is a float. The function takes a view of the array, and the
  // Json that owns it has to stay alive during the call.
  const Json m = json_median_value(three.get_ref<const Json::array_t&>());
  EXPECT_TRUE(m.is_number_integer());
  EXPECT_EQ(m, 2);
  const Json two = Json::array({1, 2});
  EXPECT_EQ(dumps(json_median_value(two.get_ref<const Json::array_t&>())), "1.5");
  EXPECT_TRUE(json_median_value(std::span<const Json>()).is_null());
  // Non-numbers count as 0 and equal values keep their order.
  const Json text_first = Json::array({"x", 0, -1, 9, 5});
  EXPECT_EQ(json_median_value(text_first.get_ref<const Json::array_t&>()), 0);
  const Json zero_first = Json::array({0, "x", -1, 9, 5});
  EXPECT_EQ(json_median_value(zero_first.get_ref<const Json::array_t&>()), "x");
  const Json even = Json::array({1.5, 2});
  EXPECT_EQ(dumps(json_median_value(even.get_ref<const Json::array_t&>())), "1.75");
}

TEST(LeadingInt, Texts) {
  // Blanks before the digits are skipped, the no-break space included, and whatever follows the
  // digits is ignored. A sign is not accepted. One more than the largest signed 64-bit value gives
  // nothing rather than a wrapped number.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {" 8 hilos (recomendado)", 8}, {"6", 6},       {"\t12x", 12},  {"hilos 8", std::nullopt},
      {"-4", std::nullopt},          {"", std::nullopt}, {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt}, {"\u00A07", 7},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_leading_int(text), want) << text;
}

TEST(PyLooseEq, Cases) {
  struct Case {
    const char* name;
    Json a, b;
    bool equal;
  };
  // Two kinds of number are compared as doubles only at the top level: 2^53 + 1 rounds to 2^53 and
  // so equals that float, while the two integers differ. The two largest unsigned values both
  // round to 2^64 and count as equal. Inside lists and objects 1 and 1.0 are different, and the
  // order of keys does not matter.
  const Case cases[] = {
      {"int and float", 1, 1.0, true},
      {"lists keep kinds apart", Json::array({1}), Json::array({1.0}), false},
      {"unsigned and signed", Json(5ULL), Json(5LL), true},
      {"int and float compare as doubles", Json(9007199254740993LL), Json(9007199254740992.0), true},
      {"exact integers", Json(9007199254740993LL), Json(9007199254740992LL), false},
      {"huge unsigned pair by double", Json(18446744073709551615ULL), Json(18446744073709551614ULL), true},
      {"objects in any order", Json::parse(R"({"a":1,"b":[true]})"), Json::parse(R"({"b":[true],"a":1})"), true},
      {"object values", Json::parse(R"({"a":1})"), Json::parse(R"({"a":2})"), false},
      {"strings", "a", "a", true},
      {"string and number", "1", 1, false},
      {"null and false", nullptr, false, false},
      {"nested int/float", Json::parse(R"({"a":1})"), Json::parse(R"({"a":1.0})"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(py_loose_eq(c.a, c.b), c.equal) << c.name;
}

// ---- SHA-1 ---------------------------------------------------------------------------------

TEST(Sha1, FipsVectors) {
  EXPECT_EQ(sha1_hexdigest("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_hexdigest(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // 56 bytes: with the padding bit added there is no room left for the 8-byte length in a 64-byte
  // block, so a second block is needed.
  EXPECT_EQ(sha1_hexdigest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1_hexdigest(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, MatchesOpenSslAtEveryPaddingLength) {
  SKIP_WITHOUT_ORACLE();
#ifndef _WIN32
  Gen g(3);
  // Lengths up to 299 pass through each remainder modulo 64 several times, so the change from one
  // padding block to two between 55 and 56 bytes is covered in more than one block.
  for (size_t len = 0; len < 300; ++len) {
    std::string data;
    for (size_t i = 0; i < len; ++i) data += static_cast<char>(g.below(256));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned md_len = 0;
    EVP_Digest(data.data(), data.size(), md, &md_len, EVP_sha1(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < md_len; ++i) {
      // The string literal serves as the digit table: the high half of the byte first, then the
      // low half.
      hex += "0123456789abcdef"[md[i] >> 4];
      hex += "0123456789abcdef"[md[i] & 15];
    }
    ASSERT_EQ(sha1_hexdigest(data), hex) << len;
  }
#endif
}


// ---- gzip: the encoder ---------------------------------------------------------------------

std::string random_bytes(Gen& g, size_t n, unsigned lo = 0, unsigned hi = 255) {
  // Both ends of the range can be drawn, and hi must not be below lo. Tests use separate ranges to
  // make parts of an input that cannot match each other.
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(lo + g.below(hi - lo + 1));
  return s;
}

// A capture-like text: frame times with three decimals, as the recorder stores them.
std::string capture_like_text(Gen& g, size_t frames) {
  Json ft = Json::array();
  // Gives 6.000 to 25.999, so the text has few different characters and many short repeats.
  for (size_t i = 0; i < frames; ++i) ft.push_back(static_cast<double>(6000 + g.below(20000)) / 1000.0);
  Json record = Json::object();
  record["id"] = "20250101_120000_Ranked";
  record["ft"] = ft;
  return py_json_dumps(record, ",", ":");
}

// Runs the finder alone, without the coding that follows it. A symbol of length 0 is a literal
// whose value is the byte; otherwise value is the distance back. The finder works on the caller's
// text.
std::vector<DeflateSymbol> symbols_of(std::string_view input) {
  std::vector<DeflateSymbol> out;
  MatchFinder f(input);
  while (!f.done()) out.push_back(f.next());
  return out;
}

// The raw DEFLATE stream inside a gzip file of ours.
std::string_view deflate_part(std::string_view gz) { return gz.substr(10, gz.size() - 18); }

// Lowest byte first, the order of both numbers in a gzip trailer: 3 is written as 03 00 00 00.
void append_le32(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// A gzip member around a raw DEFLATE stream whose content is `content`.
std::string gzip_frame(std::string_view raw, std::string_view content, std::string_view header = {}) {
  // The default header is ten bytes: the two magic bytes, method 8, no flags, a time of zero, no
  // extra flags and 255 for an unknown system. The length is passed because most of these bytes
  // are zero.
  std::string out = header.empty() ? std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10) : std::string(header);
  out += raw;
  append_le32(out, norvane::crc32(content));
  // The format stores the length modulo 2^32, which is what the cast leaves. The checksum and the
  // length both describe the content and not the compressed bytes.
  append_le32(out, static_cast<std::uint32_t>(content.size()));
  return out;
}

TEST(GzipCompress, ThreeBytesGiveTheKnownFile) {
  const std::string gz = gzip_compress("abc");
  // Ten header bytes, the compressed data, then four bytes of CRC and the length 3. The data start
  // with 0x05, whose low bits say "last block" (1) and "own code tables" (type 2). A change in the
  // choice of codes or in the header shows here byte by byte, even if the file would still decode.
  const unsigned char want[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0x05,
                                0xc1, 0x01, 0x01, 0x00, 0x00, 0x00, 0x40, 0xa0, 0xad, 0xf8, 0xff,
                                0x41, 0x61, 0x03, 0xc2, 0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00};
  EXPECT_EQ(gz, std::string(reinterpret_cast<const char*>(want), sizeof want));
}

TEST(GzipCompress, RoundTripsThroughTheDecoder) {
  Gen g(8);
  const std::pair<const char*, std::string> inputs[] = {
      {"one byte", "x"},
      {"empty record", "{}"},
      {"three bytes", "abc"},
      {"run", std::string(100000, 'a')},
      {"random", random_bytes(g, 200000)},  // several blocks of 65000 literals
      {"capture text", capture_like_text(g, 30000)},
      {"utf-8", "ñandú 😀 — €"},
  };
  for (const auto& [name, input] : inputs) {
    auto back = gzip_decompress(gzip_compress(input));
    // An ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(back) << name << ": " << back.error();
    EXPECT_EQ(*back, input) << name;
  }
  // The same input always gives the same bytes.
  EXPECT_EQ(gzip_compress(inputs[5].second), gzip_compress(inputs[5].second));
}

TEST(GzipCompress, EmptyInputMakesAMemberTheDecoderReads) {
  const std::string gz = gzip_compress("");
  // The CRC of no bytes and the length are both 0, which makes the last eight bytes zero.
  EXPECT_EQ(gz.substr(gz.size() - 8), std::string(8, '\0'));
  const std::pair<const char*, std::string> cases[] = {
      {"empty member", gz},
      {"two empty members", gz + gz},
      {"empty member, zero padding", gz + std::string(5, '\0')},
  };
  for (const auto& [name, data] : cases) {
    auto back = gzip_decompress(data);
    ASSERT_TRUE(back) << name << ": " << back.error();
    EXPECT_EQ(*back, "") << name;
  }
  // Empty members before and after add nothing, and the decoder has to go on past the first one to
  // find the "x".
  auto joined = gzip_decompress(gz + gzip_compress("x") + gz);
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(*joined, "x");
}

TEST(GzipCompress, PythonReadsEveryFileItWrites) {
  SKIP_WITHOUT_ORACLE();
  ScratchDir dir;
  Gen g(21);
  std::vector<std::string> inputs = {"", "x", "{}", "abc", std::string(70000, 'z'), random_bytes(g, 150000),
                                     random_bytes(g, 5000, 'a', 'd'), capture_like_text(g, 100000),
                                     std::string(1 + 64999 * 3, 'q')};
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Each input is stored beside its compressed form under the same number, and the program gets
    // only the count.
    norvane::testing::write_file(dir.path() / (std::to_string(i) + ".raw"), inputs[i]);
    norvane::testing::write_file(dir.path() / (std::to_string(i) + ".gz"), gzip_compress(inputs[i]));
  }
  auto ok = python_json(
      "res = []\n"
      "for i in range(INPUT):\n"
      "    raw = open(os.path.join(FOLDER, '%d.raw' % i), 'rb').read()\n"
      "    gz = open(os.path.join(FOLDER, '%d.gz' % i), 'rb').read()\n"
      "    res.append(gzip.decompress(gz) == raw)\n"
      "print(json.dumps(res))",
      inputs.size(), dir.path().string());
  ASSERT_TRUE(ok);
  // Comparing whole lists also catches a missing result, and the failure message shows which index
  // is false.
  EXPECT_EQ(*ok, Json(std::vector<bool>(inputs.size(), true)));
}

TEST(MatchFinder, RunOfOneByteIsALiteralThenDistanceOneMatches) {
  const auto syms = symbols_of(std::string(1000, 'a'));
  ASSERT_GE(syms.size(), 2u);
  // The first byte has nothing before it to copy from. After that each match reaches back one byte
  // and overlaps the bytes it is producing, which is how one literal fills the whole run.
  EXPECT_EQ(syms[0].length, 0);
  size_t covered = 1;
  for (size_t i = 1; i < syms.size(); ++i) {
    EXPECT_EQ(syms[i].value, 1) << i;
    EXPECT_GE(syms[i].length, 3);
    EXPECT_LE(syms[i].length, 258);
    covered += syms[i].length;
  }
  // Literal and matches together have to cover the input exactly, without a gap or an overlap.
  EXPECT_EQ(covered, 1000u);
  EXPECT_EQ(syms[1].length, 258);
}

TEST(MatchFinder, ShortInputsAreLiterals) {
  // A match needs at least three bytes, so even "aa" stays two literals.
  for (std::string_view in : {"", "a", "{}", "aa"}) {
    const auto syms = symbols_of(in);
    ASSERT_EQ(syms.size(), in.size());
    for (size_t i = 0; i < syms.size(); ++i) {
      EXPECT_EQ(syms[i].length, 0);
      EXPECT_EQ(syms[i].value, static_cast<unsigned char>(in[i]));
    }
  }
}

TEST(MatchFinder, NeverReaches32768BytesBack) {
  Gen g(32768);
  const std::string copy = random_bytes(g, 100, 128, 255);  // bytes the filler never holds
  for (size_t gap : {32768u, 32767u}) {
    // The second copy starts exactly gap bytes after the first, so the distance to be found is gap
    // itself. The filler shares no byte value with the copies and can offer no match for them.
    const std::string input = copy + random_bytes(g, gap - copy.size(), 0, 127) + copy;
    const auto syms = symbols_of(input);
    if (gap == 32768) {
      // DEFLATE itself allows a distance of 32768, but this finder stops one short. At that
      // distance the 100 bytes come out as literals; one byte nearer they are a single match.
      for (size_t i = syms.size() - 100; i < syms.size(); ++i) EXPECT_EQ(syms[i].length, 0) << i;
    } else {
      EXPECT_EQ(syms.back().length, 100);
      EXPECT_EQ(syms.back().value, 32767);
    }
  }
}

TEST(MatchFinder, NearerOfTwoEqualCopiesWins) {
  Gen g(2);
  // Each copy ends in a byte of its own, so both earlier copies give a match of exactly 60.
  const std::string copy = random_bytes(g, 60, 128, 250);
  const std::string input = copy + "\xfb" + random_bytes(g, 900, 0, 127) + copy + "\xfc" +
                            random_bytes(g, 400, 0, 127) + copy + "\xfd" + random_bytes(g, 300, 0, 127);
  const auto syms = symbols_of(input);
  // The copies start at 0, 961 and 1422. From the third, the second is 461 bytes back and the
  // first 1422. With equal lengths the shorter distance has to win, as it takes fewer extra bits.
  const size_t third = 60 + 1 + 900 + 60 + 1 + 400;
  size_t at = 0;
  auto it = syms.begin();
  while (at < third) at += it->length ? it->length : 1, ++it;
  // A match running across the start of the third copy would carry the walk past this offset, and
  // the symbol looked at below would be the wrong one.
  ASSERT_EQ(at, third);
  EXPECT_EQ(it->length, 60);
  EXPECT_EQ(it->value, 461);
}

TEST(HuffmanCodeLengths, SmallAlphabets) {
  auto lengths = [](std::vector<std::uint32_t> f, unsigned limit = 15) {
    const auto l = huffman_code_lengths(f, limit);
    return std::vector<int>(l.begin(), l.end());
  };
  // A single used symbol still gets a partner of length 1, and with none used the first two
  // symbols get one each, so the set of codes is complete in both cases.
  EXPECT_EQ(lengths({0, 0, 7}), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(lengths({0, 0, 0}), (std::vector<int>{1, 1, 0}));
  // The frequent symbol takes one bit and the two rare ones share the other branch with two bits
  // each.
  EXPECT_EQ(lengths({3, 1, 1}), (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(lengths({1, 1, 1, 1}), (std::vector<int>{2, 2, 2, 2}));
}

TEST(HuffmanCodeLengths, SkewedFrequenciesAreHeldToTheLimit) {
  // Fibonacci frequencies give the deepest Huffman tree: each merge only adds one symbol to the
  // chain, so 25 symbols would need up to 24 bits. Both limits below are therefore really applied.
  std::vector<std::uint32_t> fib = {1, 1};
  while (fib.size() < 25) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  for (unsigned limit : {7u, 15u}) {
    const auto l = huffman_code_lengths(fib, limit);
    double kraft = 0;
    for (auto len : l) {
      ASSERT_GE(len, 1);
      ASSERT_LE(len, limit);
      // The sum of 2^-length is 1 when the codes fill the tree completely; above 1 they could not
      // be told apart, below 1 some bit patterns would be unused. Powers of two add without
      // rounding, so the exact comparison below is valid.
      kraft += std::ldexp(1.0, -len);
    }
    EXPECT_EQ(kraft, 1.0);
  }
  // A block coded with those lengths decodes to its literals.
  std::string content;
  // Each letter from A to Y appears as often as its Fibonacci number says, 196417 literals in all,
  // and they go into one block.
  std::vector<DeflateSymbol> syms;
  for (size_t s = 0; s < fib.size(); ++s) {
    for (std::uint32_t k = 0; k < fib[s]; ++k) {
      syms.push_back({0, static_cast<std::uint16_t>('A' + s)});
      content += static_cast<char>('A' + s);
    }
  }
  BitWriter w;
  deflate_write_block(w, syms, true);
  // The block can end in the middle of a byte; flush writes out the bits still held, and they have
  // to be in bytes before the frame is built.
  w.flush();
  auto back = gzip_decompress(gzip_frame(w.bytes, content));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, content);
#ifndef _WIN32
  std::string out(content.size(), '\0');
  z_stream z{};
  // Negative window bits tell zlib to expect raw DEFLATE without a header or a trailer, which is
  // what BitWriter holds here.
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(w.bytes.data());
  z.avail_in = static_cast<uInt>(w.bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // Z_FINISH asks for everything in one call, so any result but Z_STREAM_END means that the stream
  // was damaged, cut short or longer than the content.
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  inflateEnd(&z);
  EXPECT_EQ(out, content);
#endif
}

TEST(GzipCompress, FullSymbolListAtTheEndIsFollowedByAnEmptyFinalBlock) {
  SKIP_WITHOUT_ORACLE();
#ifndef _WIN32
  // One literal and 64999 matches of 258 bytes: exactly 65000 symbols when the input ends.
  const std::string input(1 + 64999 * 258, 'a');
  const std::string gz = gzip_compress(input);
  std::string raw(deflate_part(gz));
  // The extra byte gives a stream that is too long somewhere to write, and it then shows in
  // total_out.
  std::string out(input.size() + 1, '\0');
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // zlib stops after every block with Z_BLOCK; note the output reached at each block end.
  std::vector<uLong> block_ends;
  int ret = Z_OK;
  while (ret == Z_OK) {
    // Z_BLOCK makes inflate return at block boundaries. Bit 128 of data_type marks such a stop,
    // and the condition on total_out leaves out a stop before any output.
    ret = inflate(&z, Z_BLOCK);
    if ((z.data_type & 128) && z.total_out > 0) block_ends.push_back(z.total_out);
  }
  // inflateEnd frees the decoder's state but leaves total_out in the structure, so it can still be
  // read below.
  inflateEnd(&z);
  EXPECT_EQ(ret, Z_STREAM_END);
  EXPECT_EQ(z.total_out, input.size());
  // The first block holds every byte; the final one adds none.
  ASSERT_EQ(block_ends.size(), 2u);
  EXPECT_EQ(block_ends[0], input.size());
  EXPECT_EQ(block_ends[1], input.size());
#endif
}

// ---- gzip: the decoder ---------------------------------------------------------------------

TEST(GzipDecompress, ReadsWhatPythonAndTheGzipToolWrite) {
  SKIP_WITHOUT_ORACLE();
  ScratchDir dir;
  // The program writes pairs of .raw and .gz files into the folder and prints their names. Five
  // contents go through four levels, fixed codes and a flush in the middle, which together use
  // stored, fixed and dynamic blocks. The gzip tool adds a header with a name and a time, and
  // joined files check that the decoder goes on to the next member.
  auto cases = python_json(R"(
random.seed(7)
frames = [round(random.uniform(6, 30), 3) for _ in range(40000)]
inputs = {
    'text': json.dumps({'id': '20250101_120000', 'ft': frames}, separators=(',', ':')).encode(),
    'random': random.randbytes(60000),
    'runs': b'a' * 5000 + b'ab' * 3000 + bytes(range(256)) * 20,
    'tiny': b'x',
    'empty': b'',
}
out = []
def put(name, raw, gz):
    open(os.path.join(FOLDER, name + '.raw'), 'wb').write(raw)
    open(os.path.join(FOLDER, name + '.gz'), 'wb').write(gz)
    out.append(name)
for kind, raw in inputs.items():
    for level in (0, 1, 6, 9):
        put('%s-level%d' % (kind, level), raw, gzip.compress(raw, compresslevel=level))
    c = zlib.compressobj(6, zlib.DEFLATED, 31, 8, zlib.Z_FIXED)
    put(kind + '-fixed', raw, c.compress(raw) + c.flush())
    # A flush in the middle leaves an empty stored block behind.
    c = zlib.compressobj(6, zlib.DEFLATED, 31)
    put(kind + '-flushed', raw, c.compress(raw[:len(raw) // 2]) + c.flush(zlib.Z_SYNC_FLUSH) +
        c.compress(raw[len(raw) // 2:]) + c.flush())
src = os.path.join(FOLDER, 'capture.json')
open(src, 'wb').write(inputs['text'])
os.utime(src, (1700000000, 1700000000))
subprocess.run(['gzip', '-k', '-N', '-9', src], check=True)
tool = open(src + '.gz', 'rb').read()
assert tool[3] & 8 and tool[4:8] != b'\0\0\0\0'   # name and time are in the header
put('gzip-tool', inputs['text'], tool)
put('joined', inputs['tiny'] + inputs['runs'], gzip.compress(inputs['tiny']) + gzip.compress(inputs['runs']))
put('joined-tool', inputs['text'] * 2, tool + tool)
put('empty-then-tiny', inputs['tiny'], gzip.compress(b'') + gzip.compress(inputs['tiny']))
print(json.dumps(out))
)",
                           nullptr, dir.path().string());
  // The program makes 34 names; the lower bound catches a run that gave few or none, which would
  // leave the loop with nothing to check.
  ASSERT_TRUE(cases && cases->size() > 20);
  for (const auto& name : *cases) {
    const auto base = dir.path() / name.get<std::string>();
    const auto raw = norvane::read_file_bytes(base.string() + ".raw");
    const auto gz = norvane::read_file_bytes(base.string() + ".gz");
    ASSERT_TRUE(raw && gz);
    auto back = gzip_decompress(*gz);
    ASSERT_TRUE(back) << name << ": " << back.error();
    // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message; the name
    // is enough to find the files.
    EXPECT_TRUE(*back == *raw) << name;
  }
}

// Bits of a Huffman code go out most significant bit first.
void put_code(BitWriter& w, unsigned code, unsigned len) {
  // BitWriter puts the lowest bit first, so the code is turned round before it is handed over.
  // Code 1 of 7 bits, 0000001, becomes 1000000, which is 64.
  unsigned r = 0;
  for (unsigned i = 0; i < len; ++i) r = (r << 1) | ((code >> i) & 1);
  w.put(r, len);
}

std::string gzip_header() { return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10); }

// A member whose DEFLATE data are the bits written by `fill`, padded with zero bytes.
template <typename F>
std::string crafted(F fill, size_t padding = 16) {
  BitWriter w;
  fill(w);
  // flush completes the last byte with the bits still held, so the padding starts on a byte
  // boundary.
  w.flush();
  return gzip_header() + w.bytes + std::string(padding, '\0');
}

// The checksum that ends a zlib stream: a starts at 1 and adds the bytes, b adds up the values of
// a, both modulo 65521. For "a", which is 97, both are 98 and the result is 0x00620062.
std::uint32_t adler32_of(std::string_view s) {
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : s) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

TEST(GzipDecompress, ErrorTexts) {
  Gen g(13);
  const std::string text = capture_like_text(g, 2000);
  const std::string good = gzip_compress(text);
  // A complete zlib stream around the same compressed data, with the checksum appended highest
  // byte first as that format wants. It is refused for its wrapper, not for its data.
  std::string zlib_stream = "\x78\x9c" + std::string(deflate_part(good));
  for (int k = 3; k >= 0; --k) zlib_stream += static_cast<char>(adler32_of(text) >> (8 * k));
  std::string bad_crc = good;
  // The trailer is the last eight bytes, the CRC in the first four, so this flips its lowest bit
  // and leaves the length right.
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  const std::string random_gz = gzip_compress(random_bytes(g, 10000));

  struct Case {
    const char* name;
    std::string data;
    const char* error;
  };
  // A member has at least 18 bytes, ten of header and eight of trailer, so 17 are refused before
  // anything is decoded. The extra field claims 0x03e8 bytes, which is 1000, and only 20 follow;
  // the stored block claims 0x64, 100, and has 10. Text after a good member is an error of its
  // own, whether or not it begins like another member.
  const Case cases[] = {
      {"zlib stream", zlib_stream, "no es un archivo gzip"},
      {"plain JSON", text, "no es un archivo gzip"},
      {"nothing", "", "no es un archivo gzip"},
      {"17 bytes", good.substr(0, 17), "no es un archivo gzip"},
      {"zero bytes only", std::string(40, '\0'), "no es un archivo gzip"},
      {"empty member cut", gzip_compress("").substr(0, 17), "no es un archivo gzip"},
      {"bytes after an empty member", gzip_compress("") + "z", "datos de más tras el final"},
      {"name without end", "\x1f\x8b\x08\x08" + std::string(20, 'n'), "encabezado incompleto"},
      {"extra field past the end", std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\xe8\x03", 12) + std::string(20, 'e'),
       "encabezado incompleto"},
      {"truncated data", random_gz.substr(0, random_gz.size() * 6 / 10), "datos comprimidos incompletos"},
      {"trailer cut", good.substr(0, good.size() - 1), "final incompleto"},
      {"flipped CRC", bad_crc, "CRC incorrecto"},
      {"stored block cut", gzip_header() + std::string("\x01\x64\x00\x9b\xff", 5) + std::string(10, 's'),
       "bloque incompleto"},
      {"wrong length in the trailer", [&] {
         std::string s = good;
         // The last byte is the highest of the length, so the data and the CRC are right and only
         // the length can be refused.
         s[s.size() - 1] ^= 0x40;
         return s;
       }(), "longitud incorrecta"},
      {"reserved header flag", [&] {
         std::string s = good;
         // 0x20 is one of the flag bits that the gzip format reserves.
         s[3] = static_cast<char>(0x20);
         return s;
       }(), "indicadores de encabezado desconocidos"},
      {"wrong header CRC", gzip_frame(deflate_part(good), text, std::string("\x1f\x8b\x08\x02\0\0\0\0\0\xff\xde\xad", 12)),
       "CRC del encabezado incorrecto"},
      {"bytes after the last member", good + std::string(40, 'z'), "datos de más tras el final"},
      {"a cut member after the last one", good + std::string("\x1f\x8b\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 17),
       "datos de más tras el final"},
      {"match into the previous member", good + crafted([](BitWriter& w) {
         // The bits say: last block, fixed codes, length symbol 257 and distance symbol 0. Nothing
         // has been written in this member yet, so even a distance of 1 reaches too far; the
         // output of the member before must not serve as history.
         w.put(1, 1); w.put(1, 2); put_code(w, 1, 7); put_code(w, 0, 5);  // length 3 at distance 1
       }, 0) + std::string(8, '\0'), "distancia fuera de rango"},
  };
  for (const auto& c : cases) {
    auto r = gzip_decompress(c.data);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

// Each of the DEFLATE decoder's hand-made streams (its own cases are in the core library's tests)
// as the data of a member: the text of its reason, or its bytes under a matching trailer. A stream
// cut short is a cut file here, in the table above.
TEST(GzipDecompress, EveryDecoderReasonHasItsText) {
  using E = norvane::InflateError;
  // Two reasons share one text, as too many codes and a repeat past the end both mean more lengths
  // than announced. A reason without an entry makes at() throw below, so a new one cannot go
  // unnoticed once a stream produces it.
  const std::map<E, std::string> texts = {
      {E::kStoredLengths, "longitudes de bloque almacenado inválidas"},
      {E::kBlockType, "tipo de bloque inválido"},
      {E::kTooManyCodes, "longitudes de más"},
      {E::kRepeatFirst, "repetición sin valor"},
      {E::kRepeatPastEnd, "longitudes de más"},
      {E::kCodeLengths, "longitudes de código inválidas"},
      {E::kNoEndOfBlock, "falta el código de fin de bloque"},
      {E::kBadCode, "código de Huffman inválido"},
      {E::kLengthSymbol, "longitud inválida"},
      {E::kTooFarBack, "distancia fuera de rango"},
  };
  for (const auto& c : norvane::testing::hand_made_streams()) {
    // Both reasons mean that the data ran out, and in a whole file the text for that depends on
    // how the file was cut.
    if (c.error == E::kInputEnded || c.error == E::kStoredCut) continue;
    // The trailer matches the expected bytes, so a good stream passes the final checks and a bad
    // one can fail only while it is being decoded.
    auto r = gzip_decompress(gzip_frame(c.stream, c.bytes));
    if (c.error == E::kNone) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.bytes) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), texts.at(c.error)) << c.name;
    }
  }
}

TEST(GzipDecompress, DamagedFilesGiveAnErrorOrBytesNeverACrash) {
  Gen g(404);
  const std::string text = capture_like_text(g, 3000);
  const std::string good = gzip_compress(text);
  size_t errors = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string bad = good;
    // Damage starts at offset 10, so the plain header stays intact and the decoder gets as far as
    // the data. The XOR value is never 0, so each step changes its byte, though a second hit on
    // the same place can undo the first.
    for (auto n = 1 + g.below(4); n > 0; --n) bad[10 + g.below(bad.size() - 10)] ^= static_cast<char>(1 + g.below(255));
    // About a quarter of the files are also cut, possibly down to nothing.
    if (g.below(4) == 0) bad.resize(g.below(bad.size()));
    auto r = gzip_decompress(bad);
    if (!r) ++errors;
    else EXPECT_LE(r->size(), 64u * good.size());
  }
  // A flipped bit almost always shows, at the latest in the CRC.
  EXPECT_GT(errors, 2900u);
}

TEST(GzipDecompress, ReadsEveryHeaderFieldAndZeroPadding) {
  const std::string content = "hello capture";
  const std::string good = gzip_compress(content);
  // Name, comment, extra field and a header CRC that matches.
  std::string all_fields = std::string("\x1f\x8b\x08\x1e\x01\x02\x03\x04\x00\x03", 10) +
                           std::string("\x03\x00xyz", 5) + std::string("name\0", 5) + std::string("comment\0", 8);
  // Flag byte 0x1e sets the header CRC, extra field, name and comment bits. The header CRC is the
  // low half of the CRC-32 over all the header bytes before it, so it can be computed only once
  // the other fields are in place.
  const std::uint32_t header_crc = norvane::crc32(all_fields);
  all_fields += static_cast<char>(header_crc & 0xFF);
  all_fields += static_cast<char>((header_crc >> 8) & 0xFF);

  // The two members split the content after the blank, so the expected text is the same in each
  // row.
  const std::pair<const char*, std::string> cases[] = {
      {"all header fields", gzip_frame(deflate_part(good), content, all_fields)},
      {"zero bytes after the last member", good + std::string(40, '\0')},
      {"two members", gzip_compress("hello ") + gzip_compress("capture")},
  };
  for (const auto& [name, data] : cases) {
    auto r = gzip_decompress(data);
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(*r, content) << name;
  }
}

// ---- the coder on real data, against zlib and Python ---------------------------------------

// Real outside data kept with the tests: the frame-capture tests' PresentMon CSVs and the sensor
// library's sensor trees.
std::vector<std::pair<std::string, std::string>> fixture_texts() {
  std::vector<std::pair<std::string, std::string>> out;
  const std::filesystem::path pm = std::filesystem::path(TERVALUNE_SOURCE_DIR) / "apps" / "tervalune" / "tests" / "data" / "presentmon";
  const std::filesystem::path lhm = TERVALUNE_LHM_FIXTURES;
  for (const auto& path : {pm / "test_case_0.csv", pm / "test_case_5.csv", pm / "test_case_0_v2.csv",
                           lhm / "data-0.9.7.json", lhm / "data-0.9.x-localized.json"}) {
    auto bytes = norvane::read_file_bytes(path);
    EXPECT_TRUE(bytes) << "cannot read " << path.string();
    // An unreadable file is reported as a failure and left out, so the others are still tried.
    // Callers that count on all five check the size themselves.
    if (bytes) out.emplace_back(path.filename().string(), std::move(*bytes));
  }
  return out;
}

#ifndef _WIN32
std::string zlib_gzip(std::string_view in, int level) {
  z_stream z{};
  // Window bits of 31 are 15 for the largest window plus 16 for a gzip wrapper.
  deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives a size that is enough for a single call with Z_FINISH, so no loop is
  // needed. It has to be asked after deflateInit2, because it depends on the settings.
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // The bound is larger than the result in general; without the cut the spare zero bytes would
  // follow the trailer.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
#endif

TEST(GzipDecompress, ReadsZlibOutputOfRealAndRandomDataAndRefusesAFalseTrailerLength) {
  SKIP_WITHOUT_ORACLE();
#ifndef _WIN32
  Gen g(77);
  auto inputs = fixture_texts();
  inputs.emplace_back("random", random_bytes(g, 300000));
  inputs.emplace_back("few letters", random_bytes(g, 200000, 'a', 'e'));
  inputs.emplace_back("capture", capture_like_text(g, 50000));
  inputs.emplace_back("run", std::string(100000, 'q'));
  for (const auto& [name, raw] : inputs) {
    for (int level : {1, 6, 9}) {
      const std::string gz = zlib_gzip(raw, level);
      auto back = gzip_decompress(gz);
      ASSERT_TRUE(back) << name << " level " << level << ": " << back.error();
      EXPECT_TRUE(*back == raw) << name << " level " << level;
      // The length in the trailer sizes the output ahead; a false one is refused once decoded.
      for (std::uint32_t claimed : {0u, 1u, static_cast<std::uint32_t>(raw.size() / 3), 0xFFFFFFFFu}) {
        // Only the last four bytes change, so the CRC still fits and the length is the sole reason
        // to refuse. The largest claim is just under 4 GiB, and it has to end in the same error as
        // the small ones.
        std::string lying = gz;
        for (int k = 0; k < 4; ++k) lying[lying.size() - 4 + k] = static_cast<char>((claimed >> (8 * k)) & 0xFF);
        auto again = gzip_decompress(lying);
        ASSERT_FALSE(again) << name << " claimed " << claimed;
        EXPECT_EQ(again.error(), "longitud incorrecta") << name << " claimed " << claimed;
      }
    }
  }
#endif
}

// zlib writes an empty content as a member with one empty block: stored at level 0, fixed codes
// otherwise (or with the fixed-codes strategy). Each reads as the empty text, as zlib reads it.
TEST(GzipDecompress, ReadsZlibsEmptyMembers) {
  SKIP_WITHOUT_ORACLE();
#ifndef _WIN32
  struct Case {
    const char* name;
    int level, strategy;
  };
  const Case cases[] = {{"level 0 (stored)", 0, Z_DEFAULT_STRATEGY}, {"level 1", 1, Z_DEFAULT_STRATEGY},
                        {"level 6", 6, Z_DEFAULT_STRATEGY},          {"level 9", 9, Z_DEFAULT_STRATEGY},
                        {"fixed codes", 6, Z_FIXED},                 {"Huffman only", 6, Z_HUFFMAN_ONLY}};
  for (const auto& c : cases) {
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, c.level, Z_DEFLATED, 31, 8, c.strategy), Z_OK);
    // An empty member takes far less than 64 bytes, so one call finishes it.
    std::string gz(64, '\0');
    z.next_out = reinterpret_cast<Bytef*>(gz.data());
    z.avail_out = static_cast<uInt>(gz.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END) << c.name;
    gz.resize(z.total_out);
    deflateEnd(&z);
    // Window bits of 16 plus the maximum accept gzip only. This first shows that zlib itself reads
    // the member as empty, so a later failure lies with the decoder under test.
    ASSERT_EQ(norvane::testing::zlib_read(gz, 16 + MAX_WBITS).bytes, std::optional<std::string>("")) << c.name;
    auto back = gzip_decompress(gz);
    ASSERT_TRUE(back) << c.name << ": " << back.error();
    EXPECT_EQ(*back, "") << c.name;
  }
#endif
}

TEST(GzipCompress, PythonReadsWhatItWritesOfRealData) {
  SKIP_WITHOUT_ORACLE();
  const auto inputs = fixture_texts();
  // With fewer files the loop would pass while testing less than it seems to.
  ASSERT_EQ(inputs.size(), 5u);
  ScratchDir dir;
  for (size_t i = 0; i < inputs.size(); ++i) {
    norvane::testing::write_file(dir.path() / (std::to_string(i) + ".raw"), inputs[i].second);
    norvane::testing::write_file(dir.path() / (std::to_string(i) + ".gz"), gzip_compress(inputs[i].second));
  }
  // The second check goes to zlib directly, where 31 means one gzip member; gzip.decompress reads
  // members through Python's own header code.
  auto ok = python_json(
      "res = []\n"
      "for i in range(INPUT):\n"
      "    raw = open(os.path.join(FOLDER, '%d.raw' % i), 'rb').read()\n"
      "    gz = open(os.path.join(FOLDER, '%d.gz' % i), 'rb').read()\n"
      "    res.append(gzip.decompress(gz) == raw and zlib.decompress(gz, 31) == raw)\n"
      "print(json.dumps(res))",
      inputs.size(), dir.path().string());
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, Json(std::vector<bool>(inputs.size(), true)));
}

// Captures and the frame logs they come from; small, very repetitive texts (the sensor trees)
// lose a few percent more to the short chain.
TEST(GzipCompress, CapturesStayWithinThreePercentOfZlibLevelSix) {
  SKIP_WITHOUT_ORACLE();
#ifndef _WIN32
  Gen g(6);
  auto inputs = fixture_texts();
  // Leaves the CSV logs; the generated capture is added afterwards because its name would not pass
  // this filter.
  std::erase_if(inputs, [](const auto& input) { return !input.first.ends_with(".csv"); });
  inputs.emplace_back("capture", capture_like_text(g, 200000));
  for (const auto& [name, raw] : inputs) {
    const double ours = static_cast<double>(gzip_compress(raw).size());
    const double zlib6 = static_cast<double>(zlib_gzip(raw, 6).size());
    // The sizes are held as doubles so that the limit is not rounded: against 100000 bytes from
    // zlib, up to 103000 are accepted.
    EXPECT_LE(ours, zlib6 * 1.03) << name << ": " << ours << " against " << zlib6;
  }
#endif
}

TEST(MatchFinder, PutsAMatchOffWhenTheNextByteStartsALongerOne) {
  // At "abcdefghijkl" the copy of "abcd" gives 4 bytes; one byte later "bcdefghijkl" gives 11.
  const std::string input = "abcd+bcdefghijkl-abcdefghijkl";
  const auto syms = symbols_of(input);
  size_t at = 0;
  auto it = syms.begin();
  while (at < 17) at += it->length ? it->length : 1, ++it;
  ASSERT_EQ(at, 17u);
  EXPECT_EQ(it->length, 0);
  EXPECT_EQ(it->value, 'a');
  ++it;
  // Guards the two reads below in case the literal was the last symbol.
  ASSERT_NE(it, syms.end());
  EXPECT_EQ(it->length, 11);
  EXPECT_EQ(it->value, 13);
}

}  // namespace
}  // namespace norvane
