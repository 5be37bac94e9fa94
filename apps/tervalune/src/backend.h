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

#include "engine.h"
#include "json.h"

namespace tervalune {

using norvane::Json;

// Records owned by other subsystems; this module only holds them.
struct Recorder;
struct MatchesState;
struct HotkeyBinding;
struct NvmlHandle;

// A cell that is set once and never replaced; a second set keeps the first value.
template <class T>
class SetOnceCell {
 public:
  bool set(std::shared_ptr<T> value) {
    std::lock_guard g(lock_);
    if (value_ || !value) return false;
    value_ = std::move(value);
    return true;
  }
  std::shared_ptr<T> get() const {
    std::lock_guard g(lock_);
    return value_;
  }
  // The value, or the given error text when the cell is still empty.
  std::expected<std::shared_ptr<T>, std::string> expect(const char* empty_text) const {
    auto v = get();
    if (!v) return std::unexpected(std::string(empty_text));
    return v;
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<T> value_;
};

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

  SetOnceCell<Recorder> recorder_cell;
  SetOnceCell<MatchesState> matches_cell;
  SetOnceCell<HotkeyBinding> record_binding;

  std::mutex record_hotkey_status_lock;
  HotkeyStatus record_hotkey_status;

  std::mutex record_request_lock;
  Json record_request = Json::object();

  std::mutex review_flags_lock;
  ReviewFlags review_flags;

  std::atomic<bool> saved_review_loaded{false};
};
using BackendHandle = std::shared_ptr<BackendState>;

inline constexpr const char* kBackendMissing = "backend sin iniciar";
inline constexpr const char* kRecorderMissing = "grabador sin iniciar";
inline constexpr const char* kMatchesMissing = "partidas sin iniciar";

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
};
void set_nvml_access(NvmlAccess access);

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
// The info of the current review, else of the saved one, else an empty object.
Json review_info(BackendState& state);

// The game-configuration analysis (subsystem 9) taking a configuration copy and the review's
// "gc_ctx"; empty until wired, and then there is no analysis.
using GameConfigAnalyzer = std::function<std::optional<Json>(const Json& config, const Json& ctx)>;
void set_game_config_analyzer(GameConfigAnalyzer analyzer);
std::optional<Json> game_config_context(BackendState& state);

}  // namespace tervalune
