// Game session rules and the program's own processes: which running processes belong to the
// program or one of its sibling tools (never touched, never listed as someone else's), the one
// rule for executable names the user types, and the "gsession" member of the user settings with
// its built-in tables of session categories and exclusion groups, defaults and migrations.
// Pure functions and read-only tables; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine.h"
#include "json.h"
#include "processes.h"

namespace tervalune {

using norvane::Json;

// Process id → display name of the tool that owns it ("Tervalune", "Sonmira", …). Recomputed on
// every call; iteration order means nothing.
using ProcessSnapshot = std::unordered_map<std::uint32_t, std::string>;
using ProcessSnapshotEntry = ProcessSnapshot::value_type;

// The suite's processes in `processes`: the suite executables by name, the app and overlay
// browser windows (and the sibling tools' ones) by their profile folder, and their descendants
// down to four generations. Reads command lines of browser processes only.
ProcessSnapshot snapshot_processes(const std::vector<norvane::ProcessInfo>& processes);
// "Sonmira", "Lumfor", "Helvano", "Gardvik", or "Tervalune" for any other name (case ignored).
std::string suite_display_name(std::string_view tool);
// A typed executable name in the form the process comparisons use ("discord.exe"), or "" when the
// text is rejected (empty, or longer than 120 bytes before ".exe" is added).
std::string normalize_exe_name(std::string_view text);

struct SessionCategory {
  const char* id;
  const char* label;
  bool on_by_default;
  const char* description;
  std::vector<std::string> exes;
};
struct ExclusionGroup {
  const char* id;
  const char* label;
  const char* description;
  std::vector<std::string> keywords;  // lower case; a leading "\" marks a folder fragment
};
// The ten categories and seven exclusion groups, in their fixed order.
const std::vector<SessionCategory>& session_categories();
const std::vector<ExclusionGroup>& exclusion_groups();

// GameSessionSettings is the "gsession" object of the user settings.
// Applies the defaults and one-time migrations to `stored` (anything that is not an object counts
// as {}); never writes back.
Json normalize_session_settings(Json stored);
// The same over the settings holder: copies "gsession" under the settings lock only.
Json load_session_settings(const EngineHandle& engine);
// The text items of "keep" (no case folding; others skipped).
std::unordered_set<std::string> session_keep_set(const Json& settings);
// Ids, in table order, of the categories whose cat_modes entry has priority or affinity true.
std::vector<std::string> active_session_categories(const Json& settings);
// The text items of `groups` that are exclusion group ids, in order (duplicates stay).
std::vector<std::string> valid_exclusion_groups(const Json& groups);

}  // namespace tervalune
