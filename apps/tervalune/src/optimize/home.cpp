// The home page's data, its check cards, the frame-rate band, the play-session verdict, the
// notices, the optimisation profiles and the green-ids thread.
#include "optimize/home.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "api/routes.h"
#include "base/app.h"
#include "base/checkfix.h"
#include "base/engine.h"
#include "gamesettings/bf6cfg.h"
#include "gamesettings/gameanalysis.h"
#include "gamesettings/gamechoice.h"
#include "hardware/balance.h"
#include "optimize/optimize.h"
#include "session/sessions.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::py_str_plain;

namespace {

// Turns the stored review into the JSON the home page shows and wires the page's routes to their
// handlers. A request copies the review's check list; without one it answers a pending form and
// may start a review, otherwise the same list feeds the score, the action and manual cards and the
// hardware summary. The review facts give an expected frame-rate band, which must exist before the
// last play session can be judged against it. Shared state is the review, read under its lock, and
// the saved optimisation state, which remembers the driver and game build last seen, dismissed
// notices and green ids.
constexpr const char* kDriverNoticeText =
    "Al abrir el juego, deja que termine la precarga de shaders (barra en el menú) antes de jugar, o habrá "
    "tirones al principio. Además, las actualizaciones de driver pueden restablecer el Panel de control de "
    "NVIDIA: revisa «Desde la última vez cambiaron».";
constexpr const char* kGameNoticeText =
    "Espera a que termine la precarga de shaders en el menú antes de entrar a partida. Las actualizaciones a "
    "veces restablecen ajustes gráficos: revisa la puntuación.";

// Reads a field without failing: a non-object or an absent key both give null, so calls can be
// nested over facts that may be missing. The result is a copy, so changing it leaves the source as
// it was.
Json member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// Separates a missing or non-text value (nothing) from an empty string, which comes back as text.
// Callers that treat the two alike add their own check or value_or.
std::optional<std::string> text_member(const Json& obj, std::string_view key) {
  const Json v = member(obj, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

bool red_or_yellow(const Json& item) {
  const auto s = text_member(item, "status");
  return s && (*s == "red" || *s == "yellow");
}

// A number written rounded to a whole number, ties to even, without a decimal point.
std::string whole(double v) { return norvane::format_int(norvane::saturate_i64(norvane::round_half_even(v))); }

// The current review's check list, or nothing when no review of this run stored one.
std::optional<Json> review_copy(BackendState& state) {
  // The lock is held only while copying, so callers can score, sort and read files without
  // blocking a review that wants to store its result.
  std::lock_guard g(state.review_lock);
  return state.review;
}

}  // namespace

Json optimize_profiles_json() {
  Json out = Json::object();
  auto row = [&](const char* key, const char* name, const char* desc) {
    out[key] = Json::object();
    out[key]["name"] = name;
    out[key]["desc"] = desc;
  };
  row("competitivo", "Máximo FPS competitivo",
      "Todo al mínimo que no estorba para ver enemigos, latencia más baja posible.");
  row("streaming", "Competitivo + streaming",
      "Igual que el competitivo, más un tope de FPS en el driver para dejarle margen al codificador del stream.");
  row("equilibrado", "Equilibrado",
      "Solo baja latencia y quita efectos molestos (desenfoque, grano); conserva la calidad visual del resto.");
  return out;
}

// ---- Check cards -----------------------------------------------------------------------------

std::vector<const Json*> home_action_candidates(const Json& items) {
  // The pointers refer to elements of `items`, so the caller must keep that list alive and
  // unchanged while it uses them.
  std::vector<const Json*> out;
  if (!items.is_array()) return out;
  for (const Json& item : items) {
    if (check_is_hand_work(item) || !red_or_yellow(item)) continue;
    if (text_member(item, "cat") == std::string_view(kBf6Category)) continue;
    out.push_back(&item);
  }
  return out;
}

bool rule_status_action_cmp(const Json& a, const Json& b) {
  // Higher rank comes first, then red before yellow, then a row with an action before one without.
  // Rows equal in all three compare false both ways, as a sort needs, and keep the review's order
  // through the stable sort in `home_action_cards`.
  const int ra = rule_sort_rank(a), rb = rule_sort_rank(b);
  if (ra != rb) return ra > rb;
  const bool red_a = text_member(a, "status") == "red", red_b = text_member(b, "status") == "red";
  if (red_a != red_b) return red_a;
  return !member(a, "action").is_null() && member(b, "action").is_null();
}

Json home_action_card(const Json& item) {
  static constexpr const char* kImpact[] = {"Bajo", "Medio", "Alto", "Obligatorio"};
  const int rank = rule_sort_rank(item);
  const Json action = member(item, "action");
  const bool fix = action.is_object() && member(action, "type") == "fix";
  Json card = Json::object();
  for (const char* k : {"id", "name", "value", "rec", "detail", "status"}) card[k] = member(item, k);
  // A game-file row says its values in words; the card shows those.
  for (const char* k : {"value_text", "rec_text"})
    if (const Json words = member(item, k); words.is_string()) card[k] = words;
  // Ranks 2 to 4 index the table one lower: 2 gives "Medio", 3 "Alto" and 4 "Obligatorio". Any
  // other rank falls back to "Bajo", which also keeps the index inside the four entries.
  card["impact"] = rank >= 2 && rank <= 4 ? kImpact[rank - 1] : kImpact[0];
  card["impact_n"] = static_cast<unsigned>(rank);
  card["action"] = action;
  // A card counts as automatic when its action is a fix, or when the row carries a rule even
  // though its action is something else or absent.
  card["auto"] = fix || !member(item, "rule").is_null();
  return card;
}

Json home_action_cards(const Json& items) {
  std::vector<const Json*> picked = home_action_candidates(items);
  // Sorts pointers rather than the rows, so the review's own list keeps its order and no row is
  // copied until it is one of the three picked.
  std::stable_sort(picked.begin(), picked.end(),
                   [](const Json* a, const Json* b) { return rule_status_action_cmp(*a, *b); });
  Json cards = Json::array();
  for (std::size_t i = 0; i < picked.size() && i < 3; ++i) cards.push_back(home_action_card(*picked[i]));
  return cards;
}

Json home_manual_cards(const Json& items, std::size_t limit) {
  Json cards = Json::array();
  if (!items.is_array()) return cards;
  for (const Json& item : items) {
    // Rows are taken in review order, not by rank, so the limit keeps the first matches rather
    // than the weightiest ones.
    if (cards.size() >= limit) break;
    if (!red_or_yellow(item)) continue;
    const Json action = member(item, "action");
    // A row with no action, or whose action has no text type, passes this test. Only a type other
    // than "open", "info" or "guide" rules it out.
    if (const auto type = text_member(action, "type"); type && *type != "open" && *type != "info" && *type != "guide")
      continue;
    if (norvane::json_truthy(member(item, "rule"))) continue;
    // The ids come from the check table instead of being written here, so a renamed id is still
    // excluded. These two checks are left out of the manual cards whatever their status.
    if (const auto id = text_member(item, "id");
        id && (*id == check_fix("core_isolation").id || *id == check_fix("vbs").id))
      continue;
    Json card = Json::object();
    card["id"] = member(item, "id");
    card["name"] = member(item, "name");
    card["action"] = action;
    card["status"] = member(item, "status");
    cards.push_back(std::move(card));
  }
  return cards;
}

// ---- Expected frame-rate band ----------------------------------------------------------------

ScoreLookup advisor_score_lookup() {
  // The memory size is passed on only for the GPU table; a CPU is looked up by name alone.
  return [](ScoreTable table, const std::string& name, std::optional<double> vram_gb) {
    return table == ScoreTable::Cpu ? score_by_name(cpu_score_table(), name)
                                    : score_by_name(gpu_score_table(), name, vram_gb);
  };
}

namespace {

double render_scale_of(const Json& info) {
  const Json entries = member(member(info, "gamecfg"), "entries");
  // Keys are lowercased before `upscaler_from_config` sees them. When two entries differ only in
  // case, the later one wins, and entries without a text key share the empty key.
  Json map = Json::object();
  if (entries.is_array()) {
    for (const Json& e : entries) {
      const auto key = text_member(e, "key");
      map[key ? norvane::ascii_lower(*key) : std::string()] = member(e, "value");
    }
  }
  double s = 100.0;
  if (!map.empty()) {
    const Json scale = member(upscaler_from_config(map), "scale");
    if (scale.is_number()) s = scale.get<double>();
  }
  // A zero scale is read as full resolution, the same as an absent or non-numeric one.
  return s == 0.0 ? 100.0 : s;
}

}  // namespace

Json expected_fps_band(const Json& info, const ScoreLookup& scores) {
  const Json displays = member(info, "displays");
  Json reference = Json::object();
  if (displays.is_array() && !displays.empty()) {
    // The first display is the fallback and the first one marked primary replaces it. The choice
    // matters only when the review has no `game_display`, since the game's own size wins over the
    // desktop's.
    reference = displays.front();
    for (const Json& d : displays)
      if (norvane::json_truthy(member(d, "primary"))) {
        reference = d;
        break;
      }
  }
  Json game = member(info, "game_display");
  if (!norvane::json_truthy(game)) game = Json{{"w", member(reference, "width")}, {"h", member(reference, "height")}};
  const Json wv = member(game, "w"), hv = member(game, "h");
  const double s = render_scale_of(info);

  const Json vram = member(info, "vram_gb");
  const auto cpu_score = scores(ScoreTable::Cpu, text_member(info, "cpu").value_or(""), std::nullopt);
  const auto gpu_score = scores(ScoreTable::Gpu, text_member(info, "gpu_name").value_or(""),
                                vram.is_number() ? std::optional<double>(vram.get<double>()) : std::nullopt);
  // No band is given without both scores and a non-zero width. The null result also tells
  // `with_play_summary` to leave out its comparison with the expected rate.
  if (!cpu_score || !gpu_score || !wv.is_number() || wv.get<double>() == 0.0) return nullptr;
  const double w = wv.get<double>();
  const double h = hv.is_number() ? hv.get<double>() : 0.0;

  const auto [gpu_f, cpu_f] = calibration_factors(member(member(member(info, "balance"), "resolutions"), "calibration"));
  // The processor's rate depends on its score alone, not on resolution. The reference score of 97
  // gives 309 FPS, or about 3.24 ms per frame, when the calibration factor is 1.
  const double cpu_fps = 309.0 * std::pow(*cpu_score / 97.0, 0.9) * cpu_f;
  const double cpu_ms = 1000.0 / cpu_fps;
  const double mp = w * h / 1000000.0;
  // Only the 0.392 part shrinks with the render scale, and by its square: 50% leaves a quarter of
  // it. The 0.12 part follows the output size and 3.21 ms is fixed. For 1920×1080 at 100%, 2.0736
  // megapixels give 0.249 + 0.813 + 3.21, about 4.27 ms.
  double base_ms = 0.12 * mp + 0.392 * mp * (s / 100.0) * (s / 100.0) + 3.21;
  // Any scale below 100 adds this cost per output megapixel, so a small reduction does not pay for
  // itself: 99% saves under 0.01 ms per megapixel and adds 0.058.
  if (s < 100.0) base_ms += 0.058 * mp;
  const double gpu_ms = std::pow(69.8 / *gpu_score, 0.6) * base_ms / gpu_f;
  // The eighth-power mean acts as a soft maximum: the slower side dominates, but two close times
  // cost more than either. With 3.24 ms and 4.27 ms the frame takes about 4.33 ms, so `mid` is
  // 231; two equal times come out about 9% longer.
  const double frame_ms = std::pow(std::pow(cpu_ms, 8.0) + std::pow(gpu_ms, 8.0), 1.0 / 8.0);
  const long long mid = norvane::saturate_i64(norvane::round_half_even(1000.0 / frame_ms));
  const auto band_end = [&](double f) {
    // Works in steps of five so the band ends on round figures. From a `mid` of 231, the low end
    // is 0.85 × 231 / 5 = 39.27, giving 39 and 195; the high end is 48.51, giving 49 and 245.
    return norvane::saturate_i64(norvane::round_half_even(f * static_cast<double>(mid) / 5.0)) * 5;
  };

  std::string render = norvane::format_int(norvane::saturate_i64(std::trunc(w))) + "×" +
                       norvane::format_int(norvane::saturate_i64(std::trunc(h)));
  // The scale is mentioned only when it is more than one point away from 100, so 99.5 shows the
  // plain size and 67 adds " al 67%".
  if (std::fabs(s - 100.0) > 1.0) render += " al " + whole(s) + "%";
  Json out = Json::object();
  out["low"] = band_end(0.85);
  out["high"] = band_end(1.05);
  out["mid"] = mid;
  out["limit"] = cpu_ms > gpu_ms ? "cpu" : "gpu";
  out["render"] = render;
  return out;
}

// ---- Last play session -----------------------------------------------------------------------

Json with_play_summary(Json session, const Json& expected) {
  // A session that already has a summary passes through untouched, so its stored verdict is not
  // recomputed against today's expected band.
  if (!session.is_object() || session.contains("summary")) return session;
  struct Note {
    const char* status;
    int rank;
    std::string text;
  };
  std::vector<Note> notes;
  const auto num = [&](const char* key) -> std::optional<double> {
    const Json v = member(session, key);
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
  };
  // The divisor is at least one minute, so a missing or very short duration neither divides by
  // zero nor inflates the rate: 10 stutters in half a minute count as 10 per minute, not 20.
  const double m = num("minutes").value_or(0.0) > 1.0 ? *num("minutes") : 1.0;

  if (auto v = num("loss_max"); v && *v >= 2)
    notes.push_back({"red", 5, "Pérdida de paquetes de hasta " + whole(*v) +
                                   "%: problemas de red (cable, Wi-Fi o tu proveedor)."});
  if (auto v = num("ping_avg"); v && *v > 90) notes.push_back({"yellow", 4, "Ping promedio de " + whole(*v) + " ms."});
  if (auto v = num("jitter_avg"); v && *v > 10)
    notes.push_back({"yellow", 3, "Ping inestable (jitter " + whole(*v) + " ms): alguien usa tu red o es Wi-Fi."});
  if (const double rate = num("stutters").value_or(0.0) / m; rate > 15)
    notes.push_back({"yellow", 4, whole(rate) + " tirones por minuto: graba una captura para ver la causa en el Analizador."});
  // One reading at its limit is enough, and a sensor that gave no number is ignored rather than
  // counted as cold.
  const auto cpu_t = num("cpu_t_max"), gpu_t = num("gpu_t_max");
  if ((cpu_t && *cpu_t >= 95) || (gpu_t && *gpu_t >= 88))
    notes.push_back({"red", 4, "Temperaturas muy altas: el hardware bajó su velocidad."});
  if (const Json th = member(session, "throttle"); th.is_array() && !th.empty()) {
    std::string joined;
    for (const Json& t : th) {
      if (!t.is_string()) continue;
      if (!joined.empty()) joined += ", ";
      joined += t.get<std::string>();
    }
    notes.push_back({"yellow", 2, "La GPU limitó su reloj: " + joined + "."});
  }
  const auto avg = num("avg_fps");
  if (avg && *avg != 0.0 && expected.is_object()) {
    const Json low = member(expected, "low");
    const double low_v = low.is_number() ? low.get<double>() : 0.0;
    // The band's low end is itself about 85% of the estimate, and the note needs a further 15%
    // below that. With a low end of 195 it appears under 165.75 FPS, so ordinary variation stays
    // quiet.
    if (*avg < 0.85 * low_v)
      notes.push_back({"yellow", 3, "Promediaste " + whole(*avg) + " FPS; con tu hardware lo normal es " +
                                        norvane::dump_compact(low) + "–" + norvane::dump_compact(member(expected, "high")) +
                                        ". Algo está frenando la PC: revisa la puntuación en Inicio."});
  }
  // The zero test protects the division below. This note needs no expected band, so it can appear
  // even when the hardware has no estimate.
  if (avg && *avg != 0.0) {
    const double low1 = num("low1").value_or(0.0);
    if (low1 / *avg < 0.5)
      notes.push_back({"yellow", 3, "El 1% low (" + whole(low1) + ") es menos de la mitad del promedio: juego irregular."});
  }
  // The highest rank supplies the headline and the summary's level. Being stable, the sort leaves
  // notes of equal rank in the order they were tested above.
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.rank > b.rank; });

