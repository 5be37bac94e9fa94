// Python-compatible JSON text, the numeric helpers that travel with it, SHA-1, and the gzip coder.
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/utf8append.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <queue>


#include "norvane-core/coders/crc32.h"
#include "norvane-core/coders/deflatecode.h"
#include "norvane-core/coders/inflate.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace norvane {

namespace {

// The buffer takes the longest long long, 19 digits and a sign, so std::to_chars cannot run out of
// room.
void append_int(std::string& out, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_uint(std::string& out, unsigned long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

constexpr char kHex[] = "0123456789abcdef";

// Writes one UTF-16 unit as four lowercase hex digits; a character above U+FFFF needs two calls,
// as in py_json_escape.
void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

// The short escapes both writers share; false for every other character.
bool append_short_escape(std::string& out, unsigned c) {
  switch (c) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\b': out += "\\b"; return true;
    case '\t': out += "\\t"; return true;
    case '\n': out += "\\n"; return true;
    case '\f': out += "\\f"; return true;
    case '\r': out += "\\r"; return true;
    default: return false;
  }
}

// Bare NaN, Infinity and -Infinity outside strings become null.
std::string rewrite_non_finite_tokens(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  bool in_string = false;
  for (size_t i = 0; i < b.size();) {
    const char c = b[i];
    if (in_string) {
      out += c;
      // A backslash takes the next byte along with it, so an escaped quote does not end the string
      // and a NaN later in that string stays text.
      if (c == '\\' && i + 1 < b.size()) {
        out += b[i + 1];
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    const std::string_view rest = b.substr(i);
    if (rest.starts_with("NaN")) {
      out += "null";
      i += 3;
    } else if (rest.starts_with("-Infinity")) {
      out += "null";
      i += 9;
    } else if (rest.starts_with("Infinity")) {
      out += "null";
      i += 8;
    } else {
      out += c;
      if (c == '"') in_string = true;
      ++i;
    }
  }
  return out;
}

// Anything that is not a number counts as zero, which lets json_median_value order mixed lists
// without failing.
double number_value(const Json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// Integer values of either kind, exactly.
__int128 integer_value(const Json& v) {
  // 128 bits hold both the signed and the unsigned range. In 64 bits the unsigned maximum would
  // turn into -1 and compare equal to it.
  if (v.is_number_unsigned()) return static_cast<__int128>(v.get<unsigned long long>());
  return static_cast<__int128>(v.get<long long>());
}

bool fits_i64(const Json& v) {
  return !v.is_number_unsigned() || v.get<unsigned long long>() <= 9223372036854775807ULL;
}

// Plain JSON equality: integers never equal doubles, object key order does not matter.
bool json_equal(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) return integer_value(a) == integer_value(b);
  if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
  // Both arguments being integers or both being floats was settled above, so what is left is a
  // mixed pair or a number against something else.
  if (a.is_number() || b.is_number()) return false;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::null: return true;
    case Json::value_t::boolean: return a.get<bool>() == b.get<bool>();
    case Json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        // Looking keys up by name makes their order irrelevant. With equal sizes and distinct
        // keys, finding each key of a in b is enough.
        auto other = b.find(it.key());
        if (other == b.end() || !json_equal(it.value(), *other)) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

}  // namespace

// ---- JSON text -----------------------------------------------------------------------------

void py_json_dumps(const Json& value, std::string_view item_sep, std::string_view key_sep,
                   std::string& out) {
  // Appends to out and passes the same separators down through the nesting. Floats that are not
  // finite are written as bare NaN or Infinity, which py_json_loads later reads back as null. Null
  // itself takes the default branch.
  switch (value.type()) {
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: append_int(out, value.get<long long>()); return;
    case Json::value_t::number_unsigned: append_uint(out, value.get<unsigned long long>()); return;
    case Json::value_t::number_float: append_py_json_float(out, value.get<double>()); return;
    case Json::value_t::string: py_json_str(value.get_ref<const std::string&>(), out); return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += item_sep;
        first = false;
        py_json_dumps(item, item_sep, key_sep, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += item_sep;
        first = false;
        py_json_str(it.key(), out);
        out += key_sep;
        py_json_dumps(it.value(), item_sep, key_sep, out);
      }
      out += '}';
      return;
    }
    default: out += "null"; return;
  }
}

std::string py_json_dumps(const Json& value, std::string_view item_sep, std::string_view key_sep) {
  std::string out;
  py_json_dumps(value, item_sep, key_sep, out);
  return out;
}

// Bytes from 0x20 up are copied unchanged apart from the quote and the backslash, so UTF-8 stays
// readable; py_json_escape is the variant with pure ASCII output. Ordinary bytes are copied in
// whole runs: for a text of a, newline, b, the run "a" goes out first, then the escape, then "b"
// after the loop.
void py_json_str(std::string_view text, std::string& out) {
  out += '"';
  size_t run = 0;  // start of the bytes still to copy as they are
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (!append_short_escape(out, c)) append_u_escape(out, c);
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string py_float_repr(double x) {
  std::string out;
  append_py_float_repr(out, x);
  return out;
}

std::optional<Json> py_json_loads(std::string_view bytes) {
  // The strict reading is the library's reader (one value, trailing whitespace only, UTF-8, no
  // byte-order mark, fewer than 128 levels of nesting); only a text it refuses is rewritten.
  if (auto v = parse_json_text(bytes)) return v;
  // Rewriting only after a refusal spares ordinary input the copy. A text broken in some other way
  // fails the second reading too and gives nullopt.
  const std::string rewritten = rewrite_non_finite_tokens(bytes);
  if (!is_valid_utf8(rewritten)) return std::nullopt;
  return parse_json_text(rewritten);
}

// Follows Python's str(): a string on its own comes back bare, while strings inside an array or
// object are quoted, because containers go to py_repr_seq. That function sends scalars other than
// strings back here, so the two call each other without looping.
std::string py_builtin_str(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return format_int(value.get<long long>());
    case Json::value_t::number_unsigned: return format_uint(value.get<unsigned long long>());
    case Json::value_t::number_float: return py_float_repr(value.get<double>());
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::array:
    case Json::value_t::object: return py_repr_seq(value);
    default: return "None";
  }
}

std::string py_repr_seq(const Json& value) {
  if (value.is_string()) {
    std::string out = "'";
    // Only the backslash and the apostrophe are escaped; control characters and non-ASCII bytes go
    // through as they are.
    for (char c : value.get_ref<const std::string&>()) {
      if (c == '\\') out += "\\\\";
      else if (c == '\'') out += "\\'";
      else out += c;
    }
    out += '\'';
    return out;
  }
  if (value.is_array()) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      out += py_repr_seq(item);
    }
    out += ']';
    return out;
  }
  if (value.is_object()) {
    std::string out = "{";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += '\'';
      out += it.key();
      out += "': ";
      out += py_repr_seq(it.value());
    }
    out += '}';
    return out;
  }
  return py_builtin_str(value);
}

