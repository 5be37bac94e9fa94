// Game catalogue.
#include "base/games.h"

#include "norvane-core/text/text.h"

namespace tervalune {
namespace {

// Builds the list of known games from the configuration and answers questions about an executable
// name. One function merges the configured rows with the built-in ones and repairs old names; the
// lookups search that list and fall back to the pattern of Call of Duty file names. The two
// pattern parsers compare in lower case, so the lookups lower the name before calling them. The
// one thing kept between calls is a constant list for configurations without games of their own.
struct BuiltinGame {
  const char* name;
  const char* exe;
};

// Competitive games other than the served titles, in the order they are appended.
constexpr BuiltinGame kOtherGames[] = {
    {"Battlefield 6", "bf6.exe"},
    {"Fortnite", "fortniteclient-win64-shipping.exe"},
    {"Valorant", "valorant-win64-shipping.exe"},
    {"Apex Legends", "r5apex.exe"},
    {"Apex Legends", "r5apex_dx12.exe"},
    {"Counter-Strike 2", "cs2.exe"},
    {"Marvel Rivals", "marvel-win64-shipping.exe"},
    {"PUBG", "tslgame.exe"},
    {"Rainbow Six Siege", "rainbowsix.exe"},
    {"Rainbow Six Siege", "rainbowsix_vulkan.exe"},
    {"Overwatch 2", "overwatch.exe"},
    {"Escape from Tarkov", "escapefromtarkov.exe"},
    {"GTA V", "gta5.exe"},
    {"GTA V Enhanced", "gta5_enhanced.exe"},
    {"Delta Force", "deltaforceclient-win64-shipping.exe"},
};

// These rows carry no `cod` key, which game_info_for_exe reads as true. "cod.exe" has no digits to
// derive a family from, so its `cfg` is written out.
Json fallback_cod_entries() {
  Json list = Json::array();
  list.push_back(Json{{"name", "Black Ops 7"}, {"exe", "cod25-cod.exe"}, {"cfg", "cod25"}, {"main", true}});
  list.push_back(Json{{"name", "Modern Warfare 4"}, {"exe", "cod.exe"}, {"cfg", "cod26"}});
  list.push_back(Json{{"name", "Modern Warfare 4"}, {"exe", "cod26-cod.exe"}, {"cfg", "cod26"}});
  return list;
}

// The entry's `exe` when it is a text (entries from the user's file may be of any shape).
const std::string* entry_exe(const Json& entry) {
  // The pointer leads into `entry` itself and holds only while that entry is neither changed nor
  // destroyed. Null covers a non-object, a missing `exe` and one that is not text.
  if (!entry.is_object()) return nullptr;
  auto it = entry.find("exe");
  if (it == entry.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// True for an empty text: is_cod_exe_name relies on this to accept "cod.exe", while
// cfg_family_for_exe rules out the empty case by length.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Configured rows come first and keep their order, so a search meets the user's row before a
// built-in one. Rows of odd shape are kept, not dropped.
Json games_list(const Json& config) {
  Json list;
  auto games = config.is_object() ? config.find("games") : config.end();
  if (config.is_object() && games != config.end() && games->is_array() && !games->empty())
    list = *games;
  else
    list = fallback_cod_entries();

  // Rows are matched by executable, not by name, so both Apex Legends rows are added. If the user
  // lists "R5Apex.exe", just the "r5apex.exe" row is skipped.
  for (const auto& g : kOtherGames) {
    bool listed = false;
    for (const auto& e : list) {
      const std::string* exe = entry_exe(e);
      if (exe && norvane::iequals_ascii(*exe, g.exe)) {
        listed = true;
        break;
      }
    }
    // `cod` must be written as false here, because a row without it is described as a Call of Duty
    // game.
    if (!listed) list.push_back(Json{{"name", g.name}, {"exe", g.exe}, {"cfg", ""}, {"cod", false}});
  }

  for (auto& e : list) {
    if (!e.is_object()) continue;
    const std::string* exe = entry_exe(e);
    auto name = e.find("name");
    if (name != e.end() && name->is_string() && (*name == "Warzone" || *name == "KQ")) {
      // The executable decides the new name: "COD26-cod.exe" becomes Modern Warfare 4, while
      // "cod25-cod.exe" or a row without an executable becomes Black Ops 7.
      const std::string lower = norvane::ascii_lower(exe ? *exe : std::string());
      *name = (lower == "cod.exe" || lower.starts_with("cod26")) ? "Modern Warfare 4" : "Black Ops 7";
    }
    // Fills the family only when `cfg` is missing, empty or not text; a value the user wrote
    // stays.
    if (exe && norvane::iequals_ascii(*exe, "cod.exe")) {
      auto cfg = e.find("cfg");
      if (cfg == e.end() || !cfg->is_string() || cfg->get_ref<const std::string&>().empty()) e["cfg"] = "cod26";
    }
  }
  return list;
}

// Asks three sources in turn: the configured process names, the games list, then the file name
// pattern. The last one catches builds that no list holds, such as "cod27-cod.exe".
bool is_game_exe(std::string_view exe, const Json& config) {
  const std::string lower = norvane::ascii_lower(exe);
  if (config.is_object()) {
    auto names = config.find("game_process_names");
    if (names != config.end() && names->is_array()) {
      for (const auto& n : *names)
        if (n.is_string() && norvane::iequals_ascii(n.get_ref<const std::string&>(), lower)) return true;
    }
  }
  // Without a games list of its own the configuration gives the built-in one, made once.
  static const Json built_in = games_list(Json::object());
  const auto own = config.is_object() ? config.find("games") : config.end();
  // Has to stay the same test games_list makes, since it decides whether the shared built-in list
  // can stand in for a fresh one.
  const bool has_own = config.is_object() && own != config.end() && own->is_array() && !own->empty();
  const Json own_list = has_own ? games_list(config) : Json();
  for (const auto& e : has_own ? own_list : built_in) {
    const std::string* e_exe = entry_exe(e);
    if (e_exe && norvane::iequals_ascii(*e_exe, lower)) return true;
  }
  return is_cod_exe_name(lower);
}

// The first matching row wins. `title` is copied as it stands, so it is null when the row has no
// name, while `cfg`, `main` and `cod` fall back to "", false and true.
Json game_info_for_exe(std::string_view exe, const Json& config) {
  const std::string lower = norvane::ascii_lower(exe);
  for (const auto& e : games_list(config)) {
    const std::string* e_exe = entry_exe(e);
    // A row without a text `exe` is compared as "", so it can match only an empty name.
    if (!norvane::iequals_ascii(e_exe ? *e_exe : std::string(), lower)) continue;
    const Json none;
    auto member = [&](const char* key) -> const Json& {
      if (!e.is_object()) return none;
      auto it = e.find(key);
      return it == e.end() ? none : *it;
    };
    const Json& cfg = member("cfg");
    const Json& main = member("main");
    const Json& cod = member("cod");
    Json info = Json::object();
    info["title"] = member("name");
    info["exe"] = member("exe");
    info["cfg"] = cfg.is_string() ? cfg : Json("");
    info["main"] = main.is_boolean() ? main.get<bool>() : false;
    info["cod"] = cod.is_boolean() ? cod.get<bool>() : true;
    return info;
  }
  // For an unlisted "cod27-cod.exe" this gives the title "Call of Duty (cod27)" and family
  // "cod27". A name without a family gets the plain title and an empty `cfg`. `exe` keeps the
  // caller's letter case.
  const auto fam = cfg_family_for_exe(lower);
  Json info = Json::object();
  info["title"] = fam ? "Call of Duty (" + *fam + ")" : std::string("Call of Duty");
  info["exe"] = std::string(exe);
  info["cfg"] = fam.value_or("");
  info["main"] = false;
  info["cod"] = true;
  return info;
}

std::optional<GameTitle> game_map_table(std::string_view exe) {
  const std::string lower = norvane::ascii_lower(exe);
  auto fam = cfg_family_for_exe(lower);
  // The bare name yields no family, so it is assigned the same one games_list gives it.
  if (!fam && lower == "cod.exe") fam = "cod26";
  // An empty optional equals no text, so names without a family, and families other than these
  // two, reach the final nullopt.
  if (fam == "cod25")
    return GameTitle{"bo7", "Black Ops 7", "cod25",
                     {{"verdansk", "Verdansk", "grande"},
                      {"avalon", "Avalon", "grande"},
                      {"havens_hollow", "Haven's Hollow", "chico"},
                      {"rebirth", "Rebirth Island", "chico"},
                      {"fortunes_keep", "Fortune's Keep", "chico"}}};
  if (fam == "cod26")
    return GameTitle{"mw4", "Modern Warfare 4", "cod26",
                     {{"hajin", "Hajin", "grande"},
                      {"verdansk", "Verdansk", "grande"},
                      {"rebirth", "Rebirth Island", "chico"},
                      {"zodiac", "Zodiac", "chico"},
                      {"vondel", "Vondel", "chico"}}};
  return std::nullopt;
}

bool is_cod_exe_name(std::string_view name) {
  if (!name.starts_with("cod") || !name.ends_with(".exe") || name.size() < 7) return false;
  // Cuts 3 characters in front and 4 behind: "cod25-cod.exe" has 13, leaving "25-cod", then "25".
  // "codex.exe" leaves "ex" and is rejected.
  std::string_view mid = name.substr(3, name.size() - 7);
  if (mid.ends_with("-cod")) mid.remove_suffix(4);
  return all_digits(mid);
}

std::optional<std::string> cfg_family_for_exe(std::string_view name) {
  // The prefix and suffix take 11 characters, so a longer name has something between them.
  // "cod-cod.exe" is exactly 11 and gives none; "cod25-cod.exe" leaves 2, "25", and gives "cod25".
  if (!name.starts_with("cod") || !name.ends_with("-cod.exe") || name.size() <= 11) return std::nullopt;
  const std::string_view digits = name.substr(3, name.size() - 11);
  if (!all_digits(digits)) return std::nullopt;
  return "cod" + std::string(digits);
}

}  // namespace tervalune
