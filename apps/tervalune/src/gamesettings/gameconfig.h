// The game's settings files: finding the candidate files in every "players" folder and choosing
// the one to analyse, decoding a file in whatever encoding the game wrote it, parsing its setting
// lines, and the value helpers every reader of setting values shares (normal form, on/off words,
// the text of a JSON value; the numbers come from norvane-core/text/numbers.h, included here). The analysis, the writer, the checks and the capture verdict
// call it. Never writes a file; apart from the folders found beside running games it keeps no
// state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/files/folders.h"
#include "norvane-core/text/json.h"
#include "norvane-core/text/numbers.h"

namespace tervalune {

using norvane::Json;

// ---- Finding and choosing the file --------------------------------------------------------------

// Every candidate settings file ({"path", "mtime", "size"}) of every "players" folder, newest
// first; files of equal time keep the order they were found in. Never fails: what cannot be read
// is skipped. Game processes are looked for at most every 30 s; folders found beside them stay
// known for the life of the process.
Json find_game_config_files();

struct GameConfigChoice {
  std::optional<std::string> path;  // the file to analyse, if any
  Json files = Json::array();       // the file objects shown beside the choice
};

// The file to analyse from the user's hints: an existing explicit file wins alone (as {"path",
// "mtime"}); otherwise the newest settings file ("s.*", no backup "_bu"), preferring a file name
// that contains `preferred` (with `strict`, only such a file) or else one that contains none of
// `avoided`.
GameConfigChoice select_game_config_files(std::optional<std::string_view> explicit_path,
                                          std::optional<std::string_view> preferred,
                                          const std::vector<std::string>& avoided, bool strict);

// The user's Documents folder: the shell's "Personal" folder when set, else the home folder's
// "Documents".
std::string documents_folder();

// The "players" folders searched, in order: each existing folder (not a link) once, whatever the
// letter case of the ways it was reached.
std::vector<std::string> game_config_folders();

// Path texts in the Windows form: "\" or "/" between components, an optional drive ("C:").
std::string path_file_name(std::string_view path);
std::string join_path(std::string_view base, std::string_view name);
// The folder a path lies in: "C:\X" gives "C:\", a path without a separator or ending in one
// gives nothing.
std::optional<std::string> parent_folder(std::string_view path);
// Names of a folder's entries in listing order (empty when it cannot be opened); with
// `folders_only`, links and every entry that is not a folder are left out.
std::vector<std::string> folder_entry_names(std::string_view folder, bool folders_only);
// Full paths of the folder's entries whose name matches `pattern` ("*" for any run), compared in
// lower case; names beginning with "." only when the pattern does.
std::vector<std::string> glob_in_folder(std::string_view folder, std::string_view pattern, bool folders_only);
// A folder listing walked one name at a time by `next_dir_entry_name`.
class FolderListing {
 public:
  explicit FolderListing(std::string_view folder);

 private:
  friend std::optional<std::string> next_dir_entry_name(FolderListing&, std::string_view, bool);
  std::optional<std::vector<norvane::FolderEntry>> entries_;  // nothing once closed or unreadable
  std::size_t next_ = 0;
};
// The listing's next name (not the path); names that are not valid Unicode are skipped, and with
// `directories_only` every entry whose metadata cannot be read or that is not a folder (links to
// folders included). Nothing once the listing has ended, which closes it.
std::optional<std::string> next_dir_entry_name(FolderListing& listing, std::string_view folder, bool directories_only);

// The settings entries in progress for one rule of the analysis.
struct EntryWalk {
  std::span<const Json> entries;
  std::size_t next = 0;
};
// The next entry whose uid is not claimed and whose lower-cased key the rule's pattern finds, or
// nullptr when the entries are exhausted.
const Json* next_entry_for_rule(EntryWalk& walk, const std::set<std::string>& claimed, const std::regex& rule);

// Every path of `glob_in_folder` (files and folders) of each folder in turn.
struct GlobWalk {
  std::vector<std::string> folders;
  std::string pattern;
  std::size_t next_folder = 0;
  std::vector<std::string> paths;
  std::size_t next_path = 0;
};
std::optional<std::string> next_glob_path(GlobWalk& walk);

// Filters on a candidate {"path", …} (a missing path reads as ""): a settings file name ("s.…",
// no "_bu"), a path without "_bu", a file name containing the (lower-case) preferred text, a file
// name containing none of the avoided texts (in any case).
bool is_settings_file_name(const Json& candidate);
bool is_not_backup_path(const Json& candidate);
bool file_name_contains(const Json& candidate, std::string_view preferred_lower);
bool file_name_avoids(const Json& candidate, const std::vector<std::string>& avoided);

// The settings file and its twins: the path, then the path without its extension plus ".txt0"
// and plus ".txt1", each when it is another existing file.
std::vector<std::string> game_config_copies(std::string_view path);

// Last write as Unix seconds with the fraction kept (negative before 1970), or nothing.
std::optional<double> file_mtime_seconds(std::string_view path);

// ---- Reading a settings file ---------------------------------------------------------------------

// One parsed setting: {"key", "idx", "uid", "value", "desc", "options", "range"}.
using GameConfigSetting = Json;

// The whole file decoded: UTF-16 with either byte-order mark or little-endian without one (told by
// a zero second byte), else UTF-8 (a leading byte-order mark dropped). Undecodable bytes become
// U+FFFD. The error is the system's text for the failed read.
std::expected<std::string, std::string> read_game_config_text(std::string_view path);
// The settings of a decoded text in file order, or the error of a range bound that looks numeric
// but is not a number ("could not convert string to float: '1.2.3'"); no partial list then.
std::expected<std::vector<GameConfigSetting>, std::string> read_game_config(std::string_view text);

// One setting line: key, optional "@index" (or ":anything"), "=", value, optional "// comment".
struct ParsedSettingLine {
  std::string key;
  std::optional<std::string> index;
  std::string value;  // as written, without surrounding white space
  std::optional<std::string> comment;
};
std::optional<ParsedSettingLine> parse_setting_line(std::string_view line);

// ---- Setting values --------------------------------------------------------------------------------

// The comparison form of a setting value: trimmed, without surrounding double quotes, lower case,
// "_" as a blank, a leading index ("0_Off", "2 low") and a leading "quality " dropped.
std::string normalize_setting_value(std::string_view text);

// Whether a setting value means on ("on…", "enabled…", "yes", "true", "enable", a number above 0)
// or off ("off…", "disabled…", "no", "none", "false", "disable", the number 0), read in its
// normalised form. A value can be neither ("auto").
bool is_truthy_word(std::string_view text);
bool is_off_word(std::string_view text);

// A JSON value as it appears in a rating text or a settings file: "None", "True"/"False",
// strings as they are, integers as digits, floats as Python's repr ("60.0", "1e-05"), containers
// as compact JSON.
// An absent value reads as null.
std::string config_value_text(const Json& value);
// Null, false, 0, "" and empty containers are false (NaN is true).
bool value_is_truthy(const Json& value);

// Tests: forget the folders found beside games and the time of the last process scan.
void gameconfig_reset_for_tests();

}  // namespace tervalune
