// The game's settings files: the search over the "players" folders, the choice, the decoding and
// parsing of a file, and the setting-value helpers.
#include "gamesettings/gameconfig.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "norvane-core/files/folders.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::looks_numeric;
using norvane::parse_number_text;
using norvane::text_to_float;

namespace {

using norvane::EntryKind;

// ---- Finding the files ---------------------------------------------------------------------------

// Folders found beside running games, kept for the life of the process. The lock is held for a
// whole process scan, so callers that arrive meanwhile wait for it instead of scanning again.
struct GameFolderCache {
  // Locates the game's settings files, picks one, decodes it and turns its lines into settings.
  // `game_config_folders` gathers the folders, `find_game_config_files` searches them and sorts
  // the files newest first, and `select_game_config_files` narrows that list to one path.
  // `read_game_config_text` then gives the file as UTF-8 for `read_game_config`, which sends each
  // candidate line through `parse_setting_line` and `build_setting`. The value helpers at the end
  // reduce setting texts to comparable words. The only state kept between calls is this cache of
  // folders, which is read and changed under its lock.
  std::mutex lock;
  std::vector<std::string> folders;
  // Unset until the first scan, which is why the first call does not wait for the interval.
  std::optional<double> last_scan;  // monotonic seconds
};

GameFolderCache& game_folder_cache() {
  static GameFolderCache cache;
  return cache;
}

constexpr double kProcessScanSecs = 30.0;

// A variable counts only when it is set and not empty.
std::optional<std::string> env_value(std::string_view name) {
  auto value = norvane::env_var(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// A link or junction to a folder does not count, because the entry itself is examined and not what
// it points to.
bool is_real_folder(std::string_view path) {
  const auto info = norvane::entry_info(path);
  return info && info->kind == EntryKind::Folder;
}

// Joins from left to right: "C:\Data" with "A" and "B" gives "C:\Data\A\B".
std::string join_all(std::string path, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) path = join_path(path, name);
  return path;
}

// Call of Duty's executables: "cod….exe" ("cod.exe", "COD24-cod.exe") and the two Black Ops names.
bool is_game_executable(std::string_view exe_name) {
  const std::string name = norvane::ascii_lower(exe_name);
  return (name.starts_with("cod") && name.ends_with(".exe")) || name == "blackops6.exe" || name == "blackops7.exe";
}

// Adds the "players" folders near each running game's executable (its folder and three ancestors)
// at most once every 30 s, and gives the folders known so far.
std::vector<std::string> folders_beside_games() {
  GameFolderCache& cache = game_folder_cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  const double now = norvane::clock().monotonic_secs();
  if (cache.last_scan && now - *cache.last_scan < kProcessScanSecs) return cache.folders;
  // Stamped before the scan starts, so a scan that finds no game also holds off the next one for
  // the full interval.
  cache.last_scan = now;
  for (const norvane::ProcessInfo& p : norvane::list_processes_nt()) {
    if (!is_game_executable(p.name)) continue;
    const auto image = norvane::process_image_path(p.pid);
    if (!image) continue;
    std::optional<std::string> dir = *image;
    // The first step turns the executable's path into its folder, so four rounds cover that folder
    // and three ancestors. For "C:\G\cod\cod.exe" they give "C:\G\cod", "C:\G" and "C:\", and the
    // fourth ends the loop because a drive root has no parent.
    for (int level = 0; level < 4; ++level) {
      dir = parent_folder(*dir);
      if (!dir) break;
      for (const std::string_view sub : {"players", "Players", "main\\players"}) {
        std::string candidate = join_path(*dir, sub);
        if (!is_real_folder(candidate)) continue;
        // "players" and "Players" are the same folder where the file system ignores letter case,
        // so both can pass the check above; comparing without case keeps one of them.
        const bool known = std::any_of(cache.folders.begin(), cache.folders.end(),
                                       [&](const std::string& f) { return norvane::iequals_ascii(f, candidate); });
        if (!known) cache.folders.push_back(std::move(candidate));
      }
    }
  }
  // Returns a copy made under the lock. Folders are only added by a scan, so one found beside a
  // game stays known after that game has closed.
  return cache.folders;
}

// The candidate folders in search order, before duplicates and missing folders are dropped.
std::vector<std::string> candidate_folders() {
  std::vector<std::string> out;
  if (const auto local = env_value("LOCALAPPDATA")) {
    out.push_back(join_all(*local, {"Activision", "Call of Duty", "players"}));
    // The Store edition keeps the game's data inside its package.
    const std::string packages = join_path(*local, "Packages");
    for (const std::string& package : folder_entry_names(packages, true)) {
      const std::string cache = join_all(packages, {package, "LocalCache"});
      out.push_back(join_all(cache, {"Local", "Activision", "Call of Duty", "players"}));
      out.push_back(join_all(cache, {"Roaming", "Activision", "Call of Duty", "players"}));
    }
  }
  // The folder the system reports comes first, followed by guesses in English and Spanish under
  // the OneDrive and profile folders. Overlaps between them are expected, and
  // `game_config_folders` removes them.
  std::vector<std::string> documents = {documents_folder()};
  const auto profile = env_value("USERPROFILE");
  for (const char* var : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial", "USERPROFILE"}) {
    if (const auto base = env_value(var)) {
      documents.push_back(join_path(*base, "Documents"));
      documents.push_back(join_path(*base, "Documentos"));
    }
  }
  if (profile) {
    // Catches OneDrive folders with a suffix, such as "OneDrive - Work", that the variables above
    // may not name.
    for (const std::string& name : folder_entry_names(*profile, true)) {
      if (!norvane::uni_lower_text(name).starts_with("onedrive")) continue;
      documents.push_back(join_all(*profile, {name, "Documents"}));
      documents.push_back(join_all(*profile, {name, "Documentos"}));
    }
  }
  for (const std::string& d : documents) out.push_back(join_all(d, {"Call of Duty", "players"}));
  // Moving is fine here: the strings belong to the returned copy, not to the cache.
  for (std::string& f : folders_beside_games()) out.push_back(std::move(f));
  return out;
}

// What tells two folder texts apart: letter case aside, "\" and "/" are one separator (the folder
// listings read both) and a run of them is one step, so "…/up/OneDrive\Documents" (a variable
// joined with "/") and "…/up\OneDrive\Documents" (the profile's listing) are one folder. The
// leading pair of a network share's path stays a pair.
std::string folder_key(std::string_view folder) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  std::string key;
  std::size_t i = 0;
  if (folder.size() >= 2 && separator(folder[0]) && separator(folder[1])) {
    key = "\\\\";
    while (i < folder.size() && separator(folder[i])) ++i;
  }
  for (; i < folder.size(); ++i) {
    if (!separator(folder[i])) key += folder[i];
    else if (key.empty() || key.back() != '\\') key += '\\';
  }
  return norvane::uni_lower_text(key);
}

// A pattern with "/" picks sub-folders with its first part and files in them with the second.
std::vector<std::string> glob_paths(std::string_view folder, std::string_view pattern) {
  // Only the first "/" is treated as a level, so a pattern reaches at most one folder down.
  const size_t slash = pattern.find('/');
  if (slash == std::string_view::npos) return glob_in_folder(folder, pattern, false);
  std::vector<std::string> out;
  GlobWalk walk;
  walk.folders = glob_in_folder(folder, pattern.substr(0, slash), true);
  walk.pattern = pattern.substr(slash + 1);
  while (auto path = next_glob_path(walk)) out.push_back(std::move(*path));
  return out;
}

// Ten million ticks make one second: 15,000,000 ticks give 1.5.
double ticks_to_seconds(std::int64_t ticks) { return static_cast<double>(ticks) / 1e7; }

// JSON has no infinity or NaN, so such a time becomes null, as a missing one does.
Json mtime_json(std::optional<double> secs) { return secs && std::isfinite(*secs) ? Json(*secs) : Json(); }

// "s.*" names are the game's settings files; "_bu" marks the copies it keeps as backups.
bool is_settings_name(std::string_view lower_name) {
  // The caller must pass the name already lower-cased: "S.1.TXT" as it stands would fail.
  return lower_name.starts_with("s.") && lower_name.find("_bu") == std::string_view::npos;
}

// A candidate's path: its text, or "" when it has none.
std::string candidate_path(const Json& file) {
  if (!file.is_object()) return "";
  const auto it = file.find("path");
  return it != file.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string lower_file_name(const Json& file) { return norvane::uni_lower_text(path_file_name(candidate_path(file))); }

// ---- Pattern matching ----------------------------------------------------------------------------

// "*" stands for any run of characters; the pieces between stars are found left to right without
// overlapping, and the last piece must fit after them.
bool glob_match(std::string_view name, std::string_view pattern) {
  // Compares letter by letter, so `glob_in_folder` lower-cases both texts before calling. A
  // pattern without a star must equal the whole name.
  const size_t first = pattern.find('*');
  if (first == std::string_view::npos) return name == pattern;
  const size_t last = pattern.rfind('*');
  const std::string_view prefix = pattern.substr(0, first);
  const std::string_view suffix = pattern.substr(last + 1);
  if (!name.starts_with(prefix)) return false;
  size_t pos = prefix.size();
  // `last` is the position of a star, so while `p` is not past it the search for the next star
  // always succeeds.
  for (size_t p = first + 1; p <= last;) {
    const size_t q = pattern.find('*', p);
    const std::string_view middle = pattern.substr(p, q - p);
    if (!middle.empty()) {
      // Taking the leftmost place for each piece leaves the most room for the pieces after it, so
      // no other placement has to be tried.
      const size_t at = name.find(middle, pos);
      if (at == std::string_view::npos) return false;
      pos = at + middle.size();
    }
    p = q + 1;
  }
  // The length test stops the suffix from reusing characters already matched. With "s.*.txt" and
  // the name "s.txt", the prefix takes 2 of 5 characters, and the 3 left cannot hold the 4 of
  // ".txt", although the name does end that way.
  return name.size() - pos >= suffix.size() && name.ends_with(suffix);
}

// ---- Decoding and parsing --------------------------------------------------------------------------

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2 + 1);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    // The bytes 73 00 give 0x0073, "s", when the low byte comes first; the big-endian order needs
    // 00 73 for the same letter.
    units.push_back(static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
  }
  units.push_back(u'\0');  // from_wide drops one final 0 unit: keep a real one in the text
  std::string text = norvane::from_wide(units);
  if (bytes.size() % 2 != 0) text += "\xEF\xBF\xBD";  // the byte left over
  return text;
}

