// JSON value helpers: the reader, the compact writer, the display text, the tree form.
#include "norvane-core/text/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/utf8append.h"

namespace norvane {

// ---- Reading ----

namespace {

constexpr int kMaxDepth = 128;  // 127 nested levels are accepted, 128 are not

// The JSON reader of state files, replies, vendor answers, the update manifest and (through
// pyfmt) capture files. It builds the document directly in one pass and remembers where
// it stopped; the line and column of a failure are worked out only when asked for.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  bool read(Json& out) {
    if (!value(out, 0)) return false;
    skip_space();
    if (p_ != end_) return stop("trailing characters", offset() + 1);
    return true;
  }

  // Why the last read failed. Bytes that are not UTF-8 anywhere in the text are the reason given
  // first, wherever the reading stopped: a text is read only when all of it is UTF-8 (outside
  // strings any byte above 0x7F stops the reading, and each string is checked as it closes).
  JsonReadError error() const {
    const std::string_view text(begin_, static_cast<std::size_t>(end_ - begin_));
    if (auto bad = find_utf8_error(text)) return error_at("invalid UTF-8", bad->valid_up_to + 1);
    return error_at(description_, stopped_at_);
  }

 private:
  const char* const begin_;
  const char* p_;
  const char* const end_;
  const char* description_ = "";
  std::size_t stopped_at_ = 0;  // just past the character that stopped the reading

  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }

  bool stop(const char* description, std::size_t end) {
    description_ = description;
    stopped_at_ = end;
    return false;
  }
  // At the end of the text the reading ran out; anywhere else the character there is wrong.
  bool stop_here(const char* description, const char* at_end) {
    return p_ == end_ ? stop(at_end, size()) : stop(description, offset() + 1);
  }

  // The line is 1-based; the column is the number of characters of that line up to `end`.
  JsonReadError error_at(const char* description, std::size_t end) const {
    JsonReadError e;
    e.description = description;
    for (std::size_t k = 0; k < end && k < size(); ++k) {
      const auto c = static_cast<unsigned char>(begin_[k]);
      if (c == '\n') {
        ++e.line;
        e.column = 0;
      } else if ((c & 0xC0) != 0x80) {
        ++e.column;
      }
    }
    return e;
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  static bool is_digit(const char* at, const char* end) { return at != end && *at >= '0' && *at <= '9'; }

  bool value(Json& out, int depth) {
    skip_space();
    if (p_ == end_) return stop("EOF while parsing a value", size());
    switch (*p_) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default:
        if (*p_ == '-' || is_digit(p_, end_)) return number(out);
        return stop("expected value", offset() + 1);
    }
  }

  bool literal(std::string_view word) {
    for (const char c : word) {
      if (p_ == end_) return stop("EOF while parsing a value", size());
      if (*p_ != c) return stop("expected value", offset() + 1);
      ++p_;
    }
    return true;
  }

  bool array(Json& out, int depth) {
    if (++depth >= kMaxDepth) return stop("recursion limit exceeded", offset() + 1);
    ++p_;
    out = Json::array();
    auto& items = *out.get_ptr<Json::array_t*>();
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!value(items.emplace_back(), depth)) return false;
      skip_space();
      if (p_ != end_ && *p_ == ']') {
        ++p_;
        return true;
      }
      if (p_ == end_ || *p_ != ',') return stop_here("expected `,` or `]`", "EOF while parsing a list");
      ++p_;
      skip_space();
      if (p_ != end_ && *p_ == ']') return stop("trailing comma", offset() + 1);
    }
  }

  bool object(Json& out, int depth) {
    if (++depth >= kMaxDepth) return stop("recursion limit exceeded", offset() + 1);
    ++p_;
    out = Json::object();
    auto& members = *out.get_ptr<Json::object_t*>();
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    // The members are gathered first and moved in at the close: the document's own member list
    // holds constant keys, so each time it grew it would copy every value read so far (a capture's
    // frame lists among them) instead of moving it. Its room is what growing one member at a time
    // would have given, so members added later cost what they did before.
    std::vector<std::pair<std::string, Json>> gathered;
    for (;;) {
      if (p_ == end_ || *p_ != '"') return stop_here("key must be a string", "EOF while parsing an object");
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return stop_here("expected `:`", "EOF while parsing an object");
      ++p_;
      // A key given twice keeps its first place and takes the last value.
      auto same = std::find_if(gathered.begin(), gathered.end(), [&](const auto& m) { return m.first == key; });
      Json* slot = nullptr;
      if (same != gathered.end()) {
        slot = &same->second;
      } else {
        gathered.emplace_back(std::move(key), Json());
        slot = &gathered.back().second;
      }
      Json item;
      if (!value(item, depth)) return false;
      *slot = std::move(item);
      skip_space();
      if (p_ != end_ && *p_ == '}') {
        ++p_;
        break;
      }
      if (p_ == end_ || *p_ != ',') return stop_here("expected `,` or `}`", "EOF while parsing an object");
      ++p_;
      skip_space();
      if (p_ != end_ && *p_ == '}') return stop("trailing comma", offset() + 1);
    }
    members.reserve(std::bit_ceil(gathered.size()));
    for (auto& [k, v] : gathered) members.emplace_back(std::move(k), std::move(v));
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(unsigned& unit) {
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      if (p_ == end_) return stop("EOF while parsing a string", size());
      const int d = hex_digit(*p_);
      if (d < 0) return stop("invalid escape", offset() + 1);
      unit = unit * 16 + static_cast<unsigned>(d);
      ++p_;
    }
    return true;
  }

  bool string(std::string& out) {
    ++p_;  // the opening quotation mark
    bool non_ascii = false;
    const std::size_t start = out.size();
    for (;;) {
      // Plain characters are copied a run at a time.
      const char* run = p_;
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20) break;
        non_ascii |= c >= 0x80;
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_) return stop("EOF while parsing a string", size());
      if (*p_ == '"') {
        ++p_;
        // Escapes only ever add whole characters, so the string is UTF-8 exactly when its bytes
        // in the text are (error() finds where they are not).
        return !non_ascii || is_valid_utf8(std::string_view(out).substr(start)) || stop("invalid UTF-8", 0);
      }
      if (static_cast<unsigned char>(*p_) < 0x20)
        return stop("control character (\\u0000-\\u001F) found while parsing a string", offset() + 1);
      ++p_;  // the backslash
      if (p_ == end_) return stop("EOF while parsing a string", size());
      const char e = *p_++;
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
          unsigned unit = 0;
          if (!hex4(unit)) return false;
          char32_t cp = unit;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return stop("invalid unicode code point", offset());
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return stop("lone leading surrogate in hex escape", offset());
            p_ += 2;
            unsigned low = 0;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return stop("invalid unicode code point", offset());
            cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return stop("invalid escape", offset());
      }
    }
  }

  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?: an integer without fraction or exponent is a
  // signed (negative) or unsigned (otherwise) integer when it fits; any other number, and an
  // integer beyond both ranges, is the nearest double, which must be finite.
  bool number(Json& out) {
    // The scan runs on a local pointer, which the compiler keeps in a register (the reader's own
    // could be any byte the scan reads); the reader moves past the number at the end, or to the
    // character that stopped it.
    const char* const start = p_;
    const char* q = p_;
    const auto stop_here_at_q = [&](const char* description, const char* at_end) {
      p_ = q;
      return stop_here(description, at_end);
    };
    const bool negative = *q == '-';
    if (negative) ++q;
    if (q == end_) return stop("EOF while parsing a value", size());
    // The digits as one whole number, while it stays exact in a double.
    std::uint64_t mantissa = 0;
    int digits = 0, fraction_digits = 0;
    auto take = [&](char c) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      if (mantissa != 0) ++digits;
    };
    if (*q == '0') {
      ++q;
    } else if (!is_digit(q, end_)) {
      p_ = q;
      return stop("invalid number", offset() + 1);
    } else {
      for (; is_digit(q, end_); ++q) take(*q);
    }
    bool integral = true, exponent = false;
    if (q != end_ && *q == '.') {
      integral = false;
      ++q;
      if (!is_digit(q, end_)) return stop_here_at_q("invalid number", "EOF while parsing a value");
      for (; is_digit(q, end_); ++q, ++fraction_digits) take(*q);
    }
    if (q != end_ && (*q == 'e' || *q == 'E')) {
      integral = false;
      exponent = true;
      ++q;
      if (q != end_ && (*q == '+' || *q == '-')) ++q;
      if (!is_digit(q, end_)) return stop_here_at_q("invalid number", "EOF while parsing a value");
      while (is_digit(q, end_)) ++q;
    }
    p_ = q;
    // A plain decimal of at most 15 digits is the whole number divided by a power of ten, both
    // exact in a double, so the one rounding of the division gives the correctly rounded value.
    if (!integral && !exponent && digits <= 15 && fraction_digits <= 22) {
      const double d = static_cast<double>(mantissa) / kPowersOfTen[fraction_digits];
      out = negative ? -d : d;
      return true;
    }
    if (integral) {
      if (negative) {
        std::int64_t v = 0;
        const auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        const auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) {
          out = v;
          return true;
        }
      }
    }
    double d = 0;
    if (!parse_f64(std::string_view(start, static_cast<std::size_t>(p_ - start)), d) || !std::isfinite(d))
      return stop("number out of range", offset());
    out = d;
    return true;
  }
};

}  // namespace

