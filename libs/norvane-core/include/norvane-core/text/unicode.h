// Unicode character properties and case mapping for text shown to the user, from in-house tables
// generated out of the Unicode Character Database (unicode_data_gen.py), so that every target
// answers the same whatever its C library's locale data says. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace norvane {

bool uni_is_white_space(char32_t c);  // White_Space
bool uni_is_alphabetic(char32_t c);   // Alphabetic
bool uni_is_number(char32_t c);       // general category N (Nd, Nl, No)
bool uni_is_letter(char32_t c);       // general category L (Lu, Ll, Lt, Lm, Lo)
// The value 0–9 of a decimal digit of any script (general category Nd), or -1 for any other
// character.
int uni_decimal_value(char32_t c);
bool uni_is_lowercase(char32_t c);    // Lowercase
bool uni_is_uppercase(char32_t c);    // Uppercase

// Full case mappings (one character may become up to three); language-specific and contextual
// rules are not applied.
std::u32string uni_to_upper(char32_t c);
std::u32string uni_to_lower(char32_t c);
// A whole text lower-cased with the full mappings, character by character.
std::string uni_lower_text(std::string_view text);
// A whole text upper-cased with the full mappings (ß becomes SS), character by character.
std::string uni_upper_text(std::string_view text);
// The text without the White_Space characters at either end (a trailing CR, a no-break space and
// the ideographic space go too); a view into the text.
std::string_view uni_trim_space(std::string_view text);

// UTF-8 text as characters (each invalid sequence becomes U+FFFD) and back.
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);

}  // namespace norvane
