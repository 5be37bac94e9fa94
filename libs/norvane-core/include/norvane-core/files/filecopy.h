// File copies that keep the source's times: a restored backup looks to the game (and to the
// user's file manager) exactly like the file it replaces. Called by the game-settings writer.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace norvane {

// Copies `from` over `to` (rewriting an existing file in place), then gives the copy the source's
// last-access and last-write times; the copy's creation time stays. Neither file is reached
// through a link, and neither may have a second name (safefile.h): such a file is refused with
// the refusal's text. Fails with the system's text when the source cannot be read, the copy
// cannot be opened for writing or its times cannot be set, and says so when the source's times
// are zero or all bits set. Paths are UTF-8.
std::expected<void, std::string> copy_file_keep_times(std::string_view from, std::string_view to);

}  // namespace norvane
