/*
 * Builds a processor's name and clock speed, either from the platform's own lookups or from text
 * laid out like /proc/cpuinfo. Both routes fold the white space of the name in the same way, so a
 * padded name reads alike on each platform. A value that is not found is no error.
 */
#include "norvane-core/system/cpudesc.h"

#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace norvane {

ProcessorDescription processor_description() {
  ProcessorDescription d;
  if (auto name = platform_processor_name()) d.name = collapse_white_space(*name);
  d.mhz = platform_processor_mhz().value_or(0);
  return d;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = next_utf8_char(text, i);
    if (uni_is_white_space(c)) {
      // A blank is only remembered here and written before the next visible character, so blanks
      // at either end vanish: "  A   B " gives "A B".
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

ProcessorDescription parse_cpuinfo_text(std::string_view text) {
  ProcessorDescription d;
  bool have_name = false, have_mhz = false;
  std::size_t pos = 0;
  while (pos < text.size() && !(have_name && have_mhz)) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = trim_space(line.substr(0, colon));
    const std::string value = trim_space(line.substr(colon + 1));
    if (key == "model name" && !have_name) {
      d.name = collapse_white_space(value);
      have_name = true;
    } else if (key == "cpu MHz" && !have_mhz) {
      unsigned long long whole = 0;
      // The fraction is cut off, not rounded: "3600.95" gives 3600.
      if (parse_u64(value.substr(0, value.find('.')), whole)) d.mhz = whole;
      have_mhz = true;
    }
  }
  return d;
}

}  // namespace norvane
