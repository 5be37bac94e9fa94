// Unicode properties over the generated tables.
#include "norvane-core/text/unicode.h"

#include <algorithm>

#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode_data.h"

namespace norvane {
namespace {

using unicode_data::CaseMapping;
using unicode_data::CodeRange;

// The binary search works only if the table's ranges are sorted and do not overlap. It checks one
// candidate: with ranges 0x41-0x5A and 0x61-0x7A, 0x5B lands on the second, whose first character
// is above it, so the answer is false.
bool in_ranges(const CodeRange* table, size_t size, char32_t c) {
  const CodeRange* end = table + size;
  // The first range whose last character is not below c.
  const CodeRange* it = std::lower_bound(table, end, c, [](const CodeRange& r, char32_t v) { return r.last < v; });
  return it != end && it->first <= c;
}

// Needs the table sorted by `from`. A character without an entry maps to itself, and the result is
// a string because one mapping can give several characters.
std::u32string map_case(const CaseMapping* table, size_t size, char32_t c) {
  const CaseMapping* end = table + size;
  const CaseMapping* it =
      std::lower_bound(table, end, c, [](const CaseMapping& m, char32_t v) { return m.from < v; });
  if (it == end || it->from != c) return std::u32string(1, c);
  return std::u32string(it->to, it->to + it->length);
}

}  // namespace

bool uni_is_white_space(char32_t c) {
  return in_ranges(unicode_data::kWhiteSpace, unicode_data::kWhiteSpaceSize, c);
}
bool uni_is_alphabetic(char32_t c) {
  return in_ranges(unicode_data::kAlphabetic, unicode_data::kAlphabeticSize, c);
}
bool uni_is_number(char32_t c) { return in_ranges(unicode_data::kNumber, unicode_data::kNumberSize, c); }
bool uni_is_letter(char32_t c) { return in_ranges(unicode_data::kLetter, unicode_data::kLetterSize, c); }

// Gives -1 for a character outside the table. The remainder is right only if each range starts at
// a digit zero; one range may then join several runs of ten, so an offset of 13 gives 3.
int uni_decimal_value(char32_t c) {
  const CodeRange* end = unicode_data::kDecimal + unicode_data::kDecimalSize;
  const CodeRange* it = std::lower_bound(unicode_data::kDecimal, end, c,
                                         [](const CodeRange& r, char32_t v) { return r.last < v; });
  if (it == end || it->first > c) return -1;
  return static_cast<int>((c - it->first) % 10);
}
bool uni_is_lowercase(char32_t c) {
  return in_ranges(unicode_data::kLowercase, unicode_data::kLowercaseSize, c);
}
bool uni_is_uppercase(char32_t c) {
  return in_ranges(unicode_data::kUppercase, unicode_data::kUppercaseSize, c);
}

std::u32string uni_to_upper(char32_t c) { return map_case(unicode_data::kToUpper, unicode_data::kToUpperSize, c); }
std::u32string uni_to_lower(char32_t c) { return map_case(unicode_data::kToLower, unicode_data::kToLowerSize, c); }

// Maps each character without looking at its neighbours; the result can differ from the input in
// byte length.
std::string uni_lower_text(std::string_view text) {
  std::u32string out;
  for (char32_t c : utf8_to_u32(text)) out += uni_to_lower(c);
  return u32_to_utf8(out);
}

std::string uni_upper_text(std::string_view text) {
  std::u32string out;
  for (char32_t c : utf8_to_u32(text)) out += uni_to_upper(c);
  return u32_to_utf8(out);
}

std::string_view uni_trim_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    // The decoder advances `next`, not `begin`, so on a break `begin` still points at the first
    // character to keep.
    if (!uni_is_white_space(next_utf8_char(text, next))) break;
    begin = next;
  }
  size_t end = begin;
  // Scans forward, moving `end` past each character that is not white space: " a b " gives begin
  // 1, end 4 and "a b". Text of white space alone leaves `end` at `begin`, an empty view.
  for (size_t i = begin; i < text.size();) {
    if (!uni_is_white_space(next_utf8_char(text, i))) end = i;
  }
  // The view points into the caller's bytes, which must outlive it.
  return text.substr(begin, end - begin);
}

std::u32string utf8_to_u32(std::string_view text) {
  // UTF-16 is the one decoder the text helpers already have; surrogate pairs are joined here.
  const std::u16string wide = to_wide(text);
  std::u32string out;
  out.reserve(wide.size());
  for (size_t i = 0; i + 1 < wide.size(); ++i) {  // the last unit is the terminating 0
    const char16_t u = wide[i];
    // The `i + 2` bound keeps the terminator from being read as a second half. An unpaired
    // surrogate passes through as its own value.
    if (u >= 0xD800 && u < 0xDC00 && i + 2 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      out += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
      ++i;
    } else {
      out += static_cast<char32_t>(u);
    }
  }
  return out;
}

std::string u32_to_utf8(std::u32string_view text) {
  // from_wide takes a final 0 unit for the terminator: keep a real final U+0000 out of its way.
  if (!text.empty() && text.back() == 0) return u32_to_utf8(text.substr(0, text.size() - 1)) + '\0';
  std::u16string wide;
  wide.reserve(text.size());
  for (char32_t c : text) {
    if (c >= 0x10000 && c <= 0x10FFFF) {
      wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      wide += c > 0x10FFFF ? u'\uFFFD' : static_cast<char16_t>(c);  // lone surrogates: from_wide replaces them
    }
  }
  return from_wide(wide);
}

}  // namespace norvane
