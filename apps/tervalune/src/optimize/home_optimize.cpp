// The one-click optimisation: the plan built from the last review's check list, the game file and
// its twins, the driver's frame-rate cap and the Windows slimming preset; applying the ticked
// members of a freshly built plan inside one history event; putting back what regressed after a
// game patch. The plan only reads, copying each input under its owner's lock, one at a time.
#include <algorithm>
#include <set>
#include <string>

#include "analysis/dlss.h"
#include "analysis/dlssrec.h"
#include "base/checkfix.h"
#include "base/engine.h"
#include "base/history.h"
#include "gamesettings/bf6cfg.h"
#include "gamesettings/gameanalysis.h"
#include "gamesettings/gamechoice.h"
#include "gamesettings/gameconfig.h"
#include "gamesettings/gamewrite.h"
#include "gamesettings/nvdrs.h"
#include "optimize/fixes.h"
#include "optimize/home.h"
#include "optimize/optimize.h"
#include "slimming/slimpage.h"
#include "slimming/slimstore.h"
#include "slimming/winslim.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace {

using norvane::json_member;

// Compared for equality with a row's `cat` in filter_steps_by_game, so it has to stay letter for
// letter the category text the check list carries, accents included.
constexpr const char* kBf6Category = "Battlefield 6 / REDSEC: archivo de configuración";
// Travels through the plan: driver_cap_change puts it in `sid`, and apply_optimize_plan reads it
// back from there for the driver write.
constexpr std::uint32_t kFrameRateCapSetting = 277041154;

// Null, absent and non-text members all become "", so callers can compare or look up ids without
// testing the type first; get<std::string> on another type would throw.
std::string text_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

bool starts_with(const Json& v, std::string_view prefix) {
  return v.is_string() && v.get_ref<const std::string&>().starts_with(prefix);
}

// A row whose `status` is missing or not text matches none of the wanted values, so it is neither
// open nor ready to the callers.
bool is_status(const Json& row, std::initializer_list<const char*> wanted) {
  const Json& s = json_member(row, "status");
  if (!s.is_string()) return false;
  for (const char* w : wanted)
    if (s == w) return true;
  return false;
}

bool red_or_yellow(const Json& row) { return is_status(row, {"yellow", "red"}); }

