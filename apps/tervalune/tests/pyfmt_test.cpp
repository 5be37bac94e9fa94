/*
 * Holds the Python-style formatting, JSON and number helpers to two kinds of evidence: fixed
 * expected results, and answers from a reference implementation run beside them. For the second
 * kind, a seeded Gen builds values, python_json hands them to python3 as one JSON array, and the
 * replies are compared index by index, so both sides must keep the same order. The SHA-1 reference
 * is OpenSSL, called in process. Reference tests begin with SKIP_WITHOUT_ORACLE, which leaves the
 * fixed examples as the coverage on Windows.
 */
#include "pyfmt.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "test_support.h"

#ifndef _WIN32
#include <openssl/evp.h>
#include <zlib.h>
#endif

namespace tervalune {
namespace {

using norvane::testing::ScratchDir;

#ifdef _WIN32
// GTEST_SKIP returns from the enclosing function, so this has to stand directly in a test body;
// inside a helper it would leave just the helper.
#define SKIP_WITHOUT_ORACLE() GTEST_SKIP() << "reference implementations are checked on Linux"
#else
#define SKIP_WITHOUT_ORACLE() (void)0
#endif

// Runs a python3 program that finds the test's data in INPUT (and the scratch folder in FOLDER)
// and prints one JSON document, which is returned.
std::optional<Json> python_json(const std::string& body, const Json& input = nullptr,
                                const std::string& folder = "") {
  // Has to outlive run_python, because the program opens input.json only once it is running.
  ScratchDir dir;
  const auto input_file = dir.path() / "input.json";
  norvane::testing::write_file(input_file, norvane::dump_compact(input));
  // JSON string syntax doubles as a Python literal here, so dump_compact quotes the paths,
  // including backslashes and quotes in them. The prelude comes first so that body can use its
  // imports and both names.
  const std::string program = "import json, sys, struct, re, gzip, zlib, random, statistics, subprocess, os\n"
                              "INPUT = json.load(open(" + norvane::dump_compact(input_file.string()) +
                              ", encoding='utf-8'))\n"
                              "FOLDER = " + norvane::dump_compact(folder) + "\n" + body;
  auto out = norvane::testing::run_python(program);
  if (!out) return std::nullopt;
  return norvane::parse_json_text(*out);
}

// The default separators are those of Python's json.dumps; the compact form is asked for with ","
// and ":".
std::string dumps(const Json& v, std::string_view item = ", ", std::string_view key = ": ") {
  return py_json_dumps(v, item, key);
}

// ---- generated values ----------------------------------------------------------------------

struct Gen {
  // A fixed seed makes a failure repeatable on one standard library. The distribution's algorithm
  // is left to the implementation, so another library may draw different values.
  std::mt19937_64 rng;
  explicit Gen(std::uint64_t seed) : rng(seed) {}

  // Gives 0 to n - 1. n must not be 0: n - 1 would wrap round and allow the whole 64-bit range.
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); }

  // Doubles of every magnitude by bit pattern, plus short decimals and integral values.
  double finite_double() {
    // Random bit patterns can be NaN or an infinity, which JSON cannot carry, so such a draw is
    // thrown away and repeated.
    for (;;) {
      double d;
      switch (below(4)) {
        case 0: d = std::bit_cast<double>(rng()); break;
        // An integer from -1000000 to 999999 over a power of ten up to 10^7; 234567 over 10^3
        // gives 234.567.
        case 1: d = static_cast<double>(static_cast<long long>(below(2000000)) - 1000000) / std::pow(10.0, below(8)); break;
        // The random shift spreads the magnitudes: without it nearly all draws would have 18 or 19
        // digits.
        case 2: d = static_cast<double>(static_cast<long long>(rng() >> below(64))) * (below(2) ? 1.0 : -1.0); break;
        default: d = std::ldexp(static_cast<double>(below(1 << 20)), static_cast<int>(below(120)) - 80); break;
      }
      if (std::isfinite(d)) return d;
    }
  }

