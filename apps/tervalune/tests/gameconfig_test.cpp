/*
 * Checks how a text from a game's settings file is brought to a normal form, sorted into on, off
 * or neither, and read as a number. The word tests and the underscore test compare against values
 * written here, so they need nothing else installed. The last test has no expected values of its
 * own: it sends its texts to a python3 process, reads back one line per text and compares it with
 * parse_number_text, and skips itself where python3 cannot be run.
 */
#include "gameconfig.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "json.h"
#include "numtext.h"
#include "test_support.h"

namespace tervalune {
namespace {

// A number and underscore in front fall away, so 0_Off becomes off, but 2_ has nothing behind them
// and stays 2. QUALITY_ULTRA loses its prefix while qualityultra, without an underscore, stays
// whole.
TEST(GameConfigValues, NormalFormOfSettingValues) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"0_Off", "off"},
      {"\"0_Off\"", "off"},
      {"  \"2 Low\" ", "low"},
      {"QUALITY_ULTRA", "ultra"},
      {"qualityultra", "qualityultra"},
      {"Very_Low", "very low"},
      {"16x", "16x"},
      {"8x", "8x"},
      {"16", "16"},
      {"2_", "2"},
      {"Activado + Boost", "activado + boost"},
      {"ÉCRAN\u00A0", "écran"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_setting_value(c.in), c.out) << c.in;
}

// Both functions see each text because on and off are not opposites: auto, nan, -1, Activado and
// the empty text are neither.
TEST(GameConfigValues, OnAndOffWords) {
  const struct {
    const char* text;
    bool on;
    bool off;
  } cases[] = {
      {"ON", true, false},           {"Enabled + Boost", true, false}, {"2", true, false},
      {"only", true, false},         {"yes", true, false},             {"enable", true, false},
      {"Disabled", false, true},     {"0", false, true},               {"0.0", false, true},
      {"none", false, true},         {"0_Off", false, true},           {"\"off\"", false, true},
      {"auto", false, false},        {"nan", false, false},            {"-1", false, false},
      {"Activado", false, false},    {"", false, false},               {"True", true, false},
      {"False", false, true},        {"disable", false, true},         {"no", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_truthy_word(c.text), c.on) << c.text;
    EXPECT_EQ(is_off_word(c.text), c.off) << c.text;
  }
}

TEST(GameConfigValues, NumbersThatPythonDoesNotReadTheSameWay) {
  // Every "_" is dropped before reading, as long as the text neither starts nor ends with one.
  EXPECT_EQ(parse_number_text("1__000"), 1000.0);
  EXPECT_EQ(parse_number_text("1_.5"), 1.5);
  EXPECT_FALSE(parse_number_text("_5"));
  EXPECT_FALSE(parse_number_text("5_"));
  EXPECT_FALSE(parse_number_text(" "));
}

// Python's float() is the reference for every text both read alike.
TEST(GameConfigValues, ReadsNumbersAsPythonFloatDoes) {
  const std::vector<std::string> texts = {
      "141", " 42 ", "\t-0.5\n", "1e3", "1E-3", "+7", "-Infinity", "INF", "+inf", "-inf", "NaN", "-nan",
      "+NaN", "infinity", "1_000", "1_000.5", "1e1_0", "", "abc", "141 fps", "1.", ".5", ".", "-", "+",
      "1e", "e5", "0x10", "1e400", "-1e400", "1e-400", "4.9e-324", "1.7976931348623157e308",
      "0.1", "123456789012345678901234567890", "0.000001", "--1", "+-1", "1.2.3", "1 2",
      "nan(1)", "infinit", "\u00A038\u2003", "00012", "-0", "inf inity", "1e-5", "2.5e+20"};
  // The list is dumped twice. The inner dump gives JSON, the outer one turns that JSON into a
  // quoted literal for the Python source, so tabs, line breaks and non-ASCII blanks arrive
  // unchanged.
  norvane::Json list = norvane::Json::array();
  for (const auto& t : texts) list.push_back(t);
  const auto out = norvane::testing::run_python(
      "import json\n"
      "for t in json.loads(" + norvane::dump_compact(norvane::Json(norvane::dump_compact(list))) + "):\n"
      "    try:\n"
      "        print(repr(float(t)))\n"
      "    except ValueError:\n"
      "        print('none')\n");
  if (!out) GTEST_SKIP() << "python3 is not available";
  std::istringstream lines(*out);
  for (const auto& t : texts) {
    std::string want;
    ASSERT_TRUE(std::getline(lines, want));
    // A refused text stands as none on both sides.
    std::string have = "none";
    if (const auto got = parse_number_text(t)) {
      have.clear();
      norvane::append_py_float_repr(have, *got);
    }
    EXPECT_EQ(have, want) << "text: \"" << t << "\"";
  }
}

}  // namespace
}  // namespace tervalune