  Json summary = Json::object();
  if (notes.empty()) {
    summary["level"] = "green";
    summary["text"] = "Partida sin problemas: FPS estables, red y temperaturas bien.";
    summary["others"] = Json::array();
  } else {
    summary["level"] = notes[0].status;
    summary["text"] = notes[0].text;
    summary["others"] = Json::array();
    // At most two further notes follow the headline, at indexes 1 and 2; the rest are dropped.
    for (std::size_t i = 1; i < notes.size() && i < 3; ++i) summary["others"].push_back(notes[i].text);
  }
  session["summary"] = std::move(summary);
  return session;
}

Json home_last_session(const Json& expected) {
  const Json list = api_sessions();
  if (!list.is_array() || list.empty()) return nullptr;
  return with_play_summary(list.front(), expected);
}

// ---- Notices ---------------------------------------------------------------------------------

std::vector<std::string> game_exe_candidates(const std::optional<std::string>& running_path, const Json& info) {
  std::vector<std::string> out;
  // The running game's path is added as it is, without the name test that the install folders'
  // files must pass.
  if (running_path) out.push_back(*running_path);
  const Json installs = member(member(info, "installs"), "cod");
  if (!installs.is_array()) return out;
  for (const Json& install : installs) {
    const std::string folder = text_member(install, "path").value_or("");
    // A folder that can't be listed is skipped, so one stale install does not hide the others.
    const auto entries = norvane::list_folder_entries(folder);
    if (!entries) continue;
    for (const auto& e : *entries) {
      const std::string lower = norvane::ascii_lower(e.name);
      if (lower.size() <= 3 || !lower.starts_with("cod") || !lower.ends_with(".exe")) continue;
      // Adds a separator only when the folder does not end in one of either kind, and keeps the
      // file name's own case.
      const bool sep = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
      out.push_back(folder + (sep ? "" : "/") + e.name);
    }
  }
  return out;
}