// White space of the setting-line grammar: White_Space and the separators U+001C–U+001F.
bool is_grammar_space(char32_t c) { return norvane::uni_is_white_space(c) || (c >= 0x1C && c <= 0x1F); }

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Letters and digits of other scripts are accepted inside a key, but `parse_setting_line` wants an
// ASCII letter or "_" as its first character.
bool is_key_char(char32_t c) {
  return c == '_' || c == '.' || is_ascii_letter(c) || (c >= '0' && c <= '9') || norvane::uni_is_letter(c) ||
         norvane::uni_is_number(c);
}

// The byte after the grammar white space that starts at `i`.
size_t skip_grammar_space(std::string_view text, size_t i) {
  while (i < text.size()) {
    // The character is read through a copy of the position, so the first one that is not white
    // space stays unread.
    size_t next = i;
    if (!is_grammar_space(norvane::next_utf8_char(text, next))) break;
    i = next;
  }
  return i;
}

// The lines of a text, cut as Python's str.splitlines cuts them.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The pieces are views into `text`, which must outlive them. Blank lines are kept because
  // `read_game_config` gives them a meaning, while a separator at the very end adds no extra line:
  // "a\r\n\nb\n" gives "a", "" and "b".
  std::vector<std::string_view> lines;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    const size_t at = i;
    const char32_t c = norvane::next_utf8_char(text, i);
    const bool separator = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) ||
                           c == 0x85 || c == 0x2028 || c == 0x2029;
    if (!separator) continue;
    lines.push_back(text.substr(start, at - start));
    // "\r\n" is one line end; without this step it would add a blank line, and that would drop the
    // comments waiting for the next setting.
    if (c == '\r' && i < text.size() && text[i] == '\n') ++i;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Removes every quote at either end, whether or not they pair up; quotes inside the text stay.
