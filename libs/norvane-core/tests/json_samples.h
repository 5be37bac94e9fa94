// Test support for the JSON reader and writers: random values of every kind, the JSON library's
// own parser behind the checks the program keeps in front of it (the reading the program had
// before it read JSON itself), and a comparison of two values to the bit. Used by the reader's
// tests, the Python-compatible writer's tests and the reader's fuzz harness.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "norvane-core/text/json.h"

namespace norvane::testing {

// The library's parser behind those checks: no byte-order mark (it skips one), no zero byte (it
// stops there), fewer than 128 levels of nesting (it has no limit of its own).
inline std::optional<Json> library_json_reading(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth >= 128) return std::nullopt;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  Json out = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (out.is_discarded()) return std::nullopt;
  return out;
}

// "" when the two are equal values of equal kinds all the way down (1, 1u and 1.0 differ; doubles
// to the bit) with keys in the same order; else the first place they differ.
inline std::string json_difference(const Json& a, const Json& b) {
  if (a.type() != b.type()) return a.dump() + " vs " + b.dump() + " (kinds)";
  if (a.is_object()) {
    if (a.size() != b.size()) return "object sizes";
    auto ib = b.begin();
    for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key()) return ia.key() + " vs " + ib.key();
      if (auto d = json_difference(ia.value(), ib.value()); !d.empty()) return d;
    }
    return "";
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return "array sizes";
    for (std::size_t i = 0; i < a.size(); ++i)
      if (auto d = json_difference(a[i], b[i]); !d.empty()) return d;
    return "";
  }
  if (a.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    if (std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y)) return "";
    return dump_compact(a) + " vs " + dump_compact(b);
  }
  return a == b ? "" : a.dump() + " vs " + b.dump();
}

// Values of every kind from a seed: doubles of every magnitude by bit pattern, short decimals and
// integral values, integers at and near their limits, texts of awkward characters (quotes,
// controls, a zero byte, a byte-order mark, line separators, characters beyond the first plane).
struct JsonValueGen {
  std::mt19937_64 rng;
  explicit JsonValueGen(std::uint64_t seed) : rng(seed) {}

  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); }

  double finite_double() {
    for (;;) {
      double d;
      switch (below(4)) {
        case 0: d = std::bit_cast<double>(rng()); break;
        case 1:
          d = static_cast<double>(static_cast<long long>(below(2000000)) - 1000000) /
              std::pow(10.0, static_cast<double>(below(8)));
          break;
        case 2: d = static_cast<double>(static_cast<long long>(rng() >> below(64))) * (below(2) ? 1.0 : -1.0); break;
        default: d = std::ldexp(static_cast<double>(below(1 << 20)), static_cast<int>(below(120)) - 80); break;
      }
      if (std::isfinite(d)) return d;
    }
  }

  std::string text(std::size_t max_len = 12) {
    static const char* const kPieces[] = {
        "a", "Z", "7", " ", "\"", "\\", "/", "'", "\b", "\f", "\n", "\r", "\t", "" /* a NUL, added below */,
        "\x01", "\x1f", "\x7f", "é", "ñ", "€", "\xe2\x80\xa8", "\xef\xbb\xbf", "\xef\xbf\xbf", "😀", "\xf4\x8f\xbf\xbf",
        "日本", "{}", "[]", ":", ",", "NaN"};
    std::string s;
    const std::size_t len = below(max_len + 1);
    for (std::size_t i = 0; i < len; ++i) {
      const std::size_t k = below(std::size(kPieces));
      if (k == 13) s += '\0';
      else s += kPieces[k];
    }
    return s;
  }

  // A value nested at most `depth` levels below the top.
  Json value(int depth) {
    switch (below(depth > 0 ? 9 : 7)) {
      case 0: return nullptr;
      case 1: return below(2) == 1;
      case 2: return static_cast<long long>(rng());
      case 3: return static_cast<unsigned long long>(rng() >> below(64));
      case 4:
      case 5: return finite_double();
      case 6: return text();
      case 7: {
        Json a = Json::array();
        for (auto n = below(5); n > 0; --n) a.push_back(value(depth - 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (auto n = below(5); n > 0; --n) o[text(6)] = value(depth - 1);
        return o;
      }
    }
  }

  // A capture as the recorder stores it: frame times with three decimals.
  std::string capture_text(std::size_t frames) {
    Json ft = Json::array();
    for (std::size_t i = 0; i < frames; ++i) ft.push_back(static_cast<double>(6000 + below(20000)) / 1000.0);
    return dump_compact(Json{{"id", "20250101_120000_Ranked"}, {"ft", ft}});
  }
};

}  // namespace norvane::testing
