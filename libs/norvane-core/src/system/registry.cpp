// What the registry layer does the same on every target: root names, error texts, and the
// conversions between raw data, RegValue and the JSON forms.
#include "norvane-core/system/registry.h"

#include <array>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace {

// Translates registry data between raw little-endian bytes with a type number, RegValue and JSON,
// and keeps the denials that make registry calls fail in tests. A write goes from RegValue through
// reg_value_type and reg_value_to_raw to reg_set_raw_value, and reg_value_from_raw turns stored
// bytes back. The JSON forms carry no type, so the way back needs the type number beside the
// value. Root denials are atomic flags read without a lock, while denied key paths sit in a list
// behind a mutex.
std::array<std::atomic<bool>, 4> g_denied{};
std::mutex g_denied_keys_lock;
std::vector<std::pair<RegRoot, std::string>> g_denied_keys;  // key paths in lower case, no edge separators

// Gives a path the form stored in g_denied_keys, so both sides of a comparison must pass through
// here: "\Software\Foo\" becomes "software\foo". Doubled separators inside the path stay.
std::string key_form(std::string_view subkey) {
  std::string k = ascii_lower(subkey);
  while (!k.empty() && k.back() == '\\') k.pop_back();
  while (!k.empty() && k.front() == '\\') k.erase(0, 1);
  return k;
}

// Joins byte pairs low byte first. An odd last byte is dropped: 41 00 42 gives the single unit
// 0x0041.
std::u16string utf16_units(const std::vector<std::uint8_t>& bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
  return units;
}

// UTF-8 text of UTF-16 units, unpaired surrogates replaced; an inner 0 unit stays a 0 byte.
std::string decode_units(std::u16string_view units) {
  std::u16string z(units);
  z += u'\0';  // from_wide drops one final 0 unit
  return from_wide(z);
}

// The 0 unit that to_wide adds is written too, so "A" becomes 41 00 00 00, terminated as registry
// strings are.
void append_utf16le(std::vector<std::uint8_t>& out, std::string_view text) {
  const std::u16string w = to_wide(text);  // ends with its 0 unit
  for (const char16_t u : w) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A JSON integer that is not negative, as its value (floats never count).
std::optional<std::uint64_t> non_negative_integer(const Json& v) {
  // The unsigned test comes first because a value above INT64_MAX would not survive the signed
  // read below.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::string fmt_registry_error(const RegError& error) {
  if (error.access_denied) return "acceso denegado";
  return "error " + format_int(error.code);
}

// The match is exact and case-sensitive. Any name but the three tested here, "HKLM" included,
// means LocalMachine.
RegRoot reg_root_of(std::string_view name) {
  if (name == "HKCU") return RegRoot::CurrentUser;
  if (name == "HKCR") return RegRoot::ClassesRoot;
  if (name == "HKU") return RegRoot::Users;
  return RegRoot::LocalMachine;
}

std::string_view reg_root_name(RegRoot root) {
  switch (root) {
    case RegRoot::CurrentUser: return "HKCU";
    case RegRoot::ClassesRoot: return "HKCR";
    case RegRoot::Users: return "HKU";
    case RegRoot::LocalMachine: break;
  }
  return "HKLM";
}

// Just the first four characters of the root count, and a shorter name such as "HKU" passes whole.
// A denied root reads as a missing key.
bool reg_key_exists(std::string_view root, std::string_view subkey) {
  return reg_open_key(root.substr(0, 4), subkey, RegAccess::Read).has_value();
}

std::expected<void, RegError> reg_set_value(std::string_view root, std::string_view subkey, std::string_view name,
                                            const RegValue& value) {
  return reg_set_raw_value(root, subkey, name, reg_value_type(value), reg_value_to_raw(value));
}

// Does nothing when the key is missing or denied. Opening with SetValue is what applies the write
// denials.
void reg_delete_value(std::string_view root, std::string_view subkey, std::string_view name) {
  if (auto key = reg_open_key(root, subkey, RegAccess::SetValue)) key->delete_value(name);
}

// Denies reads and writes alike. The root's enum value is the array index, so RegRoot must stay
// within 0 to 3.
void reg_deny_root_for_tests(std::string_view root, bool deny) {
  g_denied[static_cast<size_t>(reg_root_of(root))] = deny;
}

bool reg_root_denied(RegRoot root) { return g_denied[static_cast<size_t>(root)]; }

void reg_deny_key_for_tests(std::string_view root, std::string_view subkey, bool deny) {
  std::lock_guard g(g_denied_keys_lock);
  const std::pair<RegRoot, std::string> entry{reg_root_of(root), key_form(subkey)};
  // Erasing first keeps each entry in the list at most once, so one call with deny false lifts a
  // denial that was set twice.
  std::erase(g_denied_keys, entry);
  if (deny) g_denied_keys.push_back(entry);
}

void reg_clear_denied_keys_for_tests() {
  std::lock_guard g(g_denied_keys_lock);
  g_denied_keys.clear();
}

// Tells whether the root is denied, or the key itself or a key above it is in the list.
bool reg_write_denied(RegRoot root, std::string_view subkey) {
  if (reg_root_denied(root)) return true;
  std::lock_guard g(g_denied_keys_lock);
  if (g_denied_keys.empty()) return false;
  const std::string k = key_form(subkey);
  for (const auto& [r, denied] : g_denied_keys) {
    if (r != root) continue;
    // The separator test keeps siblings apart: a denied "software\foo" covers "software\foo\bar"
    // but not "software\foobar". A denied empty path matches just the root key itself.
    if (k == denied || (k.size() > denied.size() && k.starts_with(denied) && k[denied.size()] == '\\')) return true;
  }
  return false;
}

// The source is left with a null handle, so its destructor has nothing to close and the handle
// keeps one owner.
RegKey::RegKey(RegKey&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), root_(other.root_), path_(std::move(other.path_)) {}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  // Without this test a self-move would close the key's own handle. For another source, the handle
  // held so far is closed before it is overwritten.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    root_ = other.root_;
    path_ = std::move(other.path_);
  }
  return *this;
}

