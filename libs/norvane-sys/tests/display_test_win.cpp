// The DirectX adapter map read from the registry for real (under Wine): adapters written as the
// driver writes them, then read back by LUID.
#include <windows.h>

#include <gtest/gtest.h>

#include "norvane-sys/display.h"

namespace norvane {
namespace TVN_TEST_NS {

// Creates adapter keys for one test and removes them again on destruction. The names are recorded
// in made as they are created, and root has to stay open until the last of them is deleted.
struct TestAdapters {
  HKEY root = nullptr;
  std::vector<std::wstring> made;
  TestAdapters() { RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\DirectX", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr); }
  ~TestAdapters() {
    for (const auto& k : made) RegDeleteKeyW(root, k.c_str());
    if (root) RegCloseKey(root);
  }
  void add(const std::wstring& name, const void* luid, DWORD luid_size, DWORD desc_type, const std::wstring& desc) {
    HKEY k = nullptr;
    // ASSERT_EQ returns from add alone, so after a failure the name is not recorded and the test
    // body carries on.
    ASSERT_EQ(RegCreateKeyExW(root, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    made.push_back(name);
    // The value type is fixed but the size is the caller's, which allows a 4-byte value labelled
    // as REG_QWORD.
    RegSetValueExW(k, L"AdapterLuid", 0, REG_QWORD, static_cast<const BYTE*>(luid), luid_size);
    // The byte count includes the terminating zero, as registry strings expect: nine characters
    // are written as (9 + 1) * 2 = 20 bytes.
    RegSetValueExW(k, L"Description", 0, desc_type, reinterpret_cast<const BYTE*>(desc.c_str()),
                   static_cast<DWORD>((desc.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
  }
};

TEST(DirectxAdapters, ByLuidFromTheRegistry) {
  TestAdapters reg;
  ASSERT_TRUE(reg.root);
  const std::uint64_t wide = (1ull << 32) | 0x2A3F;
  const std::uint32_t narrow = 0x2B40;
  const std::uint64_t blank = 0x2C41, multi = 0x2D42;
  reg.add(L"{tervalune-test-1}", &wide, 8, REG_SZ, L"  NVIDIA GeForce RTX 4080 SUPER  ");
  // Only four bytes are stored, so the upper half of the identifier has to read back as zero.
  reg.add(L"{tervalune-test-2}", &narrow, 4, REG_SZ, L"AMD Radeon(TM) Graphics");
  // A description of spaces alone is empty once trimmed, so this adapter must be left out of the
  // map.
  reg.add(L"{tervalune-test-3}", &blank, 8, REG_SZ, L"   ");
  // The identifier is valid here; the value type of the description is what must exclude the
  // entry.
  reg.add(L"{tervalune-test-4}", &multi, 8, REG_MULTI_SZ, L"Intel Arc");
  const auto map = directx_adapters();
  EXPECT_EQ(map.at("0x00000001_0x00002a3f"), "NVIDIA GeForce RTX 4080 SUPER");
  EXPECT_EQ(map.at("0x00000000_0x00002b40"), "AMD Radeon(TM) Graphics");
  EXPECT_FALSE(map.contains("0x00000000_0x00002c41"));
  EXPECT_FALSE(map.contains("0x00000000_0x00002d42"));
}

}  // namespace
}  // namespace norvane
