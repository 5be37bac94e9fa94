/*
 * Checks how game settings files are found, chosen, decoded and parsed, and how single values and
 * list entries are judged. The text path runs from raw bytes through read_game_config_text to
 * read_game_config, which turns lines into JSON settings. The file path runs from the folder
 * search through the candidate list to the choice of one file. Fixed tables hold the expected
 * results, while Python, where it is installed, serves as the reference for the line grammar and
 * the decoders. Tests that touch folders run on a scratch machine with a fake process list. The
 * module keeps state for the whole process, so a reset hook is registered at the end.
 */
#include "gamesettings/gameconfig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "norvane-core/files/folders.h"
#include "norvane-core/process/command.h"
#include "game_files_support.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/json.h"
#include "norvane-core/text/numtext.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

// A leading number goes only when text follows it: "0_Off" and "2 Low" lose theirs, while "2_"
// ends as "2" and "16x" stays whole. "QUALITY_ULTRA" loses its prefix but "qualityultra" does not,
// so the separator matters. The last row needs lower-casing and trimming beyond ASCII.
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

// The two tests are not opposites. "auto", "nan", "-1", the empty text and the untranslated
// "Activado" are neither on nor off, so a caller must not take "not on" to mean off. Numbers count
// by value: "2" is on, "0.0" is off.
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

// Scalars are written as Python's str() writes them, hence "None", "True", "1e-05" and the kept
// ".0" of 60.0, while arrays and objects become compact JSON. Truth follows Python too: NaN is
// true, and -0.0 and empty containers are false. The largest unsigned 64-bit value must not pass
// through a signed type.
TEST(GameConfigValues, TextAndTruthOfJsonValues) {
  const struct {
    Json value;
    const char* text;
    bool truthy;
  } cases[] = {
      {60.0, "60.0", true},
      {0.75, "0.75", true},
      {1e-5, "1e-05", true},
      {1e16, "1e+16", true},
      {123456789.125, "123456789.125", true},
      {-0.0, "-0.0", false},
      {std::numeric_limits<double>::quiet_NaN(), "nan", true},
      {-std::numeric_limits<double>::infinity(), "-inf", true},
      {60, "60", true},
      {0, "0", false},
      {18446744073709551615ull, "18446744073709551615", true},
      {nullptr, "None", false},
      {true, "True", true},
      {false, "False", false},
      {"Ultra", "Ultra", true},
      {"", "", false},
      {Json::array({1, "a"}), "[1,\"a\"]", true},
      {Json::array(), "[]", false},
      {Json::object(), "{}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config_value_text(c.value), c.text) << c.value.dump();
    EXPECT_EQ(value_is_truthy(c.value), c.truthy) << c.value.dump();
  }
}

// ---- setting lines ---------------------------------------------------------------------------------

std::vector<GameConfigSetting> settings_of(std::string_view text) {
  // A failed parse is recorded as a test failure but does not stop the test, since EXPECT only
  // notes it, and the caller gets an empty list. Callers therefore assert the size first or use
  // at(0), which throws on an empty list instead of reading past its end.
  auto parsed = read_game_config(text);
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? *parsed : std::vector<GameConfigSetting>{};
}

TEST(GameConfigParser, SettingsWithDescriptionsOptionsAndRanges) {
  // Quotes round the value make no difference to the result.
  for (const char* value : {"High", "\"High\""}) {
    // The two comment lines above the setting are joined with a space into the description. The
    // trailing comment is the one that supplies the options, so the "one of Low, High" above stays
    // plain description text, and the trailing text is left out of "desc".
    const auto s = settings_of(std::string("// Sets the quality\n// one of Low, High\nTextureQuality@2 = ") + value +
                               " // one of Low, Medium, High\n");
    ASSERT_EQ(s.size(), 1u);
    // Comparing the dumped text also pins the order of the fields, which a comparison of JSON
    // objects might let pass.
    EXPECT_EQ(norvane::dump_compact(s[0]),
              R"({"key":"TextureQuality","idx":"2","uid":"TextureQuality@2","value":"High",)"
              R"("desc":"Sets the quality one of Low, High","options":["Low","Medium","High"],"range":null})");
  }
  // The ":0" suffix is not an index; only "@" introduces one. The "0" in idx is the default, and
  // for index 0 the uid is the bare key.
  auto s = settings_of("RenderScale:0 = 1.0 // 0.5 to 2");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(norvane::dump_compact(s[0]),
            R"({"key":"RenderScale","idx":"0","uid":"RenderScale","value":"1.0","desc":"","options":null,"range":[0.5,2.0]})");
  // Two spaces before "to" are enough to stop the text from being a range, so it falls back to
  // being the description.
  s = settings_of("X = 5 // 0  to 10");
  EXPECT_EQ(s.at(0)["desc"], "0  to 10");
  EXPECT_EQ(s.at(0)["range"], nullptr);
  // The lead-in is matched whatever its letter case, and empty items between or after commas are
  // dropped. With nothing but a comma the options are an empty array, not null, so "one of" was
  // still recognised.
  s = settings_of("Y = 1 // ONE OF a,, b ,");
  EXPECT_EQ(s.at(0)["options"], Json::array({"a", "b"}));
  s = settings_of("Y = 1 // one of ,");
  EXPECT_EQ(s.at(0)["options"], Json::array());
  // A 1 followed by 400 zeros is beyond what a double can hold. The line still counts as a range,
  // and that bound shows as null in the dumped JSON.
  s = settings_of("Z = 1 // \u0660.\u0665 to 1" + std::string(400, '0'));  // Arabic-Indic digits; a bound too large
  EXPECT_EQ(norvane::dump_compact(s.at(0)["range"]), "[0.5,null]");
  s = settings_of("W = 1 // -1 to 1e3");  // "1e3" is not a bound
  EXPECT_EQ(s.at(0)["desc"], "-1 to 1e3");
}

TEST(GameConfigParser, PendingComments) {
  const auto s = settings_of(
      "# one\n// two\n//# three\nA = 1 // four\n"  // the last two comments, then the line's own
      "// gone\n\nB = 2\n"                           // a blank line drops what came before it
      "// kept\n[section]\nC = 3\n"                  // a line that is not a setting does not
      "D = 4\n"
      "// x\nE = 5 // 1 to 2\n");                     // a range comment is no description
  ASSERT_EQ(s.size(), 5u);
  // A expects "three four" because its own trailing comment counts among the last two pieces kept,
  // which pushes out "one" and "two". D expects nothing: the comment before C was used up by C and
  // does not carry over.
  const char* want[] = {"three four", "", "kept", "", "x"};
  for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i]["desc"], want[i]) << i;
}

