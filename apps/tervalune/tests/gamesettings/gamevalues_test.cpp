/*
 * Pins down how a raw value from a game's settings file is turned into words for the player. Most
 * of the cases sit in one table that drives a parameterised test: the value goes through
 * game_value_words with a reading, and the Spanish result then goes through translate_text to give
 * the English. The reading decides what a bare number means, so the same text can come out
 * differently under toggle, share and plain. Two plain tests cover values that arrive as JSON and
 * the reading that belongs to each rule name.
 */
#include "gamesettings/gamevalues.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/i18n.h"
#include "norvane-core/text/json.h"

namespace tervalune {
namespace TVN_TEST_NS {

// The reading belongs to the case because the text alone is ambiguous: "1" is "Activado" as a
// toggle but stays "1" as plain.
struct WordsCase {
  const char* name;
  const char* value;
  ValueReading reading;
  const char* spanish;
  const char* english;  // what the router sends an English page
};

// The values the checks list and the one-click plan used to show as the file writes them.
const WordsCase kCases[] = {
    {"switch_word", "Enabled", ValueReading::toggle, "Activado", "On"},
    {"lower_case_off", "disabled", ValueReading::toggle, "Desactivado", "Off"},
    {"true_and_false", "true", ValueReading::plain, "Activado", "On"},
    {"spanish_rec_reads_the_same", "Apagada", ValueReading::plain, "Desactivado", "Off"},
    {"bit_of_a_switch", "1", ValueReading::toggle, "Activado", "On"},
    {"zero_of_a_switch", "0", ValueReading::toggle, "Desactivado", "Off"},
    {"two_is_no_switch_state", "2", ValueReading::toggle, "2", "2"},
    {"bit_of_a_number", "1", ValueReading::plain, "1", "1"},
    {"trailing_zeros", "60.000000", ValueReading::plain, "60", "60"},
    {"at_most_three_decimals", "0.123456", ValueReading::plain, "0.123", "0.123"},
    {"share_as_percent", "0.950000", ValueReading::share, "95 %", "95 %"},
    {"share_written_in_percent", "100 %", ValueReading::share, "100 %", "100 %"},
    {"range_of_shares", "0.70–0.90", ValueReading::share, "70–90 %", "70–90 %"},
    {"filter_level", "TEXTURE_FILTER_ANISO16X", ValueReading::plain, "Anisotrópico 16x", "Anisotropic 16x"},
    {"filter_range", "aniso 8x–16x", ValueReading::plain, "Anisotrópico 8x–16x", "Anisotropic 8x–16x"},
    {"quality_prefix", "QUALITY_LOW", ValueReading::plain, "Bajo", "Low"},
    {"level_index", "0_Off", ValueReading::plain, "Desactivado", "Off"},
    {"both", "Both", ValueReading::plain, "Ambos", "Both"},
    {"two_levels", "Very_Low / Off", ValueReading::plain, "Muy bajo / Desactivado", "Very low / Off"},
    {"two_short_levels", "Low / Very Low", ValueReading::plain, "Bajo / Muy bajo", "Low / Very low"},
    {"one_word_said_once", "off / false", ValueReading::plain, "Desactivado", "Off"},
    {"with_boost", "Enabled + boost", ValueReading::plain, "Activado + Boost", "On + Boost"},
    {"note_kept", "true (con ReBAR)", ValueReading::plain, "Activado (con ReBAR)", "On (with ReBAR)"},
    {"display_mode", "Fullscreen", ValueReading::plain, "Pantalla completa", "Full screen"},
    {"motion_blur", "Off / Cinematic Only", ValueReading::plain, "Desactivado / Solo cinemáticas",
     "Off / Cinematics only"},
    {"upscaler_mode", "Ultra Performance", ValueReading::plain, "Ultra rendimiento", "Ultra performance"},
    {"quoted", "\"High\"", ValueReading::plain, "Alto", "High"},
    {"unknown_token_as_written", "DLSS", ValueReading::plain, "DLSS", "DLSS"},
    {"empty", "  ", ValueReading::plain, "", ""},
};

// GoogleTest finds this overload through the type's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

class GameValueWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(GameValueWords, SaysTheValueInWordsInBothLanguages) {
  const WordsCase& c = GetParam();
  // The English is made from the Spanish words, not from the file's value, so a phrase that
  // translate_text does not know fails here even when its Spanish is right.
  const std::string words = game_value_words(std::string_view(c.value), c.reading);
  EXPECT_EQ(words, c.spanish);
  EXPECT_EQ(translate_text(words).text, c.english);
}

// The names become part of the test names, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GameValueWords, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table's suite is registered as Cases/GameValueWords, so this plain test can use the same
// suite name. Null and arrays give an empty text rather than an error, and a JSON boolean needs no
// toggle reading to become a word.
TEST(GameValueWords, ValuesOfARecordReadTheSameWayAsTexts) {
  EXPECT_EQ(game_json_value_words(Json(7)), "7");
  EXPECT_EQ(game_json_value_words(Json(0.95), ValueReading::share), "95 %");
  EXPECT_EQ(game_json_value_words(Json(1), ValueReading::toggle), "Activado");
  EXPECT_EQ(game_json_value_words(Json(false)), "Desactivado");
  EXPECT_EQ(game_json_value_words(Json(nullptr)), "");
  EXPECT_EQ(game_json_value_words(Json::array({1, 2})), "");
}

// A rule name that is not known falls back to plain, which leaves its numbers as numbers.
TEST(GameValueWords, EachRuleReadsItsNumbersItsOwnWay) {
  EXPECT_EQ(rule_value_reading("vsync"), ValueReading::toggle);       // rated as off is good
  EXPECT_EQ(rule_value_reading("shaderpre"), ValueReading::toggle);   // rated as on is good
  EXPECT_EQ(rule_value_reading("vram"), ValueReading::share);
  EXPECT_EQ(rule_value_reading("refresh"), ValueReading::plain);
  EXPECT_EQ(rule_value_reading("no such rule"), ValueReading::plain);
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
