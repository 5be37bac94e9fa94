// The shell's recycle-bin query and emptying over all drives.
#include <windows.h>
#include <shellapi.h>

#include "norvane-core/files/recyclebin.h"

namespace norvane {

std::optional<std::uint64_t> recycle_bin_size() {
  SHQUERYRBINFO info{};
  info.cbSize = sizeof info;
  if (SHQueryRecycleBinW(nullptr, &info) != S_OK || info.i64Size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.i64Size);
}

void empty_recycle_bin() {
  (void)SHEmptyRecycleBinW(nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
}

}  // namespace norvane
