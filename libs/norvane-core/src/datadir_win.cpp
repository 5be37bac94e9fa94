// Executable path, file replacement, appends, whole-file reads and folder listing on Windows.
#include <windows.h>

#include <algorithm>
#include <mutex>

#include "norvane-core/datadir.h"
#include "norvane-core/numtext.h"
#include "norvane-core/text.h"

namespace norvane {

std::optional<fs::path> executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    if (buf.size() > 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::optional<double> file_modified_unix(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  // Seconds and the 100-ns remainder apart, so the fraction keeps its precision.
  constexpr std::uint64_t kEpoch = 116444736000000000ULL;
  if (ticks < kEpoch) return std::nullopt;
  const std::uint64_t since = ticks - kEpoch;
  return static_cast<double>(since / 10000000ULL) + static_cast<double>(since % 10000000ULL) / 1e7;
}

std::expected<void, std::string> replace_file(const fs::path& from, const fs::path& to) {
  // A reader (the program's own, an antivirus, the indexer) that has the target open for a moment
  // makes the replacement fail with a sharing error; it is tried again for up to ten seconds.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD err = GetLastError();
    if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || attempt == 400)
      return std::unexpected(system_error_text(static_cast<int>(err)));
    Sleep(25);
  }
}

bool append_to_file(const fs::path& file, std::string_view bytes) {
  // Appends through FILE_APPEND_DATA are whole on Windows; the lock also keeps them whole where
  // the system emulates appends with a seek and a write.
  static std::mutex append_lock;
  std::lock_guard lock(append_lock);
  // A link at the log's name is opened as itself and never written through: the line is lost.
  // Other reparse points (a synced folder's placeholder) are opened the ordinary way.
  // A named pipe on the way may learn who opened it, never act as this process; only a file on a
  // disk is written.
  const auto open = [&](DWORD flags) {
    return CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | flags, nullptr);
  };
  HANDLE h = open(FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    CloseHandle(h);
    return false;
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    CloseHandle(h);
    if (IsReparseTagNameSurrogate(tag.ReparseTag)) return false;
    h = open(0);
    if (h == INVALID_HANDLE_VALUE) return false;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return false;
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == bytes.size();
}

std::optional<std::string> read_file_bytes(const fs::path& path) {
  // Identification only for a named pipe's server; only a file on a disk is read (a folder does
  // not open without backup semantics).
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> out;
  if (GetFileType(h) == FILE_TYPE_DISK) {
    std::string data;
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) break;
      if (n == 0) {
        out = std::move(data);
        break;
      }
      data.append(buf, n);
    }
  }
  CloseHandle(h);
  return out;
}

std::expected<std::vector<std::string>, std::string> list_dir_names(const fs::path& folder) {
  const std::wstring pattern = (folder / L"*").wstring();
  WIN32_FIND_DATAW fd{};
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
    return std::unexpected(system_error_text(static_cast<int>(err)));
  }
  std::vector<std::string> names;
  do {
    const std::wstring_view n = fd.cFileName;
    if (n == L"." || n == L"..") continue;
    names.push_back(from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(n.data()), n.size())));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return names;
}

std::string system_error_text(int code) {
  wchar_t* msg = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&msg), 0, nullptr);
  std::string text;
  if (n && msg) {
    text = from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(msg), n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  if (msg) LocalFree(msg);
  if (text.empty()) text = "error " + format_int(code);
  return text;
}

}  // namespace norvane

// ---------------------------------------------------------------------------------------------
// Who may write the program folder

#include <aclapi.h>
#include <sddl.h>

#include "norvane-core/accesslist_win.h"
#include "norvane-core/folderguard_win.h"
#include "norvane-core/processes.h"

namespace norvane {

namespace {

// Rights that change the folder, what lies in it, or who may.
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                               FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

struct GuardSids {
  WellKnownSid admins{WinBuiltinAdministratorsSid}, system{WinLocalSystemSid}, users{WinBuiltinUsersSid},
      owner_rights{WinCreatorOwnerRightsSid};
  bool ok() const { return admins.ok && system.ok && users.ok && owner_rights.ok; }
};

// Whether anyone but Administrators and SYSTEM may write through this access list (its own
// entries or those it takes from the parent), or an owner who is someone else keeps the rights an
// owner always has (rewriting the list) because no "OWNER RIGHTS" entry limits them. Whether the
// list is protected from the parent's is not asked: not every system keeps that flag, and what the
// parent passes down shows among the entries.
bool wider_than_wanted(PACL dacl, PSID owner, GuardSids& sids) {
  if (!dacl) return true;  // no list: everyone may do anything
  bool owner_limited = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return true;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    PSID who = const_cast<DWORD*>(&ace->SidStart);
    if ((ace->Mask & kWriteRights) && !EqualSid(who, sids.admins.sid()) && !EqualSid(who, sids.system.sid())) return true;
    if (EqualSid(who, sids.owner_rights.sid())) owner_limited = true;
  }
  const bool trusted_owner = owner && (EqualSid(owner, sids.admins.sid()) || EqualSid(owner, sids.system.sid()));
  return !trusted_owner && !owner_limited;
}

EXPLICIT_ACCESS_W grant(PSID who, DWORD rights) { return grant_access(who, rights, SUB_CONTAINERS_AND_OBJECTS_INHERIT); }

FolderGuard failed(DWORD code, std::string* error) {
  if (error) *error = system_error_text(static_cast<int>(code));
  return FolderGuard::Failed;
}

// Whether one entry's list is wider than wanted: nothing when so, else the system's error of the
// read, or ERROR_SUCCESS when it is wide.
std::optional<DWORD> entry_is_wide(const std::wstring& path, GuardSids& sids) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD read = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &sd);
  if (read != ERROR_SUCCESS) return read;
  const bool wide = wider_than_wanted(dacl, owner, sids);
  LocalFree(sd);
  return wide ? std::optional<DWORD>(ERROR_SUCCESS) : std::nullopt;
}

