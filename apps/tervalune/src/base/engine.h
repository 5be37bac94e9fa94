// The monitoring engine's shared block: what the engine publishes and what the pages and the
// backend hand back to it. Each member has its own lock; nobody holds two of them at once except
// in the documented orders (settings before the record-request lock; snapshot before hardware).
// The published snapshot is an immutable handle: the engine swaps a finished one in, readers take
// the handle under the lock and read or copy it after releasing it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

struct FrameHub;

struct CurrentGame {
  std::optional<std::string> exe_path;
  unsigned long pid = 0;
  Json process = Json::object();  // the catalogue entry with `name` and `pid`
};

// One entry of the play-pause list: (kind, level, text), drained by the engine into its events.
struct Notice {
  std::string kind, level, text;
};

// The last published snapshot. Never edited in place: assigning replaces the handle.
class PublishedSnapshot {
 public:
  PublishedSnapshot() : handle_(std::make_shared<const Json>(Json::object())) {}
  PublishedSnapshot& operator=(Json value) {
    handle_ = std::make_shared<const Json>(std::move(value));
    return *this;
  }
  // Read access while the snapshot lock is held.
  operator const Json&() const { return *handle_; }
  const Json& value() const { return *handle_; }
  std::shared_ptr<const Json> handle() const { return handle_; }
  // Puts `next` in and hands the previous handle back (so it is released outside the lock).
  std::shared_ptr<const Json> exchange(std::shared_ptr<const Json> next) {
    handle_.swap(next);
    return next;
  }
  friend bool operator==(const PublishedSnapshot& a, const Json& b) { return *a.handle_ == b; }

 private:
  std::shared_ptr<const Json> handle_;
};

struct EngineShared {
  // "ajustes.json" of the data folder; never changes once set.
  std::string settings_path;

  // The play-pause list: notices of the backend start and the services pause, drained by the
  // engine every full tick.
  std::mutex notices_lock;
  std::vector<Notice> notices;

  // The published metrics snapshot; only the engine writes it.
  std::mutex snapshot_lock;
  PublishedSnapshot snapshot;

  // The metrics reply's text of the published snapshot, per language (Spanish, English): made at
  // the first poll after a publish and shared by every poll until the next one. Taken after the
  // snapshot lock is released, never with it.
  std::mutex metrics_text_lock;
  std::weak_ptr<const Json> metrics_text_of;
  std::shared_ptr<const std::string> metrics_text[2];

  // The pages' keep-alive: last poll time (Unix seconds) and the tab it named.
  std::mutex keepalive_lock;
  double ui_last_poll = 0;
  std::optional<std::string> ui_tab;

  // The user settings object.
  std::mutex settings_lock;
  Json settings = Json::object();

  // The language the player chose (true: English), for what the program shows of its own accord:
  // the overlay, the notices and the banners. Kept in the settings as `lang`; read without a lock
  // on every tick. A page's own replies follow the language that page asks for, never this.
  std::atomic<bool> player_english{false};

  // The PC inventory (hardware summary), replaced by the inventory module. `inventory_version`
  // counts the replacements: what is worked out from the summary (the controller test's panel
  // estimate) keeps the version it read and is worked out again once the summary is replaced.
  std::mutex inventory_lock;
  Json inventory = Json::object();
  std::uint64_t inventory_version = 0;

  // The review facts {max_hz, cpu_base, cpu, gateway}, replaced after every review.
  std::mutex hardware_lock;
  Json hardware = Json::object();

  // The frame store the engine measures into, set once by the backend start.
  std::mutex frame_hub_lock;
  std::shared_ptr<FrameHub> frame_hub;

  std::mutex game_lock;
  std::optional<CurrentGame> current_game;
};

// GET /api/metrics: stamps the keep-alive with now and `tab` (none clears it), then returns a copy
// of the published snapshot ({} before the first tick). The lock is held only to take the handle.
Json api_metrics(const EngineHandle& engine, std::optional<std::string> tab);

// The same stamp, then the reply text of the published snapshot in the language asked for: `make`
// writes it at the first poll after each publish, and every later poll of that snapshot shares
// the same bytes.
std::shared_ptr<const std::string> api_metrics_text(const EngineHandle& engine, std::optional<std::string> tab,
                                                    bool english,
                                                    const std::function<std::string(const Json&)>& make);

// The published snapshot's handle, taken under its lock.
std::shared_ptr<const Json> snapshot_handle(const EngineHandle& engine);
// Moves a finished snapshot in whole; the previous one is released after the lock.
void publish_snapshot(EngineShared& engine, Json snapshot);

// The snapshot's game.running when it is a boolean, else false (also before the first snapshot).
bool game_running(const EngineHandle& engine);

// Writes the whole settings object to its file under the settings lock; a failed write is ignored.
void save_settings(const EngineHandle& engine);
// Edits the settings object in place and writes it, both under one hold of the settings lock, so
// a change made by another thread between the read and the write cannot be lost.
void edit_settings(const EngineHandle& engine, const std::function<void(Json&)>& edit);
// The same for a change the player asked for and is answered about: the edit is made on a copy,
// which takes the settings' place only once it is on disk. A change that could not be saved is
// neither kept in memory nor answered as made: the error is why, in the player's words.
std::expected<void, std::string> edit_settings_saved(const EngineHandle& engine, const std::function<void(Json&)>& edit);

// The player's chosen language (true: English); false without an engine.
bool player_english(const EngineHandle& engine);
// The player chose a language: it is kept in the settings (`lang`: "es" or "en") and written.
void set_player_language(const EngineHandle& engine, bool english);

// Replaces the PC inventory under its lock and counts the replacement in `inventory_version`.
void store_pc_inventory(EngineShared& engine, Json inventory);

}  // namespace tervalune
