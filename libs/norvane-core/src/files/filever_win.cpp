/*
 * Asks the Windows version API for a file's fixed version information: first its size, then the
 * block, then the root entry within it.
 */
#include <windows.h>

#include <vector>

#include "norvane-core/files/filever.h"
#include "norvane-core/text/text.h"

namespace norvane {

std::optional<FileVersion> file_version(std::string_view path) {
  const std::u16string wide = to_wide(path);
  const auto* name = reinterpret_cast<const wchar_t*>(wide.c_str());
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(name, &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(name, 0, size, block.data())) return std::nullopt;
  void* fixed = nullptr;
  UINT fixed_size = 0;
  // The root query returns a pointer into block, so block has to stay alive until both version
  // fields are copied out.
  if (!VerQueryValueW(block.data(), L"\\", &fixed, &fixed_size) || fixed == nullptr ||
      fixed_size < sizeof(VS_FIXEDFILEINFO))
    return std::nullopt;
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  return FileVersion{info->dwFileVersionMS, info->dwFileVersionLS};
}

}  // namespace norvane
