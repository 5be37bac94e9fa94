// The registry stand-in for systems without a Windows registry: one tree per root with typed raw
// values, kept as "registro_local.json" in the data folder and rewritten after every change.
// Key and value names compare without regard to ASCII case, as the real registry does; values and
// subkeys enumerate in the order they were created.
#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace {

// Serves the registry calls from a JSON tree in memory that is written to this file. A call maps
// the root name, checks the denials, takes the StandIn lock, gets the current tree from tree() and
// walks it with find_key; a change ends in save(). Value data is stored as hex text beside its
// type number and decoded by reg_value_from_raw. A RegKey holds no node: its handle just marks it
// as open, and the key is found again by root and path when used.
constexpr const char* kTreeFile = "registro_local.json";

// A node: {"values": [[name, type, "hex"], …], "keys": {name: node, …}}.
struct StandIn {
  // Guards both members below. Node pointers from find_key point into roots, so they must not be
  // used after the lock is released.
  std::mutex lock;
  // Empty until the first load, so the first call of tree() finds a different path and reads the
  // file.
  fs::path loaded_from;
  Json roots = Json::object();
};

StandIn& standin() {
  static StandIn s;
  return s;
}

Json fresh_node() { return Json{{"values", Json::array()}, {"keys", Json::object()}}; }

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Reads what to_hex writes, two lower-case digits per byte: "1f" gives 31. Other characters are
// not checked for.
std::vector<std::uint8_t> from_hex(const std::string& text) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::vector<std::uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
  return out;
}

// The file can hold anything, so a node is tested here before other code indexes "values" and
// "keys" without looking.
bool valid_node(const Json& node) {
  return node.is_object() && node.contains("values") && node["values"].is_array() && node.contains("keys") &&
         node["keys"].is_object();
}

// The tree of the current data folder, loaded when the folder changed (tests move it).
Json& tree(StandIn& s) {
  static std::once_flag logged;
  std::call_once(logged, [] {
    log_line("Registro: este sistema no tiene registro de Windows; se usa el registro simulado de " +
             std::string(kTreeFile));
  });
  const fs::path path = data_dir() / kTreeFile;
  if (path != s.loaded_from) {
    // Set before reading, so a missing or unreadable file counts as loaded: the tree starts empty
    // and is not read again until the folder changes.
    s.loaded_from = path;
    auto doc = read_json_file(path);
    s.roots = doc && doc->is_object() ? std::move(*doc) : Json::object();
  }
  return s.roots;
}

// The folder may not exist before the first change, so it is made first. Errors are not reported
// to the caller, and the change stays in memory either way.
void save(StandIn& s) {
  std::error_code ec;
  fs::create_directories(s.loaded_from.parent_path(), ec);
  (void)save_json_atomic(s.loaded_from, s.roots);
}

