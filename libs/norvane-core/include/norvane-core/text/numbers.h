// Numbers in texts: the reading of a number a settings file or a request writes (the way Python's
// float() reads one, the first number inside a text, a range bound) and the number texts of the
// program's messages. Pure functions of their arguments; used from the devices' panel facts up to
// the engine's alerts.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// ---- Reading -------------------------------------------------------------------------------------

// A number read the way Python's float() reads a text: blanks around it ignored, "inf",
// "infinity" and "nan" in any case with an optional sign, "_" between digits allowed (not at
// either end). Nothing when the text is not a number.
std::optional<double> parse_number_text(std::string_view text);
// The first decimal number written in a text ("aniso 16x" → 16, "v-2.5.1" → -2.5), or nothing.
std::optional<double> first_number_in_text(std::string_view text);
// A range bound's pre-test: an optional "-", then only "." and decimal digits of any script.
bool looks_numeric(std::string_view text);
// The strict reading of a range bound (digits of any script), or "could not convert string to
// float: '<text>'".
std::expected<double, std::string> text_to_float(std::string_view text);

// ---- Writing -------------------------------------------------------------------------------------

// A measured value as a message shows it: a whole number without decimals when it has no fraction
// (and is below 10^15 in magnitude), else six decimals with trailing zeros and point removed.
std::string format_number(double v);

// A fixed number of decimals, halves rounded away from zero.
std::string fixed_away(double v, int decimals);

}  // namespace norvane
