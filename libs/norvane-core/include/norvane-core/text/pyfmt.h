// Python-compatible text: JSON written byte for byte as Python's json.dumps writes it, values as
// Python's str() and repr() show them, a reader that tolerates bare NaN/Infinity, a few numeric
// helpers that travel with them, SHA-1, and the program's own gzip coder for capture files (the
// JSON reading and the DEFLATE decoding under them are json.h and inflate.h beside it).
// Every function is a pure function of its arguments: no files, no locks, no shared state (the
// checksum is crc32.h's). Used wherever the program writes JSON as Python would, reads or writes
// a gzip file, or puts a value into a user text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/text/json.h"

namespace norvane {

// ---- JSON text -----------------------------------------------------------------------------

// Appends the text of json.dumps(value, separators=(item_sep, key_sep), ensure_ascii=False).
void py_json_dumps(const Json& value, std::string_view item_sep, std::string_view key_sep,
                   std::string& out);
std::string py_json_dumps(const Json& value, std::string_view item_sep, std::string_view key_sep);
// One JSON string literal with non-ASCII characters kept as UTF-8.
void py_json_str(std::string_view text, std::string& out);
// Python's repr() of a float ("0.1", "1e+16", "1e-05", "-0.0", "nan").
std::string py_float_repr(double x);
// Strict JSON (127 levels of nesting at most); when that fails, once more with the bare tokens NaN,
// Infinity and -Infinity outside strings read as null. Bytes that are not UTF-8 give nothing.
std::optional<Json> py_json_loads(std::string_view bytes);

// Python's str() of a value; lists and dicts in repr() form ("['a', 1.0, None]").
std::string py_builtin_str(const Json& value);
// repr() of strings ('it\'s'), lists and dicts; other values as py_builtin_str.
std::string py_repr_seq(const Json& value);
// The text of a value in messages and labels: None/True/False, integers, integral doubles below
// 1e16 with one decimal, other doubles positional without exponent, strings bare, containers as
// compact JSON.
std::string py_str(const Json& value);
std::string py_str_plain(const Json& value);

// One JSON string literal, ASCII only (json.dumps with ensure_ascii=True).
void py_json_escape(std::string_view text, std::string& out);
// The layout of json.dumps(value, indent=1), ASCII only; doubles outside [1e-4, 1e16) are written
// as 1e16 / 1.5e-5. `depth` is the nesting level the value stands at (0 for a whole document).
void py_json_pretty(const Json& value, std::size_t depth, std::string& out);

// ---- numbers -------------------------------------------------------------------------------

// Neumaier's compensated sum in list order; the mean divides it by the count.
double compensated_sum(std::span<const double> values);
double compensated_mean(std::span<const double> values);
// Population standard deviation; the list must not be empty.
double pstdev(std::span<const double> values);
// Median by numeric value (non-numbers count as 0): the middle element itself for an odd count,
// the mean of the two middle ones as a double for an even count, null for an empty list.
Json json_median_value(std::span<const Json> values);
// The whole number formed by the leading digits after leading white space (the count a
// recommendation text such as " 8 hilos (recomendado)" opens with); nothing when there is no digit
// there or the number does not fit.
std::optional<std::int64_t> parse_leading_int(std::string_view text);
// Equality with Python's numeric rules at the top level (1 == 1.0); plain JSON equality otherwise
// ([1] != [1.0]), objects compared without regard to key order.
bool py_loose_eq(const Json& a, const Json& b);

// SHA-1 (FIPS 180-4) as 40 lower-case hexadecimal digits.
std::string sha1_hexdigest(std::string_view bytes);

// ---- gzip / DEFLATE ------------------------------------------------------------------------
// The coder always makes the same bytes from the same input: one gzip member (no name, time 0,
// OS 255) of dynamic-Huffman blocks of at most 65000 symbols; matches within 32767 bytes found
// through a hash chain (a short one, shorter still once a good match is in hand) with one step of
// lazy evaluation: a match is put off by one byte when the next position starts a longer one.

// A complete gzip file; cannot fail.
std::string gzip_compress(std::string_view input);
// The joined content of every gzip member (empty members read as the empty text), or the Spanish
// error text of the first fault; input that does not start with a whole member is not gzip. The
// members' data are decoded by the library's DEFLATE decoder (inflate.h).
std::expected<std::string, std::string> gzip_decompress(std::string_view data);

// A literal (length 0, value = the byte) or a match (length 3–258, value = distance 1–32767).
struct DeflateSymbol {
  std::uint16_t length = 0;
  std::uint16_t value = 0;
};

// The match finder: hands out the symbols of the input in order.
class MatchFinder {
 public:
  explicit MatchFinder(std::string_view input);
  bool done() const { return pos_ >= in_.size() && !pending_; }
  DeflateSymbol next();

 private:
  struct Found {
    std::size_t length = 0;
    std::size_t distance = 0;
  };
  // The longest match at p among the chain's candidates (length 0 when none reaches 3).
  Found search(std::size_t p, std::size_t chain, std::size_t good_enough) const;
  void insert(std::size_t q);
  // Moves the table entries down when positions would no longer fit in 32 bits.
  void rebase(std::size_t q);

  std::string_view in_;
  std::size_t pos_ = 0;  // the next position to search
  // The position before pos_ is held back with its match (length 0 for none): the next search
  // decides whether that match or a literal is handed out.
  bool pending_ = false;
  Found held_;
  // Positions are kept as offsets from base_; kNoPosition marks an empty entry.
  std::size_t base_ = 0;
  std::vector<std::uint32_t> head_;
  std::vector<std::uint32_t> prev_;
};

// Bits least significant first, as DEFLATE sends them.
struct BitWriter {
  std::string bytes;
  std::uint64_t buffer = 0;
  unsigned count = 0;
  void put(std::uint32_t value, unsigned bits);
  // Appends the partial last byte, its unused high bits zero.
  void flush();
};

// Appends one complete dynamic-Huffman block holding the symbols and the end-of-block code.
void deflate_write_block(BitWriter& writer, std::span<const DeflateSymbol> symbols, bool final);
// Code lengths of a Huffman tree over the frequencies, no longer than `limit` (frequencies are
// halved until the tree fits); at least two symbols always get a code.
std::vector<std::uint8_t> huffman_code_lengths(std::span<const std::uint32_t> frequencies,
                                               unsigned limit);
// Canonical codes of the lengths, each already bit-reversed for the bit writer.
std::vector<std::uint16_t> huffman_canonical_codes(std::span<const std::uint8_t> lengths);

}  // namespace norvane
