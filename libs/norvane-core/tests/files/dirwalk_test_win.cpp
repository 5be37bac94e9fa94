// A link to a folder for the walk tests: a directory symbolic link on Windows (the C++ runtime's
// own call is not implemented there). False where the system refuses or lacks links.
#include <windows.h>

#include <filesystem>

namespace norvane::testing {

bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    return false;
  // Some systems report success without making the link: only a reparse point counts.
  const DWORD attrs = GetFileAttributesW(link.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace norvane::testing
