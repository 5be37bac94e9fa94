// Game setting values: the comparison form of a setting's text, reading a number the way the
// game's files and the driver write it, and the tests for words that mean on or off. Pure
// functions without state; the capture verdict, the recorder and the settings analysis read
// setting values through them. Never reads a file itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tervalune {

// The comparison form of a setting value: trimmed, without surrounding double quotes, lower case,
// "_" as a blank, a leading index ("0_Off", "2 low") and a leading "quality " dropped.
std::string normalize_setting_value(std::string_view text);

// A number read the way Python's float() reads a text: blanks around it ignored, "inf",
// "infinity" and "nan" in any case with an optional sign, "_" between digits allowed (not at
// either end). Nothing when the text is not a number.
std::optional<double> parse_number_text(std::string_view text);

// Whether a setting value means on ("on…", "enabled…", "yes", "true", "enable", a number above 0)
// or off ("off…", "disabled…", "no", "none", "false", "disable", the number 0), read in its
// normalised form. A value can be neither ("auto").
bool is_truthy_word(std::string_view text);
bool is_off_word(std::string_view text);

}  // namespace tervalune
