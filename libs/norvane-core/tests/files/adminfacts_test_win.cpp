// Facts on Windows: an elevated process keeps them under the machine's hive, in a key only
// Administrators and SYSTEM may change, and never reads the user's hive, where an unelevated
// process keeps its own.
#include "norvane-core/files/adminfacts.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "norvane-core/process/processes.h"
#include "norvane-core/text/json.h"
#include "norvane-core/text/widetext_win.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

struct Elevation final : ProcessSystem {
  bool elevated = false;
  std::optional<bool> apart;  // the system's answer unless a test says
  bool is_elevated() override { return elevated; }
  bool separates_accounts() override { return apart ? *apart : ProcessSystem::separates_accounts(); }
};

// The accounts an object's list allows, as SDDL names them, and whether the list is protected.
struct ObjectList {
  std::vector<std::string> allowed;
  bool is_protected = false;
};
ObjectList list_of(HANDLE object) {
  ObjectList out;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) !=
      ERROR_SUCCESS)
    return out;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(sd, &control, &revision)) out.is_protected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) continue;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(const_cast<DWORD*>(&ace->SidStart), &text)) continue;
    out.allowed.push_back(from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(text))));
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

class AdminFactsOnWindows : public ::testing::Test {
 protected:
  void SetUp() override { set_process_system_for_tests(&elevation_); }
  void TearDown() override {
    set_process_system_for_tests(nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, key(false).c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key(true).c_str());
  }
  std::wstring key(bool machine) const {
    return std::wstring(machine ? L"SOFTWARE\\" : L"Software\\") + std::wstring(product_.begin(), product_.end());
  }
  // The text kept for `scope` under one hive, or nothing.
  std::optional<std::string> kept(bool machine, const char* scope) const {
    wchar_t buf[2048] = {};
    DWORD size = sizeof buf;
    const std::wstring path = key(machine) + L"\\Installations";
    const std::wstring name(scope, scope + std::strlen(scope));
    if (RegGetValueW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, path.c_str(), name.c_str(),
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buf, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return std::string(buf, buf + wcslen(buf));
  }
  std::unique_ptr<AdminFacts> open() const { return open_admin_facts({product_, ""}); }

  std::string product_ = "NorvaneTests " + random_u64();
  Elevation elevation_;
};

TEST_F(AdminFactsOnWindows, EachRunKeepsItsFactsInItsOwnHive) {
  elevation_.elevated = false;
  ASSERT_TRUE(open()->write("abc", {{"huella", "user"}}));
  EXPECT_EQ(kept(false, "abc"), R"({"huella":"user"})");
  EXPECT_FALSE(kept(true, "abc"));
  elevation_.elevated = true;
  EXPECT_EQ(open()->read("abc"), Facts{}) << "an elevated run never reads the user's hive";
  ASSERT_TRUE(open()->write("abc", {{"huella", "admin"}}));
  EXPECT_EQ(kept(true, "abc"), R"({"huella":"admin"})");
  EXPECT_EQ(open()->read("abc"), (Facts{{"huella", "admin"}}));
  elevation_.elevated = false;
  EXPECT_EQ(open()->read("abc"), (Facts{{"huella", "user"}}));
  ASSERT_TRUE(open()->remove("abc"));
  EXPECT_FALSE(kept(false, "abc"));
  EXPECT_TRUE(kept(true, "abc"));
}

// The machine's key is made with a list of its own: Administrators and SYSTEM may change it, users
// may only read. A key whose list lets users change it is not trusted.
TEST_F(AdminFactsOnWindows, TheMachinesKeyIsChangedByAdministratorsAlone) {
  elevation_.elevated = true;
  ASSERT_TRUE(open()->write("abc", {{"huella", "admin"}}));
  HKEY h = nullptr;
  const std::wstring path = key(true) + L"\\Installations";
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, READ_CONTROL | WRITE_DAC | KEY_WOW64_64KEY, &h), ERROR_SUCCESS);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetSecurityInfo(h, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
            ERROR_SUCCESS);
  BYTE users[SECURITY_MAX_SID_SIZE];
  DWORD users_size = sizeof users;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &users_size));
  bool users_read = false;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &raw));
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || !EqualSid(const_cast<DWORD*>(&ace->SidStart), users)) continue;
    users_read = true;
    EXPECT_EQ(ace->Mask & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | WRITE_DAC | WRITE_OWNER | DELETE), 0u);
  }
  EXPECT_TRUE(users_read);
  // Users given the right to change it: the facts there are not trusted.
  EXPLICIT_ACCESS_W open_to_users{};
  open_to_users.grfAccessPermissions = KEY_ALL_ACCESS;
  open_to_users.grfAccessMode = GRANT_ACCESS;
  open_to_users.grfInheritance = NO_INHERITANCE;
  open_to_users.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  open_to_users.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
  open_to_users.Trustee.ptstrName = reinterpret_cast<LPWSTR>(users);
  PACL wider = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &open_to_users, dacl, &wider), ERROR_SUCCESS);
  LocalFree(sd);
  ASSERT_EQ(SetSecurityInfo(h, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, wider, nullptr), ERROR_SUCCESS);
  LocalFree(wider);
  RegCloseKey(h);
  EXPECT_FALSE(open()->read("abc"));
  EXPECT_FALSE(open()->write("abc", {{"huella", "planted"}}));
}

