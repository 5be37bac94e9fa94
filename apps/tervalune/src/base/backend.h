// The backend record: the one state block that the route handlers, the backend threads and the
// other subsystems share (configuration copy, reviews, NVML slot, recorder, matches, recording
// hotkey, optimisation-state document, engine block). Published once in a process-wide cell.
// Every member that changes has its own lock; nobody holds two of them except in the documented
// orders. Never starts a thread or touches the system itself.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/handles.h"
#include "norvane-core/desktop/hotkey.h"
#include "norvane-core/system/setonce.h"
#include "norvane-core/text/json.h"

namespace norvane {
struct NvmlState;
}  // namespace norvane

namespace tervalune {

using norvane::Json;

// Records owned by other subsystems; this module only holds them.
struct Recorder;
struct MatchesState;
struct NvmlHandle;

struct ReviewClock {
  std::optional<double> started;  // monotonic seconds
  bool slow_logged = false;
};

struct HotkeyStatus {
  bool ok = true;
  std::string message;
};

struct ReviewFlags {
  bool running = false;
  bool rerun = false;
};

struct BackendState {
  std::filesystem::path optimize_path;

  std::mutex optimize_lock;
  Json optimize_doc = Json::object();

  EngineHandle engine_shared;

  std::mutex config_lock;
  Json app_config = Json::object();

  std::mutex review_lock;
  std::optional<Json> review;

  std::mutex review_clock_lock;
  ReviewClock review_clock;

  std::mutex saved_review_lock;
  std::optional<Json> saved_review;

  std::mutex chosen_game_lock;
  std::optional<std::string> chosen_game;

  std::mutex nvml_lock;
  std::shared_ptr<NvmlHandle> nvml_slot;

  norvane::SetOnceCell<Recorder> recorder_cell;
  norvane::SetOnceCell<MatchesState> matches_cell;
  norvane::SetOnceCell<norvane::HotkeyBinding> record_binding;

  std::mutex record_hotkey_status_lock;
  HotkeyStatus record_hotkey_status;

  std::mutex record_request_lock;
  Json record_request = Json::object();

  std::mutex review_flags_lock;
  ReviewFlags review_flags;

