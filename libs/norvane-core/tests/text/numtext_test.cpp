#include "norvane-core/text/numtext.h"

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

TEST(Counted, OneTakesTheSingularAndEveryOtherCountThePlural) {
  const std::pair<unsigned long long, const char*> rows[] = {
      {0, "Faltan 0 carpetas"}, {1, "Falta 1 carpeta"}, {2, "Faltan 2 carpetas"}, {21, "Faltan 21 carpetas"},
      {1000000, "Faltan 1000000 carpetas"}};
  for (const auto& [n, want] : rows) EXPECT_EQ(counted(n, "Falta {} carpeta", "Faltan {} carpetas"), want) << n;
  // A form without a mark is a sentence that names no number.
  EXPECT_EQ(counted(1, "Una sola", "{} juntas"), "Una sola");
  EXPECT_EQ(counted(3, "Una sola", "{} juntas"), "3 juntas");
}

// The pages round a frame time the same way (ui/src/app/format.js): on the exact binary value,
// an exact half to the even digit, so one frame reads the same live and in its capture.
TEST(FrameTimeText, OneDecimalTiesToEvenOnTheExactValue) {
  const std::pair<double, const char*> rows[] = {
      {80.46, "80.5"}, {80.5, "80.5"}, {81.0, "81.0"}, {80.25, "80.2"}, {80.75, "80.8"},
      {0.05, "0.1"},   {39.05, "39.0"}, {6.94444, "6.9"}, {120.0, "120.0"}};
  for (const auto& [ms, want] : rows) EXPECT_EQ(frame_time_text(ms), want) << ms;
}

}  // namespace
}  // namespace norvane