TEST(GameConfigParser, SettingsAreKeptTwiceAndInFileOrder) {
  // Repeated keys are not merged and the later value does not replace the earlier one. "A@0" has
  // the same uid as plain "A", so a uid does not identify one entry in this list.
  const auto s = settings_of("A = 1\nA = 2\nA@0 = 3\n");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[2]["uid"], "A");
  EXPECT_EQ(s[1]["value"], "2");
}

TEST(GameConfigParser, LineGrammar) {
  // Rows that must not match leave the remaining fields at their defaults, which are not looked
  // at. An absent index or comment is nullopt, which differs from an empty text.
  const struct {
    const char* line;
    bool match;
    const char* key = "";
    std::optional<std::string> index = std::nullopt;
    const char* value = "";
    std::optional<std::string> comment = std::nullopt;
  } cases[] = {
      {"Key @3 junk = 1", true, "Key", "3", "1"},
      {"Key:abc = 1", true, "Key", std::nullopt, "1"},
      {"Key = a//b", true, "Key", std::nullopt, "a", "b"},
      {"Key = ", true, "Key", std::nullopt, ""},
      {"Key=", true, "Key"},
      {"Key = //  c", true, "Key", std::nullopt, "", "c"},
      {"Key = \"http://x\"", true, "Key", std::nullopt, "\"http:", "x\""},
      {"Key =\u00A0v  w \t// c //d", true, "Key", std::nullopt, "v  w", "c //d"},
      {"Key\x1F= 1\x1F// c", true, "Key", std::nullopt, "1", "c"},
      {"_a.b2 = x = y", true, "_a.b2", std::nullopt, "x = y"},
      {"Cl\u00E9\u00B2 = 1", true, "Cl\u00E9\u00B2", std::nullopt, "1"},
      {"Key@\u0663 = 1", true, "Key", "\u0663", "1"},
      {"9Key = 1", false},
      {"Key", false},
      {"Key@ = 1", false},
      {"Key@3 1", false},
      {"Key: 1", false},
      {"Key 1 = 2", false},
      {" Key = 1", false},
      {"K\u0301ey = 1", false},  // a combining mark ends the key
      {"\u00C9t\u00E9 = 1", false},
      {"a-b = 1", false},
  };
  // The table fixes several easily broken rules: the first "=" splits the line, so "x = y" is a
  // value; "//" starts a comment even inside quotes; and text between an index and "=" is ignored.
  // A key must start with an ASCII letter or underscore, though later characters may be other
  // letters or digits. Leading white space is refused here because the file reader trims the line
  // beforehand.
  for (const auto& c : cases) {
    const auto got = parse_setting_line(c.line);
    ASSERT_EQ(got.has_value(), c.match) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->key, c.key) << c.line;
    EXPECT_EQ(got->index, c.index) << c.line;
    EXPECT_EQ(got->value, c.value) << c.line;
    EXPECT_EQ(got->comment, c.comment) << c.line;
  }
}

// Python's re module, with the same expression the grammar describes, is the reference for lines
// made of the pieces that matter to it.
TEST(GameConfigParser, GrammarAgreesWithPythonRegularExpression) {
  const std::vector<std::string> pieces = {"Key", "k", "_", ".", "@", "3", "\u0663", ":", "=", " ", "  ", "\t",
                                           "//", "/", "\"", "x", "\u00A0", "\x1F", "\u00E9", "\u0301", "#", "-"};
  // The fixed seed makes a failing line come back on the next run.
  std::mt19937 rng(34);
  std::vector<std::string> lines;
  for (int n = 0; n < 3000; ++n) {
    // Half of the lines start with a valid key. Purely random pieces would seldom form a setting,
    // and the comparison would then mostly be of rejections.
    std::string line = n % 2 ? "Key" : "";
    const int count = 1 + static_cast<int>(rng() % 9);
    for (int k = 0; k < count; ++k) line += pieces[rng() % pieces.size()];
    lines.push_back(line);
  }
  Json list = Json::array();
  for (const auto& l : lines) list.push_back(l);
  // The list is dumped twice: the inner dump gives JSON text, the outer one turns that text into a
  // quoted literal that can stand in the Python source. The script then prints one JSON line per
  // input, either the four groups or null.
  const auto out = norvane::testing::run_python(
      "import json, re\n"
      "rx = re.compile(r'^([A-Za-z_][\\w.]*)\\s*(?:@(\\d+)[^=]*|:[^=]*)?=\\s*(.*?)\\s*(?://\\s*(.*))?$')\n"
      "for line in json.loads(" + norvane::dump_compact(Json(norvane::dump_compact(list))) + "):\n"
      "    m = rx.match(line)\n"
      "    print(json.dumps(list(m.groups()) if m else None))\n");
  if (!out) GTEST_SKIP() << "python3 is not available";
  std::istringstream in(*out);
  int matched = 0;
  for (const auto& line : lines) {
    std::string want;
    ASSERT_TRUE(std::getline(in, want));
    // The same shape as Python's output is built here: null when the line does not match, else
    // key, index, value and comment, with null for a group that took no part.
    Json have = nullptr;
    if (const auto p = parse_setting_line(line)) {
      ++matched;
      have = Json::array({p->key, p->index ? Json(*p->index) : Json(), p->value, p->comment ? Json(*p->comment) : Json()});
    }
    EXPECT_EQ(norvane::parse_json_text(want), have) << "line: " << norvane::dump_compact(Json(line));
  }
  // Guards against an empty success, in which both sides reject nearly every line and so agree.
  EXPECT_GT(matched, 100);
}

