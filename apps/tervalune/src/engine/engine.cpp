// The monitoring engine's shared block and the metrics route.
#include "engine.h"

#include "clock.h"
#include "datadir.h"
#include "padtest.h"
#include "text.h"

namespace tervalune {

// The poll is stamped first and its lock released before the snapshot is fetched, so the two locks
// are not nested. The JSON is copied outside the snapshot lock.
Json api_metrics(const EngineHandle& engine, std::optional<std::string> tab) {
  if (!engine) return Json::object();
  const double now = norvane::now_unix_secs();
  {
    std::lock_guard lock(engine->keepalive_lock);
    engine->ui_last_poll = now;
    engine->ui_tab = std::move(tab);
  }
  return *snapshot_handle(engine);
}

// The lock covers only fetching the handle. The shared pointer keeps that snapshot alive for its
// reader even after a newer one is published.
std::shared_ptr<const Json> snapshot_handle(const EngineHandle& engine) {
  if (!engine) return std::make_shared<const Json>(Json::object());
  std::lock_guard lock(engine->snapshot_lock);
  return engine->snapshot.handle();
}

void publish_snapshot(EngineShared& engine, Json snapshot) {
  auto next = std::make_shared<const Json>(std::move(snapshot));
  // Declared outside the locked block so that, if this is the last reference, the old snapshot is
  // destroyed after the lock is released.
  std::shared_ptr<const Json> previous;
  {
    std::lock_guard lock(engine.snapshot_lock);
    previous = engine.snapshot.exchange(std::move(next));
  }
}

bool game_running(const EngineHandle& engine) {
  if (!engine) return false;
  const auto handle = snapshot_handle(engine);
  const Json& snap = *handle;
  if (!snap.is_object()) return false;
  auto game = snap.find("game");
  if (game == snap.end() || !game->is_object()) return false;
  auto running = game->find("running");
  return running != game->end() && running->is_boolean() && running->get<bool>();
}

void save_settings(const EngineHandle& engine) {
  edit_settings(engine, [](Json&) {});
}

// The edit and the write share one hold of the lock, so no other edit comes between them. `edit`
// must not take the settings lock itself, because a std::mutex cannot be locked twice by one
// thread.
void edit_settings(const EngineHandle& engine, const std::function<void(Json&)>& edit) {
  if (!engine) return;
  std::lock_guard lock(engine->settings_lock);
  edit(engine->settings);
  if (engine->settings_path.empty()) return;
  (void)norvane::save_json_atomic(norvane::path_from_utf8(engine->settings_path), engine->settings);
}

void store_pc_inventory(EngineShared& engine, Json inventory) {
  {
    std::lock_guard lock(engine.inventory_lock);
    engine.inventory = std::move(inventory);
  }
  // The next panel estimate reads the new summary's monitors.
  if (const auto pad = pad_state()) clear_panel_cache(*pad);
}

}  // namespace tervalune
