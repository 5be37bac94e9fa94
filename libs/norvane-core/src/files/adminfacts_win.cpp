// Facts on Windows: one REG_SZ value per scope, in the 64-bit view. Elevated, under a key of the
// machine's hive made with a list that lets only Administrators and SYSTEM change it (users may
// read), checked before every use; unelevated, under the user's own hive, which an elevated
// process never reads. The holds are mutexes (see adminfacts.h for where), owned by the thread
// that waited for them: the system lets go of them when that thread or its process ends.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <mutex>
#include <vector>

#include "norvane-core/files/accesslist_win.h"
#include "norvane-core/files/adminfacts.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/widetext_win.h"

namespace norvane {

namespace {

std::unexpected<std::string> failure(LSTATUS status) { return std::unexpected(system_error_text(static_cast<int>(status))); }

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

// Rights that change a key, its values or its list.
constexpr DWORD kChangeRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;

// Whether only Administrators and SYSTEM own the key and may change it.
bool only_administrators_change(HKEY key) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  std::unique_ptr<void, decltype(&LocalFree)> hold(sd, &LocalFree);
  WellKnownSid admins(WinBuiltinAdministratorsSid), system(WinLocalSystemSid);
  if (!admins.ok || !system.ok || !owner || !dacl) return false;
  const auto allowed = [&](PSID who) { return EqualSid(who, admins.sid()) || EqualSid(who, system.sid()); };
  if (!allowed(owner)) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    if ((ace->Mask & kChangeRights) != 0 && !allowed(const_cast<DWORD*>(&ace->SidStart))) return false;
  }
  return true;
}

// The list of the machine's keys: Administrators and SYSTEM may do anything, users may read; kept
// by the keys below. Owned by Administrators, so the user never owns one.
struct MachineKeyList {
  WellKnownSid admins{WinBuiltinAdministratorsSid}, system{WinLocalSystemSid}, users{WinBuiltinUsersSid};
  PACL acl = nullptr;
  SECURITY_DESCRIPTOR sd{};
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  bool ok = false;
  MachineKeyList() {
    if (!admins.ok || !system.ok || !users.ok) return;
    EXPLICIT_ACCESS_W entries[] = {grant_access(admins.sid(), KEY_ALL_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT),
                                   grant_access(system.sid(), KEY_ALL_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT),
                                   grant_access(users.sid(), KEY_READ, SUB_CONTAINERS_AND_OBJECTS_INHERIT)};
    if (SetEntriesInAclW(3, entries, nullptr, &acl) != ERROR_SUCCESS) return;
    ok = InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) && SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) &&
         SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED) &&
         SetSecurityDescriptorOwner(&sd, admins.sid(), FALSE);
  }
  ~MachineKeyList() {
    if (acl) LocalFree(acl);
  }
  MachineKeyList(const MachineKeyList&) = delete;
  MachineKeyList& operator=(const MachineKeyList&) = delete;
};

// A security descriptor made from SDDL, freed with it.
struct SddlDescriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  explicit SddlDescriptor(const std::string& sddl) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide_string(sddl).c_str(), SDDL_REVISION_1, &sd, nullptr))
      sd = nullptr;
  }
  ~SddlDescriptor() {
    if (sd) LocalFree(sd);
  }
  SddlDescriptor(const SddlDescriptor&) = delete;
  SddlDescriptor& operator=(const SddlDescriptor&) = delete;
};

// The running user's account, as SDDL names it ("S-1-5-21-…"); empty when the token does not say.
std::string running_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  std::vector<BYTE> buf(256);
  DWORD size = 0;
  bool got = GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &size) != 0;
  if (!got && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buf.resize(size);
    got = GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &size) != 0;
  }
  CloseHandle(token);
  if (!got) return "";
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) return "";
  const std::string out = from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(text)));
  LocalFree(text);
  return out;
}

// The administrators' private namespace `alias`: made with the protected list, or opened when
// another elevated process made it first. Only a process whose token holds the Administrators
// group may make one with that boundary, and the list lets only them and SYSTEM open it.
HANDLE open_administrators_namespace(const std::wstring& alias) {
  WellKnownSid admins(WinBuiltinAdministratorsSid);
  if (!admins.ok) return nullptr;
  HANDLE boundary = CreateBoundaryDescriptorW(alias.c_str(), 0);
  if (!boundary) return nullptr;
  HANDLE ns = nullptr;
  if (AddSIDToBoundaryDescriptor(&boundary, admins.sid())) {
    SddlDescriptor list(hold_object_sddl(true, ""));
    SECURITY_ATTRIBUTES sa{sizeof sa, list.sd, FALSE};
    // The one that made it may close it between a failed make and the open: tried again.
    for (int attempt = 0; attempt < 3 && !ns && list.sd; ++attempt) {
      ns = CreatePrivateNamespaceW(&sa, boundary, alias.c_str());
      if (!ns && GetLastError() == ERROR_ALREADY_EXISTS) ns = OpenPrivateNamespaceW(boundary, alias.c_str());
    }
  }
  DeleteBoundaryDescriptor(boundary);
  return ns;
}