TEST(GameConfigParser, LinesEndAtEverySeparatorPythonSplitsAt) {
  // "\r\n" has to count as one line end. Read as two, it would make a blank line between the
  // comment and the setting, and the description "d" would be lost.
  for (const char* sep : {"\n", "\r", "\r\n", "\x0B", "\x0C", "\x1C", "\x1D", "\x1E", "\u0085", "\u2028", "\u2029"}) {
    auto s = settings_of(std::string("// d") + sep + "A = 1" + sep);
    ASSERT_EQ(s.size(), 1u) << norvane::dump_compact(Json(sep));
    EXPECT_EQ(s[0]["desc"], "d") << norvane::dump_compact(Json(sep));
    s = settings_of(std::string("// d") + sep + sep + "A = 1");  // a blank line between
    EXPECT_EQ(s.at(0)["desc"], "") << norvane::dump_compact(Json(sep));
  }
  // In the order "\n\r" the two characters are separate line ends, so a blank line lies between
  // and the comment is dropped.
  EXPECT_EQ(settings_of("// d\n\rA = 1").at(0)["desc"], "");
  EXPECT_TRUE(settings_of("// d\x1F A = 1").empty()) << "U+001F is white space, not a line end";
  // The white space round the line, including U+3000, is removed before the grammar sees it;
  // parse_setting_line on its own refuses a leading space.
  EXPECT_EQ(settings_of("\u3000 A = 1 \u00A0").at(0)["key"], "A");
}

TEST(GameConfigParser, RangeBoundThatIsNotANumberFailsTheWholeFile) {
  // The expected messages are those of Python's float(). They are also written out below, so the
  // test still checks them when Python cannot be run.
  const auto out = norvane::testing::run_python(
      "for t in ['1.2.3', '.']:\n"
      "    try:\n"
      "        float(t)\n"
      "    except ValueError as e:\n"
      "        print(e)\n");
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"Good = 1\nA = 1 // 1.2.3 to 4\nB = 2", "could not convert string to float: '1.2.3'"},
      {"B = 1 // . to 1", "could not convert string to float: '.'"},
      {"C = 1 // 1 to -.", "could not convert string to float: '-.'"},
  };
  // These bounds have the shape of a number, being made of digits and dots, but do not convert.
  // That is an error for the whole text, even with a valid setting before it, whereas "1e3" lacks
  // the shape and merely becomes description.
  for (const auto& c : cases) {
    const auto r = read_game_config(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
  if (out) {
    EXPECT_EQ(*out, std::string(cases[0].error) + "\n" + cases[1].error + "\n");
  }
}

// ---- decoding ------------------------------------------------------------------------------------

class GameConfigFile : public ::testing::Test {
 protected:
  // Returns the path as UTF-8 text, the form the functions under test take. Writing the same name
  // again replaces the earlier content.
  std::string write(const std::string& name, const std::string& bytes) {
    norvane::testing::write_file(dir_.path() / name, bytes);
    return norvane::path_to_utf8(dir_.path() / name);
  }
  // Sends the bytes through a real file, since the decoder takes a path. On failure it returns a
  // marker text, so that the caller's comparison fails as well and no missing value is read.
  std::string decoded(const std::string& bytes) {
    const auto text = read_game_config_text(write("f.txt", bytes));
    EXPECT_TRUE(text) << text.error();
    return text ? *text : "<error>";
  }
  norvane::testing::ScratchDir dir_;
};

TEST_F(GameConfigFile, EncodingsGiveTheSameSetting) {
  // The length is given because the zero bytes would otherwise end the text at once: five
  // characters of two bytes make 10. The literal is split before "1" because "\01" would be read
  // as a single octal escape.
  const std::string le("K\0 \0=\0 \0" "1\0", 10);
  const std::string be("\0K\0 \0=\0 \0" "1", 10);
  // The first sample has no byte order mark; its zero second byte is what marks it as
  // little-endian UTF-16. The other UTF-16 samples rely on their mark, and the last two are UTF-8
  // with and without one.
  for (const std::string& bytes : {le, "\xFF\xFE" + le, "\xFE\xFF" + be, std::string("\xEF\xBB\xBFK = 1"),
                                   std::string("K = 1")}) {
    const auto s = read_game_config(decoded(bytes));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), 1u) << norvane::dump_compact(Json(decoded(bytes)));
    EXPECT_EQ((*s)[0]["key"], "K");
    EXPECT_EQ((*s)[0]["value"], "1");
  }
  // Eleven bytes are five units and one byte over, and that byte becomes a single U+FFFD instead
  // of being dropped.
  EXPECT_EQ(decoded(le + "\x41"), "K = 1\uFFFD");
  EXPECT_EQ(decoded(std::string("\xFF\xFE" "K\0\x00\xD8\x41", 7)), "K\uFFFD\uFFFD");  // a lone high surrogate, then a byte over
  EXPECT_EQ(decoded(std::string("A\0\0\0", 4)), std::string("A\0", 2));  // a final U+0000 stays
  EXPECT_EQ(decoded("ab"), "ab");
  EXPECT_EQ(decoded("x"), "x");
  EXPECT_EQ(decoded(""), "");
  // Two bytes of the three-byte mark are not a mark. They are decoded as a cut-off UTF-8 sequence,
  // which gives one replacement character.
  EXPECT_EQ(decoded("\xEF\xBB"), "\uFFFD");
  EXPECT_EQ(decoded("\xEF\xBB\xBF"), "");
  const auto missing = read_game_config_text(norvane::path_to_utf8(dir_.path() / "none.txt"));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

