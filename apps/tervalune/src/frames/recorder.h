// Recordings: the one shared recorder of the process, the recording it holds while the player
// records (frame lists, per-tick sensor samples, events, the context taken at the start) and the
// start of a recording with its refusals and reply.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/handles.h"
#include "norvane-core/files/files.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

struct AppContext;
struct BackendState;
struct HttpReply;
struct RouteCall;
struct FrameSample;

// One recording, from its start request until it is taken out to be saved.
struct ActiveRecording {
  std::string label;  // at most 60 characters; shown as `name`
  std::vector<float> ft, gb, cb, cw, il;  // one entry per frame; NaN where a frame lacks the value
  std::vector<float> lat;                 // display latency, at most one per four frames
  Json present_modes = Json::object();
  std::vector<Json> samples;
  std::vector<Json> events;
  Json kq_active = Json::object();
  Json duration_set;  // null (no limit) or seconds
  Json context = Json::object();
  std::optional<Json> last_top;
  std::map<std::string, double> alert_seen;
  double requested_at = 0;
  double start = 0;
  bool started = false;
};

// The reply of one look at a capture (GET /api/capture) and what it was made from: the file as it
// was when it was read (which file, and its content's stamp) and the language of the request.
struct CaptureView {
  std::filesystem::path file;
  norvane::FileStamp stamp;
  bool english = false;
  std::shared_ptr<const std::string> reply;
};

// A look being built: the looks asked for meanwhile of the same file, stamp and language wait for
// its reply rather than each reading and analysing the capture once more.
struct PendingLook {
  std::filesystem::path file;
  norvane::FileStamp stamp;
  bool english = false;
  std::shared_future<std::shared_ptr<const HttpReply>> reply;
};

struct Recorder {
  std::filesystem::path folder;
  std::filesystem::path index_path;
  std::function<double()> clock;  // Unix seconds; tests replace it
  long long max_mb = 300;
  unsigned keep_min = 3;

  std::mutex lock;  // guards `active` and `last`
  std::optional<ActiveRecording> active;
  Json last;

  std::mutex event_lock;
  std::function<void(std::string_view)> on_event;

  std::mutex index_lock;  // held around every read-modify-write of the capture index

  // The last few looks at captures, newest first: a second look at an unchanged file is answered
  // from here; and the looks being built. Never held while a capture is read or analysed.
  std::mutex views_lock;
  std::deque<CaptureView> views;
  std::vector<PendingLook> pending_looks;
};

// How many capture looks the recorder keeps (a long capture's reply is a few megabytes).
inline constexpr std::size_t kCaptureViewsKept = 3;
using RecorderHandle = std::shared_ptr<Recorder>;

// GET /api/capture of a client's id: the capture with its verdict and deep analysis in the
// request's language, answered from the kept looks while the file keeps its stamp (the same file,
// unchanged since) and the language is the same. One look of a file, stamp and language is built
// at a time: the others asked for meanwhile get its reply.
HttpReply capture_look_reply(const RouteCall& c, Recorder& rec);

// The recorder of "<data_dir>/capturas" (the folder is created; a failure is ignored).
RecorderHandle recorder_new(const std::filesystem::path& data_dir, long long max_mb);
// The recorder of the process-wide backend state, or null before the backend start made it.
RecorderHandle backend_recorder();
// Tests: the recorder backend_recorder gives instead of the backend's (a null handle: none, whatever
// recorder a published backend has), or with std::nullopt the backend's again.
void set_backend_recorder_for_tests(std::optional<RecorderHandle> recorder);
// Calls the start/stop callback with the event name; nothing without one.
void recorder_notify(Recorder& rec, std::string_view event);
// True while a recording exists, also while it waits for its start.
bool recorder_is_recording(Recorder& rec);

// The requested length of a start request's `duration`: null, 1800 (integer) or at least 5.0.
Json recording_duration_set(const Json& duration);
// The delay in seconds of a start request's `delay`: never negative.
double recording_delay_secs(const Json& delay);
// The label of a start request's `name`: trimmed, its first 60 characters.
std::string recording_label(const Json& name);

