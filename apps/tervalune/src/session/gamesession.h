// Game session rules: the one rule for executable names the user types, and the "gsession" member
// of the user settings with its built-in tables of session categories and exclusion groups,
// defaults and migrations; the program's own processes, which the session never touches, come from
// norvane-core/ownprocs.h. Pure functions and read-only tables; any thread may call them.
//
// While a game runs, the session slows background programs of the enabled categories and the
// apps-table programs marked for slowing: a plan per pass (never the program, its tools, the
// game, the kept programs or Windows' own), an apply thread that re-plans every 10 s, and the
// rows of what it changed, kept in memory and in "apps_frenadas.json" so that the game's end,
// the quit and the next start after a crash put every process back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/handles.h"
#include "norvane-core/process/ownprocs.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// A typed executable name in the form the process comparisons use ("discord.exe"), or "" when the
// text is rejected (empty, or longer than 120 bytes before ".exe" is added).
std::string normalize_exe_name(std::string_view text);

struct SessionCategory {
  const char* id;
  const char* label;
  bool on_by_default;
  const char* description;
  std::vector<std::string> exes;
};
struct ExclusionGroup {
  const char* id;
  const char* label;
  const char* description;
  std::vector<std::string> keywords;  // lower case; a leading "\" marks a folder fragment
};
// The ten categories and seven exclusion groups, in their fixed order.
const std::vector<SessionCategory>& session_categories();
const std::vector<ExclusionGroup>& exclusion_groups();

// GameSessionSettings is the "gsession" object of the user settings.
// Applies the defaults and one-time migrations to `stored` (anything that is not an object counts
// as {}); never writes back.
Json normalize_session_settings(Json stored);
// The same over the settings holder: copies "gsession" under the settings lock only.
Json load_session_settings(const EngineHandle& engine);
// The text items of "keep" (no case folding; others skipped).
std::unordered_set<std::string> session_keep_set(const Json& settings);
// Ids, in table order, of the categories whose cat_modes entry has priority or affinity true.
std::vector<std::string> active_session_categories(const Json& settings);
// The text items of `groups` that are exclusion group ids, in order (duplicates stay).
std::vector<std::string> valid_exclusion_groups(const Json& groups);

// ---- The running session.

// One process the session changed: its identity (id and creation time together), the priority
// class it had before, and whether it got the efficiency cores as its default CPU sets.
struct ThrottledProcess {
  std::uint32_t pid = 0;
  std::string name;
  std::uint64_t create = 0;
  std::uint32_t prio = 0;
  bool ecores = false;
  bool operator==(const ThrottledProcess&) const = default;
};

struct SessionCancel {
  std::atomic<bool> cancelled{false};
  // Sets `cancelled` and wakes a thread waiting between passes at once.
  void cancel();
  // Waits up to `secs` without waking in between; true when cancelled meanwhile.
  bool wait_cancelled(double secs);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
};

// One record for the life of the process (tests make their own). Each member has its own lock;
// the only nesting is throttled_lock → trimmed_lock (in session_status_json).
struct GameSessionState {
  explicit GameSessionState(EngineHandle settings_holder) : settings(std::move(settings_holder)) {}
  EngineHandle settings;
  std::mutex cancel_lock;
  std::shared_ptr<SessionCancel> cancel = std::make_shared<SessionCancel>();
  std::mutex throttled_lock;
  std::map<std::uint32_t, ThrottledProcess> throttled;
  std::mutex trimmed_lock;
  double trimmed_mb = 0;
  std::mutex game_pids_lock;
  std::unordered_set<std::uint32_t> game_pids;
  std::atomic<bool> active{false};

  // The session's own threads (apply and restore), counted so a new session can wait for the
  // restores started before it, and tests for every thread.
  std::mutex threads_lock;
  std::condition_variable threads_changed;
  std::uint64_t restores_started = 0;
  std::unordered_set<std::uint64_t> restores_running;
  int threads_running = 0;

  // The process list shared with the engine: a pass that is due asks for one, the engine's next
  // tick takes its own list and hands over a copy, and the pass plans on it instead of taking a
  // second list. Only once the engine has handed over a list does a pass wait for one.
  std::mutex list_lock;
  std::condition_variable list_handed;
  bool list_wanted = false;
  bool engine_hands_lists = false;
  std::uint64_t lists_handed = 0;
  std::vector<norvane::ProcessInfo> handed_list;
};
using GameSessionHandle = std::shared_ptr<GameSessionState>;

