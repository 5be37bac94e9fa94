// Who may write the program folder, on Windows: the walk's calls on handles opened as the entries
// themselves (reparse points never followed, each entry opened from its folder's handle), and lists
// set on one object at a time, so that no setting is passed down the tree by the system.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <map>
#include <set>

#include "norvane-core/files/accesslist_win.h"
#include "norvane-core/files/folderguard_win.h"
#include "norvane-core/files/folderlock.h"
#include "norvane-core/files/openflags_win.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace fs = std::filesystem;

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

std::string error_text(DWORD code) { return system_error_text(static_cast<int>(code)); }

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using StatusToErrorFn = ULONG(NTAPI*)(NTSTATUS);

template <typename Fn>
Fn ntdll_function(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, name))) : nullptr;
}

// What the walk asks of each entry: its list read and written, which no other opener's sharing
// refuses; of a folder also its names (listing is reading data there).
constexpr DWORD kEntryAccess = READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kFolderAccess = kEntryAccess | FILE_LIST_DIRECTORY;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class SystemCalls final : public FolderLockCalls {
 public:
  explicit SystemCalls(GuardSids& sids) : sids_(sids) {}

  std::expected<Entry, std::string> open_top(const fs::path& folder) override {
    HANDLE h = CreateFileW(folder.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING, narrowing_top_open_flags(),
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(error_text(GetLastError()));
    return reinterpret_cast<Entry>(h);
  }

  std::expected<Entry, std::string> open_entry(Entry parent, const fs::path& path) override {
    if (!create_) return std::unexpected(error_text(ERROR_PROC_NOT_FOUND));
    std::wstring name = path.filename().wstring();
    UNICODE_STRING text;
    text.Buffer = name.data();
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, handle(parent), nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    // A folder as the listing saw it is opened to be listed too; one that became a folder since
    // cannot be, and counts as a failure (tried again at the next start).
    const auto listed = folders_in_.find(parent);
    const bool folder = listed != folders_in_.end() && listed->second.contains(name);
    // Relative to the held folder, the reparse point itself: a name swapped for a link since the
    // listing opens the link, never the place it leads to.
    const NTSTATUS status = create_(&h, folder ? kFolderAccess : kEntryAccess, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
                                    FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
                                    nullptr, 0);
    if (status < 0) return std::unexpected(error_text(to_error_ ? to_error_(status) : ERROR_ACCESS_DENIED));
    return reinterpret_cast<Entry>(h);
  }

  Kind kind(Entry entry) override {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    // An entry the system does not describe is not walked into.
    if (!GetFileInformationByHandleEx(handle(entry), FileAttributeTagInfo, &tag, sizeof tag)) return Kind::File;
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag)) return Kind::Link;
    return (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::File;
  }

  std::expected<bool, std::string> wide(Entry entry) override {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD read = GetSecurityInfo(handle(entry), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &sd);
    if (read != ERROR_SUCCESS) return std::unexpected(error_text(read));
    const bool is_wide = wider_than_wanted(dacl, owner, sids_);
    LocalFree(sd);
    return is_wide;
  }

  std::expected<void, std::string> lock_top(Entry top) override { return set_list(handle(top), true, true); }

  std::expected<void, std::string> reset(Entry entry, Kind kind) override {
    return set_list(handle(entry), false, kind == Kind::Folder);
  }

  std::expected<std::vector<std::string>, std::string> names(Entry folder) override {
    std::vector<std::string> out;
    std::set<std::wstring>& folders = folders_in_[folder];
    folders.clear();
    alignas(8) BYTE buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS what = FileIdBothDirectoryRestartInfo;
    for (;;) {
      if (!GetFileInformationByHandleEx(handle(folder), what, buffer, sizeof buffer)) {
        const DWORD err = GetLastError();
        if (err == ERROR_NO_MORE_FILES) return out;
        return std::unexpected(error_text(err));
      }
      what = FileIdBothDirectoryInfo;
      for (BYTE* at = buffer;;) {
        const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
        const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
          out.push_back(from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size())));
          if (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            folders.emplace(name);
        }
        if (info->NextEntryOffset == 0) break;
        at += info->NextEntryOffset;
      }
    }
  }

  void close(Entry entry) override {
    CloseHandle(handle(entry));
    folders_in_.erase(entry);
  }

 private:
  static HANDLE handle(Entry entry) { return reinterpret_cast<HANDLE>(entry); }

  // Owned by Administrators; Administrators and SYSTEM may do anything, users may read. "OWNER
  // RIGHTS" limits the owner of a file made before (the user, at a first elevated start) to
  // reading: otherwise an owner may always rewrite the list of what it owns. The top's list is
  // protected from its parent's and passes down to what is made in it; an entry below gets the
  // same entries as passed down. Set on the one object through its handle: the system passes
  // nothing further down, as it would when a list is set by name.
  std::expected<void, std::string> set_list(HANDLE h, bool top, bool folder) {
    const BYTE inherit = static_cast<BYTE>(top      ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE
                                           : folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERITED_ACE
                                                    : INHERITED_ACE);
    const struct {
      PSID who;
      DWORD rights;
    } rows[] = {{sids_.admins.sid(), FILE_ALL_ACCESS},
                {sids_.system.sid(), FILE_ALL_ACCESS},
                {sids_.users.sid(), FILE_GENERIC_READ | FILE_GENERIC_EXECUTE},
                {sids_.owner_rights.sid(), FILE_GENERIC_READ | FILE_GENERIC_EXECUTE}};
    DWORD size = sizeof(ACL);
    for (const auto& row : rows) size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(row.who);
    std::vector<BYTE> list(size);
    auto* acl = reinterpret_cast<PACL>(list.data());
    if (!InitializeAcl(acl, size, ACL_REVISION)) return std::unexpected(error_text(GetLastError()));
    for (const auto& row : rows)
      if (!AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, row.rights, row.who))
        return std::unexpected(error_text(GetLastError()));
    SECURITY_DESCRIPTOR sd;
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&sd, sids_.admins.sid(), FALSE) || !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED,
                                      top ? SE_DACL_PROTECTED : SE_DACL_AUTO_INHERITED))
      return std::unexpected(error_text(GetLastError()));
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                      (top ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    if (!SetKernelObjectSecurity(h, what, &sd)) return std::unexpected(error_text(GetLastError()));
    return {};
  }

  GuardSids& sids_;
  NtCreateFileFn create_ = ntdll_function<NtCreateFileFn>("NtCreateFile");
  StatusToErrorFn to_error_ = ntdll_function<StatusToErrorFn>("RtlNtStatusToDosError");
  std::map<Entry, std::set<std::wstring>> folders_in_;  // per listed folder, its folders' names
};

}  // namespace

DWORD narrowing_top_open_flags() { return FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | kIdentificationOnly; }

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

FolderNarrowing narrow_folder_writers(const fs::path& folder) {
  FolderNarrowing out;
  if (!process_is_elevated()) {
    out.guard = FolderGuard::NotElevated;
    return out;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  GuardSids sids;
  if (!sids.ok()) {
    out.guard = FolderGuard::Failed;
    out.error = error_text(GetLastError());
    out.failures = 1;
    return out;
  }
  SystemCalls calls(sids);
  return narrow_folder_tree(folder, calls);
}

FolderGuard restrict_folder_writers(const fs::path& folder, std::string* error) {
  const FolderNarrowing out = narrow_folder_writers(folder);
  if (error) *error = out.error;
  return out.guard;
}

}  // namespace norvane