RegKey::~RegKey() { close(); }

// Gives no value just for a number with too few bytes. Extra bytes after a number are ignored, and
// an unlisted type comes back as RegBinary without its type number.
std::optional<RegValue> reg_value_from_raw(std::uint32_t type, const std::vector<std::uint8_t>& bytes) {
  switch (type) {
    case kRegSz:
    case kRegExpandSz: {
      std::u16string units = utf16_units(bytes);
      // Stored text may lack its terminator or hold data after it, so the text ends at the first 0
      // unit if there is one.
      if (const size_t nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
      std::string text = decode_units(units);
      if (type == kRegSz) return RegSz{std::move(text)};
      return RegExpandSz{std::move(text)};
    }
    case kRegDword:
      if (bytes.size() < 4) return std::nullopt;
      // The bytes 78 56 34 12 give 0x12345678. The cast makes the expression unsigned, so a top
      // byte of 0x80 or more does not act as a sign.
      return RegDword{static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                                 (static_cast<std::uint32_t>(bytes[3]) << 24))};
    case kRegQword: {
      if (bytes.size() < 8) return std::nullopt;
      std::uint64_t v = 0;
      // Starts at the most significant byte, and each step moves the earlier ones up by 8 bits.
      for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[static_cast<size_t>(i)];
      return RegQword{v};
    }
    case kRegMultiSz: {
      const std::string all = decode_units(utf16_units(bytes));
      RegMultiSz out;
      size_t start = 0;
      // For "a", 0, "b", 0, 0 the items are "a" and "b": the empty piece between the last zeros is
      // skipped. A last item without a terminator still counts, and empty strings inside a list
      // are lost.
      while (start <= all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) out.items.push_back(all.substr(start, end - start));
        start = end + 1;
      }
      return out;
    }
    default:
      return RegBinary{bytes};
  }
}

std::vector<std::uint8_t> reg_value_to_raw(const RegValue& value) {
  std::vector<std::uint8_t> out;
  if (const auto* d = std::get_if<RegDword>(&value)) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(d->value >> (8 * i)));
  } else if (const auto* q = std::get_if<RegQword>(&value)) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(q->value >> (8 * i)));
  } else if (const auto* s = std::get_if<RegSz>(&value)) {
    append_utf16le(out, s->text);
  } else if (const auto* e = std::get_if<RegExpandSz>(&value)) {
    append_utf16le(out, e->text);
  } else if (const auto* m = std::get_if<RegMultiSz>(&value)) {
    for (const auto& item : m->items) append_utf16le(out, item);
    // One more 0 unit closes the list: {"a"} becomes 61 00 00 00 00 00, and an empty list 00 00.
    out.push_back(0);
    out.push_back(0);
  } else {
    out = std::get<RegBinary>(value).bytes;
  }
  return out;
}