// The process-wide state, null until the start has published it.
GameSessionHandle game_session_state();
// Start step: creates and publishes the state, then puts back what "apps_frenadas.json" holds
// from an interrupted run and deletes it (a file that is not an array, or that no seal vouches
// for, stays). Returns the state.
GameSessionHandle resume_leftover_throttled_apps(const EngineHandle& settings);
// Whether the session or the apps table can have changed a process of that image name: a program
// of a session category, or one an apps-table entry names (ASCII case ignored). The crash files
// of the session and of the stream affinity are acted on only for such names.
bool session_handles_image(std::string_view name);
// Puts back the rows of a crash file whose process still runs with the same id, creation time
// and image name. Rows of a file the program sealed are its own; of an earlier version's file only
// those naming a process the session handles are put back, the other rows are given back (and
// logged once).
std::vector<ThrottledProcess> restore_throttled_leftovers(const std::vector<ThrottledProcess>& rows,
                                                          bool sealed_by_the_program = false);
// A row of the crash file; nothing when pid, prio or create is not an acceptable integer (prio
// must be one of the three classes the session ever records).
std::optional<ThrottledProcess> read_throttled_row(const Json& row);
Json throttled_row_json(const ThrottledProcess& row);

// The plan of one pass.
struct SessionCandidate {
  norvane::ProcessInfo process;
  std::string category;
};
struct PlannedTreatment {
  norvane::ProcessInfo process;
  std::uint32_t target_class = 0;
  bool e_cores = false;
};
// Never touched: the program and its tools with their windows and descendants, every apps-table
// program, the kept programs with all their descendants, the game and the program itself.
std::unordered_set<std::uint32_t> session_protected_pids(GameSessionState& state,
                                                         const std::vector<norvane::ProcessInfo>& processes);
std::vector<SessionCandidate> collect_session_candidates(const std::vector<norvane::ProcessInfo>& processes,
                                                         const std::unordered_set<std::string>& enabled,
                                                         const std::unordered_set<std::uint32_t>& protected_pids);
std::vector<PlannedTreatment> plan_session_pass(GameSessionState& state, const Json& settings,
                                                const std::vector<norvane::ProcessInfo>& processes);

// One pass of the apply thread with the rules the session started with: plans, applies line by
// line (stopping when `cancel` is set) and mirrors the rows to the file. True when a row was recorded.
bool run_session_pass(GameSessionState& state, const Json& rules, const SessionCancel* cancel = nullptr);
// Starts a session when none runs and the rules are on; the apply thread first waits for every
// restore started before it, so it never records a class an old session set.
void spawn_session_apply(const GameSessionHandle& state);
// Ends the running session and puts its rows back on a thread of its own.
void spawn_session_restore(const GameSessionHandle& state);
// Puts rows back now: only processes whose id and creation time both still match.
void restore_throttled_processes(const std::vector<ThrottledProcess>& rows);
// {active, n, apps (≤ 12 distinct names in byte order), ecores, trimmed_mb}.
Json session_status_json(GameSessionState& state);

// The engine's side of the shared process list (nothing before the start): whether a pass waits
// for a list, and the list the engine has just taken, copied for the pass when one waits.
bool session_wants_process_list();
void hand_process_list_to_session(const std::vector<norvane::ProcessInfo>& list);
// The pass's side: the engine's list of its next tick, or a list of its own when the engine hands
// none within `wait_secs` (or has never handed one).
std::vector<norvane::ProcessInfo> session_process_list(GameSessionState& state, double wait_secs);

// Quit step: ends the session synchronously and deletes the crash file (nothing before the start).
void restore_game_session();
// The engine's game start, a game process taken over, and the game's end (nothing before the start).
void session_game_started(std::uint32_t game_pid);
void session_add_game_pid(std::uint32_t game_pid);
void session_game_ended();
// The number of processes held slowed now (the game-mode notices); 0 before the start.
long long session_slowed_count();

// ---- POST /api/gsession.

// Merges the body's fields into the normalised rules, saves them in the settings holder and, while
// a game runs, makes the stream affinity and the session follow them at once. The reply:
// {ok, cfg, msg} after a category change, else {ok, msg} with the keep count after a keep or
// excluded-groups change, else {ok, msg} with the on/off state.
Json handle_gsession_api(const GameSessionHandle& state, const Json& body, bool game_running);
void attach_gamesession(struct AppContext& app);

// Tests: waits until the session's threads have ended; forgets the published state.
void wait_session_threads(GameSessionState& state);
void game_session_reset_for_tests();

}  // namespace tervalune