// Python's UTF-8 and UTF-16 decoders with errors="replace" are the reference for any bytes.
TEST_F(GameConfigFile, RandomBytesDecodeAsPythonDoes) {
  std::mt19937 rng(2024);
  // About two bytes in three come from this list, which holds halves of surrogate pairs, parts of
  // byte order marks, and lead and continuation bytes of UTF-8. Evenly random bytes would rarely
  // form such sequences.
  const unsigned char common[] = {0x00, 0x41, 0xD8, 0xDC, 0xDF, 0xFF, 0xFE, 0xEF, 0xBB, 0xBF, 0xC3, 0xA9, 0x80, 0xE2, 0xF0, 0x9F};
  std::vector<std::string> samples;
  for (int n = 0; n < 400; ++n) {
    std::string b;
    const int len = static_cast<int>(rng() % 24);
    for (int k = 0; k < len; ++k)
      b += static_cast<char>(rng() % 3 ? common[rng() % std::size(common)] : rng() % 256);
    // The remainder by 5 steers the samples over the decoder's branches: little-endian mark,
    // big-endian mark, zero second byte, UTF-8 mark, and, for remainder 4, the bytes as drawn.
    if (n % 5 == 0) b = "\xFF\xFE" + b;
    if (n % 5 == 1) b = "\xFE\xFF" + b;
    if (n % 5 == 2 && b.size() > 1) b[1] = 0;
    if (n % 5 == 3) b = "\xEF\xBB\xBF" + b;
    samples.push_back(b);
  }
  // Bytes travel to Python and back as hex digits, so that line ends and zero bytes in a sample
  // cannot upset the script or the line-by-line reading of its output.
  auto hex_of = [](std::string_view bytes) {
    std::string hex;
    for (unsigned char c : bytes) {
      hex += "0123456789abcdef"[c >> 4];
      hex += "0123456789abcdef"[c & 15];
    }
    return hex;
  };
  std::string hex_list;
  for (const auto& b : samples) hex_list += "'" + hex_of(b) + "',";
  // The choice of decoder is this program's own; each decoder's output is Python's. A byte left
  // over after the UTF-16 units reads as one more U+FFFD.
  const auto out = norvane::testing::run_python(
      "def utf16(b, enc):\n"
      "    return b[:len(b) // 2 * 2].decode(enc, 'replace') + ('\\ufffd' if len(b) % 2 else '')\n"
      "def dec(b):\n"
      "    if len(b) < 2: return b.decode('utf-8', 'replace')\n"
      "    if b[:2] == b'\\xff\\xfe': return utf16(b[2:], 'utf-16-le')\n"
      "    if b[:2] == b'\\xfe\\xff': return utf16(b[2:], 'utf-16-be')\n"
      "    if b[1] == 0: return utf16(b, 'utf-16-le')\n"
      "    if len(b) > 2 and b[:3] == b'\\xef\\xbb\\xbf': b = b[3:]\n"
      "    return b.decode('utf-8', 'replace')\n"
      "for h in [" + hex_list + "]:\n"
      "    print(dec(bytes.fromhex(h)).encode('utf-8').hex())\n");
  if (!out) GTEST_SKIP() << "python3 is not available";
  std::istringstream in(*out);
  for (const auto& b : samples) {
    std::string want_hex;
    // A sample that decodes to nothing still prints an empty line, so output and samples stay in
    // step.
    ASSERT_TRUE(std::getline(in, want_hex));
    EXPECT_EQ(hex_of(decoded(b)), want_hex) << "bytes: " << norvane::dump_compact(Json(norvane::decode_utf8_lossy(b)));
  }
}

// ---- paths ---------------------------------------------------------------------------------------

TEST(GameConfigPaths, JoinAndFileName) {
  const struct {
    const char* base;
    const char* name;
    const char* joined;
  } joins[] = {
      {"C:", "x", "C:x"}, {"C:\\a\\", "x", "C:\\a\\x"}, {"", "x", "x"}, {"C:\\a", "x", "C:\\a\\x"},
      {"/home/u/", "x", "/home/u/x"}, {"/home/u", "x", "/home/u\\x"}, {"ab", "x", "ab\\x"},
  };
  // Joining adds a backslash even after a path written with slashes, unless the base is empty or
  // already ends in a separator or a drive colon. Thus "C:" gives "C:x", while "/home/u" gives
  // "/home/u\x".
  for (const auto& c : joins) EXPECT_EQ(join_path(c.base, c.name), c.joined) << c.base;
  const struct {
    const char* path;
    const char* name;
  } names[] = {
      {"C:x.txt", "x.txt"}, {"C:\\a\\s.1.txt", "s.1.txt"}, {"a/b\\c", "c"}, {"a\\b/c", "c"},
      {"x.txt", "x.txt"},   {"dir\\", ""},                 {"", ""},
  };
  // Both separators and the drive colon end the folder part, and a path ending in a separator has
  // an empty file name.
  for (const auto& c : names) EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
}

// ---- finding and choosing files ------------------------------------------------------------------

// The game running on the fake process list, with the image paths the fake system reports.
struct FakeGames final : norvane::ProcessSystem {
  std::vector<norvane::ProcessInfo> processes;
  std::map<std::uint32_t, std::string> images;
  // Counts how often the process list was fetched, which lets a test tell a fresh scan from a
  // remembered one.
  int lists = 0;
  // Passing no image stands for a process whose path cannot be read: image_path then finds no
  // entry and returns nullopt.
  void add(std::uint32_t pid, const std::string& name, std::optional<std::string> image) {
    norvane::ProcessInfo p;
    p.pid = pid;
    p.name = name;
    processes.push_back(p);
    if (image) images[pid] = *image;
  }
  // Both arguments are ignored; the whole prepared list is returned each time.
  std::vector<norvane::ProcessInfo> list_nt(std::optional<std::uint32_t>, norvane::ProcessCounters) override {
    ++lists;
    return processes;
  }
  std::optional<std::string> image_path(std::uint32_t pid) override {
    const auto it = images.find(pid);
    if (it == images.end()) return std::nullopt;
    return it->second;
  }
};

// A scratch machine (see game_files_support.h) whose "home" folder is the user's profile.
class GameFiles : public ::testing::Test {
 protected:
  // The machine has to exist before its root can be asked for, and the profile folder is made
  // before the variable points to it. Tests that need further variables set them themselves.
  void SetUp() override {
    machine_.emplace(games_);
    root_ = machine_->root();
    home_ = join_path(root_, "home");
    make_folder(home_);
    set_env("USERPROFILE", home_);
  }
  // Ends the machine while games_, which it was built on, is still alive.
  void TearDown() override { machine_.reset(); }
  static void set_env(const char* name, const std::string& value) { norvane::testing::set_env(name, value.c_str()); }
  static void make_folder(const std::string& path) { std::filesystem::create_directories(norvane::native_path(path)); }
  // The file time is 1,704,067,200 plus secs, as the checks on "mtime" show, so a larger secs
  // means a newer file. The full path is returned.
  static std::string make_file(const std::string& folder, const std::string& name, int secs,
                               const std::string& bytes = "K = 1\n") {
    return testing::make_game_file(folder, name, secs, bytes);
  }
  static std::string players_of(const std::string& base) { return join_path(join_path(base, "Call of Duty"), "players"); }
  static std::vector<std::string> paths_of(const Json& files) {
    std::vector<std::string> out;
    for (const Json& f : files) out.push_back(norvane::json_str(f, "path"));
    return out;
  }
  // Whether the scratch folder ignores letter case, as Windows does.
  bool ignores_case() const {
    // SetUp made this folder as "home", so the upper-case name exists only where letter case is
    // ignored.
    return std::filesystem::exists(norvane::native_path(join_path(root_, "HOME")));
  }

