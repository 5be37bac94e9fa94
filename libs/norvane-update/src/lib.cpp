// Canonical manifest text, display texts of manifest values, and the update package reader.
#include "lib.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <vector>

#include "datadir.h"
#include "numtext.h"
#include "text.h"
#include "zip.h"

namespace norvane {

namespace fs = std::filesystem;

// ---- Canonical JSON text ----

namespace {

void canonical_append(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += format_int(value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += format_uint(value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: out += py_float_text(value.get<double>()); return;
    case Json::value_t::string: json_dump_string(value.get_ref<const std::string&>(), out); return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        canonical_append(item, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      // Sorted references to the members; std::string compares bytes as unsigned values, which
      // for UTF-8 is the order of code points.
      using Member = Json::object_t::value_type;
      std::vector<const Member*> members;
      const auto& obj = value.get_ref<const Json::object_t&>();
      members.reserve(obj.size());
      for (const Member& m : obj) members.push_back(&m);
      std::sort(members.begin(), members.end(),
                [](const Member* a, const Member* b) { return a->first < b->first; });
      out += '{';
      bool first = true;
      for (const Member* m : members) {
        if (!first) out += ',';
        first = false;
        json_dump_string(m->first, out);
        out += ':';
        canonical_append(m->second, out);
      }
      out += '}';
      return;
    }
    default: out += "null"; return;
  }
}

}  // namespace

std::string canonical_json_dump(const Json& value) {
  std::string out;
  canonical_append(value, out);
  return out;
}

void json_dump_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string py_float_text(double value) {
  std::string out;
  append_py_json_float(out, value);
  return out;
}

std::string py_str_of_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return format_int(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return format_uint(value.get<std::uint64_t>());
    case Json::value_t::number_float: return py_float_text(value.get<double>());
    case Json::value_t::string: return value.get<std::string>();
    default: return dump_compact(value);
  }
}

// ---- Package reader ----

namespace {

constexpr std::uint32_t kEndRecordSig = 0x06054b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kEndRecordSearch = 22 + 65535;  // the record plus the longest comment
constexpr std::uint64_t kCentralFixed = 46;
constexpr std::uint64_t kLocalFixed = 30;

const std::string kNotZip = "File is not a zip file";
const std::string kZip64 = "zip64 no soportado";

std::uint16_t le16(std::string_view b, std::uint64_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t le32(std::string_view b, std::uint64_t at) {
  return std::uint32_t{le16(b, at)} | (std::uint32_t{le16(b, at + 2)} << 16);
}

// Whether `len` bytes starting at `at` lie inside the archive (no overflow on large offsets).
bool fits(std::string_view b, std::uint64_t at, std::uint64_t len) {
  return at <= b.size() && len <= b.size() - at;
}

std::expected<std::string, std::string> read_package(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(os_error_text(std::error_code(errno, std::generic_category())));
  std::string data;
  data.resize(static_cast<std::size_t>(size));
  in.read(data.data(), static_cast<std::streamsize>(size));
  data.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::unexpected(os_error_text(std::error_code(errno, std::generic_category())));
  return data;
}

std::expected<std::vector<ZipEntry>, std::string> read_central_directory(std::string_view zip) {
  if (zip.size() < kEndRecordSize) return std::unexpected(kNotZip);
  const std::uint64_t lowest = zip.size() > kEndRecordSearch ? zip.size() - kEndRecordSearch : 0;
  std::uint64_t end_pos = zip.size() - kEndRecordSize;
  for (;; --end_pos) {
    if (le32(zip, end_pos) == kEndRecordSig) break;
    if (end_pos == lowest) return std::unexpected(kNotZip);
  }
  const std::uint16_t count = le16(zip, end_pos + 10);
  const std::uint32_t cd_size = le32(zip, end_pos + 12);
  const std::uint32_t cd_offset = le32(zip, end_pos + 16);
  if (count == 0xFFFF || cd_offset == 0xFFFFFFFF) return std::unexpected(kZip64);
  // The directory ends where the record begins; whatever lies in front of the archive (a
  // self-extracting stub) shifts every stored offset by the same amount.
  const std::int64_t cd_start = static_cast<std::int64_t>(end_pos) - cd_size;
  const std::int64_t shift = cd_start - static_cast<std::int64_t>(cd_offset);
  if (shift < 0) return std::unexpected(kNotZip);

  std::vector<ZipEntry> entries;
  entries.reserve(count);
  std::uint64_t p = static_cast<std::uint64_t>(cd_start);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!fits(zip, p, 4) || le32(zip, p) != kCentralSig)
      return std::unexpected("Bad magic number for central directory");
    if (!fits(zip, p, kCentralFixed)) return std::unexpected(kNotZip);
    ZipEntry e;
    e.flags = le16(zip, p + 8);
    e.method = le16(zip, p + 10);
    e.crc32 = le32(zip, p + 16);
    const std::uint32_t csize = le32(zip, p + 20);
    const std::uint32_t usize = le32(zip, p + 24);
    const std::uint16_t name_len = le16(zip, p + 28);
    const std::uint16_t extra_len = le16(zip, p + 30);
    const std::uint16_t comment_len = le16(zip, p + 32);
    const std::uint32_t local_offset = le32(zip, p + 42);
    if (csize == 0xFFFFFFFF || usize == 0xFFFFFFFF || local_offset == 0xFFFFFFFF)
      return std::unexpected(kZip64);
    if (!fits(zip, p + kCentralFixed, name_len)) return std::unexpected(kNotZip);
    std::string_view raw = zip.substr(p + kCentralFixed, name_len);
    raw = raw.substr(0, raw.find('\0'));
    e.name = zip_entry_path((e.flags & 0x800) ? decode_utf8_lossy(raw) : decode_cp437(raw));
    e.compressed_size = csize;
    e.uncompressed_size = usize;
    e.header_offset = local_offset + static_cast<std::uint64_t>(shift);
    entries.push_back(std::move(e));
    p += kCentralFixed + name_len + extra_len + comment_len;
  }
  return entries;
}

// Windows opens a device for reserved names, and drops trailing dots and spaces from a name, so
// such parts would not land where the package says.
bool is_unsafe_windows_part(std::string_view part) {
  return part.back() == '.' || part.back() == ' ' || is_reserved_file_name(part);
}

struct SelectedEntry {
  const ZipEntry* entry;
  std::vector<std::string> parts;
};

std::expected<std::vector<SelectedEntry>, std::string> select_entries(const std::vector<ZipEntry>& entries) {
  const std::string top = std::string(kPackageTopFolder) + "/";
  std::vector<SelectedEntry> selected;
  for (const ZipEntry& e : entries) {
    if (e.name.ends_with('/')) continue;
    if (!e.name.starts_with(top)) continue;
    const std::string_view rest = std::string_view(e.name).substr(top.size());
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= rest.size();) {
      const std::size_t slash = std::min(rest.find('/', start), rest.size());
      if (slash > start) parts.emplace_back(rest.substr(start, slash - start));
      start = slash + 1;
    }
    bool refused = rest.starts_with('/');
    for (const std::string& part : parts) {
      if (part == "." || part == ".." || part.find(':') != std::string::npos || is_unsafe_windows_part(part))
        refused = true;
    }
    if (refused) return std::unexpected("ruta no permitida en el paquete: " + e.name);
    const std::string first = ascii_lower(parts.front());
    if (first == "tools" || first == "data") continue;
    selected.push_back({&e, std::move(parts)});
  }
  if (selected.empty()) return std::unexpected("el paquete no trae la carpeta " + std::string(kPackageTopFolder));
  return selected;
}

