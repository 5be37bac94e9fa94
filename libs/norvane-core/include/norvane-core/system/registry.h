// Registry values: roots named by short texts, every key in the 64-bit view, one typed RegValue
// per value, and the JSON forms in which the change history and state files keep values.
// Called by the optimisations, their revert, the checks and the inventory. On Windows the real
// registry; elsewhere a stand-in tree kept in the data folder. No handle is cached.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norvane-core/text/json.h"

namespace norvane {

// Registry type numbers.
inline constexpr std::uint32_t kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4,
                               kRegDwordBigEndian = 5, kRegMultiSz = 7, kRegQword = 11;
// System error numbers the registry layer reports.
inline constexpr long kRegErrorFileNotFound = 2, kRegErrorAccessDenied = 5;

struct RegDword {
  std::uint32_t value = 0;
  bool operator==(const RegDword&) const = default;
};
struct RegQword {
  std::uint64_t value = 0;
  bool operator==(const RegQword&) const = default;
};
struct RegSz {
  std::string text;
  bool operator==(const RegSz&) const = default;
};
struct RegExpandSz {
  std::string text;  // kept unexpanded
  bool operator==(const RegExpandSz&) const = default;
};
struct RegMultiSz {
  std::vector<std::string> items;
  bool operator==(const RegMultiSz&) const = default;
};
// REG_BINARY, and every type without a variant of its own when reading.
struct RegBinary {
  std::vector<std::uint8_t> bytes;
  bool operator==(const RegBinary&) const = default;
};
using RegValue = std::variant<RegDword, RegQword, RegSz, RegExpandSz, RegMultiSz, RegBinary>;

// The failure of a write: access denied, or another system error with its number.
struct RegError {
  bool access_denied = false;
  long code = 0;
};
// "acceso denegado", or "error " and the number.
std::string fmt_registry_error(const RegError& error);

// Rights asked for when opening a key.
enum class RegAccess { Read, SetValue };

// Which root a name selects: "HKCU", "HKCR" and "HKU" exactly; every other text is HKLM.
enum class RegRoot { LocalMachine, CurrentUser, ClassesRoot, Users };
RegRoot reg_root_of(std::string_view name);
std::string_view reg_root_name(RegRoot root);

// An open key; closed when the object goes away.
class RegKey {
 public:
  RegKey() = default;
  RegKey(RegKey&& other) noexcept;
  RegKey& operator=(RegKey&& other) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey();
  void close();
  // Deletes one value of the key; no outcome is reported.
  void delete_value(std::string_view name);

 private:
  friend std::expected<RegKey, long> reg_open_key(std::string_view, std::string_view, RegAccess);
  friend std::expected<RegKey, long> reg_create_key(std::string_view, std::string_view);
  void* handle_ = nullptr;        // the system's key handle
  RegRoot root_ = RegRoot::LocalMachine;
  std::string path_;              // where the stand-in tree finds the key
};

std::expected<RegKey, long> reg_open_key(std::string_view root, std::string_view subkey, RegAccess access);
// Opens the key for writing values, creating it (and its parents) when missing.
std::expected<RegKey, long> reg_create_key(std::string_view root, std::string_view subkey);
// Whether the key opens for reading; the root is taken from the first four characters given.
bool reg_key_exists(std::string_view root, std::string_view subkey);
std::optional<RegValue> reg_get_value(std::string_view root, std::string_view subkey, std::string_view name);
// Creates the key when needed.
std::expected<void, RegError> reg_set_value(std::string_view root, std::string_view subkey, std::string_view name,
                                            const RegValue& value);
// Writes raw bytes under any type number (what another program may have stored).
std::expected<void, RegError> reg_set_raw_value(std::string_view root, std::string_view subkey,
                                                std::string_view name, std::uint32_t type,
                                                const std::vector<std::uint8_t>& bytes);
// Silent: a missing key, a missing value and a refusal all end quietly.
void reg_delete_value(std::string_view root, std::string_view subkey, std::string_view name);
// Deletes a key with everything below it; silent like reg_delete_value.
void reg_delete_key_tree(std::string_view root, std::string_view subkey);
std::vector<std::pair<std::string, RegValue>> reg_enum_values(std::string_view root, std::string_view subkey);
std::vector<std::string> reg_enum_subkeys(std::string_view root, std::string_view subkey);

// Conversions between raw data, RegValue and JSON.
std::optional<RegValue> reg_value_from_raw(std::uint32_t type, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> reg_value_to_raw(const RegValue& value);
std::uint32_t reg_value_type(const RegValue& value);
Json reg_value_to_json(const RegValue& value);
std::optional<RegValue> reg_value_from_json(const Json& value, std::uint32_t type);
std::optional<RegValue> reg_value_from_json_pair(const Json& pair);

// Test programs keep every root in a tree of their own below HKEY_CURRENT_USER\`base` (empty: the
// real roots again; the tree left is deleted), so programs running side by side never meet in the
// machine's registry. The Linux stand-in already lives in the data folder: nothing changes there.
void reg_use_private_tree_for_tests(std::string_view base);

// Tests make a root refuse every open and write with access denied.
void reg_deny_root_for_tests(std::string_view root, bool deny);
bool reg_root_denied(RegRoot root);
// Tests make one key (and every key below it) refuse writes with access denied; reads still
// work, as for a key an unelevated process may read but not change. `clear` forgets them all.
void reg_deny_key_for_tests(std::string_view root, std::string_view subkey, bool deny);
void reg_clear_denied_keys_for_tests();
// Whether a write below `subkey` is refused by one of the switches above.
bool reg_write_denied(RegRoot root, std::string_view subkey);

}  // namespace norvane
