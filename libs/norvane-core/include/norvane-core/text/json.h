// JSON values shared by every module: the document type (insertion-ordered keys), the strict
// reader with its nesting limit, the truth of a setting, the display text of a value in user
// messages, the ordered-list tree form of vendor answers, and the per-run random token.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvane {

using Json = nlohmann::ordered_json;

// The JSON reader of the texts the program reads from files, replies and other programs.
// One JSON value; only spaces, tabs, CR and LF may follow it. The whole text must be UTF-8, and a
// byte-order mark or a zero byte outside an escape is refused like any other stray character.
// Arrays and objects nested 128 or more levels deep are refused. A key given twice keeps its first
// position and its last value. An integer without fraction or exponent is unsigned when not
// negative and signed otherwise; any other number, and an integer beyond 64 bits, is the nearest
// double, and one beyond the double range is refused.
std::optional<Json> parse_json_text(std::string_view text);

// Why and where a reading stopped: a short English description, the 1-based line, and the column
// as the number of characters of that line read up to and including the one that stopped it (at
// the end of the text, the characters of its last line).
struct JsonReadError {
  std::string description;
  std::size_t line = 1;
  std::size_t column = 0;
  // "expected value at line 1 column 1".
  std::string text() const;
};
// The same reading as parse_json_text, telling why and where it failed (bytes that are not UTF-8,
// anywhere in the text, are the reason given first).
std::expected<Json, JsonReadError> read_json_text(std::string_view text);

// Compact text: no whitespace, keys in order, non-ASCII written as UTF-8 (not escaped).
std::string dump_compact(const Json& value);
// Empties a document in place, innermost first, leaving null. The library's own teardown moves
// every item of a list into a work list of its own first, which for lists of hundreds of
// thousands of numbers (a capture read from its file) costs more than the items themselves.
// Recursive: for documents of limited nesting, as the readers give them.
void release_json(Json& value);
// Indented text (the given number of blanks per level), non-ASCII as UTF-8.
std::string dump_indented(const Json& value, int indent);

bool json_truthy(const Json& value);
bool json_is_nonzero(const Json& value);
// The form a value takes inside a user text: None/True/False, integers as digits, floats in
// positional notation (integral floats below 1e16 with one decimal), strings bare, containers as
// compact JSON.
std::string json_value_py_text(const Json& value);

// A member of an object, else null (also when `obj` is not an object).
const Json& json_member(const Json& obj, std::string_view key);
// Typed reads with the caller's default when the key is missing or of another type.
std::string json_str(const Json& obj, std::string_view key, std::string_view def = "");
bool json_bool(const Json& obj, std::string_view key, bool def = false);
double json_num(const Json& obj, std::string_view key, double def = 0.0);
long long json_int(const Json& obj, std::string_view key, long long def = 0);

// The ordered-list document form.
struct JsonTree {
  struct Leaf { Json value; };
  struct Object {
    std::vector<std::pair<std::string, JsonTree>> entries;
    // Defined below, where JsonTree is complete: the variant declared next asks whether Object can
    // be destroyed, and a pair of an incomplete type cannot answer that.
    Object();
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    ~Object();
  };
  struct Array { std::vector<JsonTree> items; };
  std::variant<Leaf, Object, Array> node;

  bool is_object() const { return std::holds_alternative<Object>(node); }
  bool is_array() const { return std::holds_alternative<Array>(node); }
  bool is_leaf() const { return std::holds_alternative<Leaf>(node); }
  // The first entry with the key, or nullptr (also for non-objects).
  const JsonTree* find(std::string_view key) const;
};

inline JsonTree::Object::Object() = default;
inline JsonTree::Object::Object(const Object&) = default;
inline JsonTree::Object::Object(Object&&) noexcept = default;
inline JsonTree::Object& JsonTree::Object::operator=(const Object&) = default;
inline JsonTree::Object& JsonTree::Object::operator=(Object&&) noexcept = default;
inline JsonTree::Object::~Object() = default;

// The text read as parse_json_text reads it; on failure, read_json_text's error text.
struct JsonTreeResult {
  std::optional<JsonTree> tree;
  std::string error;
};
JsonTreeResult parse_json_document(std::string_view text);
void tree_insert(JsonTree& target, std::string key, JsonTree value);
void tree_flatten(const JsonTree& tree, std::vector<const JsonTree*>& out);
Json tree_to_json(const JsonTree& tree);

// 32 lowercase hexadecimal digits that cannot be predicted from outside the process.
std::string random_u64();
// SipHash-1-3 of a message under two 64-bit keys (exposed for tests against reference vectors).
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const std::uint8_t* data, size_t len);
// Bytes from the operating system's random source (implemented once per target).
bool os_random_bytes(void* out, size_t len);

// Whether a power-plan setting value is the unwanted one.
bool power_value_is_zero(std::uint64_t value);
bool power_value_is_nonzero(std::uint64_t value);
bool power_value_below_hour(std::uint64_t value);

}  // namespace norvane