std::string py_str(const Json& value) { return json_value_py_text(value); }

std::string py_str_plain(const Json& value) { return json_value_py_text(value); }

void py_json_escape(std::string_view text, std::string& out) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    // Works on code points rather than bytes, since each escape stands for a UTF-16 unit.
    // next_utf8_char moves i forward.
    const unsigned cp = next_utf8_char(text, i);
    if (append_short_escape(out, cp)) continue;
    if (cp >= 0x20 && cp <= 0x7E) {
      out += static_cast<char>(cp);
    } else if (cp > 0xFFFF) {
      // Above U+FFFF JSON needs a surrogate pair. U+1F600 leaves v = 0xF600, whose upper bits give
      // d83d and whose lower ten give de00.
      const unsigned v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
  }
  out += '"';
}

// Indents by one space for each level and ends without a newline. Callers start at the depth of
// the opening bracket, because the closing one is indented by exactly depth.
void py_json_pretty(const Json& value, std::size_t depth, std::string& out) {
  switch (value.type()) {
    case Json::value_t::string: py_json_escape(value.get_ref<const std::string&>(), out); return;
    case Json::value_t::number_float: {
      const double x = value.get<double>();
      if (!std::isfinite(x)) {
        append_py_json_float(out, x);
        return;
      }
      const double ax = std::fabs(x);
      // The bounds match append_py_float_repr, but the exponent is written without '+' or padding:
      // 1e16 gives "1e16" and 0.00001 gives "1e-5". Zero is excluded so that it stays "0.0".
      if (ax >= 1e16 || (x != 0 && ax < 1e-4)) {
        const ShortestDigits d = shortest_digits(x);
        if (std::signbit(x)) out += '-';
        out += d.digits[0];
        if (d.count > 1) {
          out += '.';
          out.append(d.digits + 1, static_cast<size_t>(d.count - 1));
        }
        out += 'e';
        append_int(out, d.exp);
      } else {
        // Integral values keep one decimal (3.0); others have their shortest digits.
        out += json_value_py_text(value);
      }
      return;
    }
    case Json::value_t::array:
    case Json::value_t::object: {
      // Empty containers stay on one line; the general path would put a line break between the
      // brackets.
      if (value.empty()) {
        out += value.is_array() ? "[]" : "{}";
        return;
      }
      out += value.is_array() ? '[' : '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        out += '\n';
        out.append(depth + 1, ' ');
        // The iterator has a key for objects only, so array items must not ask for one.
        if (value.is_object()) {
          py_json_escape(it.key(), out);
          out += ": ";
        }
        py_json_pretty(it.value(), depth + 1, out);
      }
      out += '\n';
      out.append(depth, ' ');
      out += value.is_array() ? ']' : '}';
      return;
    }
    default: py_json_dumps(value, ", ", ": ", out); return;
  }
}

// ---- numbers -------------------------------------------------------------------------------

double compensated_sum(std::span<const double> values) {
  double s = 0.0;
  double c = 0.0;
  for (const double x : values) {
    const double t = s + x;
    // c collects the low part lost in each addition, worked out from the larger operand. For 1e16,
    // 1, -1e16 the plain sum loses the 1, but c holds it and the result is 1.
    if (std::fabs(s) >= std::fabs(x)) c += (s - t) + x;
    else c += (x - t) + s;
    s = t;
  }
  // Once the sum overflows, c can turn into NaN; leaving it out keeps the infinity in s as the
  // answer.
  return (std::isfinite(c) && c != 0.0) ? s + c : s;
}

double compensated_mean(std::span<const double> values) {
  // An empty span divides zero by zero and gives NaN, so callers that need a number must check for
  // emptiness first.
  return compensated_sum(values) / static_cast<double>(values.size());
}

