// The system's beep: one tone of a given pitch and length, played on the calling thread (the call
// returns when the tone has played). Used by the recording tones. Never fails loudly: a machine
// without a speaker simply stays silent.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace norvane {

// Plays one tone; the call returns once the tone's length has passed.
void play_beep(std::uint32_t hz, std::uint32_t ms);

// The tones played most recently (at most 64, oldest first), on every target, so tests can tell
// what sounded; and its reset.
std::vector<std::pair<std::uint32_t, std::uint32_t>> recent_beeps();
void clear_recent_beeps();

// One implementation per target, called by play_beep only.
void platform_beep(std::uint32_t hz, std::uint32_t ms);

}  // namespace norvane