std::optional<std::string> game_build_stamp(const std::vector<std::string>& candidates) {
  std::optional<norvane::EntryInfo> best;
  for (const auto& path : candidates) {
    const auto info = norvane::entry_info(path);
    if (!info || info->kind != norvane::EntryKind::File) continue;
    // The largest file stands for the game, and on equal sizes the later candidate wins.
    // Candidates that are missing or are not files do not take part.
    if (!best || info->size >= best->size) best = info;
  }
  if (!best || best->mtime_ticks < 0) return std::nullopt;
  // The stamp joins modification time and size, so a change in either reads as a new build. The
  // division drops the finer digits of the time: 25,000,000 ticks and 4096 bytes give "2-4096".
  return norvane::format_int(best->mtime_ticks / 10000000) + "-" + norvane::format_uint(best->size);
}

Json home_notices(BackendState& state, const std::optional<std::string>& driver,
                  const std::optional<std::string>& stamp) {
  const bool has_driver = driver && !driver->empty();
  const bool has_stamp = stamp && !stamp->empty();
  Json seen = optimize_state_read(state, "seen");
  if (!seen.is_object()) seen = Json::object();
  Json notices = Json::array();
  // A notice needs an earlier non-empty value, so the first run, with nothing recorded, stays
  // silent. It also needs a value that differs from that one and has not been dismissed.
  const auto changed = [&](const char* kind, const std::string& now) {
    const auto before = text_member(seen, kind);
    const Json dismissed = optimize_state_read(state, std::string("dismiss_") + kind);
    return before && !before->empty() && *before != now && !(dismissed.is_string() && dismissed == now);
  };
  if (has_driver && changed("driver", *driver)) {
    notices.push_back(Json{{"kind", "driver"},
                           {"key", *driver},
                           {"title", "Driver de video nuevo (" + *text_member(seen, "driver") + " → " + *driver + ")"},
                           {"text", kDriverNoticeText}});
  }
  if (has_stamp && changed("game", *stamp)) {
    notices.push_back(
        Json{{"kind", "game"}, {"key", *stamp}, {"title", "KQ se actualizó"}, {"text", kGameNoticeText}});
  }
  // Must follow both comparisons above: it makes the current values the seen ones, and run earlier
  // it would leave no difference to report. Starting from the stored object keeps the entry of
  // whichever value is unknown this time.
  if (has_driver || stamp)
    optimize_state_edit(state, [&](Json& doc) {
      const auto found = doc.find("seen");
      Json now = found != doc.end() && found->is_object() ? *found : Json::object();
      const Json before = now;
      if (has_driver) now["driver"] = *driver;
      if (stamp) now["game"] = *stamp;
      // Returning false reports that nothing changed, which is the usual case when the page is
      // reloaded.
      if (now == before) return false;
      doc["seen"] = std::move(now);
      return true;
    });
  return notices;
}

