// The JSON readers: the strict reader of state files and replies, the Python-compatible reader of
// capture files and the ordered-tree reader. Whatever they accept, written back and read again,
// must give the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "json.h"
#include "base/pyfmt.h"
#include "text.h"

using tervalune::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto v = norvane::parse_json_text(text)) {
    const std::string compact = norvane::dump_compact(*v);
    const auto again = norvane::parse_json_text(compact);
    check(again.has_value(), "parse_json_text: its own compact text does not read back");
    check(*again == *v, "parse_json_text: compact text reads back as another value");
    check(norvane::dump_compact(*again) == compact, "parse_json_text: compact text is not stable");
    const auto indented = norvane::parse_json_text(norvane::dump_indented(*v, 2));
    check(indented && *indented == *v, "parse_json_text: indented text reads back as another value");
  }

  if (auto v = tervalune::py_json_loads(text)) {
    check(norvane::is_valid_utf8(text), "py_json_loads: accepted bytes that are not UTF-8");
    const std::string dumped = tervalune::py_json_dumps(*v, ", ", ": ");
    const auto again = tervalune::py_json_loads(dumped);
    check(again.has_value(), "py_json_loads: json.dumps text does not read back");
    check(tervalune::py_json_dumps(*again, ", ", ": ") == dumped, "py_json_loads: json.dumps text is not stable");
  }

  const auto tree = norvane::parse_json_document(text);
  if (tree.tree) {
    const norvane::Json as_json = norvane::tree_to_json(*tree.tree);
    const auto again = norvane::parse_json_text(norvane::dump_compact(as_json));
    check(again && *again == as_json, "parse_json_document: its value does not read back");
  }
  return 0;
}