std::string strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

// Builds one setting from a matched line; a range bound that looks numeric but does not convert
// is the error of the whole parse.
std::expected<GameConfigSetting, std::string> build_setting(const ParsedSettingLine& line,
                                                            std::vector<std::string>& pending) {
  // A line without "@" counts as index 0.
  const std::string idx = line.index.value_or("0");
  const std::string comment(norvane::uni_trim_space(line.comment.value_or("")));
  Json options = nullptr, range = nullptr;
  if (!comment.empty() && norvane::uni_lower_text(comment).starts_with("one of ")) {
    options = Json::array();
    // The lower-cased text begins with "one of ", so the comment's first seven bytes are those.
    std::string_view rest = std::string_view(comment).substr(7);
    while (true) {
      // Without a comma left, `substr` takes the whole rest and the loop ends after it. Empty
      // pieces are dropped, so "one of Low, , High" gives "Low" and "High".
      const size_t comma = rest.find(',');
      std::string piece(norvane::uni_trim_space(rest.substr(0, comma)));
      if (!piece.empty()) options.push_back(std::move(piece));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  } else if (const size_t to = comment.find(" to "); to != std::string::npos &&
                                                     looks_numeric(std::string_view(comment).substr(0, to)) &&
                                                     looks_numeric(std::string_view(comment).substr(to + 4))) {
    // In "0.0 to 1.0" the word is found at 3, so the bounds are the text before 3 and the text
    // from 7 on. Both sides have already passed `looks_numeric`, so a sentence that merely
    // contains " to " ends up as description instead.
    const auto low = text_to_float(std::string_view(comment).substr(0, to));
    if (!low) return std::unexpected(low.error());
    const auto high = text_to_float(std::string_view(comment).substr(to + 4));
    if (!high) return std::unexpected(high.error());
    // A bound that is infinite or not a number is stored as null, which leaves that side of the
    // range open in the JSON.
    auto bound = [](double v) { return std::isfinite(v) ? Json(v) : Json(); };
    range = Json::array({bound(*low), bound(*high)});
  } else if (!comment.empty()) {
    // Any other comment on the line joins the waiting ones as the last of them, so it closes the
    // description. Option lists and ranges are left out of it.
    pending.push_back(comment);
  }
  std::string desc;
  // Only the last two waiting comments are used: "A", "B", "C" gives "B C".
  if (pending.size() >= 2) desc = pending[pending.size() - 2] + " ";
  if (!pending.empty()) desc += pending.back();
  // Emptied here so that the next setting does not inherit this one's comments.
  pending.clear();
  Json setting = Json::object();
  setting["key"] = line.key;
  setting["idx"] = idx;
  // Index 0 leaves the key bare, so "Volume" and "Volume@0" share the uid "Volume", while index 2
  // gives "Volume@2".
  setting["uid"] = idx == "0" ? line.key : line.key + "@" + idx;
  // Trimming comes before the quotes are removed, so blanks inside the quotes remain part of the
  // value.
  setting["value"] = strip_quotes(norvane::uni_trim_space(line.value));
  setting["desc"] = std::move(desc);
  setting["options"] = std::move(options);
  setting["range"] = std::move(range);
  return setting;
}

// ---- Numbers -------------------------------------------------------------------------------------

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the run of White_Space characters starting at byte `i` (0 when none starts there).
size_t white_space_run(std::string_view text, size_t i) {
  // The result counts bytes, not characters, since callers add it to byte positions: a no-break
  // space counts as 2.
  size_t end = i;
  while (end < text.size()) {
    size_t next = end;
    if (!norvane::uni_is_white_space(norvane::next_utf8_char(text, next))) break;
    end = next;
  }
  return end - i;
}

}  // namespace

