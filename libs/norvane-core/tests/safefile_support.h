// What the safe file functions say when they refuse a file, for the tests of both targets: the
// core's plain text, as the tests give no words of their own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "norvane-core/text/text.h"

namespace norvane::testing {

inline std::string refusal(const std::filesystem::path& file, std::string_view why) {
  return "refused " + path_to_utf8(file) + ": " + std::string(why);
}

inline constexpr std::string_view kLinkAtTheFile = "a link at the file";
inline constexpr std::string_view kLinkOnThePath = "a link on the path";
inline constexpr std::string_view kSecondName = "a second name";
inline constexpr std::string_view kNotAFile = "not a regular file";

}  // namespace norvane::testing
