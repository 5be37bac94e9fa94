// The game whose settings files the review and the optimisation read: the titles with files, the
// player's choice and the hints it writes into the configuration copy.
#include "gamesettings/gamechoice.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "api/routes.h"
#include "base/app.h"
#include "base/backend.h"
#include "gamesettings/bf6cfg.h"
#include "gamesettings/gameconfig.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

// Builds the list of games whose settings can be read, works out which one is selected, and passes
// the selected title on as hints in the backend's configuration. `list_game_config_options`
// matches the found files to the known titles and takes the newest as default, unless the player's
// stored choice is among the options. `game_choice_options` adds the write into `app_config`, and
// `api_cfg_game` stores a new choice before calling it, so that its reply already reflects the
// choice. The choice and the configuration have separate locks, and neither is held while the
// other is taken.
Json member_of(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

std::string file_name_of(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string local_minute(std::optional<double> secs) {
  return secs ? norvane::format_local_time(*secs, "%Y-%m-%d %H:%M") : std::string();
}

struct CodTitle {
  const char* id;
  const char* name;
  const char* family;
};
// `family` is searched for inside lower-cased file names, so it has to be lower-case itself. The
// order matters as well: on equal file times the earlier title stays the default.
constexpr CodTitle kCodTitles[] = {{"bo7", "Black Ops 7", "cod25"}, {"mw4", "Modern Warfare 4", "cod26"}};

Json minute_text(std::optional<double> secs) {
  if (!secs) return nullptr;
  return local_minute(secs);
}

// An empty function means that the real finder is used.
std::function<Json()>& game_config_files_fake() {
  static std::function<Json()> fake;
  return fake;
}

}  // namespace

void set_game_config_files_for_tests(std::function<Json()> files) { game_config_files_fake() = std::move(files); }

Json list_game_config_options(BackendState& state) {
  const auto& fake = game_config_files_fake();
  Json files = fake ? fake() : find_game_config_files();
  // These pointers look into `files`, which must stay unchanged while `kept` is in use.
  std::vector<const Json*> kept;
  if (files.is_array()) {
    for (const Json& f : files) {
      const std::string lower = norvane::ascii_lower(file_name_of(norvane::json_str(f, "path")));
      if (lower.starts_with("s.") && lower.find("_bu") == std::string::npos) kept.push_back(&f);
    }
  }
  Json options = Json::array();
  std::string default_id;
  double newest = -std::numeric_limits<double>::infinity();
  for (const CodTitle& title : kCodTitles) {
    const Json* file = nullptr;
    // The finder lists the newest file first, so the first name holding the family text is also
    // that title's latest file.
    for (const Json* f : kept) {
      if (norvane::ascii_lower(file_name_of(norvane::json_str(*f, "path"))).find(title.family) != std::string::npos) {
        file = f;
        break;
      }
    }
    Json mt = nullptr;
    std::optional<double> secs;
    if (file) {
      const Json m = member_of(*file, "mtime");
      if (m.is_number() && std::isfinite(m.get<double>())) {
        mt = m;
        secs = m.get<double>();
      }
    }
    // A title without a file is still listed, with null for its file and times.
    options.push_back(Json{{"id", title.id},
                           {"name", title.name},
                           {"tag", title.family},
                           {"file", file ? Json(file_name_of(norvane::json_str(*file, "path"))) : Json(nullptr)},
                           {"mt", mt},
                           {"mtime", minute_text(secs)}});
    if (secs && *secs > newest) {
      newest = *secs;
      default_id = title.id;
    }
  }
  // With no dated file for either title the default is "bo7", which is in the list in any case.
  if (default_id.empty()) default_id = "bo7";

  if (const std::optional<std::string> profile = find_bf6_profsave_files()) {
    const std::optional<double> secs = norvane::file_modified_unix(norvane::native_path(*profile));
    // `newest` is still minus infinity when no Call of Duty file had a time, so a dated profile
    // then wins over the "bo7" fallback.
    if (secs && *secs > newest) default_id = "bf6";
    options.push_back(Json{{"id", "bf6"},
                           {"name", "Battlefield 6"},
                           {"tag", "bf6"},
                           {"file", "PROFSAVE_profile"},
                           {"mt", secs ? Json(*secs) : Json(nullptr)},
                           {"mtime", minute_text(secs)},
                           {"note", "Incluye Battlefield 6 y REDSEC."}});
  }

  std::optional<std::string> chosen;
  {
    std::lock_guard g(state.chosen_game_lock);
    chosen = state.chosen_game;
  }
  bool manual = false;
  if (chosen) {
    // A stored choice counts only while its id is listed: "bf6" falls back to the default once its
    // profile is not found.
    for (const Json& o : options) manual = manual || norvane::json_str(o, "id") == *chosen;
  }
  return Json{{"sel", manual ? *chosen : default_id},
              {"manual", manual},
              {"default", default_id},
              {"options", options},
              {"note", "Cada opción incluye el multijugador y el KQ de esa versión."}};
}

Json game_choice_options(BackendState& state) {
  Json doc = list_game_config_options(state);
  const Json sel = member_of(doc, "sel");
  // This return comes before the configuration is touched, so hints from an earlier choice stay as
  // they were.
  if (sel == "bf6") return doc;
  Json tag = nullptr, name = nullptr;
  for (const Json& o : doc["options"]) {
    if (member_of(o, "id") == sel) {
      tag = member_of(o, "tag");
      name = member_of(o, "name");
      break;
    }
  }
  std::lock_guard g(state.config_lock);
  // The keyed writes below need an object, so a value of another kind is replaced first.
  if (!state.app_config.is_object()) state.app_config = Json::object();
  state.app_config["_cfg_prefer"] = tag;
  state.app_config["_cfg_avoid"] = Json::array();
  state.app_config["_cfg_strict"] = true;
  state.app_config["_cfg_game_name"] = name;
  return doc;
}

Json api_cfg_game(BackendState& state, const Json& body) {
  const std::string game = norvane::json_str(body, "game");
  if (!member_of(body, "game").is_string() || (game != "bo7" && game != "mw4" && game != "bf6"))
    return Json{{"ok", false}, {"msg", "Juego no válido."}};
  {
    // Stored before the options are rebuilt, because the listing reads this field to work out
    // `sel`.
    std::lock_guard g(state.chosen_game_lock);
    state.chosen_game = game;
  }
  Json doc = game_choice_options(state);
  std::string name;
  for (const Json& o : doc["options"]) {
    if (norvane::json_str(o, "id") == game) name = norvane::json_str(o, "name");
  }
  return Json{{"ok", true}, {"cfg_game", std::move(doc)}, {"msg", "Revisando el archivo de " + name + "…"}};
}

void attach_gamechoice(AppContext& app) {
  BackendHandle b = app.backend;
  if (!b) return;  // a context without the backend record (some tests) answers the Unset replies
  app.routes->attach(Method::Post, "/api/cfg_game", [b](const RouteCall& c) { return c.json(api_cfg_game(*b, c.body)); });
}

}  // namespace tervalune
