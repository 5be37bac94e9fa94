// JSON value helpers.
#include "json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "clock.h"
#include "numtext.h"
#include "text.h"
#include "unicode.h"

namespace norvane {

namespace {
constexpr int kMaxDepth = 128;  // 127 nested levels are accepted, 128 are not

// Bracket depth outside strings, so a too-deep document is refused before it is built.
bool nesting_within_limit(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped whole, so an escaped quotation mark does not
      // end the string and brackets inside strings are not counted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth >= kMaxDepth) return false;
    } else if (c == ']' || c == '}') {
      // Surplus closing brackets can take the count below zero. That needs no check here, because
      // the parse that follows stops at the first unmatched bracket.
      --depth;
    }
  }
  return true;
}
}  // namespace

// Every refusal gives nullopt, including empty text. The JSON text `null` is a success and gives a
// Json holding null, so callers must test the optional and not the value.
std::optional<Json> parse_json_text(std::string_view text) {
  // The library would skip a byte-order mark; a state file that starts with one is not ours.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return std::nullopt;
  if (!nesting_within_limit(text)) return std::nullopt;
  // The library takes a zero byte for the end of the text and would ignore what follows it; a
  // raw zero byte has no place in JSON text anyway (inside strings it must be escaped).
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // Strict mode: only spaces, tabs, CR and LF may follow the value.
  Json out = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // With exceptions turned off, the library reports a syntax error through a discarded value,
  // which must not reach callers as if it were data.
  if (out.is_discarded()) return std::nullopt;
  return out;
}

// ---- Reading with positions ----

namespace {

// A strict recursive-descent reader that remembers where it stopped.
class PositionedReader {
 public:
  // Only a view is kept, so the text must outlive the reader.
  explicit PositionedReader(std::string_view text) : s_(text) {}

  // Good for one call per reader, since the position and depth are not reset. UTF-8 is checked
  // over the whole text first, which lets string_at copy bytes above 0x7F without looking at them.
  // The same check means an encoding error is reported ahead of a syntax error that comes earlier
  // in the text.
  std::expected<Json, JsonReadError> read() {
    if (auto bad = find_utf8_error(s_)) return fail("invalid UTF-8", bad->valid_up_to + 1);
    Json value;
    // The parsing methods return a plain bool. The reason for a false is already in error_ by
    // then.
    if (!value_at(value)) return std::unexpected(error_);
    skip_space();
    if (i_ < s_.size()) return fail("trailing characters", i_ + 1);
    return value;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;
  JsonReadError error_;

  // `end` is the offset just past the character that stopped the reading (the text's size at
  // its end).
  std::unexpected<JsonReadError> fail(std::string description, std::size_t end) {
    error_.description = std::move(description);
    error_.line = 1;
    error_.column = 0;
    for (std::size_t k = 0; k < end && k < s_.size(); ++k) {
      const auto c = static_cast<unsigned char>(s_[k]);
      if (c == '\n') {
        ++error_.line;
        error_.column = 0;
      } else if ((c & 0xC0) != 0x80) {
        ++error_.column;
      }
    }
    return std::unexpected(error_);
  }
  // Stores the error and returns false, so a parsing method can record the problem and leave in
  // one statement. The value returned by fail is dropped because error_ already holds it.
  bool stop(std::string description, std::size_t end) {
    fail(std::move(description), end);
    return false;
  }
  // Tells a text that ended too early from one with a wrong character at the current position,
  // which needs a different message and a different end offset.
  bool stop_here(const char* description, const char* at_end) {
    return i_ >= s_.size() ? stop(at_end, s_.size()) : stop(description, i_ + 1);
  }

  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // Picks the reader by the first character after any spaces. On success i_ stands just past the
  // value, and following spaces are left to the caller. On failure `out` may be half filled and
  // must not be used.
  bool value_at(Json& out) {
    skip_space();
    if (i_ >= s_.size()) return stop("EOF while parsing a value", s_.size());
    switch (s_[i_]) {
      case 'n': out = nullptr; return literal("null");
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case '"': {
        std::string text;
        if (!string_at(text)) return false;
        out = std::move(text);
        return true;
      }
      case '[': return array_at(out);
      case '{': return object_at(out);
      default:
        if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) return number_at(out);
        return stop("expected value", i_ + 1);
    }
  }

