/*
 * Copies the contents first, then reads the source's times with stat and sets them on the target
 * with utimensat, since writing the target gives it fresh times. An error after the copy step
 * leaves the new contents in place.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "datadir.h"
#include "filecopy.h"
#include "text.h"

namespace norvane {

std::expected<void, std::string> copy_file_keep_times(std::string_view from, std::string_view to) {
  const auto src = path_from_utf8(from);
  const auto dst = path_from_utf8(to);
  std::error_code ec;
  std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(system_error_text(ec.value()));
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0) return std::unexpected(system_error_text(errno));
  const bool zero = (st.st_atim.tv_sec == 0 && st.st_atim.tv_nsec == 0) || (st.st_mtim.tv_sec == 0 && st.st_mtim.tv_nsec == 0);
  if (zero) return std::unexpected(system_error_text(EINVAL));
  // utimensat expects the access time first and the modification time second.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, dst.c_str(), times, 0) != 0) return std::unexpected(system_error_text(errno));
  return {};
}

}  // namespace norvane
