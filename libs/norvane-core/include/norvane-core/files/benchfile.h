// The disk speed test's file: created new in a drive's folder with unbuffered, write-through I/O
// (no cache between the test and the disk), never through a link, and deleted only while it is
// still the file the test created. Windows: CreateFileW with CREATE_NEW, no sharing,
// FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING | FILE_FLAG_OPEN_REPARSE_POINT. Linux:
// O_CREAT | O_EXCL | O_NOFOLLOW | O_DIRECT | O_SYNC (a file system refusing O_DIRECT, such as
// tmpfs, refuses the test). Transfers must be multiples of 4 KiB from 4 KiB-aligned memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace norvane {

// Which file an open handle is: the volume and the file's number on it.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

class BenchFile {
 public:
  // A new file for reading and writing, shared with nobody; nothing when the name exists (also as
  // a link), the folder is missing or refuses unbuffered I/O, or the new file is not a regular
  // file with one link (it is then deleted again).
  static std::optional<BenchFile> create_new(const std::filesystem::path& path);
  // The file again for reading (sharing reads), unbuffered, never through a link; nothing when it
  // cannot be opened or is not the file `expected` names.
  static std::optional<BenchFile> open_read(const std::filesystem::path& path, const FileIdentity& expected);

  BenchFile(BenchFile&&) noexcept;
  BenchFile& operator=(BenchFile&&) noexcept;
  ~BenchFile();

  FileIdentity identity() const;
  // The whole block at the current position; a short write goes on with the rest and an
  // interrupted one is retried. False on an error or a write of zero bytes.
  bool write_all(const void* data, std::size_t len);
  // The whole block from the current position; false on an error or an early end of the file.
  bool read_full(void* data, std::size_t len);
  // `len` bytes at an absolute offset (errors are the caller's to ignore).
  bool read_at(std::uint64_t offset, void* data, std::size_t len);
  void close();

  struct Handle;

 private:
  explicit BenchFile(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Deletes the file at `path` only when it is still the file `identity` names (not a link, not a
// file put in its place); true when it was deleted.
bool remove_bench_file(const std::filesystem::path& path, const FileIdentity& identity);

// The root folder of a drive letter ("D" → D:\). On Linux the lettered volumes stand in for drives
// (C is "/"); nothing for a letter no volume has.
std::optional<std::filesystem::path> drive_root_folder(const std::string& letter);

}  // namespace norvane