Json api_home_dismiss(BackendState& state, const Json& body) {
  const Json kind_value = member(body, "kind");
  const std::string kind = kind_value.is_string() ? kind_value.get<std::string>() : "";
  const Json key = member(body, "key");
  optimize_state_edit(state, [&](Json& doc) {
    Json& seen = doc["seen"];
    if (!seen.is_object()) seen = Json::object();
    // The key goes both into the seen values and into the dismissal, and `home_notices` stays
    // silent if either one matches the current value.
    seen[kind] = key;
    doc["dismiss_" + kind] = key;
    return true;
  });
  return Json{{"ok", true}};
}

// ---- Page data -------------------------------------------------------------------------------

std::string board_text(const Json& board) {
  std::string maker = text_member(board, "Manufacturer").value_or("");
  // Keeps the maker's first word only: "Maker Computer Inc." with product "X1" gives "Maker X1".
  // Without a space, `find` returns npos and `substr` keeps the whole name.
  maker = maker.substr(0, maker.find(' '));
  const std::string product = text_member(board, "Product").value_or("");
  if (maker.empty()) return product;
  return product.empty() ? maker : maker + " " + product;
}

namespace {

Json first_check_value(const Json& checks, std::string_view id) {
  for (const Json& c : checks)
    if (text_member(c, "id") == id) return member(c, "value");
  return nullptr;
}

Json pending_form(BackendState& state) {
  // The saved score stays null when the file can't be read or its check list is empty, so the page
  // can tell no earlier result from a score.
  Json saved = nullptr;
  if (auto doc = norvane::read_json_file(norvane::data_dir() / "analisis_guardado.json")) {
    const Json checks = member(*doc, "checks");
    if (checks.is_array() && !checks.empty()) saved = optimize_score(checks);
  }
  Json out = Json::object();
  out["pending"] = true;
  out["saved"] = std::move(saved);
  out["optimized_at"] = optimize_state_read(state, "optimized_at");
  return out;
}

}  // namespace