  // max_len counts pieces, not bytes, and a piece can be several bytes long. Each piece is valid
  // UTF-8, so the result can always be written as JSON.
  std::string text(size_t max_len = 12) {
    static const char* const kPieces[] = {
        "a", "Z", "7", " ", "\"", "\\", "/", "'", "\b", "\f", "\n", "\r", "\t", "" /* a NUL, added below */,
        "\x01", "\x1f", "\x7f", "é", "ñ", "€", "\xe2\x80\xa8", "\xef\xbb\xbf", "\xef\xbf\xbf", "😀", "\xf4\x8f\xbf\xbf",
        "日本", "{}", "[]", ":", ",", "NaN"};
    std::string s;
    const size_t len = below(max_len + 1);
    for (size_t i = 0; i < len; ++i) {
      const size_t k = below(std::size(kPieces));
      // Index 13 is the empty entry of kPieces. A NUL cannot be appended from a C string, so it
      // goes in as a char; this index must follow if entries before it are added or removed.
      if (k == 13) s += '\0';
      else s += kPieces[k];
    }
    return s;
  }

  // At depth 0 the draw stops short of the two container kinds, which ends the recursion; value(4)
  // nests at most four containers.
  Json value(int depth) {
    const auto kind = below(depth > 0 ? 9 : 7);
    switch (kind) {
      case 0: return nullptr;
      case 1: return below(2) == 1;
      case 2: return static_cast<long long>(rng());
      case 3: return static_cast<unsigned long long>(rng() >> below(64));
      case 4:
      case 5: return finite_double();
      case 6: return text();
      case 7: {
        Json a = Json::array();
        for (auto n = below(5); n > 0; --n) a.push_back(value(depth - 1));
        return a;
      }
      default: {
        Json o = Json::object();
        // A repeated key overwrites its earlier value, so the object may end up smaller than the
        // number drawn. The right side is evaluated first, so the value takes its random numbers
        // before the key does.
        for (auto n = below(5); n > 0; --n) o[text(6)] = value(depth - 1);
        return o;
      }
    }
  }
};

// ---- py_float_repr -------------------------------------------------------------------------

TEST(PyFloatRepr, Examples) {
  // Pins where the notation changes: 1e15 and 0.0001 are still positional, 1e16 and 0.00001 are
  // not. Exponents carry a sign and at least two digits, and negative zero keeps its sign.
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
    // Takes both neighbours and the negative of each edge. The neighbours of the extremes are 0.0,
    // below 5e-324, and infinity, above the largest double, so these are compared too.
    xs.push_back(base);
    xs.push_back(std::nextafter(base, 0.0));
    xs.push_back(std::nextafter(base, INFINITY));
    xs.push_back(-base);
  }
  Json bits = Json::array();
  // Doubles travel as 64-bit integers, so no decimal conversion on the way can alter them, and
  // infinity gets through as well.
  for (double x : xs) bits.push_back(std::bit_cast<std::uint64_t>(x));
  auto want = python_json(
      "print(json.dumps([repr(struct.unpack('<d', b.to_bytes(8, 'little'))[0]) for b in INPUT]))", bits);
  ASSERT_TRUE(want && want->size() == xs.size());
  size_t wrong = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    // The counter rises only on a mismatch, and the first nine are printed; the check after the
    // loop reports the total.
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
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal.
  EXPECT_EQ(dumps(Json(-9223372036854775807LL - 1)), "-9223372036854775808");
  EXPECT_EQ(dumps(Json(16.0)), "16.0");
  EXPECT_EQ(dumps(Json(16)), "16");
}

TEST(PyJsonStr, Escapes) {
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
  Gen g(77);
  Json values = Json::array();
  for (int i = 0; i < 1500; ++i) values.push_back(g.value(4));
  // One interpreter run returns both separator styles for each value, as a pair.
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
  // The last text holds an escaped quote before NaN: a scan that took it for the end of the string
  // would replace the token inside.
  auto v = py_json_loads(R"([NaN, "NaN", -Infinity, Infinity, "a\"NaN"])");
  ASSERT_TRUE(v);
  EXPECT_EQ(dumps(*v), R"([null, "NaN", null, null, "a\"NaN"])");
  EXPECT_FALSE(py_json_loads("[1, 2"));
  EXPECT_FALSE(py_json_loads("[1] x"));
  EXPECT_FALSE(py_json_loads("[NaN] x"));
  EXPECT_FALSE(py_json_loads("[\"\xff\"]"));
  EXPECT_FALSE(py_json_loads("\xEF\xBB\xBF[1]"));
  EXPECT_TRUE(py_json_loads("[1] \r\n\t"));
}