std::expected<void, std::string> write_entry(std::string_view zip, const SelectedEntry& sel,
                                             const fs::path& destination) {
  const ZipEntry& e = *sel.entry;
  fs::path target = destination;
  for (const std::string& part : sel.parts) target /= path_from_utf8(part);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(os_error_text(ec));

  const std::uint64_t off = e.header_offset;
  if (!fits(zip, off, 4) || le32(zip, off) != kLocalSig) return std::unexpected("Bad magic number for file header");
  if (e.flags & 0x1) return std::unexpected("File '" + e.name + "' is encrypted, password required for extraction");
  if (!fits(zip, off, kLocalFixed)) return std::unexpected(kNotZip);
  const std::uint64_t data_start = off + kLocalFixed + le16(zip, off + 26) + le16(zip, off + 28);
  if (!fits(zip, data_start, e.compressed_size)) return std::unexpected(kNotZip);
  const std::string_view data = zip.substr(data_start, e.compressed_size);

  std::string inflated;
  std::string_view content;
  if (e.method == 0) {
    content = data;
  } else if (e.method == 8) {
    auto out = zip_inflate(data, e.uncompressed_size);
    if (!out) return std::unexpected(out.error());
    inflated = std::move(*out);
    content = inflated;
  } else {
    return std::unexpected("compression type " + format_uint(e.method));
  }
  if (crc32(content) != e.crc32) return std::unexpected("Bad CRC-32 for file '" + e.name + "'");

  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(os_error_text(std::error_code(errno, std::generic_category())));
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) return std::unexpected(os_error_text(std::error_code(errno, std::generic_category())));
  return {};
}

}  // namespace

std::expected<std::size_t, std::string> zip_extract(const fs::path& package, const fs::path& destination) {
  const auto zip = read_package(package);
  if (!zip) return std::unexpected(zip.error());
  const auto entries = read_central_directory(*zip);
  if (!entries) return std::unexpected(entries.error());
  // Every path is judged before the destination is touched.
  const auto selected = select_entries(*entries);
  if (!selected) return std::unexpected(selected.error());

  std::error_code ignored;
  fs::remove_all(destination, ignored);
  for (const SelectedEntry& sel : *selected) {
    if (auto r = write_entry(*zip, sel, destination); !r) return std::unexpected(r.error());
  }
  return selected->size();
}

std::string zip_entry_path(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string os_error_text(const std::error_code& ec) {
  // System-category codes are the platform's own (Windows error numbers there); others are errno.
  std::string text = ec.category() == std::system_category() ? system_error_text(ec.value()) : ec.message();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
    text.pop_back();
  return text + " (os error " + format_int(ec.value()) + ")";
}

}  // namespace norvane