Json home_page_json(BackendState& state, const ScoreLookup& scores) {
  const Json review = review_copy(state).value_or(Json::object());
  const Json checks = member(review, "checks");
  // An absent review, one without a list and one with an empty list all lead to the pending form,
  // which `api_home` recognises by its `pending` member.
  if (!checks.is_array() || checks.empty()) return pending_form(state);

  const Json info = review_info(state);
  const Json expected = expected_fps_band(info, scores);
  const Json last_session = home_last_session(expected);
  const Json manual = home_manual_cards(checks, 6);
  const std::string board = board_text(member(info, "board"));
  const Json gpu = gpu_info_or_empty(state);
  const std::optional<std::string> driver = text_member(gpu, "driver");
  std::optional<std::string> running_path;
  if (const auto game = process_entry_copy(state.engine_shared)) running_path = text_member(*game, "path");

  Json out = Json::object();
  out["score"] = optimize_score(checks);
  out["actions"] = home_action_cards(checks);
  out["changed"] = regressed_since_optimize(state, checks);
  out["notices"] = home_notices(state, driver, game_build_stamp(game_exe_candidates(running_path, info)));
  out["profile"] = "competitivo";
  out["profiles"] = optimize_profiles_json();
  out["optimized_at"] = optimize_state_read(state, "optimized_at");
  out["expected"] = expected;
  out["last_session"] = last_session;
  out["manual"] = manual;
  out["hw_suggestions"] = Json::array();
  // The sorted rows are a temporary list that lives until the loop ends, so each row can be moved
  // out instead of copied.
  for (Json& row : pending_items_sorted(checks)) out["hw_suggestions"].push_back(std::move(row));
  Json hardware = Json::object();
  hardware["cpu"] = member(info, "cpu");
  hardware["gpu"] = member(info, "gpu_name");
  hardware["board"] = board;
  hardware["ram"] = first_check_value(checks, check_fix("ram_total").id);
  hardware["ram_speed"] = first_check_value(checks, check_fix("ram_speed").id);
  out["hardware"] = std::move(hardware);
  out["game_running"] = game_running(state.engine_shared);
  out["cfg_game"] = list_game_config_options(state);
  return out;
}

