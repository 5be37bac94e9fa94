// The Windows registry: every key opened in the 64-bit view, names passed as UTF-16.
#include <windows.h>

#include <array>
#include <mutex>
#include <string>

#include "norvane-core/system/registry.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace {

// Carries out the registry calls through the Win32 API. A call maps the root name, checks the
// denials and gets its root from root_handle, which is a real root or, in tests, a key in a
// private tree. open_raw serves the calls that need an existing key, while the creating ones use
// RegCreateKeyExW directly. Handles needed for one call live in an OpenKey, and those given to
// callers in a RegKey. Text crosses through wide and narrow, which rely on wchar_t having 16 bits
// on Windows; wide drops the 0 unit that to_wide adds.
std::wstring wide(std::string_view text) {
  const std::u16string w = to_wide(text);
  return std::wstring(reinterpret_cast<const wchar_t*>(w.data()), w.size() - 1);
}

// The test programs' private tree: each root is a key below it, opened once.
struct PrivateTree {
  // Guards base and roots, which root_handle fills on demand and reg_use_private_tree_for_tests
  // resets.
  std::mutex lock;
  std::wstring base;  // below HKEY_CURRENT_USER; empty: the real roots
  // Indexed by the RegRoot value; null means not opened yet.
  std::array<HKEY, 4> roots{};
};

PrivateTree& private_tree() {
  static PrivateTree t;
  return t;
}

HKEY real_root(RegRoot root) {
  switch (root) {
    case RegRoot::CurrentUser: return HKEY_CURRENT_USER;
    case RegRoot::ClassesRoot: return HKEY_CLASSES_ROOT;
    case RegRoot::Users: return HKEY_USERS;
    case RegRoot::LocalMachine: break;
  }
  return HKEY_LOCAL_MACHINE;
}

// With base "T", HKLM becomes the key T\HKLM below HKEY_CURRENT_USER. The handle is cached and
// shared, so callers must not close it.
HKEY root_handle(RegRoot root) {
  PrivateTree& t = private_tree();
  std::lock_guard g(t.lock);
  if (t.base.empty()) return real_root(root);
  HKEY& h = t.roots[static_cast<size_t>(root)];
  if (!h) {
    const std::wstring path = t.base + L"\\" + wide(reg_root_name(root));
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &h, nullptr) != ERROR_SUCCESS)
      h = nullptr;
  }
  // A tree that cannot be made refuses everything (no handle) rather than reach the real roots.
  return h;
}

std::string narrow(const wchar_t* text, size_t len) {
  return from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(text), len));
}

struct OpenKey {
  HKEY h = nullptr;
  ~OpenKey() {
    if (h) RegCloseKey(h);
  }
};

// Rights other than exactly KEY_READ count as writing and are checked against the denied keys too.
// The caller owns the handle in out on success.
LSTATUS open_raw(std::string_view root, std::string_view subkey, REGSAM rights, HKEY& out) {
  const RegRoot r = reg_root_of(root);
  if (reg_root_denied(r) || (rights != KEY_READ && reg_write_denied(r, subkey))) return ERROR_ACCESS_DENIED;
  return RegOpenKeyExW(root_handle(r), wide(subkey).c_str(), 0, rights | KEY_WOW64_64KEY, &out);
}

RegError error_of(LSTATUS status) { return RegError{status == ERROR_ACCESS_DENIED, static_cast<long>(status)}; }

}  // namespace

void RegKey::close() {
  if (handle_) RegCloseKey(static_cast<HKEY>(handle_));
  // Cleared so that a second close, or the destructor after one, does not close the handle again.
  handle_ = nullptr;
}

void RegKey::delete_value(std::string_view name) {
  if (handle_) RegDeleteValueW(static_cast<HKEY>(handle_), wide(name).c_str());
}

std::expected<RegKey, long> reg_open_key(std::string_view root, std::string_view subkey, RegAccess access) {
  HKEY h = nullptr;
  // KEY_SET_VALUE alone lets the caller change values through this key but not read them.
  const LSTATUS st = open_raw(root, subkey, access == RegAccess::Read ? KEY_READ : KEY_SET_VALUE, h);
  if (st != ERROR_SUCCESS) return std::unexpected(static_cast<long>(st));
  RegKey key;
  key.handle_ = h;
  key.root_ = reg_root_of(root);
  key.path_ = std::string(subkey);
  return key;
}