  // Compares one character at a time so that the error points at the first wrong one: `nxll` fails
  // at column 2, while `nul` is reported as an early end. `nullx` passes here, and the x is
  // refused by whoever reads on.
  bool literal(std::string_view word) {
    for (char c : word) {
      if (i_ >= s_.size()) return stop("EOF while parsing a value", s_.size());
      if (s_[i_] != c) return stop("expected value", i_ + 1);
      ++i_;
    }
    return true;
  }

  // Counts the level before stepping over the bracket, so 127 nested levels pass and the 128th is
  // refused, the same limit as kMaxDepth. The error column is that of the refused bracket. Each
  // successful way out of array_at and object_at lowers the count again; a failure does not need
  // to, as it ends the whole reading.
  bool enter() {
    if (++depth_ >= 128) return stop("recursion limit exceeded", i_ + 1);
    ++i_;
    return true;
  }

  bool array_at(Json& out) {
    if (!enter()) return false;
    out = Json::array();
    skip_space();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      --depth_;
      return true;
    }
    for (;;) {
      Json item;
      if (!value_at(item)) return false;
      out.push_back(std::move(item));
      skip_space();
      if (i_ < s_.size() && s_[i_] == ']') break;
      if (i_ >= s_.size() || s_[i_] != ',') return stop_here("expected `,` or `]`", "EOF while parsing a list");
      ++i_;
      skip_space();
      // Tested before the loop goes round, because value_at would call the bracket an unexpected
      // value. `[1,]` therefore gives "trailing comma" at column 4.
      if (i_ < s_.size() && s_[i_] == ']') return stop("trailing comma", i_ + 1);
    }
    ++i_;
    --depth_;
    return true;
  }

  bool object_at(Json& out) {
    if (!enter()) return false;
    out = Json::object();
    skip_space();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      --depth_;
      return true;
    }
    for (;;) {
      // Spaces have been skipped on both ways into this line, before the first key and after a
      // comma, so the current character must be the opening quotation mark that string_at expects.
      if (i_ >= s_.size() || s_[i_] != '"') return stop_here("key must be a string", "EOF while parsing an object");
      std::string key;
      if (!string_at(key)) return false;
      skip_space();
      if (i_ >= s_.size() || s_[i_] != ':') return stop_here("expected `:`", "EOF while parsing an object");
      ++i_;
      Json value;
      if (!value_at(value)) return false;
      // A key given twice keeps its first place and takes the last value.
      out[key] = std::move(value);
      skip_space();
      if (i_ < s_.size() && s_[i_] == '}') break;
      if (i_ >= s_.size() || s_[i_] != ',') return stop_here("expected `,` or `}`", "EOF while parsing an object");
      ++i_;
      skip_space();
      if (i_ < s_.size() && s_[i_] == '}') return stop("trailing comma", i_ + 1);
    }
    ++i_;
    --depth_;
    return true;
  }

  // Reads exactly four hex digits, the most significant first: `00e9` builds 0, 0, 14 and then 14
  // * 16 + 9 = 233. Afterwards i_ is just past the last digit.
  bool hex4(std::uint32_t& unit) {
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return stop("EOF while parsing a string", s_.size());
      const char c = s_[i_];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return stop("invalid escape", i_ + 1);
      unit = unit * 16 + static_cast<std::uint32_t>(d);
      ++i_;
    }
    return true;
  }

  // Must be called with i_ on the opening quotation mark and leaves it just past the closing one.
  // The decoded text is appended to `out`, so callers pass an empty string.
  bool string_at(std::string& out) {
    ++i_;  // the opening quotation mark
    for (;;) {
      if (i_ >= s_.size()) return stop("EOF while parsing a string", s_.size());
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return stop("control character (\\u0000-\\u001F) found while parsing a string", i_ + 1);
      if (c != '\\') {
        // Bytes of multi-byte characters are copied one by one. They were validated in read().
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return stop("EOF while parsing a string", s_.size());
      // The position moves past the escape letter here, so errors from now on pass i_ as the end
      // offset and not i_ + 1.
      const char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t unit = 0;
          if (!hex4(unit)) return false;
          char32_t cp = unit;
          // A low surrogate is valid only as the second half of a pair, and that half is consumed
          // further down, so meeting one here means its leading half is absent.
          if (unit >= 0xDC00 && unit <= 0xDFFF) return stop("invalid unicode code point", i_);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
              return stop("lone leading surrogate in hex escape", i_);
            i_ += 2;
            std::uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return stop("invalid unicode code point", i_);
            // Joins the pair into one code point. For D83D and DE00: 0x3D shifted left by 10 is
            // 0xF400, the low part is 0x200, and with 0x10000 the sum is 0x1F600.
            cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          out += u32_to_utf8(std::u32string_view(&cp, 1));
          break;
        }
        default: return stop("invalid escape", i_);
      }
    }
  }

  // Consumes a run of digits and tells whether there was at least one, which the fraction and the
  // exponent both require.
  bool digits() {
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  bool number_at(Json& out) {
    const std::size_t start = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= s_.size()) return stop("EOF while parsing a value", s_.size());
    // A leading zero stands alone, so no further digits are taken. For `01` the number ends after
    // the 0, and the 1 is then refused by the caller, at the top level as trailing characters.
    if (s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return stop("invalid number", i_ + 1);
    }
    bool integral = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      integral = false;
      ++i_;
      if (!digits()) return stop_here("invalid number", "EOF while parsing a value");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integral = false;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return stop_here("invalid number", "EOF while parsing a value");
    }
    // The slice holds only what the grammar above accepted, sign included, so the conversion
    // functions see neither spaces nor following punctuation.
    const std::string_view text = s_.substr(start, i_ - start);
    if (integral) {
      // Integers keep their kind: unsigned when not negative, signed otherwise; a value beyond
      // both ranges becomes a double.
      if (negative) {
        long long v = 0;
        if (parse_i64(text, v)) {
          out = v;
          return true;
        }
      } else {
        // For example, 18446744073709551615 is the largest value of this kind, and
        // 18446744073709551616 goes on to the double conversion below.
        unsigned long long v = 0;
        if (parse_u64(text, v, false)) {
          out = v;
          return true;
        }
      }
    }
    double d = 0;
    // An infinite result counts as a failure too, so a value such as 1e400 is refused and no
    // infinity enters the document.
    if (!parse_f64(text, d) || !std::isfinite(d)) return stop("number out of range", i_);
    out = d;
    return true;
  }
};

}  // namespace

