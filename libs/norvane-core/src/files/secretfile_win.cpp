// Secret files on Windows: a protected access list that lets only Administrators and SYSTEM (and
// the user, while the program runs unelevated) in, opened without following reparse points.
#include <windows.h>


#include <memory>
#include <vector>

#include "norvane-core/files/accesslist_win.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/secretfile.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/uniquehandle_win.h"

namespace norvane {

namespace {

struct Sid {
  std::vector<BYTE> bytes;
  PSID get() { return bytes.empty() ? nullptr : bytes.data(); }
};

// The user the process runs as.
Sid current_user() {
  Sid sid;
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return sid;
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size);
  if (size && GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) {
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.data());
    const DWORD len = GetLengthSid(user->User.Sid);
    sid.bytes.resize(len);
    if (!CopySid(len, sid.bytes.data(), user->User.Sid)) sid.bytes.clear();
  }
  return sid;
}

// The accounts a secret file may let in.
struct Allowed {
  WellKnownSid admins{WinBuiltinAdministratorsSid};
  WellKnownSid system{WinLocalSystemSid};
  Sid user;  // only while unelevated
  Allowed() {
    if (!process_is_elevated()) user = current_user();
  }
  bool ok() { return admins.ok && system.ok; }
  bool contains(PSID who) {
    return (admins.ok && EqualSid(who, admins.sid())) || (system.ok && EqualSid(who, system.sid())) ||
           (user.get() && EqualSid(who, user.get()));
  }
};

// Opens the name itself, not what a reparse point leads to; a named pipe's server may only learn
// who opened it.
HANDLE open_no_follow(const std::filesystem::path& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | SECURITY_SQOS_PRESENT |
                         SECURITY_IDENTIFICATION,
                     nullptr);
}

bool plain_file(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
    return false;
  return GetFileType(h) == FILE_TYPE_DISK && info.nNumberOfLinks == 1;
}

// Whether only the allowed accounts own the file and may do anything with it.
bool only_allowed(HANDLE h) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  std::unique_ptr<void, decltype(&LocalFree)> hold(sd, &LocalFree);
  Allowed allowed;
  if (!allowed.ok() || !dacl || !owner || !allowed.contains(owner)) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    if (ace->Mask != 0 && !allowed.contains(const_cast<DWORD*>(&ace->SidStart))) return false;
  }
  return true;
}

EXPLICIT_ACCESS_W grant(PSID who) { return grant_access(who, GENERIC_ALL, NO_INHERITANCE); }

std::string last_error() { return system_error_text(static_cast<int>(GetLastError())); }

}  // namespace

SecretFileState secret_file_state(const std::filesystem::path& path) {
  const UniqueHandle f(open_no_follow(path, READ_CONTROL | FILE_READ_ATTRIBUTES));
  if (!f) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return SecretFileState::Missing;
    return err == ERROR_ACCESS_DENIED ? SecretFileState::Unreadable : SecretFileState::NotAFile;
  }
  if (!plain_file(f.get())) return SecretFileState::NotAFile;
  return only_allowed(f.get()) ? SecretFileState::Private : SecretFileState::Open;
}

std::expected<void, std::string> create_secret_file(const std::filesystem::path& path, std::string_view bytes) {
  Allowed allowed;
  if (!allowed.ok()) return std::unexpected(last_error());
  std::vector<EXPLICIT_ACCESS_W> entries = {grant(allowed.admins.sid()), grant(allowed.system.sid())};
  if (allowed.user.get()) entries.push_back(grant(allowed.user.get()));
  PACL acl = nullptr;
  if (const DWORD made = SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl);
      made != ERROR_SUCCESS)
    return std::unexpected(system_error_text(static_cast<int>(made)));
  std::unique_ptr<void, decltype(&LocalFree)> hold(acl, &LocalFree);
  SECURITY_DESCRIPTOR sd{};
  if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) || !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return std::unexpected(last_error());
  // Elevated, the file belongs to Administrators whatever the system's default owner is: an owner
  // may always rewrite the list, and the user must not be that owner.
  if (!allowed.user.get() && !SetSecurityDescriptorOwner(&sd, allowed.admins.sid(), FALSE))
    return std::unexpected(last_error());
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  // CREATE_NEW never opens what a name already stands for, a reparse point included.
  UniqueHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!f) return std::unexpected(last_error());
  auto fail = [&] {
    const std::string text = last_error();
    f.reset();
    DeleteFileW(path.c_str());
    return std::unexpected(text);
  };
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(bytes.size() > (1u << 20) ? (1u << 20) : bytes.size());
    if (!WriteFile(f.get(), bytes.data(), chunk, &written, nullptr) || written == 0) return fail();
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(f.get())) return fail();
  return {};
}

std::optional<std::string> read_secret_file(const std::filesystem::path& path, std::size_t limit) {
  const UniqueHandle f(open_no_follow(path, GENERIC_READ));
  if (!f || !plain_file(f.get())) return std::nullopt;
  std::string bytes;
  char buf[1024];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.get(), buf, sizeof buf, &n, nullptr)) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buf, n);
    if (bytes.size() > limit) return std::nullopt;
  }
}

}  // namespace norvane