  // Declared before machine_, so it is destroyed after it.
  FakeGames games_;
  std::optional<testing::ScratchGameMachine> machine_;
  std::string root_, home_;
};

TEST_F(GameFiles, OnlyDocumentsAndProfileBasesWithoutOtherVariables) {
  const std::vector<std::string> want = {
      players_of(join_path(home_, "Documents")),
      players_of(join_path(home_, "Documentos")),
      players_of(join_path(join_path(home_, "OneDrive - Empresa"), "Documentos")),
  };
  for (const auto& f : want) make_folder(f);
  make_folder(join_path(home_, "AppData\\Local\\Activision\\Call of Duty\\players"));  // LOCALAPPDATA is unset
  make_folder(players_of(join_path(home_, "Other\\Documents")));
  make_file(home_, "OneDrive.txt", 0);  // a file, not a folder: not searched
  // The comparison covers the order as well: the profile's own folders come before those under its
  // OneDrive folder, whose name may carry a suffix.
  EXPECT_EQ(game_config_folders(), want);
  EXPECT_EQ(games_.lists, 1);
}

TEST_F(GameFiles, OneFolderReachedTwoWaysIsSearchedOnce) {
  const std::string players = players_of(join_path(join_path(home_, "OneDrive"), "Documents"));
  make_folder(players);
  // Windows finds the folder whatever the letter case of the variable; elsewhere the text is the same.
  set_env("OneDrive", join_path(home_, ignores_case() ? "ONEDRIVE" : "OneDrive"));
  // The variable and the listing of the profile both lead to this folder. Either spelling may be
  // the one kept, so the check below ignores letter case.
  const auto folders = game_config_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(norvane::iequals_ascii(folders[0], players)) << folders[0];
}

// The OneDrive variable and the profile's own listing reach one "players" folder, whichever
// separators the variable was written with: its settings file is a candidate once.
TEST_F(GameFiles, OneFileReachedThroughTwoSpellingsIsListedOnce) {
  const std::string players = players_of(join_path(join_path(home_, "OneDrive"), "Documents"));
  make_file(players, "s.1.txt", 100);
  const struct {
    const char* name;
    std::string one_drive;
  } cases[] = {
      {"joined with a slash", home_ + "/OneDrive"},
      {"a doubled backslash", home_ + "\\\\OneDrive"},
      {"a slash and a backslash", home_ + "/\\OneDrive"},
      {"a final slash", home_ + "/OneDrive/"},
  };
  // Every spelling must come down to the same folder as the one found by listing the profile;
  // otherwise one file would show up as two candidates.
  for (const auto& c : cases) {
    set_env("OneDrive", c.one_drive);
    EXPECT_EQ(game_config_folders().size(), 1u) << c.name;
    const Json files = find_game_config_files();
    EXPECT_EQ(files.size(), 1u) << c.name << ": " << norvane::dump_compact(files);
  }
  // Runs with the variable still at the last case, the one with a final slash, to show that the
  // choice also sees the file once.
  EXPECT_EQ(select_game_config_files(std::nullopt, std::nullopt, {}, false).files.size(), 1u);
}

TEST_F(GameFiles, StoreEditionAndLocalFoldersComeFirst) {
  const std::string local = join_path(root_, "local");
  set_env("LOCALAPPDATA", local);
  const std::string main_players = join_path(local, "Activision\\Call of Duty\\players");
  const std::string store_players =
      join_path(local, "Packages\\Game_8wekyb\\LocalCache\\Roaming\\Activision\\Call of Duty\\players");
  const std::string documents = players_of(join_path(home_, "Documents"));
  for (const auto& f : {main_players, store_players, documents}) make_folder(f);
  // The order is part of the result: the main local folder, the store package's copy, then the
  // documents folder.
  EXPECT_EQ(game_config_folders(), (std::vector<std::string>{main_players, store_players, documents}));
}

TEST_F(GameFiles, FoldersBesideRunningGamesAreRescannedEvery30Seconds) {
  // Time moves only when the test advances it, so the 30-second limit can be checked without
  // waiting.
  norvane::testing::ScopedFakeClock clock;
  const std::string games = join_path(root_, "Games");
  const std::string x = join_path(games, "X");
  make_folder(join_path(x, "players"));
  make_folder(join_path(x, "_retail_\\main\\players"));
  make_folder(join_path(root_, "A\\B\\C\\players"));  // the third folder up from the game's own
  make_folder(join_path(root_, "A\\B\\players"));       // the fourth: too far
  games_.add(0, "System Idle Process", std::nullopt);
  games_.add(40, "COD24-cod.exe", join_path(x, "_retail_\\COD24-cod.exe"));
  games_.add(41, "notepad.exe", join_path(x, "notepad.exe"));
  games_.add(42, "cod.exe", std::nullopt);  // its path cannot be read
  // The game lies in "bin", so going up gives E, D and then C as the third. The "players" folder
  // in C is found, while the one in B is a step too far.
  games_.add(43, "BlackOps7.exe", join_path(root_, "A\\B\\C\\D\\E\\bin\\BlackOps7.exe"));
  // Folders below the game's own folder come before those of its parents, and the games follow in
  // the order of the process list.
  const std::vector<std::string> found = {join_path(x, "_retail_\\main\\players"), join_path(x, "players"),
                                          join_path(root_, "A\\B\\C\\players")};
  EXPECT_EQ(game_config_folders(), found);
  EXPECT_EQ(games_.lists, 1);

  // A game started in between is seen only once 30 s have passed; folders found before stay.
  const std::string y = join_path(games, "Y");
  make_folder(join_path(y, "Players"));
  // The earlier games are gone from the list, yet their folders must still be reported after the
  // rescan.
  games_.processes.clear();
  games_.add(50, "cod.exe", join_path(y, "cod.exe"));
  clock->mono = clock->mono.load() + 29.9;
  EXPECT_EQ(game_config_folders(), found);
  EXPECT_EQ(games_.lists, 1);
  // Brings the total to 30 s, at which point the process list is read a second time.
  clock->mono = clock->mono.load() + 0.1;
  auto with_y = found;
  with_y.push_back(join_path(y, ignores_case() ? "players" : "Players"));  // "players" is tried first
  EXPECT_EQ(game_config_folders(), with_y);
  EXPECT_EQ(games_.lists, 2);
}