// The mutexes of one hold, let go in the order opposite to the taking.
struct HeldMutexes {
  std::vector<HANDLE> owned;
  HANDLE ns = nullptr;
  void let_go() {
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
      ReleaseMutex(*it);
      CloseHandle(*it);
    }
    owned.clear();
    if (ns) ClosePrivateNamespace(ns, 0);
    ns = nullptr;
  }
};

std::expected<FactsHold, std::string> take_mutexes(const std::string& product, std::string_view scope, HoldUse use,
                                                   bool wait) {
  const bool elevated = process_is_elevated() && system_separates_accounts();
  auto held = std::make_shared<HeldMutexes>();
  const auto fail = [&](const std::string& why) {
    held->let_go();
    return std::unexpected(why);
  };
  const std::string user = running_user_sid();
  for (const std::string& name : hold_object_names(product, scope, use, elevated)) {
    const bool in_namespace = !name.starts_with("Local\\");
    if (in_namespace && !held->ns) {
      held->ns = open_administrators_namespace(wide_string(product));
      if (!held->ns) return fail(system_error_text(static_cast<int>(GetLastError())));
    }
    SddlDescriptor list(hold_object_sddl(in_namespace, user));
    if (!list.sd) return fail(system_error_text(static_cast<int>(GetLastError())));
    SECURITY_ATTRIBUTES sa{sizeof sa, list.sd, FALSE};
    HANDLE m = CreateMutexExW(&sa, wide_string(name).c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
    if (!m) {
      const DWORD err = GetLastError();
      // A copy started by another administrator of this session holds it, with a list that lets
      // this unelevated start neither wait for it nor take it.
      if (err == ERROR_ACCESS_DENIED && !wait) {
        held->let_go();
        return FactsHold{};
      }
      return fail(system_error_text(static_cast<int>(err)));
    }
    const DWORD got = WaitForSingleObject(m, wait ? INFINITE : 0);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
      held->owned.push_back(m);
      continue;
    }
    const DWORD err = GetLastError();
    CloseHandle(m);
    if (got == WAIT_TIMEOUT) {
      held->let_go();
      return FactsHold{};
    }
    return fail(system_error_text(static_cast<int>(err)));
  }
  return FactsHold([held] { held->let_go(); });
}

class RegistryFacts final : public AdminFacts {
 public:
  explicit RegistryFacts(FactsPlace place) : place_(std::move(place)) {}

  std::expected<Facts, std::string> read(std::string_view scope) override {
    if (!valid_facts_scope(scope) || !valid_facts_product(place_.product))
      return std::unexpected(std::string("datos no válidos"));
    std::lock_guard guard(lock_);
    const Where w = where();
    Key key;
    const LSTATUS opened = RegOpenKeyExW(w.root, w.products.c_str(), 0, KEY_QUERY_VALUE | READ_CONTROL | KEY_WOW64_64KEY, &key.h);
    if (opened == ERROR_FILE_NOT_FOUND) return Facts{};
    if (opened != ERROR_SUCCESS) return failure(opened);
    Key installs;
    const LSTATUS inner = RegOpenKeyExW(key.h, kInstallations, 0, KEY_QUERY_VALUE | READ_CONTROL | KEY_WOW64_64KEY, &installs.h);
    if (inner == ERROR_FILE_NOT_FOUND) return Facts{};
    if (inner != ERROR_SUCCESS) return failure(inner);
    if (w.machine && !only_administrators_change(installs.h)) return refused();
    return read_value(installs.h, scope);
  }

  std::expected<void, std::string> write(std::string_view scope, const Facts& changes) override {
    if (!valid_facts_scope(scope) || !valid_facts(changes) || !valid_facts_product(place_.product))
      return std::unexpected(std::string("datos no válidos"));
    // Another process may change the scope's value at the same moment: read, merged and set under
    // the scope's hold, so neither loses what the other noted.
    auto sequence = hold(scope, HoldUse::Writes, true);
    if (!sequence) return std::unexpected(sequence.error());
    std::lock_guard guard(lock_);
    auto installs = open_for_writing();
    if (!installs) return std::unexpected(installs.error());
    auto facts = read_value((*installs)->h, scope);
    if (!facts) return std::unexpected(facts.error());
    for (const auto& [name, value] : changes) (*facts)[name] = value;
    const std::u16string text = to_wide(facts_text(*facts));  // ends with its 0 unit
    const std::wstring name = wide_string(scope);
    if (const LSTATUS set = RegSetValueExW((*installs)->h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                                           static_cast<DWORD>(text.size() * sizeof(char16_t)));
        set != ERROR_SUCCESS)
      return failure(set);
    if (const LSTATUS flushed = RegFlushKey((*installs)->h); flushed != ERROR_SUCCESS) return failure(flushed);
    return {};
  }