// "C:\a\b" gives "C:\a", and "C:\a" gives "C:\" with its separator, because "C:" alone would mean
// the drive's current folder. A path that ends in a separator has no parent here, which is what
// ends an upward walk at the root.
std::optional<std::string> parent_folder(std::string_view path) {
  const size_t sep = path.find_last_of("\\/");
  if (sep == std::string_view::npos || sep + 1 == path.size()) return std::nullopt;
  const std::string_view head = path.substr(0, sep);
  if (head.empty() || (head.size() == 2 && head[1] == ':')) return std::string(path.substr(0, sep + 1));
  return std::string(head);
}

// ---- Finding and choosing the file --------------------------------------------------------------

std::vector<std::string> game_config_folders() {
  std::vector<std::string> seen, out;
  for (std::string& folder : candidate_folders()) {
    std::string key = folder_key(folder);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    // The key is remembered before the folder is checked, so a missing folder listed twice is
    // looked up once. The first spelling of a folder is the one kept, in search order.
    seen.push_back(std::move(key));
    if (is_real_folder(folder)) out.push_back(std::move(folder));
  }
  return out;
}

Json find_game_config_files() {
  static constexpr std::string_view kPatterns[] = {"*.txt0", "*.txt1", "*/*.txt0", "*/*.txt1", "s.*.txt", "*/s.*.txt"};
  std::vector<Json> files;
  for (const std::string& folder : game_config_folders()) {
    for (const std::string_view pattern : kPatterns) {
      for (std::string& path : glob_paths(folder, pattern)) {
        // The ".txt" patterns could also pick up backups, so those names are tested again. Files
        // ending in ".txt0" or ".txt1" pass whatever their name is.
        if (norvane::uni_lower_text(path).ends_with(".txt") &&
            !is_settings_name(norvane::uni_lower_text(path_file_name(path))))
          continue;
        const auto info = norvane::target_info(path);
        // A file that went away after the listing, or cannot be examined, is left out without
        // failing the search.
        if (!info) continue;
        Json file = Json::object();
        // The path is moved only now, after its last use by the checks above.
        file["path"] = std::move(path);
        file["mtime"] = mtime_json(ticks_to_seconds(info->mtime_ticks));
        file["size"] = info->size;
        files.push_back(std::move(file));
      }
    }
  }
  auto time_of = [](const Json& f) {
    const Json& m = f["mtime"];
    // A file without a time counts as older than any dated one and sorts to the end.
    return m.is_number() ? m.get<double>() : -std::numeric_limits<double>::infinity();
  };
  // A stable sort keeps the search order between files of equal time, so folder order and then
  // pattern order decide ties.
  std::stable_sort(files.begin(), files.end(), [&](const Json& a, const Json& b) { return time_of(a) > time_of(b); });
  Json out = Json::array();
  for (Json& f : files) out.push_back(std::move(f));
  return out;
}

