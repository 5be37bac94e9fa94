// Windows slimming: the preset rule that picks the items a preset switches off, the backup of a
// privacy item's registry values, the StartupApproved bytes of a startup app, switching items off
// and back on (POST /api/slim/apply, the optimisation and the history's revert), the cleaning and
// the feature-use answers, the services that may be paused while playing and the filters of the
// page's choices, and the folder walks of the cleaning step. The switching and cleaning live in
// winslim_apply.cpp; they run services, tasks and registry writes, and record every change.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dirwalk.h"
#include "json.h"
#include "slimpage.h"

namespace tervalune {

using norvane::Json;
struct RevertPass;

// ---- Preset rule and choices -----------------------------------------------------------------

// Each `SlimItem` the preset switches off, in item order: its state is "on", its recommendation
// "off", its level one of `levels`, a third-party service only when it is an updater, and no
// declared use keeps it on. `yield` receives (id, "off").
void slim_item_rule(const Json& items, std::span<const std::string> levels, const Json& uses,
                    const std::function<void(const std::string& id, const std::string& state)>& yield);

// The entries of an apply body's `set` object whose value is exactly "on" or "off", in order.
void explicit_slim_choices(const Json& set,
                           const std::function<void(const std::string& id, const std::string& state)>& yield);

// ---- Privacy values and startup apps ---------------------------------------------------------

// One registry value of a privacy item; `data` is the DWORD the item writes when switched off.
struct SlimRegEntry {
  std::string hive;  // "HKLM", "HKCU", …
  std::string path;
  std::string name;
  std::uint32_t data = 0;
};
// One backup entry per registry entry, in order: {h, p, n, old}, where old is [data, type] of the
// value before the change (binary and unknown types as lower-case hex with type 3), or null when
// it could not be read.
Json slim_reg_entries_backup(std::span<const SlimRegEntry> entries);

// The 12 bytes Windows keeps for a startup app: 02 and eleven zeros when enabled; 03 00 00 00 and
// the current time as a FILETIME (never before 1970) when disabled.
std::vector<std::uint8_t> startup_approved_value(bool enabled);

// ---- Switching items on and off -------------------------------------------------------------

// POST /api/slim/apply: a preset ("recomendado", "maximo", "restaurar") or the `set` object's
// choices, switched inside one history event ("windows"); the page state rebuilt, with `ok`,
// `done`, `errors` and `msg` added. The game flag only goes on to the page state.
Json handle_slim_apply(const Json& body, bool game_running);

struct SlimApplyResult {
  std::vector<std::string> done;    // names of the items switched without error
  std::vector<std::string> errors;  // "{name}: {error}"
};
// The page state's items indexed by their id.
Json slim_items_by_id(const Json& items);
// Switches each plan entry's item in order, inside the caller's open history event: unknown ids
// and "vital" items asked off are skipped; an item whose state changed adds a "slim" change and
// its label. Saving the state document is the caller's.
SlimApplyResult apply_slim_items(const Json& items_by_id, const std::vector<SlimPlanEntry>& plan);

// Switches one item "off" or (any other action) on, under the state document's lock, keeping in
// `backup` the first state seen and in `denied` the privacy values Windows refused; changes the
// document in memory only.
std::expected<void, std::string> slim_item_apply(const Json& item, std::string_view action);

// Writes the DWORDs of a privacy item; a value written leaves `denied`, a refused one joins it.
// Fails (with the reason and the item's hint) only when every refused value had no success beside.
std::expected<void, std::string> apply_privacy_values(std::string_view privacy_id,
                                                      std::span<const SlimRegEntry> entries, Json& denied);

// The bytes of a startup app's backup (`old` as hexadecimal text, pairs that do not parse
// skipped, an odd last digit ignored); empty when `old` is not a text.
std::vector<std::uint8_t> backup_hex_bytes(const Json& backup);

// The "slim" change kind: a recorded item switched back to its `before` state when the page
// state (read once per revert) shows it otherwise.
std::expected<int, std::string> undo_slim_changes(const Json& items, RevertPass& pass);

// ---- Cleaning and feature-use answers ----------------------------------------------------------

// POST /api/slim/clean: the cleaning targets named in `ids`, in table order; the page state
// rebuilt, with `ok` true and the freed megabytes in `msg`.
Json handle_slim_clean(const Json& body, bool game_running);
// Deletes what the patterns stand for: files, and everything inside folders (which stay). Links
// are removed themselves, never followed; a pattern whose path is a link, or that does not expand
// to an absolute path, is left alone. The bytes deleted.
std::uint64_t clean_folders(const std::vector<std::string>& patterns);
// POST /api/slim/uses: the body's answers to the feature-use questions (known ids only, true
// exactly for the boolean true) replace the stored ones; the page state.
Json handle_slim_uses(const Json& body, bool game_running);

// ---- Pausing while playing -------------------------------------------------------------------

struct PausableService {
  const char* service;
  const char* label;
  const char* description;
};
// The 35 services that may be paused while a game runs, in the page's order.
std::span<const PausableService> pausable_services();

// Every element of the pause body's `pause` value that names a pausable service exactly
// (case-sensitive), in order and with repeats; nothing when it is not an array.
void next_pausable_service(const Json& pause, const std::function<void(const std::string& service)>& yield);

// ---- Cleaning folders ------------------------------------------------------------------------

// The full path of every entry of `listing` (the listing of `folder`) whose lower-cased name
// starts with `prefix` and ends with `suffix` (both already lower-case; the two tests are
// independent, so they may overlap). Names that are not UTF-8 are compared with U+FFFD in place
// of the broken bytes.
void match_wildcard_entries(std::string_view folder, std::span<const norvane::WalkEntry> listing,
                            std::string_view prefix, std::string_view suffix,
                            const std::function<void(const std::string& path)>& yield);

// At most this many files are counted for one cleaning-size computation.
inline constexpr std::uint64_t kSlimSizeFileCap = 200'000;
// Adds the sizes of the files below `folder` to `total` and counts them in `files`, links not
// followed; false as soon as `files` would pass the cap (that file's size is not added), which
// ends the computation. A folder that cannot be listed counts as empty.
bool slim_folder_size(std::string_view folder, std::uint64_t& total, std::uint64_t& files);

}  // namespace tervalune
