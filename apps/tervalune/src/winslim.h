// Windows slimming helpers: the preset rule that picks the items a preset switches off, the backup
// of a privacy item's registry values, the StartupApproved bytes of a startup app, the services
// that may be paused while playing and the filters of the page's choices, and the folder walks of
// the cleaning step. Called by the slimming page, its apply step and its pause settings. Reads the
// registry and the clock; never writes anything itself.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dirwalk.h"
#include "json.h"

namespace tervalune {

using norvane::Json;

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
