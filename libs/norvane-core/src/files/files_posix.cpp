// File operations on Linux: lexical absolute paths, copies through a sibling file, rename(2), a
// delete that walks folders with lstat so a symbolic link is removed, never followed, and stat(2)
// for a file's stamp.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "norvane-core/files/files.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/text/json.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

std::optional<fs::path> full_path_name(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  full = full.lexically_normal();
  if (!full.has_filename() && full != full.root_path()) full = full.parent_path();
  return full;
}

std::error_code copy_file_replacing(const fs::path& from, const fs::path& to) {
  // Through a sibling and a rename: the target may be a program that is running, which Linux
  // refuses to open for writing but lets a rename replace.
  fs::path temp = to;
  // GCC 12 false positive inside std::string (a text put before or over a string).
  NORVANE_GCC_WARNING_OFF("-Wrestrict")
  temp += "." + random_u64().substr(0, 8) + ".tmp";
  NORVANE_GCC_WARNING_ON
  std::error_code ec;
  fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::error_code(ec.value(), std::system_category());
  }
  if (std::rename(temp.c_str(), to.c_str()) != 0) {
    const std::error_code err = last_error();
    ::unlink(temp.c_str());
    return err;
  }
  return {};
}

std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::error_code remove_tree(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::error_code() : last_error();
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? std::error_code() : last_error();
  std::error_code first;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::error_code ec = remove_tree(path / std::string(name));
      if (ec && !first) first = ec;
    }
    ::closedir(d);
  } else {
    first = last_error();
  }
  if (::rmdir(path.c_str()) != 0 && !first) first = last_error();
  return first;
}

std::error_code remove_file(const fs::path& path) {
  return ::unlink(path.c_str()) == 0 ? std::error_code() : last_error();
}

bool is_access_denied(const std::error_code& ec) {
  return ec.category() == std::system_category() && (ec.value() == EACCES || ec.value() == EPERM);
}

std::error_code access_denied_error() { return std::error_code(EACCES, std::system_category()); }

bool is_file_in_use(const std::error_code& ec) {
  return ec.category() == std::system_category() && ec.value() == ETXTBSY;
}

std::error_code file_in_use_error() { return std::error_code(ETXTBSY, std::system_category()); }

std::error_code file_not_found_error() { return std::error_code(ENOENT, std::system_category()); }

std::error_code make_executable(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  const mode_t wanted = st.st_mode | ((st.st_mode & 0444) >> 2);
  if (wanted != st.st_mode && ::chmod(path.c_str(), wanted & 07777) != 0) return last_error();
  return {};
}

std::string executable_file_name(std::string_view stem) { return std::string(stem); }

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto nanoseconds = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
  };
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

}  // namespace norvane
