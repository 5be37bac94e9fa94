// Play mode around the watched game: what the engine switches on when a game starts (the game
// session, live boost, the banner that game mode is on, the Battlefield 6 install path, the
// driver-settings game), what it puts back when the game ends (with the banner of what came back),
// the close-apps watch that runs every tick while a game is watched; it keeps the driver-settings
// code's slot of the running game's executable (gamesettings/nvdrs.h) up to date.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "overlay/aviso.h"
#include "session/closeapps.h"
#include "session/playapps.h"

namespace tervalune {

// ---- Game start and exit.

// "juego detectado: {exe} (pid {pid}, {MiB} MB)" in "presentmon.log", with the working set of the
// engine's process list (0 when the pid is not listed).
void log_game_detected(const EngineState& s, const WatchedGame& game);
// The play-mode steps of a game start between the frame store reset and the current game:
// the game session, live boost, the notice banner's game, the game-mode banner thread, the
// Battlefield 6 install path and, for Call of Duty builds, the driver-settings exe and the DLSS
// advisor's card name.
void enter_play_mode(EngineState& s, const WatchedGame& game);
// The "juego cerrado" line for the watched game.
void log_game_closed(const EngineState& s);
// After the watched game is forgotten: the driver-settings slot back to the catalogue's main game,
// the banner of what game mode gives back, and the restores.
void leave_play_mode(const EngineState& s);
// The catalogue's main game's exe ("cod25-cod.exe" when its entry has none).
std::string main_catalogue_exe(const Json& config);

// ---- Game-mode banners.

// What game mode changed on the machine, as the banners count it.
struct GameModeCounts {
  bool pause_on = false;      // the service pause while playing is switched on
  long long services = 0;     // Windows services held paused
  bool session_on = false;    // the game session's rules are switched on
  long long processes = 0;    // background processes held at lower priority
  bool notif_silenced = false;
  bool onedrive_closed = false;
};
// "MODO JUEGO ACTIVADO" with what was switched off; nothing when nothing was.
std::optional<BannerNotice> game_mode_on_notice(const GameModeCounts& c, bool english);
// "MODO JUEGO DESACTIVADO" with what comes back; nothing when nothing does.
std::optional<BannerNotice> game_mode_off_notice(const GameModeCounts& c, bool english);
// The banner thread's body: waits for game mode to settle, then shows the banner while the game
// still runs, in the language the player has chosen by then.
void game_mode_on_toast(std::uint32_t pid, const EngineHandle& engine);

// ---- Per-tick hooks (every tick, after detection and the active/idle change).

void play_hooks_tick(EngineState& s);
// The close-apps watch's decision over the close-marked apps, the session's kept exe names (lower
// case), a fresh process list and the process instances already handled: whether the close-apps
// worker should start.
bool close_watch_wants_worker(const std::vector<AppEntry>& close_apps, const KeepSet& rules,
                              const std::vector<norvane::ProcessInfo>& processes,
                              const std::set<ProcessInstance>& handled);
// One watch pass: reads the apps table, the session rules and the processes, and starts the
// worker when the decision above says so.
void close_apps_watch_pass();

// Starts a detached thread of play mode (the game-mode banner, live boost's purge at game start).
void start_play_thread(std::function<void()> body);

// ---- Tests.

// Replaces the start of the threads started through start_play_thread: the test receives each
// thread body. An empty function restores real threads.
void set_play_thread_starter_for_tests(std::function<void(std::function<void()>)> starter);
void engine_play_reset_for_tests();

}  // namespace tervalune