TEST(PyJsonLoads, KeepsNumberKindsAndFirstKeyPosition) {
  // The second "a" replaces the value but not the place, so the output starts with "a": 2.
  auto v = py_json_loads(R"({"a": 1, "b": 1.0, "a": 2, "c": -5, "d": 1e+16})");
  ASSERT_TRUE(v);
  EXPECT_EQ(dumps(*v), R"({"a": 2, "b": 1.0, "c": -5, "d": 1e+16})");
  EXPECT_TRUE((*v)["a"].is_number_integer());
  EXPECT_TRUE((*v)["b"].is_number_float());
}

TEST(PyJsonLoads, NestingLimitIs128Levels) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(py_json_loads(nested(128)));
  EXPECT_FALSE(py_json_loads(nested(129)));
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
    // Texts are compared rather than values, since 1.0 coming back as 1 could pass as an equal
    // number.
    EXPECT_EQ(dumps(*back), text);
  }
}

// ---- py_builtin_str, py_repr_seq, py_str ---------------------------------------------------

TEST(PyBuiltinStr, Examples) {
  EXPECT_EQ(py_builtin_str(Json::array({"a", 1.0, nullptr})), "['a', 1.0, None]");
  Json o = Json::object();
  o["k"] = "it's";
  o["b\\"] = "back\\slash";
  // Pins the differences from Python's repr: a quote is escaped instead of switching to double
  // quotes, and a backslash is doubled in a value but left single in a key.
  EXPECT_EQ(py_builtin_str(o), R"({'k': 'it\'s', 'b\': 'back\\slash'})");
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
  static const char* const kSafe[] = {"a", "B", "9", " ", "é", "ñ", "€", "😀", "-", "_", "."};
  // A std::function, because the lambda calls itself by name. It draws like Gen::value, but takes
  // its texts from kSafe.
  std::function<Json(int)> value = [&](int depth) -> Json {
    auto text = [&] {
      std::string s;
      for (auto n = g.below(6); n > 0; --n) s += kSafe[g.below(std::size(kSafe))];
      return s;
    };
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
  // Unlike py_float_repr, large and small numbers are written out in full: 1e16 has no exponent
  // and no ".0", while 3.0 keeps its ".0". Containers become compact JSON.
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
    EXPECT_EQ(py_str_plain(v), want);
  }
}

// ---- py_json_escape, py_json_pretty --------------------------------------------------------

TEST(PyJsonEscape, AsciiOnly) {
  std::string out;
  py_json_escape("\x7f|é|😀|\t|\x01", out);
  // The emoji, U+1F600, lies beyond 16 bits and becomes a surrogate pair: less 0x10000 it is
  // 0xF600, whose upper bits give d83d and lower ten de00. Here 0x7f is escaped, unlike in
  // py_json_str.
  EXPECT_EQ(out, R"("\u007f|\u00e9|\ud83d\ude00|\t|\u0001")");
}

TEST(PyJsonPretty, Layout) {
  Json v = Json::object();
  v["e"] = Json::object();
  v["l"] = Json::array({1, Json::array({2.0, 1e16, 1.5e-5})});
  std::string out;
  py_json_pretty(v, 0, out);
  EXPECT_EQ(out, "{\n \"e\": {},\n \"l\": [\n  1,\n  [\n   2.0,\n   1e16,\n   1.5e-5\n  ]\n ]\n}");
  out.clear();
  // The level applies to what follows the opening bracket: at 2, the item gets three spaces and
  // the closing bracket two.
  py_json_pretty(Json::array({1}), 2, out);
  EXPECT_EQ(out, "[\n   1\n  ]");
}

