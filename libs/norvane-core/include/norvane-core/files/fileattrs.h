// The read-only mark of a file, which the game's own settings files may carry: the read-only
// attribute on Windows, the owner's write permission on Linux. Paths are texts in the Windows form
// the callers build (see folders.h). Called by the writer of the game's settings files.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace norvane {

// Whether the file is read-only, or the system's error text when its attributes cannot be read.
std::expected<bool, std::string> file_read_only(std::string_view path);
// Sets or clears the mark; the system's error text on failure.
std::expected<void, std::string> set_file_read_only(std::string_view path, bool read_only);

}  // namespace norvane
