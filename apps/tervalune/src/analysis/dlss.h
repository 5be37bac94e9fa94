// The DLSS advisor: one process-wide record behind its lock holding one measurement per DLSS
// Super Resolution preset letter, the advisor's bookkeeping ("dlss_analisis.json" of the data
// folder), the frame histogram of the match being measured and the per-tick state machine that
// the engine drives. Arming, per-frame recording, building a measurement, reading the preset in
// effect from the driver profile, saving and loading live here; the recommendation and the
// quality-mode choice that read the record live in dlssrec.h.
// Lock order for the whole program: matches state, then this record, then the frame store. The
// tick never asks the matches state: its caller gathers those inputs before taking this lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct AppContext;
struct FrameHub;

struct DlssMeasurement {
  double cpu = 0, gpu = 0, ft = 0;  // median CPU busy, GPU busy and frame times, ms
  std::uint64_t frames = 0;
  double ts = 0;  // Unix seconds
  double gshare = 0;  // share of frames whose GPU busy time is at least 0.9 × their frame time
  double flat = 0;    // share of frames within ±2 % of the median frame time
  double p99 = 0, spm = 0;
  std::array<double, 3> sp{0, 0, 0};  // spike shares: CPU, GPU, neither
  bool assumed = false;  // the letter was assumed, not read from an explicit driver override
};

// What the system check run copies in from the game's render context.
struct DlssRenderContext {
  std::optional<double> gpu_score;
  std::optional<double> width, height;  // display pixels
  std::optional<double> scale;          // render scale, percent
  std::optional<std::string> upscaler, mode, model;
};

inline constexpr std::size_t kDlssBuckets = 5000;
inline constexpr double kDlssBucketMs = 0.02;
// Frame time, GPU busy and CPU busy counts of one 0.02 ms bucket.
using DlssBucket = std::array<std::uint32_t, 3>;

struct DlssAnalysisState {
  DlssAnalysisState();

  // Saved in the file.
  bool armed = false;
  std::optional<std::string> manual;            // one character; "R" lets the driver choose
  std::map<std::string, DlssMeasurement> meas;  // by letter (UTF-8 order is code-point order)
  std::optional<std::string> last;
  std::optional<std::string> notified;
  bool verify = false;
  std::optional<std::string> umode;
  std::uint8_t auto_left = 0;  // reserved: written, never read back
  std::uint8_t fails = 0;
  std::optional<double> vram_peak;

  // Memory only.
  std::optional<std::filesystem::path> path;  // none: saves do nothing
  std::string gpu_name;
  DlssRenderContext render;
  std::vector<DlssBucket> hist;  // kDlssBuckets, allocated once and zeroed in place
  std::uint64_t frames = 0;
  double ft_sum = 0;  // ms
  std::uint64_t gpu_bound = 0;
  std::array<std::uint64_t, 3> spikes{0, 0, 0};  // CPU, GPU, other

  // Tick bookkeeping.
  std::optional<std::uint64_t> cursor;  // the frame store's sequence number of the next frame
  std::string server;
  std::optional<double> server_since;
  std::optional<double> started_at;
  std::string cut_server;
  std::string status_key;
  bool started = false;   // recording began in the current match
  bool in_match = false;  // the previous tick counted as a match
};

// The process-wide record and its lock.
struct DlssCell {
  std::mutex lock;
  DlssAnalysisState state;
};
DlssCell& dlss_cell();

// Set by a new measurement (the tick, the deep analysis of a capture); the engine swaps it to
// false after its DLSS step and asks for a system review when it was set.
std::atomic<bool>& dlss_review_request();

// ---- File ----

// Fills the saved members from the file's document (nothing: a missing or broken file); the
// members held only in memory are left alone.
void dlss_fill_from_json(DlssAnalysisState& s, const std::optional<Json>& file);
// The document the file holds (caller holds the lock).
Json dlss_state_json(const DlssAnalysisState& s);
// Writes the document through "dlss_analisis.tmp" when the path is set; errors are ignored.
void dlss_state_save(const DlssAnalysisState& s);
// Start step: sets the path (also without a file) and reads "dlss_analisis.json".
void dlss_state_load();

