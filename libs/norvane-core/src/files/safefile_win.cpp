// Writes that never follow a link on Windows: the file's folder is opened and checked to be where
// its path says, and the file is then opened relative to that folder's handle (NtCreateFile with
// the folder as its root, reached in ntdll at run time), so nothing on the path is looked up
// again. Files are opened as themselves (FILE_OPEN_REPARSE_POINT: a symbolic link or junction is
// refused, never followed), new files are created exclusively, and the opened handle's own name
// (GetFinalPathNameByHandleW, every junction and link on the way resolved) must be the path the
// caller gave; a file with more than one name is refused. Other reparse points (a synced folder's
// placeholder, a deduplicated file) are no links: such a file is opened again the ordinary way,
// so the file system's filter serves it. Every open allows the other end identification only, so
// a named pipe another account put on the way can never act as this process.
#include <windows.h>

#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <vector>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/uniquehandle_win.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

std::unexpected<std::string> last_failure() {
  return std::unexpected(system_error_text(static_cast<int>(GetLastError())));
}

// Whoever answers an open (a named pipe's server) may learn who opened it, never act as it.
constexpr DWORD kIdentifyOnly = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The system's status codes the opens tell apart.
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kProcedureNotFound = static_cast<NTSTATUS>(0xC000007AL);

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                        ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

template <typename Fn>
Fn ntdll_entry(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

std::string status_text(NTSTATUS status) {
  static const auto to_error = ntdll_entry<RtlNtStatusToDosErrorFn>("RtlNtStatusToDosError");
  const ULONG code = status == kProcedureNotFound || !to_error ? ERROR_PROC_NOT_FOUND : to_error(status);
  return system_error_text(static_cast<int>(code));
}

// An entry of an open folder, opened by its name in that folder.
struct Opened {
  UniqueHandle h;
  NTSTATUS status = 0;
};

// `name` (one name, no separator) opened in the open folder `folder`. `options` are NtCreateFile's
// (FILE_OPEN_REPARSE_POINT …); the handle is synchronous, and may always read its attributes.
Opened open_in_folder(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                      ULONG options) {
  static const auto create = ntdll_entry<NtCreateFileFn>("NtCreateFile");
  if (!create) return {UniqueHandle(), kProcedureNotFound};
  UNICODE_STRING text{};
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  SECURITY_QUALITY_OF_SERVICE qos{};
  qos.Length = sizeof qos;
  qos.ImpersonationLevel = SecurityIdentification;
  qos.ContextTrackingMode = SECURITY_STATIC_TRACKING;
  qos.EffectiveOnly = FALSE;
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = folder;
  attributes.ObjectName = &text;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;  // as the system's own path opens
  attributes.SecurityQualityOfService = &qos;
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS status = create(&h, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                                 FILE_ATTRIBUTE_NORMAL, share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) return {UniqueHandle(), status};
  return {UniqueHandle(h), status};
}

// The name of `file` in its folder, as the system spells the path (absolute_location).
std::wstring leaf_of(const fs::path& file) { return absolute_location(file).filename().wstring(); }

// The system's name of an open file or folder in the usual form ("C:\…", "\\server\share\…").
std::optional<fs::path> opened_location(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n + 1);
  }
  if (buf.starts_with(L"\\\\?\\UNC\\")) return fs::path(L"\\\\" + buf.substr(8));
  if (buf.starts_with(L"\\\\?\\")) return fs::path(buf.substr(4));
  return fs::path(buf);
}

bool delete_by_handle(HANDLE h) {
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) != 0;
}

// The folder that holds `file`, opened, and checked to be where the file's path says. A junction
// at the folder itself is followed here, and then its name is not the path's.
std::expected<UniqueHandle, std::string> open_folder_of(const fs::path& file) {
  const fs::path folder = absolute_location(file).parent_path();
  UniqueHandle dir(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                               kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | kIdentifyOnly, nullptr));
  if (!dir) return last_failure();
  const auto at = opened_location(dir.get());
  if (!at || !same_location(*at, expected_location(folder)))
    return std::unexpected(refuse_file(FileRefusal::LinkOnThePath, file));
  after_folder_check(folder);
  return dir;
}