// Changes only the bytes A to Z; accented letters and other multi-byte characters pass through
// untouched. That is enough for the ASCII setting keys compared here.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Cuts after the last separator of either kind, so "C:\Juegos/a.txt" gives "a.txt". A path without
// a separator is returned whole.
std::string file_name_of(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Matches the whole "bf6:" family by prefix and the user-config fix by its exact id. The plan uses
// it to pick steps by game, and the apply uses it to route these steps to one joint write instead
// of run_fix_step.
bool is_bf6_step_id(const Json& id) {
  return starts_with(id, check_fix_family("bf6:").id) || id == check_fix("bf6_usercfg").id;
}

// Returns a private copy of the check list, an empty array when there is no review or its `checks`
// is not a list.
Json adjusted_checks(BackendState& state) {
  Json checks = Json::array();
  {
    std::lock_guard g(state.review_lock);
    if (state.review) {
      const Json& c = json_member(*state.review, "checks");
      if (c.is_array()) checks = c;
    }
  }
  // Runs after the lock is released and on the copy, so the profile's adjustments never reach the
  // stored review that other requests read.
  profile_adjust_item(checks, "competitivo");
  return checks;
}

// Copies the name under the hardware lock; it is empty without a shared engine. Both apply paths
// read it once and pass it to every fix.
std::string processor_name(BackendState& state) {
  if (!state.engine_shared) return {};
  std::lock_guard g(state.engine_shared->hardware_lock);
  return norvane::json_str(state.engine_shared->hardware, "cpu");
}

// ---- Check-list members ------------------------------------------------------------------------

Json fix_steps(const Json& checks) {
  Json steps = Json::array();
  for (const Json& row : checks) {
    // Only open rows with an automatic fix become steps. Green and ignored rows drop out here,
    // which is how an ignored check stays out of the one-click apply.
    if (json_member(json_member(row, "action"), "type") != "fix" || !red_or_yellow(row)) continue;
    const Json& id = json_member(row, "id");
    const CheckFix* fix = id.is_string() ? find_check_fix(id.get_ref<const std::string&>()) : nullptr;
    // Either source is enough: the row's own action may ask for a restart, or the fix catalogue
    // may. An id unknown to the catalogue leaves the decision to the row.
    const bool reboot = norvane::json_truthy(json_member(json_member(row, "action"), "reboot")) || (fix && fix->reboot);
    steps.push_back(Json{{"kind", "fix"},
                         {"id", json_member(row, "id")},
                         {"name", json_member(row, "name")},
                         {"from", json_member(row, "value")},
                         {"to", json_member(row, "rec")},
                         {"detail", json_member(row, "detail")},
                         {"status", json_member(row, "status")},
                         {"reboot", reboot},
                         {"cat", json_member(row, "cat")}});
  }
  return steps;
}

// Keeps the steps that fit the chosen game. With Battlefield 6 chosen, rows of its config category
// that are not Battlefield 6 steps go; with another game chosen, the Battlefield 6 steps go. Steps
// outside both groups, such as Windows fixes, stay either way.
void filter_steps_by_game(Json& steps, bool bf6) {
  Json kept = Json::array();
  for (Json& step : steps) {
    const bool bf6_step = is_bf6_step_id(json_member(step, "id"));
    if (bf6 ? (!bf6_step && json_member(step, "cat") == kBf6Category) : bf6_step) continue;
    kept.push_back(std::move(step));
  }
  steps = std::move(kept);
}

Json manual_names(const Json& checks) {
  Json names = Json::array();
  for (const Json& row : checks) {
    // Hand-work rows are left out here; the names collected are open rows whose action only opens
    // something, guides the player or offers several choices, so no step can be built from them.
    if (check_is_hand_work(row) || !red_or_yellow(row)) continue;
    const Json& type = json_member(json_member(row, "action"), "type");
    if (type != "open" && type != "guide" && type != "multi") continue;
    names.push_back(text_or_empty(json_member(row, "name")));
  }
  return names;
}

// Counts the checks that need nothing more, per area; an ignored row counts as ready just like a
// green one.
Json ready_counts(const Json& checks) {
  int game = 0, drv = 0, win = 0, net = 0;
  for (const Json& row : checks) {
    if (check_is_hand_work(row) || !is_status(row, {"green", "ignored"})) continue;
    const Json& cat_v = json_member(row, "cat");
    if (!cat_v.is_string()) continue;
    const std::string& cat = cat_v.get_ref<const std::string&>();
    // The four tests are independent, not an else chain. The two halves of this condition still
    // add only one, so a category holding both texts counts once for the game.
    if (cat.find("archivo de configuración") != std::string::npos || cat.find("hilos de render") != std::string::npos)
      ++game;
    if (cat.find("NVIDIA") != std::string::npos || cat.find("AMD Software") != std::string::npos) ++drv;
    if (cat == "Windows y modo juego" || cat == "Gráficos y pantalla") ++win;
    if (cat == "Red") ++net;
  }
  return Json{{"game", game}, {"drv", drv}, {"win", win}, {"net", net}};
}

// ---- Game-file changes -------------------------------------------------------------------------

struct GameChanges {
  // One entry per setting uid, in the order first met across the file copies, with `files` naming
  // each copy that needs it.
  Json changes = Json::array();
  // Stays null when no game file was gathered, as with Battlefield 6 chosen or no path; otherwise
  // the names of all copies in one text.
  Json file = nullptr;
  // True only when the game runs and at least one change is left after filtering.
  bool running = false;
};

void set_or_append(Json& obj, const char* key, Json value) { obj[key] = std::move(value); }

// Plans the changes of every copy of the game file, merges them by uid, ties each to its check for
// the detail text, then drops what the player ignored. `gc` is the analysis of the chosen file and
// is reused for it; the other copies are analysed here.
GameChanges gather_game_changes(BackendState& state, const Json& gc, const Json& gc_ctx, const Json& checks,
                                const std::vector<std::string>& ignored) {
  // The player's stored pick wins over the analysis's recommendation; with neither, the option is
  // passed as null.
  const auto worker_rec = rwc_chosen_value(state, gc);
  const Json options{{"worker_rec", worker_rec ? Json(*worker_rec) : Json()},
                     {"worker_always", true},
                     {"capture_limit", json_member(gc_ctx, "capture_limit")},
                     {"vram_peak_pct", json_member(gc_ctx, "vram_peak_pct")},
                     {"win_flip", json_member(gc_ctx, "win_flip")}};
  Json settings;
  {
    // The settings are copied so that the lock is not held during the file analyses below.
    std::lock_guard g(state.config_lock);
    settings = state.app_config;
  }
  if (!settings.is_object()) settings = Json::object();
  const std::string path = text_or_empty(json_member(gc, "path"));

  std::vector<std::string> names;
  std::vector<std::string> order;
  Json merged = Json::object();
  for (const std::string& file : game_config_copies(path)) {
    Json analysis;
    if (file == path) {
      analysis = gc;
    } else {
      // A twin is analysed with the same settings and context, only the file path differs; a fresh
      // copy each time keeps one twin's path out of the next analysis.
      Json copy = settings;
      copy["game_config_file"] = file;
      analysis = analyze_game_config(copy, gc_ctx);
    }
    // Noted before planning, so the joined file text names every copy, including one that turns
    // out to need no change.
    names.push_back(file_name_of(file));
    const Json planned = plan_game_config_changes(analysis, options);
    if (!planned.is_array()) continue;
    for (const Json& change : planned) {
      const std::string uid = text_or_empty(json_member(change, "uid"));
      // The first copy that needs a uid supplies the change itself; later copies only add their
      // name to `files`. Two files needing the same uid thus give one change with two names, which
      // counts as one adjustment in the messages.
      if (!merged.contains(uid)) {
        Json copy = change;
        copy["files"] = Json::array();
        merged[uid] = std::move(copy);
        // Kept beside `merged` because a JSON object need not give its keys back in insertion
        // order.
        order.push_back(uid);
      }
      merged[uid]["files"].push_back(names.back());
    }
  }

  const Json& gc_checks = json_member(gc, "checks");
  const Json& worker = json_member(gc, "worker");
  Json linked = Json::array();
  for (const std::string& uid : order) {
    Json change = merged[uid];
    // Points into `gc_checks`, which outlives the loop. Only the analysed file's checks are
    // searched, also for a change that came from a twin.
    const Json* row = nullptr;
    if (gc_checks.is_array())
      for (const Json& r : gc_checks)
        if (json_member(r, "id") == json_member(change, "uid")) {
          row = &r;
          break;
        }
    if (row) {
      set_or_append(change, "detail", json_member(*row, "detail"));
      set_or_append(change, "check_id", json_member(change, "uid"));
    } else if (starts_with(json_member(change, "label"), "Hilos de render")) {
      // The render-thread setting has no row of its own among the file's checks, so its text comes
      // from the worker advice and it is tied to the check id "render_workers".
      set_or_append(change, "detail", json_member(worker, "detail"));
      set_or_append(change, "check_id", "render_workers");
    }
    linked.push_back(std::move(change));
  }

  const auto is_ignored = [&](const std::string& id) {
    return std::find(ignored.begin(), ignored.end(), id) != ignored.end();
  };
  // Three facts about the frame-rate rows: whether there are some, whether one is ignored by id,
  // and whether one is still yellow or red.
  bool fps_rows = false, fps_ignored = false, fps_open = false;
  for (const Json& row : checks) {
    if (json_member(row, "rule") != "fps") continue;
    fps_rows = true;
    if (is_ignored(text_or_empty(json_member(row, "id"))) && json_member(row, "id").is_string()) fps_ignored = true;
    if (red_or_yellow(row)) fps_open = true;
  }
  // The cap is left alone when the frame-rate check exists and is either ignored or already
  // settled. One green row gives a skip; one yellow row that is not ignored keeps the cap change;
  // no such row at all also keeps it.
  const bool skip_cap = fps_rows && (fps_ignored || !fps_open);

  GameChanges out;
  for (Json& change : linked) {
    if (is_ignored(text_or_empty(json_member(change, "uid")))) continue;
    // Ignoring the render-thread check has to reach the change by key or label, since its uid
    // differs from that check's id.
    if (is_ignored("render_workers") &&
        (json_member(change, "key") == json_member(worker, "key") || starts_with(json_member(change, "label"), "Hilos de render")))
      continue;
    if (skip_cap) {
      const Json& key = json_member(change, "key");
      // A cap change is recognised in three ways: by its rule, by the key "capfps" in any letter
      // case, or by the start of its label. The length test comes first and spares the lowering of
      // other keys.
      if (json_member(change, "rule") == "fps" || (key.is_string() && key.get_ref<const std::string&>().size() == 6 &&
                                              lower_ascii(key.get<std::string>()) == "capfps") ||
          starts_with(json_member(change, "label"), "Límite de FPS en partida"))
        continue;
    }
    out.changes.push_back(std::move(change));
  }
  // Computed after the filters, so an open game does not mark the plan as blocked when nothing
  // would be written.
  out.running = game_running(state.engine_shared) && !out.changes.empty();
  std::string joined;
  // The separator goes before each name but the first: two copies read "a.txt y b.txt", a single
  // one just "a.txt".
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? " y " : "") + names[i];
  out.file = joined;
  return out;
}

