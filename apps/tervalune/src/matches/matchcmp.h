// Match comparisons: the file settings of a match without the settings the game changes by itself,
// the setting differences between two matches, the map labels and filter, the comparison of the
// game's configurations with each other and the comparison of a match with the previous one.
// Every operation that takes the matches state runs while its caller holds the state's lock; none
// takes a lock itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "matches/matches.h"
#include "norvane-core/text/json.h"

namespace tervalune {

// The member of an object, or null (also for a value that is not an object).
const Json& match_member(const Json& v, std::string_view key);

// ---- Settings and their differences ----

// The match's file settings (its `fsig` entry of "fconfigs"), without the settings that changed in
// at least 60 % of consecutive pairs of the game's last matches (5 matches or more); nothing when
// the match has no file settings. Keeps the state's noise cache up to date.
std::optional<Json> match_file_config(MatchesState& state, const Json& match);
// The settings that differ between two matches as [key, first value, second value] items: the
// file settings when both have them (keys in case-insensitive order; `limit` keeps 12), else the
// rated-settings snapshots of their `sig` (byte order, always at most 12).
Json config_changes(MatchesState& state, const Json& first, const Json& second, bool limit);
// A copy of the store's `configs` entry of the signature; an empty object when there is none.
Json config_of_sig(const Json& store, const Json& sig);
// Case-insensitive order of two texts (lower-cased first, then the bytes): true when a < b.
bool text_order_ci(std::string_view a, std::string_view b);
// Appends {lvl, text}.
void push_compare_line(Json& lines, std::string_view level, std::string text);

// ---- Maps ----

// A map key's display name; "chico" and "grande" give "Mapa chico" and "Mapa grande".
std::optional<std::string> map_display_name(const Json& map);
// "chico" or "grande" for a size word or a known map key; nothing otherwise.
std::optional<std::string> map_size_of(const Json& map);
// Whether the match passes the page's map filter ("all", "none", a size word or a map key).
bool map_filter_passes(const Json& match, const Json& filter);

// ---- Configurations ----

// The ranking order: the higher `score` first (a score that is not a number counts as 0).
bool match_score_cmp(const Json& a, const Json& b);
// The game's configurations with their averages under the map filter, the best values, scores,
// the winner and the verdict lines.
Json compare_configs(MatchesState& state, const Json& game, const Json& map_filter);

// ---- The previous match ----

// The most recent earlier match of the same game, preferring the same map, then a map of the same
// size; nothing when there is none.
std::optional<Json> previous_comparable_match(MatchesState& state, const Json& match);
// The match compared with the earlier one: lines, verdict, confidence, map note and the earlier
// match's id and time. `changes` are config_changes(previous, match, limit).
Json compare_with_previous(const Json& match, const Json& previous, const Json& changes);

}  // namespace tervalune
