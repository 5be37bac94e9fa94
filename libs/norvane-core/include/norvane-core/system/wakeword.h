// A word one thread sleeps on until another changes it: the system's wait on an address, with no
// lock around it. A sleeper always checks the word again when it wakes, since a wake can come for
// an older change or for no reason at all.
#pragma once

#include <atomic>
#include <cstdint>

namespace norvane {

// Sleeps while `word` still holds `value`; returns at once when it does not.
void wait_on_word(std::atomic<std::uint32_t>& word, std::uint32_t value);

// Wakes one thread sleeping on `word`, if there is one. Safe to call on a word whose owner has
// already gone on: the address is only a key.
void wake_word(std::atomic<std::uint32_t>& word);

}  // namespace norvane