std::uint32_t reg_value_type(const RegValue& value) {
  // index() picks the entry, so this order must match the order of the alternatives in RegValue.
  static constexpr std::uint32_t kTypes[] = {kRegDword, kRegQword, kRegSz, kRegExpandSz, kRegMultiSz, kRegBinary};
  return kTypes[value.index()];
}

// Both string types become plain text, and a list or binary data an array, so the caller must keep
// the type number to restore the value.
Json reg_value_to_json(const RegValue& value) {
  if (const auto* d = std::get_if<RegDword>(&value)) return d->value;
  if (const auto* q = std::get_if<RegQword>(&value)) return q->value;
  if (const auto* s = std::get_if<RegSz>(&value)) return s->text;
  if (const auto* e = std::get_if<RegExpandSz>(&value)) return e->text;
  Json arr = Json::array();
  if (const auto* m = std::get_if<RegMultiSz>(&value)) {
    for (const auto& item : m->items) arr.push_back(item);
  } else {
    for (const std::uint8_t b : std::get<RegBinary>(value).bytes) arr.push_back(b);
  }
  return arr;
}

std::optional<RegValue> reg_value_from_json(const Json& value, std::uint32_t type) {
  switch (type) {
    case kRegSz:
      if (!value.is_string()) return std::nullopt;
      return RegSz{value.get<std::string>()};
    case kRegExpandSz:
      if (!value.is_string()) return std::nullopt;
      return RegExpandSz{value.get<std::string>()};
    case kRegBinary: {
      RegBinary out;
      if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        // Pairs are taken at fixed positions and one with a non-hex character is skipped:
        // "0aZZff1" gives 0a ff, the odd last digit being ignored.
        for (size_t i = 0; i + 1 < s.size(); i += 2) {
          const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
          if (hi >= 0 && lo >= 0) out.bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        return out;
      }
      if (value.is_array()) {
        for (const auto& e : value) {
          // Keeps the low byte, so 258 becomes 2. Negative numbers, floats and other elements are
          // skipped.
          if (auto n = non_negative_integer(e)) out.bytes.push_back(static_cast<std::uint8_t>(*n & 0xFF));
        }
        return out;
      }
      return std::nullopt;
    }
    case kRegDword:
      // is_number_integer is also true for unsigned numbers, hence the second test. A negative
      // number wraps, -1 becoming 0xFFFFFFFF.
      if (value.is_number_integer() && !value.is_number_unsigned())
        return RegDword{static_cast<std::uint32_t>(value.get<std::int64_t>())};
      // Up to INT64_MAX the low 32 bits are kept, so 4294967297 becomes 1. Larger numbers are
      // refused.
      if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return RegDword{static_cast<std::uint32_t>(value.get<std::uint64_t>())};
      return std::nullopt;
    case kRegMultiSz: {
      if (!value.is_array()) return std::nullopt;
      RegMultiSz out;
      for (const auto& e : value) {
        if (e.is_string()) out.items.push_back(e.get<std::string>());
      }
      return out;
    }
    case kRegQword:
      if (value.is_number_unsigned()) return RegQword{value.get<std::uint64_t>()};
      if (value.is_number_integer()) return RegQword{static_cast<std::uint64_t>(value.get<std::int64_t>())};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Takes [value, type]. A type that is absent or not a non-negative integer means DWORD, so [5]
// gives RegDword 5.
std::optional<RegValue> reg_value_from_json_pair(const Json& pair) {
  if (!pair.is_array() || pair.empty()) return std::nullopt;
  std::uint32_t type = kRegDword;
  if (pair.size() >= 2) {
    if (auto n = non_negative_integer(pair[1])) type = static_cast<std::uint32_t>(*n);
  }
  return reg_value_from_json(pair[0], type);
}

}  // namespace norvane
