// Battlefield 6 / REDSEC configuration: the rule table of the 34 settings of "PROFSAVE_profile"
// (recommended values with the texts the pages show), the line reader of its settings files, the
// display text of a setting's value and the check row of one rated setting.
// Read by the system review (its Battlefield 6 rows) and by the fixes that write the recommended
// values; the table lives here once for both.
// The file finders and the encoding-keeping reader belong to the game settings writer; until it
// lands they are marked places that find and read nothing.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.h"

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

// ---- Files of the game (the game settings writer's) ---------------------------------------------

// The newest "PROFSAVE_profile" of the game's settings folders, or nothing.
std::optional<std::string> find_bf6_profsave_files();
// The game's install folders, in candidate order (possibly none).
std::vector<std::string> find_bf6_install();
// A file's text decoded from UTF-8 (with or without a byte-order mark) or UTF-16, or the error.
std::expected<std::string, std::string> read_text_keep_encoding(const std::string& path);

// What tests put in place of the three above.
struct Bf6Files {
  virtual ~Bf6Files() = default;
  virtual std::optional<std::string> profsave_file() = 0;
  virtual std::vector<std::string> install_folders() = 0;
  virtual std::expected<std::string, std::string> read_text(const std::string& path) = 0;
};
void set_bf6_files_for_tests(Bf6Files* fake);  // nullptr restores the program's own

}  // namespace tervalune