// The folder and each entry directly in it: an entry moved in from elsewhere (a new version's
// files) keeps the list it had there, which the folder's own list does not show. Links and
// junctions among the entries are not looked through.
std::optional<DWORD> folder_is_wide(const fs::path& folder, GuardSids& sids) {
  if (auto wide = entry_is_wide(folder.wstring(), sids)) return wide;
  WIN32_FIND_DATAW fd{};
  HANDLE h = FindFirstFileW((folder / L"*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<DWORD> wide;
  do {
    const std::wstring_view n = fd.cFileName;
    if (n == L"." || n == L".." || (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    wide = entry_is_wide((folder / fd.cFileName).wstring(), sids);
  } while (!wide && FindNextFileW(h, &fd));
  FindClose(h);
  return wide;
}

// The first link or junction anywhere under `folder`, none followed: the tree's reset would
// reach through it and give its list to a folder elsewhere (a junction to the system's folder).
std::optional<fs::path> first_link_under(const fs::path& folder) {
  WIN32_FIND_DATAW fd{};
  HANDLE h = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<fs::path> found;
  do {
    const std::wstring_view n = fd.cFileName;
    if (n == L"." || n == L"..") continue;
    const fs::path entry = folder / fd.cFileName;
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(fd.dwReserved0)) found = entry;
    else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) found = first_link_under(entry);
  } while (!found && FindNextFileW(h, &fd));
  FindClose(h);
  return found;
}

}  // namespace

std::optional<bool> sddl_wider_than_wanted(std::wstring_view sddl) {
  GuardSids sids;
  if (!sids.ok()) return std::nullopt;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const std::wstring text(sddl);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, nullptr)) return std::nullopt;
  PSID owner = nullptr;
  BOOL owner_defaulted = FALSE, present = FALSE, dacl_defaulted = FALSE;
  PACL dacl = nullptr;
  std::optional<bool> wide;
  if (GetSecurityDescriptorOwner(sd, &owner, &owner_defaulted) && GetSecurityDescriptorDacl(sd, &present, &dacl, &dacl_defaulted))
    wide = wider_than_wanted(present ? dacl : nullptr, owner, sids);
  LocalFree(sd);
  return wide;
}

FolderGuard restrict_folder_writers(const fs::path& folder, std::string* error) {
  if (!process_is_elevated()) return FolderGuard::NotElevated;
  std::error_code ec;
  fs::create_directories(folder, ec);
  GuardSids sids;
  if (!sids.ok()) return failed(GetLastError(), error);

  if (const auto wide = folder_is_wide(folder, sids); !wide) return FolderGuard::AlreadyTight;
  else if (*wide != ERROR_SUCCESS) return failed(*wide, error);
  if (const auto link = first_link_under(folder)) {
    if (error) *error = "dentro hay un enlace o una unión a otro lugar: " + path_to_utf8(*link);
    return FolderGuard::Failed;
  }

  // Administrators and SYSTEM may do anything; users may read. "OWNER RIGHTS" limits the owner of
  // a file made before (the user, on a first elevated start) to reading: otherwise an owner may
  // always rewrite the list of what it owns.
  EXPLICIT_ACCESS_W entries[] = {grant(sids.admins.sid(), GENERIC_ALL), grant(sids.system.sid(), GENERIC_ALL),
                                 grant(sids.users.sid(), GENERIC_READ | GENERIC_EXECUTE),
                                 grant(sids.owner_rights.sid(), GENERIC_READ | GENERIC_EXECUTE)};
  PACL fresh = nullptr;
  if (const DWORD made = SetEntriesInAclW(4, entries, nullptr, &fresh); made != ERROR_SUCCESS) return failed(made, error);
  // The whole tree takes the list: files planted with lists of their own lose them.
  std::wstring path = folder.wstring();
  DWORD set = TreeResetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                              PROTECTED_DACL_SECURITY_INFORMATION,
                                          sids.admins.sid(), nullptr, fresh, nullptr, FALSE, nullptr, ProgressInvokeNever, nullptr);
  if (set != ERROR_SUCCESS)
    set = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, fresh, nullptr);
  LocalFree(fresh);
  if (set != ERROR_SUCCESS) return failed(set, error);
  // A file system that keeps no access lists of its own answers with one made from its modes:
  // the list asked for is not there, and saying so is the truth.
  if (folder_is_wide(folder, sids)) {
    if (error) *error = "el sistema de archivos no conservó la lista de acceso";
    return FolderGuard::Failed;
  }
  return FolderGuard::Tightened;
}

}  // namespace norvane
