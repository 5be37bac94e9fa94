// Folder walks on Windows: FindFirstFileExW order and attributes, the reparse tag of each entry
// (dwReserved0) and its size from the listing; DeleteFileW, RemoveDirectoryW.
#include <windows.h>

#include "norvane-core/files/dirwalk.h"
#include "norvane-core/text/widetext_win.h"

namespace norvane {
namespace {

// A name with an unpaired surrogate cannot be turned into a path again: such an entry is skipped.
bool valid_utf16(std::wstring_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

struct WinWalker final : FolderWalker {
  std::optional<std::vector<WalkEntry>> list(std::string_view folder) override {
    if (folder.empty()) return std::nullopt;
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileExW(wide_string(walk_child_path(folder, "*")).c_str(), FindExInfoBasic, &data,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
      // A drive root has no "." entry, so an empty one reports that nothing matched.
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<WalkEntry>{};
      return std::nullopt;
    }
    std::vector<WalkEntry> out;
    do {
      const std::wstring_view name = data.cFileName;
      if (name == L"." || name == L".." || !valid_utf16(name)) continue;
      const DWORD attrs = data.dwFileAttributes;
      const DWORD tag = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
      WalkEntry e;
      e.name = from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size()));
      e.folder = descends_into(attrs, tag);
      e.directory_link = !e.folder && (attrs & FILE_ATTRIBUTE_DIRECTORY);
      e.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      out.push_back(std::move(e));
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return out;
  }
  bool delete_entry(std::string_view path, const WalkEntry& entry) override {
    const std::wstring w = wide_string(path);
    return entry.directory_link ? RemoveDirectoryW(w.c_str()) != 0 : DeleteFileW(w.c_str()) != 0;
  }
  bool remove_folder(std::string_view path) override { return RemoveDirectoryW(wide_string(path).c_str()) != 0; }
};

}  // namespace

FolderWalker& real_folder_walker() {
  static WinWalker w;
  return w;
}

}  // namespace norvane
