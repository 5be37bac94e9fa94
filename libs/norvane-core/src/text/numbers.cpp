/*
 * Reads numbers out of text with several degrees of strictness, and writes doubles back as short
 * or fixed text. parse_number_text and text_to_float first normalise their input, then check the
 * whole of it against the one grammar in is_decimal_float, and hand it to read_decimal_float,
 * which relies on that check and reports no errors itself. first_number_in_text goes straight to
 * the reader because its own scan picks out digits of that form. No state is kept between calls.
 */
#include "norvane-core/text/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace norvane {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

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
  // One digit on either side of the point is enough, so "5." and ".5" pass while "." and "+" fail.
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
  // std::from_chars takes no leading '+'. The sign goes back on at the end, so "-0" and a negative
  // underflow come out as -0.0.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  double out = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small: the position of the first significant digit decides which.
    const size_t e = s.find_first_of("eE");
    const std::string_view mantissa = s.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view ex = s.substr(e + 1);
      const bool ex_negative = !ex.empty() && ex[0] == '-';
      if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) ex.remove_prefix(1);
      // The cap keeps an exponent with very many digits from overflowing; the sign of the sum
      // below is all that is needed.
      for (char c : ex) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
      if (ex_negative) exponent = -exponent;
    }
    const size_t point = mantissa.find('.');
    const size_t first = mantissa.find_first_of("123456789");
    long long position = 0;  // decimal exponent of the first significant digit, without `exponent`
    if (first != std::string_view::npos) {
      const size_t int_end = point == std::string_view::npos ? mantissa.size() : point;
      // "123e400" has position 2 and "0.001e-400" has -3, so the sums 402 and -403 give infinity
      // and zero.
      position = first < int_end ? static_cast<long long>(int_end - first) - 1
                                 : -static_cast<long long>(first - int_end);
    }
    out = first != std::string_view::npos && position + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -out : out;
}

}  // namespace

std::optional<double> parse_number_text(std::string_view text) {
  const std::string trimmed(uni_trim_space(text));
  if (trimmed.empty()) return std::nullopt;
  const std::string lower = ascii_lower(trimmed);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity") return kInf;
  if (lower == "-inf" || lower == "-infinity") return -kInf;
  if (lower == "nan" || lower == "+nan" || lower == "-nan") return std::numeric_limits<double>::quiet_NaN();
  // An underscore at either end refuses the text; those between are dropped, so "1_000" reads as
  // 1000.
  if (trimmed.front() == '_' || trimmed.back() == '_') return std::nullopt;
  std::string plain;
  for (char c : trimmed)
    if (c != '_') plain += c;
  if (!is_decimal_float(plain)) return std::nullopt;
  return read_decimal_float(plain);
}

std::optional<double> first_number_in_text(std::string_view text) {
  size_t start = 0;
  // A minus counts just when a digit follows directly: "a -3" gives -3, "a - 3" gives 3.
  while (start < text.size() && !is_ascii_digit(text[start]) &&
         !(text[start] == '-' && start + 1 < text.size() && is_ascii_digit(text[start + 1])))
    ++start;
  if (start == text.size()) return std::nullopt;
  size_t i = start + (text[start] == '-' ? 1 : 0);
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  // The point is taken only with a digit after it, so "12." gives 12 and "1.2.3" gives 1.2.
  // Exponents are not read.
  if (i + 1 < text.size() && text[i] == '.' && is_ascii_digit(text[i + 1])) {
    ++i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
  }
  return read_decimal_float(text.substr(start, i - start));
}

// A test of characters, not of grammar: digits of other scripts pass, and so does "1.2.3".
bool looks_numeric(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = next_utf8_char(text, i);
    if (c != '.' && uni_decimal_value(c) < 0) return false;
  }
  return true;
}

// Digits of any script are turned into ASCII ones and all else is copied byte for byte. Nothing is
// trimmed, so surrounding spaces make the conversion fail.
std::expected<double, std::string> text_to_float(std::string_view text) {
  std::string ascii;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const int digit = uni_decimal_value(next_utf8_char(text, i));
    if (digit >= 0) {
      ascii += static_cast<char>('0' + digit);
    } else {
      ascii.append(text.substr(at, i - at));
    }
  }
  if (!is_decimal_float(ascii))
    return std::unexpected("could not convert string to float: '" + std::string(text) + "'");
  return read_decimal_float(ascii);
}

std::string format_number(double v) {
  // Below 1e15 a whole double fits long long exactly; this path also turns -0.0 into "0".
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) return format_int(static_cast<long long>(v));
  if (std::isnan(v)) return "NaN";  // whatever its sign bit
  std::string s = format_fixed(v, 6);
  // Without a point, trailing zeros would be part of the integer, and infinities have nothing to
  // trim.
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string fixed_away(double v, int decimals) {
  if (!std::isfinite(v)) return format_fixed(v, decimals);
  const double scale = std::pow(10.0, decimals);
  // At two decimals 0.125 becomes 12.5, then 13, then "0.13"; format_fixed alone would give
  // "0.12".
  const double rounded = round_half_away(v * scale) / scale;
  std::string s = format_fixed(rounded, decimals);
  // A small negative such as -0.001 at two decimals reaches here as "-0.00" and loses its sign.
  if (s.starts_with('-') && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

}  // namespace norvane