std::string JsonReadError::text() const {
  return description + " at line " + format_uint(line) + " column " + format_uint(column);
}

std::expected<Json, JsonReadError> read_json_text(std::string_view text) { return PositionedReader(text).read(); }

namespace {

// The compact text, byte for byte what the library's own writer gives (which stays the writer of
// every string that needs escaping or checking, and of anything unusual), written directly for the
// plain parts. Floating values are the same library's shortest form; a reply with long lists of
// them (a capture's frame times) repeats few distinct values, so their texts are kept in a small
// per-thread table.
class CompactWriter {
 public:
  // out_ and the library's serializer append to the same string, so directly written pieces and
  // library pieces come out in call order. The string must outlive the writer.
  explicit CompactWriter(std::string& out)
      : out_(out), library_(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::replace) {}

  void write(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null: out_ += "null"; return;
      case Json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; return;
      // The numbers are read through a pointer to their stored type, so unsigned values above the
      // signed range are not converted on the way.
      case Json::value_t::number_integer: append_integer(*v.get_ptr<const Json::number_integer_t*>()); return;
      case Json::value_t::number_unsigned: append_integer(*v.get_ptr<const Json::number_unsigned_t*>()); return;
      case Json::value_t::number_float: append_float(*v.get_ptr<const Json::number_float_t*>()); return;
      case Json::value_t::string: append_string(v.get_ref<const std::string&>(), &v); return;
      case Json::value_t::array: {
        const auto& items = v.get_ref<const Json::array_t&>();
        out_ += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (i) out_ += ',';
          write(items[i]);
        }
        out_ += ']';
        return;
      }
      case Json::value_t::object: {
        out_ += '{';
        bool first = true;
        for (const auto& [key, item] : v.get_ref<const Json::object_t&>()) {
          if (!first) out_ += ',';
          first = false;
          // A key is a bare string with no Json node of its own, hence the null pointer.
          append_string(key, nullptr);
          out_ += ':';
          write(item);
        }
        out_ += '}';
        return;
      }
      // Kinds without a direct form here, such as binary values, are left to the library.
      default: library_.dump(v, false, false, 0); return;
    }
  }

 private:
  // One cached text. The size has to mark an empty slot, because zero bits are also the pattern of
  // 0.0. The shortest form of a double needs at most 24 characters, so 31 are enough.
  struct FloatText {
    std::uint64_t bits = 0;
    std::uint8_t size = 0;  // 0: empty
    char text[31];
  };
  static constexpr std::size_t kFloatSlots = 4096;

  std::string& out_;
  nlohmann::detail::serializer<Json> library_;

  template <typename Int>
  void append_integer(Int n) {
    // The longest 64-bit integer text has 20 characters, so the conversion cannot run out of room.
    // No terminator is written, which is why the end pointer sets the length.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
  }

  void append_float(double x) {
    // JSON has no form for NaN or infinity. They must leave before the cache, since the library's
    // to_chars accepts finite values only.
    if (!std::isfinite(x)) {
      out_ += "null";
      return;
    }
    thread_local std::array<FloatText, kFloatSlots> table{};
    // The bit pattern is the key, not the value, because 0.0 and -0.0 compare equal but have
    // different texts.
    const auto bits = std::bit_cast<std::uint64_t>(x);
    // Simple values such as 0.5 and 2.0 differ only in their high bits, so those are folded down
    // before the slot is chosen. Each pattern has one possible slot, and a newcomer overwrites
    // what was there.
    FloatText& slot = table[(bits ^ (bits >> 29) ^ (bits >> 43)) % kFloatSlots];
    // The full pattern is compared, so two values sharing a slot cost a new conversion but cannot
    // get each other's text.
    if (slot.size == 0 || slot.bits != bits) {
      char* end = nlohmann::detail::to_chars(slot.text, slot.text + sizeof slot.text, x);
      slot.bits = bits;
      slot.size = static_cast<std::uint8_t>(end - slot.text);
    }
    out_.append(slot.text, slot.size);
  }

  // Plain printable ASCII is written as it is; anything else goes through the library's escaping
  // and its replacement of broken UTF-8.
  void append_string(const std::string& text, const Json* node) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
      out_ += '"';
      out_ += text;
      out_ += '"';
    } else if (node) {
      // Dumping the existing node avoids a copy of the string. A key has none and is wrapped in a
      // temporary value below.
      library_.dump(*node, false, false, 0);
    } else {
      library_.dump(Json(text), false, false, 0);
    }
  }
};

}  // namespace

