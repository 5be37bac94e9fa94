// Matches: the one shared record of the followed online matches ("partidas.json", the match being
// followed, the server that may become the next match, the running match's frame-time histogram),
// the per-tick tracking that opens, fills and closes matches, the game-configuration context of a
// match, the map tables and the match record written when a match ends.
// The engine thread runs the tracking, the PresentMon reader feeds the frame sink, the request
// workers read the state through the backend record. Lock order: the state lock, then the
// histogram lock; the sink takes only the histogram lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matches/matchhost.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// The matches code's time source; the program answers the wall clock for all three.
struct MatchClock {
  virtual ~MatchClock() = default;
  virtual double capture_now() = 0;
  virtual double recording_now() = 0;
  virtual double match_now() = 0;
};
std::shared_ptr<MatchClock> system_match_clock();

// Frame times counted in buckets of 0.05 ms: bucket trunc(20 × ft).
using FrameBuckets = std::map<std::int64_t, std::uint64_t>;

struct MatchFrameHistogram {
  bool active = false;
  FrameBuckets match;
  std::uint64_t match_frames = 0;
  double match_sum = 0;
  FrameBuckets second;
  std::uint64_t second_frames = 0;
  double second_sum = 0;
  double second_longest = 0;
};

struct MatchSecond {
  bool hist_present = true;
  FrameBuckets hist;
  std::uint64_t hist_frames = 0;
  double hist_sum = 0;
  Json vals = Json::object();  // cpu, gpu, sat, cpu_t, gpu_t, ping, jit, loss, e2e, who, dl
  std::uint64_t frames = 0;
  double longest = 0;
  std::uint64_t stutters = 0;
  std::uint64_t hitches = 0;
  bool active = false;
};

struct RunningMatch {
  std::optional<double> framegen_share;
  std::vector<MatchSecond> seconds;
  Json server, game, gid, exe, rwc, sig, fsig, cfg_file, threads, city;
  double start = 0;
  double last_seen = 0;
  std::uint64_t prev_stutters = 0;
  std::uint64_t prev_hitches = 0;
};

// The engine's own block for its live hitch rate per game server; the matches code never uses it.
struct HitchRateBlock {
  std::optional<Json> server;
  std::uint64_t hitches_at_first = 0;
  double first_seen = 0;
  double last_seen = 0;
  // The frame store's counter as last seen, and what the match had counted before the store
  // began again from zero (a new capture of the game mid-match).
  std::uint64_t last_hitches = 0;
  std::uint64_t carried = 0;
};

// The settings of one game's file that change by themselves from match to match, with what they
// were computed from: the game and its matches' `fsig` values (as JSON texts, oldest first).
struct FileNoiseCache {
  Json game;
  std::vector<std::string> fsigs;
  std::vector<std::string> unstable;
};

struct MatchesState {
  std::filesystem::path data_dir;
  std::shared_ptr<MatchHost> host;
  std::shared_ptr<MatchClock> clock;

  std::mutex lock;  // guards the members down to `discarded`
  std::optional<RunningMatch> running;
  std::filesystem::path store_path;
  std::optional<FileNoiseCache> file_noise_cache;
  Json store = Json::object();
  std::optional<Json> candidate;
  double candidate_since = 0;
  std::uint64_t discarded = 0;

  std::mutex hist_lock;
  MatchFrameHistogram hist;

  std::mutex hitch_rate_lock;
  HitchRateBlock hitch_rate;
};
using MatchesHandle = std::shared_ptr<MatchesState>;

// Reads "partidas.json" of the folder; a missing or unusable file gives the empty store. A file that
// exists but is refused is renamed aside ("partidas.json.bad-<unix seconds>") so the next save
// cannot overwrite the matches it holds.
MatchesHandle matches_store_load(const std::filesystem::path& data_dir, std::shared_ptr<MatchHost> host,
                                 std::shared_ptr<MatchClock> clock = nullptr);
bool match_in_progress(MatchesState& state);

// The process's state from the backend record; empty before backend start built it.
MatchesHandle matches_state();
// Builds the state for the backend record and hands every frame to it (backend start).
void start_matches(const std::filesystem::path& data_dir);
// The state alone, without the frame feed (uninstall mode).
void load_matches_for_record(const std::filesystem::path& data_dir);

// ---- Tracking ----

struct MatchGameRow {
  std::string_view id, name, family;
};
// "bo7" Black Ops 7 (cod25), "mw4" Modern Warfare 4 (cod26).
const std::vector<MatchGameRow>& match_game_rows();
// {id, name, tag, exe} of the running served game, else nothing.
std::optional<Json> match_game_entry(MatchesState& state);

void match_tick(MatchesState& state, const Json& snapshot, bool game_running, std::uint64_t stutters,
                std::optional<double> framegen_share, std::uint64_t hitches);
// The frame listener: one frame time (ms) into the running match's histograms.
void match_frame_sink(MatchesState& state, double ft);

// ---- Configuration context ----

Json match_config_context(MatchesState& state, const Json& gid);
// Settings that change by themselves (detected hardware, window position, time stamps, counters).
bool ignored_config_key(std::string_view key);

// ---- Maps ----

struct MapEntry {
  std::string_view id, name, size;
};
// bo7's maps, then mw4's, then the two fallbacks; a repeated id replaces the earlier entry.
const std::vector<MapEntry>& all_map_entries();

// ---- Finalisation ----

std::optional<double> histogram_percentile(const FrameBuckets& hist, std::uint64_t frames, double percent);
// Ends the running match (state lock held by the caller): discards it or saves its record.
void finalize_match(MatchesState& state, double end_time);
Json max_sample_value(const std::vector<MatchSecond>& seconds, std::string_view key);
bool json_text_set_contains(const std::vector<std::string>& texts, const std::string& key);

void matches_reset_for_tests();

}  // namespace tervalune