  std::atomic<bool> saved_review_loaded{false};
  // Whether a review has started the gateway pinger (at most once per process).
  std::atomic<bool> gateway_pinger_started{false};
};

inline constexpr const char* kBackendMissing = "backend sin iniciar";
inline constexpr const char* kRecorderMissing = "grabador sin iniciar";

// A new record from a copy of the configuration and the engine block; reads
// "optimizacion.json" of the data folder (anything but an object starts empty) and writes nothing.
BackendHandle make_backend_state(Json app_config, EngineHandle engine);

// The process-wide cell. The first publish wins; later ones are dropped (false).
bool publish_backend(BackendHandle state);
std::expected<BackendHandle, std::string> backend_state();

// The NVIDIA management library as the monitoring engine provides it; empty until wired, and
// then NVML reads as unavailable.
struct NvmlAccess {
  std::function<std::shared_ptr<NvmlHandle>()> load;
  std::function<bool(const NvmlHandle&)> available;
  std::function<Json(const NvmlHandle&)> device_info;
  // Every cell by name, for the start test that finds one left empty; a new cell is listed here.
  template <class F>
  void visit_cells(F&& f) const {
    f("load", load);
    f("available", available);
    f("device_info", device_info);
  }
};
static_assert(sizeof(NvmlAccess) == 3 * sizeof(std::function<void()>), "a new cell of NvmlAccess is listed in visit_cells");
void set_nvml_access(NvmlAccess access);
// A copy of what is wired.
NvmlAccess wired_nvml_access();

// The NVML slot holds the loaded library state itself (nvml.h); these convert between the two.
inline std::shared_ptr<NvmlHandle> nvml_handle_of(std::shared_ptr<norvane::NvmlState> state) {
  return std::shared_ptr<NvmlHandle>(state, reinterpret_cast<NvmlHandle*>(state.get()));
}
inline norvane::NvmlState& nvml_state_of(NvmlHandle& handle) { return reinterpret_cast<norvane::NvmlState&>(handle); }
inline const norvane::NvmlState& nvml_state_of(const NvmlHandle& handle) {
  return reinterpret_cast<const norvane::NvmlState&>(handle);
}

// `nvml_slot` with its lock held; NVML is loaded on the first call and kept.
struct NvmlLock {
  std::unique_lock<std::mutex> lock;
  std::shared_ptr<NvmlHandle>* slot;
};
NvmlLock lock_nvml(BackendState& state);
// GPU facts when NVML is available, else an empty object.
Json gpu_info_or_empty(BackendState& state);
// The snapshot's "max_hz", else the hardware summary's, else nothing.
std::optional<double> state_max_hz(BackendState& state);
// The followed game's process object with "name" (from "exe" when missing) and "path".
std::optional<Json> process_entry_copy(const EngineHandle& engine);
// The `info` object of the current review, else of the saved one, else an empty object.
Json review_info(BackendState& state);

// The game-configuration analysis (subsystem 9) taking a configuration copy and the review's
// "gc_ctx"; empty until wired, and then there is no analysis.
using GameConfigAnalyzer = std::function<std::optional<Json>(const Json& config, const Json& ctx)>;
void set_game_config_analyzer(GameConfigAnalyzer analyzer);
bool game_config_analyzer_wired();
std::optional<Json> game_config_context(BackendState& state);

// ---- System review ---------------------------------------------------------------------------
// One review loop runs at a time on a thread of its own: a request during a pass asks for one
// more pass (at most three per loop). Each pass is the review builder's (`build_review` below,
// the optimisation subsystem's): it runs the system checks, shapes their rows into the check list
// (balance calibration, Battlefield 6 rows, profile, render workers, ignored rows), saves it as
// "analisis_guardado.json" and publishes it in `review`.

// The stage the current or last review entered most recently; the system checks and the
// calibration set it, the checks view reports it for a slow review. Only these texts are set.
inline constexpr const char* kStageStart = "inicio";
inline constexpr const char* kStageBiosLookup = "versión de la BIOS (consulta en internet)";
inline constexpr const char* kStageMonitors = "monitores";
inline constexpr const char* kStageMemory = "memoria RAM";
inline constexpr const char* kStageCpuTopology = "topología del procesador";
inline constexpr const char* kStagePcieSlots = "ranuras PCIe";
inline constexpr const char* kStageGameConfig = "archivo de configuración del juego";
inline constexpr const char* kStageAmdDriver = "driver de AMD";
inline constexpr const char* kStageNvidiaDriver = "driver de NVIDIA";
inline constexpr const char* kStageCaptures = "capturas guardadas";
void set_review_stage(const char* stage);
std::string review_stage();

// Claims the review: true when the caller must now run `run_review_loop`; false when one runs
// already (it then runs one more pass).
bool begin_review(BackendState& state);
bool review_running(BackendState& state);
// Runs passes on the calling thread until none is pending; only after `begin_review` gave true.
void run_review_loop(BackendState& state);
// Starts a review on a detached thread that holds its own reference, or asks the running one for
// a further pass; returns at once.
void spawn_review(const BackendHandle& state);
// The review of a pass that failed (or had no builder): {error, checks [], categories []}.
Json failed_review();
bool is_failed_review(const Json& review);
// Appends a line to "revision.log" of the data folder; a line that cannot be written is lost.
void review_log(std::string_view text);

// The one call of the review that goes up: each pass is the review builder's (optimisation and
// fixes), whose attach fills the cell at start (the start test checks that it does not stay empty).
// While it is empty, as in a test that does not attach it, a pass gives the failure form.
struct ReviewNeighbours {
  std::function<void(BackendState& state)> build_review;
  // Every cell by name, for the start test that finds one left empty; a new cell is listed here.
  template <class F>
  void visit_cells(F&& f) const {
    f("build_review", build_review);
  }
};
static_assert(sizeof(ReviewNeighbours) == 1 * sizeof(std::function<void()>), "a new cell of ReviewNeighbours is listed in visit_cells");
ReviewNeighbours& review_neighbours();

// The review after every revert of the change history.
struct AppContext;
void attach_backend(AppContext& app);

// Tests: forget the wired neighbours and the stage text.
void backend_reset_for_tests();
// Tests: no backend record published, as in a new process.
void unpublish_backend_for_tests();

}  // namespace tervalune