// Population form, dividing by n rather than n - 1: for 1 and 3 the mean is 2, the squares add up
// to 2 and the result is 1.
double pstdev(std::span<const double> values) {
  const double n = static_cast<double>(values.size());
  const double m = compensated_mean(values);
  std::vector<double> dev(values.size());
  std::vector<double> sq(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    dev[i] = values[i] - m;
    sq[i] = dev[i] * dev[i];
  }
  const double e = compensated_sum(dev);
  const double q = compensated_sum(sq);
  // The deviations would add up to zero with an exact mean; e * e / n takes out the error of the
  // rounded one. The floor of zero keeps a tiny negative remainder away from the square root.
  const double variance = std::max((q - e * e / n) / n, 0.0);
  return std::sqrt(variance);
}

// An odd count returns the middle element itself, so an integer stays an integer; an even count
// returns a double, 2.0 for 1 and 3. An empty list gives null.
Json json_median_value(std::span<const Json> values) {
  if (values.empty()) return nullptr;
  std::vector<const Json*> sorted;
  sorted.reserve(values.size());
  for (const auto& v : values) sorted.push_back(&v);
  // Pointers are sorted to avoid moving Json values. Stability decides which of two equal values
  // such as 1 and 1.0 is returned: the one given first.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Json* a, const Json* b) {
    return number_value(*a) < number_value(*b);
  });
  const size_t n = sorted.size();
  if (n % 2 == 1) return *sorted[n / 2];
  const double mid = (number_value(*sorted[n / 2 - 1]) + number_value(*sorted[n / 2])) * 0.5;
  // Adding two huge values can overflow to infinity, which is reported as null rather than as a
  // number.
  if (!std::isfinite(mid)) return nullptr;
  return mid;
}

// Reads the ASCII digits at the start after trimming: "12 px" gives 12. A sign is not accepted, so
// "-5" gives nullopt, as does a run of digits too large for 64 bits.
std::optional<std::int64_t> parse_leading_int(std::string_view text) {
  text = uni_trim_space(text);
  size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == 0) return std::nullopt;
  long long v = 0;
  if (!parse_i64(text.substr(0, end), v)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// Numbers compare by value, so 1 equals 1.0 here. Everything else goes to json_equal, where [1]
// and [1.0] differ, and so do true and 1.
bool py_loose_eq(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.get<double>() != b.get<double>()) return false;
    // Doubles cannot tell large integers apart; Python compares them exactly.
    if (a.is_number_integer() && b.is_number_integer() && (fits_i64(a) || fits_i64(b)))
      return integer_value(a) == integer_value(b);
    return true;
  }
  return json_equal(a, b);
}

// ---- SHA-1 ---------------------------------------------------------------------------------

namespace {

// Mixes one 64-byte block into the running state h. Blocks must be fed in message order, since
// each starts from the result of the one before.
void sha1_block(std::uint32_t h[5], const unsigned char* p) {
  std::uint32_t w[80];
  // SHA-1 reads its words big-endian; building them by shifts gives the same result on any
  // machine.
  for (int i = 0; i < 16; ++i) {
    w[i] = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) |
           (std::uint32_t{p[4 * i + 2]} << 8) | std::uint32_t{p[4 * i + 3]};
  }
  for (int i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const std::uint32_t t = std::rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = t;
  }
  // The working values are added to the old state, not stored over it; this carries the earlier
  // blocks forward.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

// Whole blocks are hashed straight from the input, and the remainder is copied into a buffer for
// the padding. The result is 40 lowercase hex digits.
std::string sha1_hexdigest(std::string_view bytes) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  for (; i + 64 <= n; i += 64) sha1_block(h, p + i);
  unsigned char tail[128] = {};
  const size_t rest = n - i;
  std::memcpy(tail, p + i, rest);
  tail[rest] = 0x80;
  // The padding needs one marker byte and eight length bytes. A remainder of 55 still fits one
  // block of 64, while 56 needs a second.
  const size_t tail_len = rest + 9 <= 64 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(n) * 8;
  // The bit count is stored big-endian in the last eight bytes: three bytes of input are 24 bits,
  // so the very last byte is 0x18.
  for (int k = 0; k < 8; ++k) tail[tail_len - 1 - k] = static_cast<unsigned char>(bits >> (8 * k));
  for (size_t off = 0; off < tail_len; off += 64) sha1_block(h, tail + off);
  std::string out;
  out.reserve(40);
  for (std::uint32_t word : h) {
    for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(word >> shift) & 0xF];
  }
  return out;
}

// ---- gzip / DEFLATE ------------------------------------------------------------------------

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Marks an empty table slot. Real offsets cannot reach it, because insert rebases once they get to
// kRebaseAt.
constexpr std::uint32_t kNoPosition = 0xFFFFFFFFu;
// Size of both match tables. It must stay a match for the 15-bit result of hash4, which indexes
// head_ directly.
constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMaxDistance = 32767;
// The match finder's effort: candidates examined per search, a quarter of them once the held
// match is already good, no search at all after a held match this long, and a search that ends
// at the first match this long.
constexpr std::size_t kMaxChain = 24;
constexpr std::size_t kGoodLength = 4;
constexpr std::size_t kMaxLazy = 16;
constexpr std::size_t kNiceLength = 128;
// Table entries are offsets from a base that moves before they would reach 32 bits.
constexpr std::size_t kRebaseAt = 0xC0000000u;
constexpr std::size_t kMaxMatch = 258;
constexpr std::size_t kBlockSymbols = 65000;

// Order in which the code-length code lengths are sent.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                               11, 4, 12, 3, 13, 2, 14, 1, 15};

