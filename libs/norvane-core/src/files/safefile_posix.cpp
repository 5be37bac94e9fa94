// Writes that never follow a link on Linux: the file's folder is opened once and checked through
// /proc/self/fd to be where its path says, and the file is reached from that folder with
// O_NOFOLLOW (new files with O_CREAT|O_EXCL), so nothing can be swapped in between the check and
// the write.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/fd_posix.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

std::unexpected<std::string> system_failure(int err) { return std::unexpected(system_error_text(err)); }

// The system's own name of an open file or folder.
std::optional<fs::path> opened_location(int fd) {
  std::error_code ec;
  fs::path at = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec || at.empty()) return std::nullopt;
  return at;
}

// The folder that holds `file`, opened, and checked to be where the file's path says.
std::expected<Fd, std::string> open_folder_of(const fs::path& file) {
  const fs::path full = absolute_location(file);
  const fs::path folder = full.parent_path();
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return system_failure(errno);
  const auto at = opened_location(dir.get());
  if (!at || !same_location(*at, expected_location(folder))) return std::unexpected(refuse_file(FileRefusal::LinkOnThePath, file));
  after_folder_check(folder);
  return dir;
}

std::string leaf_name(const fs::path& file) { return absolute_location(file).filename().string(); }

// What lies at `name` in the folder, the entry itself: a refusal for a link or anything but a
// plain file, nothing when it is a plain file, ENOENT's text when nothing is there.
std::expected<bool, std::string> plain_entry(int dir, const std::string& name, const fs::path& file) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return system_failure(errno);
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected(refuse_file(FileRefusal::LinkAtTheFile, file));
  if (!S_ISREG(st.st_mode)) return std::unexpected(refuse_file(FileRefusal::NotAFile, file));
  return true;
}

// The checks of an opened file: a plain file with no other name.
std::expected<void, std::string> check_opened(int fd, const fs::path& file) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_failure(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(refuse_file(FileRefusal::NotAFile, file));
  if (st.st_nlink > 1) return std::unexpected(refuse_file(FileRefusal::SecondName, file));
  return {};
}

std::unexpected<std::string> open_failure(int err, const fs::path& file) {
  // O_NOFOLLOW meets a link put there since the look at the entry.
  if (err == ELOOP) return std::unexpected(refuse_file(FileRefusal::LinkAtTheFile, file));
  return system_failure(err);
}

// The system's error of the first failed write, 0 when every byte went.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

timespec to_timespec(std::int64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  if (t.tv_nsec < 0) {
    t.tv_nsec += 1000000000;
    t.tv_sec -= 1;
  }
  return t;
}

std::int64_t to_ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The file opened for reading with every check.
std::expected<Fd, std::string> open_plain_for_reading(const fs::path& file) {
  auto dir = open_folder_of(file);
  if (!dir) return std::unexpected(dir.error());
  const std::string name = leaf_name(file);
  const auto entry = plain_entry(dir->get(), name, file);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return system_failure(ENOENT);
  Fd fd(::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return open_failure(errno, file);
  if (auto checked = check_opened(fd.get(), file); !checked) return std::unexpected(checked.error());
  return fd;
}

}  // namespace