Json api_home(const BackendHandle& state, const ScoreLookup& scores) {
  Json out = home_page_json(*state, scores);
  if (member(out, "pending") != true) return out;
  const std::optional<Json> review = review_copy(*state);
  const bool running = review_running(*state);
  // Starts a review only when none is stored and none is running, so repeated page requests do not
  // each launch one. A failed review is stored too, and is therefore reported below rather than
  // retried here.
  if (!review && !running) spawn_review(state);
  // A review that ended without a list says why; one whose list came between the reads above is
  // shown by the next request.
  const Json checks = review ? member(*review, "checks") : Json(nullptr);
  if (review && !running && !(checks.is_array() && !checks.empty())) {
    const Json error = member(*review, "error");
    out["review"] = "failed";
    // The page gets a text even when the stored review holds no readable error, taken from the
    // standard failed form.
    out["error"] = error.is_string() ? error : member(failed_review(), "error");
  } else {
    out["review"] = "running";
  }
  return out;
}

// ---- Green checks after an apply -------------------------------------------------------------

void update_green_ids(const BackendHandle& state) {
  // If `begin_review` grants the turn, this thread runs the review itself; otherwise it waits for
  // the one in progress and uses that result. Either way it blocks, which is why it is run on its
  // own thread.
  if (begin_review(*state)) {
    run_review_loop(*state);
  } else {
    while (review_running(*state)) norvane::clock().sleep_secs(0.2);
  }
  Json ids = Json::array();
  {
    std::lock_guard g(state->review_lock);
    const Json checks = state->review ? member(*state->review, "checks") : Json(nullptr);
    if (checks.is_array())
      for (const Json& c : checks)
        if (c.is_object() && member(c, "status") == "green") ids.push_back(member(c, "id"));
  }
  // Written after the review lock is released, so saving the state does not hold up readers of the
  // review. With no check list the stored ids become an empty list.
  optimize_state_write(*state, {{"green_ids", std::move(ids)}});
}

