// The folder facts on Windows: the owner and the access list of a folder or a file, read from a
// handle to the name itself, so a junction or a link on the way is seen as one and never followed.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "norvane-core/files/folderjudge.h"
#include "norvane-core/files/openflags_win.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

std::string sid_text(PSID sid) {
  if (!sid || !IsValidSid(sid)) return "";
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "";
  std::string out = from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(text), wcslen(text)));
  LocalFree(text);
  return out;
}

// One entry as the judge reads it. Entries whose account cannot be read name nobody the judge
// trusts, so any right they give to the folder counts against it.
AccessEntry entry_of(const ACE_HEADER* header) {
  AccessEntry e;
  e.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
  switch (header->AceType) {
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
      e.allow = false;
      return e;
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
      const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
      e.mask = ace->Mask;
      e.sid = sid_text(const_cast<DWORD*>(&ace->SidStart));
      return e;
    }
    default: {
      // Object entries keep their account at a place that varies; every allowing kind starts with
      // the mask after the header.
      const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
      e.mask = ace->Mask;
      return e;
    }
  }
}

bool on_another_machine(const std::filesystem::path& folder) {
  const std::wstring root = folder.root_path().wstring();
  if (root.size() >= 2 && (root[0] == L'\\' || root[0] == L'/') && (root[1] == L'\\' || root[1] == L'/')) return true;
  return !root.empty() && GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
}

struct SystemReader final : FolderFactsReader {
  std::optional<FolderFacts> read(const std::filesystem::path& folder) override {
    HANDLE h = CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           folder_facts_open_flags(), nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::unique_ptr<void, decltype(&CloseHandle)> hold(h, &CloseHandle);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return std::nullopt;
    FolderFacts f;
    f.folder = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    f.link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag);
    f.remote = on_another_machine(folder);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &sd) != ERROR_SUCCESS)
      return std::nullopt;
    std::unique_ptr<void, decltype(&LocalFree)> hold_sd(sd, &LocalFree);
    f.owner_sid = sid_text(owner);
    if (dacl) {
      std::vector<AccessEntry> entries;
      for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) return std::nullopt;
        entries.push_back(entry_of(static_cast<const ACE_HEADER*>(raw)));
      }
      f.entries = std::move(entries);
    }
    return f;
  }
};

}  // namespace

DWORD folder_facts_open_flags() { return FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | kIdentificationOnly; }

FolderFactsReader& system_folder_facts_reader() {
  static SystemReader system;
  return system;
}

FolderVerdict judge_by_system_rule(const std::filesystem::path& folder, FolderFactsReader& reader) {
  return judge_windows_folder(folder, reader);
}

FolderVerdict judge_entries_by_system_rule(const std::filesystem::path& folder, const std::filesystem::path& entry,
                                           FolderFactsReader& reader) {
  return judge_windows_entries_below(folder, entry, reader);
}

}  // namespace norvane
