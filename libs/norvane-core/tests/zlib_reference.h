// zlib as the reference reader of DEFLATE data for the tests and fuzz harnesses (Linux, where
// zlib is installed): what it reads of a raw, zlib or gzip stream and how many bytes that took.
#pragma once

#ifndef _WIN32
#include <zlib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norvane::testing {

struct ZlibReading {
  std::optional<std::string> bytes;  // nothing when zlib refuses the stream or it is cut short
  std::size_t used = 0;              // the input bytes the stream took up
};

// One stream from the start of `in`: window_bits -15 for raw DEFLATE, 16 + 15 for one gzip
// member. More than `limit` bytes of output count as a refusal.
inline ZlibReading zlib_read(std::string_view in, int window_bits, std::size_t limit = std::size_t{64} << 20) {
  ZlibReading r;
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return r;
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
    if (out.size() > limit) rc = Z_MEM_ERROR;
  }
  r.used = z.total_in;
  inflateEnd(&z);
  if (rc == Z_STREAM_END) r.bytes = std::move(out);
  return r;
}

}  // namespace norvane::testing
#endif
