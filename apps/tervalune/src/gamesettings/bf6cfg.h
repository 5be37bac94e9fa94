// Battlefield 6 / REDSEC configuration: the rule table of the 34 settings of "PROFSAVE_profile"
// (recommended values with the texts the pages show), the line reader of its settings files, the
// display text of a setting's value, the check rows of the review's Battlefield 6 category, the
// search for the settings file and the install folder, and the fixes that write the recommended
// values (and turn off the render-thread overrides of "user.cfg") after dated backups.
// Read by the system review (its Battlefield 6 rows), the "open folder" action, the engine's
// presence check and the fix catalogue; the table lives here once for all of them.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gamesettings/gamewrite.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

inline constexpr const char* kBf6Category = "Battlefield 6 / REDSEC: archivo de configuración";

struct Bf6Rule {
  std::string_view key;    // as written in the profile file
  std::string_view label;  // shown to the player
  double rec = 0;          // recommended value
  bool level = false;      // a quality level 0 to 4 (else an on/off or percentage value)
  std::string_view vendor; // "nvidia", "amd", "intel", or empty for every card
  std::string_view text;   // the explanation
  std::vector<std::string_view> pros, cons;
};
// The 34 rows in their order.
std::span<const Bf6Rule> bf6_rules();

// (key, value) per meaningful line, in file order: lines are trimmed of white space, empty lines
// and lines starting with "#" or "//" are skipped; the key runs to the first white space, the
// value is the trimmed rest. Keys keep their case; repeated keys give repeated pairs.
using Bf6Line = std::pair<std::string, std::string>;
std::vector<Bf6Line> parse_bf6_cfg_lines(std::string_view text);

// The display text of a value: level names ("Bajo" … "Overkill"), percentages for motion blur and
// volume keys, "Apagado" / "Activado" for switches.
std::string classify_bf6_quality_keys(std::string_view key, bool level, double value);

// A check row of the Battlefield 6 category; `pros` and `cons` are added when either has texts.
Json bf6_cfg_check(std::string_view id, std::string_view name, std::string_view status, const Json& value,
                   const Json& rec, std::string_view detail, const Json& action,
                   std::span<const std::string_view> pros, std::span<const std::string_view> cons);

// ---- Files of the game ---------------------------------------------------------------------------

// The newest "PROFSAVE_profile" of the game's settings folders under Documents (also the OneDrive
// ones), or nothing.
std::optional<std::string> find_bf6_profsave_files();
// The game's install folders that hold "bf6.exe" or "user.cfg", in candidate order: the folder of
// the executable last seen running ("bf6_ruta.json"), then the usual Steam and EA folders under
// "ProgramFiles(x86)" and "ProgramFiles". Possibly none.
std::vector<std::string> find_bf6_install();
// Adds every entry named "PROFSAVE_profile" (any ASCII case) of the folder and, while `depth` is
// above 0, of its subfolders (links and junctions are not followed).
void find_profsave_files(std::string_view folder, int depth, std::vector<std::string>& found);
// A file's text for the review: UTF-8 (with or without a byte-order mark) or UTF-16, or the error.
std::expected<std::string, std::string> read_bf6_text(const std::string& path);

// Backs the file up into the data folder's "respaldos_juego" ("bf6_<name>.<%Y%m%d-%H%M%S>.bak",
// "-1", "-2" … before ".bak" when taken) and replaces its content with the text in the encoding;
// a read-only file is written and stays read-only. Gives {path, backup} or the error text.
std::expected<Json, std::string> backup_bf6_file(const std::string& path, std::string_view text, TextEncoding encoding);

// Applies the chosen fixes: "bf6:<key>" sets each table setting to its recommended value in the
// newest settings file (a quality level chosen also lifts a preset "OverallGraphicsQuality" to
// custom, 6), "bf6_usercfg" turns the render-thread lines of the install folder's "user.cfg" into
// comments. Gives the lines changed and {path, backup} per written file, or the error; when the
// "user.cfg" step fails, the settings file already written is put back from its backup.
std::expected<GameConfigWrite, std::string> write_bf6_user_cfg(const std::vector<std::string>& ids);

// ---- The review's rows ----------------------------------------------------------------------------

// The rows of the Battlefield 6 category: the profile file, each rated setting of the rule table,
// and "user.cfg"'s thread limits. `logical_processors` is the machine's count.
Json battlefield_rows(const Json& info);
Json battlefield_rows(const Json& info, unsigned logical_processors);
// The next line of `lines` from `pos` on that limits the game's threads, as "{key} {value}";
// `pos` moves past it. Nothing when no line is left.
std::optional<std::string> find_thread_limit_line(const std::vector<std::pair<std::string, std::string>>& lines,
                                                  std::size_t& pos, unsigned logical_processors);

// What tests put in place of the finders and the review's reader.
struct Bf6Files {
  virtual ~Bf6Files() = default;
  virtual std::optional<std::string> profsave_file() = 0;
  virtual std::vector<std::string> install_folders() = 0;
  virtual std::expected<std::string, std::string> read_text(const std::string& path) = 0;
};
void set_bf6_files_for_tests(Bf6Files* fake);  // nullptr restores the program's own

}  // namespace tervalune
