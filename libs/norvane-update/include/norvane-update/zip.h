// The update package's low layer: the decoding of one entry's raw DEFLATE data (RFC 1951) through
// the core library's decoder (inflate.h), held to the size the entry declares and with the error
// texts of the package reader; the CRC-32 zip stores per file; and the decoding of entry names
// (code page 437, or UTF-8 when the entry says so). Used only by the package reader.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace norvane {

// Decodes one raw DEFLATE stream of an entry declared `expected_size` bytes long: the first
// allocation is sized from it (at most 256 MiB), decoding stops with an error as soon as the
// output passes it, and a stream that ends short of it is refused too. Streams zlib refuses are
// refused. Errors begin "Error -3 while decompressing data: ".
std::expected<std::string, std::string> zip_inflate(std::string_view data, std::uint64_t expected_size);

// Raw name bytes through code page 437 (bytes below 0x80 are ASCII). Names flagged UTF-8 go
// through decode_utf8_lossy (text.h).
std::string decode_cp437(std::string_view raw);

}  // namespace norvane
