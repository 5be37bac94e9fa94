// What the safe file functions say when they refuse a file, for the tests of both targets.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "norvane-core/text.h"

namespace norvane::testing {

inline std::string refusal(const std::filesystem::path& file, std::string_view why) {
  return "Tervalune no tocó " + path_to_utf8(file) + ": " + std::string(why);
}

inline constexpr std::string_view kLinkAtTheFile = "en su lugar hay un enlace a otro archivo.";
inline constexpr std::string_view kLinkOnThePath = "una carpeta de su ruta es un enlace o una unión a otro lugar.";
inline constexpr std::string_view kSecondName = "el archivo tiene más de un nombre (vínculo físico).";
inline constexpr std::string_view kNotAFile = "no es un archivo común.";

}  // namespace norvane::testing
