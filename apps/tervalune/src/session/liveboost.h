// Live boost's actions and routes: the memory-list figures, the standby-list purge (at game start,
// on request and by the engine's periodic check), the timer resolution's restore at game exit and
// quit, and the three routes that show the record, change the settings and purge now. The record
// itself and the engine's tick live in engine_boost.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/engine.h"
#include "json.h"

namespace tervalune {

struct AppContext;
using norvane::Json;

// Free MB (zeroed + free pages) and standby MB (the eight standby lists), 4-KiB pages.
struct MemoryFigures {
  std::uint64_t free_mb = 0;
  std::uint64_t standby_mb = 0;
};
// One memory-list query; nothing when the native call is missing or fails.
std::optional<MemoryFigures> read_memory_lists();
// Empties the standby lists: the MB freed (standby before minus after), or why it failed
// ("ntdll no disponible", "sin permisos de Administrador (…)", "código Windows 0x…").
std::expected<std::uint64_t, std::string> purge_standby_list();
// Counts a successful purge in the record: measures the figures after it (or takes `free_before`
// + `freed` and 0 when they cannot be read), stores them and returns them.
MemoryFigures record_standby_purge(std::uint64_t freed, std::uint64_t free_before);
// The game-start purge thread's body: 3 s later, with the game still watched and the purge on and
// at least 256 MB on standby, purges and logs.
void purge_standby_on_game_start_thread();
// Starts that thread (through play mode's thread start, which tests replace).
void start_game_start_purge();
// Game exit and quit: the game flag off and the 0.5-ms request given back (with its log line).
void restore_timer_resolution();

// GET /api/liveboost.
Json liveboost_state();
// POST /api/liveboost: the settings from the body, stored as the "liveboost" member of the
// engine block's settings and saved, applied at once; the status with `ok` true.
Json liveboost_set(const EngineHandle& engine, const Json& body);
// POST /api/liveboost/purge.
Json liveboost_purge();

void attach_liveboost(AppContext& app);

}  // namespace tervalune