// ---- Frame generation, driver cap, slimming -----------------------------------------------------

Json framegen_notices(const Json& game_changes, const Json& checks) {
  Json notices = Json::array();
  for (const Json& change : game_changes) {
    // Only changes of the frame-generation rule give a notice for the game; the key is then
    // lowered and compared whole to choose the display name.
    if (json_member(change, "rule") != "framegen") continue;
    const std::string key = lower_ascii(text_or_empty(json_member(change, "key")));
    std::string name;
    if (key == "intelxefg") name = "Intel XeSS Frame Generation (en KQ)";
    else if (key == "fsrframeinterpolation") name = "FSR Frame Generation (en KQ)";
    else if (key == "dlssframegeneration") name = "DLSS Frame Generation (en KQ)";
    else {
      const Json& k = json_member(change, "key");
      // An unknown key is shown as it stands, or the label when the key is empty or missing.
      name = text_or_empty(norvane::json_truthy(k) ? k : json_member(change, "label")) + " (en KQ)";
    }
    notices.push_back(Json{{"name", name}, {"where", "game"}});
  }
  static const std::pair<std::string_view, const char*> kDriver[] = {
      {"amd_afmf", "AMD Fluid Motion Frames (AMD Software)"},
      {check_fix("nv_dlss_fgmode").id, "Multi Frame Generation forzado en el driver (NVIDIA App)"},
      {check_fix("nv_smooth").id, "NVIDIA Smooth Motion (driver / NVIDIA App)"}};
  for (const Json& row : checks) {
    if (!red_or_yellow(row)) continue;
    // These come from open check rows rather than from the plan's steps, so a driver feature
    // without an automatic fix is listed too.
    for (const auto& [id, name] : kDriver)
      if (json_member(row, "id") == id) notices.push_back(Json{{"name", name}, {"where", "driver"}});
  }
  return notices;
}

