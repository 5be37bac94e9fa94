// URL and query helpers: the input is a URL, a line feed, then a key. Their results keep the
// promises the routes rely on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "api/http.h"
#include "norvane-core/text/text.h"

using tervalune::fuzz::check;

namespace {

// The plain reading of a decimal text, for comparison.
std::optional<unsigned long long> reference_number(std::string_view t, unsigned long long max) {
  // Empty text is not a number here; without this test the loop would be skipped and the result
  // would be 0. Leading zeros are accepted, so "007" gives 7.
  if (t.empty()) return std::nullopt;
  unsigned long long v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests for overflow before multiplying, so v * 10 + d never passes max. With max 4294967295
    // and v 429496729, a digit 5 gives the bound 429496729 and is taken; a digit 6 gives 429496728
    // and is refused.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nl = input.find('\n');
  const std::string_view url = input.substr(0, nl);
  // Without a line feed the whole input is the URL and the key is empty; further line feeds stay
  // in the key.
  const std::string_view key = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  if (const auto raw = tervalune::query_param(url, key)) {
    check(url.find('?') != std::string_view::npos, "query_param found a key without a query");
    check(url.find(*raw) != std::string_view::npos, "query_param gave text that is not in the URL");
    // An empty value may come from a key with no "=" after it, so only the key itself is looked
    // for then.
    check(url.find(std::string(key) + (raw->empty() ? "" : "=")) != std::string_view::npos,
          "query_param matched a key that is not in the URL");
  }
  const std::string decoded = tervalune::percent_decode(url);
  check(norvane::is_valid_utf8(decoded), "percent_decode gave text that is not UTF-8");
  // One input byte can at worst become U+FFFD, which takes three bytes in UTF-8.
  check(decoded.size() <= url.size() * 3, "percent_decode grew beyond its replacement characters");
  if (const auto t = tervalune::query_text(url, key)) check(norvane::is_valid_utf8(*t), "query_text is not UTF-8");

  const auto u32 = tervalune::parse_u32_text(url);
  // The 32-bit parser is expected to take one leading "+", the 64-bit one below none: "+5" must
  // give 5 here and nothing there.
  const std::string_view unsigned_part = url.starts_with('+') ? url.substr(1) : url;
  const auto ref32 = reference_number(unsigned_part, 0xFFFFFFFFULL);
  check(u32.has_value() == ref32.has_value() && (!u32 || *u32 == *ref32), "parse_u32_text disagrees");
  const auto u64 = tervalune::parse_u64_text(url);
  const auto ref64 = reference_number(url, UINT64_MAX);
  check(u64.has_value() == ref64.has_value() && (!u64 || *u64 == *ref64), "parse_u64_text disagrees");

  const std::string mime = tervalune::mime_for_extension(url);
  check(!mime.empty(), "mime_for_extension gave nothing");
  if (tervalune::image_name_allowed(url)) {
    check(url.find_first_of("/\\:") == std::string_view::npos, "an image name with a separator passed");
    check(url.find("..") == std::string_view::npos, "an image name with two dots passed");
    // Also fails for an empty name, which has no character other than a dot.
    check(url.find_first_not_of('.') != std::string_view::npos, "an image name of dots only passed");
  }
  std::vector<norvane::HttpHeader> headers{{std::string(url), std::string(key)}};
  (void)tervalune::wants_english(headers);
  return 0;
}
