// File copies that keep the source's times: a restored backup looks to the game (and to the
// user's file manager) exactly like the file it replaces. Called by the game-settings writer.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace norvane {

// Copies `from` over `to` (replacing an existing file), then gives the copy the source's
// last-access and last-write times; the copy's creation time stays. Fails with the system's text
// when the copy fails, the source's times cannot be read (or are zero or all bits set), the copy
// cannot be opened for writing or its times cannot be set. Paths are UTF-8.
std::expected<void, std::string> copy_file_keep_times(std::string_view from, std::string_view to);

}  // namespace norvane