// Whether the opened entry is a link (a name-surrogate reparse point), another reparse point, or
// neither; nothing when its attributes cannot be read.
enum class Reparse { None, Link, Other };
std::optional<Reparse> reparse_of(HANDLE h, DWORD* attributes = nullptr) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return std::nullopt;
  if (attributes) *attributes = tag.FileAttributes;
  if (!(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return Reparse::None;
  return IsReparseTagNameSurrogate(tag.ReparseTag) ? Reparse::Link : Reparse::Other;
}

// The checks of an opened file: a plain file on a disk with one name, named as expected.
std::expected<void, std::string> check_opened(HANDLE h, const fs::path& file) {
  DWORD attributes = 0;
  const auto reparse = reparse_of(h, &attributes);
  if (!reparse) return last_failure();
  if (*reparse == Reparse::Link) return std::unexpected(refuse_file(FileRefusal::LinkAtTheFile, file));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(h) != FILE_TYPE_DISK)
    return std::unexpected(refuse_file(FileRefusal::NotAFile, file));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return last_failure();
  if (info.nNumberOfLinks > 1) return std::unexpected(refuse_file(FileRefusal::SecondName, file));
  const auto at = opened_location(h);
  if (!at || !same_location(*at, expected_location(absolute_location(file))))
    return std::unexpected(refuse_file(FileRefusal::LinkOnThePath, file));
  return {};
}

// An existing file of the checked folder `dir` opened as itself; a reparse point that is no link
// is opened again the ordinary way. `missing` tells a name nothing has.
std::expected<UniqueHandle, std::string> open_existing(HANDLE dir, const fs::path& file, DWORD access, DWORD share,
                                                       bool* missing = nullptr) {
  const std::wstring name = leaf_of(file);
  Opened opened = open_in_folder(dir, name, access, share, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
  if (!opened.h) {
    if (missing) *missing = opened.status == kNameNotFound;
    // A folder or a link that does not open for this access is told apart by what it is.
    const Opened look = open_in_folder(dir, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    DWORD attributes = 0;
    if (const auto reparse = look.h ? reparse_of(look.h.get(), &attributes) : std::nullopt) {
      if (*reparse == Reparse::Link) return std::unexpected(refuse_file(FileRefusal::LinkAtTheFile, file));
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(refuse_file(FileRefusal::NotAFile, file));
    }
    return std::unexpected(status_text(opened.status));
  }
  const auto reparse = reparse_of(opened.h.get());
  if (!reparse) return last_failure();
  if (*reparse == Reparse::Link) return std::unexpected(refuse_file(FileRefusal::LinkAtTheFile, file));
  if (*reparse == Reparse::Other) {
    opened = open_in_folder(dir, name, access, share, FILE_OPEN, 0);
    if (!opened.h) return std::unexpected(status_text(opened.status));
  }
  return std::move(opened.h);
}

// A new file of the checked folder `dir`, created exclusively (nothing of the name may exist, a
// link included), with the right to delete it again through its handle.
Opened create_in_folder(HANDLE dir, const std::wstring& name, DWORD share) {
  return open_in_folder(dir, name, GENERIC_WRITE | DELETE, share, FILE_CREATE,
                        FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE);
}

std::expected<void, std::string> write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return last_failure();
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(h)) return last_failure();
  return {};
}

FILETIME to_filetime(std::int64_t ticks) {
  FILETIME t{};
  t.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
  t.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return t;
}

std::int64_t to_ticks(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// The rename of the open temporary over `name` in the checked folder, relative to that folder's
// handle, so nothing on the path is looked up again.
bool rename_in_folder(HANDLE file, HANDLE folder, const std::wstring& name) {
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(wchar_t), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buf.size())) != 0;
}

// Whether `path` names, where it says, the file open as `file`.
bool lands_as_named(HANDLE file, const fs::path& path) {
  UniqueHandle there(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | kIdentifyOnly, nullptr));
  if (!there) return false;
  BY_HANDLE_FILE_INFORMATION ours{}, theirs{};
  if (!GetFileInformationByHandle(file, &ours) || !GetFileInformationByHandle(there.get(), &theirs)) return false;
  // The volume is the expected path's own once the name checks out (a rename never leaves its
  // volume), so the file's number alone tells it: Wine gives the same file different volume
  // serial numbers through different handles.
  const bool same = ours.nFileIndexHigh == theirs.nFileIndexHigh && ours.nFileIndexLow == theirs.nFileIndexLow;
  const auto at = opened_location(there.get());
  return same && at && same_location(*at, expected_location(absolute_location(path)));
}

}  // namespace

