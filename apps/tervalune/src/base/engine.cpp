// The monitoring engine's shared block and the metrics route.
#include "base/engine.h"
#include "base/records.h"

#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

// Gives threads access to one shared engine block: the latest metrics snapshot, the settings and
// the PC inventory, each under its own lock. A publisher swaps in a whole new snapshot, and
// readers take a shared handle under the lock and read it after release. The two metrics calls
// also record when the interface last polled and on which tab. Settings are edited under their
// lock and written to disk when a path is set.
void stamp_keepalive(EngineShared& engine, std::optional<std::string> tab) {
  const double now = norvane::now_unix_secs();
  std::lock_guard lock(engine.keepalive_lock);
  engine.ui_last_poll = now;
  // A poll without a tab erases the one recorded before.
  engine.ui_tab = std::move(tab);
}

// Compares owners, not addresses, since a new snapshot could reuse a freed one's address. The
// expired test keeps two empty pointers, which share no owner, from counting as a match.
bool same_handle(const std::weak_ptr<const Json>& a, const std::shared_ptr<const Json>& b) {
  return !a.owner_before(b) && !b.owner_before(a) && !a.expired();
}

}  // namespace

Json api_metrics(const EngineHandle& engine, std::optional<std::string> tab) {
  if (!engine) return Json::object();
  stamp_keepalive(*engine, std::move(tab));
  return *snapshot_handle(engine);
}

std::shared_ptr<const std::string> api_metrics_text(const EngineHandle& engine, std::optional<std::string> tab,
                                                    bool english,
                                                    const std::function<std::string(const Json&)>& make) {
  if (!engine) return std::make_shared<const std::string>(make(Json::object()));
  stamp_keepalive(*engine, std::move(tab));
  // The snapshot lock is released before the text lock is taken, so the two are not held together
  // here.
  const auto snap = snapshot_handle(engine);
  // Pollers of one snapshot wait here for the first one's text rather than each writing it.
  std::lock_guard lock(engine->metrics_text_lock);
  if (!same_handle(engine->metrics_text_of, snap)) {
    engine->metrics_text_of = snap;
    // Both languages were written from the old snapshot, so both go.
    engine->metrics_text[0].reset();
    engine->metrics_text[1].reset();
  }
  auto& text = engine->metrics_text[english ? 1 : 0];
  // `make` runs with the text lock held, once per language and snapshot. If it throws, the slot
  // stays empty and the next poll tries again.
  if (!text) text = std::make_shared<const std::string>(make(*snap));
  return text;
}

std::shared_ptr<const Json> snapshot_handle(const EngineHandle& engine) {
  if (!engine) return std::make_shared<const Json>(Json::object());
  std::lock_guard lock(engine->snapshot_lock);
  return engine->snapshot.handle();
}

void publish_snapshot(EngineShared& engine, Json snapshot) {
  auto next = std::make_shared<const Json>(std::move(snapshot));
  // Declared outside the block so that the old snapshot, if this is its last owner, is destroyed
  // after the lock is released and readers do not wait for it.
  std::shared_ptr<const Json> previous;
  {
    std::lock_guard lock(engine.snapshot_lock);
    previous = engine.snapshot.exchange(std::move(next));
  }
}

bool game_running(const EngineHandle& engine) {
  if (!engine) return false;
  // The local handle keeps the snapshot alive while the references below point into it, even if a
  // new one is published meanwhile.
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

void edit_settings(const EngineHandle& engine, const std::function<void(Json&)>& edit) {
  if (!engine) return;
  std::lock_guard lock(engine->settings_lock);
  // Works on the live settings, so the change stays in memory even if the write below fails; that
  // failure is not reported.
  edit(engine->settings);
  if (engine->settings_path.empty()) return;
  (void)save_record_json(norvane::path_from_utf8(engine->settings_path), engine->settings);
}

std::expected<void, std::string> edit_settings_saved(const EngineHandle& engine, const std::function<void(Json&)>& edit) {
  if (!engine) return std::unexpected(std::string("no hay ajustes cargados"));
  std::lock_guard lock(engine->settings_lock);
  // The edit goes to a copy that replaces the settings only after the write succeeds, so a failure
  // leaves memory as it was. With no path, the change counts as saved.
  Json changed = engine->settings;
  edit(changed);
  if (!engine->settings_path.empty())
    if (auto saved = save_record_json(norvane::path_from_utf8(engine->settings_path), changed); !saved)
      return std::unexpected(saved.error());
  engine->settings = std::move(changed);
  return {};
}

bool player_english(const EngineHandle& engine) {
  return engine && engine->player_english.load(std::memory_order_relaxed);
}

void set_player_language(const EngineHandle& engine, bool english) {
  if (!engine) return;
  edit_settings(engine, [&](Json& settings) {
    if (!settings.is_object()) settings = Json::object();
    settings["lang"] = english ? "en" : "es";
    // Stored while edit_settings holds the lock, so two simultaneous calls cannot leave the flag
    // and "lang" disagreeing.
    engine->player_english.store(english, std::memory_order_relaxed);
  });
}

void store_pc_inventory(EngineShared& engine, Json inventory) {
  std::lock_guard lock(engine.inventory_lock);
  engine.inventory = std::move(inventory);
  // Raised under the same lock as the data, so a reader holding it sees a matching pair.
  ++engine.inventory_version;
}

}  // namespace tervalune
