// The size of what the recycle bins hold, and emptying them: on Windows the shell's total over all drives, on Linux
// the freedesktop trash of the user ("Trash/files" under XDG_DATA_HOME, else ~/.local/share).
#pragma once

#include <cstdint>
#include <optional>

namespace norvane {

// The bytes in the recycle bins; nothing when the query fails.
std::optional<std::uint64_t> recycle_bin_size();

// Empties the recycle bins of every drive without asking, without a progress window and without
// a sound (Linux: the trash's "files" and "info"). What cannot be deleted stays; no outcome.
void empty_recycle_bin();

}  // namespace norvane
