// The slimming state: "windows_ligero.json" of the data folder (what the program turned off and
// how it was before, what it turned on, the feature-use answers, the pause-while-playing choices,
// the services paused now, the registry values Windows refused), held in memory for the whole run
// together with the slimming page's cached state, the flag of the build running now and the
// services being given back after a game. Each of the four has its own lock and no caller holds
// two at once, but for a change answered only once it is saved (`slim_state_change_saved`), which
// takes the commit lock first and the document's inside it. Every change of the document is saved
// right after it is made.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// The document of a store that was never saved.
Json slim_state_default();

// Creates the store on first use: the data folder's "windows_ligero.json" as it reads, else the
// never-saved document. Every other call here creates it too.
void slim_state_init();
// A copy of the document, taken under its lock.
Json slim_state_copy();
// Changes the document in place under its lock; the caller saves afterwards.
void slim_state_change(const std::function<void(Json& doc)>& change);
// Writes a copy of the document as two-space indented JSON; done once the file holds it, else why
// not (in the player's words). A failed write changes nothing in memory. A file found broken at
// start is first renamed aside ("windows_ligero.json.broken", numbered when that name is taken): it
// may hold the only record of how Windows was before.
std::expected<void, std::string> save_slim_state();
// A change the player asked for, made and saved as one step: when the save fails, what the change
// touched is put back in memory too (the other members stay as other writers left them), and the
// error says why. Changes made so run one at a time.
std::expected<void, std::string> slim_state_change_saved(const std::function<void(Json& doc)>& change);
// Reads the file again into the document (after another writer changed it) and empties the page
// cache.
void slim_state_reload();

// The preferences as the document holds them, defaults for missing or mistyped keys.
bool slim_pause_on_pref(const Json& doc);    // "pause_on", true
bool slim_close_on_pref(const Json& doc);    // "close_on", true
std::string slim_pause_mode_pref(const Json& doc);  // "aggressive" exactly, else "standard"
Json slim_paused_now(const Json& doc);       // "paused_now" when an array, else []

// The page cache and the build flag. Every change of the cache (a store, a clear, a change in
// place) moves its mark on; a build stores what it read only while the mark is the one it began
// with, since a change made meanwhile may have come after the build read that part of Windows.
std::optional<Json> slim_page_cache();
void slim_page_cache_store(const Json& page);
void slim_page_cache_clear();
std::uint64_t slim_page_cache_mark();
// Stores the page a build made when the cache's mark is still `mark`; false when it moved on.
bool slim_page_cache_store_built(const Json& page, std::uint64_t mark);
// Changes the cached page in place, when there is one.
void slim_page_cache_change(const std::function<void(Json& page)>& change);
// Sets the build flag; false when a build is running already.
bool slim_build_begin();
void slim_build_end();

// The services of the pause being given back after a game, in memory only: the record stops
// naming them before the first one starts, and the page reads each as coming back until it has
// started again.
void slim_resuming_set(std::vector<std::string> names);
void slim_resuming_done(const std::string& name);
std::vector<std::string> slim_resuming();

// Forgets the store; the next call creates it again from the data folder of then.
void slim_store_reset_for_tests();

}  // namespace tervalune
