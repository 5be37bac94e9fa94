// Linux: direct, synchronous I/O on a file created exclusively without following links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "norvane-core/files/benchfile.h"
#include "norvane-core/system/pcfacts.h"

namespace norvane {

// Performs direct file transfers through a descriptor tied to the device and inode numbers read
// when it was opened. create_new makes the file and records that identity; open_read and
// remove_bench_file are given it back and refuse a path that now leads elsewhere. write_all and
// read_full share one file position, while read_at carries its own offset. After close the
// transfers return false, yet identity still answers.
struct BenchFile::Handle {
  int fd = -1;
  FileIdentity id;
};

namespace {

// Asks the descriptor, not the path, so the answer holds even if the name has been moved or
// replaced since.
std::optional<FileIdentity> identity_of(int fd, bool require_single) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (require_single && st.st_nlink != 1) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

std::optional<BenchFile> BenchFile::create_new(const std::filesystem::path& path) {
  // O_EXCL fails on an existing name, links included. O_DIRECT generally needs buffer, length and
  // offset aligned, which callers must see to.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_DIRECT | O_SYNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  const auto id = identity_of(fd, true);
  if (!id) {
    // Ours, made a moment ago, but something linked to it: drop our name and go no further.
    struct stat st {};
    if (fstat(fd, &st) == 0) remove_bench_file(path, {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    ::close(fd);
    return std::nullopt;
  }
  return BenchFile(std::make_unique<Handle>(Handle{fd, *id}));
}

std::optional<BenchFile> BenchFile::open_read(const std::filesystem::path& path, const FileIdentity& expected) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECT | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const auto id = identity_of(fd, false);
  if (!id || *id != expected) {
    ::close(fd);
    return std::nullopt;
  }
  return BenchFile(std::make_unique<Handle>(Handle{fd, *id}));
}

BenchFile::BenchFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
BenchFile::BenchFile(BenchFile&&) noexcept = default;
BenchFile& BenchFile::operator=(BenchFile&&) noexcept = default;
BenchFile::~BenchFile() { close(); }

FileIdentity BenchFile::identity() const { return handle_ ? handle_->id : FileIdentity{}; }

bool BenchFile::write_all(const void* data, std::size_t len) {
  if (!handle_ || handle_->fd < 0) return false;
  const auto* p = static_cast<const unsigned char*>(data);
  while (len > 0) {
    const ssize_t n = ::write(handle_->fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    // A zero count is failure too, or the loop might never end. A short write goes on from where
    // it stopped: 4096 of 12288 bytes leaves 8192.
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

bool BenchFile::read_full(void* data, std::size_t len) {
  if (!handle_ || handle_->fd < 0) return false;
  auto* p = static_cast<unsigned char*>(data);
  while (len > 0) {
    const ssize_t n = ::read(handle_->fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before len bytes; the buffer may then be partly filled.
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

bool BenchFile::read_at(std::uint64_t offset, void* data, std::size_t len) {
  if (!handle_ || handle_->fd < 0) return false;
  ssize_t n;
  do {
    n = ::pread(handle_->fd, data, len, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  // A short read is not continued: 1024 bytes of 4096 asked for gives false.
  return n == static_cast<ssize_t>(len);
}

void BenchFile::close() {
  if (handle_ && handle_->fd >= 0) {
    ::close(handle_->fd);
    // Makes a second close, such as the destructor's, do nothing.
    handle_->fd = -1;
  }
}

bool remove_bench_file(const std::filesystem::path& path, const FileIdentity& identity) {
  struct stat st {};
  // lstat describes a symbolic link itself, so a link put at path fails the regular file test.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} != identity) return false;
  return ::unlink(path.c_str()) == 0;
}

std::optional<std::filesystem::path> drive_root_folder(const std::string& letter) {
  for (const LetteredVolume& v : lettered_volumes("/"))
    if (v.letter == letter) return std::filesystem::path(v.mount_point);
  return std::nullopt;
}

}  // namespace norvane
