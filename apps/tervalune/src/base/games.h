// Game catalogue: the games the program knows by executable name, the running game's description
// and the two served Call of Duty titles with their configuration families and maps.
// Read by the engine (game detection), session control, inventory, matches and the game choice.
// Keeps no state: every answer is built anew from the configuration object it is given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

struct GameMap {
  std::string id;
  std::string name;
  std::string size;  // "grande" or "chico"
};

struct GameTitle {
  std::string key;    // "bo7", "mw4"
  std::string title;  // display title
  std::string cfg;    // configuration family
  std::vector<GameMap> maps;
};

// The known games: the configuration's "games" array (or the fallback Call of Duty rows when it is
// missing, not an array or empty) plus the built-in other games whose executable it does not list.
// Each element is a `GameEntry` object {name, exe, cfg[, main][, cod]}.
Json games_list(const Json& config);
bool is_game_exe(std::string_view exe, const Json& config);
// {title, exe, cfg, main, cod}; an unlisted executable is taken as a Call of Duty build.
Json game_info_for_exe(std::string_view exe, const Json& config);
std::optional<GameTitle> game_map_table(std::string_view exe);

// "cod" + digits* ["-cod"] + ".exe"; the name is expected in lower case.
bool is_cod_exe_name(std::string_view lower_exe);
// "cod" + digits+ + "-cod.exe" gives "cod" + digits; the name is expected in lower case.
std::optional<std::string> cfg_family_for_exe(std::string_view lower_exe);

}  // namespace tervalune