// Empty parts are dropped, so "\a\\b\" gives "a" and "b". An empty path gives no parts, which
// find_key takes as the root node.
std::vector<std::string> split_path(std::string_view subkey) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= subkey.size()) {
    size_t end = subkey.find('\\', start);
    if (end == std::string_view::npos) end = subkey.size();
    if (end > start) parts.emplace_back(subkey.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Scans the keys because a JSON lookup would compare case exactly. A key whose node has the wrong
// shape counts as missing.
Json* child(Json& node, std::string_view name) {
  for (auto& [k, v] : node["keys"].items()) {
    if (iequals_ascii(k, name) && valid_node(v)) return &v;
  }
  return nullptr;
}

// The node of a key, or nullptr; with `create` missing keys are made on the way.
Json* find_key(Json& roots, RegRoot root, std::string_view subkey, bool create) {
  const std::string root_name(reg_root_name(root));
  // A root entry of the wrong shape is treated like a missing one, and replaced by an empty node
  // when creating.
  if (!roots.contains(root_name) || !valid_node(roots[root_name])) {
    if (!create) return nullptr;
    roots[root_name] = fresh_node();
  }
  Json* node = &roots[root_name];
  for (const auto& part : split_path(subkey)) {
    Json* next = child(*node, part);
    if (!next) {
      if (!create) return nullptr;
      (*node)["keys"][part] = fresh_node();
      // Points at the node stored in the tree, so that the next part is added there and not to a
      // copy.
      next = &(*node)["keys"][part];
    }
    node = next;
  }
  return node;
}

// Entries without exactly three elements are passed over, so callers may index [1] and [2], but
// must still check their types.
Json* find_value(Json& node, std::string_view name) {
  for (auto& entry : node["values"]) {
    if (entry.is_array() && entry.size() == 3 && entry[0].is_string() &&
        iequals_ascii(entry[0].get_ref<const std::string&>(), name))
      return &entry;
  }
  return nullptr;
}

// Asks less of an entry than find_value: a matching name is enough, so an incomplete entry can be
// removed too. Stops at the first match.
bool erase_value(Json& node, std::string_view name) {
  Json& values = node["values"];
  for (size_t i = 0; i < values.size(); ++i) {
    const Json& e = values[i];
    if (e.is_array() && !e.empty() && e[0].is_string() && iequals_ascii(e[0].get_ref<const std::string&>(), name)) {
      values.erase(i);
      return true;
    }
  }
  return false;
}

// Runs `read` on the node of an existing key under the lock; false when the key does not open.
template <class Read>
bool read_key(std::string_view root, std::string_view subkey, Read&& read) {
  const RegRoot r = reg_root_of(root);
  // Reading looks at the root denial alone, since denied key paths block writes.
  if (reg_root_denied(r)) return false;
  StandIn& s = standin();
  std::lock_guard lock(s.lock);
  Json* node = find_key(tree(s), r, subkey, false);
  if (!node) return false;
  // Runs with the lock held, and the mutex is not recursive, so the callback must not call a
  // registry function that takes it.
  read(*node);
  return true;
}

}  // namespace

void RegKey::close() { handle_ = nullptr; }

// The path is walked again because the key may have gone since it was opened. The file is
// rewritten just when a value was really removed.
void RegKey::delete_value(std::string_view name) {
  if (!handle_) return;
  StandIn& s = standin();
  std::lock_guard lock(s.lock);
  Json* node = find_key(tree(s), root_, path_, false);
  if (node && erase_value(*node, name)) save(s);
}

std::expected<RegKey, long> reg_open_key(std::string_view root, std::string_view subkey, RegAccess access) {
  const RegRoot r = reg_root_of(root);
  // Denials are tested before the lookup, so a missing key under a denied root reports access
  // denied, not file not found.
  if (reg_root_denied(r) || (access == RegAccess::SetValue && reg_write_denied(r, subkey)))
    return std::unexpected(kRegErrorAccessDenied);
  StandIn& s = standin();
  std::lock_guard lock(s.lock);
  if (!find_key(tree(s), r, subkey, false)) return std::unexpected(kRegErrorFileNotFound);
  RegKey key;
  // Any non-null pointer would do, as delete_value tests the handle but does not follow it.
  key.handle_ = &s;
  key.root_ = r;
  key.path_ = std::string(subkey);
  return key;
}

std::expected<RegKey, long> reg_create_key(std::string_view root, std::string_view subkey) {
  const RegRoot r = reg_root_of(root);
  if (reg_write_denied(r, subkey)) return std::unexpected(kRegErrorAccessDenied);
  StandIn& s = standin();
  std::lock_guard lock(s.lock);
  // Looks without creating first, so opening an existing key does not rewrite the file.
  if (!find_key(tree(s), r, subkey, false)) {
    find_key(tree(s), r, subkey, true);
    save(s);
  }
  RegKey key;
  key.handle_ = &s;
  key.root_ = r;
  key.path_ = std::string(subkey);
  return key;
}

// Empty when the key or value is missing, the root is denied, or the stored entry has the wrong
// types or too few bytes for its number.
std::optional<RegValue> reg_get_value(std::string_view root, std::string_view subkey, std::string_view name) {
  std::optional<RegValue> out;
  read_key(root, subkey, [&](Json& node) {
    const Json* v = find_value(node, name);
    if (v && (*v)[1].is_number_unsigned() && (*v)[2].is_string())
      out = reg_value_from_raw((*v)[1].get<std::uint32_t>(), from_hex((*v)[2].get<std::string>()));
  });
  return out;
}

std::expected<void, RegError> reg_set_raw_value(std::string_view root, std::string_view subkey,
                                                std::string_view name, std::uint32_t type,
                                                const std::vector<std::uint8_t>& bytes) {
  const RegRoot r = reg_root_of(root);
  if (reg_write_denied(r, subkey)) return std::unexpected(RegError{true, kRegErrorAccessDenied});
  StandIn& s = standin();
  std::lock_guard lock(s.lock);
  Json* node = find_key(tree(s), r, subkey, true);
  // An existing value keeps its place and the spelling of its name; just type and data change.
  // Missing keys on the path were made by the call above.
  if (Json* v = find_value(*node, name)) {
    (*v)[1] = type;
    (*v)[2] = to_hex(bytes);
  } else {
    (*node)["values"].push_back(Json::array({std::string(name), type, to_hex(bytes)}));
  }
  save(s);
  return {};
}

void reg_delete_key_tree(std::string_view root, std::string_view subkey) {
  const RegRoot r = reg_root_of(root);
  const auto parts = split_path(subkey);
  // A path without parts would mean the root itself, which is not deleted.
  if (reg_root_denied(r) || parts.empty()) return;
  StandIn& s = standin();
  std::lock_guard lock(s.lock);
  std::string parent_path;
  // Joins all parts but the last: "a\b\c" gives "a\b\". The final separator does no harm, as
  // split_path drops the empty part, and a single part leaves the root as parent.
  for (size_t i = 0; i + 1 < parts.size(); ++i) parent_path += parts[i] + "\\";
  Json* parent = find_key(tree(s), r, parent_path, false);
  if (!parent) return;
  Json& keys = (*parent)["keys"];
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (iequals_ascii(it.key(), parts.back())) {
      // Erasing invalidates the iterator, so the function saves and returns without another loop
      // step.
      keys.erase(it);
      save(s);
      return;
    }
  }
}

std::vector<std::pair<std::string, RegValue>> reg_enum_values(std::string_view root, std::string_view subkey) {
  std::vector<std::pair<std::string, RegValue>> out;
  read_key(root, subkey, [&](Json& node) {
    for (const auto& e : node["values"]) {
      // A malformed entry is skipped, and the values after it are still listed.
      if (!e.is_array() || e.size() != 3 || !e[0].is_string() || !e[1].is_number_unsigned() || !e[2].is_string())
        continue;
      if (auto v = reg_value_from_raw(e[1].get<std::uint32_t>(), from_hex(e[2].get<std::string>())))
        out.emplace_back(e[0].get<std::string>(), std::move(*v));
    }
  });
  return out;
}

std::vector<std::string> reg_enum_subkeys(std::string_view root, std::string_view subkey) {
  std::vector<std::string> out;
  read_key(root, subkey, [&](Json& node) {
    for (const auto& [k, v] : node["keys"].items()) out.push_back(k);
  });
  return out;
}

// Nothing to do here, because the tree follows the data folder and tests get their own by moving
// that.
void reg_use_private_tree_for_tests(std::string_view) {}

}  // namespace norvane