// ---- Operations ----

// The reply of the analysis route: arms the advisor for the next match and saves.
Json dlss_analyze_arm();
// The name of the GPU that runs the game; "" and "GPU" are ignored.
void dlss_note_gpu_name(const std::string& name);
void dlss_note_gpu_name_locked(DlssAnalysisState& s, const std::string& name);
// Frames into the histogram and counters (caller holds the lock). The lists may differ in length:
// they are aligned at their ends.
void dlss_record_frame(DlssAnalysisState& s, const std::vector<double>& ft, const std::vector<std::optional<double>>& gb,
                       const std::vector<std::optional<double>>& cb);
// The measurement of the histogram and counters (caller holds the lock).
DlssMeasurement gshare_percentile(const DlssAnalysisState& s, bool assumed, double now);
// Histogram and recording counters back to zero.
void dlss_clear_recording(DlssAnalysisState& s);

// The preset in effect and whether it was assumed, from the override switch and the preset
// selection of the driver's global profile (each present when the profile holds it); `global` is
// nothing when no driver-settings session opened.
struct DlssDriverValues {
  std::optional<std::uint32_t> override_on, preset;
};
struct DlssOverride {
  std::string letter;
  bool assumed = true;
};
DlssOverride dlss_override_of(const std::optional<DlssDriverValues>& global, const DlssRenderContext& render);
// Opens a driver-settings session and reads the global profile (caller holds the lock).
DlssOverride read_dlss_override(const DlssAnalysisState& s);
// The preset letter for a recording's context: the letter of an RTX card whose game uses DLSS,
// else null. Takes the lock.
Json dlss_letter_for_recording();

// Whether the user settings record an NGX logging value that the program switched on.
bool ngx_log_flag_set(const Json& settings);

// ---- The engine's step ----

// What the engine gathers before the lock (the matches state is asked before this record's lock,
// never inside it).
struct DlssTickInputs {
  bool game = false;              // a game is detected and its catalogue entry does not say "cod" false
  bool cod = true;                // that entry has no "cod" member or "cod" true (true without a game)
  bool match_in_progress = false; // the match tracker's running match
  std::string server_ip;          // the snapshot's server.server.ip text, else ""
  std::string gpu_name;
  FrameHub* frames = nullptr;     // the frame store; null feeds nothing
};
// The inputs from the tick's snapshot, the detected game's catalogue entry (null without a game),
// whether the match tracker runs a match (the caller asks the matches state, false before the
// backend built it) and the hardware summary's GPU name (used when the snapshot's `gpu`.`name` is
// not a text). Takes no lock.
DlssTickInputs dlss_tick_inputs(const Json& snapshot, const Json& game_entry, bool match_in_progress,
                                const Json& hardware_gpu_name, FrameHub* frames);

// Whether the progress banner of the match analysis shows, goes or stays as it is.
enum class BannerChange { None, ShowAnalysis, Clear };
// The notices that end a measured match, in the order they may follow each other; the engine
// shows them (engine_notices.h).
enum class AnalysisNotice {
  Analyzed,         // the measurement is complete
  TooShort,         // incomplete, the match ended early
  CutShort,         // incomplete, cut at 15 minutes without enough data
  Stopped,          // the third incomplete match in a row
  Recommendations,  // the recommended preset differs from the measured one
};

struct DlssTickResult {
  BannerChange banner = BannerChange::None;
  // The banner's progress counters when this tick sets them: seconds done, seconds wanted.
  std::optional<std::uint32_t> progress_done, progress_total;
  std::vector<AnalysisNotice> notices;  // to post in order once the lock is released
};
// One engine tick of the analysis; takes the record's lock for its whole run.
DlssTickResult dlss_analysis_tick(double now, const DlssTickInputs& in);

void attach_dlss(AppContext& app);

// Tests: the empty record again.
void dlss_reset_for_tests();

}  // namespace tervalune
