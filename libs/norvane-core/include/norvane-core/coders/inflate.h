// Raw DEFLATE decoding (RFC 1951) for every reader of compressed data in the program: the capture
// files' gzip members and the update package's zip entries. It refuses every stream zlib refuses;
// each reader frames the stream itself and gives the reasons its own texts.
// Pure: no files, no locks; the fixed-code tables are built once and then only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace norvane {

// Why a stream was refused.
enum class InflateError : std::uint8_t {
  kNone,
  kInputEnded,      // the input ends inside a block header, a code or its extra bits
  kStoredCut,       // the input ends inside a stored block's lengths or bytes
  kStoredLengths,   // a stored block's LEN and NLEN are not each other's complement
  kBlockType,       // block type 3
  kTooManyCodes,    // more than 286 literal/length codes or 30 distance codes declared
  kRepeatFirst,     // the code-length repeat 16 with no length before it
  kRepeatPastEnd,   // a code-length run past the number of lengths declared
  kCodeLengths,     // an over-subscribed or incomplete code (a single one-bit code excepted)
  kNoEndOfBlock,    // the end-of-block symbol has no code
  kBadCode,         // bits that match no code within 15 bits
  kLengthSymbol,    // literal/length symbol 286 or 287
  kDistanceSymbol,  // distance symbol 30 or 31
  kTooFarBack,      // a match reaching before the first byte of the stream's output
  kOverLimit,       // the stream's output passed the caller's limit
};

// The decoded bytes of one or more streams, one after another. Room is kept ahead of the bytes,
// so that a symbol never checks it byte by byte.
class InflateOutput {
 public:
  // Room for `bytes` more bytes at once (a size known beforehand: a trailer's or an entry's).
  void reserve(std::size_t bytes);
  std::size_t size() const { return size_; }
  // The bytes from `from` on.
  std::string_view bytes_from(std::size_t from) const { return std::string_view(bytes_).substr(from, size_ - from); }
  // Every byte decoded; the output is left empty.
  std::string take();

 private:
  friend struct InflateOutputAccess;
  std::string bytes_;  // the first size_ bytes are output; the rest is room, not initialised
  std::size_t size_ = 0;
};

struct InflateResult {
  InflateError error = InflateError::kNone;
  // After a stream that ended: the input bytes it took, up to the byte that holds its last bit.
  std::size_t consumed = 0;
};

// Decodes one raw DEFLATE stream from the start of `data`, appending to `out`, until its final
// block has ended; bytes after that are not looked at. A match reaches back no further than the
// first byte this call appends. Decoding stops with kOverLimit as soon as this call has appended
// more than `limit` bytes.
InflateResult inflate_stream(std::string_view data, InflateOutput& out,
                             std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

}  // namespace norvane
