// The capture files' gzip reader against zlib, both ways: where zlib reads the bytes as whole gzip
// members of some content, the program's reader gives the same bytes, and where zlib refuses them,
// so does the program's reader. The same bytes taken as one raw DEFLATE stream go to the library's
// decoder under it (the update package's entries' too), held to zlib the same way. (The writer is
// checked against Python's gzip by the unit tests; its fixed-size match tables would slow every
// input here.)
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <zlib.h>

#include "fuzz_support.h"
#include "norvane-core/coders/inflate.h"
#include "norvane-core/text/pyfmt.h"
#include "zlib_reference.h"

using tervalune::fuzz::check;

namespace {

// The content of the gzip members filling the whole input (zero bytes may pad the end), as zlib
// reads them one after another; nothing when zlib refuses a member or bytes are left over.
std::optional<std::string> zlib_members(std::string_view in) {
  std::string out;
  size_t at = 0;
  for (bool first = true;; first = false) {
    if (!first) {
      while (at < in.size() && in[at] == 0) ++at;
      if (at == in.size()) return out;
    }
    auto member = norvane::testing::zlib_read(in.substr(at), 16 + MAX_WBITS);
    if (!member.bytes) return std::nullopt;
    out += *member.bytes;
    at += member.used;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto ours = norvane::gzip_decompress(bytes);
  const auto reference = zlib_members(bytes);
  if (reference) {
    check(ours.has_value(), "gzip_decompress refused members that zlib reads");
    check(*ours == *reference, "gzip_decompress gave other bytes than zlib");
  }
  check(!ours || reference, "gzip_decompress read bytes that zlib refuses");

  const auto raw_reference = norvane::testing::zlib_read(bytes, -MAX_WBITS);
  norvane::InflateOutput raw;
  const auto run = norvane::inflate_stream(bytes, raw, std::size_t{64} << 20);
  check((run.error == norvane::InflateError::kNone) == raw_reference.bytes.has_value(),
        "inflate_stream: reads what zlib refuses, or the other way");
  if (raw_reference.bytes) {
    check(run.consumed == raw_reference.used, "inflate_stream: took other bytes than zlib");
    check(raw.take() == *raw_reference.bytes, "inflate_stream: gave other bytes than zlib");
  }
  return 0;
}
