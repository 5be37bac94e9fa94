// The settings profile of the Windows tools tab: one JSON document ("tervalune_profile") carrying
// the user settings, the apps-while-playing table, the optimisation state and the slimming
// preferences, exported for the player to keep and imported again after a backup of the files.
// Called by GET /api/wintools/profile/export and POST /api/wintools/profile/import. Changes nothing
// in Windows and records nothing in the change history; an import hands the new files to the
// running modules so their next save does not write the old copies back.
#pragma once

#include "base/backend.h"
#include "base/engine.h"
#include "json.h"

namespace tervalune {

using norvane::Json;
struct AppContext;

// The running program's copies an import replaces besides the files; an empty member skips its
// copy (the slimming store and the apps table are process-wide and always reloaded).
struct ProfileLiveCopies {
  EngineHandle engine;
  Json app_config = Json::object();
  BackendHandle backend;
};

// The bundle {ok, format, schema, app_version, pc, exported_at, data} from the data folder.
Json export_settings_profile();
// Writes the sections of a bundle (bare or under `profile`) after copying the current files into
// a new "respaldo_perfil_{seconds}" folder; {ok, restored, backup_dir, msg} or {ok: false, msg}.
Json import_settings_profile(const Json& body, bool game_running, const ProfileLiveCopies& live = {});

void attach_wintools_profile(AppContext& app);

}  // namespace tervalune
