// The game-settings writer: the plan of changes for one analysed settings file (which setting to
// change and to what, in the file's own spelling), the writer that puts them into the file and its
// ".txt0"/".txt1" twins (each copy backed up, kept in its text encoding and line ending, read back
// and restored together when the proof fails), the encoding-keeping text reader, and the restore
// of written files from their backups.
// Called by the optimisation (plan and apply), the review (Battlefield 6 files) and the match
// tracker. The plan is pure; the writer and the reader touch only the files they are given.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvane-core/files/filecopy.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

struct ChangeWords;  // how the history view names a change (base/history.h)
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
// The same, for callers that have nothing to say about a failed restore.
void restore_game_config_backups(const Json& entries);

// ---- The plan --------------------------------------------------------------------------------------

// The texts of an entry's `options` (empty when there are none), and its numeric (low, high)
// `range` when its first two elements are numbers.
Options setting_options(const Json& entry);
std::optional<std::pair<double, double>> setting_range(const Json& entry);

// On or off in the style of the current value: 0/1, on/off, yes/no, true/false, enabled/disabled,
// with the first letter or the whole word in capitals as the current value has it. Nothing for
// any other value.
std::optional<std::string> bool_value_text(std::string_view current, bool on);

// The value a rule recommends for one setting entry, or nothing. The context carries
// `worker_rec` and `vram_peak_pct`.
std::optional<std::string> recommended_game_value(std::string_view rule, const Json& entry, const Json& context);

// The changes for one analysed settings file: {uid, label, from, to[, rule, key]} per change, from
// the check rows that are not green, the in-game FPS cap and the render-worker advice. The context
// carries `worker_rec`, `worker_always` and `vram_peak_pct`. Never fails.
Json plan_game_config_changes(const Json& analysis, const Json& context);

// ---- Text files in their own encoding ---------------------------------------------------------------

enum class TextEncoding { utf16_bom, utf16le, utf8_bom, utf8 };

struct EncodedText {
  std::string text;  // UTF-8
  TextEncoding encoding = TextEncoding::utf8;
};

// A whole file decoded: FF FE / FE FF marks give UTF-16 (the mark dropped), a zero second byte
// UTF-16 little-endian without a mark, EF BB BF UTF-8 with a mark, anything else UTF-8. Invalid
// UTF-8 becomes U+FFFD; broken UTF-16 is an error ("'utf-16' codec can't decode …"), as is a
// failed read (the system's text).
std::expected<EncodedText, std::string> read_text_keep_encoding(std::string_view path);
// The bytes of a text in an encoding; a file read with a big-endian mark is written little-endian.
std::string encode_text(std::string_view text, TextEncoding encoding);

// ---- Backups ---------------------------------------------------------------------------------------

// The backup folder with its missing parents, or the system's error text.
std::expected<void, std::string> make_backup_folder(std::string_view folder);
// `folder` joined with `stem` and `suffix`, or, when that name is taken, with "-1", "-2" … between
// them: a second backup within the same second never replaces the first.
std::string free_backup_path(std::string_view folder, std::string_view stem, std::string_view suffix);
// Copies a file to its backup path with its times (paths in the Windows form).
std::expected<void, std::string> copy_to_backup(std::string_view from, std::string_view to);
// Puts every {path, backup} back and gives `error`, followed by " No se pudo restaurar: <paths>."
// naming the files that could not be put back.
std::string restored_with(std::string error, const Json& items);

// The data folder's "respaldos_juego", where the writers keep the copies of the files they change.
std::string game_backup_folder();
// Whether a "gamecfg" change record ({path, backup}) is one the writers can have made: a settings
// file the finder offers (or one of its twins, or a Battlefield 6 file its finder names), and a
// copy of it in game_backup_folder().
bool game_config_record_ok(const Json& item);
// What a "gamecfg" record changed, for the history: each setting its `settings` lists, named by
// the rule table ("Sombras", …) with the value before and after; a record without them (an older
// one, or a Battlefield 6 profile) as the file it names. Reads only the record.
std::vector<ChangeWords> describe_game_config_record(const Json& item);

// ---- The writer ------------------------------------------------------------------------------------

struct GameConfigWrite {
  int changed = 0;                // setting lines rewritten
  Json items = Json::array();     // {path, backup} per copy written, in copy order
  Json settings = Json::array();  // {uid, from, to} per setting changed, "from" as the file had it
};

// Puts each change's `to` on the lines of its `uid` in the file and its twins, after a backup of
// every copy into `backup_folder` ("<file name>.<%Y%m%d_%H%M%S>", "-1", "-2" … when taken). The
// copy with the most setting lines gives the lines for all. No matching line: nothing is touched.
// After a failed write, read-back or verification every copy is put back from its backup; the
// error then names the copies that could not be.
std::expected<GameConfigWrite, std::string> write_game_config_changes(std::string_view path, const Json& changes,
                                                                      std::string_view backup_folder);

}  // namespace tervalune