// Settles on one path in order: the explicit file, then the newest file whose name holds the
// preferred text, then the newest one free of avoided texts, then the newest of all. The avoided
// texts are not consulted once a preference is given. `files` carries everything found, except
// when an explicit path wins or a strict preference matches; then it holds only those files.
GameConfigChoice select_game_config_files(std::optional<std::string_view> explicit_path,
                                          std::optional<std::string_view> preferred,
                                          const std::vector<std::string>& avoided, bool strict) {
  // A device or a pipe named by the user would never finish reading: only a plain file wins.
  if (explicit_path && !explicit_path->empty()) {
    const auto info = norvane::entry_info(*explicit_path);
    if (info && info->kind == EntryKind::File) {
      Json file = Json::object();
      file["path"] = std::string(*explicit_path);
      file["mtime"] = mtime_json(file_mtime_seconds(*explicit_path));
      return {std::string(*explicit_path), Json::array({std::move(file)})};
    }
  }
  GameConfigChoice choice;
  choice.files = find_game_config_files();
  if (choice.files.empty()) return choice;
  // Copies the passing files in their original order, so element 0 of any filtered list is still
  // its newest.
  auto keep = [](const Json& from, auto&& passes) {
    Json kept = Json::array();
    for (const Json& f : from)
      if (passes(f)) kept.push_back(f);
    return kept;
  };
  // Each wider filter is tried only when the one before kept nothing: settings names, then paths
  // without "_bu", then every file. `base` therefore cannot be empty below, and `base[0]` always
  // exists.
  Json base = keep(choice.files, [](const Json& f) { return is_settings_file_name(f); });
  if (base.empty()) base = keep(choice.files, [](const Json& f) { return is_not_backup_path(f); });
  if (base.empty()) base = choice.files;
  auto path_of = [](const Json& f) { return norvane::json_str(f, "path"); };

  if (preferred && !preferred->empty()) {
    const std::string want = norvane::uni_lower_text(*preferred);
    Json liked = keep(base, [&](const Json& f) { return file_name_contains(f, want); });
    if (strict) {
      // In strict mode a preference that matches nothing assigns no path, so the caller gets the
      // list of files without a file of another title standing in for it.
      if (!liked.empty()) {
        // The path has to be read before `liked` is moved away in the next step.
        choice.path = path_of(liked[0]);
        choice.files = std::move(liked);
      }
      return choice;
    }
    choice.path = path_of(liked.empty() ? base[0] : liked[0]);
    return choice;
  }
  if (!avoided.empty()) {
    const Json clean = keep(base, [&](const Json& f) { return file_name_avoids(f, avoided); });
    // When every file is avoided the list is ignored, and the newest file is used after all.
    if (!clean.empty()) {
      choice.path = path_of(clean[0]);
      return choice;
    }
  }
  choice.path = path_of(base[0]);
  return choice;
}

// The registry value comes first because it follows a Documents folder the user has moved; the
// variables only help to guess the usual place under the home folder.
std::string documents_folder() {
  const auto personal = norvane::reg_get_value(
      "HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", "Personal");
  if (personal) {
    // Points into `personal`, which stays alive until the expanded text is returned. Both string
    // kinds are expanded, since either may contain a text such as "%USERPROFILE%\Documents".
    const std::string* text = nullptr;
    if (const auto* sz = std::get_if<norvane::RegSz>(&*personal)) text = &sz->text;
    if (const auto* ex = std::get_if<norvane::RegExpandSz>(&*personal)) text = &ex->text;
    if (text && !text->empty()) return norvane::expand_env_vars(*text);
  }
  std::string home;
  if (const auto profile = env_value("USERPROFILE")) {
    home = *profile;
  } else if (const auto path = env_value("HOMEPATH")) {
    // HOMEPATH carries no drive of its own: "C:" and "\Users\me" together make the full path.
    home = env_value("HOMEDRIVE").value_or("") + *path;
  } else {
    // GCC 12 false positive inside std::string (a text put before or over a string).
    NORVANE_GCC_WARNING_OFF("-Wrestrict")
    home = "~";
    NORVANE_GCC_WARNING_ON
  }
  return join_path(home, "Documents");
}

// Also drops a drive prefix, so "C:a.txt" gives "a.txt". A path that ends in a separator gives an
// empty name.
std::string path_file_name(std::string_view path) {
  const size_t sep = path.find_last_of("\\/");
  if (sep != std::string_view::npos) return std::string(path.substr(sep + 1));
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(2));
  return std::string(path);
}

