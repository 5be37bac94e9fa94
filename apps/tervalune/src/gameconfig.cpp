// Setting values: normal form, numbers and on/off words.
#include "gameconfig.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "text.h"
#include "unicode.h"

namespace tervalune {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Drops every leading and trailing double quote, so a text made only of quotes comes out empty.
// The result is a copy and does not depend on the storage behind `text`.
std::string strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

// The length of the run of White_Space characters starting at byte `i` (0 when none starts there).
size_t white_space_run(std::string_view text, size_t i) {
  size_t end = i;
  while (end < text.size()) {
    // next_utf8_char moves its index past a whole character, so a copy is advanced and `end`
    // follows only once that character proves to be white space. Blanks of several bytes therefore
    // count in full.
    size_t next = end;
    if (!norvane::uni_is_white_space(norvane::next_utf8_char(text, next))) break;
    end = next;
  }
  return end - i;
}

// [+-] (digits [. digits] | . digits) [(e|E) [+-] digits], nothing else.
bool is_decimal_float(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  }
  // Digits on both sides of the point share one count, so "5." and ".5" pass while "." and "+"
  // fail.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// A text that passed is_decimal_float as the nearest double; beyond the range of doubles it is
// the infinity or zero of its sign, as Python gives.
double read_decimal_float(std::string_view s) {
  const bool negative = !s.empty() && s[0] == '-';
  // std::from_chars accepts a minus but no plus, so both signs are removed here and the minus is
  // applied at the end; "-0" thus gives negative zero.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  double out = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  // On this error from_chars leaves `out` unmodified and does not say which end of the range was
  // passed, so the text itself has to be measured.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small: the position of the first significant digit decides which.
    const size_t e = s.find_first_of("eE");
    const std::string_view mantissa = s.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view ex = s.substr(e + 1);
      const bool ex_negative = !ex.empty() && ex[0] == '-';
      if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) ex.remove_prefix(1);
      // The cap keeps a very long run of exponent digits from overflowing; a billion already lies
      // far outside the range of doubles.
      for (char c : ex) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
      if (ex_negative) exponent = -exponent;
    }
    const size_t point = mantissa.find('.');
    const size_t first = mantissa.find_first_of("123456789");
    long long position = 0;  // decimal exponent of the first significant digit, without `exponent`
    if (first != std::string_view::npos) {
      const size_t int_end = point == std::string_view::npos ? mantissa.size() : point;
      // For "1e400" the position is 0 and the sum 400, which gives infinity. For "0.001e-400" the
      // first significant digit is at index 4 and the point at 1, so the position is -3, the sum
      // -403 and the result zero.
      position = first < int_end ? static_cast<long long>(int_end - first) - 1
                                 : -static_cast<long long>(first - int_end);
    }
    out = first != std::string_view::npos && position + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -out : out;
}

}  // namespace

std::string normalize_setting_value(std::string_view text) {
  // The outer blanks must go first, or quotes behind them would not be at the ends. Lowering the
  // case here lets the later tests look for a to z and "quality" only.
  std::string s = norvane::uni_lower_text(strip_quotes(norvane::uni_trim_space(text)));
  for (char& c : s)
    if (c == '_') c = ' ';
  // "0 off" (written "0_Off" in the file) reads as "off"; "8x" and "16" stay as they are.
  size_t digits = 0;
  while (digits < s.size() && is_ascii_digit(s[digits])) ++digits;
  if (digits > 0) {
    const size_t blanks = white_space_run(s, digits);
    const size_t letter = digits + blanks;
    // "2_low" has become "2 low": one digit, one blank, a letter at index 2, so "low" remains. In
    // "1 5" a digit follows the blank and nothing is cut.
    if (blanks > 0 && letter < s.size() && s[letter] >= 'a' && s[letter] <= 'z') s.erase(0, letter);
  }
  constexpr std::string_view kQuality = "quality";
  if (s.size() > 6 && s.starts_with(kQuality)) {
    // Runs after the index is gone, so "2_quality_high" ends as "high". A lone "quality" has no
    // blank behind it and is kept.
    const size_t blanks = white_space_run(s, kQuality.size());
    if (blanks > 0) s.erase(0, kQuality.size() + blanks);
  }
  return std::string(norvane::uni_trim_space(s));
}

std::optional<double> parse_number_text(std::string_view text) {
  const std::string trimmed(norvane::uni_trim_space(text));
  if (trimmed.empty()) return std::nullopt;
  const std::string lower = norvane::ascii_lower(trimmed);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // These words are tested before is_decimal_float, which knows digits only and would reject them.
  if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity") return kInf;
  if (lower == "-inf" || lower == "-infinity") return -kInf;
  if (lower == "nan" || lower == "+nan" || lower == "-nan") return std::numeric_limits<double>::quiet_NaN();
  if (trimmed.front() == '_' || trimmed.back() == '_') return std::nullopt;
  std::string plain;
  for (char c : trimmed)
    if (c != '_') plain += c;
  if (!is_decimal_float(plain)) return std::nullopt;
  return read_decimal_float(plain);
}

bool is_truthy_word(std::string_view text) {
  const std::string s = normalize_setting_value(text);
  if (s == "yes" || s == "true" || s == "enable" || s.starts_with("on") || s.starts_with("enabled")) return true;
  // Any positive number counts as on, "0.5" and "inf" included. NaN fails this test and the zero
  // test in is_off_word, so it is neither on nor off.
  const auto n = parse_number_text(s);
  return n && *n > 0;
}

bool is_off_word(std::string_view text) {
  const std::string s = normalize_setting_value(text);
  if (s == "no" || s == "none" || s == "false" || s == "disable" || s.starts_with("off") || s.starts_with("disabled"))
    return true;
  const auto n = parse_number_text(s);
  return n && *n == 0;
}

}  // namespace tervalune
