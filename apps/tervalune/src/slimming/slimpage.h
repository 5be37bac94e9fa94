// The slimming page ("Windows ligero"): every service, scheduled task, privacy setting and startup
// app of this PC that the program can turn off, with its state, the program's advice, whether the
// program changed it and which feature-use answer protects it; the sizes of the cleaning targets,
// the services that may be paused while playing, and what each one-click preset would touch.
// Built from one PowerShell query, registry reads and folder walks, cached in the slimming store
// and served by GET /api/slim. Only one build runs at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

struct AppContext;
using norvane::Json;

// ---- Page state ---------------------------------------------------------------------------------

// The cached page state (built first when there is none, or when `refresh`) with the fast-changing
// keys added: the game flag, the services paused now, the pause and close preferences, the preset
// counts and, while services of the pause are being given back after a game, their names
// (`resuming`); {"pending": true} while another build runs. A service item the pause holds now
// carries `paused` true, one being given back `paused` and `resuming` true until it has started
// again, and no preset counts either.
Json windows_slim_state_json(bool refresh, bool game_running);
// Builds the page state from a copy of the state document.
Json winslim_state(const Json& doc);
// {"xboxpad": true} followed by the document's answers in their order ("xboxpad" replaced in place).
Json slim_uses_list(const Json& doc);
// The "run" items of the startup apps: the three Run keys and the two Startup folders.
Json slim_startup_items(const Json& backup);

// ---- Presets ------------------------------------------------------------------------------------

struct SlimPlanEntry {
  std::string id;
  std::string action;  // "on" or "off"
  bool operator==(const SlimPlanEntry&) const = default;
};
// "recomendado" switches off the "safe" items that pass the preset rule, "restaurar" switches on
// every changed item not paused for the game, any other text is "maximo" ("safe" and "moderate").
std::vector<SlimPlanEntry> slim_plan(const Json& items, std::string_view preset, const Json& uses);

// ---- Cleaning sizes -----------------------------------------------------------------------------

// The existing paths a pattern stands for: environment variables expanded; a last component with
// "*" lists the parent's entries whose lower-cased names start with the part before the "*" and end
// with the part after it; otherwise the path itself when it exists.
std::vector<std::string> list_folder_entries(std::string_view pattern);
// The bytes the patterns hold: files by their size, folders by the files below them, links as files
// of their own size and never followed. Stops after 200,000 files with the bytes counted so far.
std::uint64_t folders_total_size(const std::vector<std::string>& patterns);

// The details of the consent line of POST /api/slim/apply and /api/slim/clean (told apart by the
// path's last five characters): {accion, detalle}, the detail the body's first of `preset`, `set`
// and `ids`, null without any.
Json slim_consent_details(std::string_view path, const Json& body);

void attach_slimpage(AppContext& app);

}  // namespace tervalune
