// File version resources: the four version numbers an executable carries in its version
// information (the fixed part that Explorer shows as "File version"). Windows asks the system;
// elsewhere the same numbers are read from the file's own resource section. Never fails: a file
// without the resource, or one that cannot be read, gives nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// The file version as the resource stores it: two 32-bit halves, most significant first.
struct FileVersion {
  std::uint32_t ms = 0, ls = 0;
};

std::optional<FileVersion> file_version(std::string_view path);

// "major.minor.build.revision" (3.0.45.1893).
std::string file_version_text(const FileVersion& v);

// Reads the fixed version of a PE image through `read(offset, length)`, which gives exactly that
// many bytes or nothing: the RT_VERSION resource's VS_FIXEDFILEINFO (signature 0xFEEF04BD).
using ByteReader = std::function<std::optional<std::string>(std::uint64_t offset, std::size_t length)>;
std::optional<FileVersion> pe_file_version(const ByteReader& read);

}  // namespace norvane
