// Number formatting and rounding helpers.
#include "norvane-core/text/numtext.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <limits>
#include <string_view>
#include <system_error>

namespace norvane {

// Splits the shortest round-trip text into digits and a decimal exponent: 125 is printed as
// "1.25e+02" and gives digits 125, count 3, exp 2. The argument must be finite, since "inf" and
// "nan" have no 'e' to stop at. The sign is dropped, so callers write it themselves.
ShortestDigits shortest_digits(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  ShortestDigits d;
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  ++p;  // 'e'
  // std::from_chars refuses a '+', so the exponent's sign is read by hand and put back below.
  const bool neg = *p == '-';
  ++p;  // sign
  int e = 0;
  std::from_chars(p, r.ptr, e);
  d.exp = neg ? -e : e;
  return d;
}

void append_py_float_repr(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
    return;
  }
  const ShortestDigits d = shortest_digits(x);
  // signbit rather than x < 0, so that negative zero is written as "-0.0".
  if (std::signbit(x)) out += '-';
  const int e = d.exp;
  const int k = d.count;
  // Python's repr uses an exponent outside these bounds, with a sign and at least two digits: 1e16
  // gives "1e+16" and 0.00001 gives "1e-05".
  if (e < -4 || e >= 16) {
    out += d.digits[0];
    if (k > 1) {
      out += '.';
      out.append(d.digits + 1, static_cast<size_t>(k - 1));
    }
    out += 'e';
    out += e < 0 ? '-' : '+';
    const int ae = e < 0 ? -e : e;
    if (ae < 10) out += '0';
    out += format_int(ae);
  } else if (e >= 0) {
    // With e = 2, the digits 12345 split after the third into "123.45". In the other branch 1500
    // has digits 15 and e = 3, so two zeros and ".0" follow.
    if (e + 1 < k) {
      out.append(d.digits, static_cast<size_t>(e + 1));
      out += '.';
      out.append(d.digits + e + 1, static_cast<size_t>(k - e - 1));
    } else {
      out.append(d.digits, static_cast<size_t>(k));
      out.append(static_cast<size_t>(e + 1 - k), '0');
      out += ".0";
    }
  } else {
    out += "0.";
    // 0.0012 has e = -3, which puts two zeros between the point and the digits 12.
    out.append(static_cast<size_t>(-e - 1), '0');
    out.append(d.digits, static_cast<size_t>(k));
  }
}

// Spells non-finite values as Python's json module does; these tokens are not standard JSON.
void append_py_json_float(std::string& out, double x) {
  if (std::isnan(x)) out += "NaN";
  else if (std::isinf(x)) out += x < 0 ? "-Infinity" : "Infinity";
  else append_py_float_repr(out, x);
}

std::string format_shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string format_positional(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Shortest digits in scientific form, then laid out positionally.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  const size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  // The '+' is stepped over because std::from_chars refuses it, while a '-' is left for it to
  // read.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  // digits d0 d1 d2 … with the decimal point after d0, scaled by 10^exp.
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  const int point = exp + 1;  // digits before the decimal point
  // For 0.00012 the exponent is -4 and point is -3, giving "0." with three zeros and 12. For 1500
  // point is 4 against two digits, so two zeros are added and no ".0".
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, point) + "." + digits.substr(point);
  }
  return neg ? "-" + out : out;
}

std::string format_fixed(double v, int decimals) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  // The buffer holds the 309 integer digits of the largest double with room for decimals. If a
  // large precision still overruns it, the shortest form is returned instead.
  if (r.ec != std::errc()) return format_shortest(v);
  return std::string(buf, r.ptr);
}

std::string format_int(long long v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string format_uint(unsigned long long v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The first "{}" of the chosen pattern is replaced by the number; a pattern without one is
// returned as it is. Only 1 takes the singular, so zero uses the plural.
std::string counted(unsigned long long n, std::string_view one, std::string_view many) {
  const std::string_view pattern = n == 1 ? one : many;
  const std::size_t at = pattern.find("{}");
  if (at == std::string_view::npos) return std::string(pattern);
  return std::string(pattern.substr(0, at)) + format_uint(n) + std::string(pattern.substr(at + 2));
}

std::string frame_time_text(double ms) { return format_fixed(ms, 1); }

double round_half_even(double v) {
  if (!std::isfinite(v)) return v;
  return std::nearbyint(v);  // the default rounding mode is to-nearest-even
}

double round_half_even(double v, int decimals) {
  if (!std::isfinite(v)) return v;
  // Exact decimal expansion of the double, rounded half-even at the wanted place, then read back:
  // this is how Python rounds (on the binary value, not on a scaled product).
  const std::string text = format_fixed(v, decimals);
  double out = 0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

double round_half_away(double v) { return std::round(v); }

double round_floor(double v) { return std::floor(v); }

long long saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  // This literal rounds to 2^63, the first double too large for long long. Casting it would be
  // undefined behaviour, so the comparison must include equality.
  if (v >= 9223372036854775807.0) return std::numeric_limits<long long>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<long long>::min();
  return static_cast<long long>(v);
}

unsigned long long saturate_u64(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  // Here too the literal rounds up, to 2^64, so every value that reaches the cast fits. Fractions
  // are cut toward zero.
  if (v >= 18446744073709551615.0) return std::numeric_limits<unsigned long long>::max();
  return static_cast<unsigned long long>(v);
}

int saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// The whole text must be used up. Read out only after true: "12a" returns false but has already
// stored 12.
bool parse_i64(std::string_view text, long long& out) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool parse_u64(std::string_view text, unsigned long long& out, bool allow_plus) {
  if (allow_plus && !text.empty() && text[0] == '+') text.remove_prefix(1);
  // A first character that must be a digit rules out signs, including a second '+'.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Accepts "inf" and "nan" as well as decimal text, and leaves out untouched whenever it returns
// false.
bool parse_f64(std::string_view text, double& out) {
  bool neg = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  // std::from_chars also reads "nan(…)" and a sign of its own; neither is a number here.
  if (text.empty() || text[0] == '+' || text[0] == '-' || text.find('(') != std::string_view::npos) return false;
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ptr != text.data() + text.size()) return false;
  // Out of range is still a number: the nearest double (infinity, or zero and the subnormals),
  // as strtod gives it; the program never changes the C locale, so its decimal point is ".".
  if (r.ec == std::errc::result_out_of_range) {
    v = std::strtod(std::string(text).c_str(), nullptr);
  } else if (r.ec != std::errc()) {
    return false;
  }
  out = neg ? -v : v;
  return true;
}

}  // namespace norvane