std::string dump_compact(const Json& value) {
  std::string out;
  CompactWriter(out).write(value);
  return out;
}

// Empties nested containers from the inside out, so each clear() destroys only elements that hold
// no further levels. It recurses once per nesting level. The value ends as null, whatever it held
// before.
void release_json(Json& value) {
  if (auto* items = value.get_ptr<Json::array_t*>()) {
    for (Json& item : *items)
      if (item.is_structured()) release_json(item);
    items->clear();
  } else if (auto* members = value.get_ptr<Json::object_t*>()) {
    for (auto& member : *members)
      if (member.second.is_structured()) release_json(member.second);
    members->clear();
  }
  value = nullptr;
}

// Broken UTF-8 is replaced; the library's default would throw on it.
std::string dump_indented(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Null, false, zero, the empty string and empty containers are false. The text "0" is true because
// only its length counts, and NaN is true because it differs from 0.0.
bool json_truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return false;
  }
}

// No conversion takes place: `true` and the string "1" both give false.
bool json_is_nonzero(const Json& v) { return v.is_number() && v.get<double>() != 0.0; }

// Strings come back without quotation marks. Containers use the compact JSON form, so a boolean
// inside an array reads `true`, while one on its own reads `True`.
std::string json_value_py_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return format_int(v.get<long long>());
    case Json::value_t::number_unsigned: return format_uint(v.get<unsigned long long>());
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      // A whole double keeps a `.0` so that it can be told from an integer. From 1e16 upwards in
      // magnitude the suffix is left off.
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e16) {
        return format_positional(d) + ".0";
      }
      return format_positional(d);
    }
    case Json::value_t::string: return v.get<std::string>();
    default: return dump_compact(v);
  }
}

// Returns a reference into `obj`, or to one shared null, so it must not be kept after `obj`
// changes or goes away. A missing key, a stored null and an `obj` that is not an object look the
// same to the caller.
const Json& json_member(const Json& obj, std::string_view key) {
  static const Json null;
  if (!obj.is_object()) return null;
  const auto it = obj.find(key);
  return it == obj.end() ? null : *it;
}