// Unelevated, a hold is a mutex of the session's namespace named after the product, the use and the
// scope, whose protected list allows SYSTEM, Administrators and the running user alone; it goes
// when the hold does.
TEST_F(AdminFactsOnWindows, AnUnelevatedHoldIsAMutexOfTheSessionWithAListOfItsOwn) {
  elevation_.elevated = false;
  auto h = open()->hold("abc", HoldUse::Program, false);
  ASSERT_TRUE(h && h->held()) << (h ? "" : h.error());
  const std::wstring name = L"Local\\" + std::wstring(product_.begin(), product_.end()) + L"-programa-abc";
  HANDLE m = OpenMutexW(READ_CONTROL | SYNCHRONIZE, FALSE, name.c_str());
  ASSERT_NE(m, nullptr) << GetLastError();
  const ObjectList list = list_of(m);
  EXPECT_TRUE(list.is_protected);
  ASSERT_EQ(list.allowed.size(), 3u);
  EXPECT_EQ(list.allowed[0], "S-1-5-18");
  EXPECT_EQ(list.allowed[1], "S-1-5-32-544");
  EXPECT_TRUE(list.allowed[2].starts_with("S-1-5-")) << list.allowed[2];
  CloseHandle(m);
  h->release();
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()), nullptr) << "the mutex went with the hold";
}

// Elevated above the other accounts, the hold is taken in the administrators' private namespace,
// which no other account may make or open, and the program's hold also in the session's one.
TEST_F(AdminFactsOnWindows, AnElevatedHoldTakesTheAdministratorsNamespace) {
  const bool system_apart = ProcessSystem().separates_accounts();
  elevation_.elevated = true;
  elevation_.apart = true;
  auto h = open()->hold("abc", HoldUse::Program, false);
  if (!h && !system_apart) GTEST_SKIP() << "this system keeps no private namespaces: " << h.error();
  ASSERT_TRUE(h && h->held()) << (h ? "" : h.error());
  const std::wstring local = L"Local\\" + std::wstring(product_.begin(), product_.end()) + L"-programa-abc";
  HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, local.c_str());
  EXPECT_NE(m, nullptr) << "an unelevated start of this session finds it";
  if (m) CloseHandle(m);
  bool elsewhere = true;
  std::thread other([&] {
    auto again = open()->hold("abc", HoldUse::Program, false);
    elsewhere = again && again->held();
  });
  other.join();
  EXPECT_FALSE(elsewhere);
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
