// The settings profile of the Windows tools tab: one JSON document ("tervalune_profile") carrying
// the user settings, the apps-while-playing table, the optimisation state and the slimming
// preferences, exported for the player to keep and imported again after a backup of the files.
// Called by GET /api/wintools/profile/export and POST /api/wintools/profile/import. Changes nothing
// in Windows and records nothing in the change history; an import hands the new files to the
// running modules so their next save does not write the old copies back.
#pragma once

#include <functional>

#include "base/handles.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct AppContext;

// The running program's copies an import replaces besides the files; an empty member skips its
// copy (the slimming store is process-wide and always reloaded, the apps table through its cell).
struct ProfileLiveCopies {
  EngineHandle engine;
  Json app_config = Json::object();
  BackendHandle backend;
};

// What an import hands to the applications-while-playing table of the game session control above
// this folder: the table takes the imported "apps_modo_juego.json". The table's attach fills the
// cell (the start test checks that none stays empty); an empty cell leaves the running table as it
// is, and a restart reads the file.
struct ProfileNeighbours {
  std::function<void()> play_apps_imported;
  // Every cell by name, for the start test that finds one left empty; a new cell is listed here.
  template <class F>
  void visit_cells(F&& f) const {
    f("play_apps_imported", play_apps_imported);
  }
};
static_assert(sizeof(ProfileNeighbours) == 1 * sizeof(std::function<void()>), "a new cell of ProfileNeighbours is listed in visit_cells");
ProfileNeighbours& profile_neighbours();

// The bundle {ok, format, schema, app_version, pc, exported_at, data} from the data folder.
Json export_settings_profile();
// Writes the sections of a bundle (bare or under `profile`) after copying the current files into
// a new "respaldo_perfil_{seconds}" folder; {ok, restored, backup_dir, msg} or {ok: false, msg}.
Json import_settings_profile(const Json& body, bool game_running, const ProfileLiveCopies& live = {});

void attach_wintools_profile(AppContext& app);

// Tests: the neighbours' cell empty.
void wintools_profile_reset_for_tests();

}  // namespace tervalune