// What the start knows of the machine and the game, for the capture's context.
struct CaptureContextInputs {
  Json facts;      // the last review's facts, or null
  Json gpu_facts = Json::object();
  Json inventory;  // the cached PC inventory, or null
  Json max_hz;     // number or null
  Json vram_total_gb;
  bool game_running = false;
  Json game_entry;  // {title, name, …} or null
  Json lag_extra;
};
Json capture_context(const CaptureContextInputs& in);
// The width and height of a monitor resolution text "2560×1440", or null.
Json display_size(const Json& res);

// Creates the recording unless one exists and gives the start reply ({ok, msg}). `context` is the
// capture context with `dlss_letter` and `start_ts` already added.
Json recorder_begin(Recorder& rec, const Json& duration, const Json& delay, const Json& name, Json context,
                    bool game_running);
// POST /api/record/start and the hotkey's start: remembers the options, takes the context and
// begins the recording.
Json api_record_start(BackendState& state, const Json& body);

// The review's FPS-cap hints and V-Sync flag into the process's frame store, where the live frame
// statistics' cap test reads them; nothing while there is no store.
void publish_frame_hints(const Json& hints, bool vsync);

// Answers POST /api/record/start.
void attach_recorder(AppContext& app);

// What the recorder asks of the modules above it when a recording starts and when a capture is
// looked at. Each module's attach fills its cells at start (the start test checks that none stays
// empty); a cell read while empty (a fault of the start, base/cellcall.h) reads as switched off.
struct RecorderNeighbours {
  // PC inventory: the copy in memory (nothing before the first one) and the background warm-up
  // that computes one for the next recording.
  std::function<std::optional<Json>()> cached_inventory;
  std::function<void()> start_inventory_warmup;
  // DLSS advisor: the preset letter for a recording's context, null when there is none.
  std::function<Json()> dlss_letter;
  // Preferences: remembers a start's recording options as the user settings (POST /api/prefs).
  std::function<void(const EngineHandle& engine, const Json& prefs)> save_record_prefs;
  // Capture analysis: the verdict of a capture record and its deep analysis in the language asked
  // (null while the cell is empty).
  std::function<Json(const Json& capture)> verdict;
  std::function<Json(const Json& capture, bool english)> deep_analysis;
  // Every cell by name, for the start test that finds one left empty; a new cell is listed here.
  template <class F>
  void visit_cells(F&& f) const {
    f("cached_inventory", cached_inventory);
    f("start_inventory_warmup", start_inventory_warmup);
    f("dlss_letter", dlss_letter);
    f("save_record_prefs", save_record_prefs);
    f("verdict", verdict);
    f("deep_analysis", deep_analysis);
  }
};
static_assert(sizeof(RecorderNeighbours) == 6 * sizeof(std::function<void()>),
              "a new cell of RecorderNeighbours is listed in visit_cells");
RecorderNeighbours& recorder_neighbours();

// ---- filling a recording ----
// The frame listener: appends the frame's values while a started-or-due recording exists.
void recorder_push_frame(Recorder& rec, const FrameSample& frame);
// The engine's per-tick step: one sensor sample, alert and clock-limit events, the overlay and
// light flags, the start notification and the timed end.
void record_sample(Recorder& rec, const Json& snapshot);
// An event raised by the engine; dropped while the recording waits.
void recorder_push_event(Recorder& rec, std::string_view level, std::string_view text);
// The recorder's part of the metrics snapshot (`rec`).
Json recorder_status_json(Recorder& rec);

// ---- finishing ----
// The capture id: the start as "%Y%m%d_%H%M%S", then "_" and the label with every run of
// characters other than letters, digits, "-" and "_" turned into one "_".
std::string capture_id(double start, std::string_view label);
// The capture record of a finished recording (everything but the file).
Json capture_record(const ActiveRecording& a, const std::string& id, bool stopped_manually);
// Saves the recording as a capture, notes it as the last one and gives the reply.
Json finish_recording(Recorder& rec, ActiveRecording a, bool stopped_manually);
// POST /api/record/stop and the hotkey's stop.
Json api_record_stop(Recorder& rec);

// A double as the nearest whole number (ties to even, clamped, NaN → 0); an integer copied; else null.
Json json_round_int(const Json& value);
// The alert key: every run of digits (with one "." or "," and more digits) replaced by "#".
std::string alert_key(std::string_view text);
// Up to six [name, cpu, ram_mb] rows of the process list, the game's own process left out.
Json process_sample_rows(const Json& top, std::string_view game_name);

}  // namespace tervalune
