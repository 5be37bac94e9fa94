// Facts on Windows: an elevated process keeps them under the machine's hive, in a key only
// Administrators and SYSTEM may change, and never reads the user's hive, where an unelevated
// process keeps its own.
#include "norvane-core/files/adminfacts.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>

#include "norvane-core/process/processes.h"
#include "norvane-core/text/json.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

struct Elevation final : ProcessSystem {
  bool elevated = false;
  bool is_elevated() override { return elevated; }
};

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

}  // namespace TVN_TEST_NS
}  // namespace norvane
