// Game detection.
#include "engine/engine_detect.h"

#include <algorithm>

#include "base/games.h"
#include "engine/engine_play.h"
#include "engine/engine_target.h"
#include "frames/frames.h"
#include "session/gamesession.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

// This and entry_flag_false are not opposites: a missing or non-boolean key gives false in both.
bool entry_flag_true(const Json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}

bool entry_flag_false(const Json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_boolean() && !it->get<bool>();
}

// Takes the game as an argument because the callers publish before they move it into s.game. The
// JSON is filled before the lock is taken, which keeps the locked part short.
void publish_current_game(EngineState& s, const WatchedGame& g) {
  Json info = g.entry;
  info["name"] = g.exe;
  info["pid"] = g.pid;
  std::lock_guard lock(s.shared->game_lock);
  s.shared->current_game = CurrentGame{g.path, g.pid, std::move(info)};
}

// The watched game as the frame capture follows it.
void follow_in_capture(EngineState& s, const WatchedGame& g) { s.capture.game = CaptureGame{g.exe, g.entry, g.pid}; }

// Reads names from a light process snapshot and stops at the first match, without touching
// s.processes.
bool game_name_running(const Json& config) {
  for (const auto& p : norvane::list_processes_toolhelp())
    if (is_game_exe(p.exe_name, config)) return true;
  return false;
}

// Rows of the process lists that belong to a gone game.
void remove_pid_rows(std::vector<Json>& rows, std::uint32_t pid) {
  std::erase_if(rows, [&](const Json& row) {
    if (!row.is_object()) return false;
    auto it = row.find("pid");
    if (it == row.end() || !it->is_number_integer()) return false;
    // Signed and unsigned JSON integers are compared in their own 64-bit type, so a stored -1
    // cannot match pid 4294967295.
    return it->is_number_unsigned() ? it->get<std::uint64_t>() == pid : it->get<std::int64_t>() == pid;
  });
}

// Needs s.game to be set: the log line reads the old pid from it. Unlike a close and a start, this
// leaves play mode and the frame store alone.
void change_process(EngineState& s, WatchedGame candidate) {
  norvane::append_log_line(s.data_dir / "presentmon.log",
                           "el juego cambió de proceso: " + candidate.exe + " (pid " + norvane::format_int(s.game->pid) +
                               " → " + norvane::format_int(candidate.pid) + ")");
  bool stopped = false;
  // The capture is kept only when the entry says "cod": false outright; a missing key stops it
  // like true does.
  if (!entry_flag_false(candidate.entry, "cod") && s.capture.capture) {
    stop_frame_capture(s.capture);
    stopped = true;
  }
  session_add_game_pid(candidate.pid);
  publish_current_game(s, candidate);
  follow_in_capture(s, candidate);
  // Moved last, since the calls above still read the candidate. The capture must already follow
  // the new pid before it is started below.
  s.game = std::move(candidate);
  // A capture stopped above comes back even on an idle engine; otherwise one is started only for
  // an active engine that has none.
  if ((stopped || s.active) && !s.capture.capture) start_frame_capture(s.capture);
}

}  // namespace

std::optional<WatchedGame> choose_game_candidate(const EngineState& s) {
  struct Candidate {
    const ProcessInfo* proc;
    Json entry;
    bool main;
  };
  // The candidates point into s.processes.list, which must not change while they are in use.
  std::vector<Candidate> candidates;
  for (const auto& p : s.processes.list) {
    if (!is_game_exe(p.name, s.config)) continue;
    Json entry = game_info_for_exe(p.name, s.config);
    // Read before the entry is moved into the candidate on the next step; afterwards the entry
    // would no longer hold its keys.
    const bool main = entry_flag_true(entry, "main");
    candidates.push_back({&p, std::move(entry), main});
  }
  if (candidates.empty()) return std::nullopt;
  // Example: a "main" title using 2 GB goes ahead of another game using 6 GB; between two "main"
  // titles the larger one wins.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.main != b.main) return a.main;
    return a.proc->working_set > b.proc->working_set;
  });
  const Candidate& c = candidates.front();
  WatchedGame g;
  g.exe = c.proc->name;
  // The image path is looked up for the winner alone, not for each candidate.
  g.path = norvane::process_image_path(c.proc->pid);
  g.entry = c.entry;
  g.create_time = c.proc->create_time;
  g.detected_at = norvane::now_unix_secs();
  g.pid = c.proc->pid;
  return g;
}

// Expects no game to be watched: detect_game closes the old one first. The game is moved into
// s.game only after the steps that read it.
void on_game_started(EngineState& s, WatchedGame game) {
  log_game_detected(s, game);
  // A measured foreground application gives way to the game.
  if (s.foreground) set_foreground_target(s, std::nullopt);
  // The hub outlives a target, so the store is reset to keep earlier frames out of the game's
  // statistics.
  if (s.capture.hub) frame_store_reset(*s.capture.hub);
  enter_play_mode(s, game);
  // The background list taken before the game was known may hold it until the next refresh.
  remove_pid_rows(s.top, game.pid);
  publish_current_game(s, game);
  follow_in_capture(s, game);
  s.game = std::move(game);
  // An idle engine still records the game, but starts no capture here.
  if (s.active) start_frame_capture(s.capture);
}

// The log line and the row removal need the game's data, so both come before the reset.
void on_game_closed(EngineState& s) {
  log_game_closed(s);
  stop_frame_capture(s.capture);
  if (s.game) {
    remove_pid_rows(s.gpu_top, s.game->pid);
    remove_pid_rows(s.top, s.game->pid);
  }
  s.game.reset();
  s.capture.game.reset();
  {
    std::lock_guard lock(s.shared->game_lock);
    s.shared->current_game.reset();
  }
  leave_play_mode(s);
}

void detect_game(EngineState& s, bool active_now) {
  std::optional<WatchedGame> candidate;
  // A watched game that still runs stays the candidate, so a second game cannot displace it,
  // whatever its rank.
  if (s.game && norvane::process_is_running(s.game->pid)) {
    candidate = s.game;
  } else if (active_now) {
    // An active engine reuses the list it has and reads a new one only when it is empty.
    if (s.processes.list.empty()) refresh_process_list(s.processes, std::nullopt);
    candidate = choose_game_candidate(s);
  } else if (game_name_running(s.config)) {
    // An idle engine reads the full list (times and memory of every process) only when a game's
    // name is among the running processes; the names alone are much cheaper to read.
    refresh_process_list(s.processes, std::nullopt);
    candidate = choose_game_candidate(s);
  }

  // This also covers an idle engine whose name check found no game: the watched one is closed.
  if (!candidate) {
    if (s.game) on_game_closed(s);
    return;
  }
  if (!s.game) {
    on_game_started(s, std::move(*candidate));
    return;
  }
  if (candidate->pid == s.game->pid) return;
  // The pid differs, so the earlier check found the old process gone. Another name means another
  // game: close, then start. The second test catches an old pid that shows as running again. What
  // remains is the same name under a new pid, a process change.
  if (!norvane::iequals_ascii(candidate->exe, s.game->exe) || norvane::process_is_running(s.game->pid)) {
    on_game_closed(s);
    on_game_started(s, std::move(*candidate));
    return;
  }
  change_process(s, std::move(*candidate));
}

}  // namespace tervalune
