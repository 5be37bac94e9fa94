// Windows: unbuffered, write-through I/O on a file created new, never through a reparse point.
#include <windows.h>

#include <algorithm>

#include "norvane-core/files/benchfile.h"
#include "norvane-core/system/uniquehandle_win.h"
#include "norvane-core/text/text.h"

namespace norvane {

// Performs unbuffered transfers through a handle tied to the volume serial number and file index
// read when it was opened. create_new records that identity, and open_read and remove_bench_file
// compare it with whatever the path leads to now. The handles' sharing modes impose an order: the
// creating object must be closed before open_read can succeed, and each BenchFile on the file must
// be closed before remove_bench_file can.
struct BenchFile::Handle {
  UniqueHandle h;
  FileIdentity id;
};

namespace {

// The disk test's file lies in a folder of the user's: a named pipe's server there may only learn
// who opened it, never act as it.
constexpr DWORD kIdentifyOnly = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

std::optional<FileIdentity> identity_of(HANDLE h, bool require_single) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  // The opens here use FILE_FLAG_OPEN_REPARSE_POINT, so a link is opened as itself and turned away
  // by this test instead of being followed.
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
  if (require_single && info.nNumberOfLinks != 1) return std::nullopt;
  // The two index halves make one 64-bit number: high 1 and low 2 give 0x100000002.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Marks an open handle's file for deletion.
bool delete_by_handle(HANDLE h) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  // Needs a handle opened with DELETE access.
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

std::optional<BenchFile> BenchFile::create_new(const std::filesystem::path& path) {
  // Share mode 0 keeps other opens for reading, writing or deleting out while this handle lives.
  // DELETE is asked for so that delete_by_handle can work below. Without buffering, offsets and
  // lengths must be multiples of the sector size and buffers suitably aligned.
  UniqueHandle h(CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING |
                                 FILE_FLAG_OPEN_REPARSE_POINT | kIdentifyOnly,
                             nullptr));
  if (!h) return std::nullopt;
  const auto id = identity_of(h.get(), true);
  if (!id) {
    (void)delete_by_handle(h.get());  // ours, made a moment ago
    return std::nullopt;
  }
  return BenchFile(std::make_unique<Handle>(Handle{std::move(h), *id}));
}

std::optional<BenchFile> BenchFile::open_read(const std::filesystem::path& path, const FileIdentity& expected) {
  // Sharing only reads makes this fail while a handle with write access is open.
  UniqueHandle h(CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_NO_BUFFERING | FILE_FLAG_OPEN_REPARSE_POINT | kIdentifyOnly, nullptr));
  if (!h) return std::nullopt;
  const auto id = identity_of(h.get(), false);
  if (!id || *id != expected) return std::nullopt;
  return BenchFile(std::make_unique<Handle>(Handle{std::move(h), *id}));
}

BenchFile::BenchFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
BenchFile::BenchFile(BenchFile&&) noexcept = default;
BenchFile& BenchFile::operator=(BenchFile&&) noexcept = default;
BenchFile::~BenchFile() { close(); }

FileIdentity BenchFile::identity() const { return handle_ ? handle_->id : FileIdentity{}; }

bool BenchFile::write_all(const void* data, std::size_t len) {
  if (!handle_ || !handle_->h) return false;
  const auto* p = static_cast<const unsigned char*>(data);
  while (len > 0) {
    DWORD done = 0;
    // WriteFile takes a 32-bit count, so long buffers go in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three calls. A full piece is still a multiple of the sector size.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(len, 1u << 30));
    if (!WriteFile(handle_->h.get(), p, chunk, &done, nullptr) || done == 0) return false;
    p += done;
    len -= done;
  }
  return true;
}

bool BenchFile::read_full(void* data, std::size_t len) {
  if (!handle_ || !handle_->h) return false;
  auto* p = static_cast<unsigned char*>(data);
  while (len > 0) {
    DWORD done = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(len, 1u << 30));
    // At the end of the file ReadFile succeeds with zero bytes, so done == 0 is what stops the
    // loop there.
    if (!ReadFile(handle_->h.get(), p, chunk, &done, nullptr) || done == 0) return false;
    p += done;
    len -= done;
  }
  return true;
}

bool BenchFile::read_at(std::uint64_t offset, void* data, std::size_t len) {
  if (!handle_ || !handle_->h) return false;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  // Moves the position that read_full and write_all also use, so a later sequential call carries
  // on from after this read.
  if (!SetFilePointerEx(handle_->h.get(), at, nullptr, FILE_BEGIN)) return false;
  DWORD done = 0;
  // len must fit in 32 bits; a longer one is cut by the cast and then fails the comparison with
  // done.
  return ReadFile(handle_->h.get(), data, static_cast<DWORD>(len), &done, nullptr) && done == len;
}

void BenchFile::close() {
  // Only the system handle goes; handle_ stays, so identity still returns the recorded value.
  if (handle_) handle_->h.reset();
}

bool remove_bench_file(const std::filesystem::path& path, const FileIdentity& identity) {
  const UniqueHandle h(CreateFileW(path.wstring().c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | kIdentifyOnly, nullptr));
  if (!h) return false;
  const auto id = identity_of(h.get(), false);
  // Checks and deletes through one handle, so a file swapped in at path meanwhile is not the one
  // deleted.
  return id && *id == identity && delete_by_handle(h.get());
}

std::optional<std::filesystem::path> drive_root_folder(const std::string& letter) {
  // The backslash matters: "D:\" is the root, while "D:" alone means the current folder on that
  // drive. Whether the drive exists is not checked.
  return path_from_utf8(letter + ":\\");
}

}  // namespace norvane