TEST(PyJsonPretty, MatchesPythonIndentOne) {
  SKIP_WITHOUT_ORACLE();
  Gen g(4242);
  Json values = Json::array();
  for (int i = 0; i < 800; ++i) values.push_back(g.value(4));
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
  // The mean is 5 and the squared deviations add up to 32; divided by all 8 values, not 7, that is
  // 4, whose root is 2.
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
    // Values lie from centre up to, but not including, centre + spread. Each list has 1 to 300 of
    // them, as Python's pstdev raises an error on an empty one.
    const double centre = static_cast<double>(g.below(200)), spread = 0.01 + static_cast<double>(g.below(50));
    for (auto n = 1 + g.below(300); n > 0; --n)
      l.push_back(centre + spread * std::ldexp(static_cast<double>(g.below(1 << 20)), -20));
    lists.push_back(l);
  }
  auto want = python_json("print(json.dumps([statistics.pstdev(l) for l in INPUT]))", lists);
  ASSERT_TRUE(want && want->size() == lists.size());
  for (size_t i = 0; i < lists.size(); ++i) {
    const auto xs = lists[i].get<std::vector<double>>();
    const double w = (*want)[i].get<double>();
    // The tolerance is relative for results above 1 and absolute below, so a tiny deviation is not
    // held to an impossible precision.
    EXPECT_NEAR(pstdev(xs), w, 1e-12 * std::max(1.0, w)) << i;
  }
}

TEST(CompensatedSum, KeepsWhatPlainSummingLoses) {
  // Added plainly, the 1.0 vanishes beside 1e100 and the sum is 0; the next line would give
  // 0.6000000000000001.
  EXPECT_EQ(compensated_sum(std::vector<double>{1e100, 1.0, -1e100}), 1.0);
  EXPECT_EQ(compensated_sum(std::vector<double>{0.1, 0.2, 0.3}), 0.6);
  EXPECT_EQ(compensated_mean(std::vector<double>{1, 2, 3, 4}), 2.5);
  EXPECT_EQ(compensated_sum(std::vector<double>{}), 0.0);
}

TEST(JsonMedianValue, Cases) {
  const Json three = Json::array({3, 1, 2});
  const Json m = json_median_value(three.get_ref<const Json::array_t&>());
  EXPECT_TRUE(m.is_number_integer());
  EXPECT_EQ(m, 2);
  const Json two = Json::array({1, 2});
  EXPECT_EQ(dumps(json_median_value(two.get_ref<const Json::array_t&>())), "1.5");
  EXPECT_TRUE(json_median_value(std::span<const Json>()).is_null());
  // Non-numbers count as 0 and equal values keep their order.
  const Json text_first = Json::array({"x", 0, -1, 9, 5});
  // Sorted as -1, "x", 0, 5, 9, the middle is 0. With 0 ahead of "x" in the input the middle is
  // "x", returned as the original element rather than as the number it counted for.
  EXPECT_EQ(json_median_value(text_first.get_ref<const Json::array_t&>()), 0);
  const Json zero_first = Json::array({0, "x", -1, 9, 5});
  EXPECT_EQ(json_median_value(zero_first.get_ref<const Json::array_t&>()), "x");
  const Json even = Json::array({1.5, 2});
  EXPECT_EQ(dumps(json_median_value(even.get_ref<const Json::array_t&>())), "1.75");
}

TEST(PyLooseEq, Cases) {
  struct Case {
    const char* name;
    Json a, b;
    bool equal;
  };
  // Kinds mix only at the top level: 1 equals 1.0, but [1] differs from [1.0]. 9007199254740993 is
  // 2^53 + 1, which rounds to 2^53 as a double, so it equals that float yet not that integer.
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
  // These 56 bytes leave no room for the padding byte and the 8-byte length in one 64-byte block,
  // so a second block is needed.
  EXPECT_EQ(sha1_hexdigest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1_hexdigest(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, MatchesOpenSslAtEveryPaddingLength) {
  SKIP_WITHOUT_ORACLE();
#ifndef _WIN32
  // The guard is needed besides the skip, which acts only at run time: the OpenSSL header is not
  // included on Windows. Lengths 0 to 299 pass through each remainder modulo 64 at least four
  // times.
  Gen g(3);
  for (size_t len = 0; len < 300; ++len) {
    std::string data;
    for (size_t i = 0; i < len; ++i) data += static_cast<char>(g.below(256));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned md_len = 0;
    EVP_Digest(data.data(), data.size(), md, &md_len, EVP_sha1(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < md_len; ++i) {
      hex += "0123456789abcdef"[md[i] >> 4];
      hex += "0123456789abcdef"[md[i] & 15];
    }
    ASSERT_EQ(sha1_hexdigest(data), hex) << len;
  }
#endif
}

}  // namespace
}  // namespace tervalune