// A member of another type counts as missing and gives the default; numbers are not turned into
// text.
std::string json_str(const Json& obj, std::string_view key, std::string_view def) {
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(def);
}

// Only true and false are accepted, so 1 or "true" gives the default.
bool json_bool(const Json& obj, std::string_view key, bool def) {
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_boolean()) return it->get<bool>();
  }
  return def;
}

// Takes integers as well as floating values. Integers beyond 2^53 may be rounded by the conversion
// to double.
double json_num(const Json& obj, std::string_view key, double def) {
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_number()) return it->get<double>();
  }
  return def;
}

long long json_int(const Json& obj, std::string_view key, long long def) {
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end()) {
      // This test has to come first, because the library's is_number_integer is also true for
      // unsigned values. 9223372036854775808 would then turn negative; here it gives the default.
      // Floating values give the default too, even 3.0.
      if (it->is_number_unsigned()) {
        const auto u = it->get<unsigned long long>();
        return u > 9223372036854775807ULL ? def : static_cast<long long>(u);
      }
      if (it->is_number_integer()) return it->get<long long>();
    }
  }
  return def;
}

// ---- JsonTree ----

const JsonTree* JsonTree::find(std::string_view key) const {
  // A linear search in entry order. The pointer leads into this tree and holds only while the
  // entries are unchanged; null means a missing key or a node that is not an object.
  if (auto* o = std::get_if<Object>(&node)) {
    for (const auto& [k, v] : o->entries) {
      if (k == key) return &v;
    }
  }
  return nullptr;
}

namespace {
JsonTree tree_from_json(const Json& v) {
  if (v.is_object()) {
    JsonTree t{JsonTree::Object{}};
    for (auto it = v.begin(); it != v.end(); ++it) tree_insert(t, it.key(), tree_from_json(it.value()));
    return t;
  }
  if (v.is_array()) {
    JsonTree t{JsonTree::Array{}};
    auto& items = std::get<JsonTree::Array>(t.node).items;
    for (const auto& e : v) items.push_back(tree_from_json(e));
    return t;
  }
  return JsonTree{JsonTree::Leaf{v}};
}
}  // namespace

