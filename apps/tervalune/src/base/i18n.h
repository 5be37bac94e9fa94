// English translation of the program's Spanish texts: the built-in Spanish-to-English table, the
// matcher that covers a text with table entries (placeholders, embedded entries, pieces), and a
// cache shared by all threads. Called by the router for English replies and by the overlay for
// its item texts. Never fails: a text the table does not cover comes back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

struct TranslationPattern {
  std::vector<std::u32string> segments;  // n placeholders give n + 1 segments
  std::vector<std::uint64_t> numbers;    // placeholder numbers in the order they appear
  std::u32string english;
  std::size_t literal_length = 0;        // characters of all segments together
  std::vector<std::uint64_t> as_written;  // placeholder numbers copied as they stand (names)
};

struct TranslationAnchor {
  std::u32string search;  // the pattern's longest segment
  std::size_t pattern = 0;
  std::size_t literal_length = 0;
};

struct TranslationTable {
  std::unordered_map<std::u32string, std::u32string> exact;
  std::vector<TranslationPattern> patterns;
  // First four characters of the first segment (or "") → pattern positions, longest first.
  std::unordered_map<std::u32string, std::vector<std::size_t>> prefix_index;
  std::vector<TranslationAnchor> anchors;
  std::unordered_set<std::string> skip_keys;
  std::unordered_set<std::string> code_keys;
  std::size_t min_anchor = 7;
};

struct TranslationResult {
  std::string text;
  std::size_t score = 0;  // characters of the input accounted for through table text
};

struct I18nMatch {
  std::size_t end = 0;
  std::vector<std::pair<std::size_t, std::size_t>> captures;  // [start, end) per placeholder
};

// One file of the built-in table: each module keeps its rows in apps/tervalune/i18n/<module>.json,
// {"entries": [[es, en], …]} plus, where it needs them, "skip_keys", "code_keys", "min_anchor",
// "whole_only" (Spanish texts of its rows that are translated only where they stand as a whole
// text or a whole piece of one, never inside a longer text: a lone word such as "Desactivar"
// would otherwise turn words of sentences the table does not hold into English), "as_written"
// ({"Spanish text of a row": [placeholder numbers]}: the placeholders of that row that hold the
// player's or the machine's names, copied into the English text as they stand) and
// "stays_spanish" (texts the source scan must not ask a row for; the table never reads them).
struct TranslationFile {
  std::string_view name;  // "history.json"
  std::string_view text;
};

// The files as the build embedded them, sorted by name (the build writes these two functions).
std::span<const TranslationFile> builtin_translation_files();
// The built-in table document: {"entries": [[es, en], …], "skip_keys", "code_keys", "min_anchor"}.
std::string_view builtin_translation_document();
// One table document from several files, in the order given: their entries one after another,
// "skip_keys", "code_keys" and "whole_only" joined without repeats, "as_written" joined (a later
// file's list for the same text replaces an earlier one), "min_anchor" from the last
// file that sets it. A file that does not read as a JSON object adds nothing.
std::string merge_translation_files(std::span<const TranslationFile> files);
TranslationTable build_translation_table(std::string_view document);
// The built-in table (built once, on first use, and never changed).
const TranslationTable& load_translation_table();

std::unordered_set<std::string> json_string_set(const Json& document, std::string_view name);

TranslationResult translate_text(std::string_view text);
// A copy of the value with every translatable text in English; `member` is the name the value
// stands under in its object, when it has one. `verbatim` names the members that hold the
// player's own words or the machine's names (a capture's name, a device, a process), which are
// never translated: each is a path of member names joined by "/" from the value, where "*"
// stands for every element of an array or every member of an object ("*/name", "rec/last/name").
// A key alone cannot say it: `name` holds a check's Spanish name in one reply and the player's
// capture name in another.
Json translate_json_value(const Json& value, std::optional<std::string_view> member = std::nullopt,
                          std::span<const std::string_view> verbatim = {});

std::optional<I18nMatch> i18n_match(std::u32string_view text, std::size_t start,
                                    const std::vector<std::u32string>& segments, bool whole_text);
std::pair<std::u32string, std::size_t> fill_translation_pattern(
    const TranslationPattern& pattern, std::u32string_view text,
    const std::vector<std::pair<std::size_t, std::size_t>>& captures);
bool is_all_caps(std::u32string_view text);

// Forgets every cached translation (tests measure the matcher, not the cache).
void clear_translation_cache_for_tests();
std::size_t translation_cache_size();

}  // namespace tervalune