struct CodeAndExtra {
  unsigned code;        // index within the length codes (0–28) or the distance code (0–29)
  unsigned extra_bits;
  unsigned extra_value;
};

// Length 3–258 to its code 257 + index, base and extra bits of RFC 1951.
constexpr CodeAndExtra length_code_of(unsigned length) {
  const unsigned l = length - 3;
  if (l < 8) return {l, 0, 0};
  // The general formula would put 258 in code 27 with extra value 31, but DEFLATE gives it a code
  // of its own without extra bits.
  if (length == 258) return {28, 0, 0};
  const unsigned nb = static_cast<unsigned>(std::bit_width(l)) - 1;  // 3..7
  const unsigned extra = nb - 2;
  // Length 20 has l = 17, so nb is 4 and extra is 2: code 12 with extra value 1. Code 12 starts at
  // length 19, and 19 + 1 is 20.
  return {4 * (nb - 1) + ((l >> extra) & 3), extra, l & ((1u << extra) - 1)};
}

// Computed at compile time, since the block writer looks up each match twice. Entries 0 to 2 stay
// zero and stand for no valid match.
constexpr std::array<CodeAndExtra, kMaxMatch + 1> kLengthCodes = [] {
  std::array<CodeAndExtra, kMaxMatch + 1> t{};
  for (unsigned l = 3; l <= kMaxMatch; ++l) t[l] = length_code_of(l);
  return t;
}();

inline CodeAndExtra length_code(unsigned length) { return kLengthCodes[length]; }

// Distance 1–32768 to its code 0–29 with the extra bits.
constexpr CodeAndExtra distance_code(unsigned distance) {
  const unsigned d = distance - 1;
  if (d < 4) return {d, 0, 0};
  const unsigned nb = static_cast<unsigned>(std::bit_width(d)) - 1;  // 2..14
  const unsigned extra = nb - 1;
  // Distance 100 has d = 99, so nb is 6 and extra is 5: code 13 with extra value 3. That code
  // starts at distance 97.
  return {2 * nb + ((d >> extra) & 1), extra, d & ((1u << extra) - 1)};
}

size_t common_prefix(const unsigned char* a, const unsigned char* b, size_t max) {
  size_t i = 0;
  // Compares eight bytes at a time while that many remain below max, so nothing past the limit is
  // read.
  while (i + 8 <= max) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    // On a little-endian machine the lowest differing bit lies in the first differing byte;
    // dividing its index by 8 gives the number of equal bytes before it.
    if (x != y) return i + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
    i += 8;
  }
  while (i < max && a[i] == b[i]) ++i;
  return i;
}

void append_le32(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

}  // namespace


MatchFinder::MatchFinder(std::string_view input)
    : in_(input), head_(kWindow, kNoPosition), prev_(kWindow, kNoPosition) {}

namespace {

// Chains link positions whose next four bytes hash alike: three-byte chains of this program's
// number lists are crowded with candidates that share no more than a digit or two.
inline std::uint32_t hash4(const unsigned char* at) {
  std::uint32_t key;
  std::memcpy(&key, at, 4);
  // Keeps the top 15 of 32 bits, a value from 0 to 32767. Four bytes must be readable at the
  // position, which the callers make sure of.
  return (key * 0x9e3779b1u) >> 17;
}

}  // namespace

void MatchFinder::rebase(std::size_t q) {
  // Entries more than two windows back can never be reached again.
  const std::size_t delta = q - base_ - 2 * kWindow;
  for (auto* table : {&head_, &prev_}) {
    for (auto& e : *table) e = (e == kNoPosition || e < delta) ? kNoPosition : static_cast<std::uint32_t>(e - delta);
  }
  base_ += delta;
}

void MatchFinder::insert(std::size_t q) {
  // Must come before the offset is computed, or it would no longer fit the 32-bit entries. prev_
  // slots depend on the absolute position, so moving the base leaves their places unchanged.
  if (q - base_ >= kRebaseAt) rebase(q);
  const auto* b = reinterpret_cast<const unsigned char*>(in_.data());
  const std::uint32_t h = hash4(b + q);
  // The old head has to be saved here before it is replaced; it is the link to the next older
  // position with this hash. Positions must be inserted in rising order, as search relies on
  // falling offsets along a chain.
  prev_[q % kWindow] = head_[h];
  head_[h] = static_cast<std::uint32_t>(q - base_);
}

// Walks the chain from the newest position to older ones and returns the longest match found, or
// an empty Found. Since a match must be strictly longer to replace the best, the nearest of equal
// ones wins. Position p needs four readable bytes and must not have been inserted yet.
MatchFinder::Found MatchFinder::search(std::size_t p, std::size_t chain, std::size_t good_enough) const {
  const auto* b = reinterpret_cast<const unsigned char*>(in_.data());
  const size_t max_len = std::min(kMaxMatch, in_.size() - p);
  const size_t nice = std::min(kNiceLength, max_len);
  // Only a match longer than `good_enough` (and than 3) is of use to the caller.
  size_t best = std::max<size_t>(good_enough, 3);
  Found found;
  // So few bytes are left that no match could be longer than the one already held; this also keeps
  // the four-byte loads below inside the input.
  if (best >= max_len) return found;
  const auto load32 = [](const unsigned char* at) {
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
  };
  const std::uint32_t first = load32(b + p);
  std::uint32_t last = load32(b + p + best - 3);
  std::uint32_t c = head_[hash4(b + p)];
  for (size_t examined = 0; c != kNoPosition && examined < chain; ++examined) {
    const size_t at = base_ + c;
    // Older entries lie even farther away, so the rest of the chain is out of reach too.
    if (p - at > kMaxDistance) break;
    // A candidate that cannot beat the best match differs in its first four bytes or in the four
    // that end at the best length plus one.
    if (load32(b + at + best - 3) == last && load32(b + at) == first) {
      const size_t len = common_prefix(b + at, b + p, max_len);
      if (len > best) {
        best = len;
        found = {len, p - at};
        // nice is at most max_len, so going on means best is still below max_len and the reload of
        // last stays within the input.
        if (len >= nice) break;
        last = load32(b + p + best - 3);
      }
    }
    const std::uint32_t next = prev_[at % kWindow];
    // An entry overwritten by a newer position no longer belongs to this chain.
    if (next == kNoPosition || next >= c) break;
    c = next;
  }
  return found;
}

