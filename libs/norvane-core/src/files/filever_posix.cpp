/*
 * Lets pe_file_version pull byte ranges from an open file stream, each delivered whole or not at
 * all.
 */
#include <fstream>

#include "norvane-core/files/filever.h"
#include "norvane-core/files/folders.h"

namespace norvane {

std::optional<FileVersion> file_version(std::string_view path) {
  std::ifstream in(native_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  return pe_file_version([&](std::uint64_t offset, std::size_t length) -> std::optional<std::string> {
    std::string bytes(length, '\0');
    // A failed earlier read would otherwise make seekg fail as well.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(length))) return std::nullopt;
    return bytes;
  });
}

}  // namespace norvane
