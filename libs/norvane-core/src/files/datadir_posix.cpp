// Executable path, file replacement, appends, whole-file reads and folder listing on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "norvane-core/files/datadir.h"
#include "norvane-core/text/text.h"

namespace norvane {

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::optional<double> file_modified_unix(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

std::expected<void, std::string> replace_file(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(system_error_text(errno));
  return {};
}

bool append_to_file(const fs::path& file, std::string_view bytes) {
  // A link at the log's name is never followed, and a FIFO there never holds the open (nor the
  // start of the program, which logs first): the line is lost instead.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // One write with O_APPEND: lines of concurrent writers never interleave.
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  ::close(fd);
  return n == static_cast<ssize_t>(bytes.size());
}

bool read_file_pieces(const fs::path& path, const std::function<void(std::string_view)>& piece) {
  // O_NONBLOCK: a FIFO at the name never holds the open; what is not a plain file is not read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool whole = false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A plain file reads as it always does (the flag asks nothing of it, but of the kernel's own
    // files none may take it to mean "try again").
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        whole = n == 0;
        break;
      }
      piece(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }
  ::close(fd);
  return whole;
}

std::expected<std::vector<std::string>, std::string> list_dir_names(const fs::path& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return std::unexpected(system_error_text(errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    // Linux names are bytes; keep them as text with invalid sequences made visible.
    names.push_back(is_valid_utf8(n) ? std::string(n) : from_wide(to_wide(n)));
  }
  ::closedir(d);
  return names;
}

std::string system_error_text(int code) { return std::strerror(code); }

}  // namespace norvane

namespace norvane {

// Linux has no access lists the program manages, and the program is not started elevated there:
// the folder keeps its mode and owner.
FolderGuard restrict_folder_writers(const fs::path&, std::string*) { return FolderGuard::Unsupported; }

}  // namespace norvane
