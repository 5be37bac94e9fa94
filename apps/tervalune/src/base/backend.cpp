// The backend record and its getters, the system review (run, builder, balance calibration,
// Battlefield 6 rows), the checks view with its ignore list, the fix application and the game
// configuration choice.
// Lock order: `review_flags` before `review_clock`; every other lock is taken alone.
#include "base/backend.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "api/routes.h"
#include "base/app.h"
#include "base/history.h"
#include "base/pyfmt.h"
#include "checks/checkdefs.h"
#include "checks/snapshot.h"
#include "gamesettings/bf6cfg.h"
#include "optimize/fixes.h"
#include "optimize/optimize.h"
#include "clock.h"
#include "datadir.h"
#include "folders.h"
#include "numtext.h"
#include "processes.h"
#include "text.h"
#include "unicode.h"

namespace tervalune {

namespace {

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
NvmlAccess wired_nvml_access() { return nvml_access(); }

NvmlLock lock_nvml(BackendState& state) {
  NvmlLock held{std::unique_lock(state.nvml_lock), &state.nvml_slot};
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
    auto it = review->find("info");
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

constexpr const char* kSavedReviewFile = "analisis_guardado.json";
constexpr const char* kReviewLog = "revision.log";
constexpr double kLoggedPassSecs = 15.0;
constexpr int kMaxPasses = 3;
constexpr long long kSlowReviewSecs = 40;

std::atomic<const char*>& stage_cell() {
  static std::atomic<const char*> stage{""};
  return stage;
}

void review_log(std::string_view text) {
  // The review log never fails a review: a line that cannot be written is lost.
  (void)norvane::append_log_line(norvane::data_dir() / kReviewLog, text);
}

Json member_of(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

Json failure_review() {
  return Json{{"error", "falló la revisión"}, {"checks", Json::array()}, {"categories", Json::array()}};
}

bool is_failure(const Json& review) {
  return review.is_object() && review.contains("error") && !review["error"].is_null();
}

}  // namespace

void set_review_stage(const char* stage) { stage_cell().store(stage ? stage : ""); }

std::string review_stage() { return stage_cell().load(); }

bool begin_review(BackendState& state) {
  std::lock_guard flags(state.review_flags_lock);
  if (state.review_flags.running) {
    state.review_flags.rerun = true;
    return false;
  }
  state.review_flags = {true, false};
  std::lock_guard clock(state.review_clock_lock);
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
      build_review(state);
    } catch (const std::exception& e) {
      // A pass that throws must not end the review thread with the loop still marked running.
      norvane::log_line(std::string("revisión: ") + e.what());
      std::lock_guard g(state.review_lock);
      state.review = failure_review();
    }
    const double secs = norvane::clock().monotonic_secs() - start;
    std::lock_guard flags(state.review_flags_lock);
    if (secs >= kLoggedPassSecs || pass >= 2) {
      review_log("revisión terminada en " + norvane::format_fixed(secs, 1) + " s (vuelta " + norvane::format_int(pass) +
                 ")");
    }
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
  if (!state || !begin_review(*state)) return;
  std::thread([state] { run_review_loop(*state); }).detach();
}

ReviewNeighbours& review_neighbours() {
  static ReviewNeighbours n;
  return n;
}

void backend_reset_for_tests() {
  review_neighbours() = {};
  set_review_stage("");
}

// ---------------------------------------------------------------------------------------------
// Review builder

namespace {

constexpr const char* kKqThreadsCategory = "KQ: hilos de render y archivo de configuración";
constexpr const char* kKqGraphicsCategory = "Configuración gráfica de KQ (archivo)";

// The folder part of a path text, either separator; nothing when there is none.
std::optional<std::string> folder_of(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return std::nullopt;
  return std::string(path.substr(0, cut));
}

std::string file_name_of(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::optional<std::string> game_folder(const EngineHandle& engine) {
  if (!engine) return std::nullopt;
  std::lock_guard g(engine->game_lock);
  if (!engine->current_game || !engine->current_game->exe_path) return std::nullopt;
  return folder_of(norvane::decode_utf8_lossy(*engine->current_game->exe_path));
}

// The render-worker help action of the `render_workers` row.
Json render_worker_help() {
  return check_action_info(
      "Elige el valor en la tarjeta «Hilos de render» de arriba y pulsa «Aplicar solo esto» (con el juego cerrado).");
}

void adapt_render_workers(BackendState& state, Json& checks, const Json& info) {
  const std::string game = norvane::json_str(member_of(info, "gamecfg"), "game");
  std::optional<long long> chosen;
  const Json choice = member_of(optimize_state_read(state, "rwc_choice"), game);
  if (choice.is_number_integer()) chosen = choice.get<long long>();
  if (!checks.is_array()) return;
  for (Json& row : checks) {
    if (norvane::json_str(row, "id") != "render_workers") continue;
    const Json value = member_of(row, "value");
    std::string text;
    if (value.is_string()) {
      text = value.get<std::string>();
    } else if (value.is_number_integer()) {
      text = py_str(value);
    } else {
      return;
    }
    double current = 0;
    if (!norvane::parse_f64(norvane::uni_trim_space(text), current)) return;
    std::optional<long long> target = chosen;
    if (!target) target = parse_leading_int(norvane::json_str(row, "rec"));
    if (!target) return;
    const std::string status = norvane::json_str(row, "status");
    if (norvane::saturate_i64(current) != *target) {
      if (status == "green") {
        row["status"] = "yellow";
        row["detail"] = norvane::json_str(row, "detail") + " «Optimizar» lo cambia a " + norvane::format_int(*target) +
                        (chosen ? " (el valor que elegiste)" : "") + ".";
      }
    } else if (status != "red") {
      row["status"] = "green";
    }
    row["action"] = render_worker_help();
    return;
  }
}

Json hardware_summary(const Json& info) {
  const Json displays = member_of(info, "displays");
  Json game_display = nullptr;
  if (displays.is_array()) {
    for (const Json& d : displays) {
      if (norvane::json_bool(d, "primary")) {
        game_display = d;
        break;
      }
    }
    if (game_display.is_null() && !displays.empty()) game_display = displays.front();
  }
  return Json{{"max_hz", member_of(game_display, "max_hz")},
              {"cpu_base", member_of(info, "cpu_base_mhz")},
              {"cpu", member_of(info, "cpu")},
              {"gateway", member_of(info, "gateway")}};
}

}  // namespace

void build_review(BackendState& state) {
  const ReviewNeighbours& n = review_neighbours();
  (void)game_choice_options(state);
  Json config;
  {
    std::lock_guard g(state.config_lock);
    config = state.app_config;
  }
  const std::optional<std::string> dir = game_folder(state.engine_shared);
  // The check list itself comes from the system checks; without their run (not attached) every
  // pass keeps the failure form and saves nothing.
  std::optional<Json> raw = n.run_system_checks ? n.run_system_checks(config, dir) : std::nullopt;
  if (!raw || !raw->is_object()) {
    std::lock_guard g(state.review_lock);
    state.review = failure_review();
    return;
  }
  Json checks = member_of(*raw, "checks");
  Json info = member_of(*raw, "info");
  Json categories = member_of(*raw, "categories");
  if (!checks.is_array()) checks = Json::array();
  if (!categories.is_array()) categories = Json::array();

  const Json args = member_of(member_of(info, "balance"), "args");
  if (norvane::json_truthy(args) && info.is_object()) calibrate_balance(state, args, info);

  bool bf6 = false;
  if (const Json sel = member_of(list_game_config_options(state), "sel"); sel.is_string() && sel == "bf6") {
    bf6 = true;
    Json rows = battlefield_rows(info);
    Json kept = Json::array();
    for (Json& row : checks) {
      const std::string cat = norvane::json_str(row, "cat");
      if (cat != kKqThreadsCategory && cat != kKqGraphicsCategory) kept.push_back(std::move(row));
    }
    for (Json& row : rows) kept.push_back(std::move(row));
    checks = std::move(kept);
    categories.push_back(kBf6Category);
  }

  const Json options = list_game_config_options(state);
  const Json sel = member_of(options, "sel");
  std::string game_name;
  if (const Json list = member_of(options, "options"); list.is_array()) {
    for (const Json& o : list) {
      if (member_of(o, "id") == sel) {
        game_name = norvane::json_str(o, "name");
        break;
      }
    }
  }

  if (n.publish_frame_hints) {
    const Json hints = member_of(info, "fps_cap_hints");
    const Json caps = member_of(info, "fps_caps");
    const bool vsync = norvane::json_bool(caps, "nv_vsync") || norvane::json_bool(caps, "game_vsync");
    n.publish_frame_hints(hints.is_array() ? hints : Json::array(), vsync);
  }

  const Json stored_profile = optimize_state_read(state, "profile");
  const std::string profile =
      profile_adjust_item(checks, stored_profile.is_string() ? stored_profile.get<std::string>() : "competitivo");
  adapt_render_workers(state, checks, info);
  apply_ignored_status(checks, ignored_check_ids(state));

  Json result{{"checks", std::move(checks)},
              {"info", info},
              {"categories", std::move(categories)},
              {"opt_game", Json{{"id", sel}, {"name", game_name}, {"bf6", bf6}}},
              {"profile", profile},
              {"admin", norvane::process_is_elevated()},
              {"time", norvane::now_unix_secs()}};

  if (state.engine_shared) {
    std::lock_guard g(state.engine_shared->hardware_lock);
    state.engine_shared->hardware = hardware_summary(info);
  }

  const std::string gateway = norvane::json_str(info, "gateway");
  if (!gateway.empty() && n.spawn_gateway_pinger && !state.gateway_pinger_started.exchange(true))
    n.spawn_gateway_pinger(gateway);

  // Published first and saved with a ticket taken under the same lock, so the file can never end
  // up older than the review in memory when the ignore route saves at the same time.
  std::uint64_t ticket = 0;
  {
    std::lock_guard g(state.review_lock);
    state.review = result;
    ticket = norvane::save_ticket();
  }
  (void)norvane::save_json_atomic(norvane::data_dir() / kSavedReviewFile, result, ticket);
}

// ---------------------------------------------------------------------------------------------
// Balance calibration from saved captures

namespace {

constexpr double kMinCaptureSecs = 60;
constexpr double kCappedShare = 0.93;
constexpr double kGpuBoundFrom = 65;
constexpr double kCpuBoundUpTo = 35;
constexpr double kFactorMin = 0.7;
constexpr double kFactorMax = 1.4;
constexpr size_t kSamplesListed = 5;

std::optional<double> number_of(const Json& obj, std::string_view key) {
  const Json v = member_of(obj, key);
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

std::optional<double> nonzero_number(const Json& obj, std::string_view key) {
  auto v = number_of(obj, key);
  if (!v || *v == 0) return std::nullopt;
  return v;
}

// The upper median of the ratios, held within the factor bounds, to three decimals.
double calibration_factor(std::vector<double> ratios) {
  if (ratios.empty()) return 1.0;
  std::sort(ratios.begin(), ratios.end());
  const double f = std::clamp(ratios[ratios.size() / 2], kFactorMin, kFactorMax);
  return norvane::round_half_even(f, 3);
}

}  // namespace

void calibrate_balance(BackendState& state, const Json& args, Json& info) {
  const ReviewNeighbours& n = review_neighbours();
  set_review_stage(kStageCaptures);
  // The saved captures come from the recorder (frame capture and recordings); the scores and the
  // frame-rate model from the hardware advisor. Without them nothing is calibrated.
  Json captures = n.list_captures ? n.list_captures(state) : Json::array();
  if (!captures.is_array()) captures = Json::array();
  const std::string cpu_name = norvane::json_str(args, "cpu_name");
  const std::string gpu_name = norvane::json_str(args, "gpu_name");
  if (!n.hardware_score || !n.estimate_fps || !n.balance_for_pc) return;
  const std::optional<double> cpu_score = n.hardware_score(ScoreTable::Cpu, cpu_name);
  const std::optional<double> gpu_score = n.hardware_score(ScoreTable::Gpu, gpu_name);
  if (!cpu_score || !gpu_score) return;

  std::vector<double> cpu_ratios, gpu_ratios;
  Json items = Json::array();
  long long qualified = 0;
  for (const Json& capture : captures) {
    const std::optional<double> fps = nonzero_number(capture, "fps_avg");
    const Json cal = member_of(capture, "cal");
    if (!fps || !norvane::json_truthy(cal)) continue;
    const std::optional<double> duration = number_of(capture, "duration");
    if (!duration || *duration < kMinCaptureSecs) continue;
    if (norvane::json_str(cal, "cpu") != cpu_name || norvane::json_str(cal, "gpu") != gpu_name) continue;
    const std::optional<double> w = nonzero_number(cal, "w");
    const std::optional<double> h = nonzero_number(cal, "h");
    if (!w || !h) continue;
    if (const auto cap = nonzero_number(cal, "cap"); cap && kCappedShare * *cap <= *fps) continue;
    const double scale = nonzero_number(cal, "scale").value_or(100);
    const FpsEstimate estimate = n.estimate_fps(*cpu_score, *gpu_score, *w, *h, scale);
    // A prediction of 0 would give an infinite ratio that pins a factor at its bound: such a
    // capture is as unsuitable as one without a resolution.
    if (estimate.fps == 0) continue;
    const double ratio = *fps / static_cast<double>(estimate.fps);
    if (const auto g = number_of(cal, "gpu_bound")) {
      if (*g >= kGpuBoundFrom) {
        gpu_ratios.push_back(ratio);
      } else if (*g > kCpuBoundUpTo) {
        gpu_ratios.push_back(ratio);
        cpu_ratios.push_back(ratio);
      } else {
        cpu_ratios.push_back(ratio);
      }
    } else {
      (estimate.limiter == "gpu" ? gpu_ratios : cpu_ratios).push_back(ratio);
    }
    ++qualified;
    if (items.size() < kSamplesListed) {
      items.push_back(Json{{"name", member_of(capture, "name")},
                           {"fps", norvane::saturate_i64(norvane::round_half_even(*fps))},
                           {"pred", estimate.fps}});
    }
  }
  if (qualified == 0) return;
  const Json calibration{{"gpu", calibration_factor(gpu_ratios)},
                         {"cpu", calibration_factor(cpu_ratios)},
                         {"n", qualified},
                         {"items", std::move(items)}};
  info["balance"] = n.balance_for_pc(args, calibration);
}

// ---------------------------------------------------------------------------------------------
// Battlefield 6 rows

namespace {

constexpr const char* kThreadKeys[] = {"Thread.ProcessorCount", "Thread.MaxProcessorCount",
                                       "Thread.MinFreeProcessorCount", "Thread.JobThreadPriority",
                                       "GstRender.Thread.MaxProcessorCount"};

Json bf6_settings_fix(std::string_view label) {
  return check_action_fix("Aplicar", "¿Cambiar «" + std::string(label) + "» en el archivo de Battlefield 6?", false);
}

std::string local_minute(std::optional<double> secs) {
  return secs ? norvane::format_local_time(*secs, "%Y-%m-%d %H:%M") : std::string();
}

}  // namespace

std::optional<std::string> find_thread_limit_line(const std::vector<std::pair<std::string, std::string>>& lines,
                                                  std::size_t& pos, unsigned logical_processors) {
  while (pos < lines.size()) {
    const auto& [key, value] = lines[pos++];
    bool thread_key = false;
    for (const char* k : kThreadKeys) thread_key = thread_key || norvane::iequals_ascii(key, k);
    if (!thread_key) continue;
    bool limits = norvane::ascii_lower(key).find("processorcount") == std::string::npos ||
                  norvane::iequals_ascii(key, "Thread.MinFreeProcessorCount");
    double v = 0;
    if (!limits && norvane::parse_f64(norvane::uni_trim_space(value), v)) {
      const long long whole = v < 0 ? 0 : norvane::saturate_i64(v);
      limits = whole < static_cast<long long>(logical_processors);
    }
    if (limits) return key + " " + value;
  }
  return std::nullopt;
}

Json battlefield_rows(const Json& info) { return battlefield_rows(info, norvane::cpu_count()); }

Json battlefield_rows(const Json& info, unsigned logical_processors) {
  Json rows = Json::array();
  const std::optional<std::string> profile = find_bf6_profsave_files();
  if (!profile) return rows;
  const auto text = read_bf6_text(*profile);
  if (!text) {
    rows.push_back(check_item("bf6_file", kBf6Category, "Archivo de configuración de Battlefield 6", "gray",
                              "No se pudo leer", "—", *profile + ": " + text.error()));
    return rows;
  }
  const std::vector<Bf6Line> lines = parse_bf6_cfg_lines(*text);
  const std::string folder = file_name_of(folder_of(*profile).value_or(""));
  rows.push_back(check_item(
      "bf6_file", kBf6Category, "Archivo leído (PROFSAVE_profile)", "green", "PROFSAVE_profile", folder,
      "Modificado " + local_minute(norvane::file_modified_unix(norvane::native_path(*profile))) +
          ". Es lo mismo que el menú de gráficos del juego: cada ajuste comparado con lo recomendado para máximo "
          "rendimiento y mínima latencia. Se cambia con el juego cerrado y con respaldo.",
      check_action_open("Abrir carpeta", "bf6dir")));

  if (!lines.empty()) {
    const std::string vendor = norvane::json_str(info, "gpu_vendor");
    for (const Bf6Rule& rule : bf6_rules()) {
      if (!rule.vendor.empty() && !norvane::iequals_ascii(vendor, rule.vendor)) continue;
      auto line = std::find_if(lines.begin(), lines.end(),
                               [&](const Bf6Line& l) { return norvane::iequals_ascii(l.first, rule.key); });
      double current = 0;
      if (line == lines.end() || !norvane::parse_f64(norvane::uni_trim_space(line->second), current)) continue;
      const bool fine =
          std::fabs(current - rule.rec) < 0.000001 || (rule.key.ends_with("LowLatency") && current >= rule.rec);
      rows.push_back(bf6_cfg_check("bf6:" + std::string(rule.key), rule.label, fine ? "green" : "yellow",
                                   classify_bf6_quality_keys(rule.key, rule.level, current),
                                   classify_bf6_quality_keys(rule.key, rule.level, rule.rec),
                                   std::string(rule.text) + " [clave: " + std::string(rule.key) + "]",
                                   fine ? Json(nullptr) : bf6_settings_fix(rule.label), rule.pros, rule.cons));
    }
  }

  const std::vector<std::string> installs = find_bf6_install();
  if (installs.empty()) return rows;
  const auto user_cfg = norvane::native_path(installs.front()) / "user.cfg";
  const std::string user_cfg_text = norvane::path_to_utf8(user_cfg);
  std::error_code ec;
  if (!std::filesystem::exists(user_cfg, ec)) {
    rows.push_back(check_item("bf6_usercfg", kBf6Category, "user.cfg (hilos del procesador)", "green",
                              "No tienes user.cfg", "Sin límite de hilos",
                              "El juego usa todos tus núcleos. Tervalune no crea este archivo: los «trucos» de "
                              "user.cfg que limitan hilos bajan el 1% low."));
    return rows;
  }
  const std::vector<Bf6Line> cfg = parse_bf6_cfg_lines(read_bf6_text(user_cfg_text).value_or(""));
  std::vector<std::string> limits;
  std::size_t pos = 0;
  while (auto line = find_thread_limit_line(cfg, pos, logical_processors)) limits.push_back(*line);
  if (limits.empty()) {
    rows.push_back(check_item("bf6_usercfg", kBf6Category, "user.cfg (hilos del procesador)", "green",
                              "Sin límite de hilos", "Sin límite de hilos",
                              "Tu user.cfg no limita los hilos del procesador (" + user_cfg_text + ")."));
    return rows;
  }
  std::string joined;
  for (const auto& l : limits) joined += (joined.empty() ? "" : " · ") + l;
  static constexpr std::string_view kPros[] = {"↑ 1% low", "↓ tirones"};
  static constexpr std::string_view kCons[] = {"el uso de CPU se ve más alto (es normal)"};
  rows.push_back(bf6_cfg_check(
      "bf6_usercfg", "user.cfg limita los hilos del procesador", "yellow", joined, "Quitar el límite de hilos",
      "Limitar los hilos «para bajar el uso de CPU» hace que el juego trabaje peor: en pruebas el 1% low bajó 15-20 % "
      "y en Intel deja de usar los E-cores. Tervalune desactiva solo esas líneas (las deja como comentario, con "
      "respaldo); el resto de tu user.cfg se queda igual. [" +
          user_cfg_text + "]",
      check_action_fix("Quitar límite", "¿Desactivar las líneas que limitan los hilos en tu user.cfg?", false), kPros,
      kCons));
  return rows;
}

// ---------------------------------------------------------------------------------------------
// Checks view and ignore list

namespace {

std::string value_with_label(const Json& entry) {
  return norvane::json_str(entry, "value") + " (" + check_status_label(member_of(entry, "status")) + ")";
}

Json checks_changes(const Json& old_review, const Json& new_review) {
  const CheckSnapshot before = checks_change_snapshot(old_review);
  const CheckSnapshot after = checks_change_snapshot(new_review);
  auto find = [](const CheckSnapshot& s, const std::string& id) -> const Json* {
    for (const auto& [k, e] : s)
      if (k == id) return &e;
    return nullptr;
  };
  std::vector<std::string> ids;
  for (const auto& [k, e] : before) ids.push_back(k);
  for (const auto& [k, e] : after)
    if (!find(before, k)) ids.push_back(k);

  Json changes = Json::array();
  for (const std::string& id : ids) {
    const Json* o = find(before, id);
    const Json* n = find(after, id);
    if (o && n) {
      const bool same_status = member_of(*o, "status") == member_of(*n, "status");
      if (same_status && (member_of(*o, "value") == member_of(*n, "value") || id == "game_disk_free")) continue;
      const Json name = member_of(*n, "name");
      changes.push_back(Json{{"what", norvane::json_truthy(name) ? name : member_of(*o, "name")},
                             {"old", value_with_label(*o)},
                             {"new", value_with_label(*n)},
                             {"status", member_of(*n, "status")}});
    } else if (o) {
      changes.push_back(Json{{"what", member_of(*o, "name")},
                             {"old", py_str(member_of(*o, "value"))},
                             {"new", "(ya no aplica)"},
                             {"status", "gray"}});
    } else {
      changes.push_back(Json{{"what", member_of(*n, "name")},
                             {"old", "—"},
                             {"new", value_with_label(*n)},
                             {"status", member_of(*n, "status")}});
    }
  }
  return changes;
}

std::optional<Json> copy_of(std::mutex& lock, const std::optional<Json>& cell) {
  std::lock_guard g(lock);
  return cell;
}

bool has_saved_review(BackendState& state) {
  std::lock_guard g(state.saved_review_lock);
  return state.saved_review.has_value();
}

Json checks_while_running(BackendState& state) {
  std::string stage;
  bool slow = false;
  {
    std::lock_guard g(state.review_clock_lock);
    const ReviewClock& c = state.review_clock;
    if (c.started) {
      const long long elapsed = norvane::saturate_i64(std::floor(norvane::clock().monotonic_secs() - *c.started));
      if (elapsed >= kSlowReviewSecs) {
        slow = true;
        stage = review_stage();
        if (!state.review_clock.slow_logged) {
          state.review_clock.slow_logged = true;
          review_log("revisión lenta: " + norvane::format_int(elapsed) + " s en «" + stage + "»");
        }
      }
    }
  }
  if (slow) {
    std::optional<Json> doc = copy_of(state.review_lock, state.review);
    if (!doc) doc = copy_of(state.saved_review_lock, state.saved_review);
    if (doc && doc->is_object() && norvane::json_truthy(member_of(*doc, "checks"))) {
      (*doc)["slow"] = stage;
      (*doc)["bg"] = false;
      (*doc)["cached"] = true;
      return *doc;
    }
  }
  return Json{{"pending", true}, {"bg", has_saved_review(state)}};
}

}  // namespace

Json api_checks(const BackendHandle& handle, bool refresh) {
  BackendState& state = *handle;
  if (refresh) {
    spawn_review(handle);
    return Json{{"pending", true}};
  }
  if (review_running(state)) return checks_while_running(state);

  std::optional<Json> doc = copy_of(state.review_lock, state.review);
  if (!doc) {
    if (!state.saved_review_loaded.exchange(true)) {
      std::optional<Json> saved = norvane::read_json_file(norvane::data_dir() / kSavedReviewFile);
      if (saved && saved->is_object() && norvane::json_truthy(member_of(*saved, "checks"))) {
        {
          std::lock_guard g(state.saved_review_lock);
          state.saved_review = *saved;
        }
        spawn_review(handle);
        apply_ignored_status((*saved)["checks"], ignored_check_ids(state));
        (*saved)["cached"] = true;
        (*saved)["bg"] = true;
        return *saved;
      }
    }
    return Json{{"never", true}};
  }

  std::optional<Json> saved;
  {
    std::lock_guard g(state.saved_review_lock);
    saved = std::exchange(state.saved_review, std::nullopt);
  }
  if (!saved) return *doc;
  if (is_failure(*doc)) {
    // A failed review is not compared: the saved one waits for a review that succeeds.
    std::lock_guard g(state.saved_review_lock);
    if (!state.saved_review) state.saved_review = std::move(saved);
    return *doc;
  }
  (*doc)["changes"] = checks_changes(*saved, *doc);
  return *doc;
}

Json api_checks_ignore(const BackendHandle& handle, const Json& body) {
  BackendState& state = *handle;
  const Json id_value = member_of(body, "id");
  if (!id_value.is_string() || id_value.get_ref<const std::string&>().empty()) return Json{{"ok", false}};
  const std::string id = id_value.get<std::string>();
  const Json on = member_of(body, "on");
  const bool ignore = !(on.is_boolean() && !on.get<bool>());
  std::vector<std::string> ids;
  optimize_state_edit(state, [&](Json& doc) {
    const auto stored = doc.find("ignored");
    if (stored != doc.end() && stored->is_array())
      for (const Json& v : *stored)
        if (v.is_string() && v.get_ref<const std::string&>() != id) ids.push_back(v.get<std::string>());
    if (ignore) ids.push_back(id);
    Json list = Json::array();
    for (const auto& i : ids) list.push_back(i);
    doc["ignored"] = std::move(list);
    return true;
  });

  std::optional<Json> to_save;
  std::uint64_t ticket = 0;
  {
    std::lock_guard g(state.review_lock);
    if (state.review && state.review->is_object()) {
      if (state.review->contains("checks")) apply_ignored_status((*state.review)["checks"], ids);
      // The failure form is never written: it would replace the saved review with an empty list.
      if (!is_failure(*state.review)) {
        to_save = *state.review;
        ticket = norvane::save_ticket();
      }
    }
  }
  if (to_save) (void)norvane::save_json_atomic(norvane::data_dir() / kSavedReviewFile, *to_save, ticket);

  Json reply = api_checks(handle, false);
  reply["ok"] = true;
  return reply;
}

// ---------------------------------------------------------------------------------------------
// Fix application

Json find_check(BackendState& state, std::string_view id) {
  std::lock_guard g(state.review_lock);
  if (!state.review) return Json::object();
  const Json checks = member_of(*state.review, "checks");
  if (!checks.is_array()) return Json::object();
  for (const Json& row : checks) {
    const Json rid = member_of(row, "id");
    if (rid.is_string() && rid.get_ref<const std::string&>() == id) return row;
  }
  return Json::object();
}

namespace {

// Removes blanks, colons and arrows from the end of a label ("Nombre: " → "Nombre").
std::string trim_label_end(std::string label) {
  static constexpr std::string_view kArrow = "→";
  for (;;) {
    if (!label.empty() && (label.back() == ' ' || label.back() == ':')) {
      label.pop_back();
    } else if (label.ends_with(kArrow)) {
      label.resize(label.size() - kArrow.size());
    } else {
      return label;
    }
  }
}

}  // namespace

Json apply_fix(const BackendHandle& handle, std::string_view id) {
  BackendState& state = *handle;
  Json row = find_check(state, id);
  if (id == "mpo_off") {
    row = Json{{"name", "MPO (Multiplane Overlay)"}, {"value", "Encendido"}, {"rec", "Apagado"}};
  } else if (id == "mpo_on") {
    row = Json{{"name", "MPO (Multiplane Overlay)"}, {"value", "Apagado"}, {"rec", "Encendido"}};
  }
  const Json name_value = member_of(row, "name");
  const std::string name = name_value.is_string() ? name_value.get<std::string>() : std::string(id);
  std::string cpu;
  if (state.engine_shared) {
    std::lock_guard g(state.engine_shared->hardware_lock);
    cpu = norvane::json_str(state.engine_shared->hardware, "cpu");
  }
  Json result;
  {
    HistoryEventScope event("Corrección: " + name, "correccion");
    result = apply_fix_checked(id, cpu);
    if (norvane::json_bool(result, "ok")) {
      const Json rec = member_of(row, "rec");
      const bool has_rec = (rec.is_string() && !rec.get_ref<const std::string&>().empty()) || rec.is_number();
      history_add_label(has_rec ? trim_label_end(name + ": " + py_str_plain(member_of(row, "value")) + " → " +
                                                 py_str_plain(rec))
                                : name);
    }
  }
  spawn_review(handle);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Game configuration choice

namespace {

struct CodTitle {
  const char* id;
  const char* name;
  const char* family;
};
constexpr CodTitle kCodTitles[] = {{"bo7", "Black Ops 7", "cod25"}, {"mw4", "Modern Warfare 4", "cod26"}};

Json minute_text(std::optional<double> secs) {
  if (!secs) return nullptr;
  return local_minute(secs);
}

}  // namespace

Json list_game_config_options(BackendState& state) {
  const ReviewNeighbours& n = review_neighbours();
  // The settings files are found by the game settings finder (game and driver settings).
  Json files = n.find_game_config_files ? n.find_game_config_files() : Json::array();
  std::vector<const Json*> kept;
  if (files.is_array()) {
    for (const Json& f : files) {
      const std::string lower = norvane::ascii_lower(file_name_of(norvane::json_str(f, "path")));
      if (lower.starts_with("s.") && lower.find("_bu") == std::string::npos) kept.push_back(&f);
    }
  }
  Json options = Json::array();
  std::string default_id;
  double newest = -std::numeric_limits<double>::infinity();
  for (const CodTitle& title : kCodTitles) {
    const Json* file = nullptr;
    for (const Json* f : kept) {
      if (norvane::ascii_lower(file_name_of(norvane::json_str(*f, "path"))).find(title.family) != std::string::npos) {
        file = f;
        break;
      }
    }
    Json mt = nullptr;
    std::optional<double> secs;
    if (file) {
      const Json m = member_of(*file, "mtime");
      if (m.is_number() && std::isfinite(m.get<double>())) {
        mt = m;
        secs = m.get<double>();
      }
    }
    options.push_back(Json{{"id", title.id},
                           {"name", title.name},
                           {"tag", title.family},
                           {"file", file ? Json(file_name_of(norvane::json_str(*file, "path"))) : Json(nullptr)},
                           {"mt", mt},
                           {"mtime", minute_text(secs)}});
    if (secs && *secs > newest) {
      newest = *secs;
      default_id = title.id;
    }
  }
  if (default_id.empty()) default_id = "bo7";

  if (const std::optional<std::string> profile = find_bf6_profsave_files()) {
    const std::optional<double> secs = norvane::file_modified_unix(norvane::native_path(*profile));
    if (secs && *secs > newest) default_id = "bf6";
    options.push_back(Json{{"id", "bf6"},
                           {"name", "Battlefield 6"},
                           {"tag", "bf6"},
                           {"file", "PROFSAVE_profile"},
                           {"mt", secs ? Json(*secs) : Json(nullptr)},
                           {"mtime", minute_text(secs)},
                           {"note", "Incluye Battlefield 6 y REDSEC."}});
  }

  std::optional<std::string> chosen;
  {
    std::lock_guard g(state.chosen_game_lock);
    chosen = state.chosen_game;
  }
  bool manual = false;
  if (chosen) {
    for (const Json& o : options) manual = manual || norvane::json_str(o, "id") == *chosen;
  }
  return Json{{"sel", manual ? *chosen : default_id},
              {"manual", manual},
              {"default", default_id},
              {"options", options},
              {"note", "Cada opción incluye el multijugador y el KQ de esa versión."}};
}

Json game_choice_options(BackendState& state) {
  Json doc = list_game_config_options(state);
  const Json sel = member_of(doc, "sel");
  if (sel == "bf6") return doc;
  Json tag = nullptr, name = nullptr;
  for (const Json& o : doc["options"]) {
    if (member_of(o, "id") == sel) {
      tag = member_of(o, "tag");
      name = member_of(o, "name");
      break;
    }
  }
  std::lock_guard g(state.config_lock);
  if (!state.app_config.is_object()) state.app_config = Json::object();
  state.app_config["_cfg_prefer"] = tag;
  state.app_config["_cfg_avoid"] = Json::array();
  state.app_config["_cfg_strict"] = true;
  state.app_config["_cfg_game_name"] = name;
  return doc;
}

Json api_cfg_game(BackendState& state, const Json& body) {
  const std::string game = norvane::json_str(body, "game");
  if (!member_of(body, "game").is_string() || (game != "bo7" && game != "mw4" && game != "bf6"))
    return Json{{"ok", false}, {"msg", "Juego no válido."}};
  {
    std::lock_guard g(state.chosen_game_lock);
    state.chosen_game = game;
  }
  Json doc = game_choice_options(state);
  std::string name;
  for (const Json& o : doc["options"]) {
    if (norvane::json_str(o, "id") == game) name = norvane::json_str(o, "name");
  }
  return Json{{"ok", true}, {"cfg_game", std::move(doc)}, {"msg", "Revisando el archivo de " + name + "…"}};
}

// ---------------------------------------------------------------------------------------------
// Routes

void attach_backend(AppContext& app) {
  BackendHandle b = app.backend;
  if (!b) return;  // a context without the backend record (some tests) answers the Unset replies
  RouteRegistry& r = *app.routes;
  r.attach(Method::Get, "/api/checks", [b](const RouteCall& c) { return c.json(api_checks(b, c.query("refresh") == "1")); });
  r.attach(Method::Post, "/api/checks/ignore", [b](const RouteCall& c) { return c.json(api_checks_ignore(b, c.body)); });
  auto fix_id = [](const RouteCall& c) { return c.text("id").value_or(""); };
  r.attach(
      Method::Post, "/api/fix",
      [b, fix_id](const RouteCall& c) { return fix_consent_details(c.body, find_check(*b, fix_id(c))); },
      [b, fix_id](const RouteCall& c) { return c.json(apply_fix(b, fix_id(c))); });
  r.attach(Method::Post, "/api/cfg_game", [b](const RouteCall& c) { return c.json(api_cfg_game(*b, c.body)); });
  // Every revert of the change history is followed by a new review, so the list shows the result.
  app.change_kinds->after_revert([b] { spawn_review(b); });
}

}  // namespace tervalune
