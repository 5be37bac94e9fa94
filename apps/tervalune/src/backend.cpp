// The backend record and its getters.
#include "backend.h"

#include "datadir.h"

namespace tervalune {

namespace {

// Builds the shared backend record, publishes it once for the process and reads its parts under
// their own locks. The callbacks for NVML and for the game-configuration analysis sit in
// function-local statics that start empty, and the getters report no data until they are wired.
// Their setters assign without a lock, so wiring has to be finished before other threads call the
// getters.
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

// A number stored as text, such as "144", counts as absent; an integer 144 comes back as 144.0.
std::optional<double> number_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

BackendHandle make_backend_state(Json app_config, EngineHandle engine) {
  auto s = std::make_shared<BackendState>();
  s->optimize_path = norvane::data_dir() / "optimizacion.json";
  if (auto doc = norvane::read_json_file(s->optimize_path); doc && doc->is_object()) s->optimize_doc = std::move(*doc);
  s->engine_shared = std::move(engine);
  s->app_config = std::move(app_config);
  return s;
}

bool publish_backend(BackendHandle state) { return cell().set(std::move(state)); }

std::expected<BackendHandle, std::string> backend_state() { return cell().expect(kBackendMissing); }

void set_nvml_access(NvmlAccess access) { nvml_access() = std::move(access); }

// The mutex stays locked until the returned NvmlLock is destroyed. It is not recursive, so a
// holder must not call gpu_info_or_empty on the same record.
NvmlLock lock_nvml(BackendState& state) {
  NvmlLock held{std::unique_lock(state.nvml_lock), &state.nvml_slot};
  // A load that returns null leaves the slot empty, so the next call tries again.
  if (!state.nvml_slot && nvml_access().load) state.nvml_slot = nvml_access().load();
  return held;
}

Json gpu_info_or_empty(BackendState& state) {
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
    // Taken while snapshot_lock is still held; code that needs both locks must keep this order.
    std::lock_guard hw(e->hardware_lock);
    from_summary = number_member(e->hardware, "max_hz");
  }
  return from_snapshot ? from_snapshot : from_summary;
}

std::optional<Json> process_entry_copy(const EngineHandle& engine) {
  if (!engine) return std::nullopt;
  std::lock_guard g(engine->game_lock);
  if (!engine->current_game) return std::nullopt;
  Json copy = engine->current_game->process;
  if (copy.is_object() && !copy.contains("name")) {
    auto exe = copy.find("exe");
    copy["name"] = exe != copy.end() ? *exe : Json(nullptr);
  }
  if (copy.is_object()) {
    const auto& path = engine->current_game->exe_path;
    copy["path"] = path ? Json(*path) : Json(nullptr);
  }
  return copy;
}

Json review_info(BackendState& state) {
  auto info_of = [](const std::optional<Json>& review) -> std::optional<Json> {
    if (!review || !review->is_object()) return std::nullopt;
    // An "info" of whatever JSON type is accepted here, so even a null one in the current review
    // stops the fall back to the saved review.
    auto it = review->find("info");
    if (it == review->end()) return std::nullopt;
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

std::optional<Json> game_config_context(BackendState& state) {
  const Json info = review_info(state);
  Json ctx = nullptr;
  if (info.is_object()) {
    if (auto it = info.find("gc_ctx"); it != info.end()) ctx = *it;
  }
  if (!norvane::json_truthy(ctx) || !analyzer()) return std::nullopt;
  Json config;
  {
    std::lock_guard g(state.config_lock);
    // Copied so that the analyzer runs with config_lock already released.
    config = state.app_config;
  }
  return analyzer()(config, ctx);
}

}  // namespace tervalune