std::string join_path(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  // No separator is put after a bare drive: "C:" and "a" give "C:a", relative to that drive's
  // current folder, where "C:\a" would be another place.
  const bool direct = base.back() == '\\' || base.back() == '/' || (base.size() == 2 && base[1] == ':');
  std::string out(base);
  if (!direct) out += '\\';
  out += name;
  return out;
}

// A folder that cannot be listed gives an empty list, so callers may ask about folders that do not
// exist.
std::vector<std::string> folder_entry_names(std::string_view folder, bool folders_only) {
  std::vector<std::string> names;
  FolderListing listing(folder);
  while (auto name = next_dir_entry_name(listing, folder, folders_only)) names.push_back(std::move(*name));
  return names;
}

FolderListing::FolderListing(std::string_view folder) : entries_(norvane::list_folder_entries(folder)) {}

// `folder` must be the one the listing was opened on, because the check for sub-folders joins it
// with each name. Names are moved out of the listing, so it can be walked only once.
std::optional<std::string> next_dir_entry_name(FolderListing& listing, std::string_view folder, bool directories_only) {
  if (!listing.entries_) return std::nullopt;
  while (listing.next_ < listing.entries_->size()) {
    norvane::FolderEntry& e = (*listing.entries_)[listing.next_++];
    if (directories_only) {
      // Links to folders are left out too: the walks never follow a link or a junction.
      const auto info = norvane::entry_info(join_path(folder, e.name));
      if (!info || info->kind != EntryKind::Folder) continue;
    }
    return std::move(e.name);
  }
  listing.entries_.reset();  // the listing is closed once it has ended
  return std::nullopt;
}

