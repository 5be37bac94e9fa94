// The monitoring engine's shared block: what the engine publishes and what the pages and the
// backend hand back to it. Each member has its own lock; nobody holds two of them at once except
// in the documented orders (settings before the record-request lock; snapshot before hardware).
// The engine thread itself arrives with the monitoring subsystem; until then the snapshot stays
// empty and the game never reads as running.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json.h"

namespace tervalune {

using norvane::Json;

struct CurrentGame {
  std::optional<std::string> exe_path;
  unsigned long pid = 0;
  Json process = Json::object();  // {exe, name}
};

struct Notice {
  std::string kind, level, text;
};

struct EngineShared {
  // "ajustes.json" and the user settings object.
  std::mutex settings_lock;
  std::string settings_path;
  Json settings = Json::object();

  // The published metrics snapshot; only the engine writes it.
  std::mutex snapshot_lock;
  Json snapshot = Json::object();

  // {max_hz, cpu_base, cpu, gateway}, replaced after every review.
  std::mutex hardware_lock;
  Json hardware = Json::object();

  // The pages' keep-alive: last poll time and tab.
  std::mutex keepalive_lock;
  double ui_last_poll = 0;
  std::string ui_tab;

  std::mutex game_lock;
  std::optional<CurrentGame> current_game;

  std::mutex notices_lock;
  std::vector<Notice> notices;
};

using EngineHandle = std::shared_ptr<EngineShared>;

// The snapshot's game.running when it is a boolean, else false (also before the first snapshot).
bool game_running(const EngineHandle& engine);

// Writes the whole settings object to its file under the settings lock; a failed write is ignored.
void save_settings(const EngineHandle& engine);

}  // namespace tervalune