// Rebuilds the list in its old order without the dropped values. `drop` sees each value before it
// is moved, and the moved-from list is replaced at the end.
template <class Drop>
void remove_if_json(Json& list, Drop drop) {
  Json kept = Json::array();
  for (Json& v : list)
    if (!drop(v)) kept.push_back(std::move(v));
  list = std::move(kept);
}

// Used when the player keeps frame generation: takes it out of all three lists, so it is neither
// switched off nor mentioned as hand work. The notices are a separate list and are not touched.
void spare_frame_generation(Json& steps, Json& game_changes, Json& manual) {
  remove_if_json(steps, [](const Json& step) {
    const Json& id = json_member(step, "id");
    if (!id.is_string()) return false;
    const std::string& s = id.get_ref<const std::string&>();
    return s == "amd_afmf" || s == check_fix("nv_dlss_fgmode").id || s == check_fix("nv_smooth").id ||
           s.find("FrameGeneration") != std::string::npos;
  });
  remove_if_json(game_changes, [](const Json& change) {
    const std::string key = lower_ascii(text_or_empty(json_member(change, "key")));
    // The prefixes catch keys that extend the known names, even when the change carries another
    // rule.
    return json_member(change, "rule") == "framegen" || key.starts_with("dlssframegeneration") ||
           key.starts_with("xessframegeneration");
  });
  remove_if_json(manual, [](const Json& entry) {
    // Manual entries are bare names without an id, so the text is all there is to match on.
    const std::string s = text_or_empty(entry);
    return s.find("Fluid Motion") != std::string::npos || s.find("Smooth Motion") != std::string::npos;
  });
}

// Offers to remove a driver cap only if this program recorded setting one (`frl_by_app`), the card
// is NVIDIA, and no step already deals with the cap; otherwise null. The guard on the steps keeps
// one apply from writing the same setting twice.
Json driver_cap_change(BackendState& state, const Json& info, const Json& steps) {
  if (json_member(info, "gpu_vendor") != "nvidia") return nullptr;
  for (const Json& step : steps)
    if (json_member(step, "id") == check_fix("nv_frl").id) return nullptr;
  if (!norvane::json_truthy(optimize_state_read(state, "frl_by_app"))) return nullptr;
  return Json{{"sid", kFrameRateCapSetting},
              {"value", 0},
              {"name", "Quitar el tope de FPS anterior del driver"},
              {"why", "Limpia el tope puesto antes en el driver."}};
}

// Gives the Spanish heading of a slimming group; an unknown group, or one that is not text, gives
// an empty text.
std::string slim_group_name(const Json& group) {
  static const std::pair<const char*, const char*> kGroups[] = {
      {"startup", "Apps al iniciar Windows"},
      {"telemetry", "Telemetría y diagnóstico"},
      {"privacy", "Privacidad, anuncios y sugerencias"},
      {"features", "Funciones de Windows que no usas"},
      {"perf", "Trabajo en segundo plano"},
      {"updaters", "Actualizadores de otras apps"},
      {"thirdparty", "Otros servicios de terceros"}};
  for (const auto& [key, name] : kGroups)
    if (group == key) return name;
  return {};
}

Json slim_steps(BackendState& state) {
  const Json page = windows_slim_state_json(false, game_running(state.engine_shared));
  const Json& items_v = json_member(page, "items");
  // A member of the wrong type becomes an empty container, so the planning and the loop below need
  // no further checks.
  const Json items = items_v.is_array() ? items_v : Json::array();
  const Json& uses_v = json_member(page, "uses");
  const Json uses = uses_v.is_object() ? uses_v : Json::object();
  // The preset's plan is reduced to its ids; the display texts come from the page's items, so the
  // steps follow the page's order, not the plan's.
  std::set<std::string> selected;
  for (const SlimPlanEntry& e : slim_plan(items, "recomendado", uses)) selected.insert(e.id);
  Json steps = Json::array();
  for (const Json& item : items) {
    const Json& id = json_member(item, "id");
    if (!id.is_string() || !selected.contains(id.get<std::string>())) continue;
    steps.push_back(Json{{"id", id},
                         {"name", json_member(item, "name")},
                         {"group", json_member(item, "group")},
                         {"group_name", slim_group_name(json_member(item, "group"))},
                         {"what", json_member(item, "desc")},
                         {"kind", json_member(item, "kind")},
                         {"desc", json_member(item, "desc")}});
  }
  return steps;
}

