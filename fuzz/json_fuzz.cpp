// The JSON reader: the strict reader of state files, replies and captures against the JSON
// library's own parser behind the checks the program kept in front of it (the reading the program
// had before it read JSON itself), read_json_text and the ordered-tree reader against it, and the
// Python-compatible reading built on it. Whatever they accept, written back and read again, must
// give the same value.
#include <cstddef>
#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_support.h"
#include "norvane-core/text/json.h"
#include "json_samples.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"

using tervalune::fuzz::check;

namespace {

bool same_document(const norvane::Json& a, const norvane::Json& b) { return norvane::testing::json_difference(a, b).empty(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto read = norvane::parse_json_text(text);
  const auto reference = norvane::testing::library_json_reading(text);
  check(read.has_value() == reference.has_value(), "parse_json_text: accepts or refuses what the library's parser does not");
  check(!read || same_document(*read, *reference), "parse_json_text: another value than the library's parser");
  const auto positioned = norvane::read_json_text(text);
  check(positioned.has_value() == read.has_value(), "read_json_text: accepts or refuses what parse_json_text does not");
  check(!positioned || same_document(*positioned, *read), "read_json_text: another value than parse_json_text");

  if (read) {
    const norvane::Json& v = *read;
    const std::string compact = norvane::dump_compact(v);
    const auto again = norvane::parse_json_text(compact);
    check(again.has_value(), "parse_json_text: its own compact text does not read back");
    check(*again == v, "parse_json_text: compact text reads back as another value");
    check(norvane::dump_compact(*again) == compact, "parse_json_text: compact text is not stable");
    const auto indented = norvane::parse_json_text(norvane::dump_indented(v, 2));
    check(indented && *indented == v, "parse_json_text: indented text reads back as another value");
  }

  if (auto v = norvane::py_json_loads(text)) {
    check(norvane::is_valid_utf8(text), "py_json_loads: accepted bytes that are not UTF-8");
    const std::string dumped = norvane::py_json_dumps(*v, ", ", ": ");
    const auto again = norvane::py_json_loads(dumped);
    check(again.has_value(), "py_json_loads: json.dumps text does not read back");
    check(norvane::py_json_dumps(*again, ", ", ": ") == dumped, "py_json_loads: json.dumps text is not stable");
  }

  const auto tree = norvane::parse_json_document(text);
  check(tree.tree.has_value() == read.has_value(), "parse_json_document: accepts or refuses what parse_json_text does not");
  if (tree.tree) {
    const norvane::Json as_json = norvane::tree_to_json(*tree.tree);
    const auto again = norvane::parse_json_text(norvane::dump_compact(as_json));
    check(again && *again == as_json, "parse_json_document: its value does not read back");
  }
  return 0;
}
