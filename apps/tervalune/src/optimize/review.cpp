// The review's check list from the check run's rows, the balance calibration, the checks view with
// its ignore list, and the fix route.
// Lock order: `review_flags` before `review_clock`; every other lock is taken alone.
#include "optimize/review.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/routes.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/checkdefs.h"
#include "base/checkfix.h"
#include "base/engine.h"
#include "base/history.h"
#include "checks/checkrun.h"
#include "checks/snapshot.h"
#include "frames/caplib.h"
#include "frames/recorder.h"
#include "gamesettings/bf6cfg.h"
#include "gamesettings/gamechoice.h"
#include "hardware/balance.h"
#include "network/netgame.h"
#include "optimize/fixes.h"
#include "optimize/optimize.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::parse_leading_int;
using norvane::py_str;
using norvane::py_str_plain;

namespace {

constexpr const char* kSavedReviewFile = "analisis_guardado.json";
constexpr long long kSlowReviewSecs = 40;

Json member_of(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

}  // namespace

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

std::optional<std::string> game_folder(const EngineHandle& engine) {
  if (!engine) return std::nullopt;
  std::lock_guard g(engine->game_lock);
  if (!engine->current_game || !engine->current_game->exe_path) return std::nullopt;
  return folder_of(norvane::decode_utf8_lossy(*engine->current_game->exe_path));
}

// The render-worker help action of the `render_workers` row.
Json render_worker_help() {
  return check_action_info(
      "En «Ajustes del juego», elige el valor en la tarjeta «Hilos de render» y pulsa «Guardar en el archivo» (con el juego "
      "cerrado).");
}

void adapt_render_workers(BackendState& state, Json& checks, const Json& info) {
  const std::string game = norvane::json_str(member_of(info, "gamecfg"), "game");
  std::optional<long long> chosen;
  const Json choice = member_of(optimize_state_read(state, "rwc_choice"), game);
  if (choice.is_number_integer()) chosen = choice.get<long long>();
  if (!checks.is_array()) return;
  for (Json& row : checks) {
    if (norvane::json_str(row, "id") != check_fix("render_workers").id) continue;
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

ReviewSeams& review_seams_for_tests() {
  static ReviewSeams seams;
  return seams;
}

void review_seams_reset_for_tests() { review_seams_for_tests() = ReviewSeams{}; }

namespace {

const ReviewSeams& seams() { return review_seams_for_tests(); }

std::optional<Json> system_checks(BackendState& state, const Json& config, const std::optional<std::string>& dir) {
  if (const auto& fake = seams().run_system_checks) return fake(config, dir);
  return run_system_checks(config, dir, gpu_info_or_empty(state));
}

void frame_hints(const Json& hints, bool vsync) {
  if (const auto& fake = seams().publish_frame_hints) return fake(hints, vsync);
  publish_frame_hints(hints, vsync);
}

void gateway_pinger(const std::string& gateway) {
  if (const auto& fake = seams().spawn_gateway_pinger) return fake(gateway);
  (void)start_gateway_pinger(gateway);
}

Json saved_captures(BackendState& state) {
  if (const auto& fake = seams().list_captures) return fake(state);
  auto recorder = state.recorder_cell.get();
  return recorder ? list_captures(*recorder) : Json::array();
}

std::optional<double> hardware_score(ScoreTable table, const std::string& name) {
  if (const auto& fake = seams().hardware_score) return fake(table, name);
  return score_by_name(score_table(table), name);
}

FpsEstimate fps_estimate(double cpu, double gpu, double width, double height, double scale) {
  if (const auto& fake = seams().estimate_fps) return fake(cpu, gpu, width, height, scale);
  return estimate_fps(cpu, gpu, width, height, scale);
}

Json calibrated_balance(const Json& args, const Json& calibration) {
  if (const auto& fake = seams().balance_for_pc) return fake(args, calibration);
  return balance_for_pc(args, calibration);
}

}  // namespace

void build_review(BackendState& state) {
  (void)game_choice_options(state);
  Json config;
  {
    std::lock_guard g(state.config_lock);
    config = state.app_config;
  }
  const std::optional<std::string> dir = game_folder(state.engine_shared);
  // The check list itself comes from the system checks; a failed run keeps the failure form and
  // saves nothing.
  std::optional<Json> raw = system_checks(state, config, dir);
  if (!raw || !raw->is_object()) {
    std::lock_guard g(state.review_lock);
    state.review = failed_review();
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

  {
    const Json hints = member_of(info, "fps_cap_hints");
    const Json caps = member_of(info, "fps_caps");
    const bool vsync = norvane::json_bool(caps, "nv_vsync") || norvane::json_bool(caps, "game_vsync");
    frame_hints(hints.is_array() ? hints : Json::array(), vsync);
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
  if (!gateway.empty() && !state.gateway_pinger_started.exchange(true)) gateway_pinger(gateway);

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
  set_review_stage(kStageCaptures);
  // The saved captures come from the recorder (frame capture and recordings); the scores and the
  // frame-rate model from the hardware advisor.
  Json captures = saved_captures(state);
  if (!captures.is_array()) captures = Json::array();
  const std::string cpu_name = norvane::json_str(args, "cpu_name");
  const std::string gpu_name = norvane::json_str(args, "gpu_name");
  const std::optional<double> cpu_score = hardware_score(ScoreTable::Cpu, cpu_name);
  const std::optional<double> gpu_score = hardware_score(ScoreTable::Gpu, gpu_name);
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
    const FpsEstimate estimate = fps_estimate(*cpu_score, *gpu_score, *w, *h, scale);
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
  info["balance"] = calibrated_balance(args, calibration);
}

// ---------------------------------------------------------------------------------------------
// Checks view and ignore list

namespace {

// The value as the check list shows it: a game-file value in words.
std::string shown_value(const Json& entry) {
  const Json& words = member_of(entry, "value_text");
  return words.is_string() ? words.get<std::string>() : norvane::json_str(entry, "value");
}

std::string value_with_label(const Json& entry) {
  return shown_value(entry) + " (" + check_status_label(member_of(entry, "status")) + ")";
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
                             {"old", shown_value(*o)},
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
  if (is_failed_review(*doc)) {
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
      if (!is_failed_review(*state.review)) {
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
  if (id == check_fix("mpo_off").id) {
    row = Json{{"name", "MPO (Multiplane Overlay)"}, {"value", "Encendido"}, {"rec", "Apagado"}};
  } else if (id == check_fix("mpo_on").id) {
    row = Json{{"name", "MPO (Multiplane Overlay)"}, {"value", "Apagado"}, {"rec", "Encendido"}};
  }
  const Json name_value = member_of(row, "name");
  // A fix applied from a list the review no longer holds (the saved one shown while a new review
  // runs), or from a button of a row with several, is named after its row all the same.
  std::string name = name_value.is_string() ? name_value.get<std::string>() : fix_row_name(id);
  if (name.empty()) name = std::string(id);
  std::string cpu;
  if (state.engine_shared) {
    std::lock_guard g(state.engine_shared->hardware_lock);
    cpu = norvane::json_str(state.engine_shared->hardware, "cpu");
  }
  Json result;
  {
    HistoryEventScope event(std::string(kFixEventTitle) + name, "correccion");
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
// Routes

void attach_review(AppContext& app) {
  review_neighbours().build_review = build_review;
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
}

}  // namespace tervalune
