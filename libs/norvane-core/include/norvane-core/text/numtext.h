// Numbers in texts and files: shortest round-trip formatting on std::to_chars (identical on glibc
// and the Windows runtime), the named rounding rules, and saturating conversions of outside values.
// Every module that prints or rounds a number calls these; none formats with printf or iostreams.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

// Shortest decimal that reads back as the same double, as std::to_chars writes it ("0.1", "1e+20").
std::string format_shortest(double v);
// Shortest round-trip digits in plain positional notation, never an exponent ("1e-7" → "0.0000001").
std::string format_positional(double v);
// The shortest decimal digits that read back as |v| (the nearest of equally short ones, as
// std::to_chars guarantees) with the decimal exponent of the first digit: |v| = d1.d2… × 10^exp.
// For writers that lay the digits out themselves.
struct ShortestDigits {
  char digits[24];
  int count = 0;
  int exp = 0;
};
ShortestDigits shortest_digits(double v);
// Python's repr() of a float ("0.1", "1e+16", "-0.0", "nan", "-inf"), appended.
void append_py_float_repr(std::string& out, double v);
// A float as Python's json.dumps writes it: repr(), with NaN, Infinity and -Infinity for the
// non-finite values.
void append_py_json_float(std::string& out, double v);
// Fixed number of decimals, rounded to nearest with ties to even on the exact binary value.
std::string format_fixed(double v, int decimals);
std::string format_int(long long v);
std::string format_uint(unsigned long long v);
// A count in a sentence: `one` when n is 1, else `many`, with its "{}" filled with n ("Falta {}
// carpeta", "Faltan {} carpetas"). Each form is written whole, so the translation table holds both
// and neither is ever shown as "carpeta(s)".
std::string counted(unsigned long long n, std::string_view one, std::string_view many);
// A frame time in milliseconds as every screen shows it (the live events, the overlay, the
// captures): one decimal, ties to even on the exact value, as the pages' own number helper rounds.
std::string frame_time_text(double ms);

// Rounding rules; each caller names the one its behaviour needs.
double round_half_even(double v);                    // Python's round(x)
double round_half_even(double v, int decimals);      // Python's round(x, n), on the exact binary value
double round_half_away(double v);                    // C's round()
double round_floor(double v);

// Saturating conversions: NaN gives 0, values beyond the range give the nearest bound.
long long saturate_i64(double v);
unsigned long long saturate_u64(double v);
int saturate_i32(double v);

// Parses a whole decimal integer text (optional leading "+" or "-"); false on anything else.
bool parse_i64(std::string_view text, long long& out);
bool parse_u64(std::string_view text, unsigned long long& out, bool allow_plus = true);
// Parses a whole floating-point text: an optional sign, digits with an optional point ("8",
// "-0.5", ".5", "8."), an optional exponent, or inf / infinity / nan in any letter case. No
// blanks; false on anything else.
bool parse_f64(std::string_view text, double& out);

}  // namespace norvane