// ---- Applying ----------------------------------------------------------------------------------

std::optional<std::set<std::string>> id_filter(const Json& body, const char* key) {
  const Json& v = json_member(body, key);
  // A missing list and an empty one differ: without the list there is no filter and the whole
  // group is applied, while [] gives an empty set and applies none of it. Entries that are not
  // text are dropped.
  if (!v.is_array()) return std::nullopt;
  std::set<std::string> ids;
  for (const Json& e : v)
    if (e.is_string()) ids.insert(e.get<std::string>());
  return ids;
}

// No filter accepts every id. With a filter, an id that is not text is looked up as "".
bool selected(const std::optional<std::set<std::string>>& filter, const Json& id) {
  return !filter || filter->contains(text_or_empty(id));
}

// The result lines of one apply, filled by each stage in turn, so a failure in one stage adds to
// `errors` and the later stages still run.
struct FixLines {
  Json done = Json::array();
  Json errors = Json::array();
  Json manual = Json::array();
  Json manual_how = Json::array();
  bool reboot = false;
};

// One fix of the catalogue: its line goes to `manual_how` (when `keep_manual`), `done` or `errors`.
void run_fix_step(const Json& step, const std::string& cpu, FixLines& out, bool keep_manual) {
  const Json result = apply_fix_checked(text_or_empty(json_member(step, "id")), cpu);
  const std::string line = text_or_empty(json_member(step, "name")) + ": " + text_or_empty(json_member(result, "msg"));
  // A fix that turns out to need the player's hand is neither a success nor an error, and it
  // leaves before it can ask for a restart.
  if (norvane::json_truthy(json_member(result, "manual"))) {
    if (keep_manual) {
      out.manual.push_back(json_member(step, "name"));
      out.manual_how.push_back(line);
    }
    return;
  }
  (json_member(result, "ok") == true ? out.done : out.errors).push_back(line);
  if (norvane::json_truthy(json_member(step, "reboot")) || norvane::json_truthy(json_member(result, "reboot"))) out.reboot = true;
}

bool has_upscaler_mode_change(const Json& changes) {
  for (const Json& c : changes)
    if (json_member(c, "rule") == "upmode" || json_member(c, "rule") == "fsrmode") return true;
  return false;
}

// After a new upscaler mode is written, the earlier measurements describe the old mode. The
// advisor takes over the mode and, if it has automatic rounds left and is not already armed,
// spends one to measure again. The cell's lock is held until the state is saved.
void rearm_dlss_advisor() {
  DlssCell& cell = dlss_cell();
  std::lock_guard g(cell.lock);
  DlssAnalysisState& s = cell.state;
  // Without measurements there is nothing to compare the new mode with, so the state is neither
  // changed nor saved.
  if (s.meas.empty()) return;
  s.umode = dlss_mode_limit(s);
  // One round is used per re-arming: `auto_left` 2 becomes 1, and at 0 the old measurements stay.
  // Clearing them together with `last` makes the next result rest on new data alone.
  if (s.auto_left > 0 && !s.armed) {
    --s.auto_left;
    s.fails = 0;
    s.meas.clear();
    s.last.reset();
    s.armed = true;
    s.verify = true;
    s.started = false;
  }
  dlss_state_save(s);
}

std::string backup_folder() { return game_backup_folder(); }

// Builds the closing message from the head and what happened, for example "Listo: 3 cambios
// aplicados. 1 no se pudo." and then the restart sentence when a step asked for it.
std::string summary(std::string head, const FixLines& r) {
  std::string msg = std::move(head);
  if (!r.errors.empty()) {
    msg += ' ';
    msg += norvane::counted(r.errors.size(), "{} no se pudo.", "{} no se pudieron.");
  }
  if (r.reboot) msg += " Reinicia la PC para que todo tome efecto.";
  return msg;
}

bool renders_threads(const Json& change) { return starts_with(json_member(change, "label"), "Hilos de render"); }

// Writes the changes into the analysed game file and its twins, with backups recorded in the open
// history event; a failure becomes one error line.
bool write_game_changes(BackendState& state, const Json& changes, FixLines& r) {
  // The path is taken from the current context, not from the plan, and without a context it is
  // empty.
  const Json gc = game_config_context(state).value_or(Json());
  auto written = write_game_config_changes(text_or_empty(json_member(gc, "path")), changes, backup_folder());
  if (!written) {
    r.errors.push_back("Archivo del juego: " + written.error());
    return false;
  }
  // Recorded only after a successful write, so the history holds no change that did not reach the
  // files.
  record_game_config_change(written->items, written->settings);
  return true;
}

}  // namespace

