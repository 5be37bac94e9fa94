/*
 * Digs the four-part version number out of a PE image, using nothing but a caller-supplied reader
 * of byte ranges. Control runs one way: DOS header, COFF header, optional header, section table,
 * resource section, version block, each giving the place of the next. Whatever does not fit ends
 * the search with nothing. The reader must return exactly the bytes asked for or nothing, because
 * header fields are indexed without another length check.
 */
#include "norvane-core/files/filever.h"

#include <algorithm>
#include <vector>

#include "norvane-core/text/numtext.h"

namespace norvane {
namespace {

constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kVersionResourceType = 16;  // RT_VERSION
// Caps both the resource section and the version data, so sizes claimed by a file cannot demand
// more than 64 MiB per read.
constexpr std::size_t kMaxResourceSection = 64u << 20;
// Keeps the section table read to at most 96 * 40 = 3840 bytes.
constexpr std::uint16_t kMaxSections = 96;

// Little-endian: bytes 4D 5A give 0x5A4D. The casts stop a byte of 0x80 or more from
// sign-extending; the caller must know that at + 1 is in range.
std::uint16_t u16_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(b, at)) | static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16;
}

struct Section {
  std::uint32_t virtual_address, virtual_size, raw_size, raw_offset;
};

// The directory entry of a resource directory at `dir` (offsets from the section's start): the
// entry with the given id, or the first entry when `id` is nothing. Gives the entry's target.
std::optional<std::uint32_t> directory_entry(std::string_view rsrc, std::uint32_t dir, std::optional<std::uint32_t> id) {
  // Subtracting after the first test cannot wrap, even when dir is close to the 32-bit limit.
  if (dir > rsrc.size() || rsrc.size() - dir < 16) return std::nullopt;
  const std::size_t named = u16_at(rsrc, dir + 12), ids = u16_at(rsrc, dir + 14);
  for (std::size_t i = 0; i < named + ids; ++i) {
    const std::size_t at = dir + 16 + i * 8;
    if (at > rsrc.size() || rsrc.size() - at < 8) return std::nullopt;
    const std::uint32_t name = u32_at(rsrc, at);
    // A set high bit marks an entry named by a string, which can never match a numeric id.
    if (id && ((name & 0x80000000u) != 0 || name != *id)) continue;
    // The target keeps its high bit, by which the caller tells a subdirectory from a data entry.
    return u32_at(rsrc, at + 4);
  }
  return std::nullopt;
}

}  // namespace

std::string file_version_text(const FileVersion& v) {
  return format_uint(v.ms >> 16) + "." + format_uint(v.ms & 0xFFFF) + "." + format_uint(v.ls >> 16) + "." +
         format_uint(v.ls & 0xFFFF);
}

std::optional<FileVersion> pe_file_version(const ByteReader& read) {
  const auto dos = read(0, 64);
  if (!dos || dos->substr(0, 2) != "MZ") return std::nullopt;
  const std::uint32_t pe_at = u32_at(*dos, 0x3C);
  const auto coff = read(pe_at, 24);
  if (!coff || coff->substr(0, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
  // Offsets in this block count from the 4-byte signature, so each is 4 more than in the COFF
  // header proper.
  const std::uint16_t section_count = u16_at(*coff, 6);
  const std::uint16_t optional_size = u16_at(*coff, 20);
  if (section_count > kMaxSections) return std::nullopt;
  const auto optional = read(pe_at + 24, optional_size);
  if (!optional || optional_size < 2) return std::nullopt;
  // PE32 and PE32+ place the data directories 96 and 112 bytes in; the resource table is the third.
  const std::uint16_t magic = u16_at(*optional, 0);
  const std::size_t dirs_at = magic == 0x10b ? 96 : magic == 0x20b ? 112 : 0;
  if (dirs_at == 0 || optional_size < dirs_at + 3 * 8) return std::nullopt;
  if (u32_at(*optional, dirs_at - 4) < 3) return std::nullopt;  // NumberOfRvaAndSizes
  const std::uint32_t rsrc_rva = u32_at(*optional, dirs_at + 16);
  if (rsrc_rva == 0) return std::nullopt;

  // The sum is made in 64 bits so that a large pe_at cannot wrap it.
  const auto table = read(static_cast<std::uint64_t>(pe_at) + 24 + optional_size, std::size_t{section_count} * 40);
  if (!table) return std::nullopt;
  std::vector<Section> sections;
  for (std::size_t i = 0; i < section_count; ++i) {
    const std::size_t at = i * 40;
    sections.push_back({u32_at(*table, at + 12), u32_at(*table, at + 8), u32_at(*table, at + 16), u32_at(*table, at + 20)});
  }
  const auto holding = [&](std::uint32_t rva) -> const Section* {
    for (const Section& s : sections) {
      // Either size may be the larger, so an address counts as inside when the larger one covers
      // it.
      const std::uint64_t span = std::max(s.virtual_size, s.raw_size);
      if (rva >= s.virtual_address && rva - s.virtual_address < span) return &s;
    }
    return nullptr;
  };
  const Section* rsrc_section = holding(rsrc_rva);
  if (!rsrc_section || rsrc_section->raw_size > kMaxResourceSection) return std::nullopt;
  const std::uint32_t root_in_section = rsrc_rva - rsrc_section->virtual_address;
  const auto section_bytes = read(rsrc_section->raw_offset, rsrc_section->raw_size);
  if (!section_bytes || root_in_section >= section_bytes->size()) return std::nullopt;
  // Directory offsets count from the resource root, so the view starts there.
  const std::string_view rsrc = std::string_view(*section_bytes).substr(root_in_section);

  // Type RT_VERSION, then its first name and its first language, each a subdirectory but the last.
  std::optional<std::uint32_t> entry = directory_entry(rsrc, 0, kVersionResourceType);
  for (int level = 0; level < 2; ++level) {
    if (!entry || (*entry & 0x80000000u) == 0) return std::nullopt;
    entry = directory_entry(rsrc, *entry & 0x7FFFFFFFu, std::nullopt);
  }
  if (!entry || (*entry & 0x80000000u) != 0 || *entry > rsrc.size() || rsrc.size() - *entry < 16) return std::nullopt;
  // Unlike directory offsets, this is an image address, so it goes through the section table
  // again.
  const std::uint32_t data_rva = u32_at(rsrc, *entry);
  const std::uint32_t data_size = u32_at(rsrc, *entry + 4);
  const Section* data_section = holding(data_rva);
  if (!data_section || data_size < 6 || data_size > kMaxResourceSection) return std::nullopt;
  const auto info = read(std::uint64_t{data_section->raw_offset} + (data_rva - data_section->virtual_address), data_size);
  if (!info) return std::nullopt;

  // VS_VERSIONINFO: length, value length, type, the key "VS_VERSION_INFO" in UTF-16 with its NUL,
  // padding to 32 bits, then the fixed information.
  if (u16_at(*info, 2) < 52) return std::nullopt;
  // The key starts at 6; its 15 characters end at 36, where the NUL is, and (36 + 2 + 3) rounded
  // down to a multiple of 4 gives 40.
  std::size_t at = 6;
  while (at + 1 < info->size() && u16_at(*info, at) != 0) at += 2;
  at = (at + 2 + 3) & ~std::size_t{3};
  if (at > info->size() || info->size() - at < 52 || u32_at(*info, at) != kFixedInfoSignature) return std::nullopt;
  return FileVersion{u32_at(*info, at + 8), u32_at(*info, at + 12)};
}

}  // namespace norvane
