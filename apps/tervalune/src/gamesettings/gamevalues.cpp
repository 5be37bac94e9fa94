// Game-file values in the player's words.
#include "gamesettings/gamevalues.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <regex>
#include <vector>

#include "gamesettings/gameanalysis.h"
#include "gamesettings/gameconfig.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {
namespace {

// One pair of words for the table below, toggle numbers and JSON booleans, so that "enabled", 1
// and true all read "Activado".
constexpr const char* kOn = "Activado";
constexpr const char* kOff = "Desactivado";

// A row matches only when the whole normalised text equals `token`, so a token written with
// capitals, "_" or doubled blanks could not be found.
struct Word {
  std::string_view token;  // normalised: lower case, "_" as a blank
  const char* words;
};

// The games' own tokens, and the Spanish words the rule table writes its recommendations in, so
// that a value and its recommendation read in the same words.
constexpr std::array<Word, 67> kWords{{
    {"enabled", kOn},        {"enable", kOn},           {"on", kOn},
    {"true", kOn},           {"yes", kOn},              {"activado", kOn},
    {"activada", kOn},       {"encendido", kOn},        {"encendida", kOn},
    {"disabled", kOff},      {"disable", kOff},         {"off", kOff},
    {"false", kOff},         {"no", kOff},              {"desactivado", kOff},
    {"desactivada", kOff},   {"apagado", kOff},         {"apagada", kOff},
    {"none", "Ninguno"},     {"very low", "Muy bajo"},  {"verylow", "Muy bajo"},
    {"lowest", "Muy bajo"},  {"muy bajo", "Muy bajo"},  {"low", "Bajo"},
    {"low quality", "Bajo"}, {"bajo", "Bajo"},          {"medium", "Medio"},
    {"normal", "Medio"},     {"medio", "Medio"},        {"high", "Alto"},
    {"high quality", "Alto"}, {"alto", "Alto"},         {"very high", "Muy alto"},
    {"veryhigh", "Muy alto"}, {"ultra", "Ultra"},       {"extra", "Ultra"},
    {"max", "Máximo"},       {"maximum", "Máximo"},     {"min", "Mínimo"},
    {"minimum", "Mínimo"},   {"auto", "Automático"},    {"automatic", "Automático"},
    {"fullscreen", "Pantalla completa"},                {"exclusive fullscreen", "Pantalla completa"},
    {"borderless", "Ventana sin bordes"},               {"fullscreen borderless window", "Ventana sin bordes"},
    {"windowed fullscreen", "Ventana sin bordes"},      {"windowed", "En ventana"},
    {"cinematic only", "Solo cinemáticas"},             {"ssdorbetter", "SSD o mejor"},
    {"hdd", "Disco mecánico"}, {"boost", "Boost"},      {"bilinear", "Bilineal"},
    {"trilinear", "Trilineal"}, {"both", "Ambos"},      {"custom", "Personalizado"},
    {"ultra performance", "Ultra rendimiento"},         {"maximum performance", "Rendimiento"},
    {"performance", "Rendimiento"},                     {"balanced", "Equilibrado"},
    {"equilibrado", "Equilibrado"},                     {"maximum quality", "Calidad"},
    {"quality", "Calidad"},  {"ultra quality", "Ultra calidad"},
    {"ultra quality plus", "Ultra calidad+"},           {"native resolution", "Nativo"},
}};

// The file's token without what only spells it: quotes, "_" for a blank, a leading level index
// ("0_Off"), a leading "quality" or "texture filter" ("QUALITY_LOW", "TEXTURE_FILTER_ANISO16X"),
// runs of blanks.
std::string normalised(std::string_view text) {
  // Traced: "TEXTURE_FILTER_ANISO16X" becomes "texture filter aniso16x" here, and "aniso16x" once
  // the prefix is cut below.
  std::string v = normalize_setting_value(text);
  std::string collapsed;
  for (const char c : v) {
    // Drops a blank at the start or after another blank; one trailing blank can still remain and
    // is removed after the loop.
    if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
    collapsed += c;
  }
  while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  constexpr std::string_view kFilter = "texture filter ";
  // The prefix ends in a blank, so a bare "texture filter" keeps its text instead of becoming
  // empty.
  if (collapsed.starts_with(kFilter)) collapsed.erase(0, kFilter.size());
  return collapsed;
}

// A plain decimal number as files write them ("60.000000", "-2", "0.95"); no exponents, no "inf".
std::optional<double> plain_number(std::string_view text) {
  // The pattern decides what counts as a number before the parser sees it: "1e5", ".5" and "5."
  // fail here and are treated as words.
  static const std::regex re(R"(^[+-]?\d+(\.\d+)?$)");
  const std::string t(text);
  if (!std::regex_match(t, re)) return std::nullopt;
  double v = 0;
  if (!norvane::parse_f64(t, v) || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string number_text(double v, int decimals) {
  // Rounding can turn a small negative into a negative zero: -0.0004 at three decimals is -0,
  // which the next line turns into plain 0.
  const double r = norvane::round_half_even(v, decimals);
  return norvane::format_positional(r == 0 ? 0.0 : r);  // no "-0"
}

// The percentage a share stands for: 0.95 and 95 are both 95 %.
double share_percent(double v) { return v > 2 ? v : 100 * v; }

std::string number_words(double v, ValueReading reading) {
  // A toggle holding another number, such as 2, is not forced into on or off; it falls through and
  // is shown as that number.
  if (reading == ValueReading::toggle && (v == 0 || v == 1)) return v == 1 ? kOn : kOff;
  // One decimal is kept for shares: 0.955 reads "95.5 %", and 95 stays "95 %".
  if (reading == ValueReading::share) return number_text(share_percent(v), 1) + " %";
  return number_text(v, 3);
}

// One part of a value: a token, a number or an anisotropic filter level.
std::string part_words(std::string_view text, ValueReading reading) {
  // Used for matching only; the fallback at the end returns the caller's text, so an unknown token
  // keeps its capitals and underscores.
  std::string v = normalised(text);
  // The sign has to go before the number test, whose pattern allows digits only at the end: "95 %"
  // becomes "95", and number_words puts the unit back.
  if (reading == ValueReading::share && v.ends_with('%')) {
    v.pop_back();
    while (!v.empty() && v.back() == ' ') v.pop_back();
  }
  if (const auto n = plain_number(v)) return number_words(*n, reading);
  // Takes "aniso16x", "anisotropic 16x" and "aniso 16 x"; the level is copied as text, so no list
  // of levels has to be kept.
  static const std::regex aniso(R"(^aniso(?:tropic)? ?(\d+) ?x$)");
  std::smatch m;
  if (std::regex_match(v, m, aniso)) return norvane::fill_placeholders("Anisotrópico {}x", {m.str(1)});
  for (const Word& w : kWords)
    if (w.token == v) return w.words;
  return std::string(norvane::uni_trim_space(text));
}

// Gives one part more than there are separators, empty parts included, and the whole text when
// `sep` does not occur.
std::vector<std::string> split_on(std::string_view text, std::string_view sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(sep); at != std::string_view::npos; at = text.find(sep, start)) {
    parts.emplace_back(text.substr(start, at - start));
    // Steps over the separator by its byte length, since "–" takes three bytes in UTF-8.
    start = at + sep.size();
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

}  // namespace

// Splits at the first kind of separator found and calls itself on the parts, which no longer hold
// that separator, so the recursion ends. "Very_Low / Off" gives "Muy bajo / Desactivado".
std::string game_value_words(std::string_view value, ValueReading reading) {
  const std::string_view text = norvane::uni_trim_space(value);
  if (text.empty()) return {};
  // The blanks around the first three belong to the separator, so "a/b" stays one token; the dash
  // splits without blanks.
  for (const std::string_view sep : {" · ", " / ", " + ", "–"}) {
    if (text.find(sep) == std::string_view::npos) continue;
    const std::vector<std::string> parts = split_on(text, sep);
    // A range of two shares says its unit once: "70–90 %".
    if (reading == ValueReading::share && sep == "–" && parts.size() == 2) {
      // Both ends must be numbers to share one unit: "0.70–0.90" gives "70–90 %", while "70–high"
      // goes on to the general path and gives "70 %–Alto".
      const auto lo = plain_number(normalised(parts[0]));
      const auto hi = plain_number(normalised(parts[1]));
      if (lo && hi)
        return number_text(share_percent(*lo), 1) + "–" + number_text(share_percent(*hi), 1) + " %";
    }
    std::vector<std::string> words;
    for (const std::string& p : parts) {
      std::string w = game_value_words(p, reading);
      // Compared after translation, so two spellings of one meaning merge: "Enabled / On" gives
      // just "Activado".
      if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(std::move(w));
    }
    return norvane::join_texts(words, sep);
  }
  // A word followed by a note in brackets: "true (con ReBAR)".
  static const std::regex noted(R"(^([^()]+?)\s*(\(.*\))$)");
  const std::string t(text);
  std::smatch m;
  // Only the word in front is translated, and it holds no bracket, so this call cannot come back
  // to the same branch.
  if (std::regex_match(t, m, noted)) return game_value_words(m.str(1), reading) + " " + m.str(2);
  return part_words(text, reading);
}

std::string game_json_value_words(const Json& value, ValueReading reading) {
  if (value.is_string()) return game_value_words(value.get_ref<const std::string&>(), reading);
  if (value.is_boolean()) return value.get<bool>() ? kOn : kOff;
  // Plain integers skip the conversion to double, which cannot hold every integer above 2^53.
  if (value.is_number_integer() && reading == ValueReading::plain) return norvane::json_value_py_text(value);
  if (value.is_number()) {
    const double v = value.get<double>();
    return std::isfinite(v) ? number_words(v, reading) : std::string();
  }
  return {};
}

// The two shares are named by id before the table is searched; for other rules the rating function
// itself tells whether the setting is a switch.
ValueReading rule_value_reading(std::string_view rule_id) {
  if (rule_id == "vram" || rule_id == "scale") return ValueReading::share;
  for (const GameConfigRule& rule : rule_table()) {
    if (rule.id != rule_id) continue;
    return rule.rating == rate_on_is_good || rule.rating == rate_off_is_good ? ValueReading::toggle : ValueReading::plain;
  }
  return ValueReading::plain;
}

}  // namespace tervalune