// Assembles the plan from independent parts, each reading its own source. The order matters where
// lists are trimmed: steps are filtered by game before anything looks at them, and frame
// generation is removed last, after the notices were taken.
Json build_optimize_plan(BackendState& state, bool keep_fg) {
  const Json checks = adjusted_checks(state);
  Json steps = fix_steps(checks);
  const Json gc = game_config_context(state).value_or(Json());
  const bool bf6 = json_member(list_game_config_options(state), "sel") == "bf6";
  filter_steps_by_game(steps, bf6);

  const Json info = review_info(state);
  GameChanges game;
  const Json& path = json_member(gc, "path");
  // Battlefield 6 is handled through its steps, so for it, or without a path, `game` keeps its
  // defaults: no changes, a null file and not running.
  if (path.is_string() && !path.get_ref<const std::string&>().empty() && !bf6)
    game = gather_game_changes(state, gc, json_member(info, "gc_ctx"), checks, ignored_check_ids(state));
  const Json nv = driver_cap_change(state, info, steps);
  Json manual = manual_names(checks);
  // Must come before spare_frame_generation: the player has to see which frame generation is
  // active even when the plan then leaves it alone.
  const Json framegen = framegen_notices(game.changes, checks);
  if (keep_fg) spare_frame_generation(steps, game.changes, manual);
  const Json windows = slim_steps(state);
  const Json counts = ready_counts(checks);

  Json hw = Json::array();
  for (Json& row : pending_items_sorted(checks)) hw.push_back(std::move(row));
  // Manual names and hardware suggestions do not count, since the button cannot apply them; a plan
  // holding only those is reported as nothing to do.
  const bool nothing = steps.empty() && game.changes.empty() && windows.empty() && nv.is_null();
  return Json{{"profile", "competitivo"},
              {"framegen", framegen},
              {"keep_fg", keep_fg},
              {"profile_info", json_member(optimize_profiles_json(), "competitivo")},
              {"steps", steps},
              {"game_changes", game.changes},
              {"game_file", game.file},
              {"game_blocked", game.running && !game.changes.empty()},
              {"nv", nv},
              {"manual", manual},
              {"nothing", nothing},
              {"windows", windows},
              {"ready_counts", counts},
              {"rwc", rwc_recommendation(state, game_running(state.engine_shared))},
              {"hw_suggestions", hw},
              {"game_running", game_running(state.engine_shared)}};
}

