// The backend record and its getters, and the system review's run: one loop at a time, each pass
// built by the review's builder through its cell.
// Lock order: `review_flags` before `review_clock`; every other lock is taken alone.
#include "base/backend.h"

#include <thread>

#include "base/app.h"
#include "base/cellcall.h"
#include "base/engine.h"
#include "base/history.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/setonce.h"
#include "norvane-core/text/numtext.h"

namespace tervalune {

using norvane::SetOnceCell;

namespace {

// Holds the process-wide backend record with its getters, and runs the system review on a detached
// thread. A review request goes through begin_review, which either claims the run or marks a rerun
// for the loop already going; run_review_loop then repeats passes until no rerun is pending or the
// pass limit is reached. The flags under review_flags_lock are what keep it to one loop per
// record. The wired callbacks, the review neighbours and the stage text are statics shared by the
// whole process, not part of the record.
SetOnceCell<BackendState>& cell() {
  static SetOnceCell<BackendState> c;
  return c;
}

NvmlAccess& nvml_access() {
  static NvmlAccess a;
  return a;
}

GameConfigAnalyzer& analyzer() {
  static GameConfigAnalyzer a;
  return a;
}

std::optional<double> number_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

// No locks are taken because the record is not shared until this returns. A file that cannot be
// read, or that holds something like an array, leaves optimize_doc at its default.
BackendHandle make_backend_state(Json app_config, EngineHandle engine) {
  auto s = std::make_shared<BackendState>();
  s->optimize_path = norvane::data_dir() / "optimizacion.json";
  if (auto doc = norvane::read_json_file(s->optimize_path); doc && doc->is_object()) s->optimize_doc = std::move(*doc);
  s->engine_shared = std::move(engine);
  s->app_config = std::move(app_config);
  return s;
}

bool publish_backend(BackendHandle state) { return cell().set(std::move(state)); }

void unpublish_backend_for_tests() { cell().clear_for_tests(); }

std::expected<BackendHandle, std::string> backend_state() { return cell().expect(kBackendMissing); }

void set_nvml_access(NvmlAccess access) { nvml_access() = std::move(access); }
// Returns a copy of the callbacks, so changing the result does not alter the wiring.
NvmlAccess wired_nvml_access() { return nvml_access(); }

NvmlLock lock_nvml(BackendState& state) {
  NvmlLock held{std::unique_lock(state.nvml_lock), &state.nvml_slot};
  if (!state.nvml_slot && nvml_access().load) state.nvml_slot = nvml_access().load();
  return held;
}

Json gpu_info_or_empty(BackendState& state) {
  // Held through both callbacks below: `handle` is a reference into the slot, which the lock
  // protects.
  NvmlLock held = lock_nvml(state);
  const auto& a = nvml_access();
  const auto& handle = *held.slot;
  if (handle && a.available && a.device_info && a.available(*handle)) return a.device_info(*handle);
  return Json::object();
}

std::optional<double> state_max_hz(BackendState& state) {
  const EngineHandle& e = state.engine_shared;
  if (!e) return std::nullopt;
  std::optional<double> from_snapshot, from_summary;
  {
    std::lock_guard snap(e->snapshot_lock);
    from_snapshot = number_member(e->snapshot, "max_hz");
    std::lock_guard hw(e->hardware_lock);
    from_summary = number_member(e->hardware, "max_hz");
  }
  // Presence decides, not size: a snapshot value of 0 still wins over a summary value of 144.
  return from_snapshot ? from_snapshot : from_summary;
}

std::optional<Json> process_entry_copy(const EngineHandle& engine) {
  if (!engine) return std::nullopt;
  std::lock_guard g(engine->game_lock);
  if (!engine->current_game) return std::nullopt;
  Json copy = engine->current_game->process;
  // An existing "name" is kept. A process of {"exe": "a.exe"} gains "name": "a.exe", and one with
  // neither member gets a null name.
  if (copy.is_object() && !copy.contains("name")) {
    auto exe = copy.find("exe");
    copy["name"] = exe != copy.end() ? *exe : Json(nullptr);
  }
  if (copy.is_object()) {
    const auto& path = engine->current_game->exe_path;
    // Unlike "name", this replaces a "path" the process object already had.
    copy["path"] = path ? Json(*path) : Json(nullptr);
  }
  return copy;
}

Json review_info(BackendState& state) {
  auto info_of = [](const std::optional<Json>& review) -> std::optional<Json> {
    if (!review || !review->is_object()) return std::nullopt;
    auto it = review->find("info");
    // An "info" that is not an object counts as missing, so the search goes on to the saved
    // review.
    if (it == review->end() || !it->is_object()) return std::nullopt;
    return *it;
  };
  {
    std::lock_guard g(state.review_lock);
    if (auto info = info_of(state.review)) return *info;
  }
  {
    std::lock_guard g(state.saved_review_lock);
    if (auto info = info_of(state.saved_review)) return *info;
  }
  return Json::object();
}

void set_game_config_analyzer(GameConfigAnalyzer a) { analyzer() = std::move(a); }
bool game_config_analyzer_wired() { return static_cast<bool>(analyzer()); }

std::optional<Json> game_config_context(BackendState& state) {
  const Json info = review_info(state);
  Json ctx = nullptr;
  if (info.is_object()) {
    if (auto it = info.find("gc_ctx"); it != info.end()) ctx = *it;
  }
  // A missing, null or otherwise falsy "gc_ctx" ends here, before the configuration is copied.
  if (!norvane::json_truthy(ctx) || !analyzer()) return std::nullopt;
  Json config;
  {
    std::lock_guard g(state.config_lock);
    config = state.app_config;
  }
  return analyzer()(config, ctx);
}

// ---------------------------------------------------------------------------------------------
// System review run

namespace {

constexpr const char* kReviewLog = "revision.log";
constexpr double kLoggedPassSecs = 15.0;
constexpr int kMaxPasses = 3;

// Only the pointer is atomic, and the text behind it is not copied: whatever is stored must
// outlive every later read, as a string literal does.
std::atomic<const char*>& stage_cell() {
  static std::atomic<const char*> stage{""};
  return stage;
}

}  // namespace

void review_log(std::string_view text) {
  // The review log never fails a review: a line that cannot be written is lost.
  (void)norvane::append_log_line(norvane::data_dir() / kReviewLog, text);
}

// The empty arrays let a reader walk "checks" and "categories" without first testing for failure.
Json failed_review() {
  return Json{{"error", "falló la revisión"}, {"checks", Json::array()}, {"categories", Json::array()}};
}

// An "error" member that is null does not count as a failure.
bool is_failed_review(const Json& review) {
  return review.is_object() && review.contains("error") && !review["error"].is_null();
}

// Null is stored as "", because review_stage builds a std::string from the pointer and that needs
// a real one.
void set_review_stage(const char* stage) { stage_cell().store(stage ? stage : ""); }

std::string review_stage() { return stage_cell().load(); }

// True means the caller now owns the run and must call run_review_loop, which is what clears
// `running`. False means a loop is already going and has been asked for another pass; several
// requests during one pass merge into a single rerun.
bool begin_review(BackendState& state) {
  std::lock_guard flags(state.review_flags_lock);
  if (state.review_flags.running) {
    state.review_flags.rerun = true;
    return false;
  }
  state.review_flags = {true, false};
  std::lock_guard clock(state.review_clock_lock);
  // Set once per run: the loop does not reset it between passes, so `started` marks the beginning
  // of the first one.
  state.review_clock = {norvane::clock().monotonic_secs(), false};
  return true;
}

bool review_running(BackendState& state) {
  std::lock_guard flags(state.review_flags_lock);
  return state.review_flags.running;
}

void run_review_loop(BackendState& state) {
  for (int pass = 1;; ++pass) {
    const double start = norvane::clock().monotonic_secs();
    try {
      // Without the builder (not attached) every pass keeps the failure form and saves nothing.
      if (const auto& build = review_neighbours().build_review; cell_filled("ReviewNeighbours.build_review", build)) {
        // Runs without review_flags_lock, so begin_review can still record a rerun while the pass
        // is working.
        build(state);
      } else {
        std::lock_guard g(state.review_lock);
        state.review = failed_review();
      }
    } catch (const std::exception& e) {
      // A pass that throws must not end the review thread with the loop still marked running.
      norvane::log_line(std::string("revisión: ") + e.what());
      std::lock_guard g(state.review_lock);
      state.review = failed_review();
    }
    const double secs = norvane::clock().monotonic_secs() - start;
    // The rerun check and the clearing of `running` share this one lock hold. A request therefore
    // either lands before it and is seen here, or comes after it and starts a new run; none slips
    // between the two.
    std::lock_guard flags(state.review_flags_lock);
    // A single pass of 4 s leaves no line, one of 15 s does, and from the second pass on each is
    // logged whatever it took.
    if (secs >= kLoggedPassSecs || pass >= 2) {
      review_log("revisión terminada en " + norvane::format_fixed(secs, 1) + " s (vuelta " + norvane::format_int(pass) +
                 ")");
    }
    // A request during pass 1 leads to pass 2, and one during pass 2 to pass 3. One during pass 3
    // is logged and dropped, which keeps steady requests from holding the loop forever.
    if (state.review_flags.rerun && pass < kMaxPasses) {
      state.review_flags.rerun = false;
      continue;
    }
    if (state.review_flags.rerun) review_log("se pidieron más vueltas seguidas; se detiene en 3");
    state.review_flags = {false, false};
    return;
  }
}

void spawn_review(const BackendHandle& state) {
  // The run is claimed on the calling thread, before the new one exists, so two quick calls cannot
  // start two loops.
  if (!state || !begin_review(*state)) return;
  // The lambda holds its own shared_ptr, which keeps the record alive until the detached thread
  // ends.
  std::thread([state] { run_review_loop(*state); }).detach();
}

ReviewNeighbours& review_neighbours() {
  static ReviewNeighbours n;
  return n;
}

// Leaves the published record and the NVML and analyzer callbacks as they are.
void backend_reset_for_tests() {
  review_neighbours() = {};
  set_review_stage("");
}

// ---------------------------------------------------------------------------------------------
// Start

void attach_backend(AppContext& app) {
  // The backend has to be in the context before this runs; without it no hook is registered and
  // reverts start no review.
  BackendHandle b = app.backend;
  if (!b) return;
  // Every revert of the change history is followed by a new review, so the list shows the result.
  app.change_kinds->after_revert([b] { spawn_review(b); });
}

}  // namespace tervalune