  std::expected<void, std::string> remove(std::string_view scope) override {
    if (!valid_facts_scope(scope) || !valid_facts_product(place_.product))
      return std::unexpected(std::string("datos no válidos"));
    std::lock_guard guard(lock_);
    const Where w = where();
    Key installs;
    const std::wstring path = w.products + L"\\" + kInstallations;
    const LSTATUS opened =
        RegOpenKeyExW(w.root, path.c_str(), 0, KEY_SET_VALUE | READ_CONTROL | KEY_WOW64_64KEY, &installs.h);
    if (opened == ERROR_FILE_NOT_FOUND) return {};
    if (opened != ERROR_SUCCESS) return failure(opened);
    if (w.machine && !only_administrators_change(installs.h)) return refused();
    const LSTATUS gone = RegDeleteValueW(installs.h, wide_string(scope).c_str());
    if (gone != ERROR_SUCCESS && gone != ERROR_FILE_NOT_FOUND) return failure(gone);
    RegFlushKey(installs.h);
    return {};
  }

  std::expected<FactsHold, std::string> hold(std::string_view scope, HoldUse use, bool wait) override {
    if (!valid_facts_scope(scope) || !valid_facts_product(place_.product))
      return std::unexpected(std::string("datos no válidos"));
    return take_mutexes(place_.product, scope, use, wait);
  }

 private:
  static constexpr const wchar_t* kInstallations = L"Installations";

  struct Where {
    HKEY root;
    std::wstring products;  // the product's key
    bool machine;
  };

  Where where() const {
    const bool machine = process_is_elevated();
    return {machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
            wide_string((machine ? "SOFTWARE\\" : "Software\\") + place_.product), machine};
  }

  static std::unexpected<std::string> refused() {
    return std::unexpected(std::string("la clave de los datos protegidos la pueden cambiar otras cuentas"));
  }

  // The installations' key, made when missing: in the machine's hive with the administrators'
  // list, each level of it.
  std::expected<std::unique_ptr<Key>, std::string> open_for_writing() const {
    const Where w = where();
    MachineKeyList list;
    if (w.machine && !list.ok) return failure(static_cast<LSTATUS>(GetLastError()));
    SECURITY_ATTRIBUTES* sa = w.machine ? &list.sa : nullptr;
    Key product;
    if (const LSTATUS made = RegCreateKeyExW(w.root, w.products.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_CREATE_SUB_KEY | KEY_WOW64_64KEY, sa, &product.h, nullptr);
        made != ERROR_SUCCESS)
      return failure(made);
    auto installs = std::make_unique<Key>();
    if (const LSTATUS made = RegCreateKeyExW(product.h, kInstallations, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_QUERY_VALUE | KEY_SET_VALUE | READ_CONTROL | KEY_WOW64_64KEY, sa,
                                             &installs->h, nullptr);
        made != ERROR_SUCCESS)
      return failure(made);
    if (w.machine && !only_administrators_change(installs->h)) return refused();
    return installs;
  }

  static std::expected<Facts, std::string> read_value(HKEY key, std::string_view scope) {
    const std::wstring name = wide_string(scope);
    DWORD size = 0;
    LSTATUS got = RegGetValueW(key, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size);
    if (got == ERROR_FILE_NOT_FOUND) return Facts{};
    if (got != ERROR_SUCCESS) return failure(got);
    if (size > (1u << 17)) return std::unexpected(std::string("los datos protegidos son demasiado grandes"));
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    got = RegGetValueW(key, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, buf.data(), &bytes);
    if (got != ERROR_SUCCESS) return failure(got);
    const std::string text = from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(buf.data())));
    auto facts = facts_of_text(text);
    if (!facts) return std::unexpected(std::string("los datos protegidos no se pueden leer"));
    return *facts;
  }

  FactsPlace place_;
  mutable std::mutex lock_;
};

}  // namespace

std::unique_ptr<AdminFacts> open_admin_facts(FactsPlace place) { return std::make_unique<RegistryFacts>(std::move(place)); }

std::string folder_identity(const std::filesystem::path& folder) {
  std::wstring text = absolute_location(folder).wstring();
  // Windows tells names apart without their letter case; the system's own upper-casing folds them.
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace norvane