// Gives the next literal or match, delaying each by one position to see whether a longer match
// starts there. pending_ says that the byte before pos_ has not been sent, and held_ is the match
// found at it, with length 0 if there was none. Call it only while done() is false.
DeflateSymbol MatchFinder::next() {
  const auto* b = reinterpret_cast<const unsigned char*>(in_.data());
  const size_t n = in_.size();
  for (;;) {
    const size_t p = pos_;
    if (p >= n) {
      // Only the held last byte is left (a held match would have ended inside the input).
      pending_ = false;
      return {0, b[p - 1]};
    }
    Found found;
    // Hashing reads four bytes, so the last three positions are neither searched nor inserted.
    if (p + 3 < n) {
      if (!pending_ || held_.length < kMaxLazy) {
        const size_t chain = pending_ && held_.length >= kGoodLength ? kMaxChain / 4 : kMaxChain;
        // The held length is passed as the bar to beat, so a result is either empty or strictly
        // longer than the held match.
        found = search(p, chain, pending_ ? held_.length : 0);
      }
      // The current position is inserted only after its own search: it never matches itself.
      insert(p);
    }
    if (pending_ && held_.length >= 3 && found.length <= held_.length) {
      // The held match starting one byte back stands.
      const size_t end = p - 1 + held_.length;
      // Position p is already in the tables, so this starts after it. The covered bytes are
      // inserted so that later matches can point into them.
      for (size_t q = p + 1; q < end && q + 3 < n; ++q) insert(q);
      pos_ = end;
      pending_ = false;
      return {static_cast<std::uint16_t>(held_.length), static_cast<std::uint16_t>(held_.distance)};
    }
    // With nothing held before, there is no symbol to send yet and the loop takes one more
    // position. Otherwise, a match of 5 at position 10 beaten by one of 7 at 11 sends byte 10 as a
    // literal and holds the longer match.
    const bool had = pending_;
    pending_ = true;
    held_ = found;
    pos_ = p + 1;
    // The byte held back becomes a literal; this position's match is held in its place.
    if (had) return {0, b[p - 1]};
  }
}

// Adds bits from the low end up: one bit of value 1 followed by two bits of value 2 leaves binary
// 101. The value must have no bits set beyond the given width, or it would spoil what comes next.
void BitWriter::put(std::uint32_t value, unsigned bits) {
  buffer |= static_cast<std::uint64_t>(value) << count;
  count += bits;
  // Draining at 32 leaves fewer than 32 bits waiting, so a further value of up to 32 bits always
  // fits the 64-bit buffer.
  if (count >= 32) {
    const auto low = static_cast<std::uint32_t>(buffer);
    const char le[4] = {static_cast<char>(low & 0xFF), static_cast<char>((low >> 8) & 0xFF),
                        static_cast<char>((low >> 16) & 0xFF), static_cast<char>(low >> 24)};
    bytes.append(le, 4);
    buffer >>= 32;
    count -= 32;
  }
}

// Writes the waiting bits and fills the last byte with zeros, so ten bits take two bytes. Use it
// once the stream is complete, as it breaks the bit sequence between blocks.
void BitWriter::flush() {
  while (count > 0) {
    bytes += static_cast<char>(buffer & 0xFF);
    buffer >>= 8;
    count = count >= 8 ? count - 8 : 0;
  }
  buffer = 0;
}