// Takes the handle by value so the thread has its own hold on the state while the review runs, and
// gives it up as its last step.
void home_green_ids_thread(BackendHandle state) {
  update_green_ids(state);
  state.reset();
}

// The thread is detached, so the caller returns at once and nothing waits for it or collects a
// result.
void spawn_green_ids_thread(const BackendHandle& state) { std::thread(home_green_ids_thread, state).detach(); }

Json optimize_consent_details(const Json& body, const Json& plan) {
  // Both lists stay empty when the plan is null, as happens when the route finds no backend state.
  // A game change is written as label, old value and new value, for example "Sombras: 2 → 0".
  Json steps = Json::array(), game_changes = Json::array();
  if (const Json s = member(plan, "steps"); s.is_array())
    for (const auto& step : s) steps.push_back(member(step, "name"));
  if (const Json g = member(plan, "game_changes"); g.is_array())
    for (const auto& ch : g)
      game_changes.push_back(py_str_plain(member(ch, "label")) + ": " + py_str_plain(member(ch, "from")) +
                             " → " + py_str_plain(member(ch, "to")));
  return Json{{"perfil", member(body, "profile")}, {"windows_nvidia", steps}, {"juego", game_changes}};
}

Json reapply_consent_details() { return Json{{"accion", "reapply_changed"}}; }