// Builds the plan anew and lets the body only select from it. The values written come from this
// plan, so an id that is no longer in it simply has no effect. The caller must have a history
// event open, because the stages record into it.
Json apply_optimize_plan(const BackendHandle& handle, const Json& body, const ChangeKinds* kinds) {
  BackendState& state = *handle;
  Json plan = build_optimize_plan(state, norvane::json_truthy(json_member(body, "keep_fg")));
  const auto step_ids = id_filter(body, "step_ids");
  const auto game_uids = id_filter(body, "game_uids");
  const auto slim_ids = id_filter(body, "slim_ids");
  const std::string cpu = processor_name(state);

  FixLines r;
  // Starts from the plan's names; run_fix_step appends the fixes that prove to be manual, and the
  // joined list goes back into the plan below.
  if (json_member(plan, "manual").is_array()) r.manual = plan["manual"];
  // The pointers refer to elements of plan["steps"], so that array must not be changed until the
  // last loop over `chosen` is done.
  std::vector<const Json*> chosen;
  for (const Json& step : plan["steps"])
    if (selected(step_ids, json_member(step, "id"))) chosen.push_back(&step);

  std::vector<std::string> bf6_ids;
  for (const Json* step : chosen)
    if (is_bf6_step_id(json_member(*step, "id"))) bf6_ids.push_back(json_member(*step, "id").get<std::string>());
  // All chosen Battlefield 6 settings go to the file in one call, which is why run_fix_step leaves
  // them out later. A failure becomes a single error line for the group.
  if (!bf6_ids.empty()) {
    auto written = write_bf6_user_cfg(bf6_ids);
    if (!written) {
      r.errors.push_back("Battlefield 6: " + written.error());
    } else {
      record_game_config_change(written->items);
      // With every value already in place there is no line in `done`, so the message does not
      // claim a change.
      if (written->changed != 0)
        r.done.push_back(norvane::counted(static_cast<unsigned long long>(written->changed), "{} ajuste de Battlefield 6",
                                          "{} ajustes de Battlefield 6"));
    }
  }
  for (const Json* step : chosen)
    if (!is_bf6_step_id(json_member(*step, "id"))) run_fix_step(*step, cpu, r, true);
  plan["manual"] = r.manual;

  const Json& nv = json_member(plan, "nv");
  // The cap removal is not a listed step; it is selected by the id of the cap fix, or by the
  // absence of a step list.
  if (norvane::json_truthy(nv) && (!step_ids || step_ids->contains(std::string(check_fix("nv_frl").id)))) {
    // Accepts both integer kinds of the JSON type: `sid` was stored from an unsigned constant and
    // takes the first branch, `value` from the int 0 and takes the second. Negative or non-integer
    // values give 0.
    const auto u32 = [&](const char* key) -> std::uint32_t {
      const Json& v = json_member(nv, key);
      if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
      if (v.is_number_integer() && v.get<long long>() >= 0) return static_cast<std::uint32_t>(v.get<long long>());
      return 0;
    };
    const std::uint32_t sid = u32("sid"), value = u32("value");
    const std::string name = text_or_empty(json_member(nv, "name"));
    std::string error;
    if (auto session = open_drs_session(); !session) {
      error = session.error();
    } else {
      // Has to be read before the write, since the history entry needs the previous value to be
      // able to restore it.
      const DrsSettingValue before = read_drs_setting(*session, sid);
      const DrsWriteResult w = drs_set_dword(*session, 0, sid, value);
      // The write alone only changes the session; it must also be saved. The save is tried only
      // after a good write, and a missing save function counts as status -1, hence as an error.
      if (!w.ok()) error = w.text;
      else if (const int status = session->fn.save_settings ? session->fn.save_settings(session->session) : -1;
               status != 0)
        error = "NvAPI_DRS_SaveSettings devolvió " + std::to_string(status);
      if (error.empty()) {
        // Reached only when write and save both succeeded. A null `value` records that the setting
        // had none before, and `global_set` tells whether the old value came from the global
        // profile.
        record_nvdrs_changes(Json::array({Json{{"sid", sid},
                                               {"value", before.has_value ? Json(before.value) : Json()},
                                               {"global_set", before.has_value && before.source == "global"},
                                               {"app", nullptr}}}));
        r.done.push_back(json_member(nv, "name"));
        // The plan's value is 0, so this stores false and driver_cap_change stops offering the
        // removal.
        optimize_state_write(state, {{"frl_by_app", value != 0}});
      }
    }
    if (!error.empty()) r.errors.push_back(name + ": " + error);
  }

  Json skipped = nullptr;
  Json changes = Json::array();
  for (const Json& c : plan["game_changes"])
    if (selected(game_uids, json_member(c, "uid"))) changes.push_back(c);
  if (!changes.empty()) {
    const std::size_t n = changes.size();
    // Asked again at this moment instead of using the plan's `game_blocked`. A running game
    // rewrites its file on exit, so the changes are held back and reported in `skipped_game`, not
    // as an error.
    if (game_running(state.engine_shared)) {
      const bool rw = std::any_of(changes.begin(), changes.end(), renders_threads);
      skipped = std::string(rw ? "RendererWorkerCount no se modifica con el juego en ejecución. " : "") +
                "No se cambió el archivo de configuración del juego (" + norvane::counted(n, "{} ajuste", "{} ajustes") +
                (rw ? ", incluido RendererWorkerCount" : "") +
                ") porque el juego está abierto: el juego lo sobrescribe al salir. Cierra el juego y vuelve a pulsar "
                "«Optimizar».";
    } else {
      if (write_game_changes(state, changes, r)) {
        if (has_upscaler_mode_change(changes)) rearm_dlss_advisor();
        // `n` counts merged settings, not writes per file: five settings in two copies read as
        // five adjustments, followed by both file names.
        r.done.push_back(norvane::counted(n, "{} ajuste del juego en ", "{} ajustes del juego en ") +
                         text_or_empty(json_member(plan, "game_file")));
      }
    }
  }

  std::vector<SlimPlanEntry> slim;
  for (const Json& w : plan["windows"]) {
    const Json& id = json_member(w, "id");
    // Every chosen Windows item is switched off; the plan has no other direction.
    if (id.is_string() && selected(slim_ids, id)) slim.push_back({id.get<std::string>(), "off"});
  }
  if (!slim.empty()) {
    const Json page = windows_slim_state_json(false, game_running(state.engine_shared));
    const SlimApplyResult sr = apply_slim_items(slim_items_by_id(json_member(page, "items")), slim);
    save_slim_state();
    // Cleared after the items were changed and the state saved, so the next page is built from the
    // new state.
    slim_page_cache_clear();
    if (!sr.done.empty()) {
      std::string names;
      // Joins the names with commas, giving a single line for the whole group however many items
      // were switched off; the errors below get one line each.
      for (std::size_t i = 0; i < sr.done.size(); ++i) names += (i ? ", " : "") + sr.done[i];
      std::string line = "Windows ligero: ";
      line += norvane::counted(sr.done.size(), "{} elemento desactivado (", "{} elementos desactivados (");
      line += names + ")";
      r.done.push_back(std::move(line));
    }
    for (const std::string& e : sr.errors) r.errors.push_back("Windows ligero · " + e);
  }

  // When the player's list names the cap fix, the flag ends up false, so later plans do not offer
  // to take that cap away.
  if (step_ids && step_ids->contains(std::string(check_fix("nv_frl").id)))
    optimize_state_write(state, {{"frl_by_app", false}});
  // The time is stored at the end of every apply, also one with error lines.
  optimize_state_write(state, {{"profile", "competitivo"},
                               {"optimized_at", norvane::format_local_time(norvane::now_unix_secs(), "%Y-%m-%d %H:%M")}});
  // The new green checks are what a later reapply compares with; the thread takes its own handle,
  // as it may outlive this request.
  spawn_green_ids_thread(handle);

  // Counted as the history counts the event: each value it changed, or its lines when it
  // recorded no value.
  const bool recorded = history_open_event_change_count(nullptr) > 0;
  // The fallback counts lines: three entries in `done` without a recorded value give "Listo: 3
  // cambios aplicados."
  const std::size_t counted = recorded ? history_open_event_change_count(kinds) : r.done.size();
  return Json{{"ok", r.errors.empty()},
              {"done", r.done},
              {"errors", r.errors},
              {"reboot", r.reboot},
              {"manual", plan["manual"]},
              {"manual_how", r.manual_how},
              {"msg", summary(norvane::counted(counted, "Listo: {} cambio aplicado.", "Listo: {} cambios aplicados."), r)},
              {"skipped_game", skipped}};
}