std::vector<std::uint8_t> huffman_code_lengths(std::span<const std::uint32_t> frequencies,
                                               unsigned limit) {
  std::vector<std::uint64_t> freq(frequencies.begin(), frequencies.end());
  size_t used = static_cast<size_t>(std::count_if(freq.begin(), freq.end(), [](auto f) { return f != 0; }));
  // Fewer than two used symbols would not make a complete code, so unused ones are given a
  // frequency of 1. A block without matches therefore still gets two distance codes of one bit.
  for (size_t s = 0; s < freq.size() && used < 2; ++s) {
    if (freq[s] == 0) {
      freq[s] = 1;
      ++used;
    }
  }
  std::vector<std::uint8_t> lengths(freq.size(), 0);
  // Builds the tree and, if it is too deep, halves the frequencies and tries again. Halving evens
  // them out until all are 1 and the tree is balanced, so limit must allow a balanced tree for
  // this alphabet.
  for (;;) {
    // Leaves first (in symbol order), then inner nodes in the order they are made.
    std::vector<size_t> leaf_symbol;
    std::vector<size_t> parent;
    using Entry = std::pair<std::uint64_t, size_t>;  // (frequency, node number)
    // The smallest frequency comes out first, and ties go to the lower node number, so equal input
    // always gives equal lengths.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    for (size_t s = 0; s < freq.size(); ++s) {
      if (freq[s] == 0) continue;
      queue.emplace(freq[s], leaf_symbol.size());
      leaf_symbol.push_back(s);
      parent.push_back(kNone);
    }
    while (queue.size() > 1) {
      const Entry a = queue.top();
      queue.pop();
      const Entry b = queue.top();
      queue.pop();
      const size_t node = parent.size();
      parent.push_back(kNone);
      parent[a.second] = node;
      parent[b.second] = node;
      // Frequencies 5, 1, 1 first join the two ones into a node of 2, then join that with the 5,
      // giving lengths 1, 2, 2.
      queue.emplace(a.first + b.first, node);
    }
    // A parent always has a higher number than its children, so one pass from the root down.
    std::vector<unsigned> depth(parent.size(), 0);
    unsigned deepest = 0;
    for (size_t i = parent.size(); i-- > 0;) {
      if (parent[i] != kNone) depth[i] = depth[parent[i]] + 1;
      if (i < leaf_symbol.size()) deepest = std::max(deepest, depth[i]);
    }
    if (deepest <= limit) {
      std::fill(lengths.begin(), lengths.end(), 0);
      for (size_t i = 0; i < leaf_symbol.size(); ++i)
        lengths[leaf_symbol[i]] = static_cast<std::uint8_t>(std::clamp(depth[i], 1u, 255u));
      return lengths;
    }
    for (auto& f : freq) {
      // The floor of 1 keeps a used symbol from dropping to zero and losing its code.
      if (f != 0) f = std::max<std::uint64_t>(f / 2, 1);
    }
  }
}

// Rebuilds the codes from the lengths alone, as a decoder does, which is why only lengths need to
// be sent. Lengths must not exceed 15, and unused symbols get code 0.
std::vector<std::uint16_t> huffman_canonical_codes(std::span<const std::uint8_t> lengths) {
  unsigned counts[16] = {};
  for (auto l : lengths) {
    if (l != 0) ++counts[l];
  }
  unsigned next_code[16] = {};
  unsigned code = 0;
  for (unsigned bits = 1; bits <= 15; ++bits) {
    // The first code of each length follows on from the shorter ones. Lengths 1, 2, 2 give 0, 10
    // and 11 before the reversal.
    code = (code + counts[bits - 1]) << 1;
    next_code[bits] = code;
  }
  std::vector<std::uint16_t> codes(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); ++s) {
    const unsigned l = lengths[s];
    if (l == 0) continue;
    // Huffman codes are read from their top bit, while BitWriter sends the low bit first, so each
    // code is stored reversed.
    codes[s] = static_cast<std::uint16_t>(reverse_bits(next_code[l]++, l));
  }
  return codes;
}

