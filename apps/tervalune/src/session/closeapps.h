// Closing applications while a game runs, and giving them back afterwards: the close pass over the
// apps table's close-marked entries (the services they host are stopped instead, OneDrive closed,
// WSL shut down, the graphics software's trace sessions stopped), the aggressive pass over every
// unprotected user process, the records of one play ("cerrar_al_jugar.json", the process instances
// already handled, the time of the engine's last check) and the reopen after play.
// Started by the Windows-slimming switch (through the cells this module fills at attach) and the
// engine's close watch. Never records anything in the change history and never closes a process by
// its id alone: the creation time must still match.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "session/playapps.h"

namespace tervalune {

// Executable names the player keeps running while playing (the game session's keep list).
using KeepSet = std::unordered_set<std::string>;
// One process instance: id and creation time. (0, 0) marks that WSL was shut down in this play.
using ProcessInstance = std::pair<std::uint32_t, std::int64_t>;

// ---- Records of one play (each behind its own lock, held for one short operation).

// True from the moment a pass is decided until it ends; at most one pass runs at a time.
bool close_pass_running();
std::set<ProcessInstance> handled_processes();
void clear_handled_processes();
// The monotonic time (seconds) of the engine's last check for close-marked apps, or nothing.
std::optional<double> close_check_time();
void set_close_check_time(std::optional<double> when);

// ---- Rules (pure).

// Paths and names the aggressive pass never closes: Windows, games, anti-cheat, the program and its
// sibling tools, and what the protection rules keep.
bool is_never_close(std::string_view path, std::string_view exe_name);
// Updaters, installers, helpers, services and agents: closed, never reopened.
bool is_helper_exe_name(std::string_view exe_name);

// One line of the running-services script: "pid|name" or, with paths, "pid|name|path".
struct ServiceLine {
  std::uint32_t pid = 0;
  std::string name;
  std::string path;
  bool operator==(const ServiceLine&) const = default;
};
// Lines with a bad process id (not decimal, empty, more than 32 bits) or without their bars are
// skipped.
std::vector<ServiceLine> parse_service_lines(std::string_view output, bool with_path);
// The package family ("Name_publisher") of a path under a WindowsApps folder; nothing when the path
// is not there or the family is not made of the characters a package family can hold.
std::optional<std::string> store_family_of(std::string_view path);

// ---- The passes.

// Starts the close pass on a thread of its own unless no entry is marked to close or a pass runs
// already (the request is then dropped, not queued). Returns at once.
void spawn_close_apps(KeepSet keep);
// The close pass itself (the thread body); clears the running flag when it ends, however it ends.
void close_apps_for_game(const std::vector<AppEntry>& marked, const KeepSet& keep);
// Starts the aggressive pass on a thread of its own. Returns at once.
void spawn_close_apps_aggressive(KeepSet keep);
// The aggressive pass (the thread body): waits about four seconds for a running pass, else drops.
void close_apps_aggressive(const KeepSet& keep);

// The game session's "keep" list as lower-case executable names; empty before the session is set up.
KeepSet play_keep_set();
// A game start with "close_on" set: the close pass, and in "aggressive" mode the aggressive pass
// too, with the player's kept names.
void close_apps_on_game_start();
// Fills the Windows-slimming pause's cells (PlayCloseNeighbours): the passes of a game start and
// the reopen after play.
void attach_closeapps(struct AppContext& app);

// Merges stopped services and paths to reopen into "cerrar_al_jugar.json" (nothing when both lists
// are empty), and remembers them as this run's own records.
void close_apps_state_file(const std::vector<std::string>& services, const std::vector<std::string>& paths);
// End of play, start and quit: forgets the handled instances and the check time, consumes
// "cerrar_al_jugar.json" and starts the reopen thread when it lists something. Returns at once.
// Only what a close pass can have recorded is acted on: this run's own records, and otherwise a
// service whose registered program is a close-marked app's, or a close-marked app's program that
// is no helper. Any other entry stays in the file, untouched, and is logged once per run.
void reopen_closed_apps();
// The reopen thread's body: starts the services, then opens the applications not running again.
void reopen_after_game_thread(const std::vector<std::string>& services, const std::vector<std::string>& paths);
// Asks OneDrive to close, waits up to 8 seconds, then ends what is left of it.
void close_onedrive_thread();

// ---- Tests.

// Replaces the start of the passes' threads: the test receives each thread body and runs it when it
// likes. An empty function restores real threads.
void set_closeapps_thread_starter_for_tests(std::function<void(std::function<void()>)> starter);
void closeapps_reset_for_tests();

}  // namespace tervalune
