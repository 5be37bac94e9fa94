// Windows-only: text as the system's wide strings, for the _win.cpp files of the platform layer.
#pragma once

#include <string>
#include <string_view>

#include "norvane-core/text/text.h"

namespace norvane {

// UTF-16 in a std::wstring, without to_wide's trailing 0 unit.
inline std::wstring wide_string(std::string_view text) {
  const std::u16string w = to_wide(text);
  return std::wstring(reinterpret_cast<const wchar_t*>(w.data()), w.size() - 1);
}

}  // namespace norvane
