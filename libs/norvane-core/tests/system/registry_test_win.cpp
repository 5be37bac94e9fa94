// The test programs' own registry tree on Windows: what a test writes never reaches the machine's
// roots, where test programs running side by side would meet.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "norvane-core/process/processes.h"
#include "norvane-core/system/registry.h"

namespace norvane {
namespace TVN_TEST_NS {

bool real_key_exists(HKEY root, const std::wstring& path) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

TEST(PrivateRegistryTree, WritesStayInTheProgramsOwnTree) {
  const std::string key = "SOFTWARE\\TervaluneTreeProbe";
  ASSERT_TRUE(reg_set_value("HKLM", key, "v", RegDword{7}));
  EXPECT_EQ(reg_get_value("HKLM", key, "v"), RegValue(RegDword{7}));
  const std::wstring own = L"Software\\TervaluneTests\\" + std::to_wstring(current_process_id());
  EXPECT_FALSE(real_key_exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TervaluneTreeProbe"));
  EXPECT_TRUE(real_key_exists(HKEY_CURRENT_USER, own + L"\\HKLM\\SOFTWARE\\TervaluneTreeProbe"));
  reg_delete_key_tree("HKLM", key);
  EXPECT_FALSE(real_key_exists(HKEY_CURRENT_USER, own + L"\\HKLM\\SOFTWARE\\TervaluneTreeProbe"));
}

}  // namespace
}  // namespace norvane
