// Text encodings: UTF-8 inside the program, UTF-16 only at the Windows call, and the conversions
// between program text and file-system paths. Pure functions, the same on every target.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norvane {

// The text as UTF-16 code units followed by one 0 unit; the size counts that 0. Invalid UTF-8
// sequences become U+FFFD.
std::u16string to_wide(std::string_view text);

// UTF-16 (with or without a trailing 0) to UTF-8; unpaired surrogates become U+FFFD.
std::string from_wide(std::u16string_view wide);

bool is_valid_utf8(std::string_view text);

// Outside bytes (a command's output, a zip entry name flagged UTF-8) as UTF-8 text: each invalid
// sequence, that is its longest valid beginning or else one byte, becomes one U+FFFD, the way
// Python's errors="replace" decodes.
std::string decode_utf8_lossy(std::string_view bytes);

// Paths hold UTF-8 text on every target (on Windows a plain std::string would mean the ANSI page).
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// ASCII-only case helpers for names, keys and executable names.
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

}  // namespace norvane
