// The game-settings writer's side that chooses and restores: loose matching of the option texts
// a settings file announces for a setting (the writer writes the option exactly as the file
// spells it), the rank of quality words, and the restore of written files from their backups.
// Used by the optimisation's value chooser and by the writer when a write fails part-way.
// Pure functions apart from `restore_written_files`, which copies files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filecopy.h"
#include "json.h"

namespace tervalune {

using norvane::Json;
using Options = std::vector<std::string>;

// Each finder gives the first option, in list order, that passes its test, as the file spells it.
// `option_containing_boost` lower-cases only; the others compare the normalised option.
std::optional<std::string> option_containing_boost(const Options& options);
std::optional<std::string> option_equal_to(const Options& options, std::string_view normalised_target);
std::optional<std::string> option_containing_cnn(const Options& options);
std::optional<std::string> option_containing_3_1(const Options& options);
std::optional<std::string> option_exclusive_fullscreen(const Options& options);
std::optional<std::string> option_containing_8x(const Options& options);
std::optional<std::string> option_maximum(const Options& options);
// The previous choice when there is one, else the first option naming FSR 3 / 16x.
std::optional<std::string> or_option_containing_fsr3(const std::optional<std::string>& previous, const Options& options);
std::optional<std::string> or_option_containing_16x(const std::optional<std::string>& previous, const Options& options);

// Rank of a normalised quality word: tiny 0, small 1, low 2, very low 3, minimum 4, off 5,
// disabled 6, none 7; an exact word first, else the first word the text begins with.
std::optional<int> quality_word_rank(std::string_view normalised);
// The upscaler mode written when the capture analysis names no limit.
std::string default_upscaler_mode();

// The file copy the restore uses: the backup over the settings file, with the backup's times.
using norvane::copy_file_keep_times;

struct RestoreFailure {
  std::string path, backup, error;
};
// Copies each entry's `backup` over its `path` (a member missing or not a string reads as ""),
// in list order; a failure does not stop the others. Each failure is logged and returned.
std::vector<RestoreFailure> restore_written_files(const Json& entries);

}  // namespace tervalune