// Writes one block with its own Huffman tables in two passes: the first counts symbols to build
// the codes, the second sends them. The bits continue directly after the previous block, so the
// same writer must serve the whole stream.
void deflate_write_block(BitWriter& w, std::span<const DeflateSymbol> symbols, bool final) {
  std::array<std::uint32_t, 286> lit_freq{};
  std::array<std::uint32_t, 30> dist_freq{};
  for (const auto& s : symbols) {
    if (s.length == 0) {
      ++lit_freq[s.value];
    } else {
      ++lit_freq[257 + length_code(s.length).code];
      ++dist_freq[distance_code(s.value).code];
    }
  }
  // The end-of-block symbol is sent exactly once, and it needs a code even if the block holds
  // nothing else.
  lit_freq[256] = 1;
  const auto lit_len = huffman_code_lengths(lit_freq, 15);
  const auto dist_len = huffman_code_lengths(dist_freq, 15);
  // Unused lengths at the end are not sent. At least 257 entries must go out, which covers the
  // literals and the end-of-block symbol.
  size_t hlit = 257;
  for (size_t i = lit_len.size(); i-- > 257;) {
    if (lit_len[i] != 0) {
      hlit = i + 1;
      break;
    }
  }
  size_t hdist = 1;
  for (size_t i = dist_len.size(); i-- > 0;) {
    if (dist_len[i] != 0) {
      hdist = i + 1;
      break;
    }
  }

  // Run-length code of both length lists as one sequence.
  std::vector<std::uint8_t> seq(lit_len.begin(), lit_len.begin() + static_cast<std::ptrdiff_t>(hlit));
  // DEFLATE lets a run pass from one list into the other, so both are coded as one sequence.
  seq.insert(seq.end(), dist_len.begin(), dist_len.begin() + static_cast<std::ptrdiff_t>(hdist));
  struct RunCode {
    std::uint8_t symbol;
    std::uint8_t extra;
  };
  std::vector<RunCode> runs;
  for (size_t i = 0; i < seq.size();) {
    const std::uint8_t v = seq[i];
    size_t e = 1;
    while (i + e < seq.size() && seq[i + e] == v) ++e;
    i += e;
    if (v == 0) {
      // A run of 150 zeros becomes code 18 for 138 and again for 12. Of 140 zeros, the last two
      // are left over and sent singly below.
      while (e >= 11) {
        const size_t m = std::min<size_t>(e, 138);
        runs.push_back({18, static_cast<std::uint8_t>(m - 11)});
        e -= m;
      }
      if (e >= 3) {
        runs.push_back({17, static_cast<std::uint8_t>(e - 3)});
        e = 0;
      }
    } else {
      // Code 16 repeats the previous length, so the value itself must go first. Eight fives become
      // a 5, a repeat of six and another 5.
      runs.push_back({v, 0});
      --e;
      while (e >= 3) {
        const size_t m = std::min<size_t>(e, 6);
        runs.push_back({16, static_cast<std::uint8_t>(m - 3)});
        e -= m;
      }
    }
    for (; e > 0; --e) runs.push_back({v, 0});
  }
  std::array<std::uint32_t, 19> cl_freq{};
  for (const auto& r : runs) ++cl_freq[r.symbol];
  // These lengths are sent in three bits each, so none may exceed 7.
  const auto cl_len = huffman_code_lengths(cl_freq, 7);
  size_t hclen = 4;
  // Goes by the sending order, which puts rarely used lengths last, so that the tail of zeros can
  // be left out. Four is the least the header can express.
  for (size_t i = 19; i-- > 0;) {
    if (cl_len[kCodeLengthOrder[i]] != 0) {
      hclen = std::max<size_t>(i + 1, 4);
      break;
    }
  }

  const auto lit_code = huffman_canonical_codes(lit_len);
  const auto dist_code = huffman_canonical_codes(dist_len);
  const auto cl_code = huffman_canonical_codes(cl_len);

  w.put(final ? 1 : 0, 1);
  // Type 2 announces a block that carries its own Huffman tables; the counts that follow are each
  // reduced by their smallest legal value.
  w.put(2, 2);
  w.put(static_cast<std::uint32_t>(hlit - 257), 5);
  w.put(static_cast<std::uint32_t>(hdist - 1), 5);
  w.put(static_cast<std::uint32_t>(hclen - 4), 4);
  for (size_t i = 0; i < hclen; ++i) w.put(cl_len[kCodeLengthOrder[i]], 3);
  for (const auto& r : runs) {
    w.put(cl_code[r.symbol], cl_len[r.symbol]);
    if (r.symbol == 16) w.put(r.extra, 2);
    else if (r.symbol == 17) w.put(r.extra, 3);
    else if (r.symbol == 18) w.put(r.extra, 7);
  }
  for (const auto& s : symbols) {
    if (s.length == 0) {
      w.put(lit_code[s.value], lit_len[s.value]);
      continue;
    }
    const CodeAndExtra lc = length_code(s.length);
    // The order is fixed: length code, its extra bits, distance code, its extra bits. A decoder
    // takes the number of extra bits from the code it has just read.
    w.put(lit_code[257 + lc.code], lit_len[257 + lc.code]);
    if (lc.extra_bits) w.put(lc.extra_value, lc.extra_bits);
    const CodeAndExtra dc = distance_code(s.value);
    w.put(dist_code[dc.code], dist_len[dc.code]);
    if (dc.extra_bits) w.put(dc.extra_value, dc.extra_bits);
  }
  w.put(lit_code[256], lit_len[256]);
}

// Produces a single gzip member: header, DEFLATE blocks and trailer. Symbols are gathered from the
// match finder and written in blocks, so each part of the input gets tables fitted to it.
std::string gzip_compress(std::string_view input) {
  // The length is given because the header contains zero bytes, which would otherwise end the
  // string. Name and time are left out, so equal input gives equal output.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  BitWriter w;
  w.bytes.reserve(input.size() / 4 + 64);
  std::vector<DeflateSymbol> symbols;
  symbols.reserve(65536);
  MatchFinder finder(input);
  while (!finder.done()) {
    symbols.push_back(finder.next());
    if (symbols.size() == kBlockSymbols) {
      deflate_write_block(w, symbols, false);
      symbols.clear();
    }
  }
  // Written even when symbols is empty, as for empty input or just after a full block, because the
  // stream must end with a block marked final.
  deflate_write_block(w, symbols, true);
  w.flush();
  out += w.bytes;
  append_le32(out, crc32(input));
  // gzip stores the uncompressed size modulo 2^32, so the cast may drop upper bits; the decoder
  // compares in the same way.
  append_le32(out, static_cast<std::uint32_t>(input.size()));
  return out;
}

// ---- decoder -------------------------------------------------------------------------------

namespace {

// The error texts handed to callers of gzip_decompress, in Spanish. Several decoder errors may
// share one text.
constexpr const char* kErrNotGzip = "no es un archivo gzip";
constexpr const char* kErrHeader = "encabezado incompleto";
constexpr const char* kErrTrailer = "final incompleto";
constexpr const char* kErrCrc = "CRC incorrecto";
constexpr const char* kErrStored = "bloque incompleto";
constexpr const char* kErrBlockType = "tipo de bloque inválido";
constexpr const char* kErrRepeat = "repetición sin valor";
constexpr const char* kErrTooMany = "longitudes de más";
constexpr const char* kErrLength = "longitud inválida";
constexpr const char* kErrDistance = "distancia inválida";
constexpr const char* kErrFar = "distancia fuera de rango";
constexpr const char* kErrCode = "código de Huffman inválido";
constexpr const char* kErrData = "datos comprimidos incompletos";
constexpr const char* kErrStoredLengths = "longitudes de bloque almacenado inválidas";
constexpr const char* kErrCodeLengths = "longitudes de código inválidas";
constexpr const char* kErrNoEnd = "falta el código de fin de bloque";
constexpr const char* kErrFlags = "indicadores de encabezado desconocidos";
constexpr const char* kErrHeaderCrc = "CRC del encabezado incorrecto";
constexpr const char* kErrSize = "longitud incorrecta";
constexpr const char* kErrTrailing = "datos de más tras el final";

// The text of each reason the DEFLATE decoder refuses a member's data.
const char* inflate_error_text(InflateError e) {
  using E = InflateError;
  switch (e) {
    case E::kInputEnded: return kErrData;
    case E::kStoredCut: return kErrStored;
    case E::kStoredLengths: return kErrStoredLengths;
    case E::kBlockType: return kErrBlockType;
    case E::kTooManyCodes:
    case E::kRepeatPastEnd: return kErrTooMany;
    case E::kRepeatFirst: return kErrRepeat;
    case E::kCodeLengths: return kErrCodeLengths;
    case E::kNoEndOfBlock: return kErrNoEnd;
    case E::kBadCode: return kErrCode;
    case E::kLengthSymbol: return kErrLength;
    case E::kDistanceSymbol: return kErrDistance;
    case E::kTooFarBack: return kErrFar;
    case E::kOverLimit:  // no limit is given for a member
    case E::kNone: break;
  }
  return kErrData;
}

// The caller must make sure that four bytes exist at the given place. Reading from the last byte
// down puts the first one lowest.
std::uint32_t read_le32(std::string_view d, size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(d[at + static_cast<size_t>(k)]);
  return v;
}

}  // namespace

