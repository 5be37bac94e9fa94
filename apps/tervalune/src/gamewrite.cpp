/*
 * Picks option texts for a game setting by loose matching, ranks quality words, and copies backups
 * back over written settings files. Most finders pass a small test to one shared search, which
 * normalises each option before the test but returns the untouched text, because the settings file
 * must receive its own spelling. Nothing here keeps state between calls.
 */
#include "gamewrite.h"

#include <array>
#include <functional>

#include "datadir.h"
#include "gameconfig.h"
#include "unicode.h"

namespace tervalune {

namespace {

std::optional<std::string> first_normalised(const Options& options, const std::function<bool(const std::string&)>& test) {
  for (const auto& option : options)
    if (test(normalize_setting_value(option))) return option;
  return std::nullopt;
}

std::optional<std::string> first_containing(const Options& options, std::string_view part) {
  // The part is compared with normalised text, so it has to be given in normalised form itself.
  return first_normalised(options, [&](const std::string& n) { return n.find(part) != std::string::npos; });
}

// The position of a word is its rank, so reordering or inserting words changes what
// quality_word_rank returns.
constexpr std::array<std::string_view, 8> kQualityWords = {"tiny", "small", "low", "very low", "minimum", "off", "disabled", "none"};

std::string string_member(const Json& entry, const char* key) {
  if (!entry.is_object()) return "";
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::string> option_containing_boost(const Options& options) {
  for (const auto& option : options)
    if (norvane::uni_lower_text(option).find("boost") != std::string::npos) return option;
  return std::nullopt;
}

// Only the options are normalised here; a target that is not already normalised finds nothing.
std::optional<std::string> option_equal_to(const Options& options, std::string_view normalised_target) {
  return first_normalised(options, [&](const std::string& n) { return n == normalised_target; });
}

std::optional<std::string> option_containing_cnn(const Options& options) { return first_containing(options, "cnn"); }
std::optional<std::string> option_containing_3_1(const Options& options) { return first_containing(options, "3.1"); }
std::optional<std::string> option_containing_8x(const Options& options) { return first_containing(options, "8x"); }

std::optional<std::string> option_exclusive_fullscreen(const Options& options) {
  return first_normalised(options, [](const std::string& n) {
    return n == "fullscreen exclusive" || n == "exclusive fullscreen" || n == "fullscreen";
  });
}

std::optional<std::string> option_maximum(const Options& options) {
  return first_normalised(options, [](const std::string& n) { return n == "maximum"; });
}

std::optional<std::string> or_option_containing_fsr3(const std::optional<std::string>& previous, const Options& options) {
  // An earlier choice is returned as it is, without checking that it occurs in the options.
  if (previous) return previous;
  return first_normalised(options, [](const std::string& n) {
    return n.find("fsr 3") != std::string::npos || n.find("fsr3") != std::string::npos;
  });
}

std::optional<std::string> or_option_containing_16x(const std::optional<std::string>& previous, const Options& options) {
  if (previous) return previous;
  return first_containing(options, "16x");
}

std::optional<int> quality_word_rank(std::string_view normalised) {
  for (std::size_t i = 0; i < kQualityWords.size(); ++i)
    if (normalised == kQualityWords[i]) return static_cast<int>(i);
  // The prefix pass catches words with a suffix: "low (fast)" equals no entry but begins with
  // "low", so it ranks 2. No listed word begins with another one, so at most one entry can match.
  for (std::size_t i = 0; i < kQualityWords.size(); ++i)
    if (normalised.starts_with(kQualityWords[i])) return static_cast<int>(i);
  return std::nullopt;
}

std::string default_upscaler_mode() { return "ultra performance"; }

std::vector<RestoreFailure> restore_written_files(const Json& entries) {
  std::vector<RestoreFailure> failures;
  // Anything but an array counts as nothing to restore and gives an empty failure list.
  if (!entries.is_array()) return failures;
  for (const auto& entry : entries) {
    const std::string backup = string_member(entry, "backup");
    const std::string path = string_member(entry, "path");
    // An entry that is not an object still reaches the copy, with both paths empty.
    if (auto r = copy_file_keep_times(backup, path); !r) {
      norvane::log_line("No se pudo restaurar " + path + " desde " + backup + ": " + r.error());
      failures.push_back({path, backup, r.error()});
    }
  }
  return failures;
}

}  // namespace tervalune