std::expected<RegKey, long> reg_create_key(std::string_view root, std::string_view subkey) {
  const RegRoot r = reg_root_of(root);
  if (reg_write_denied(r, subkey)) return std::unexpected(static_cast<long>(ERROR_ACCESS_DENIED));
  HKEY h = nullptr;
  // Opens the key if it exists, and otherwise creates it with the missing keys above it.
  const LSTATUS st = RegCreateKeyExW(root_handle(r), wide(subkey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &h, nullptr);
  if (st != ERROR_SUCCESS) return std::unexpected(static_cast<long>(st));
  RegKey key;
  key.handle_ = h;
  key.root_ = r;
  key.path_ = std::string(subkey);
  return key;
}

std::optional<RegValue> reg_get_value(std::string_view root, std::string_view subkey, std::string_view name) {
  OpenKey key;
  if (open_raw(root, subkey, KEY_READ, key.h) != ERROR_SUCCESS) return std::nullopt;
  const std::wstring wname = wide(name);
  DWORD type = 0, size = 0;
  // The call without a buffer just asks for the size.
  if (RegQueryValueExW(key.h, wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  // The value may change between the two calls, so there are 4 spare bytes: a reported size of 10
  // gives a buffer of 14. If it grew beyond that, the second call fails and no value is returned.
  std::vector<std::uint8_t> data(static_cast<size_t>(size) + 4, 0);
  DWORD got = static_cast<DWORD>(data.size());
  if (RegQueryValueExW(key.h, wname.c_str(), nullptr, &type, data.data(), &got) != ERROR_SUCCESS) return std::nullopt;
  // got now holds the bytes really written, so the spare zeros do not become part of the value.
  data.resize(got);
  return reg_value_from_raw(type, data);
}

std::expected<void, RegError> reg_set_raw_value(std::string_view root, std::string_view subkey,
                                                std::string_view name, std::uint32_t type,
                                                const std::vector<std::uint8_t>& bytes) {
  const RegRoot r = reg_root_of(root);
  if (reg_write_denied(r, subkey)) return std::unexpected(RegError{true, ERROR_ACCESS_DENIED});
  OpenKey key;
  const LSTATUS created = RegCreateKeyExW(root_handle(r), wide(subkey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key.h, nullptr);
  if (created != ERROR_SUCCESS) return std::unexpected(error_of(created));
  const LSTATUS set = RegSetValueExW(key.h, wide(name).c_str(), 0, type, bytes.empty() ? nullptr : bytes.data(),
                                     static_cast<DWORD>(bytes.size()));
  if (set != ERROR_SUCCESS) return std::unexpected(error_of(set));
  return {};
}

void reg_delete_key_tree(std::string_view root, std::string_view subkey) {
  const RegRoot r = reg_root_of(root);
  // An empty path names the root itself, and its contents must not be deleted.
  if (reg_root_denied(r) || subkey.empty()) return;
  OpenKey key;
  if (open_raw(root, subkey, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE, key.h) ==
      ERROR_SUCCESS) {
    // With a null subkey this removes everything below the opened key, but the key stays.
    // RegDeleteKeyExW at the end removes it, which works just for a key without subkeys.
    RegDeleteTreeW(key.h, nullptr);
    RegCloseKey(key.h);
    // Keeps the OpenKey destructor from closing the handle a second time. It was closed early
    // because Windows keeps a deleted key until its last handle is closed.
    key.h = nullptr;
  }
  RegDeleteKeyExW(root_handle(r), wide(subkey).c_str(), KEY_WOW64_64KEY, 0);
}

std::vector<std::pair<std::string, RegValue>> reg_enum_values(std::string_view root, std::string_view subkey) {
  std::vector<std::pair<std::string, RegValue>> out;
  OpenKey key;
  if (open_raw(root, subkey, KEY_READ, key.h) != ERROR_SUCCESS) return out;
  // Value names can have 16383 characters, and one more is needed for the terminator.
  std::vector<wchar_t> name(16384);
  for (DWORD i = 0;; ++i) {
    DWORD name_len = static_cast<DWORD>(name.size()), type = 0, size = 0;
    // Gets the data size for this index. A failure ends the loop, which is how the end of the list
    // shows.
    if (RegEnumValueW(key.h, i, name.data(), &name_len, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<std::uint8_t> data(static_cast<size_t>(size) + 4, 0);
    DWORD got = static_cast<DWORD>(data.size());
    // The first call replaced name_len with the name's length. Without the full size here, the
    // second would find no room for the terminator and fail.
    name_len = static_cast<DWORD>(name.size());
    if (RegEnumValueW(key.h, i, name.data(), &name_len, nullptr, &type, data.data(), &got) != ERROR_SUCCESS)
      continue;
    data.resize(got);
    if (auto v = reg_value_from_raw(type, data)) out.emplace_back(narrow(name.data(), name_len), std::move(*v));
  }
  return out;
}

std::vector<std::string> reg_enum_subkeys(std::string_view root, std::string_view subkey) {
  std::vector<std::string> out;
  OpenKey key;
  if (open_raw(root, subkey, KEY_READ, key.h) != ERROR_SUCCESS) return out;
  wchar_t name[512];
  for (DWORD i = 0;; ++i) {
    // Set again in each round because the call overwrites it with the length of the name found.
    DWORD len = 512;
    if (RegEnumKeyExW(key.h, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.push_back(narrow(name, len));
  }
  return out;
}

// Switches the tests to a new tree, or back to the real roots when base is empty. No other thread
// may be using the registry meanwhile, since root_handle hands out handles that are closed here.
void reg_use_private_tree_for_tests(std::string_view base) {
  PrivateTree& t = private_tree();
  std::lock_guard g(t.lock);
  for (HKEY& h : t.roots) {
    if (h) RegCloseKey(h);
    h = nullptr;
  }
  if (!t.base.empty()) {
    // Removes the previous tree, contents first and then its base key, after the cached handles
    // into it were closed.
    RegDeleteTreeW(HKEY_CURRENT_USER, t.base.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, t.base.c_str());
  }
  // The cached handles are null by now, so each root is created below the new base when first
  // used.
  t.base = wide(base);
}

}  // namespace norvane