Json rwc_consent_details(const Json& body) { return Json{{"value", member(body, "value")}}; }

void attach_home(AppContext& app) {
  // The handlers fetch the backend state on each request instead of capturing it here, so routes
  // can be attached before it exists; until then they answer `unset`.
  app.routes->attach(Method::Get, "/api/home", [](const RouteCall& c) {
    auto state = backend_state();
    if (!state) return c.unset();
    return c.json(api_home(*state, advisor_score_lookup()));
  });
  app.routes->attach(Method::Post, "/api/home/dismiss", [](const RouteCall& c) {
    auto state = backend_state();
    if (!state) return c.unset();
    return c.json(api_home_dismiss(**state, c.body));
  });
  app.routes->attach(Method::Get, "/api/optimize/preview", [](const RouteCall& c) {
    auto state = backend_state();
    if (!state) return c.unset();
    return c.json(build_optimize_plan(**state, c.query("keep_fg") == "1"));
  });
  app.routes->attach(
      Method::Post, "/api/optimize/apply",
      [](const RouteCall& c) {
        auto state = backend_state();
        // Only a JSON `true` keeps the option; text or a number counts as false. The preview route
        // takes the same choice from its query, where it must be "1".
        const Json& keep = c.body.is_object() && c.body.contains("keep_fg") ? c.body["keep_fg"] : Json();
        const Json plan = state ? build_optimize_plan(**state, keep.is_boolean() && keep.get<bool>()) : Json();
        return optimize_consent_details(c.body, plan);
      },
      [kinds = app.change_kinds](const RouteCall& c) {
        auto state = backend_state();
        if (!state) return c.unset();
        return c.json(handle_optimize_apply(*state, c.body, kinds.get()));
      });
  app.routes->attach(
      Method::Post, "/api/optimize/reapply_changed", [](const RouteCall&) { return reapply_consent_details(); },
      [](const RouteCall& c) {
        auto state = backend_state();
        if (!state) return c.unset();
        return c.json(handle_reapply_changed(*state));
      });
  app.routes->attach(Method::Get, "/api/rwc_pick", [](const RouteCall& c) {
    auto state = backend_state();
    if (!state) return c.unset();
    return c.json(rwc_pick_state(**state, c.game_running()));
  });
  app.routes->attach(Method::Post, "/api/rwc_pick", [](const RouteCall& c) {
    auto state = backend_state();
    if (!state) return c.unset();
    return c.json(handle_rwc_pick(**state, c.body, c.game_running()));
  });
  // The first function only describes the change from the request body; the second applies it, and
  // is given whether the game is running at the time of the call.
  app.routes->attach(
      Method::Post, "/api/rwc_apply", [](const RouteCall& c) { return rwc_consent_details(c.body); },
      [](const RouteCall& c) {
        auto state = backend_state();
        if (!state) return c.unset();
        return c.json(handle_rwc_apply(*state, c.body, c.game_running()));
      });
}

}  // namespace tervalune