std::optional<Json> parse_json_text(std::string_view text) {
  Json out;
  if (!JsonReader(text).read(out)) return std::nullopt;
  return out;
}

std::string JsonReadError::text() const {
  return description + " at line " + format_uint(line) + " column " + format_uint(column);
}

std::expected<Json, JsonReadError> read_json_text(std::string_view text) {
  JsonReader reader(text);
  Json out;
  if (!reader.read(out)) return std::unexpected(reader.error());
  return out;
}

namespace {

// The compact text, byte for byte what the library's own writer gives (which stays the writer of
// every string that needs escaping or checking, and of anything unusual), written directly for the
// plain parts. Floating values are the same library's shortest form; a reply with long lists of
// them (a capture's frame times) repeats few distinct values, so their texts are kept in a small
// per-thread table.
class CompactWriter {
 public:
  explicit CompactWriter(std::string& out)
      : out_(out), library_(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::replace) {}

  void write(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null: out_ += "null"; return;
      case Json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; return;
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
          append_string(key, nullptr);
          out_ += ':';
          write(item);
        }
        out_ += '}';
        return;
      }
      default: library_.dump(v, false, false, 0); return;
    }
  }

 private:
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
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
  }

  void append_float(double x) {
    if (!std::isfinite(x)) {
      out_ += "null";
      return;
    }
    thread_local std::array<FloatText, kFloatSlots> table{};
    const auto bits = std::bit_cast<std::uint64_t>(x);
    FloatText& slot = table[(bits ^ (bits >> 29) ^ (bits >> 43)) % kFloatSlots];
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

std::string dump_indented(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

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

bool json_is_nonzero(const Json& v) { return v.is_number() && v.get<double>() != 0.0; }

std::string json_value_py_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return format_int(v.get<long long>());
    case Json::value_t::number_unsigned: return format_uint(v.get<unsigned long long>());
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e16) {
        return format_positional(d) + ".0";
      }
      return format_positional(d);
    }
    case Json::value_t::string: return v.get<std::string>();
    default: return dump_compact(v);
  }
}

