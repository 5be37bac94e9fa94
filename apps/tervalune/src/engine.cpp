// The monitoring engine's shared block.
#include "engine.h"

#include "datadir.h"
#include "text.h"

namespace tervalune {

// Each level's type is checked while the lock is held, because `snap` refers to the shared object
// itself and not to a copy.
bool game_running(const EngineHandle& engine) {
  if (!engine) return false;
  std::lock_guard lock(engine->snapshot_lock);
  const Json& snap = engine->snapshot;
  if (!snap.is_object()) return false;
  auto game = snap.find("game");
  if (game == snap.end() || !game->is_object()) return false;
  auto running = game->find("running");
  return running != game->end() && running->is_boolean() && running->get<bool>();
}

void save_settings(const EngineHandle& engine) {
  if (!engine) return;
  std::lock_guard lock(engine->settings_lock);
  // With no path there is nowhere to write, and the settings stay in memory only.
  if (engine->settings_path.empty()) return;
  (void)norvane::save_json_atomic(norvane::path_from_utf8(engine->settings_path), engine->settings);
}

}  // namespace tervalune
