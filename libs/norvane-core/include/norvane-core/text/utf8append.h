// Writing one code point as UTF-8.
#pragma once
#include <string>

namespace norvane {

// Appends the code point's UTF-8 bytes (one to four) to `out`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace norvane