// Unlike parse_json_text, this keeps the reason for a failure in `error`. The depth check comes
// first, which also bounds the recursion of tree_from_json. On failure `tree` is never assigned.
JsonTreeResult parse_json_document(std::string_view text) {
  JsonTreeResult r;
  if (!nesting_within_limit(text)) {
    r.error = "recursion limit exceeded";
    return r;
  }
  try {
    // Duplicate keys: the ordered object keeps the first position and the last value.
    const Json v = Json::parse(text.begin(), text.end());
    r.tree = tree_from_json(v);
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  return r;
}

// Replaces the value of an existing key in place, so the key keeps its position, and appends a new
// key at the end. If the target is not an object, nothing happens and the value is dropped.
void tree_insert(JsonTree& target, std::string key, JsonTree value) {
  auto* o = std::get_if<JsonTree::Object>(&target.node);
  if (!o) return;
  for (auto& [k, v] : o->entries) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  o->entries.emplace_back(std::move(key), std::move(value));
}

// Collects the objects only, each one before the objects inside it. Arrays are walked but not
// listed, and leaves are passed over. `{"a":{"b":1},"c":[{"d":2}]}` adds three pointers: the root,
// the value of a, and the object in c. They point into `tree`, and `out` is appended to, not
// cleared.
void tree_flatten(const JsonTree& tree, std::vector<const JsonTree*>& out) {
  if (auto* o = std::get_if<JsonTree::Object>(&tree.node)) {
    out.push_back(&tree);
    for (const auto& [k, v] : o->entries) tree_flatten(v, out);
  } else if (auto* a = std::get_if<JsonTree::Array>(&tree.node)) {
    for (const auto& e : a->items) tree_flatten(e, out);
  }
}

// The reverse of tree_from_json, keeping the order of entries and items. Leaf values are copied,
// so the result does not depend on the tree.
Json tree_to_json(const JsonTree& tree) {
  if (auto* o = std::get_if<JsonTree::Object>(&tree.node)) {
    Json out = Json::object();
    for (const auto& [k, v] : o->entries) out[k] = tree_to_json(v);
    return out;
  }
  if (auto* a = std::get_if<JsonTree::Array>(&tree.node)) {
    Json out = Json::array();
    for (const auto& e : a->items) out.push_back(tree_to_json(e));
    return out;
  }
  return std::get<JsonTree::Leaf>(tree.node).value;
}

// ---- random token ----

namespace {
// `b` must lie between 1 and 63, since a shift by the full 64 bits is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  // One SipHash round. The statements depend on each other's results, so their order is part of
  // the algorithm; the additions are meant to wrap.
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

// Per-thread hashing keys, seeded once from the system's random source; every pair handed out
// differs from the previous one by 1 in its first key.
struct HashKeys {
  std::uint64_t k0 = 0, k1 = 0;
  bool seeded = false;
};
thread_local HashKeys t_keys;

std::pair<std::uint64_t, std::uint64_t> next_keys() {
  if (!t_keys.seeded) {
    std::uint64_t buf[2] = {0, 0};
    if (!os_random_bytes(buf, sizeof buf)) {
      // No random source: still unique per process and time, never a fixed value.
      buf[0] = clock().system_ticks() ^ reinterpret_cast<std::uintptr_t>(&t_keys);
      buf[1] = rotl(buf[0], 29) ^ 0x9E3779B97F4A7C15ULL;
    }
    t_keys.k0 = buf[0];
    t_keys.k1 = buf[1];
    t_keys.seeded = true;
  }
  // The pair is copied before the step, so the first caller on a thread gets the seed itself.
  // Because of the step, hashing the same time twice in a row uses different keys.
  auto keys = std::make_pair(t_keys.k0, t_keys.k1);
  t_keys.k0 += 1;
  return keys;
}

std::uint64_t hash_time(std::uint64_t bits) {
  auto [k0, k1] = next_keys();
  std::uint8_t bytes[8];
  // Written low byte first, the order in which siphash13 reads them back, so the result does not
  // depend on the machine's byte order.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return siphash13(k0, k1, bytes, 8);
}

std::uint64_t time_bits() {
  const double t = now_unix_secs();
  std::uint64_t bits;
  // Copies the bit pattern of the double, so the hash covers the fraction of the second as well.
  std::memcpy(&bits, &t, 8);
  return bits;
}
}  // namespace

// SipHash-1-3: one round for each 8-byte block and three at the end. Each block is mixed into v3
// before its round and into v0 after it. With a length of 0, `data` is not read.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const std::uint8_t* data, size_t len) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const size_t full = len / 8 * 8;
  for (size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(data[i + b]) << (8 * b);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The last block carries the low byte of the length on top and up to seven left-over bytes
  // below. With 13 bytes, one full block is read above, and this one holds 0x0D and the other 5.
  // It is processed even when no bytes are left over.
  std::uint64_t last = static_cast<std::uint64_t>(len & 0xFF) << 56;
  for (size_t b = 0; b < len - full; ++b) last |= static_cast<std::uint64_t>(data[full + b]) << (8 * b);
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The result is text, 32 lowercase hex digits, made from two 64-bit hashes that each use their own
// key pair.
std::string random_u64() {
  const std::uint64_t first = hash_time(time_bits());
  const double t2 = now_unix_secs();
  std::uint64_t bits2 = 1;  // before 1970 the clock reads 0: use the pattern 1
  if (t2 != 0.0) {
    std::memcpy(&bits2, &t2, 8);
    // Flipping the lowest bit keeps the second input different from the first even when both clock
    // readings are equal.
    bits2 ^= 1;
  }
  const std::uint64_t second = hash_time(bits2);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  // Each number is written low byte first, with the high digit of each byte in front: 0x0123 gives
  // 2301 followed by twelve zeros.
  for (std::uint64_t n : {first, second}) {
    for (int i = 0; i < 8; ++i) {
      const auto byte = static_cast<unsigned>((n >> (8 * i)) & 0xFF);
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

bool power_value_is_zero(std::uint64_t value) { return value == 0; }
bool power_value_is_nonzero(std::uint64_t value) { return value != 0; }
// Zero is excluded here, so 1 and 3599 are accepted, while 0 and 3600 are not.
bool power_value_below_hour(std::uint64_t value) { return value >= 1 && value <= 3599; }

}  // namespace norvane