// Decodes all members one after another into a single output and returns their joined content.
// Each member is checked in full before the next begins, and the first error ends the call without
// returning the part already decoded.
std::expected<std::string, std::string> gzip_decompress(std::string_view data) {
  InflateOutput out;
  const size_t n = data.size();
  // The output is sized once from the last trailer's length (that of the whole content for a
  // single member), no larger than DEFLATE can expand the data; a lying or multi-member trailer
  // leaves the rest to the output's own growth.
  if (n >= 18) {
    const size_t claimed = read_le32(data, n - 4);
    out.reserve(std::min(claimed, n * 1032));
  }
  auto byte = [&](size_t at) { return static_cast<unsigned char>(data[at]); };
  size_t m = 0;
  for (;;) {
    // Members follow one another; zero bytes may pad the end (as gzip and Python allow), anything
    // else after the last member is refused.
    if (m > 0) {
      while (m < n && byte(m) == 0) ++m;
      if (m == n) break;
    }
    // A member takes at least ten header bytes and eight trailer bytes, and this check also covers
    // the fixed header reads below. Whether a member came before decides between "not gzip" and
    // "trailing data".
    if (n - m < 18 || byte(m) != 0x1F || byte(m + 1) != 0x8B || byte(m + 2) != 8)
      return std::unexpected(std::string(m == 0 ? kErrNotGzip : kErrTrailing));
    const unsigned flags = byte(m + 3);
    // The top three flag bits are reserved; an unknown one could mean header fields this code
    // would not skip.
    if (flags & 0xE0) return std::unexpected(std::string(kErrFlags));
    size_t header = 10;
    // The extra field starts with its own two-byte length, hence 12 instead of 10 before adding
    // it.
    if (flags & 4) header = 12 + (byte(m + 10) | (static_cast<size_t>(byte(m + 11)) << 8));
    // A name or comment runs to its zero byte; without one the header ends past the data.
    auto past_zero = [&](size_t h) {
      if (m + h < n) {
        const void* z = std::memchr(data.data() + m + h, 0, n - m - h);
        if (z) return static_cast<size_t>(static_cast<const char*>(z) - (data.data() + m)) + 1;
      }
      // The result is larger than the bytes left, so the header length check below refuses the
      // member. The max keeps a header that is already too long from shrinking.
      return std::max(h, n - m + 1);
    };
    // The optional fields stand in this order in the file, and each start depends on the end of
    // the one before, so these steps cannot be swapped.
    if (flags & 8) header = past_zero(header);
    if (flags & 16) header = past_zero(header);
    if (flags & 2) {
      header += 2;
      if (header > n - m) return std::unexpected(std::string(kErrHeader));
      // The stored value is the low half of a CRC-32 over the header bytes before it, so its own
      // two bytes are left out of the sum.
      const std::uint32_t stored = byte(m + header - 2) | (static_cast<std::uint32_t>(byte(m + header - 1)) << 8);
      if ((crc32(data.substr(m, header - 2)) & 0xFFFF) != stored) return std::unexpected(std::string(kErrHeaderCrc));
    }
    if (header > n - m) return std::unexpected(std::string(kErrHeader));

    // A match reaches back no further than the member's own content.
    const size_t member_start = out.size();
    const InflateResult run = inflate_stream(data.substr(m + header), out);
    if (run.error != InflateError::kNone) return std::unexpected(std::string(inflate_error_text(run.error)));
    // The decoder reports how many compressed bytes it used, and that is the only way to find the
    // trailer, since gzip does not store the compressed length.
    const size_t trailer = m + header + run.consumed;
    if (n - trailer < 8) return std::unexpected(std::string(kErrTrailer));
    const std::string_view produced = out.bytes_from(member_start);
    if (read_le32(data, trailer) != crc32(produced)) return std::unexpected(std::string(kErrCrc));
    // The stored size is modulo 2^32, so the produced size is cut to 32 bits before comparing.
    if (read_le32(data, trailer + 4) != static_cast<std::uint32_t>(produced.size()))
      return std::unexpected(std::string(kErrSize));
    m = trailer + 8;
  }
  // Members of empty content give the empty text, as zlib reads them (and as the writer makes one
  // of ""); input without a whole first member was refused above.
  return out.take();
}

}  // namespace norvane