const Json& json_member(const Json& obj, std::string_view key) {
  static const Json null;
  if (!obj.is_object()) return null;
  const auto it = obj.find(key);
  return it == obj.end() ? null : *it;
}

std::string json_str(const Json& obj, std::string_view key, std::string_view def) {
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(def);
}

bool json_bool(const Json& obj, std::string_view key, bool def) {
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_boolean()) return it->get<bool>();
  }
  return def;
}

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

JsonTreeResult parse_json_document(std::string_view text) {
  JsonTreeResult r;
  // Read as every other text is (a key given twice already keeps its first position and its
  // last value in the document the tree is made from).
  auto v = read_json_text(text);
  if (v) r.tree = tree_from_json(*v);
  else r.error = v.error().text();
  return r;
}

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

void tree_flatten(const JsonTree& tree, std::vector<const JsonTree*>& out) {
  if (auto* o = std::get_if<JsonTree::Object>(&tree.node)) {
    out.push_back(&tree);
    for (const auto& [k, v] : o->entries) tree_flatten(v, out);
  } else if (auto* a = std::get_if<JsonTree::Array>(&tree.node)) {
    for (const auto& e : a->items) tree_flatten(e, out);
  }
}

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
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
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
  auto keys = std::make_pair(t_keys.k0, t_keys.k1);
  t_keys.k0 += 1;
  return keys;
}

std::uint64_t hash_time(std::uint64_t bits) {
  auto [k0, k1] = next_keys();
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return siphash13(k0, k1, bytes, 8);
}

std::uint64_t time_bits() {
  const double t = now_unix_secs();
  std::uint64_t bits;
  std::memcpy(&bits, &t, 8);
  return bits;
}
}  // namespace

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

std::string random_u64() {
  const std::uint64_t first = hash_time(time_bits());
  const double t2 = now_unix_secs();
  std::uint64_t bits2 = 1;  // before 1970 the clock reads 0: use the pattern 1
  if (t2 != 0.0) {
    std::memcpy(&bits2, &t2, 8);
    bits2 ^= 1;
  }
  const std::uint64_t second = hash_time(bits2);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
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
bool power_value_below_hour(std::uint64_t value) { return value >= 1 && value <= 3599; }

}  // namespace norvane
