/*
 * Checks how numbers are read from text and written back. parse_number_text is compared with
 * Python's float() over a list of texts, with the known differences kept in a test of their own.
 * The other tests fix the first number found inside a longer text, range bounds in digits of other
 * scripts, and two ways of rounding for display. The comparison is skipped when python3 cannot be
 * run.
 */
#include "norvane-core/text/numbers.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "norvane-core/text/json.h"
#include "norvane-core/text/numtext.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

TEST(NumberReading, NumbersThatPythonDoesNotReadTheSameWay) {
  // Every "_" is dropped before reading, as long as the text neither starts nor ends with one.
  EXPECT_EQ(parse_number_text("1__000"), 1000.0);
  // Python refuses this text; here it is read as "1.5" once the underscore is gone.
  EXPECT_EQ(parse_number_text("1_.5"), 1.5);
  EXPECT_FALSE(parse_number_text("_5"));
  EXPECT_FALSE(parse_number_text("5_"));
  EXPECT_FALSE(parse_number_text(" "));
}

// Python's float() is the reference for every text both read alike.
TEST(NumberReading, ReadsNumbersAsPythonFloatDoes) {
  const std::vector<std::string> texts = {
      "141", " 42 ", "\t-0.5\n", "1e3", "1E-3", "+7", "-Infinity", "INF", "+inf", "-inf", "NaN", "-nan",
      "+NaN", "infinity", "1_000", "1_000.5", "1e1_0", "", "abc", "141 fps", "1.", ".5", ".", "-", "+",
      "1e", "e5", "0x10", "1e400", "-1e400", "1e-400", "4.9e-324", "1.7976931348623157e308",
      "0.1", "123456789012345678901234567890", "0.000001", "--1", "+-1", "1.2.3", "1 2",
      "nan(1)", "infinit", "\u00A038\u2003", "00012", "-0", "inf inity", "1e-5", "2.5e+20"};
  Json list = Json::array();
  for (const auto& t : texts) list.push_back(t);
  // The list is dumped twice: the inner dump makes JSON, and the outer one wraps it in a quoted
  // string that Python accepts as a literal.
  const auto out = testing::run_python(
      "import json\n"
      "for t in json.loads(" + dump_compact(Json(dump_compact(list))) + "):\n"
      "    try:\n"
      "        print(repr(float(t)))\n"
      "    except ValueError:\n"
      "        print('none')\n");
  if (!out) GTEST_SKIP() << "python3 is not available";
  std::istringstream lines(*out);
  for (const auto& t : texts) {
    std::string want;
    // The program prints one line for each text, "none" on a refusal, so lines and texts stay in
    // step.
    ASSERT_TRUE(std::getline(lines, want));
    std::string have = "none";
    if (const auto got = parse_number_text(t)) {
      have.clear();
      append_py_float_repr(have, *got);
    }
    EXPECT_EQ(have, want) << "text: \"" << t << "\"";
  }
}

TEST(NumberReading, FirstNumberInText) {
  // A sign counts only right before a digit, so "-.5" yields the 5 after the point. Reading stops
  // at a second point and at an exponent: "1e3" gives 1.
  const struct {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"aniso 16x", 16.0}, {"v-2.5.1", -2.5}, {"0.75", 0.75}, {"x-y 3", 3.0}, {"-.5", 5.0},
      {"7.", 7.0},         {"abc", std::nullopt}, {"", std::nullopt}, {"--4", -4.0}, {"1e3", 1.0},
  };
  for (const auto& c : cases) EXPECT_EQ(first_number_in_text(c.text), c.want) << c.text;
}

// A range bound may be written in the digits of any script; "-" alone or a blank is no number.
TEST(NumberReading, RangeBoundsInAnyScript) {
  // U+0661 to U+0663 are the Arabic-Indic digits 1 to 3.
  EXPECT_TRUE(looks_numeric("\u0663"));
  EXPECT_FALSE(looks_numeric("-"));
  EXPECT_FALSE(looks_numeric("--1"));
  EXPECT_FALSE(looks_numeric("1 "));
  EXPECT_EQ(text_to_float("\u0661\u0662.5"), 12.5);
}

TEST(FormatNumber, WholeValuesBareAndFractionsTrimmed) {
  struct Case {
    // At most six decimals remain, without trailing zeros. 0.0078125 is an exact half at the sixth
    // and goes to the even digit, 0.007812. Negative zero loses its sign, but a small negative
    // number that rounds to zero keeps it.
    double v;
    const char* text;
  } cases[] = {{144, "144"}, {143.856, "143.856"}, {-3, "-3"}, {0.1, "0.1"}, {2.5e15, "2500000000000000"}, {1e-7, "0"}, {85.5, "85.5"},
               {60.0, "60"}, {-0.0, "0"}, {0.1234567, "0.123457"}, {2.0000001, "2"}, {-0.0000001, "-0"},
               {1e15, "1000000000000000"}, {1e20, "100000000000000000000"}, {0.0078125, "0.007812"},
               {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
               {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {-std::numeric_limits<double>::quiet_NaN(), "NaN"}};
  for (const auto& c : cases) EXPECT_EQ(format_number(c.v), c.text) << c.v;
}

TEST(FixedAway, HalvesGoAwayFromZero) {
  EXPECT_EQ(fixed_away(0.5, 0), "1");
  EXPECT_EQ(fixed_away(2.5, 0), "3");
  EXPECT_EQ(fixed_away(-2.5, 0), "-3");
  // 8.25 is exact in binary, so this is a true half; rounding to even would give 8.2.
  EXPECT_EQ(fixed_away(8.25, 1), "8.3");
  EXPECT_EQ(fixed_away(-0.2, 0), "0");
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