// Gives the next entry that matches `rule` and whose uid is not in `claimed`, or null at the end.
// The walk keeps its place between calls, and an entry it has passed is not offered again. The
// pointer looks into `walk.entries`, so it holds only while those stay unchanged.
const Json* next_entry_for_rule(EntryWalk& walk, const std::set<std::string>& claimed, const std::regex& rule) {
  const auto text_of = [](const Json& e, const char* key) {
    if (!e.is_object()) return std::string();
    const auto it = e.find(key);
    return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  while (walk.next < walk.entries.size()) {
    const Json& e = walk.entries[walk.next++];
    if (claimed.contains(text_of(e, "uid"))) continue;
    // The key is lower-cased before the search, so a rule has to be written in lower case or
    // ignore case itself.
    const std::string key = norvane::uni_lower_text(text_of(e, "key"));
    if (std::regex_search(key, rule)) return &e;
  }
  return nullptr;
}

std::optional<std::string> next_glob_path(GlobWalk& walk) {
  // A loop and not a single test, because a folder may hold no matching file and the next one must
  // then be tried. Each folder is listed only when the walk reaches it.
  while (walk.next_path >= walk.paths.size()) {
    if (walk.next_folder >= walk.folders.size()) return std::nullopt;
    walk.paths = glob_in_folder(walk.folders[walk.next_folder++], walk.pattern, false);
    walk.next_path = 0;
  }
  return std::move(walk.paths[walk.next_path++]);
}

bool is_settings_file_name(const Json& candidate) { return is_settings_name(lower_file_name(candidate)); }

// Tests the whole path, not just the file name, so a file inside a folder whose name contains
// "_bu" is rejected too.
bool is_not_backup_path(const Json& candidate) {
  return norvane::uni_lower_text(candidate_path(candidate)).find("_bu") == std::string::npos;
}

// `preferred_lower` must already be lower-case, since only the candidate's name is converted here.
bool file_name_contains(const Json& candidate, std::string_view preferred_lower) {
  return lower_file_name(candidate).find(preferred_lower) != std::string::npos;
}

// True when the name contains none of the texts, and so also for an empty list.
bool file_name_avoids(const Json& candidate, const std::vector<std::string>& avoided) {
  const std::string name = lower_file_name(candidate);
  return std::none_of(avoided.begin(), avoided.end(),
                      [&](const std::string& a) { return name.find(norvane::uni_lower_text(a)) != std::string::npos; });
}

// Lists the given path first, without checking that it exists, and then its ".txt0" and ".txt1"
// twins that do. For "s.cod25.txt0" the base is "s.cod25", so the twin looked for is
// "s.cod25.txt1".
std::vector<std::string> game_config_copies(std::string_view path) {
  std::vector<std::string> out{std::string(path)};
  const size_t name_start = path.find_last_of("\\/") == std::string_view::npos ? 0 : path.find_last_of("\\/") + 1;
  const std::string_view name = path.substr(name_start);
  const size_t dot = name.rfind('.');
  std::string_view base = path;
  // The extension is cut only when something other than dots stands before it, so a name such as
  // ".txt0" is kept whole as the base.
  if (dot != std::string_view::npos && name.substr(0, dot).find_first_not_of('.') != std::string_view::npos)
    base = path.substr(0, name_start + dot);
  for (const char* ext : {".txt0", ".txt1"}) {
    std::string twin = std::string(base) + ext;
    if (twin == path) continue;
    const auto info = norvane::target_info(twin);
    if (info && info->kind != EntryKind::Folder) out.push_back(std::move(twin));
  }
  return out;
}

std::vector<std::string> glob_in_folder(std::string_view folder, std::string_view pattern, bool folders_only) {
  const std::string lower_pattern = norvane::uni_lower_text(pattern);
  const bool dot_pattern = pattern.starts_with('.');
  std::vector<std::string> out;
  for (const std::string& name : folder_entry_names(folder, folders_only)) {
    // As in a shell, names that begin with a dot are matched only by a pattern that begins with
    // one.
    if (name.starts_with('.') && !dot_pattern) continue;
    // Matching ignores letter case, but the returned path keeps the name as the folder spells it.
    if (glob_match(norvane::uni_lower_text(name), lower_pattern)) out.push_back(join_path(folder, name));
  }
  return out;
}

std::optional<double> file_mtime_seconds(std::string_view path) {
  const auto info = norvane::target_info(path);
  if (!info) return std::nullopt;
  return ticks_to_seconds(info->mtime_ticks);
}

void gameconfig_reset_for_tests() {
  GameFolderCache& cache = game_folder_cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  cache.folders.clear();
  // Both parts must be reset: with the old scan time left in place, a call within 30 seconds would
  // return the emptied list without scanning.
  cache.last_scan.reset();
}

// ---- Reading a settings file ---------------------------------------------------------------------

std::expected<std::string, std::string> read_game_config_text(std::string_view path) {
  auto bytes = norvane::read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  std::string_view b = *bytes;
  // The tests below read two bytes, so a shorter file is decoded directly.
  if (b.size() < 2) return norvane::decode_utf8_lossy(b);
  const auto b0 = static_cast<unsigned char>(b[0]), b1 = static_cast<unsigned char>(b[1]);
  // The marks are tested before the zero byte, and their two bytes are removed so that they do not
  // end up in the first key.
  if (b0 == 0xFF && b1 == 0xFE) return decode_utf16(b.substr(2), false);
  if (b0 == 0xFE && b1 == 0xFF) return decode_utf16(b.substr(2), true);
  // The game writes UTF-16 without a mark: an ASCII first character leaves the second byte zero.
  if (b1 == 0) return decode_utf16(b, false);
  // With the mark left in, the first line would not begin with an ASCII letter, and
  // `parse_setting_line` would reject it.
  if (b.size() > 2 && b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
  return norvane::decode_utf8_lossy(b);
}

std::expected<std::vector<GameConfigSetting>, std::string> read_game_config(std::string_view text) {
  std::vector<GameConfigSetting> out;
  std::vector<std::string> pending;  // comment texts waiting for the setting they describe
  for (const std::string_view raw : split_lines(text)) {
    const std::string line(norvane::uni_trim_space(raw));
    if (line.empty()) {
      // A blank line cuts comments off from what follows, so a heading set apart this way does not
      // end up in a setting's description.
      pending.clear();
      continue;
    }
    if (line.starts_with("//") || line.starts_with('#')) {
      // A line made up only of "/" and "#" has no such character; `min` then turns the "not found"
      // position into the line's end, and the comment comes out empty.
      const size_t text_start = std::min(line.find_first_not_of("/#"), line.size());
      std::string comment(norvane::uni_trim_space(std::string_view(line).substr(text_start)));
      if (!comment.empty()) pending.push_back(std::move(comment));
      continue;
    }
    const auto parsed = parse_setting_line(line);
    // Lines that are not settings are skipped without an error, and the comments collected so far
    // keep waiting.
    if (!parsed) continue;
    auto setting = build_setting(*parsed, pending);
    if (!setting) return std::unexpected(setting.error());
    out.push_back(std::move(*setting));
  }
  return out;
}

// Reads a key, an optional "@" with digits or a ":" part, "=", a value and an optional "//"
// comment. `Volume@2:0.0 = "0.5" // 0.0 to 1.0` gives the key "Volume", index "2", value "0.5"
// still in its quotes, and comment "0.0 to 1.0". The line must come without leading white space,
// or it is rejected at the first character.
std::optional<ParsedSettingLine> parse_setting_line(std::string_view line) {
  size_t i = 0;
  if (line.empty() || !(is_ascii_letter(static_cast<unsigned char>(line[0])) || line[0] == '_')) return std::nullopt;
  ++i;
  while (i < line.size()) {
    size_t next = i;
    if (!is_key_char(norvane::next_utf8_char(line, next))) break;
    i = next;
  }
  ParsedSettingLine out;
  out.key = std::string(line.substr(0, i));
  i = skip_grammar_space(line, i);
  if (i >= line.size()) return std::nullopt;
  if (line[i] == '@') {
    const size_t digits = ++i;
    while (i < line.size()) {
      size_t next = i;
      // Decimal digits of any script are accepted, and the index is kept as text, so "02" and "2"
      // stay different.
      if (norvane::uni_decimal_value(norvane::next_utf8_char(line, next)) < 0) break;
      i = next;
    }
    if (i == digits) return std::nullopt;
    out.index = std::string(line.substr(digits, i - digits));
    // Whatever stands between the index and the "=" is passed over, such as ":0.0".
    i = line.find('=', i);
  } else if (line[i] == ':') {
    i = line.find('=', i);
  } else if (line[i] != '=') {
    return std::nullopt;
  }
  if (i == std::string_view::npos) return std::nullopt;
  const size_t value_start = skip_grammar_space(line, i + 1);
  // The value is the shortest stretch after which only white space, or white space and a "//"
  // comment, follows: it never ends in white space, and the first "//" always ends it.
  for (size_t end = value_start;;) {
    // At each position this looks past the white space, so "a b // c" goes on at the blank after
    // "a", because "b" follows, and stops after "b". An empty value is allowed: "Key =" ends in
    // the first round.
    const size_t rest = skip_grammar_space(line, end);
    const bool at_end = rest == line.size();
    if (at_end || line.substr(rest).starts_with("//")) {
      out.value = std::string(line.substr(value_start, end - value_start));
      if (!at_end) out.comment = std::string(line.substr(skip_grammar_space(line, rest + 2)));
      return out;
    }
    // Steps over one whole character. `end` thus reaches the end of the line at the latest, where
    // the test above holds and the loop returns.
    norvane::next_utf8_char(line, end);
  }
}

// ---- Setting values --------------------------------------------------------------------------------

std::string normalize_setting_value(std::string_view text) {
  // Trimming, removing quotes and lower-casing come first so that the steps below see a bare word.
  // "0_Off" in quotes becomes "0_off", then "0 off", and finally "off".
  std::string s = norvane::uni_lower_text(strip_quotes(norvane::uni_trim_space(text)));
  for (char& c : s)
    if (c == '_') c = ' ';
  // "0 off" (written "0_Off" in the file) reads as "off"; "8x" and "16" stay as they are.
  size_t digits = 0;
  while (digits < s.size() && is_ascii_digit(s[digits])) ++digits;
  if (digits > 0) {
    const size_t blanks = white_space_run(s, digits);
    const size_t letter = digits + blanks;
    // The number is dropped only when both a blank and a letter a to z follow it, so "8x", with no
    // blank, and "16", with nothing after it, keep their digits.
    if (blanks > 0 && letter < s.size() && s[letter] >= 'a' && s[letter] <= 'z') s.erase(0, letter);
  }
  constexpr std::string_view kQuality = "quality";
  if (s.size() > 6 && s.starts_with(kQuality)) {
    const size_t blanks = white_space_run(s, kQuality.size());
    // "Quality_High" is reduced to "high", while "quality" alone has no blank after it and stays.
    if (blanks > 0) s.erase(0, kQuality.size() + blanks);
  }
  return std::string(norvane::uni_trim_space(s));
}

// Words are tried first, then a number above zero: "1_On" reads as "on", and "2" counts as well.
// This is not the opposite of `is_off_word`: "low" and "-1" are neither.
bool is_truthy_word(std::string_view text) {
  const std::string s = normalize_setting_value(text);
  if (s == "yes" || s == "true" || s == "enable" || s.starts_with("on") || s.starts_with("enabled")) return true;
  const auto n = parse_number_text(s);
  return n && *n > 0;
}

bool is_off_word(std::string_view text) {
  const std::string s = normalize_setting_value(text);
  if (s == "no" || s == "none" || s == "false" || s == "disable" || s.starts_with("off") || s.starts_with("disabled"))
    return true;
  // Reached only when no word matched, so that "0", "0.0" and the like count as off; text that is
  // not a number does not.
  const auto n = parse_number_text(s);
  return n && *n == 0;
}

std::string config_value_text(const Json& value) {
  // Floats are written the way Python's repr does, so 1.0 stays "1.0" and does not shrink to "1".
  if (!value.is_number_float()) return norvane::json_value_py_text(value);
  std::string out;
  norvane::append_py_float_repr(out, value.get<double>());
  return out;
}

bool value_is_truthy(const Json& value) { return norvane::json_truthy(value); }

}  // namespace tervalune
