/*
 * Pins down how parse_f64 treats a whole text: signs, bare points, exponents, infinities and NaN
 * are read, while blanks, hex or leftover characters are refused and leave the output untouched.
 */
#include "norvane-core/numtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace norvane {
namespace TVN_TEST_NS {

TEST(ParseF64, WholeTextsOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<const char*, double> numbers[] = {
      {"8", 8},        {"-0.5", -0.5}, {"+8", 8},     {".5", 0.5},      {"8.", 8},         {"1e3", 1000},
      {"1E-2", 0.01},  {"inf", inf},   {"-Infinity", -inf}, {"1e999", inf}, {"-1e-999", -0.0}, {"0.000000", 0},
  };
  // Out-of-range texts still parse: 1e999 becomes infinity and -1e-999 becomes zero.
  for (const auto& [text, want] : numbers) {
    double v = -1;
    ASSERT_TRUE(parse_f64(text, v)) << text;
    EXPECT_EQ(v, want) << text;
  }
  double v = 0;
  EXPECT_TRUE(parse_f64("NaN", v));
  EXPECT_TRUE(std::isnan(v));
  for (const char* bad : {"", " 8", "8 ", "+-8", "--8", "0x10", "8,5", "nan(1)", "1e", "e5", "sí", "+", "."}) {
    double out = 42;
    EXPECT_FALSE(parse_f64(bad, out)) << bad;
    EXPECT_EQ(out, 42) << bad;
  }
}

}  // namespace
}  // namespace norvane