std::expected<void, std::string> write_file_durably(const fs::path& file, std::string_view bytes, const FileTimes* times) {
  auto dir = open_folder_of(file);
  if (!dir) return std::unexpected(dir.error());
  bool created = false, missing = false;
  auto opened = open_existing(dir->get(), file, GENERIC_WRITE, FILE_SHARE_READ, &missing);
  if (!opened && missing) {
    Opened fresh = create_in_folder(dir->get(), leaf_of(file), FILE_SHARE_READ);
    if (!fresh.h) return std::unexpected(status_text(fresh.status));
    opened = std::move(fresh.h);
    created = true;
  }
  if (!opened) return std::unexpected(opened.error());
  const HANDLE h = opened->get();
  if (auto checked = check_opened(h, file); !checked) {
    // What this call made where the path did not lead is taken away again.
    if (created) delete_by_handle(h);
    return checked;
  }
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return last_failure();
  if (auto written = write_all(h, bytes); !written) return written;
  if (times) {
    const FILETIME accessed = to_filetime(times->accessed), written = to_filetime(times->written);
    if (!SetFileTime(h, nullptr, &accessed, &written)) return last_failure();
  }
  return {};
}

std::expected<void, std::string> create_file_durably(const fs::path& file, std::string_view bytes) {
  auto dir = open_folder_of(file);
  if (!dir) return std::unexpected(dir.error());
  Opened made = create_in_folder(dir->get(), leaf_of(file), FILE_SHARE_READ);
  if (!made.h) return std::unexpected(status_text(made.status));
  const UniqueHandle h = std::move(made.h);
  auto fail = [&](std::string error) -> std::expected<void, std::string> {
    delete_by_handle(h.get());
    return std::unexpected(std::move(error));
  };
  if (auto checked = check_opened(h.get(), file); !checked) return fail(checked.error());
  if (auto written = write_all(h.get(), bytes); !written) return fail(written.error());
  return {};
}

std::expected<std::string, std::string> read_plain_file(const fs::path& file, FileTimes* times) {
  auto dir = open_folder_of(file);
  if (!dir) return std::unexpected(dir.error());
  auto h = open_existing(dir->get(), file, GENERIC_READ, kShareAll);
  if (!h) return std::unexpected(h.error());
  if (auto checked = check_opened(h->get(), file); !checked) return std::unexpected(checked.error());
  if (times) {
    FILETIME accessed{}, written{};
    if (!GetFileTime(h->get(), nullptr, &accessed, &written)) return last_failure();
    *times = FileTimes{to_ticks(accessed), to_ticks(written)};
  }
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h->get(), buf, sizeof buf, &n, nullptr)) return last_failure();
    if (n == 0) break;
    data.append(buf, n);
  }
  return data;
}

std::expected<void, std::string> check_plain_file(const fs::path& file) {
  auto dir = open_folder_of(file);
  if (!dir) return std::unexpected(dir.error());
  auto h = open_existing(dir->get(), file, GENERIC_READ, kShareAll);
  if (!h) return std::unexpected(h.error());
  return check_opened(h->get(), file);
}

std::expected<void, ReplaceFailure> write_new_then_rename(const fs::path& temp, const fs::path& target,
                                                          std::string_view bytes) {
  auto dir = open_folder_of(target);
  if (!dir) return std::unexpected(ReplaceFailure{ReplaceStep::Write, dir.error()});
  const fs::path temp_at = absolute_location(target).parent_path() / temp.filename();
  Opened made = create_in_folder(dir->get(), leaf_of(temp_at), FILE_SHARE_READ | FILE_SHARE_DELETE);
  if (!made.h) {
    const ReplaceStep step = made.status == kNameCollision ? ReplaceStep::NameTaken : ReplaceStep::Write;
    return std::unexpected(ReplaceFailure{step, status_text(made.status)});
  }
  const UniqueHandle h = std::move(made.h);
  auto fail = [&](std::string error) -> std::expected<void, ReplaceFailure> {
    // Half a document under a name nobody will write again.
    delete_by_handle(h.get());
    return std::unexpected(ReplaceFailure{ReplaceStep::Write, std::move(error)});
  };
  if (auto checked = check_opened(h.get(), temp_at); !checked) return fail(checked.error());
  if (auto written = write_all(h.get(), bytes); !written) return fail(written.error());

  if (rename_in_folder(h.get(), dir->get(), absolute_location(target).filename().wstring())) return {};
  // A reader holding the target for a moment (it is tried again for up to ten seconds), or a
  // system that cannot rename relative to a folder's handle (Wine): the rename goes by path. Then
  // the target's path must lead, where it says, to this very file, or the path no longer led into
  // the checked folder and the document, wherever it went, is taken away again.
  if (auto moved = replace_file(temp_at, target); !moved) return std::unexpected(ReplaceFailure{ReplaceStep::Rename, moved.error()});
  if (!lands_as_named(h.get(), target)) {
    delete_by_handle(h.get());
    return std::unexpected(ReplaceFailure{ReplaceStep::Write, refuse_file(FileRefusal::LinkOnThePath, target)});
  }
  return {};
}

