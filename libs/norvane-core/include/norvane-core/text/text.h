// Text encodings: UTF-8 inside the program, UTF-16 only at the Windows call, and the conversions
// between program text and file-system paths. Pure functions, the same on every target.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// The text as UTF-16 code units followed by one 0 unit; the size counts that 0. Invalid UTF-8
// sequences become U+FFFD.
std::u16string to_wide(std::string_view text);

// UTF-16 (with or without a trailing 0) to UTF-8; unpaired surrogates become U+FFFD.
std::string from_wide(std::u16string_view wide);

bool is_valid_utf8(std::string_view text);

// Where bytes stop being UTF-8: everything before `valid_up_to` is valid, and `error_len` is the
// length of the bad sequence there (its longest valid beginning, at least one byte: 1 to 3), or 0
// when the bytes end inside a sequence that could still be completed.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::size_t error_len = 0;
};
std::optional<Utf8Error> find_utf8_error(std::string_view bytes);

// Decodes the code point at byte `i` and moves `i` past it; a broken sequence reads as U+FFFD and
// one byte, so a walk over any bytes always ends.
char32_t next_utf8_char(std::string_view text, std::size_t& i);
// The first `n` characters (code points, not bytes) of a text.
std::string first_chars(std::string_view text, std::size_t n);
// The text without the ASCII white space (blank, tab, CR, LF, VT, FF) at either end.
std::string trim_space(std::string_view text);
// Every occurrence of `what` (not empty) replaced, left to right, without rescanning replacements.
void replace_all(std::string& text, std::string_view what, std::string_view with);
// A message pattern with its "{}" marks filled left to right with the given texts; marks beyond
// the texts stay as they are.
std::string fill_placeholders(std::string_view pattern, std::initializer_list<std::string_view> args);
// The texts one after another with `sep` between them.
std::string join_texts(const std::vector<std::string>& parts, std::string_view sep);
// The first `shown` names joined with ", ", and ", …" after them when there are more.
std::string first_names(const std::vector<std::string>& names, std::size_t shown = 3);
// Outside bytes (a command's output, a zip entry name flagged UTF-8) as UTF-8 text: each invalid
// sequence, that is its longest valid beginning or else one byte, becomes one U+FFFD, the way
// Python's errors="replace" decodes.
std::string decode_utf8_lossy(std::string_view bytes);

// Paths hold UTF-8 text on every target (on Windows a plain std::string would mean the ANSI page).
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);
// `base` joined with the backslash-separated folder names of `rest` (empty names skipped), each
// name joined as a path element of the target, as UTF-8.
std::string join_subfolders(std::string_view base, std::string_view rest);

// A name Windows does not open as an ordinary file: a device (CON, PRN, AUX, NUL, COM0–COM9,
// LPT0–LPT9, CONIN$, CONOUT$, CLOCK$) in any letter case, whatever its extension and blanks before
// it ("nul.png", "Com1 .txt"), or a name made only of dots. Each caller keeps its own rule for the
// characters it lets through.
bool is_reserved_file_name(std::string_view name);

// ASCII-only case helpers for names, keys and executable names.
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

}  // namespace norvane