std::expected<void, std::string> write_file_durably(const fs::path& file, std::string_view bytes, const FileTimes* times) {
  auto dir = open_folder_of(file);
  if (!dir) return std::unexpected(dir.error());
  const std::string name = leaf_name(file);
  const auto entry = plain_entry(dir->get(), name, file);
  if (!entry) return std::unexpected(entry.error());
  // O_NONBLOCK: a FIFO put there since the look never holds the open.
  Fd fd(*entry ? ::openat(dir->get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
               : ::openat(dir->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return open_failure(errno, file);
  if (auto checked = check_opened(fd.get(), file); !checked) return std::unexpected(checked.error());
  if (::ftruncate(fd.get(), 0) != 0) return system_failure(errno);
  if (const int err = write_all(fd.get(), bytes)) return system_failure(err);
  if (times) {
    const timespec both[2] = {to_timespec(times->accessed), to_timespec(times->written)};
    if (::futimens(fd.get(), both) != 0) return system_failure(errno);
  }
  if (::fsync(fd.get()) != 0) return system_failure(errno);
  if (const int err = fd.close()) return system_failure(err);
  return {};
}

std::expected<void, std::string> create_file_durably(const fs::path& file, std::string_view bytes) {
  auto dir = open_folder_of(file);
  if (!dir) return std::unexpected(dir.error());
  const std::string name = leaf_name(file);
  Fd fd(::openat(dir->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return system_failure(errno);
  auto fail = [&](std::string error) -> std::expected<void, std::string> {
    fd.close();
    ::unlinkat(dir->get(), name.c_str(), 0);
    return std::unexpected(std::move(error));
  };
  if (const int err = write_all(fd.get(), bytes)) return fail(system_error_text(err));
  if (::fsync(fd.get()) != 0) return fail(system_error_text(errno));
  if (const int err = fd.close()) return fail(system_error_text(err));
  ::fsync(dir->get());
  return {};
}

std::expected<std::string, std::string> read_plain_file(const fs::path& file, FileTimes* times) {
  auto fd = open_plain_for_reading(file);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return system_failure(errno);
  if (times) *times = FileTimes{to_ns(st.st_atim), to_ns(st.st_mtim)};
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

std::expected<void, std::string> check_plain_file(const fs::path& file) {
  auto fd = open_plain_for_reading(file);
  if (!fd) return std::unexpected(fd.error());
  return {};
}

std::expected<void, ReplaceFailure> write_new_then_rename(const fs::path& temp, const fs::path& target,
                                                          std::string_view bytes) {
  auto dir = open_folder_of(target);
  if (!dir) return std::unexpected(ReplaceFailure{ReplaceStep::Write, dir.error()});
  const std::string temp_name = leaf_name(temp);
  const std::string target_name = leaf_name(target);
  // Exclusive and without following a link: whatever already has the name is left alone.
  Fd fd(::openat(dir->get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    const int err = errno;
    const ReplaceStep step = err == EEXIST || err == ELOOP ? ReplaceStep::NameTaken : ReplaceStep::Write;
    return std::unexpected(ReplaceFailure{step, system_error_text(err)});
  }
  auto fail = [&](int err) -> std::expected<void, ReplaceFailure> {
    fd.close();
    // Half a document under a name nobody will write again.
    ::unlinkat(dir->get(), temp_name.c_str(), 0);
    return std::unexpected(ReplaceFailure{ReplaceStep::Write, system_error_text(err)});
  };
  if (const int err = write_all(fd.get(), bytes)) return fail(err);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (const int err = fd.close()) return fail(err);
  // Both names in the folder that was checked; a link at the target is replaced, never followed.
  if (::renameat(dir->get(), temp_name.c_str(), dir->get(), target_name.c_str()) != 0)
    return std::unexpected(ReplaceFailure{ReplaceStep::Rename, system_error_text(errno)});
  ::fsync(dir->get());
  return {};
}

std::expected<NewFile, NewFileFailure> NewFile::create(const fs::path& file) {
  auto dir = open_folder_of(file);
  if (!dir) return std::unexpected(NewFileFailure{false, dir.error()});
  const std::string name = leaf_name(file);
  // O_EXCL: whatever has the name, a link among them, is left alone.
  Fd fd(::openat(dir->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    const int err = errno;
    return std::unexpected(NewFileFailure{err == EEXIST, system_error_text(err)});
  }
  NewFile made;
  made.path_ = file;
  made.name_ = name;
  made.folder_ = dir->release();
  made.file_ = fd.release();
  return made;
}

std::expected<void, std::string> NewFile::write(std::string_view bytes) {
  if (file_ < 0) return system_failure(EBADF);
  if (const int err = write_all(static_cast<int>(file_), bytes)) return system_failure(err);
  return {};
}

std::expected<void, std::string> NewFile::keep() {
  if (file_ < 0) return system_failure(EBADF);
  int err = ::fsync(static_cast<int>(file_)) != 0 ? errno : 0;
  if (!err) {
    Fd file(static_cast<int>(file_));
    file_ = -1;
    err = file.close();
  }
  if (err) {
    discard();
    return system_failure(err);
  }
  ::fsync(static_cast<int>(folder_));
  Fd folder(static_cast<int>(folder_));
  folder_ = -1;
  return {};
}

void NewFile::discard() {
  if (file_ >= 0) {
    Fd file(static_cast<int>(file_));
    file_ = -1;
  }
  if (folder_ >= 0) {
    Fd folder(static_cast<int>(folder_));
    folder_ = -1;
    ::unlinkat(folder.get(), name_.c_str(), 0);
  }
}

fs::path private_folder_parent() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : temp;
}

std::expected<fs::path, std::string> make_private_folder(const fs::path& parent, std::string_view prefix) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  // mkdtemp: mode 0700, created exclusively under a random name.
  std::string templ = path_to_utf8(absolute_location(parent) / (std::string(prefix) + "XXXXXX"));
  if (!::mkdtemp(templ.data())) return system_failure(errno);
  return fs::path(templ);
}

fs::path absolute_location(const fs::path& path) {
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  if (ec) full = path;
  full = full.lexically_normal();
  if (!full.has_filename() && full != full.root_path()) full = full.parent_path();
  return full;
}

std::optional<fs::path> resolved_location(const fs::path& folder) {
  char buf[PATH_MAX];
  if (!::realpath(folder.c_str(), buf)) return std::nullopt;
  return fs::path(buf);
}

bool same_location(const fs::path& a, const fs::path& b) { return a.native() == b.native(); }

}  // namespace norvane