TEST_F(GameFiles, ListsTheGameFilesNewestFirst) {
  const std::string players = players_of(join_path(home_, "Documents"));
  // Five bytes of content, which the last field of the entry must report as the size.
  make_file(players, "s.1.txt", 100, "12345");
  make_file(players, "s.1_bu.txt", 500);
  make_file(players, "notes.txt", 600);
  make_file(players, "a.txt0", 300);
  make_file(join_path(players, "sub"), "b.txt1", 200);
  make_file(players, ".hidden.txt0", 700);
  make_file(join_path(players, ".sub"), "c.txt0", 700);
  // The files that must be left out mostly have newer times than the expected ones, so a wrongly
  // listed file would show at the front. This one checks that the "_bu" mark and the extension are
  // recognised whatever their letter case.
  make_file(join_path(players, "sub"), "S.Mp_Bu.TXT", 800);
  const Json files = find_game_config_files();
  EXPECT_EQ(paths_of(files), (std::vector<std::string>{join_path(players, "a.txt0"),
                                                      join_path(join_path(players, "sub"), "b.txt1"),
                                                      join_path(players, "s.1.txt")}));
  ASSERT_EQ(files.size(), 3u);
  const Json& last = files[2];
  // Checks the field order of an entry, path first and mtime second, with the size of 5 as the
  // last value.
  EXPECT_EQ(norvane::dump_compact(Json::array({last.begin().key(), std::next(last.begin()).key(), last.back()})),
            R"(["path","mtime",5])");
  EXPECT_DOUBLE_EQ(last["mtime"].get<double>(), 1'704'067'300.0);
}

TEST_F(GameFiles, EqualTimesKeepTheOrderFound) {
  const std::string players = players_of(join_path(home_, "Documents"));
  // Whatever order the folder lists them in, "*.txt0" is looked for before "*.txt1".
  make_file(players, "a.txt1", 100);
  make_file(players, "b.txt0", 100);
  make_file(players, "c.txt1", 101);
  // c.txt1 is one second newer and leads. The other two tie, so the sort must be stable to keep
  // b.txt0, found by the earlier pattern, ahead of a.txt1.
  EXPECT_EQ(paths_of(find_game_config_files()),
            (std::vector<std::string>{join_path(players, "c.txt1"), join_path(players, "b.txt0"),
                                      join_path(players, "a.txt1")}));
}

TEST_F(GameFiles, ChoosingTheFileToAnalyse) {
  const std::string players = players_of(join_path(home_, "Documents"));
  make_file(players, "s.zm.txt", 400);
  make_file(players, "s.1.txt", 300);
  make_file(players, "s.mp.txt", 200);
  make_file(players, "a_bu.txt0", 500);
  make_file(players, "b.txt1", 100);
  // Newest first this is a_bu.txt0, s.zm.txt, s.1.txt, s.mp.txt, b.txt1. The newest is a backup
  // and not a settings file name, so without hints the choice falls on s.zm.txt.
  const auto all = paths_of(find_game_config_files());
  ASSERT_EQ(all.size(), 5u);
  const struct {
    const char* name;
    std::optional<std::string> preferred;
    std::vector<std::string> avoided;
    bool strict;
    std::optional<std::string> chosen;
    std::vector<std::string> files;
  } cases[] = {
      {"no hints: the newest settings file", std::nullopt, {}, false, "s.zm.txt", all},
      {"preferred, not strict", "MP", {}, false, "s.mp.txt", all},
      {"preferred missing, not strict", "cp", {}, false, "s.zm.txt", all},
      {"preferred missing, strict", "cp", {}, true, std::nullopt, all},
      {"preferred, strict: only those files", "s.", {}, true, "s.zm.txt",
       {join_path(players, "s.zm.txt"), join_path(players, "s.1.txt"), join_path(players, "s.mp.txt")}},
      {"empty preferred counts as none", "", {"zm"}, true, "s.1.txt", all},
      {"avoided", std::nullopt, {"ZM"}, false, "s.1.txt", all},
      {"two avoided", std::nullopt, {"zm", "1"}, false, "s.mp.txt", all},
      {"every file avoided", std::nullopt, {"txt"}, false, "s.zm.txt", all},
  };
  for (const auto& c : cases) {
    // Preferred and avoided texts match anywhere in the name, whatever the case. Strict with no
    // match gives no path but still the full list, while strict with a match narrows the list too.
    // If the avoided texts rule out every file, they are set aside: avoiding "txt" still yields
    // s.zm.txt.
    const auto choice = select_game_config_files(std::nullopt, c.preferred, c.avoided, c.strict);
    EXPECT_EQ(choice.path, c.chosen ? std::optional(join_path(players, *c.chosen)) : std::nullopt) << c.name;
    EXPECT_EQ(paths_of(choice.files), c.files) << c.name;
  }
}

TEST_F(GameFiles, WithoutSettingsFilesTheNewestFileThatIsNoBackupIsChosen) {
  const std::string players = players_of(join_path(home_, "Documents"));
  make_file(players, "x_bu.txt0", 300);
  make_file(join_path(players, "old_bu"), "b.txt1", 250);
  make_file(players, "y.txt1", 200);
  // y.txt1 is the oldest of the three but the only one that is no backup: b.txt1 counts as one
  // through its folder "old_bu". Once y.txt1 is removed, the newest backup is taken rather than
  // nothing.
  EXPECT_EQ(select_game_config_files(std::nullopt, std::nullopt, {}, false).path, join_path(players, "y.txt1"));
  std::filesystem::remove(norvane::native_path(join_path(players, "y.txt1")));
  EXPECT_EQ(select_game_config_files(std::nullopt, std::nullopt, {}, false).path, join_path(players, "x_bu.txt0"));
}

TEST_F(GameFiles, AnExplicitFileWinsAlone) {
  const std::string mine = make_file(join_path(root_, "elsewhere"), "mine.cfg", 42);
  // The strict preference "zz" matches nothing here, so the result shows that the hints are not
  // consulted for an explicit file. Its entry has just path and time, whereas searched entries
  // have three fields, as checked below.
  const auto choice = select_game_config_files(mine, "zz", {}, true);
  EXPECT_EQ(choice.path, mine);
  ASSERT_EQ(choice.files.size(), 1u);
  EXPECT_EQ(norvane::dump_compact(choice.files[0]),
            norvane::dump_compact(Json{{"path", mine}, {"mtime", 1'704'067'242.0}}));

  // A folder, a missing file or an empty text lead to the normal search.
  const std::string players = players_of(join_path(home_, "Documents"));
  make_file(players, "s.1.txt", 1);
  for (const std::string& other : {players, join_path(root_, "none.txt"), std::string()}) {
    const auto c = select_game_config_files(other, std::nullopt, {}, false);
    EXPECT_EQ(c.path, join_path(players, "s.1.txt")) << other;
    EXPECT_EQ(c.files.size(), 1u);
    EXPECT_EQ(c.files[0].size(), 3u);
  }
  std::filesystem::remove_all(norvane::native_path(players));
  // Finding nothing is an ordinary result, with no path and an empty list, not an error.
  const auto none = select_game_config_files(std::nullopt, std::nullopt, {}, false);
  EXPECT_FALSE(none.path);
  EXPECT_TRUE(none.files.empty());
}

TEST_F(GameFiles, DocumentsFolder) {
  EXPECT_EQ(documents_folder(), join_path(home_, "Documents"));
  // The shell folder and the fallbacks behind it can only be set where the registry is the
  // program's own stand-in; the machine's registry is not changed by tests.
  const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  if (norvane::reg_get_value("HKCU", kShellFolders, "Personal")) GTEST_SKIP() << "the registry names the folder";
  // From here the sources of the home folder are taken away and restored one by one. With none
  // left, "~" stays in the path; HOMEPATH works without a drive; HOMEDRIVE is put in front of it
  // when set; and USERPROFILE wins over both.
  norvane::testing::set_env("USERPROFILE", nullptr);
  EXPECT_EQ(documents_folder(), "~\\Documents");
  set_env("HOMEPATH", "\\Users\\ana");
  EXPECT_EQ(documents_folder(), "\\Users\\ana\\Documents");
  set_env("HOMEDRIVE", "D:");
  EXPECT_EQ(documents_folder(), "D:\\Users\\ana\\Documents");
  set_env("USERPROFILE", home_);
  // An empty registry text counts as no entry, and so does a number further down. A usable text
  // replaces the whole path, with its variables expanded.
  ASSERT_TRUE(norvane::reg_set_value("HKCU", kShellFolders, "Personal", norvane::RegSz{""}));
  EXPECT_EQ(documents_folder(), join_path(home_, "Documents"));
  ASSERT_TRUE(norvane::reg_set_value("HKCU", kShellFolders, "Personal",
                                     norvane::RegExpandSz{"%USERPROFILE%\\Mis documentos"}));
  EXPECT_EQ(documents_folder(), join_path(home_, "Mis documentos"));
  ASSERT_TRUE(norvane::reg_set_value("HKCU", kShellFolders, "Personal", norvane::RegDword{1}));
  EXPECT_EQ(documents_folder(), join_path(home_, "Documents"));
  // Takes the value away so that it does not outlast the test.
  norvane::reg_delete_value("HKCU", kShellFolders, "Personal");
}

TEST_F(GameFiles, GlobPatterns) {
  const std::string folder = join_path(root_, "g");
  for (const char* name : {"s.txt", "s.a.txt", "S.B.TXT", ".s.c.txt", "s.txt.txt", "abcab"}) make_file(folder, name, 0);
  make_folder(join_path(folder, "s.dir.txt"));
  auto names = [&](std::string_view pattern, bool folders_only) {
    std::vector<std::string> out;
    for (const auto& p : glob_in_folder(folder, pattern, folders_only)) out.push_back(path_file_name(p));
    // Folder listings have no fixed order. The sort goes by byte value, which puts "S.B.TXT"
    // before the lower-case names.
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  // "s.txt" is missing because "s." and ".txt" would have to share its only dot, and ".s.c.txt"
  // because hidden names need a pattern that itself starts with a dot. Unless only folders are
  // asked for, files and folders both count.
  EXPECT_EQ(names("s.*.txt", false), (V{"S.B.TXT", "s.a.txt", "s.dir.txt", "s.txt.txt"}));
  EXPECT_EQ(names("s.*.txt", true), (V{"s.dir.txt"}));
  EXPECT_EQ(names(".s.*", false), (V{".s.c.txt"}));
  // In "abcab" the first and last pieces take "ab" at either end, leaving just "c", so no "b"
  // remains for the middle piece.
  EXPECT_EQ(names("ab*b*ab", false), V{}) << "pieces never overlap";
  EXPECT_EQ(names("ab*ab", false), (V{"abcab"}));
  EXPECT_EQ(names("S.TXT", false), (V{"s.txt"}));
  EXPECT_TRUE(glob_in_folder(join_path(root_, "none"), "*", false).empty());
}

TEST(GameConfigFilters, CandidateFilters) {
  struct Case {
    Json candidate;
    bool settings, not_backup, contains_cod25, avoids_beta_test;
  };
  const Case cases[] = {
      {{{"path", "C:\\players\\S.1.0.cod25.txt0"}}, true, true, true, true},
      {{{"path", "C:\\players\\s.1.0.cod25_bu.txt0"}}, false, false, true, true},
      {{{"path", "C:\\players\\options.txt0"}}, false, true, false, true},
      {{{"path", "C:\\players_bu\\s.1.0.txt0"}}, true, false, false, true},
      {{{"path", "C:\\players\\s.beta.txt0"}}, true, true, false, false},
      {{{"path", "D:s.Test.txt1"}}, true, true, false, false},
      {{{"mtime", 5}}, false, true, false, true},
      {{{"path", 7}}, false, true, false, true},
  };
  const std::vector<std::string> avoid = {"Beta", "TEST"};
  // The name filters look at the last part of the path, but the backup test looks at all of it: a
  // settings file in "players_bu" is still a settings file, and yet a backup. A missing path, or
  // one that is not text, acts as an empty name, which is no settings file, no backup and avoids
  // everything in the list.
  for (const auto& c : cases) {
    EXPECT_EQ(is_settings_file_name(c.candidate), c.settings) << c.candidate.dump();
    EXPECT_EQ(is_not_backup_path(c.candidate), c.not_backup) << c.candidate.dump();
    EXPECT_EQ(file_name_contains(c.candidate, "cod25"), c.contains_cod25) << c.candidate.dump();
    EXPECT_EQ(file_name_avoids(c.candidate, avoid), c.avoids_beta_test) << c.candidate.dump();
    EXPECT_TRUE(file_name_avoids(c.candidate, {}));
    EXPECT_FALSE(file_name_avoids(c.candidate, {"x", ""})) << "an empty avoid text is in every name";
  }
}

TEST(GameConfigFilters, NextEntryForRuleSkipsClaimedUids) {
  const std::vector<Json> entries = {{{"uid", "ShadowMap"}, {"key", "ShadowMap"}},
                                     {{"uid", "Foo"}, {"key", "Bar"}},
                                     {{"uid", "ShadowQuality@1"}, {"key", "SHADOWQUALITY"}},
                                     {{"key", "shadowx"}},
                                     "not an entry"};
  static const std::regex kShadow("^shadow");
  EntryWalk walk{entries};
  // Pointers are collected to show that the walk hands out the entries in place, so the vector
  // must stay unchanged while they are in use.
  std::vector<const Json*> got;
  while (const Json* e = next_entry_for_rule(walk, {"ShadowMap"}, kShadow)) got.push_back(e);
  // The first entry is skipped because its uid is claimed, and the second because its key does not
  // match. "SHADOWQUALITY" matches a lower-case pattern that has no ignore-case flag, so the key
  // is lower-cased first. An entry without a uid cannot be claimed, and the plain text at the end
  // is passed over.
  EXPECT_EQ(got, (std::vector<const Json*>{&entries[2], &entries[3]}));
  EXPECT_EQ(next_entry_for_rule(walk, {}, kShadow), nullptr) << "an exhausted walk stays exhausted";
}

TEST_F(GameFiles, TwinCopiesAndTheGlobWalk) {
  const std::string players = join_path(root_, "players");
  const std::string txt = make_file(players, "s.1.0.cod25.txt", 0);
  const std::string txt0 = make_file(players, "s.1.0.cod25.txt0", 0);
  make_folder(join_path(players, "s.1.0.cod25.txt1"));
  const std::string dots = make_file(players, "..txt0", 0);
  const std::string bare = make_file(players, "cfg", 0);
  make_file(players, "cfg.txt1", 0);
  using V = std::vector<std::string>;
  EXPECT_EQ(game_config_copies(txt), (V{txt, txt0})) << "a folder named like a twin is no copy";
  // The search does not run backwards: from the .txt0 file, the .txt beside it is not reported.
  EXPECT_EQ(game_config_copies(txt0), (V{txt0})) << "the path itself once";
  EXPECT_EQ(game_config_copies(dots), (V{dots})) << "a name of dots before its extension has no base";
  EXPECT_EQ(game_config_copies(bare), (V{bare, bare + ".txt1"}));

  const std::string other = join_path(root_, "other");
  make_file(other, "s.a.txt0", 0);
  make_file(other, "s.b.txt0", 0);
  make_file(other, "readme.md", 0);
  GlobWalk walk;
  // The missing folder comes first to show that the walk moves on to the next one instead of
  // ending there.
  walk.folders = {join_path(root_, "missing"), other};
  walk.pattern = "s.*.txt0";
  V found;
  while (auto p = next_glob_path(walk)) found.push_back(path_file_name(*p));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (V{"s.a.txt0", "s.b.txt0"}));
  EXPECT_FALSE(next_glob_path(walk));
}

TEST_F(GameFiles, DirectoriesOnlyLeavesOutFilesAndLinks) {
  const std::string folder = join_path(root_, "list");
  make_folder(join_path(folder, "real"));
  make_file(folder, "file", 0);
  std::error_code ec;
  // The error code is taken but not checked, because a system may refuse to make links. The test
  // then runs without the link and the expected names stay the same.
  std::filesystem::create_directory_symlink(norvane::native_path(join_path(folder, "real")),
                                            norvane::native_path(join_path(folder, "link")), ec);
  FolderListing listing(folder);
  std::vector<std::string> names;
  while (auto n = next_dir_entry_name(listing, folder, true)) names.push_back(*n);
  EXPECT_EQ(names, std::vector<std::string>{"real"});
  // A listing that has run out keeps returning nothing, and one for a missing folder behaves as if
  // it were empty.
  EXPECT_FALSE(next_dir_entry_name(listing, folder, true));
  FolderListing unreadable(join_path(root_, "missing"));
  EXPECT_FALSE(next_dir_entry_name(unreadable, join_path(root_, "missing"), false));
}

}  // namespace
}  // namespace tervalune

// What this module keeps for the whole process is forgotten after every test of the program.
namespace TVN_TEST_NS {
// A constant at namespace scope is initialised at program start, which is what registers the hook
// before the tests run; the constant itself is just a carrier for that call. Without the reset,
// folders remembered from one test's running games could turn up in the next.
const bool kModuleReset = norvane::testing::register_test_reset([] {
  tervalune::gameconfig_reset_for_tests();
});
}  // namespace
