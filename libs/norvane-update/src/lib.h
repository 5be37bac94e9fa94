// The updater's library: the canonical JSON text a manifest is signed over, the display text of
// manifest values, and the package reader that unpacks an update archive into a folder.
// Called by the update check, the install flow and the apply-update run. The package reader
// writes only below the destination it is given, and only after every entry's path has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "json.h"

namespace norvane {

// ---- Canonical JSON text ----

// Python's json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False), byte for
// byte: keys sorted by code point, no whitespace, doubles as Python's repr().
std::string canonical_json_dump(const Json& value);
// Appends `text` as a JSON string literal; only '"', '\\' and control characters are escaped.
void json_dump_string(std::string_view text, std::string& out);
// Python's repr() of a float: shortest round-trip digits, positional from 1e-4 to below 1e16.
std::string py_float_text(double value);
// Python's str() for scalars (None, True, 3, 2.4, bare strings); containers as compact JSON.
std::string py_str_of_value(const Json& value);

// ---- Package reader ----

// The folder every installed file of a package lies under (case-sensitive).
inline constexpr std::string_view kPackageTopFolder = "Tervalune";

// One central-directory entry as the reader keeps it.
struct ZipEntry {
  std::string name;  // decoded, backslashes turned into slashes
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;  // only a size hint for the decoder
  std::uint64_t header_offset = 0;      // local header offset plus the archive shift
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
};

// Unpacks the files under "Tervalune/" (except a first folder "tools" or "data", in any letter
// case) into `destination`, which is deleted first. Gives the number of files written or one
// error text. Every path is judged before anything is deleted or written; after a failure while
// writing, the destination holds what was written so far and the caller clears it.
std::expected<std::size_t, std::string> zip_extract(const std::filesystem::path& package,
                                                    const std::filesystem::path& destination);
// The entry name with every backslash replaced by a slash.
std::string zip_entry_path(std::string_view name);

// An operating-system error as messages and result files show it: the system's text, then
// " (os error N)".
std::string os_error_text(const std::error_code& ec);

}  // namespace norvane