std::expected<NewFile, NewFileFailure> NewFile::create(const fs::path& file) {
  auto dir = open_folder_of(file);
  if (!dir) return std::unexpected(NewFileFailure{false, dir.error()});
  Opened made = create_in_folder(dir->get(), leaf_of(file), FILE_SHARE_READ);
  if (!made.h) return std::unexpected(NewFileFailure{made.status == kNameCollision, status_text(made.status)});
  if (auto checked = check_opened(made.h.get(), file); !checked) {
    delete_by_handle(made.h.get());
    return std::unexpected(NewFileFailure{false, checked.error()});
  }
  NewFile created;
  created.path_ = file;
  created.name_ = path_to_utf8(file.filename());
  created.file_ = reinterpret_cast<std::intptr_t>(made.h.release());
  return created;
}

std::expected<void, std::string> NewFile::write(std::string_view bytes) {
  if (file_ == -1) return std::unexpected(system_error_text(ERROR_INVALID_HANDLE));
  const HANDLE h = reinterpret_cast<HANDLE>(file_);
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return last_failure();
    bytes.remove_prefix(written);
  }
  return {};
}

std::expected<void, std::string> NewFile::keep() {
  if (file_ == -1) return std::unexpected(system_error_text(ERROR_INVALID_HANDLE));
  const HANDLE h = reinterpret_cast<HANDLE>(file_);
  if (!FlushFileBuffers(h)) {
    const std::string error = system_error_text(static_cast<int>(GetLastError()));
    discard();
    return std::unexpected(error);
  }
  CloseHandle(h);
  file_ = -1;
  return {};
}

void NewFile::discard() {
  if (file_ == -1) return;
  const HANDLE h = reinterpret_cast<HANDLE>(file_);
  file_ = -1;
  delete_by_handle(h);
  CloseHandle(h);
}

fs::path private_folder_parent() {
  if (process_is_elevated()) {
    std::wstring windows(MAX_PATH, L'\0');
    const UINT n = GetSystemWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
    if (n > 0 && n < windows.size()) {
      windows.resize(n);
      return fs::path(windows) / L"Temp";
    }
  }
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  return ec ? fs::path(".") : temp;
}

std::expected<fs::path, std::string> make_private_folder(const fs::path& parent, std::string_view prefix) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  const fs::path folder = absolute_location(parent) / path_from_utf8(std::string(prefix) + random_name_part());
  // Run elevated, the folder is made with its list, never with the parent's for a moment:
  // Administrators and SYSTEM may do anything, users may read.
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (process_is_elevated() &&
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)",
                                                            SDDL_REVISION_1, &sd, nullptr))
    return last_failure();
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const BOOL made = CreateDirectoryW(folder.c_str(), sd ? &sa : nullptr);
  const DWORD err = GetLastError();
  if (sd) LocalFree(sd);
  if (!made) return std::unexpected(system_error_text(static_cast<int>(err)));
  return folder;
}

fs::path absolute_location(const fs::path& path) {
  const auto full_of = [](const std::wstring& in) -> std::wstring {
    const DWORD n = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
    if (n == 0) return in;
    std::wstring out(n, L'\0');
    const DWORD m = GetFullPathNameW(in.c_str(), n, out.data(), nullptr);
    if (m == 0 || m >= n) return in;
    out.resize(m);
    return out;
  };
  const auto long_of = [](const std::wstring& in) -> std::optional<std::wstring> {
    const DWORD n = GetLongPathNameW(in.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring out(n, L'\0');
    const DWORD m = GetLongPathNameW(in.c_str(), out.data(), n);
    if (m == 0 || m >= n) return std::nullopt;
    out.resize(m);
    return out;
  };
  fs::path full(full_of(path.wstring()));
  while (!full.has_filename() && full != full.root_path()) full = full.parent_path();
  // Short (8.3) names spelt out, as the system names an opened file; a name not made yet keeps
  // its spelling under its folder's long name.
  if (const auto whole = long_of(full.wstring())) return fs::path(*whole);
  if (const auto folder = long_of(full.parent_path().wstring())) return fs::path(*folder) / full.filename();
  return full;
}

std::optional<fs::path> resolved_location(const fs::path& folder) {
  UniqueHandle h(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | kIdentifyOnly, nullptr));
  if (!h) return std::nullopt;
  return opened_location(h.get());
}

bool same_location(const fs::path& a, const fs::path& b) {
  const std::wstring& x = a.native();
  const std::wstring& y = b.native();
  return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace norvane
