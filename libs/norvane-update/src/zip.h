// The update package's low layer: a raw DEFLATE decoder (RFC 1951), the CRC-32 zip stores per
// file, and the decoding of entry names (code page 437, or UTF-8 when the entry says so).
// Used only by the package reader; shares nothing with the capture files' gzip coder.
// Small and direct rather than fast: codes are decoded one bit at a time.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// The input side of one decoding run; bits are taken least significant first from each byte.
struct ZipBitReader {
  std::string_view input;
  std::uint64_t position = 0;   // next byte not yet loaded
  std::uint32_t bit_buffer = 0;  // loaded, unused bits; the next bit in the lowest place
  std::uint32_t bit_count = 0;
  std::uint64_t output_limit = UINT64_MAX;  // decoding stops with an error past this many bytes
};

// A canonical Huffman code: how many codes of each length, and the symbols ordered by code length
// and then by symbol value.
struct ZipHuffmanTable {
  std::array<std::uint16_t, 16> counts{};
  std::vector<std::uint16_t> symbols;
};

// Decodes one raw DEFLATE stream of an entry declared `expected_size` bytes long: the first
// allocation is sized from it (at most 256 MiB), decoding stops with an error as soon as the
// output passes it, and a stream that ends short of it is refused too. Streams zlib refuses are
// refused. Errors begin "Error -3 while decompressing data: ".
std::expected<std::string, std::string> zip_inflate(std::string_view data, std::uint64_t expected_size);

// The CRC-32 of zip, gzip and IEEE 802.3 (reflected polynomial 0xEDB88320).
std::uint32_t crc32(std::string_view bytes);

// Raw name bytes through code page 437 (bytes below 0x80 are ASCII). Names flagged UTF-8 go
// through decode_utf8_lossy (text.h).
std::string decode_cp437(std::string_view raw);

// Built from a list of code lengths (0 to 15; 0 means the symbol has no code).
ZipHuffmanTable zip_huffman_table(const std::uint8_t* lengths, std::size_t count);

}  // namespace norvane
