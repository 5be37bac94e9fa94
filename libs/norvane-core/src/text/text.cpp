// UTF-8 / UTF-16 conversions and path helpers.
#include "norvane-core/text/text.h"
#include "norvane-core/text/utf8append.h"

#include <cstdint>

namespace norvane {
namespace {

// Encodes to the bytes EF BF BD, the same literal that decode_utf8_lossy appends.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `i`; advances `i`. Returns U+FFFD (advancing one byte) on a bad
// sequence, so invalid input never stops a conversion.
char32_t decode_utf8(std::string_view s, size_t& i, bool& ok) {
  // Requires i < s.size(), which callers' loops check first. The cast matters because plain char
  // may be signed, and a negative lead byte would break the comparison below.
  const auto b0 = static_cast<unsigned char>(s[i]);
  ok = true;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  // Smallest code point that needs this length. C0 80 decodes to 0, below 0x80, so the final check
  // rejects it as overlong.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2; cp = b0 & 0x1F; min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3; cp = b0 & 0x0F; min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4; cp = b0 & 0x07; min = 0x10000;
  } else {
    ok = false;
    ++i;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ok = false;
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ok = false;
      // Skips only the lead byte, so the byte that broke the sequence is decoded again on its own:
      // E2 41 gives U+FFFD and then 'A'.
      ++i;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ok = false;
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}


// How many bytes of a valid UTF-8 sequence begin at `i` (0 when the first byte cannot start one),
// and how long the sequence should be. The second-byte ranges exclude overlong forms, surrogates
// and code points above U+10FFFF, so the valid beginning is the longest one Unicode allows.
std::size_t utf8_valid_prefix(std::string_view s, std::size_t i, std::size_t& want) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // These bounds are narrowed for the second byte only; later bytes use 80 to BF. For example, F4
  // 90 would start at 0x110000, so hi drops to 8F after F4.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    want = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    want = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    want = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A want of 1 with a result of 0 keeps the callers' n == want test false for a byte that
    // cannot start a sequence.
    want = 1;
    return 0;
  }
  std::size_t n = 1;
  for (; n < want && i + n < s.size(); ++n) {
    const auto b = static_cast<unsigned char>(s[i + n]);
    if (b < (n == 1 ? lo : 0x80) || b > (n == 1 ? hi : 0xBF)) break;
  }
  return n;
}

}  // namespace

// Encodes whatever it is given without checking, so surrogates must be replaced beforehand, as
// from_wide does.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string to_wide(std::string_view text) {
  std::u16string out;
  // No sequence yields more UTF-16 units than it has bytes, so this is enough, with one extra for
  // the terminator.
  out.reserve(text.size() + 1);
  size_t i = 0;
  while (i < text.size()) {
    bool ok = true;
    char32_t cp = decode_utf8(text, i, ok);
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose top ten bits 0x3D give D83D and
      // low ten bits 0x200 give DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  // The terminator counts in size(), so empty input gives a string of length 1. from_wide drops
  // one such trailing null.
  out += u'\0';
  return out;
}

std::string from_wide(std::u16string_view wide) {
  if (!wide.empty() && wide.back() == u'\0') wide.remove_suffix(1);
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t u = wide[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
        ++i;
      } else {
        // The index stays on the lone high surrogate, so the next unit is still converted on its
        // own.
        u = kReplacement;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      u = kReplacement;
    }
    append_utf8(out, u);
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    bool ok = true;
    // Validity comes from ok, not the returned character, because a correctly encoded U+FFFD in
    // the text is valid.
    decode_utf8(text, i, ok);
    if (!ok) return false;
  }
  return true;
}

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t want = 0;
    const std::size_t n = utf8_valid_prefix(bytes, i, want);
    if (n == want) {
      i += n;
      continue;
    }
    // Length 0 marks a sequence cut off by the end of input, which further bytes could complete:
    // 'a' E2 82 gives {1, 0}.
    if (n > 0 && i + n == bytes.size()) return Utf8Error{i, 0};
    // Otherwise the length covers the bad bytes: E2 82 41 gives {0, 2}, and a lone 80 gives {0,
    // 1}.
    return Utf8Error{i, n > 0 ? n : 1};
  }
  return std::nullopt;
}

char32_t next_utf8_char(std::string_view text, std::size_t& i) {
  bool ok = true;
  return decode_utf8(text, i, ok);
}

// Counts code points, not bytes, so the cut never splits a valid sequence. A malformed byte counts
// as one and is copied unchanged.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) next_utf8_char(text, i);
  return std::string(text.substr(0, i));
}

std::string trim_space(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string join_texts(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string first_names(const std::vector<std::string>& names, std::size_t shown) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < shown; ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > shown) text += ", …";
  return text;
}

// Arguments fill the {} marks in order and inserted text is not scanned again. Marks left over
// stay literal; surplus arguments are ignored.
std::string fill_placeholders(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // An empty search string matches at every position, so the loop below might never end.
  if (what.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    // Continues after the inserted text; otherwise replacing "a" with "aa" would match its own
    // output forever.
    pos += with.size();
  }
}

// Replaces a whole broken prefix with one U+FFFD: E2 82 41 gives U+FFFD and 'A', where to_wide
// gives two U+FFFD before the 'A'.
std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out += bytes[i++];
      continue;
    }
    std::size_t want = 0;
    const std::size_t n = utf8_valid_prefix(bytes, i, want);
    if (n == want) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD
      i += n > 0 ? n : 1;
    }
  }
  return out;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // Going through char8_t makes the path read the bytes as UTF-8 instead of the platform's narrow
  // encoding.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::string join_subfolders(std::string_view base, std::string_view rest) {
  std::filesystem::path p = path_from_utf8(base);
  size_t start = 0;
  // start may equal the size after a trailing backslash; substr then returns an empty part, which
  // is skipped like those from doubled separators.
  while (start <= rest.size()) {
    const size_t sep = rest.find('\\', start);
    const std::string_view part = rest.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (!part.empty()) p /= path_from_utf8(part);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return path_to_utf8(p);
}

bool is_reserved_file_name(std::string_view name) {
  // Also true for an empty name, and for "." and "..".
  if (name.find_first_not_of('.') == std::string_view::npos) return true;
  // Only the text before the first dot counts, without trailing spaces, so "NUL.tar.gz" and "con
  // .txt" are both reserved.
  std::string stem = ascii_lower(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"})
    if (stem == device) return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

// Bytes outside A to Z stay as they are, so UTF-8 sequences survive and the length is unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The size check keeps a shorter text from matching; an empty prefix matches everything.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

}  // namespace norvane