Json handle_optimize_apply(const BackendHandle& state, const Json& body, const ChangeKinds* kinds) {
  // Opened before the apply, because the stages record their old values into the open event, and
  // kept to the end of the function so the labels join the same event.
  HistoryEventScope event("Optimizar PC", "optimizar");
  Json result = apply_optimize_plan(state, body, kinds);
  for (const Json& line : result["done"])
    if (line.is_string()) history_add_label(line.get<std::string>());
  return result;
}

Json handle_reapply_changed(const BackendHandle& handle) {
  BackendState& state = *handle;
  Json checks = Json::array();
  {
    std::lock_guard g(state.review_lock);
    if (state.review && json_member(*state.review, "checks").is_array()) checks = (*state.review)["checks"];
  }
  std::set<std::string> changed;
  // Collects the ids that were green after the last optimisation and are not now; they select the
  // plan's members below in place of a list from the player.
  for (const Json& row : regressed_since_optimize(state, checks))
    if (json_member(row, "id").is_string()) changed.insert(row["id"].get<std::string>());
  // Returns before the event is opened, so a click without regressions does not touch the history.
  if (changed.empty())
    return Json{{"ok", true},
                {"done", Json::array()},
                {"errors", Json::array()},
                {"msg", "No había ajustes cambiados que reaplicar."}};

  HistoryEventScope event("Reaplicar ajustes tras parche", "optimizar");
  const Json plan = build_optimize_plan(state, false);
  std::vector<const Json*> steps;
  for (const Json& step : plan["steps"])
    if (changed.contains(text_or_empty(json_member(step, "id")))) steps.push_back(&step);
  Json changes = Json::array();
  // The check list names a game-file check "cfg_" plus the change's uid, so uid "x" is matched by
  // "cfg_x". The render-thread change is matched by its label and the id "render_workers" instead.
  for (const Json& c : plan["game_changes"])
    if (changed.contains("cfg_" + text_or_empty(json_member(c, "uid"))) ||
        (renders_threads(c) && changed.contains("render_workers")))
      changes.push_back(c);
  // Something regressed but the plan holds no member for it, for instance a check whose action is
  // only a guide.
  if (steps.empty() && changes.empty())
    return Json{{"ok", true},
                {"done", Json::array()},
                {"errors", Json::array()},
                {"msg", "Los elementos cambiados requieren revisión manual (no son automáticos)."}};

  const std::string cpu = processor_name(state);
  FixLines r;
  // Manual results are dropped here, since this answer has no list for them.
  for (const Json* step : steps) run_fix_step(*step, cpu, r, false);
  if (!changes.empty() && write_game_changes(state, changes, r))
    r.done.push_back(norvane::counted(changes.size(), "{} ajuste del juego reaplicado en ",
                                      "{} ajustes del juego reaplicados en ") +
                     text_or_empty(json_member(plan, "game_file")));
  for (const Json& line : r.done) history_add_label(line.get<std::string>());
  spawn_green_ids_thread(handle);
  // The message counts the lines in `done`: two fixes and one game-file line covering four
  // settings give three.
  return Json{
      {"ok", r.errors.empty()},
      {"done", r.done},
      {"errors", r.errors},
      {"reboot", r.reboot},
      {"msg", summary(norvane::counted(r.done.size(), "Listo: se reaplicó {} ajuste cambiado.",
                                       "Listo: se reaplicaron {} ajustes cambiados."),
                      r)}};
}

}  // namespace tervalune
