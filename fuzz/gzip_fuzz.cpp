// The capture files' gzip reader against zlib: where zlib reads the bytes as exactly one whole gzip
// member of some content, the program's reader must give the same bytes. (The writer is checked
// against Python's gzip by the unit tests; its fixed-size match tables would slow every input here.)
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <zlib.h>

#include "fuzz_support.h"
#include "pyfmt.h"

using tervalune::fuzz::check;

namespace {

// The content of one gzip member filling the whole input, as zlib reads it; nothing otherwise.
std::optional<std::string> zlib_one_member(std::string_view in) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (out.size() > (64u << 20)) rc = Z_MEM_ERROR;
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto ours = tervalune::gzip_decompress(bytes);
  // Content that decodes to nothing is refused on purpose ("no es un archivo gzip").
  if (const auto reference = zlib_one_member(bytes); reference && !reference->empty()) {
    check(ours.has_value(), "gzip_decompress refused a member that zlib reads");
    check(*ours == *reference, "gzip_decompress gave other bytes than zlib");
  }
  return 0;
}
